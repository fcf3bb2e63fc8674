/*
 * Maps URL patterns onto the API object and the media folder, and runs matched requests through
 * respond(), which checks the body size, fills in a caching header and writes the log line. The
 * constructor registers the routes, and listen() then puts a TLS socket under the router, so
 * nothing is reachable before it succeeds. Requests that match no route bypass respond() and log
 * themselves. The API and media objects are held by reference and must outlive the frontend.
 */
#include "http_frontend.h"

#include "public_page.h"
#include "server_logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QMetaEnum>
#include <QSslServer>

namespace vellora::server {

namespace {

QHttpServerResponse response(int status, const QByteArray &contentType, const QByteArray &body)
{
    QHttpServerResponse answer(
        contentType, body, static_cast<QHttpServerResponse::StatusCode>(status));
    answer.addHeader("X-Content-Type-Options", "nosniff");
    return answer;
}

// The message goes into the JSON unescaped, so it must contain no quotes, backslashes or control
// characters. Callers pass fixed literals.
QHttpServerResponse jsonMessage(int status, const char *message)
{
    return response(status, "application/json", QByteArray("{\"message\":\"") + message + "\"}");
}

QString methodName(const QHttpServerRequest &request)
{
    const QMetaEnum names = QMetaEnum::fromType<QHttpServerRequest::Method>();
    // valueToKey() gives null when the value is not exactly one named method, which is logged as
    // "?".
    const char *name = names.valueToKey(int(request.method()));
    return name ? QString::fromLatin1(name).toUpper() : u"?"_qs;
}

void logRequest(const QHttpServerRequest &request, int status, qint64 elapsedMs)
{
    // The path only: no query string, no body, so no secret reaches the log.
    qCInfo(lcServer).noquote() << methodName(request) << request.url().path() << status << elapsedMs
                               << "ms";
}

} // namespace

HttpFrontend::HttpFrontend(PortfolioApi &api, const MediaLibrary &media, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_media(media)
{
    using Method = QHttpServerRequest::Method;
    m_server.route(
        u"/project/ListingForApp"_qs, Method::Post, [this](const QHttpServerRequest &request) {
            return respond(request, [&] {
                const ApiResponse answer = m_api.listing(request.body());
                return response(answer.status, answer.contentType, answer.body);
            });
        });
    m_server.route(
        u"/project/addProjectIds/"_qs, Method::Post, [this](const QHttpServerRequest &request) {
            return respond(request, [&] {
                const ApiResponse answer = m_api.addProjectIds(request.body());
                return response(answer.status, answer.contentType, answer.body);
            });
        });
    m_server.route(u"/portfolio/<arg>"_qs, Method::Get,
        [this](const QString &token, const QHttpServerRequest &request) {
            return respond(request, [&] {
                const ApiResponse answer = m_api.publicPage(token);
                QHttpServerResponse page = response(answer.status, answer.contentType, answer.body);
                // setHeader() replaces an existing value, so the nosniff header already added by
                // response() is not sent twice.
                for (const auto &[name, value] : pageHeaders())
                    page.setHeader(name, value);
                return page;
            });
        });
    m_server.route(u"/media/<arg>"_qs, Method::Get,
        [this](const QString &name, const QHttpServerRequest &request) {
            return respond(request, [&] { return serveMedia(name); });
        });
    m_server.setMissingHandler(
        [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            // No timer runs on this path, so the duration is logged as 0.
            logRequest(request, 404, 0);
            jsonMessage(404, "Not found").write(std::move(responder));
        });
}

template<typename Handler>
QHttpServerResponse HttpFrontend::respond(const QHttpServerRequest &request, Handler &&handler)
{
    QElapsedTimer timer;
    timer.start();
    // The handler runs only when the size check passes; a body of exactly 1048576 bytes is still
    // accepted.
    QHttpServerResponse answer = request.body().size() > maxBodySize
        ? jsonMessage(413, "The request body is larger than 1 MiB")
        : handler();
    // Only a default: media files and the portfolio page bring their own Cache-Control, which must
    // survive.
    if (!answer.hasHeader("Cache-Control"))
        answer.setHeader("Cache-Control", "no-store");
    logRequest(request, int(answer.statusCode()), timer.elapsed());
    return answer;
}

QHttpServerResponse HttpFrontend::serveMedia(const QString &name)
{
    // A refused name, an absent file and an unreadable one get the same 404, so the client cannot
    // tell them apart.
    const auto path = m_media.filePath(name);
    if (!path)
        return jsonMessage(404, "Not found");
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return jsonMessage(404, "Not found");
    QHttpServerResponse answer = response(200, MediaLibrary::contentType(name), file.readAll());
    // 86400 seconds is one day, so a file replaced under the same name may show its old content
    // that long.
    answer.setHeader("Cache-Control", "public, max-age=86400");
    answer.setHeader("Content-Security-Policy", "default-src 'none'; sandbox");
    return answer;
}

std::expected<quint16, QString> HttpFrontend::listen(
    const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
{
    auto *server = new QSslServer(&m_server);
    server->setSslConfiguration(tls);
    // A client that connects and never finishes the handshake does not hold a socket long.
    server->setHandshakeTimeout(10000);
    if (!server->listen(address, port)) {
        // The text is copied first because errorString() cannot be asked once the server is
        // deleted.
        const QString error = server->errorString();
        delete server;
        return std::unexpected(error);
    }
    m_server.bind(server);
    // With port 0 the system picks the port, so the real one is read back from the socket.
    return server->serverPort();
}

} // namespace vellora::server
