#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vellora::test {

// A certificate authority made for one test run with the openssl command, and server
// certificates signed by it. Everything lives in a temporary folder.
class TestCertificateAuthority final
{
public:
    struct Leaf
    {
        QString certificatePath;
        QString keyPath;
    };

    TestCertificateAuthority();
    ~TestCertificateAuthority();
    Q_DISABLE_COPY_MOVE(TestCertificateAuthority)

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString directory() const { return m_dir.path(); }

    QString caCertificatePath() const;
    QList<QSslCertificate> caCertificates() const;

    // The server certificate for "localhost" and 127.0.0.1, valid for a year.
    const Leaf &server() const { return m_server; }

    // Another certificate signed by this authority: for other host names, or expired
    // (validDays < 0 makes one that ended that many days ago).
    Leaf issue(const QString &name, const QStringList &hosts, int validDays);

    // A certificate for localhost signed by nobody this test trusts.
    Leaf untrusted();

    // A server-side TLS configuration for a leaf.
    static QSslConfiguration serverConfiguration(const Leaf &leaf);

private:
    bool run(const QStringList &arguments);
    void trustUnderWine(bool trust);

    QTemporaryDir m_dir;
    bool m_valid = false;
    bool m_shared = false;
    QString m_error;
    Leaf m_server;
};

} // namespace vellora::test
