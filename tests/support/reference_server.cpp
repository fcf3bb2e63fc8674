/*
 * Runs the server program in two roles on one data folder: runCommand() uses a process of its own
 * for each command, while start() keeps the serving one in m_process. Both add the same database
 * option, so setDatabase() has to come before them. The base URL is known only once start() has
 * found it in the server's output.
 */
#include "support/reference_server.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace vellora::test {

ReferenceServer::ReferenceServer(TestCertificateAuthority::Leaf certificate, QString dataDirectory)
    : m_certificate(std::move(certificate))
    , m_data(std::move(dataDirectory))
{
}

ReferenceServer::~ReferenceServer()
{
    stop();
}

QString ReferenceServer::executable()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("VELLORA_REFERENCE_SERVER");
#else
    return QStringLiteral(VELLORA_BINARY_DIR "/server/vellora-server");
#endif
}

QStringList ReferenceServer::databaseOption() const
{
    return m_database.isEmpty() ? QStringList() : QStringList { u"--database"_qs, m_database };
}

std::optional<QString> ReferenceServer::runCommand(
    const QString &command, const QStringList &arguments, int timeoutMs)
{
    HostProcess tool;
    tool.start(executable(),
        QStringList { command, u"--data"_qs, m_data, u"--create"_qs } + databaseOption()
            + arguments);
    // A crash gives -1 as the exit code, so it fails here like any other non-zero status.
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0) {
        m_error = command + u" failed: "_qs + tool.errorString()
            + QString::fromUtf8(tool.readAllStandardError());
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString ReferenceServer::addCode(const QStringList &options)
{
    const std::optional<QString> output = runCommand(u"add-code"_qs, options, 120000);
    // The code is the last word of the last line.
    return output ? output->trimmed().split(u'\n').constLast().split(u' ').constLast() : QString();
}

bool ReferenceServer::importPortfolio(const QString &file)
{
    // A hundred thousand projects take a while.
    return runCommand(u"import"_qs, { u"--no-sample"_qs, file }, 300000).has_value();
}

bool ReferenceServer::start()
{
    // Port 0 lets the system pick a free port, so the real one has to be read from the output.
    m_process.start(executable(),
        QStringList { u"--data"_qs, m_data, u"--listen"_qs, u"127.0.0.1:0"_qs, u"--cert"_qs,
            m_certificate.certificatePath, u"--key"_qs, m_certificate.keyPath }
            + databaseOption());
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    // The closing bracket proves that the port is complete, since output arrives in pieces:
    // "localhost:41" does not match yet, "localhost:41234)" does.
    static const QRegularExpression ready(u"public address (https://localhost:\\d+)\\)"_qs);
    QString output;
    QRegularExpressionMatch match;
    QDeadlineTimer deadline(60000);
    // The match is tested first, so an address in the last piece counts even if the server has
    // ended since.
    while (!(match = ready.match(output)).hasMatch() && !deadline.hasExpired()
        && m_process.isRunning()) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        output += QString::fromUtf8(m_process.readAllStandardOutput());
    }
    if (!match.hasMatch()) {
        m_error = u"the server did not start: "_qs + output + log();
        return false;
    }
    m_baseUrl = match.captured(1);
    return true;
}

void ReferenceServer::stop()
{
    if (m_process.isRunning()) {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
}

QString ReferenceServer::log()
{
    // HostProcess returns each piece of output once, so m_log has to keep the earlier ones.
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

} // namespace vellora::test
