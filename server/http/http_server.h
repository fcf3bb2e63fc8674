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
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    // Sent only after this long, with nothing else read from the connection meanwhile: a
    // client that floods with requests that do nothing gets few of them answered, at no
    // cost in work.
    int delayMs = 0;

    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(QByteArrayView name) const;
};

class HttpConnection;
class WorkerPool;

// HTTP/1.1 over TLS, written for an open port. Connections are spread over several event
// loops, each on a thread of its own that does their TLS, parsing and writing, so that
// throughput grows with the cores; handlers run on a bounded pool of worker threads,
// each with a handler of its own (and so its own database connection). A request that
// finds the pool's queue full is answered 503 at once. A connection holds one request at
// a time, so answers keep the order of their requests. Handshakes and heads have a
// deadline from their start, whole requests a longer one, and trickling bytes extend
// neither. When every slot is taken, the connection that has waited longest without
// sending a whole head (idle, in its handshake or in its head) makes room for a new
// client; an address (an IPv6 /64) at its own cap gets no more, and keeps what it has.
class HttpServer final : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Run once on each worker thread; the handler it returns lives on that thread.
    using HandlerFactory = std::function<Handler()>;
    // Run on a connection's event loop first: an answer that needs no worker (no
    // database), or nothing to hand the request to a worker. Called from several threads.
    using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    // Called once per answer, including the ones refused before a handler saw them (whose
    // request may lack a method or path). Called from several threads.
    using AnswerLog = std::function<void(const HttpRequest &, int status, qint64 elapsedMs)>;

    HttpServer(
        QuickHandler quick, HandlerFactory workerHandler, AnswerLog log, QObject *parent = nullptr);
    ~HttpServer() override;

    // May be called at any time: connections made from then on use it.
    void setTlsConfiguration(const QSslConfiguration &tls);
    // Set before listening: the worker pool and the event loops are made with the first
    // connection.
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    const HttpLimits &limits() const { return m_limits; }
    int openConnections() const;

    // What the per-address cap counts by: an IPv4 address, or the /64 of an IPv6 one, which
    // one subscriber holds whole.
    static QByteArray peerGroup(const QHostAddress &address);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpConnection;
    class EventLoop;
    // What the accepting thread knows of a connection, to choose one to shed.
    struct Slot;

    QSslConfiguration tlsConfiguration() const;
    void connectionClosed(const Slot &slot);
    // False when the queue is full. The answer goes to `loop`, for the connection `id`.
    bool submit(EventLoop &loop, quint64 id, const HttpRequest &request);
    void refuse(qintptr descriptor);
    // Under the lock: the connection to close for a newcomer at the cap, or null.
    std::shared_ptr<Slot> sheddable() const;

    QuickHandler m_quick;
    HandlerFactory m_workerHandler;
    AnswerLog m_log;
    HttpLimits m_limits;
    std::unique_ptr<WorkerPool> m_pool;
    std::vector<std::unique_ptr<EventLoop>> m_loops;
    std::size_t m_nextLoop = 0;
    quint64 m_nextId = 1;
    QElapsedTimer m_lastRefusalWarning;
    // Refused connections, closed a moment later (when each was refused, in ms since the
    // epoch): a client that reconnects at once after every refusal would otherwise keep
    // this thread busy, and its own connections that are open waiting.
    std::deque<std::pair<qint64, qintptr>> m_refused;
    QTimer *m_refusedCloser = nullptr;

    // Shared by the accepting thread and the event loops.
    mutable std::mutex m_lock;
    QSslConfiguration m_tls;
    int m_open = 0;
    QHash<QByteArray, int> m_openByPeer;
    QHash<quint64, std::shared_ptr<Slot>> m_slots;
};

QByteArray reasonPhrase(int status);
// The date form HTTP uses, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(const QDateTime &time);
// The ciphers a server offers: TLS 1.3's, and for TLS 1.2 only forward-secret key
// exchange (ECDHE) with authenticated encryption (AES-GCM, ChaCha20-Poly1305).
QList<QSslCipher> strongCiphers(const QList<QSslCipher> &available);

} // namespace vellora::server
