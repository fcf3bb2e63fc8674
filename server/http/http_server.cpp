#include "http/http_server.h"

#include "common/server_logging.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace vellora::server {

namespace {

// A file body goes out in pieces of this size, and the next piece is read from disk only
// once the client has taken most of the previous ones.
constexpr qint64 filePiece = 64 * 1024;
constexpr qint64 maxPendingWrite = 256 * 1024;
// What the socket may hold of a request that is not asked for yet; the rest waits in the
// kernel, which slows the sender down.
constexpr qint64 socketReadBuffer = 64 * 1024;
constexpr qsizetype maxChunkLine = 1024;
constexpr int maxHeaderLines = 100;
// After refusing a request whose body is still arriving, the connection reads and drops
// what comes for a moment, so that the client can read the refusal instead of a reset.
constexpr int lingerMs = 2000;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isVisible(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool isFieldValue(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

QByteArray jsonMessage(const char *message)
{
    return QByteArray("{\"message\":\"") + message + "\"}";
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &field) { return field.first == name; });
}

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
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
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

// One client connection: reads a request, hands it to the server's handler, sends the
// answer, and only then reads the next one, so that a client that sends requests without
// reading the answers holds one answer at a time.
class HttpConnection final : public QObject
{
public:
    HttpConnection(QSslSocket *socket, HttpServer &server);
    ~HttpConnection() override;
    Q_DISABLE_COPY_MOVE(HttpConnection)

    void start();
    void detach() { m_server = nullptr; }

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Sending, Lingering };

    void readInput();
    bool fill(qsizetype upTo);
    bool readHead();
    bool readBody();
    bool readChunkSize();
    bool readChunkEnd();
    bool readTrailer();
    bool parseHead(QByteArrayView head);
    void dispatch();
    void send(HttpResponse response);
    void refuse(int status, const char *message);
    void pump();
    void answerSent();
    void expire();
    void close();

    QSslSocket *m_socket;
    HttpServer *m_server;
    QHostAddress m_peer;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    QByteArray m_buffer;
    Phase m_phase = Phase::Head;
    HttpRequest m_request;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_linger = false;
    bool m_closing = false;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
};

HttpConnection::HttpConnection(QSslSocket *socket, HttpServer &server)
    : QObject(&server)
    , m_socket(socket)
    , m_server(&server)
    , m_peer(socket->peerAddress())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(socketReadBuffer);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpConnection::expire);
    connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::readInput);
    connect(m_socket, &QSslSocket::bytesWritten, this, [this] {
        if (m_phase == Phase::Sending) {
            m_deadline.start(m_server ? m_server->limits().idleTimeoutMs : 0);
            pump();
        }
    });
    connect(m_socket, &QSslSocket::disconnected, this, &HttpConnection::close);
    connect(m_socket, &QSslSocket::errorOccurred, this, [this] { close(); });
    connect(m_socket, &QSslSocket::sslErrors, this, [this] { close(); });
}

HttpConnection::~HttpConnection()
{
    if (m_server)
        m_server->connectionClosed(m_peer);
}

void HttpConnection::start()
{
    m_deadline.start(m_server->limits().idleTimeoutMs);
    m_clock.start();
    m_socket->startServerEncryption();
}

void HttpConnection::close()
{
    m_deadline.stop();
    m_phase = Phase::Lingering;
    m_file.reset();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    deleteLater();
}

void HttpConnection::expire()
{
    if (m_phase == Phase::Lingering && !m_closing) {
        m_closing = true;
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_deadline.start(lingerMs);
        return;
    }
    // A request that did not arrive in time, or an answer that the client stopped reading.
    close();
}

bool HttpConnection::fill(qsizetype upTo)
{
    const qint64 wanted = std::min<qint64>(upTo - m_buffer.size(), m_socket->bytesAvailable());
    if (wanted <= 0)
        return false;
    m_buffer.append(m_socket->read(wanted));
    return true;
}

void HttpConnection::readInput()
{
    if (!m_server)
        return;
    if (m_phase == Phase::Lingering) {
        m_buffer.clear();
        while (m_socket->bytesAvailable() > 0)
            m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    if (m_phase == Phase::Head && m_buffer.isEmpty())
        m_clock.start();
    bool progress = true;
    while (progress) {
        switch (m_phase) {
        case Phase::Head:
            progress = readHead();
            break;
        case Phase::Body:
        case Phase::ChunkData:
            progress = readBody();
            break;
        case Phase::ChunkSize:
            progress = readChunkSize();
            break;
        case Phase::ChunkEnd:
            progress = readChunkEnd();
            break;
        case Phase::Trailer:
            progress = readTrailer();
            break;
        case Phase::Sending:
        case Phase::Lingering:
            return;
        }
    }
}

bool HttpConnection::readHead()
{
    const qsizetype limit = m_server->limits().maxHeadSize;
    // Blank lines before a request are allowed.
    while (m_buffer.startsWith("\r\n"))
        m_buffer.remove(0, 2);
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > limit) {
            refuse(431, "The request head is too large");
            return false;
        }
        return fill(limit + 4);
    }
    if (end > limit) {
        refuse(431, "The request head is too large");
        return false;
    }
    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    m_request = HttpRequest { {}, {}, {}, {}, m_peer };
    return parseHead(head);
}

bool HttpConnection::parseHead(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    if (lines.size() > maxHeaderLines + 1) {
        refuse(431, "The request has too many header fields");
        return false;
    }
    const auto withoutCr = [](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    const QList<QByteArray> requestLine = withoutCr(lines.first()).split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || !requestLine.at(1).startsWith('/')
        || !isVisible(requestLine.at(1))) {
        refuse(400, "The request line is malformed");
        return false;
    }
    const QByteArray &version = requestLine.at(2);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        if (version.startsWith("HTTP/"))
            refuse(505, "Only HTTP/1.1 is spoken here");
        else
            refuse(400, "The request line is malformed");
        return false;
    }
    m_request.method = requestLine.at(0);
    const QByteArray &target = requestLine.at(1);
    const qsizetype query = target.indexOf('?');
    m_request.path = query < 0 ? target : target.left(query);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = withoutCr(lines.at(i));
        const qsizetype colon = line.indexOf(':');
        // No folded lines and no blank before the colon: both let two parsers disagree.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            refuse(400, "A header field is malformed");
            return false;
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) {
            refuse(400, "A header field is malformed");
            return false;
        }
        m_request.headers.append({ line.left(colon).toLower(), value });
    }

    const QByteArray connection = m_request.header("connection").toLower();
    m_keepAlive
        = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    m_headOnly = m_request.method == "HEAD";

    const qint64 maxBody = m_server->limits().maxBodySize;
    std::optional<qint64> length;
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        if (name != "content-length")
            continue;
        bool ok = value.size() <= 18 && !value.isEmpty()
            && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 parsed = ok ? value.toLongLong(&ok) : -1;
        if (!ok || (length && *length != parsed)) {
            refuse(400, "The Content-Length field is malformed");
            return false;
        }
        length = parsed;
    }
    const bool chunked = m_request.hasHeader("transfer-encoding");
    if (chunked) {
        // A request with both could be framed one way here and another way by a proxy.
        if (length) {
            refuse(400, "A request may not carry both Content-Length and Transfer-Encoding");
            return false;
        }
        if (m_request.header("transfer-encoding").toLower() != "chunked") {
            refuse(501, "Only the chunked transfer coding is understood");
            return false;
        }
    }
    if (length && *length > maxBody) {
        refuse(413, "The request body is larger than 1 MiB");
        return false;
    }
    if ((chunked || length.value_or(0) > 0)
        && m_request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

    if (chunked) {
        m_phase = Phase::ChunkSize;
    } else if (length.value_or(0) > 0) {
        m_phase = Phase::Body;
        m_remaining = *length;
    } else {
        dispatch();
        return false;
    }
    return true;
}

bool HttpConnection::readBody()
{
    if (m_remaining > 0 && !m_buffer.isEmpty()) {
        const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
        m_request.body.append(m_buffer.left(taken));
        m_buffer.remove(0, taken);
        m_remaining -= taken;
    }
    if (m_remaining > 0) {
        const qint64 available = std::min(m_remaining, m_socket->bytesAvailable());
        if (available <= 0)
            return false;
        const QByteArray piece = m_socket->read(available);
        m_request.body.append(piece);
        m_remaining -= piece.size();
        if (m_remaining > 0)
            return !piece.isEmpty();
    }
    if (m_phase == Phase::ChunkData) {
        m_phase = Phase::ChunkEnd;
        return true;
    }
    dispatch();
    return false;
}

bool HttpConnection::readChunkSize()
{
    const qsizetype end = m_buffer.indexOf("\r\n");
    if (end < 0) {
        if (m_buffer.size() > maxChunkLine) {
            refuse(400, "A chunk size line is malformed");
            return false;
        }
        return fill(maxChunkLine + 2);
    }
    QByteArray size = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    if (const qsizetype extension = size.indexOf(';'); extension >= 0)
        size.truncate(extension);
    size = size.trimmed();
    bool ok = !size.isEmpty() && size.size() <= 15;
    const qint64 value = ok ? size.toLongLong(&ok, 16) : -1;
    if (!ok || value < 0) {
        refuse(400, "A chunk size line is malformed");
        return false;
    }
    if (m_request.body.size() + value > m_server->limits().maxBodySize) {
        refuse(413, "The request body is larger than 1 MiB");
        return false;
    }
    if (value == 0) {
        m_phase = Phase::Trailer;
    } else {
        m_phase = Phase::ChunkData;
        m_remaining = value;
    }
    return true;
}

bool HttpConnection::readChunkEnd()
{
    if (m_buffer.size() < 2)
        return fill(2);
    if (!m_buffer.startsWith("\r\n")) {
        refuse(400, "A chunk is longer than its size says");
        return false;
    }
    m_buffer.remove(0, 2);
    m_phase = Phase::ChunkSize;
    return true;
}

bool HttpConnection::readTrailer()
{
    const qsizetype limit = m_server->limits().maxHeadSize;
    if (m_buffer.startsWith("\r\n")) {
        m_buffer.remove(0, 2);
        dispatch();
        return false;
    }
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > limit) {
            refuse(431, "The request trailer is too large");
            return false;
        }
        return fill(limit + 4);
    }
    // Trailer fields are read past, never used.
    m_buffer.remove(0, end + 4);
    dispatch();
    return false;
}

void HttpConnection::dispatch()
{
    m_deadline.stop();
    HttpResponse response;
    try {
        response = m_server->m_handler(m_request);
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "A request failed:" << error.what();
        response = HttpResponse {};
        response.status = 500;
        response.headers = { { "Content-Type", "application/json" } };
        response.body = jsonMessage("Something went wrong on the server");
    }
    send(std::move(response));
}

void HttpConnection::refuse(int status, const char *message)
{
    m_keepAlive = false;
    m_linger = true;
    m_headOnly = false;
    m_buffer.clear();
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
    const qint64 length = response.file ? response.fileLength : response.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : std::as_const(response.headers))
        head += name + ": " + value + "\r\n";
    if (!bodyless)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head
        += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";

    if (m_server->m_log)
        m_server->m_log(m_request, response.status, m_clock.elapsed());

    m_phase = Phase::Sending;
    m_socket->write(head);
    if (!m_headOnly && !bodyless) {
        if (response.file) {
            m_file = std::move(response.file);
            m_fileLeft = m_file->seek(response.fileOffset) ? response.fileLength : -1;
        } else {
            m_socket->write(response.body);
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
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < maxPendingWrite) {
        const QByteArray piece = m_file->read(std::min(filePiece, m_fileLeft));
        if (piece.isEmpty()) {
            close();
            return;
        }
        m_socket->write(piece);
        m_fileLeft -= piece.size();
    }
    if (m_fileLeft == 0 && m_socket->bytesToWrite() == 0)
        answerSent();
}

void HttpConnection::answerSent()
{
    m_file.reset();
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
    m_phase = Phase::Head;
    m_request = {};
    m_deadline.start(m_server->limits().idleTimeoutMs);
    m_clock.start();
    // A request sent before this answer went out is waiting in the buffer.
    QTimer::singleShot(0, this, [this] {
        if (m_phase == Phase::Head)
            readInput();
    });
}

HttpServer::HttpServer(Handler handler, AnswerLog log, QObject *parent)
    : QTcpServer(parent)
    , m_handler(std::move(handler))
    , m_log(std::move(log))
{
}

HttpServer::~HttpServer()
{
    const auto connections = findChildren<QObject *>(Qt::FindDirectChildrenOnly);
    for (QObject *child : connections) {
        if (auto *connection = dynamic_cast<HttpConnection *>(child)) {
            connection->detach();
            delete connection;
        }
    }
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->setSocketDescriptor(descriptor))
        return;
    const QHostAddress peer = socket->peerAddress();
    if (m_open >= m_limits.maxConnections
        || m_openByPeer.value(peer) >= m_limits.maxConnectionsPerPeer) {
        // Warned about once a minute at most: a flood must not flood the log too.
        static QElapsedTimer lastWarning;
        if (!lastWarning.isValid() || lastWarning.elapsed() > 60000) {
            lastWarning.start();
            qCWarning(lcServer).noquote()
                << "Turning connections away: the limit of open connections is reached";
        }
        socket->abort();
        return;
    }
    ++m_open;
    ++m_openByPeer[peer];
    socket->setSslConfiguration(m_tls);
    auto *connection = new HttpConnection(socket.release(), *this);
    connection->start();
}

void HttpServer::connectionClosed(const QHostAddress &peer)
{
    --m_open;
    if (--m_openByPeer[peer] <= 0)
        m_openByPeer.remove(peer);
}

} // namespace vellora::server
