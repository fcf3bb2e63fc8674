#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace vellora::server {

// One line per message, with the time, on stderr.
void installLogFormat();

} // namespace vellora::server
