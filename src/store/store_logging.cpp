/*
 * Defines the logging category named "vellora.store", by which logging rules can filter its
 * messages.
 */
#include "store/store_logging.h"

Q_LOGGING_CATEGORY(lcStore, "vellora.store")
