/*
 * Defines the two logging categories once for all the sources that use them.
 */
#include "core/logging.h"

Q_LOGGING_CATEGORY(lcCore, "vellora.core")
Q_LOGGING_CATEGORY(lcApp, "vellora.app")
