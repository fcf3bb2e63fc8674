#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace vellora::server {

// One line per message, with the time, on stderr. Control characters in a message are
// written escaped, so that nothing a client sends can start a line of its own.
void installLogFormat();

// `text` with every control character (and every Unicode line or paragraph separator)
// written as \xHH or \uHHHH.
QString escapedForLog(const QString &text);

} // namespace vellora::server
