/*
 * Checks what a test authority issues: the localhost certificate must verify, an expired one must
 * carry a past date, and one for another host or from outside the authority must be rejected. The
 * authority first joins the process-wide default TLS configuration, because verification takes its
 * roots from there. Where the backend cannot verify a chain by itself, only creation and expiry
 * are checked.
 */
#include "support/test_ca.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

using vellora::test::TestCertificateAuthority;

// The network and server tests lean on these certificates; a broken authority would make
// them fail for the wrong reason.
class TestCaTests : public QObject
{
    Q_OBJECT

private slots:
    void certificates_verifyAsIntended();
};

void TestCaTests::certificates_verifyAsIntended()
{
    TestCertificateAuthority ca;
    QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(ca.caCertificates());
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The leaf must come first, because verify() matches the host name against the first
    // certificate.
    const auto chainOf = [&](const TestCertificateAuthority::Leaf &leaf) {
        return QSslCertificate::fromPath(leaf.certificatePath) + ca.caCertificates();
    };
    // Windows' TLS checks a chain only during a handshake (the network tests do that).
    const bool canVerify
        = QSslSocket::isFeatureSupported(QSsl::SupportedFeature::CertificateVerification);
    if (!canVerify)
        qInfo("Chains not verified here: the TLS backend verifies only during a handshake.");
    QVERIFY(!canVerify || QSslCertificate::verify(chainOf(ca.server()), u"localhost"_qs).isEmpty());

    const auto expired = ca.issue(u"expired"_qs, { u"localhost"_qs }, -2);
    QVERIFY2(!expired.certificatePath.isEmpty(), qPrintable(ca.errorString()));
    const auto expiredCert = QSslCertificate::fromPath(expired.certificatePath).value(0);
    // The date is compared directly, so this check also runs where chains cannot be verified.
    QVERIFY(expiredCert.expiryDate() < QDateTime::currentDateTimeUtc());

    // In date and from the same authority, so the host name is what must be refused.
    const auto other = ca.issue(u"other"_qs, { u"other.example"_qs }, 10);
    QVERIFY(!canVerify || !QSslCertificate::verify(chainOf(other), u"localhost"_qs).isEmpty());

    const auto stranger = ca.untrusted();
    QVERIFY(!stranger.certificatePath.isEmpty());
    QVERIFY(!canVerify
        || !QSslCertificate::verify(
            QSslCertificate::fromPath(stranger.certificatePath) + ca.caCertificates(),
            u"localhost"_qs)
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestCaTests)
#include "test_ca_tests.moc"
