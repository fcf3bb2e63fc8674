/*
 * Defines both log categories and their default thresholds.
 */
#include "network/network_logging.h"

#ifdef NDEBUG
// QtInfoMsg mutes qCDebug output by default.
Q_LOGGING_CATEGORY(lcNetwork, "vellora.network", QtInfoMsg)
#else
Q_LOGGING_CATEGORY(lcNetwork, "vellora.network")
#endif
Q_LOGGING_CATEGORY(lcHttp, "vellora.network.http", QtInfoMsg)
