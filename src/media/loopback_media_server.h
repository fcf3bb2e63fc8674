#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vellora {

class NetworkMediaDevice;

// Hands a NetworkMediaDevice to the media player as an HTTP stream on 127.0.0.1.
//
// The player takes a device that has no bytes at the read position yet for the end of the
// file, so it is never given the device itself: it reads this stream instead, where a
// slow network simply means a slow answer, and seeks with Range requests that the device
// turns into its own. The address carries a random token; any other path gets 404.
//
//   GET /<token> [Range: bytes=N-[M]] ─► waits for the device's size, then 200 or 206
//                                         and the bytes as they arrive
//   a newer request                   ─► takes over; the older connection is closed
//   device fails                      ─► 502 before the answer began, else the
//                                         connection is cut, and the player reports it
class LoopbackMediaServer final : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackMediaServer(NetworkMediaDevice *device, QObject *parent = nullptr);
    ~LoopbackMediaServer() override;

    bool listen();
    // Where the player finds the stream; empty until listen() succeeded.
    QUrl url() const;
    int requestCount() const { return m_requests; }

    // Bytes queued on the socket before the stream waits for the player to read.
    static constexpr qint64 socketWindow = 1024 * 1024;

private:
    void onConnection();
    void readRequest(QTcpSocket *socket);
    void answer();
    void pump();
    void refuse(QTcpSocket *socket, const QByteArray &status);
    void endClient();

    QPointer<NetworkMediaDevice> m_device;
    QTcpServer m_server;
    QByteArray m_token;
    QHash<QTcpSocket *, QByteArray> m_heads; // request heads still being read
    QPointer<QTcpSocket> m_client; // the connection being served
    bool m_headOnly = false;
    bool m_ranged = false;
    bool m_answered = false;
    qint64 m_from = 0;
    qint64 m_to = -1; // last byte asked for; -1 for the end
    qint64 m_sent = 0;
    qint64 m_end = 0;
    int m_requests = 0;
};

} // namespace vellora
