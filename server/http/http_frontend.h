#pragma once

#include "api/api_handlers.h"
#include "http/http_server.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <expected>

namespace vellora::server {

// The server's routes over HTTPS: the two endpoints, public pages and media files, with
// security headers and one log line per request (method, path, status, duration; never a
// body, an access code or a whole link token).
class HttpFrontend final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxBodySize = 1024 * 1024;

    HttpFrontend(PortfolioApi &api, PortfolioStore &store, const MediaLibrary &media,
        QObject *parent = nullptr);

    // Returns the port listened on (useful with port 0).
    std::expected<quint16, QString> listen(const QHostAddress &address, quint16 port,
        const QSslConfiguration &tls, HttpLimits limits = {});

    HttpResponse handle(const HttpRequest &request);
    // The path as it is logged: decoded, with a public page's or media file's name cut to
    // its first characters, since the name is all that protects it.
    static QString loggedPath(const QByteArray &path);

private:
    HttpResponse serveMedia(const HttpRequest &request, const QString &publicName);

    PortfolioApi &m_api;
    PortfolioStore &m_store;
    const MediaLibrary &m_media;
    HttpServer m_server;
};

} // namespace vellora::server
