/*
 * Sets the log's line format and puts a handler in front of the earlier one that escapes a message
 * before passing it on. installLogFormat must run only once: a second call would store
 * escapingHandler as its own predecessor, and logging would recurse without end.
 */
#include "common/server_logging.h"

Q_LOGGING_CATEGORY(lcServer, "vellora.server", QtInfoMsg)

namespace vellora::server {

namespace {

QtMessageHandler previousHandler = nullptr;

void escapingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    previousHandler(type, context, escapedForLog(message));
}

} // namespace

QString escapedForLog(const QString &text)
{
    const auto needsEscape = [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f
            || (c.unicode() >= 0x80 && c.unicode() < 0xa0) || c.unicode() == 0x2028
            || c.unicode() == 0x2029 || c.unicode() == 0x85;
    };
    // Ordinary text is returned as it is, without building a copy.
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString result;
    result.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c))
            result.append(c);
        else if (c.unicode() < 0x100)
            result += u"\\x"_qs + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            result += u"\\u"_qs + QString::number(c.unicode(), 16).rightJustified(4, u'0');
    }
    return result;
}

void installLogFormat()
{
    qSetMessagePattern(u"%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-warning}warning: %{endif}"
                       "%{if-critical}error: %{endif}%{message}"_qs);
    previousHandler = qInstallMessageHandler(escapingHandler);
}

} // namespace vellora::server
