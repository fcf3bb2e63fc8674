/*
 * Picks the server address at start-up and holds the one in use. resolve only checks and returns a
 * URL; it takes effect once setBaseUrl stores it, and until then endpoint builds on the default.
 */
#include "core/server_config.h"

#ifndef VELLORA_DEFAULT_SERVER_URL
#define VELLORA_DEFAULT_SERVER_URL "https://localhost:9002"
#endif

namespace vellora {

namespace {
QUrl &current()
{
    static QUrl url(QStringLiteral(VELLORA_DEFAULT_SERVER_URL));
    return url;
}
} // namespace

std::expected<QUrl, QString> ServerConfig::resolve(
    const QStringList &arguments, const QString &environmentValue)
{
    QString chosen = QStringLiteral(VELLORA_DEFAULT_SERVER_URL);
    if (!environmentValue.isEmpty())
        chosen = environmentValue;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--server-url") {
            if (i + 1 >= arguments.size())
                return std::unexpected(QStringLiteral("--server-url needs a URL"));
            // Steps over the value, so it is not read as an option itself; the last --server-url
            // given wins.
            chosen = arguments.at(++i);
        } else if (argument.startsWith(u"--server-url=")) {
            // 13 is the length of "--server-url=". Nothing after it leaves an empty text, which
            // the validity check below rejects.
            chosen = argument.mid(13);
        }
    }
    const QUrl url(chosen, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return std::unexpected(
            QStringLiteral("The server URL must be an https address: ") + chosen);
    return url;
}

void ServerConfig::setBaseUrl(const QUrl &url)
{
    current() = url;
}

QUrl ServerConfig::baseUrl()
{
    return current();
}

QString ServerConfig::endpoint(const QString &path)
{
    // "https://host:9002/" would otherwise give "https://host:9002//project/...".
    QString base = current().toString();
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + path;
}

} // namespace vellora
