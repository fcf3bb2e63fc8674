#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <expected>

namespace vellora {

// The server's base URL, the client's one setting: the build's default, overridden by
// VELLORA_SERVER_URL, overridden by --server-url URL. Only https is accepted.
class ServerConfig final
{
public:
    static std::expected<QUrl, QString> resolve(
        const QStringList &arguments, const QString &environmentValue);

    static void setBaseUrl(const QUrl &url);
    static QUrl baseUrl();
    // The base URL with an endpoint path appended ("/project/ListingForApp").
    static QString endpoint(const QString &path);
};

} // namespace vellora
