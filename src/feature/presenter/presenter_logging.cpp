/*
 * Defines the log category the session writes its progress to.
 */
#include "feature/presenter/presenter_logging.h"

Q_LOGGING_CATEGORY(lcPresenter, "vellora.presenter")
