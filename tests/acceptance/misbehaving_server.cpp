/*
 * Runs a TLS server inside its own thread's event loop and answers listing requests from a queue
 * of scripted good and faulty replies. Each accepted socket gets a connection object that gathers
 * bytes into whole requests and takes the next scripted answer for each listing request. The test
 * thread shares the script and the listing with it under a mutex, and the port, request count and
 * relisten flag as atomics. The listener is touched only in the server thread, so the test thread
 * asks for a reopening by raising a flag that a timer there polls.
 */
#include "acceptance/misbehaving_server.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace vellora::test {

namespace {

// The declared length is separate from the body so that an answer can promise more bytes than it
// sends.
QByteArray httpAnswer(const QByteArray &status, const QByteArray &body, qsizetype declaredLength)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(declaredLength) + "\r\n\r\n" + body;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

// One client connection: reads requests one after another and answers each as the server
// is told.
class MisbehavingConnection final : public QObject
{
public:
    // The socket is the parent, so this object goes when the disconnected socket is deleted.
    MisbehavingConnection(MisbehavingServer &server, QSslServer &listener, QSslSocket *socket)
        : QObject(socket)
        , m_server(server)
        , m_listener(listener)
        , m_socket(socket)
    {
        connect(socket, &QSslSocket::readyRead, this, [this] { readRequests(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
        readRequests();
    }

private:
    void readRequests()
    {
        m_buffer += m_socket->readAll();
        for (;;) {
            const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Stays 0 for a request without a Content-Length, which then ends at its blank line.
            qsizetype bodyLength = 0;
            for (const QByteArray &line : m_buffer.left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    bodyLength = line.mid(15).trimmed().toLongLong();
            }
            // A partial body stays in the buffer until a later readyRead completes it; the 4 is
            // the blank line's "\r\n\r\n".
            if (m_buffer.size() < headerEnd + 4 + bodyLength)
                return;
            const QByteArray requestLine = m_buffer.left(m_buffer.indexOf("\r\n"));
            m_buffer.remove(0, headerEnd + 4 + bodyLength);
            // Other paths get a plain 404 and neither count as requests nor use up a scripted
            // answer.
            if (!requestLine.contains("/project/ListingForApp")) {
                m_socket->write(httpAnswer("404 Not Found", "{}", 2));
                continue;
            }
            ++m_server.m_requests;
            if (!answer(m_server.nextAnswer()))
                return;
        }
    }

    // False when the connection is over.
    bool answer(MisbehavingServer::Answer kind)
    {
        using Answer = MisbehavingServer::Answer;
        switch (kind) {
        case Answer::Good: {
            const QByteArray body = m_server.listing();
            m_socket->write(httpAnswer("200 OK", body, body.size()));
            return true;
        }
        case Answer::HttpGarbage:
            m_socket->write(randomBytes(8192));
            m_socket->disconnectFromHost();
            return false;
        case Answer::JsonGarbage: {
            const QByteArray body
                = "{\"success\":true,\"data\":{\"projects\":[" + randomBytes(4096);
            m_socket->write(httpAnswer("200 OK", body, body.size()));
            return true;
        }
        case Answer::Truncated: {
            const QByteArray body = m_server.listing();
            // For a listing of 1000 bytes, 500 are sent under a Content-Length of 1000.
            m_socket->write(httpAnswer("200 OK", body.left(body.size() / 2), body.size()));
            m_socket->disconnectFromHost();
            return false;
        }
        case Answer::Huge: {
            const QByteArray body = m_server.hugeListing();
            m_socket->write(httpAnswer("200 OK", body, body.size()));
            return true;
        }
        case Answer::Silent:
            // The connection stays open, and later requests on it are still read and counted.
            return true;
        case Answer::DiesMidAnswer: {
            const QByteArray body = m_server.listing();
            m_socket->write(httpAnswer("200 OK", body.left(body.size() / 2), body.size()));
            // abort() below discards whatever is still unsent, so the half answer is pushed out
            // first.
            m_socket->flush();
            // As a killed process leaves it: nothing listens any more, and every open
            // connection is reset.
            m_listener.close();
            // Includes this connection's own socket. Deletion on disconnect is deferred, so the
            // pointers stay valid throughout the loop.
            const auto sockets = m_listener.findChildren<QSslSocket *>();
            for (QSslSocket *socket : sockets)
                socket->abort();
            return false;
        }
        }
        return false;
    }

    MisbehavingServer &m_server;
    QSslServer &m_listener;
    QSslSocket *m_socket;
    QByteArray m_buffer;
};

MisbehavingServer::MisbehavingServer(TestCertificateAuthority::Leaf certificate)
    : m_certificate(std::move(certificate))
{
}

MisbehavingServer::~MisbehavingServer()
{
    // The thread uses this object's members, so it must have finished before they are destroyed.
    quit();
    wait();
}

bool MisbehavingServer::listen()
{
    start();
    QDeadlineTimer deadline(10000);
    // The port stays 0 until the thread is listening; a thread that failed to listen has ended,
    // which stops the wait early.
    while (m_port.load() == 0 && !deadline.hasExpired() && isRunning())
        QThread::msleep(10);
    return m_port.load() > 0;
}

QString MisbehavingServer::baseUrl() const
{
    return QStringLiteral("https://localhost:%1").arg(m_port.load());
}

void MisbehavingServer::setListing(const QByteArray &body)
{
    QMutexLocker lock(&m_mutex);
    m_listing = body;
    // The padded copy was built from the old listing, so the next Huge answer must build it anew.
    m_hugeListing.clear();
}

void MisbehavingServer::setAnswers(const QList<Answer> &answers)
{
    {
        QMutexLocker lock(&m_mutex);
        m_answers = answers;
    }
    m_requests = 0;
    // Raised after the new answers are in place, so a reopened server cannot serve the old ones.
    m_relisten = true;
}

MisbehavingServer::Answer MisbehavingServer::nextAnswer()
{
    QMutexLocker lock(&m_mutex);
    // With { Good, Huge } the first request takes Good and every later one gets Huge. The list
    // must never be empty.
    return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.constFirst();
}

QByteArray MisbehavingServer::listing() const
{
    QMutexLocker lock(&m_mutex);
    return m_listing;
}

QByteArray MisbehavingServer::hugeListing() const
{
    QMutexLocker lock(&m_mutex);
    // Built once per listing and then kept. The closing brace must be the last byte, since the
    // padding is spliced in before it.
    if (m_hugeListing.isEmpty() && m_listing.endsWith('}')) {
        // The real listing with a member the client does not know: 20 MB of short texts,
        // which it must read past.
        QByteArray padding;
        padding.reserve(21 * 1024 * 1024);
        const QByteArray entry = '"' + QByteArray(96, 'x') + "\",";
        // Each entry is 99 bytes, so the loop stops after 211834 entries at 20971566 bytes, within
        // the reserved space.
        while (padding.size() < 20 * 1024 * 1024)
            padding += entry;
        padding.chop(1);
        // The chop above removed the last comma; here {"a":1} becomes {"a":1,"padding":[...]}.
        m_hugeListing = m_listing.chopped(1) + ",\"padding\":[" + padding + "]}";
    }
    return m_hugeListing;
}

void MisbehavingServer::run()
{
    // Created here rather than as a member so that it belongs to this thread and its event loop
    // delivers the signals.
    QSslServer listener;
    listener.setSslConfiguration(TestCertificateAuthority::serverConfiguration(m_certificate));
    QObject::connect(&listener, &QSslServer::pendingConnectionAvailable, &listener, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            // DiesMidAnswer finds the open connections among the listener's children.
            socket->setParent(&listener);
            new MisbehavingConnection(*this, listener, static_cast<QSslSocket *>(socket));
        }
    });
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return;
    const quint16 port = listener.serverPort();
    // Publishing the port is what lets listen() return true, so it comes only after listening has
    // succeeded.
    m_port = port;
    m_relisten = false;
    // After dying, the server comes back on the same port when told its next answers.
    QTimer relisten;
    relisten.callOnTimeout([&] {
        // The flag is consumed even while the server is listening; otherwise one raised before a
        // death would reopen the server straight after it.
        if (m_relisten.exchange(false) && !listener.isListening())
            listener.listen(QHostAddress::LocalHost, port);
    });
    relisten.start(20);
    exec();
}

} // namespace vellora::test
