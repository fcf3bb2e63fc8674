#include "http/http_server.h"

#include "common/server_logging.h"
#include "http/worker_pool.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>

namespace vellora::server {

namespace {

// A body goes out in pieces of this size, and the next piece (of a file, read from disk
// only then) once the client has taken most of the previous ones, encrypted or not.
constexpr qint64 filePiece = 64 * 1024;
constexpr qint64 maxPendingWrite = 1024 * 1024;
// What the socket may hold of a request that is not asked for yet; the rest waits in the
// kernel, which slows the sender down.
constexpr qint64 socketReadBuffer = 64 * 1024;
// After refusing a request whose body is still arriving, the connection reads and drops
// what comes for a moment, so that the client can read the refusal instead of a reset.
constexpr int lingerMs = 2000;
// What a client is told to wait when every worker is busy.
constexpr int busyRetrySeconds = 1;

QByteArray jsonMessage(const char *message)
{
    return QByteArray("{\"message\":\"") + message + "\"}";
}

HttpResponse busyAnswer()
{
    HttpResponse busy;
    busy.status = 503;
    busy.headers = { { "Content-Type", "application/json" },
        { "Retry-After", QByteArray::number(busyRetrySeconds) }, { "Cache-Control", "no-store" } };
    busy.body = jsonMessage("The server is busy; try again shortly");
    return busy;
}

// The handler of the worker thread this runs on.
thread_local HttpServer::Handler *workerHandler = nullptr;

} // namespace

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    headers.append({ name, value });
}

bool HttpResponse::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.begin(), headers.end(),
        [&](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QList<QSslCipher> strongCiphers(const QList<QSslCipher> &available)
{
    QList<QSslCipher> kept;
    for (const QSslCipher &cipher : available) {
        if (cipher.protocol() == QSsl::TlsV1_3) {
            kept.append(cipher);
            continue;
        }
        const QString name = cipher.name();
        const bool forwardSecret = name.startsWith(u"ECDHE-"_qs);
        const bool aead = name.contains(u"-GCM-"_qs) || name.contains(u"CHACHA20-POLY1305"_qs);
        if (cipher.protocol() == QSsl::TlsV1_2 && forwardSecret && aead)
            kept.append(cipher);
    }
    return kept;
}

QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs).toLatin1();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// One client connection: reads a request, hands it to a worker (or answers it at once),
// sends the answer, and only then reads the next one, so that a client that sends
// requests without reading the answers holds one answer at a time.
class HttpConnection final : public QObject
{
public:
    HttpConnection(quint64 id, QSslSocket *socket, HttpServer &server);
    ~HttpConnection() override;
    Q_DISABLE_COPY_MOVE(HttpConnection)

    void start();
    void detach() { m_server = nullptr; }
    void answer(HttpResponse response);
    // Waiting for the next request with nothing of it received: a candidate for eviction.
    bool isIdle() const
    {
        return m_phase == Phase::Reading && !m_parser.started() && m_handshakeDone;
    }
    qint64 idleSince() const { return m_idleSince; }
    const QHostAddress &peer() const { return m_peer; }
    void close();

private:
    enum class Phase { Reading, Working, Sending, Lingering };

    void readInput();
    void dispatch();
    void send(HttpResponse response);
    void refuse(int status, const char *message);
    void pump();
    void answerSent();
    void expire();
    void waitForRequest();

    quint64 m_id;
    QSslSocket *m_socket;
    HttpServer *m_server;
    QHostAddress m_peer;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    RequestParser m_parser;
    Phase m_phase = Phase::Reading;
    bool m_handshakeDone = false;
    bool m_requestTimed = false; // the deadline of a whole request runs
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_linger = false;
    bool m_closing = false;
    bool m_closed = false;
    int m_requests = 0;
    qint64 m_idleSince = 0;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
    // A body in memory goes out in pieces too: written whole, the socket would hold a
    // copy of it, and another of its encrypted form, until the client had read it all.
    QByteArray m_body;
    QByteArray m_tail;
    qsizetype m_bodySent = 0;
};

HttpConnection::HttpConnection(quint64 id, QSslSocket *socket, HttpServer &server)
    : QObject(&server)
    , m_id(id)
    , m_socket(socket)
    , m_server(&server)
    , m_peer(socket->peerAddress())
    , m_parser(server.limits())
{
    m_parser.request().peer = m_peer;
    m_socket->setParent(this);
    m_socket->setReadBufferSize(socketReadBuffer);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpConnection::expire);
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        m_handshakeDone = true;
        waitForRequest();
        readInput();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::readInput);
    const auto written = [this] {
        if (m_phase == Phase::Sending) {
            // An answer that the client keeps reading is not held against it.
            m_deadline.start(m_server ? m_server->limits().idleTimeoutMs : 0);
            pump();
        }
    };
    connect(m_socket, &QSslSocket::bytesWritten, this, written);
    // The next piece waits for the encrypted ones to leave as well: the socket encrypts
    // whatever it is given at once, and holds the result for as long as the client takes.
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, written);
    connect(m_socket, &QSslSocket::disconnected, this, &HttpConnection::close);
    connect(m_socket, &QSslSocket::errorOccurred, this, [this] { close(); });
    connect(m_socket, &QSslSocket::sslErrors, this, [this] { close(); });
}

HttpConnection::~HttpConnection()
{
    if (m_server)
        m_server->connectionClosed(m_id, m_peer);
}

void HttpConnection::start()
{
    // The handshake has the time of a whole request.
    m_deadline.start(m_server->limits().requestTimeoutMs);
    m_idleSince = QDateTime::currentMSecsSinceEpoch();
    m_socket->startServerEncryption();
}

void HttpConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_deadline.stop();
    m_phase = Phase::Lingering;
    m_closing = true;
    m_file.reset();
    m_body.clear();
    m_tail.clear();
    // The slot is free at once, for the client that an eviction makes room for.
    if (m_server)
        m_server->connectionClosed(m_id, m_peer);
    m_server = nullptr;
    m_socket->disconnect(this);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    deleteLater();
}

void HttpConnection::expire()
{
    if (m_phase == Phase::Working) {
        // The worker's answer, should it still come, finds the connection answered. The
        // connection closes: its worker may be busy for a while yet.
        m_keepAlive = false;
        send(busyAnswer());
        return;
    }
    if (m_phase == Phase::Lingering && !m_closing) {
        m_closing = true;
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_deadline.start(lingerMs);
        return;
    }
    // A handshake or request that did not arrive in time, a kept connection left idle, or
    // an answer that the client stopped reading.
    close();
}

void HttpConnection::waitForRequest()
{
    m_phase = Phase::Reading;
    m_requestTimed = false;
    m_idleSince = QDateTime::currentMSecsSinceEpoch();
    m_deadline.start(m_server->limits().idleTimeoutMs);
}

void HttpConnection::readInput()
{
    if (!m_server || !m_handshakeDone)
        return;
    if (m_phase == Phase::Lingering) {
        while (m_socket->bytesAvailable() > 0)
            m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    if (m_phase != Phase::Reading)
        return;
    for (;;) {
        QByteArray bytes;
        if (m_parser.state() == RequestParser::State::NeedMore)
            bytes = m_socket->read(socketReadBuffer);
        m_parser.feed(bytes);
        if (m_parser.started() && !m_requestTimed) {
            // From its first byte, a request has a fixed time to arrive whole.
            m_requestTimed = true;
            m_clock.start();
            m_deadline.start(m_server->limits().requestTimeoutMs);
        }
        switch (m_parser.state()) {
        case RequestParser::State::Failed:
            refuse(m_parser.errorStatus(), m_parser.errorMessage());
            return;
        case RequestParser::State::Complete:
            dispatch();
            return;
        case RequestParser::State::NeedMore:
            if (m_parser.takeContinue())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            if (bytes.isEmpty() || m_socket->bytesAvailable() <= 0)
                return;
            break;
        }
    }
}

void HttpConnection::dispatch()
{
    m_deadline.stop();
    ++m_requests;
    m_keepAlive = m_parser.keepAlive() && m_requests < m_server->limits().maxRequestsPerConnection;
    const HttpRequest &request = m_parser.request();
    m_headOnly = request.method == "HEAD";
    m_phase = Phase::Working;
    std::optional<HttpResponse> quick;
    try {
        quick = m_server->m_quick ? m_server->m_quick(request) : std::nullopt;
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "A request failed:" << error.what();
        HttpResponse failed;
        failed.status = 500;
        failed.headers = { { "Content-Type", "application/json" } };
        failed.body = jsonMessage("Something went wrong on the server");
        quick = std::move(failed);
    }
    if (quick) {
        send(std::move(*quick));
        return;
    }
    if (!m_server->submit(m_id, request)) {
        send(busyAnswer());
        return;
    }
    // A worker held by a database that stopped answering does not hold the client too.
    m_deadline.start(m_server->limits().handlerTimeoutMs);
}

void HttpConnection::answer(HttpResponse response)
{
    if (!m_closed && m_phase == Phase::Working)
        send(std::move(response));
}

void HttpConnection::refuse(int status, const char *message)
{
    // Nothing after a framing error is ever read as a request: the connection only
    // drains what comes until it closes.
    m_keepAlive = false;
    m_linger = true;
    m_headOnly = false;
    HttpResponse refusal;
    refusal.status = status;
    refusal.headers = { { "Content-Type", "application/json" },
        { "X-Content-Type-Options", "nosniff" }, { "Cache-Control", "no-store" } };
    refusal.body = jsonMessage(message);
    send(std::move(refusal));
}

void HttpConnection::send(HttpResponse response)
{
    const bool bodyless = response.status == 304 || response.status == 204;
    const qint64 length
        = response.file ? response.fileLength : response.body.size() + response.tail.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : std::as_const(response.headers))
        head += name + ": " + value + "\r\n";
    if (!bodyless)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Date: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";

    if (m_server->m_log)
        m_server->m_log(
            m_parser.request(), response.status, m_clock.isValid() ? m_clock.elapsed() : 0);

    m_phase = Phase::Sending;
    m_socket->write(head);
    if (!m_headOnly && !bodyless) {
        if (response.file) {
            m_file = std::move(response.file);
            m_fileLeft = m_file->seek(response.fileOffset) ? response.fileLength : -1;
        } else {
            m_body = std::move(response.body);
            m_tail = std::move(response.tail);
            m_bodySent = 0;
        }
    }
    m_deadline.start(m_server->limits().idleTimeoutMs);
    pump();
}

void HttpConnection::pump()
{
    if (m_fileLeft < 0) {
        // The file went away under the answer: the length is promised, so only closing
        // tells the client.
        close();
        return;
    }
    const auto pending
        = [this] { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); };
    while (m_fileLeft > 0 && pending() < maxPendingWrite) {
        const QByteArray piece = m_file->read(std::min(filePiece, m_fileLeft));
        if (piece.isEmpty()) {
            close();
            return;
        }
        m_socket->write(piece);
        m_fileLeft -= piece.size();
    }
    const qsizetype bodySize = m_body.size() + m_tail.size();
    while (m_bodySent < bodySize && pending() < maxPendingWrite) {
        const bool inBody = m_bodySent < m_body.size();
        const QByteArray &part = inBody ? m_body : m_tail;
        const qsizetype offset = inBody ? m_bodySent : m_bodySent - m_body.size();
        const qsizetype length = std::min<qsizetype>(filePiece, part.size() - offset);
        m_socket->write(part.constData() + offset, length);
        m_bodySent += length;
    }
    if (m_fileLeft == 0 && m_bodySent == bodySize && m_socket->bytesToWrite() == 0)
        answerSent();
}

void HttpConnection::answerSent()
{
    m_file.reset();
    m_body.clear();
    m_tail.clear();
    m_bodySent = 0;
    if (m_linger) {
        m_phase = Phase::Lingering;
        m_deadline.start(lingerMs);
        readInput();
        return;
    }
    if (!m_keepAlive) {
        m_phase = Phase::Lingering;
        m_closing = true;
        m_socket->disconnectFromHost();
        m_deadline.start(lingerMs);
        return;
    }
    m_parser.next();
    m_clock.invalidate();
    waitForRequest();
    // A request sent before this answer went out may be waiting already.
    QTimer::singleShot(0, this, [this] {
        if (m_phase == Phase::Reading)
            readInput();
    });
}

HttpServer::HttpServer(
    QuickHandler quick, HandlerFactory workerHandler, AnswerLog log, QObject *parent)
    : QTcpServer(parent)
    , m_quick(std::move(quick))
    , m_workerHandler(std::move(workerHandler))
    , m_log(std::move(log))
{
}

HttpServer::~HttpServer()
{
    // Workers first: their answers are posted to this object.
    m_pool.reset();
    const auto connections = findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : connections) {
        if (auto *connection = dynamic_cast<HttpConnection *>(child)) {
            connection->detach();
            delete connection;
        }
    }
}

bool HttpServer::submit(quint64 connectionId, const HttpRequest &request)
{
    if (!m_pool) {
        m_pool = std::make_unique<WorkerPool>(
            m_limits.workers, m_limits.maxQueued,
            [factory = m_workerHandler] { workerHandler = new Handler(factory()); },
            [] {
                delete workerHandler;
                workerHandler = nullptr;
            });
    }
    return m_pool->tryPost([this, connectionId, request] {
        HttpResponse response;
        try {
            response = (*workerHandler)(request);
        } catch (const std::exception &error) {
            qCWarning(lcServer).noquote() << "A request failed:" << error.what();
            response = HttpResponse {};
            response.status = 500;
            response.headers = { { "Content-Type", "application/json" } };
            response.body = jsonMessage("Something went wrong on the server");
        }
        // Back on the socket thread, where the connection may have gone meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, connectionId, answer = std::move(response)]() mutable {
                answered(connectionId, std::move(answer));
            },
            Qt::QueuedConnection);
    });
}

void HttpServer::answered(quint64 connectionId, HttpResponse response)
{
    if (HttpConnection *connection = m_connections.value(connectionId))
        connection->answer(std::move(response));
}

bool HttpServer::evictIdleConnection(const QHostAddress *peer)
{
    HttpConnection *oldest = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (connection->isIdle() && (!peer || connection->peer() == *peer)
            && (!oldest || connection->idleSince() < oldest->idleSince()))
            oldest = connection;
    }
    if (!oldest)
        return false;
    oldest->close();
    return true;
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->setSocketDescriptor(descriptor))
        return;
    const QHostAddress peer = socket->peerAddress();
    const auto peerFull = [&] {
        return m_limits.maxConnectionsPerPeer > 0
            && m_openByPeer.value(peer) >= m_limits.maxConnectionsPerPeer;
    };
    // A client at its own cap makes room from its own idle connections; at the server's
    // cap, the longest-idle connection of anyone does.
    bool refused = peerFull() && !evictIdleConnection(&peer);
    if (!refused && m_open >= m_limits.maxConnections)
        refused = !evictIdleConnection();
    if (refused) {
        // Warned about once a minute at most: a flood must not flood the log too.
        if (!m_lastRefusalWarning.isValid() || m_lastRefusalWarning.elapsed() > 60000) {
            m_lastRefusalWarning.start();
            qCWarning(lcServer).noquote()
                << "Turning connections away: the limit of open connections is reached";
        }
        socket->abort();
        return;
    }
    ++m_open;
    ++m_openByPeer[peer];
    socket->setSslConfiguration(m_tls);
    const quint64 id = m_nextId++;
    auto *connection = new HttpConnection(id, socket.release(), *this);
    m_connections.insert(id, connection);
    connection->start();
}

void HttpServer::connectionClosed(quint64 id, const QHostAddress &peer)
{
    m_connections.remove(id);
    --m_open;
    if (--m_openByPeer[peer] <= 0)
        m_openByPeer.remove(peer);
}

} // namespace vellora::server
