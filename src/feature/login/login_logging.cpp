/*
 * Defines the logging category that the sign-in code writes to.
 */
#include "feature/login/login_logging.h"

Q_LOGGING_CATEGORY(lcLogin, "vellora.login")
