#pragma once

#include "support/host_process.h"
#include "support/test_ca.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vellora::test {

// The built vellora-server, run on a free loopback port for one test program.
class ReferenceServer final
{
public:
    ReferenceServer(TestCertificateAuthority::Leaf certificate, QString dataDirectory);
    ~ReferenceServer();
    Q_DISABLE_COPY_MOVE(ReferenceServer)

    // The server program; for the Windows build's tests, the Linux build's server named by
    // VELLORA_REFERENCE_SERVER.
    static QString executable();
    // The --database of every command; empty: the file in the data folder.
    void setDatabase(const QString &url) { m_database = url; }

    // Runs "add-code" with the options (--email, --org) and returns the new code, or ""
    // with errorString() set.
    QString addCode(const QStringList &options = {});
    // Runs "import" of a portfolio file into a data folder made without the sample;
    // false with errorString() set.
    bool importPortfolio(const QString &file);
    // Starts serving and waits for the address it announces.
    bool start();
    void stop();

    QString baseUrl() const { return m_baseUrl; }
    QString dataDirectory() const { return m_data; }
    // Everything the server wrote to its log so far.
    QString log();
    QString errorString() const { return m_error; }

private:
    QStringList databaseOption() const;
    // Runs one of the server's commands on the data folder; its output, or nothing with
    // errorString() set.
    std::optional<QString> runCommand(
        const QString &command, const QStringList &arguments, int timeoutMs);

    TestCertificateAuthority::Leaf m_certificate;
    QString m_data;
    QString m_database;
    HostProcess m_process;
    QString m_log;
    QString m_baseUrl;
    QString m_error;
};

} // namespace vellora::test
