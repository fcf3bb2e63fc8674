#include "common/server_logging.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcServer, "vellora.server", QtInfoMsg)

namespace vellora::server {

namespace {

// The local time of this second as the log writes it, made once a second on each thread:
// Qt's own message pattern reads the time zone and takes a lock shared by every thread
// for each line, and the server writes a line per request from several threads.
QByteArray secondText(qint64 second)
{
    thread_local qint64 cached = -1;
    thread_local QByteArray text;
    if (second != cached) {
        cached = second;
        text = QDateTime::fromSecsSinceEpoch(second).toString(u"yyyy-MM-ddTHH:mm:ss"_qs).toLatin1();
    }
    return text;
}

void writeLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray line
        = secondText(now / 1000) + '.' + QByteArray::number(1000 + now % 1000).mid(1) + ' ';
    if (type == QtWarningMsg)
        line += "warning: ";
    else if (type == QtCriticalMsg || type == QtFatalMsg)
        line += "error: ";
    line += escapedForLog(message).toUtf8() + '\n';
    // One write, so that lines from several threads never mix.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (type == QtFatalMsg)
        std::abort();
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
    qInstallMessageHandler(writeLine);
}

} // namespace vellora::server
