/*
 * Defines the logging category that output rules address as vellora.pages.
 */
#include "feature/portfolio/presentation/pages/pages_logging.h"

namespace vellora {
Q_LOGGING_CATEGORY(lcPages, "vellora.pages")
}
