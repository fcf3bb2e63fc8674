/*
 * Answers HTTPS requests on the loopback address with whatever the installed handler returns,
 * including answers that stall, trickle or run on for a long time. An accepted connection goes to
 * serve(), which gathers bytes until a request is complete, records it, calls the handler and
 * writes the answer; drip() and stream() take over bodies that must be spread over time. On
 * Windows the listener speaks plain TCP and a socat process in front of it ends TLS, so port()
 * there is socat's. start() must succeed before port() or url() mean anything, and the work is
 * signal-driven, so an event loop has to run.
 */
#include "https_test_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QSslKey>
#include <QSslSocket>
#include <memory>

namespace vellora::test {

namespace {

// A status outside the table still gets a usable line: 503 goes out as "HTTP/1.1 503 Status".
QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases { { 200, "OK" }, { 201, "Created" },
        { 301, "Moved Permanently" }, { 302, "Found" }, { 400, "Bad Request" },
        { 401, "Unauthorized" }, { 403, "Forbidden" }, { 404, "Not Found" },
        { 418, "I'm a teapot" }, { 500, "Internal Server Error" } };
    return phrases.value(status, "Status");
}

} // namespace

// The first match wins when a header is repeated. An absent header and one with an empty value
// both come back empty.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpAnswer HttpAnswer::json(int status, const QByteArray &body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// The body stays empty while declareLength keeps its default, so "Content-Length: 0" goes out and
// the client needs no close to see the end.
HttpAnswer HttpAnswer::redirect(const QByteArray &location)
{
    HttpAnswer answer;
    answer.status = 302;
    answer.contentType = "text/plain";
    answer.headers.append({ "Location", location });
    return answer;
}

HttpAnswer HttpAnswer::silence()
{
    HttpAnswer answer;
    answer.silent = true;
    return answer;
}

// Built on json(), so the full Content-Length is announced before the first byte. An interval of
// zero or less makes serve() send the body in one piece.
HttpAnswer HttpAnswer::drip(const QByteArray &body, int intervalMs)
{
    HttpAnswer answer = json(200, body);
    answer.dripIntervalMs = intervalMs;
    return answer;
}

#ifdef Q_OS_WIN

HttpsTestServer::HttpsTestServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
    , m_tls(tls)
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

// The order matters: the front is told the plain listener's port, which is known only after
// listen().
bool HttpsTestServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0) && startTlsFront();
}

quint16 HttpsTestServer::port() const
{
    return m_frontPort;
}

bool HttpsTestServer::startTlsFront()
{
    // The file is closed when the lambda returns, so the PEM text is on disk before socat is
    // pointed at it.
    const auto write = [this](const QString &name, const QByteArray &pem) {
        QFile file(m_keys.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(pem) == pem.size();
    };
    if (!write(u"server.pem"_qs, m_tls.localCertificate().toPem())
        || !write(u"server.key"_qs, m_tls.privateKey().toPem()))
        return false;
    // A port that is free now; socat cannot say which one it took, and with tests running
    // side by side another may take it first: then again with another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_frontPort = probe.serverPort();
        // The port must be released before socat can bind it.
        probe.close();
        // Assigning a new process also destroys the one left from a failed attempt.
        m_front = std::make_unique<HostProcess>();
        m_front->start(u"socat"_qs,
            { u"OPENSSL-LISTEN:"_qs + QString::number(m_frontPort)
                    + u",bind=127.0.0.1,reuseaddr,fork,verify=0,cert="_qs
                    + HostProcess::hostPath(m_keys.filePath(u"server.pem"_qs)) + u",key="_qs
                    + HostProcess::hostPath(m_keys.filePath(u"server.key"_qs)),
                u"TCP:127.0.0.1:"_qs + QString::number(m_server.serverPort()) });
        if (!m_front->waitForStarted())
            continue;
        // Up to ten seconds for socat to listen; if it exits first, the loop ends at once and the
        // next attempt picks another port.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_front->isRunning()) {
            // A plain TCP connect is enough to show that the port is open. The fork option keeps
            // socat listening after this connection ends.
            QTcpSocket knock;
            knock.connectToHost(QHostAddress::LocalHost, m_frontPort);
            if (knock.waitForConnected(200))
                return true;
        }
    }
    return false;
}

#else

HttpsTestServer::HttpsTestServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
{
    m_server.setSslConfiguration(tls);
    // QSslServer queues a socket only once its handshake is done, and this signal tells that the
    // queue has one. newConnection could come too early.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

bool HttpsTestServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const
{
    return m_server.serverPort();
}

#endif

// The path is appended straight after the port, so it has to begin with a slash.
QString HttpsTestServer::url(const QString &path) const
{
    return u"https://127.0.0.1:"_qs + QString::number(port()) + path;
}

void HttpsTestServer::serve(QTcpSocket *socket)
{
    // Shared with the lambda below, so bytes of an incomplete request survive from one readyRead
    // to the next.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
        const QByteArray chunk = socket->readAll();
        m_bytesReceived += chunk.size();
        buffer->append(chunk);
        // One read may bring half a request or several; the loop handles each complete one and
        // leaves the rest for later.
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            HttpRequest request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            // trimmed() drops the carriage return left by splitting at '\n'. value() yields an
            // empty text for a missing part, so a short request line causes no out-of-range
            // access.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({ name, value });
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With headers ending at 60 and a length of 10,
            // 74 bytes must be there; until then nothing is removed and the next read parses again
            // from the start.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);
            // Recorded before the handler runs, so requests() already includes this one there, and
            // silent answers are counted too.
            m_requests.append(request);

            const HttpAnswer answer = m_handler ? m_handler(request) : HttpAnswer::json(404, "{}");
            if (answer.silent)
                continue;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
                + reasonPhrase(answer.status) + "\r\n";
            out += "Content-Type: " + answer.contentType + "\r\n";
            // claimedLength takes precedence over declareLength. The computed length covers the
            // body alone, not the filler from streamBytes.
            if (!answer.claimedLength.isEmpty())
                out += "Content-Length: " + answer.claimedLength + "\r\n";
            else if (answer.declareLength)
                out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            else
                out += "Connection: close\r\n";
            for (const auto &[name, value] : answer.headers)
                out += name + ": " + value + "\r\n";
            out += "\r\n";
            if (answer.dripIntervalMs > 0) {
                socket->write(out);
                drip(socket, answer.body, answer.dripIntervalMs);
                continue;
            }
            socket->write(out + answer.body);
            if (answer.streamBytes > 0) {
                stream(socket, answer.streamBytes);
                continue;
            }
            // disconnectFromHost() first lets pending data go out, so the body is not cut off.
            if (!answer.declareLength || answer.closeAfterBody)
                socket->disconnectFromHost();
        }
    });
}

// Keeps a bounded amount queued and refills it whenever the socket reports progress, so a huge
// answer costs little memory.
void HttpsTestServer::stream(QTcpSocket *socket, qint64 bytes)
{
    constexpr qint64 chunk = 64 * 1024;
    // Checked before each write, so the queue can pass this mark by less than one chunk.
    constexpr qint64 inFlight = 512 * 1024;
    const QByteArray filler(chunk, 'v');
    // Shared by all calls of the lambda; -1 marks that the close was already requested, so later
    // signals do nothing.
    auto left = std::make_shared<qint64>(bytes);
    // In the clear (behind the Windows TLS front) nothing waits to be encrypted.
    auto *tls = qobject_cast<QSslSocket *>(socket);
    const auto more = [this, socket, tls, filler, left] {
        while (*left > 0
            && (tls ? tls->encryptedBytesToWrite() : 0) + socket->bytesToWrite() < inFlight) {
            // The last piece may be shorter: 100000 bytes go out as 65536 and then 34464.
            const qint64 size = qMin<qint64>(*left, filler.size());
            socket->write(filler.constData(), size);
            *left -= size;
            // Counted when handed to the socket, so the figure can run ahead of what the client
            // has read by the amount queued.
            m_bytesStreamed += size;
        }
        if (*left == 0) {
            *left = -1;
            socket->disconnectFromHost();
        }
    };
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, more);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The signals fire only after something was written, so the first round has to be started by
    // hand.
    more();
}

void HttpsTestServer::drip(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    // The socket owns the timer, so a client that hangs up ends the drip as well.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // The timer stops one tick after the last byte: a three-byte body takes three writing
        // ticks and a fourth to stop. The connection is left open.
        if (*sent >= body.size()) {
            timer->stop();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}

} // namespace vellora::test
