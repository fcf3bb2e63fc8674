#include "http/http_server.h"

#include "common/server_logging.h"
#include "http/worker_pool.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSslCipher>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <atomic>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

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

// The Date field of this second, made once a second on each thread: formatting a date
// costs more than the rest of a small answer's head.
QByteArray currentHttpDate()
{
    thread_local qint64 second = -1;
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = httpDate(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
    }
    return text;
}

// The peer of an accepted socket, read before a socket object is made for it.
QHostAddress peerAddressOf(qintptr descriptor)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

void closeDescriptor(qintptr descriptor)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
}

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

// What the accepting thread reads of a connection that lives on an event loop.
struct HttpServer::Slot
{
    enum Stage { Handshake, Idle, Head, Busy };

    quint64 id = 0;
    QByteArray peerGroup;
    EventLoop *loop = nullptr;
    std::atomic<int> stage = Handshake;
    std::atomic<qint64> since = 0; // when the stage began, in ms since the epoch
    bool shed = false; // under the server's lock: already chosen to make room

    void enter(Stage next)
    {
        since.store(QDateTime::currentMSecsSinceEpoch(), std::memory_order_relaxed);
        stage.store(next, std::memory_order_relaxed);
    }
};

// One thread with its event loop and the connections that live on it. Everything but
// its own thread reaches it by posting to `context`.
class HttpServer::EventLoop final
{
public:
    explicit EventLoop(HttpServer &server, int index)
        : m_server(server)
    {
        m_thread.setObjectName(u"http-"_qs + QString::number(index));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    ~EventLoop();
    Q_DISABLE_COPY_MOVE(EventLoop)

    void adopt(qintptr descriptor, std::shared_ptr<Slot> slot);
    void close(quint64 id);
    void answered(quint64 id, HttpResponse response);
    // On the loop's thread, when a connection ends.
    void forget(quint64 id) { m_connections.remove(id); }

private:
    void closeAll();

    HttpServer &m_server;
    QThread m_thread;
    QObject *m_context = nullptr;
    QHash<quint64, HttpConnection *> m_connections; // on the loop's thread only
};

// One client connection: reads a request, hands it to a worker (or answers it at once),
// sends the answer, and only then reads the next one, so that a client that sends
// requests without reading the answers holds one answer at a time. Lives on its event
// loop's thread.
class HttpConnection final : public QObject
{
public:
    HttpConnection(QSslSocket *socket, HttpServer &server, HttpServer::EventLoop &loop,
        std::shared_ptr<HttpServer::Slot> slot, QObject *parent);
    ~HttpConnection() override;
    Q_DISABLE_COPY_MOVE(HttpConnection)

    void start();
    void detach() { m_server = nullptr; }
    void answer(HttpResponse response);
    void close();

private:
    enum class Phase { Reading, Working, Sending, Lingering };
    using Slot = HttpServer::Slot;

    void readInput();
    void dispatch();
    void send(HttpResponse response);
    void refuse(int status, const char *message);
    void pump();
    void answerSent();
    void expire();
    void waitForRequest();
    // Tells the server, once, that the slot is free.
    void release();

    QSslSocket *m_socket;
    HttpServer *m_server;
    HttpServer::EventLoop &m_loop;
    std::shared_ptr<Slot> m_slot;
    QHostAddress m_peer;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    RequestParser m_parser;
    Phase m_phase = Phase::Reading;
    bool m_handshakeDone = false;
    bool m_requestTimed = false; // the deadline of a request's head runs
    bool m_bodyTimed = false; // the deadline of the whole request runs
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_linger = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_released = false;
    int m_requests = 0;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
    // A body in memory goes out in pieces too: written whole, the socket would hold a
    // copy of it, and another of its encrypted form, until the client had read it all.
    QByteArray m_body;
    QByteArray m_tail;
    qsizetype m_bodySent = 0;
};

HttpServer::EventLoop::~EventLoop()
{
    // The connections go on their own thread, which then stops; what was still posted
    // to them goes with the context.
    QMetaObject::invokeMethod(
        m_context, [this] { closeAll(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void HttpServer::EventLoop::close(quint64 id)
{
    QMetaObject::invokeMethod(m_context, [this, id] {
        if (HttpConnection *connection = m_connections.value(id))
            connection->close();
    });
}
void HttpServer::EventLoop::answered(quint64 id, HttpResponse response)
{
    QMetaObject::invokeMethod(m_context, [this, id, answer = std::move(response)]() mutable {
        if (HttpConnection *connection = m_connections.value(id))
            connection->answer(std::move(answer));
    });
}

void HttpServer::EventLoop::closeAll()
{
    const auto connections = m_connections;
    m_connections.clear();
    for (HttpConnection *connection : connections) {
        connection->detach();
        delete connection;
    }
}

void HttpServer::EventLoop::adopt(qintptr descriptor, std::shared_ptr<Slot> slot)
{
    QMetaObject::invokeMethod(m_context, [this, descriptor, slot = std::move(slot)] {
        auto socket = std::make_unique<QSslSocket>();
        if (!socket->setSocketDescriptor(descriptor)) {
            m_server.connectionClosed(*slot);
            return;
        }
        socket->setSslConfiguration(m_server.tlsConfiguration());
        const quint64 id = slot->id;
        auto *connection = new HttpConnection(socket.release(), m_server, *this, slot, m_context);
        m_connections.insert(id, connection);
        connection->start();
    });
}

HttpConnection::HttpConnection(QSslSocket *socket, HttpServer &server, HttpServer::EventLoop &loop,
    std::shared_ptr<HttpServer::Slot> slot, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_server(&server)
    , m_loop(loop)
    , m_slot(std::move(slot))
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
    release();
}

void HttpConnection::release()
{
    if (m_released)
        return;
    m_released = true;
    m_loop.forget(m_slot->id);
    if (m_server)
        m_server->connectionClosed(*m_slot);
}

void HttpConnection::start()
{
    // A client that holds a slot in its handshake is as slow as one in its head.
    m_deadline.start(
        std::min(m_server->limits().headTimeoutMs, m_server->limits().requestTimeoutMs));
    m_slot->enter(Slot::Handshake);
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
    // The slot is free at once, for the client that shedding makes room for.
    release();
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
    m_bodyTimed = false;
    m_slot->enter(Slot::Idle);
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
        const HttpLimits &limits = m_server->limits();
        if (m_parser.started() && !m_requestTimed) {
            // From its first byte, a request has a fixed time for its head, and a longer
            // one to arrive whole.
            m_requestTimed = true;
            m_clock.start();
            m_slot->enter(Slot::Head);
            m_deadline.start(std::min(limits.headTimeoutMs, limits.requestTimeoutMs));
        }
        if (m_requestTimed && !m_bodyTimed && !m_parser.inHead()) {
            m_bodyTimed = true;
            m_slot->enter(Slot::Busy);
            m_deadline.start(std::max<qint64>(0, limits.requestTimeoutMs - m_clock.elapsed()));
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
    if (quick && quick->delayMs > 0) {
        const int delay = std::exchange(quick->delayMs, 0);
        QTimer::singleShot(delay, this, [this, answer = std::move(*quick)]() mutable {
            if (!m_closed && m_phase == Phase::Working)
                send(std::move(answer));
        });
        return;
    }
    if (quick) {
        send(std::move(*quick));
        return;
    }
    if (!m_server->submit(m_loop, m_slot->id, request)) {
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
    head += "Date: " + currentHttpDate() + "\r\n";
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
    close();
    for (const auto &[since, descriptor] : m_refused)
        closeDescriptor(descriptor);
    // Workers first: their answers are posted to the loops. Then each loop closes its
    // connections on its own thread.
    m_pool.reset();
    m_loops.clear();
}

void HttpServer::setTlsConfiguration(const QSslConfiguration &tls)
{
    const std::lock_guard lock(m_lock);
    m_tls = tls;
}

QSslConfiguration HttpServer::tlsConfiguration() const
{
    const std::lock_guard lock(m_lock);
    return m_tls;
}

int HttpServer::openConnections() const
{
    const std::lock_guard lock(m_lock);
    return m_open;
}

QByteArray HttpServer::peerGroup(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray::number(v4, 16);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8).toHex() + "::/64";
}

bool HttpServer::submit(EventLoop &loop, quint64 id, const HttpRequest &request)
{
    return m_pool->tryPost([&loop, id, request] {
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
        // Back on the connection's loop, where the connection may have gone meanwhile.
        loop.answered(id, std::move(response));
    });
}

std::shared_ptr<HttpServer::Slot> HttpServer::sheddable() const
{
    // The one that has gone longest without sending a whole head: kept idle, stuck in its
    // handshake or trickling its head. A newcomer is always the newest of them.
    std::shared_ptr<Slot> oldest;
    qint64 oldestSince = 0;
    for (const auto &slot : m_slots) {
        if (slot->shed || slot->stage.load(std::memory_order_relaxed) == Slot::Busy)
            continue;
        const qint64 since = slot->since.load(std::memory_order_relaxed);
        if (!oldest || since < oldestSince) {
            oldest = slot;
            oldestSince = since;
        }
    }
    return oldest;
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    if (!m_pool) {
        m_pool = std::make_unique<WorkerPool>(
            m_limits.workers, m_limits.maxQueued,
            [factory = m_workerHandler] { workerHandler = new Handler(factory()); },
            [] {
                delete workerHandler;
                workerHandler = nullptr;
            });
        for (int i = 0; i < std::max(1, m_limits.eventLoops); ++i)
            m_loops.push_back(std::make_unique<EventLoop>(*this, i));
    }
    const QHostAddress peer = peerAddressOf(descriptor);
    const QByteArray group = peerGroup(peer);
    std::shared_ptr<Slot> slot;
    std::shared_ptr<Slot> shed;
    bool refused = false;
    {
        const std::lock_guard lock(m_lock);
        // An address at its own cap is refused, and keeps its connections: closing its
        // idle ones for each new one would leave it nothing that stays open.
        // A cap as large as the server's is no cap of its own: the server's rule decides.
        refused = m_limits.maxConnectionsPerPeer > 0
            && m_limits.maxConnectionsPerPeer < m_limits.maxConnections
            && m_openByPeer.value(group) >= m_limits.maxConnectionsPerPeer;
        if (!refused && m_open >= m_limits.maxConnections) {
            shed = sheddable();
            if (shed)
                shed->shed = true;
            else
                refused = true;
        }
        if (!refused) {
            slot = std::make_shared<Slot>();
            slot->id = m_nextId++;
            slot->peerGroup = group;
            slot->loop = m_loops.at(m_nextLoop++ % m_loops.size()).get();
            slot->enter(Slot::Handshake);
            ++m_open;
            ++m_openByPeer[group];
            m_slots.insert(slot->id, slot);
        }
    }
    if (refused) {
        // Warned about once a minute at most: a flood must not flood the log too.
        if (!m_lastRefusalWarning.isValid() || m_lastRefusalWarning.elapsed() > 60000) {
            m_lastRefusalWarning.start();
            qCWarning(lcServer).noquote()
                << "Turning connections away: the limit of open connections is reached";
        }
        refuse(descriptor);
        return;
    }
    if (shed)
        shed->loop->close(shed->id);
    slot->loop->adopt(descriptor, slot);
}

void HttpServer::refuse(qintptr descriptor)
{
    constexpr qint64 holdMs = 1000;
    constexpr std::size_t mostHeld = 512;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_refused.size() >= mostHeld) {
        closeDescriptor(m_refused.front().second);
        m_refused.pop_front();
    }
    m_refused.emplace_back(now, descriptor);
    if (!m_refusedCloser) {
        m_refusedCloser = new QTimer(this);
        m_refusedCloser->setInterval(250);
        connect(m_refusedCloser, &QTimer::timeout, this, [this] {
            const qint64 due = QDateTime::currentMSecsSinceEpoch() - holdMs;
            while (!m_refused.empty() && m_refused.front().first <= due) {
                closeDescriptor(m_refused.front().second);
                m_refused.pop_front();
            }
            if (m_refused.empty())
                m_refusedCloser->stop();
        });
    }
    if (!m_refusedCloser->isActive())
        m_refusedCloser->start();
}

void HttpServer::connectionClosed(const Slot &slot)
{
    const std::lock_guard lock(m_lock);
    if (!m_slots.remove(slot.id))
        return;
    --m_open;
    if (--m_openByPeer[slot.peerGroup] <= 0)
        m_openByPeer.remove(slot.peerGroup);
}

} // namespace vellora::server
