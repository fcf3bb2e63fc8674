#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vellora::test {

// A plain HTTP server on 127.0.0.1 that serves one file the way real and broken media
// servers do. It lives on the test's thread: it serves while the test waits for signals.
class MediaTestServer final : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Whole, // ranges; every part with its headers
        LateBody, // ranges; the body 300 ms after the headers
        ShortParts, // ranges, but no part longer than 1 MiB
        CloseEarly, // ranges; each connection closed after 1 MiB of its part
        IgnoreRange, // always 200 and the whole file
        IgnoreRangeCloseEarly, // 200, and connection n closed after n MiB
        ExtraBytes, // ranges; 1000 bytes more than the part sent after it
        Drip, // ranges; one byte every 50 ms
        Slow, // ranges; 64 KiB every 20 ms
        NotFound, // 404
        Refused, // the test asks a port where nobody listens
    };

    MediaTestServer(QByteArray file, Mode mode, QObject *parent = nullptr);

    bool listen();
    QUrl url(const QString &path = QStringLiteral("/video.mp4")) const;
    void setMode(Mode mode) { m_mode = mode; }
    int requests() const { return m_requests; }
    // The Range header of each request, "" where there was none.
    const QList<QByteArray> &ranges() const { return m_ranges; }

    static constexpr qint64 mebibyte = 1024 * 1024;

private:
    void readRequest(QTcpSocket *socket);
    void sendPaced(QTcpSocket *socket, QByteArray body, qint64 piece, int intervalMs);

    QByteArray m_file;
    Mode m_mode;
    QTcpServer m_server;
    int m_requests = 0;
    QList<QByteArray> m_ranges;
};

} // namespace vellora::test
