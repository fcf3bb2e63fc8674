#include "support/test_ca.h"

#include "support/host_process.h"

#include <QDateTime>
#include <QFile>
#include <QSslKey>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>
#endif

namespace vellora::test {

TestCertificateAuthority::TestCertificateAuthority()
{
    const QString dir = m_dir.path();
    // Under Wine the test programs that run at once share one root store, so they share
    // one authority too (wine-test.sh makes it): one program's authority coming and going
    // would change what another one trusts.
    const QString shared = qEnvironmentVariable("VELLORA_TEST_CA_DIR");
    m_shared = runningUnderWine() && !shared.isEmpty();
    if (m_shared) {
        m_valid = m_dir.isValid() && QFile::copy(shared + u"/ca.key"_qs, dir + u"/ca.key"_qs)
            && QFile::copy(shared + u"/ca.pem"_qs, dir + u"/ca.pem"_qs);
        if (!m_valid)
            m_error = u"cannot read the shared authority in "_qs + shared;
    }
    m_valid = m_shared ? m_valid
                       : m_dir.isValid()
            && run({ u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
                u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-days"_qs, u"30"_qs,
                u"-subj"_qs, u"/CN=Vellora Test CA"_qs, u"-keyout"_qs, dir + u"/ca.key"_qs,
                u"-out"_qs, dir + u"/ca.pem"_qs, u"-addext"_qs,
                u"basicConstraints=critical,CA:TRUE"_qs, u"-addext"_qs,
                u"keyUsage=critical,keyCertSign,cRLSign"_qs });
    if (m_valid)
        m_server = issue(u"server"_qs, { u"localhost"_qs, u"127.0.0.1"_qs }, 365);
    m_valid = m_valid && !m_server.certificatePath.isEmpty();
    if (m_valid)
        trustUnderWine(true);
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    if (m_valid && !m_shared)
        trustUnderWine(false);
}

// Qt hands its list of trusted certificates to Windows as a PKCS#12 file, and Wine reads
// only PKCS#12 files that hold a key: under Wine that list trusts nothing. There the
// authority goes into the user's root store of the test's Wine prefix for as long as it
// lives, or for good when it is the shared one (Windows would ask the user first; Wine
// does not).
void TestCertificateAuthority::trustUnderWine(bool trust)
{
#ifdef Q_OS_WIN
    if (!runningUnderWine())
        return;
    const QList<QSslCertificate> certificates = caCertificates();
    if (certificates.isEmpty())
        return;
    const QByteArray der = certificates.first().toDer();
    HCERTSTORE root
        = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!root)
        return;
    PCCERT_CONTEXT added = nullptr;
    if (CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
            reinterpret_cast<const BYTE *>(der.constData()), DWORD(der.size()),
            CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        if (!trust)
            CertDeleteCertificateFromStore(added); // frees the context
        else
            CertFreeCertificateContext(added);
    }
    CertCloseStore(root, 0);
#else
    Q_UNUSED(trust);
#endif
}

QString TestCertificateAuthority::caCertificatePath() const
{
    return m_dir.filePath(u"ca.pem"_qs);
}

QList<QSslCertificate> TestCertificateAuthority::caCertificates() const
{
    return QSslCertificate::fromPath(caCertificatePath());
}

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(
    const QString &name, const QStringList &hosts, int validDays)
{
    const QString base = m_dir.filePath(name);
    QStringList altNames;
    for (const QString &host : hosts) {
        const bool isAddress = !host.isEmpty() && (host.at(0).isDigit() || host.contains(u':'));
        altNames << (isAddress ? u"IP:"_qs : u"DNS:"_qs) + host;
    }
    QFile extensions(base + u".ext"_qs);
    if (!extensions.open(QIODevice::WriteOnly))
        return {};
    extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=");
    extensions.write(altNames.join(u',').toUtf8() + '\n');
    extensions.close();

    if (!run({ u"req"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
            u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-subj"_qs,
            u"/CN="_qs + hosts.value(0, name), u"-keyout"_qs, base + u".key"_qs, u"-out"_qs,
            base + u".csr"_qs }))
        return {};

    // Expired certificates need explicit dates in the past; `openssl ca` is the simplest
    // way, but x509 -days with a faked start is enough through -not_before in 3.0+.
    QStringList sign { u"x509"_qs, u"-req"_qs, u"-in"_qs, base + u".csr"_qs, u"-CA"_qs,
        caCertificatePath(), u"-CAkey"_qs, m_dir.filePath(u"ca.key"_qs), u"-CAcreateserial"_qs,
        u"-extfile"_qs, base + u".ext"_qs, u"-out"_qs, base + u".pem"_qs };
    if (validDays >= 0) {
        sign << u"-days"_qs << QString::number(validDays);
    } else {
        const QDateTime end = QDateTime::currentDateTimeUtc().addDays(validDays);
        const QDateTime start = end.addDays(-30);
        const auto stamp = [](const QDateTime &t) { return t.toString(u"yyyyMMddHHmmss'Z'"_qs); };
        // `openssl ca` takes explicit dates; a minimal config makes it usable here.
        QFile config(base + u".cnf"_qs);
        if (!config.open(QIODevice::WriteOnly))
            return {};
        const QString dbPath = base + u".index"_qs;
        QFile::remove(dbPath);
        QFile(dbPath).open(QIODevice::WriteOnly);
        config.write(
            QStringLiteral("[ca]\ndefault_ca=test\n[test]\ndatabase=%1\nnew_certs_dir=%2\n"
                           "serial=%3\ndefault_md=sha256\npolicy=any\ncopy_extensions=none\n"
                           "unique_subject=no\n[any]\ncommonName=supplied\n")
                .arg(HostProcess::hostPath(dbPath), HostProcess::hostPath(m_dir.path()),
                    HostProcess::hostPath(base + u".serial"_qs))
                .toUtf8());
        config.close();
        QFile serial(base + u".serial"_qs);
        serial.open(QIODevice::WriteOnly);
        serial.write("01\n");
        serial.close();
        sign = { u"ca"_qs, u"-batch"_qs, u"-config"_qs, base + u".cnf"_qs, u"-in"_qs,
            base + u".csr"_qs, u"-cert"_qs, caCertificatePath(), u"-keyfile"_qs,
            m_dir.filePath(u"ca.key"_qs), u"-extfile"_qs, base + u".ext"_qs, u"-startdate"_qs,
            stamp(start), u"-enddate"_qs, stamp(end), u"-out"_qs, base + u".pem"_qs,
            u"-notext"_qs };
    }
    if (!run(sign))
        return {};
    return { base + u".pem"_qs, base + u".key"_qs };
}

// Self-signed, but with the same host names as the server certificate and still in date, so a
// client that rejects it does so for the missing trust and not for a wrong name.
TestCertificateAuthority::Leaf TestCertificateAuthority::untrusted()
{
    const QString base = m_dir.filePath(u"untrusted"_qs);
    if (!run({ u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
            u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-days"_qs, u"30"_qs, u"-subj"_qs,
            u"/CN=localhost"_qs, u"-addext"_qs, u"subjectAltName=DNS:localhost,IP:127.0.0.1"_qs,
            u"-keyout"_qs, base + u".key"_qs, u"-out"_qs, base + u".pem"_qs }))
        return {};
    return { base + u".pem"_qs, base + u".key"_qs };
}

QSslConfiguration TestCertificateAuthority::serverConfiguration(const Leaf &leaf)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const auto chain = QSslCertificate::fromPath(leaf.certificatePath);
    if (!chain.isEmpty())
        configuration.setLocalCertificate(chain.first());
    QFile keyFile(leaf.keyPath);
    // The key is read as EC, which matches the prime256v1 keys made above; a key of another
    // algorithm would load as null.
    if (keyFile.open(QIODevice::ReadOnly))
        configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // The server does not ask its clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

bool TestCertificateAuthority::run(const QStringList &arguments)
{
    HostProcess openssl;
    openssl.setMergedChannels(true);
    openssl.start(u"openssl"_qs, arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_error = u"openssl "_qs + arguments.value(0) + u": "_qs + openssl.errorString()
            + QString::fromLocal8Bit(openssl.readAllStandardOutput());
        return false;
    }
    return true;
}

} // namespace vellora::test
