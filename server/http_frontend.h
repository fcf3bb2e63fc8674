#pragma once

#include "api_handlers.h"
#include "media_library.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QSslConfiguration>
#include <expected>

class QHttpServerRequest;
class QHttpServerResponse;

namespace vellora::server {

// HTTPS in front of the endpoints: routing, the body limit, security headers and one log
// line per request (method, path, status, duration; never a body or an access code).
class HttpFrontend final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxBodySize = 1024 * 1024;

    HttpFrontend(PortfolioApi &api, const MediaLibrary &media, QObject *parent = nullptr);

    // Returns the port listened on (useful with port 0).
    std::expected<quint16, QString> listen(
        const QHostAddress &address, quint16 port, const QSslConfiguration &tls);

private:
    template<typename Handler>
    QHttpServerResponse respond(const QHttpServerRequest &request, Handler &&handler);
    QHttpServerResponse serveMedia(const QString &name);

    PortfolioApi &m_api;
    const MediaLibrary &m_media;
    QHttpServer m_server;
};

} // namespace vellora::server
