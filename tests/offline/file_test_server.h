#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vellora::test {

// A plain HTTP server on 127.0.0.1 with a few files, as a media host serves them: HEAD,
// GET with ETag, and single ranges with If-Range, unless told to behave otherwise. It
// counts every request, so a test can show that nothing was asked. Lives on the test's
// thread and serves while the test waits.
class FileTestServer final : public QObject
{
    Q_OBJECT

public:
    explicit FileTestServer(QObject *parent = nullptr);

    bool listen();
    void close() { m_server.close(); }
    QUrl url(const QString &path) const;
    void setFile(const QString &path, const QByteArray &bytes);
    void removeFile(const QString &path) { m_files.remove(path); }

    void setRanges(bool ranges) { m_ranges = ranges; }
    // Each answer's body is cut (the connection closed) after this many bytes; 0 for never.
    void setCutAfter(qint64 bytes) { m_cutAfter = bytes; }
    // Bytes sent per 5 ms tick; 0 for all at once.
    void setPace(qint64 bytesPerTick) { m_pace = bytesPerTick; }

    int requests() const { return m_requests; }
    const QList<QByteArray> &rangeHeaders() const { return m_rangeHeaders; }

private:
    void readRequest(QTcpSocket *socket);
    void send(QTcpSocket *socket, QByteArray body);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
    bool m_ranges = true;
    qint64 m_cutAfter = 0;
    qint64 m_pace = 0;
    int m_requests = 0;
    QList<QByteArray> m_rangeHeaders;
};

} // namespace vellora::test
