#pragma once

#include "http/request_parser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class QFile;

namespace vellora::server {

struct HttpResponse
{
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Sent after the body, so that a body kept between answers goes out without a copy.
    QByteArray tail;
    // When set, the body is sent from this file in pieces instead: `fileLength` bytes
    // from `fileOffset`.
    std::shared_ptr<QFile> file;
    qint64 fileOffset = 0;
    qint64 fileLength = 0;

    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(QByteArrayView name) const;
};

class HttpConnection;
class WorkerPool;

// HTTP/1.1 over TLS, written for an open port. The socket thread only reads, parses and
// writes; handlers run on a bounded pool of worker threads, each with a handler of its
// own (and so its own database connection). A request that finds the pool's queue full
// is answered 503 at once. A connection holds one request at a time, so answers keep the
// order of their requests. Heads, bodies and handshakes have deadlines that trickling
// bytes do not extend; when every slot is taken, the longest-idle kept connection makes
// room for a new client.
class HttpServer final : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Run once on each worker thread; the handler it returns lives on that thread.
    using HandlerFactory = std::function<Handler()>;
    // Run on the socket thread first: an answer that needs no worker (no database), or
    // nothing to hand the request to a worker.
    using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    // Called once per answer, including the ones refused before a handler saw them (whose
    // request may lack a method or path).
    using AnswerLog = std::function<void(const HttpRequest &, int status, qint64 elapsedMs)>;

    HttpServer(
        QuickHandler quick, HandlerFactory workerHandler, AnswerLog log, QObject *parent = nullptr);
    ~HttpServer() override;

    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // Set before listening: the worker pool is made with the first connection.
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    const HttpLimits &limits() const { return m_limits; }
    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpConnection;
    void connectionClosed(quint64 id, const QHostAddress &peer);
    // False when the queue is full.
    bool submit(quint64 connectionId, const HttpRequest &request);
    void answered(quint64 connectionId, HttpResponse response);
    // Closes the longest-idle kept connection (of `peer` when given); false when none is.
    bool evictIdleConnection(const QHostAddress *peer = nullptr);

    QuickHandler m_quick;
    HandlerFactory m_workerHandler;
    AnswerLog m_log;
    QSslConfiguration m_tls;
    HttpLimits m_limits;
    std::unique_ptr<WorkerPool> m_pool;
    int m_open = 0;
    quint64 m_nextId = 1;
    QHash<QHostAddress, int> m_openByPeer;
    QHash<quint64, HttpConnection *> m_connections;
    QElapsedTimer m_lastRefusalWarning;
};

QByteArray reasonPhrase(int status);
// The date form HTTP uses, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(const QDateTime &time);
// The ciphers a server offers: TLS 1.3's, and for TLS 1.2 only forward-secret key
// exchange (ECDHE) with authenticated encryption (AES-GCM, ChaCha20-Poly1305).
QList<QSslCipher> strongCiphers(const QList<QSslCipher> &available);

} // namespace vellora::server
