#pragma once

#include "api/api_handlers.h"
#include "http/http_server.h"
#include "store/database_target.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <expected>
#include <optional>

namespace vellora::server {

// The server's routes over HTTPS: the two endpoints, public pages and media files, with
// security headers and one log line per request (method, path, status, duration; never a
// body, an access code or a whole link token). Requests that need the database run on
// the worker threads, each with its own connection; the rest are answered at once.
class HttpFrontend final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxBodySize = 1024 * 1024;

    // `store` is copied into one connection per worker, with the time-outs of `target`.
    HttpFrontend(ApiShared &shared, const PortfolioStore &store, const DatabaseTarget &target,
        const MediaLibrary &media, QObject *parent = nullptr);
    // Writes the views still waiting.
    ~HttpFrontend() override;

    // Returns the port listened on (useful with port 0).
    std::expected<quint16, QString> listen(const QHostAddress &address, quint16 port,
        const QSslConfiguration &tls, HttpLimits limits = {});

    // New connections use it from now on; those open keep theirs.
    void setTlsConfiguration(const QSslConfiguration &tls) { m_server.setTlsConfiguration(tls); }

    // On a connection's thread: the answer to a request that needs no worker, or nothing.
    static std::optional<HttpResponse> answerAtOnce(const HttpRequest &request);
    // The path as it is logged, decided on the decoded path that routing saw: a public
    // page's or media file's name cut to its first characters, since the name is all
    // that protects it, and every long segment of any other path cut the same way.
    static QString loggedPath(const QByteArray &path);

private:
    struct Worker;
    // On a connection's thread: the answer to a view beacon that cannot count, or nothing.
    std::optional<HttpResponse> beaconAtOnce(const HttpRequest &request) const;
    HttpResponse handle(const HttpRequest &request, Worker &worker) const;
    // A public page's media, by their names under the link: only while the link works, and
    // only those its projects show.
    HttpResponse serveLinkMedia(const HttpRequest &request, const QString &token,
        const QString &linkName, PortfolioStore &store) const;
    HttpResponse serveMedia(
        const HttpRequest &request, const QString &publicName, PortfolioStore &store) const;

    ApiShared &m_shared;
    const PortfolioStore &m_store;
    DatabaseTarget m_target;
    const MediaLibrary &m_media;
    HttpServer m_server;
};

} // namespace vellora::server
