/*
 * Defines the server's log category, silent below info level by default, and the process-wide line
 * format.
 */
#include "server_logging.h"

Q_LOGGING_CATEGORY(lcServer, "vellora.server", QtInfoMsg)

namespace vellora::server {

void installLogFormat()
{
    qSetMessagePattern(u"%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-warning}warning: %{endif}"
                       "%{if-critical}error: %{endif}%{message}"_qs);
}

} // namespace vellora::server
