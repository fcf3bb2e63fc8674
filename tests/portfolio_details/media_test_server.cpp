/*
 * Answers each connection with one HTTP response and closes it, bending the response according to
 * the mode. A new socket's bytes are gathered until the blank line that ends the headers; then the
 * Range header is logged, the part is cut from the file and sent at once, late or in timed pieces.
 * The gathered bytes and the answered flag live as properties on the socket, so connections do not
 * mix.
 */
#include "media_test_server.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace vellora::test {

MediaTestServer::MediaTestServer(QByteArray file, Mode mode, QObject *parent)
    : QObject(parent)
    , m_file(std::move(file))
    , m_mode(mode)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setProperty("head", QByteArray());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool MediaTestServer::listen()
{
    // Port 0 lets the system pick a free one, so url() is of use only after this call.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl MediaTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void MediaTestServer::readRequest(QTcpSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    // Headers may come in several pieces, and bytes after the answer must not start a second one.
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    ++m_requests;

    QByteArray range;
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("range:"))
            range = line.mid(6).trimmed();
    }
    m_ranges.append(range);
    const qint64 total = m_file.size();
    // Only open ranges such as "bytes=3000000-" match; one with an end is answered as if there
    // were no range.
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes=(\d+)-$)"));
    const auto match = pattern.match(QString::fromLatin1(range));
    const bool ranged = match.hasMatch() && m_mode != Mode::IgnoreRange
        && m_mode != Mode::IgnoreRangeCloseEarly && m_mode != Mode::NotFound;
    const qint64 from = ranged ? match.captured(1).toLongLong() : 0;

    if (m_mode == Mode::NotFound) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    qint64 end = total;
    // From 3000000 the part ends at 4048576, sent as "bytes 3000000-4048575/4194304", since the
    // last position is inclusive.
    if (m_mode == Mode::ShortParts)
        end = qMin(total, from + mebibyte);
    QByteArray body = m_file.mid(from, end - from);
    // Taken before the body is cut below, so the early-closing modes promise more than they send.
    qint64 declared = body.size();
    if (m_mode == Mode::ExtraBytes) {
        body += QByteArray(1000, 'x');
        declared = body.size();
    }
    QByteArray answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: video/mp4\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(declared) + "\r\n";
    if (ranged) {
        answer += "Content-Range: bytes " + QByteArray::number(from) + '-'
            + QByteArray::number(end - 1) + '/' + QByteArray::number(total) + "\r\n";
    }
    socket->write(answer + "\r\n");

    switch (m_mode) {
    case Mode::LateBody:
        // With the socket as context, the delayed send is dropped if the client has gone.
        QTimer::singleShot(300, socket, [socket, body] {
            socket->write(body);
            socket->disconnectFromHost();
        });
        return;
    case Mode::CloseEarly:
        body.truncate(mebibyte);
        break;
    case Mode::IgnoreRangeCloseEarly:
        // The counter already includes this request, so a 4 MiB file arrives whole on the fourth.
        body.truncate(m_requests * mebibyte);
        break;
    case Mode::Drip:
        sendPaced(socket, body, 1, 50);
        return;
    case Mode::Slow:
        sendPaced(socket, body, 64 * 1024, 20);
        return;
    default:
        break;
    }
    socket->write(body);
    socket->disconnectFromHost();
}

void MediaTestServer::sendPaced(QTcpSocket *socket, QByteArray body, qint64 piece, int intervalMs)
{
    // The timer belongs to the socket and dies with it; the shared offset keeps its value between
    // ticks.
    auto *timer = new QTimer(socket);
    auto offset = std::make_shared<qint64>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, piece, offset] {
        socket->write(body.mid(*offset, piece));
        *offset += piece;
        if (*offset >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}

} // namespace vellora::test
