/*
 * Streams a device's bytes to one HTTP client at a time. Each accepted socket gathers its request
 * head in m_heads; once that is complete and valid, the socket becomes m_client and the wanted
 * range is stored. answer() needs both a client and the device's size, so it is called from both
 * sides and acts when the later one arrives. From then on pump() moves the bytes, woken by the
 * device's readyRead and the socket's bytesWritten, until the range is sent or the client is let
 * go.
 */
#include "media/loopback_media_server.h"

#include "media/network_media_device.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>

namespace vellora {

namespace {

constexpr qint64 maxHeadBytes = 16 * 1024;
constexpr qint64 pieceBytes = 256 * 1024;

QByteArray randomToken()
{
    // Four 32-bit words make 16 random bytes, written as 32 hex digits, which need no escaping in
    // a URL.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

} // namespace

LoopbackMediaServer::LoopbackMediaServer(NetworkMediaDevice *device, QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_token(randomToken())
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackMediaServer::onConnection);
    connect(device, &NetworkMediaDevice::ready, this, &LoopbackMediaServer::answer);
    connect(device, &QIODevice::readyRead, this, &LoopbackMediaServer::pump);
    connect(device, &NetworkMediaDevice::failed, this, [this] {
        if (m_client && !m_answered)
            refuse(m_client, "502 Bad Gateway");
        else
            endClient();
    });
}

LoopbackMediaServer::~LoopbackMediaServer()
{
    // The sockets are the server's children and go with it; they must not call back here.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

bool LoopbackMediaServer::listen()
{
    // Port 0 lets the system pick a free port, so url() has to ask the server for it. Calling
    // again while listening changes nothing.
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackMediaServer::url() const
{
    if (!m_server.isListening())
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2")
                    .arg(m_server.serverPort())
                    .arg(QString::fromLatin1(m_token)));
}

void LoopbackMediaServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_heads.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket == m_client)
                pump();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_heads.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackMediaServer::readRequest(QTcpSocket *socket)
{
    auto head = m_heads.find(socket);
    if (head == m_heads.end()) {
        socket->readAll(); // a client that keeps sending after its request: not read
        return;
    }
    head->append(socket->readAll());
    const qsizetype end = head->indexOf("\r\n\r\n");
    if (end < 0) {
        if (head->size() > maxHeadBytes)
            refuse(socket, "431 Request Header Fields Too Large");
        return;
    }
    const QList<QByteArray> lines = head->left(end).split('\n');
    // With its entry gone the socket counts as past its head, and whatever it sends later is
    // discarded above. The iterator is dead from here on; lines holds its own copy.
    m_heads.erase(head);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    QByteArray target = requestLine.value(1);
    target = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    if (requestLine.size() != 3 || (method != "GET" && method != "HEAD")) {
        refuse(socket, "405 Method Not Allowed");
        return;
    }
    if (target != '/' + m_token) {
        refuse(socket, "404 Not Found");
        return;
    }

    // One reader at a time: the newest request is the player's current position.
    if (m_client && m_client != socket)
        endClient();
    m_client = socket;
    ++m_requests;
    m_headOnly = method == "HEAD";
    m_ranged = false;
    m_answered = false;
    m_from = 0;
    m_to = -1;
    // Takes a single range only: a list such as bytes=0-1,5-9 does not match, and unless another
    // Range line does, the whole file goes out with 200.
    static const QRegularExpression range(QStringLiteral(R"(^bytes=(\d*)-(\d*)$)"));
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "range")
            continue;
        const auto match = range.match(QString::fromLatin1(line.mid(colon + 1).trimmed()));
        if (!match.hasMatch() || (match.captured(1).isEmpty() && match.captured(2).isEmpty()))
            continue;
        m_ranged = true;
        if (match.captured(1).isEmpty()) {
            m_from = -match.captured(2).toLongLong(); // the last N bytes; resolved with the size
        } else {
            m_from = match.captured(1).toLongLong();
            m_to = match.captured(2).isEmpty() ? -1 : match.captured(2).toLongLong();
        }
    }
    answer();
}

void LoopbackMediaServer::answer()
{
    if (!m_client || m_answered || !m_device || !m_device->isReady())
        return;
    const qint64 total = m_device->size();
    // For a file of 2000 bytes, bytes=-500 arrives as m_from -500 and becomes 1500 to 1999, while
    // bytes=-5000 is held at 0. bytes=1500-9999 is cut to end at 1999.
    qint64 from = m_from < 0 ? qMax<qint64>(0, total + m_from) : m_from;
    qint64 last = m_to < 0 ? total - 1 : qMin(m_to, total - 1);
    if (m_ranged && (from >= total || last < from)) {
        refuse(m_client,
            "416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(total));
        return;
    }
    if (!m_ranged) {
        from = 0;
        last = total - 1;
    }
    m_answered = true;
    // Both are offsets in the file, not counts, and m_end is exclusive: 1500 to 1999 gives m_sent
    // 1500, m_end 2000 and a length of 500.
    m_sent = from;
    m_end = last + 1;
    QByteArray head = m_ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    const QByteArray type = m_device->contentType();
    head += "Content-Type: " + (type.isEmpty() ? QByteArray("application/octet-stream") : type)
        + "\r\nContent-Length: " + QByteArray::number(m_end - from)
        + "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (m_ranged) {
        head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(last)
            + '/' + QByteArray::number(total) + "\r\n";
    }
    m_client->write(head + "\r\n");
    if (m_headOnly) {
        endClient();
        return;
    }
    m_device->seek(from);
    pump();
}

void LoopbackMediaServer::pump()
{
    // The device may report bytes before the head is written; without the m_answered check they
    // would go out ahead of it.
    if (!m_client || !m_answered || !m_device)
        return;
    QByteArray piece;
    // The window is checked before each piece, so the queue can pass it by almost one piece, 256
    // KiB. When it is full, bytesWritten brings the loop back.
    while (m_sent < m_end && m_client->bytesToWrite() < socketWindow) {
        if (m_device->pos() != m_sent && !m_device->seek(m_sent)) {
            endClient();
            return;
        }
        piece.resize(qMin(pieceBytes, m_end - m_sent));
        const qint64 read = m_device->read(piece.data(), piece.size());
        // A failing read can emit failed() before it returns; the handler has then already let the
        // client go, and endClient() finds nothing to do.
        if (read < 0) {
            endClient();
            return;
        }
        if (read == 0)
            return; // more follows with the device's next readyRead
        m_client->write(piece.constData(), read);
        m_sent += read;
    }
    if (m_sent >= m_end)
        m_client->disconnectFromHost(); // after what is queued has gone out
}

void LoopbackMediaServer::refuse(QTcpSocket *socket, const QByteArray &status)
{
    // Matters for the 431 case, where the head is still being gathered: without this, more input
    // would be parsed and could be refused again.
    m_heads.remove(socket);
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    if (socket == m_client)
        m_client = nullptr;
}

void LoopbackMediaServer::endClient()
{
    if (!m_client)
        return;
    QTcpSocket *client = m_client;
    // Cleared before the close, since abort() can emit disconnected at once and nothing should
    // find this socket as the client by then.
    m_client = nullptr;
    if (m_answered && m_sent < m_end)
        client->abort(); // cut short: the player must not take it for the end
    else
        client->disconnectFromHost();
}

} // namespace vellora
