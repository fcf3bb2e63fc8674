/*
 * Adds the certificates of a PEM file to the process-wide default TLS configuration. The
 * environment variable supplies the path, the loader reads and merges the file, and failures come
 * back as text. The default is replaced only once the file has yielded at least one certificate.
 */
#include "network/tls_trust.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace vellora {

std::expected<void, QString> configureTrustFromEnvironment()
{
    const QString path = qEnvironmentVariable(caBundleVariable);
    // An unset variable and an empty one both read as an empty string, so either leaves the
    // configuration untouched and counts as success.
    if (path.isEmpty())
        return {};
    const auto added = trustAdditionalCertificates(path);
    if (!added)
        return std::unexpected(QString::fromLatin1(caBundleVariable) + u": "_qs + added.error());
    return {};
}

std::expected<qsizetype, QString> trustAdditionalCertificates(const QString &pemPath)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(u"cannot read "_qs + pemPath + u" ("_qs + file.errorString() + u')');
    const QList<QSslCertificate> certificates
        = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return std::unexpected(pemPath + u" holds no PEM certificate"_qs);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adding certificates turns off Qt's on-demand loading of the system's roots, so the
    // roots are listed explicitly to keep them trusted.
    QList<QSslCertificate> trusted = configuration.caCertificates();
    if (trusted.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    qsizetype added = 0;
    for (const QSslCertificate &certificate : certificates) {
        // Checked against the growing list, so repeats count once: a file holding A, A and B, with
        // B already trusted, returns 1.
        if (!trusted.contains(certificate)) {
            trusted.append(certificate);
            ++added;
        }
    }
    configuration.setCaCertificates(trusted);
    // Only connections made after this call take up the new default.
    QSslConfiguration::setDefaultConfiguration(configuration);
    return added;
}

} // namespace vellora
