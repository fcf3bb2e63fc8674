/*
 * Serves byte arrays held in memory over HTTP on the local host. A new connection is wired to
 * readRequest, which gathers the request head, records it, looks the path up and writes the
 * headers; send then writes the body, at once or in timed pieces. Every answer ends by closing the
 * connection. The settings for ranges, cut and pace are read per request, so a change holds for
 * later answers and not for a body already on its way.
 */
#include "file_test_server.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace vellora::test {

FileTestServer::FileTestServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool FileTestServer::listen()
{
    // Port 0 lets the system pick a free port, so url() gives a usable address only after this has
    // succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl FileTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void FileTestServer::setFile(const QString &path, const QByteArray &bytes)
{
    m_files.insert(path, bytes);
}

void FileTestServer::readRequest(QTcpSocket *socket)
{
    // A head can arrive in several pieces, so what has come so far is kept on the socket until the
    // blank line is there.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    socket->setProperty("head", QByteArray());
    ++m_requests;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QString path = QString::fromLatin1(requestLine.value(1));
    QByteArray range;
    QByteArray ifRange;
    for (const QByteArray &line : lines) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("range:"))
            range = line.mid(6).trimmed();
        else if (lower.startsWith("if-range:"))
            ifRange = line.mid(9).trimmed();
    }
    // One entry per request, empty where no range was asked and added for a 404 too, so positions
    // match the request count.
    m_rangeHeaders.append(range);

    const auto file = m_files.constFind(path);
    if (file == m_files.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray etag
        = '"' + QCryptographicHash::hash(*file, QCryptographicHash::Sha1).toHex().left(16) + '"';
    const qint64 total = file->size();
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes=(\d+)-$)"));
    const auto match = pattern.match(QString::fromLatin1(range));
    // For a 307200 byte file, bytes=102400- gives a body of 204800 bytes and Content-Range
    // 102400-307199/307200. A start at or past the end, or an If-Range with another ETag, gets the
    // whole file with 200.
    const bool ranged = m_ranges && match.hasMatch() && (ifRange.isEmpty() || ifRange == etag)
        && match.captured(1).toLongLong() < total;
    const qint64 from = ranged ? match.captured(1).toLongLong() : 0;
    const QByteArray body = file->mid(from);
    QByteArray answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: application/octet-stream\r\nConnection: close\r\nETag: " + etag
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (m_ranges)
        answer += "Accept-Ranges: bytes\r\n";
    if (ranged) {
        answer += "Content-Range: bytes " + QByteArray::number(from) + '-'
            + QByteArray::number(total - 1) + '/' + QByteArray::number(total) + "\r\n";
    }
    socket->write(answer + "\r\n");
    if (method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    // Content-Length above gives the uncut size, so a client can tell that a cut body is short.
    send(socket, m_cutAfter > 0 ? body.left(m_cutAfter) : body);
}

void FileTestServer::send(QTcpSocket *socket, QByteArray body)
{
    if (m_pace <= 0) {
        socket->write(body);
        socket->disconnectFromHost();
        return;
    }
    // The timer is the socket's child and goes with it if the client leaves early.
    auto *timer = new QTimer(socket);
    QPointer<QTcpSocket> guard(socket);
    auto rest = std::make_shared<QByteArray>(std::move(body));
    connect(timer, &QTimer::timeout, socket, [guard, rest, timer, pace = m_pace] {
        if (!guard)
            return;
        guard->write(rest->left(pace));
        rest->remove(0, qMin<qint64>(pace, rest->size()));
        if (rest->isEmpty()) {
            timer->stop();
            guard->disconnectFromHost();
        }
    });
    timer->start(5);
}

} // namespace vellora::test
