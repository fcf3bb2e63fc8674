#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include "support/host_process.h"

#include <QTemporaryDir>
#endif

namespace vellora::test {

// One request as the server read it off the wire.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

struct HttpAnswer
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool silent = false; // read the request, never answer
    // Without a Content-Length the body runs until the server closes the connection.
    bool declareLength = true;
    // Above zero: the headers at once, then the body one byte per interval.
    int dripIntervalMs = 0;
    // Sent as the Content-Length instead of the body's own size (a server that lies).
    QByteArray claimedLength;
    // After the body, this many filler bytes, written as fast as the client takes them
    // (never faster: what the client does not read stays unsent), then the connection
    // closes. For answers far larger than a test should hold in memory.
    qint64 streamBytes = 0;
    // The connection closes once the body is written, whatever was declared.
    bool closeAfterBody = false;

    static HttpAnswer json(int status, const QByteArray &body);
    static HttpAnswer redirect(const QByteArray &location);
    static HttpAnswer silence();
    static HttpAnswer drip(const QByteArray &body, int intervalMs);
};

// A small HTTP/1.1 server over TLS on 127.0.0.1 for the network tests: it reads requests
// with a Content-Length body and answers each one through the handler.
//
// Windows' TLS (Schannel) serves only keys kept in the system's certificate store, not one
// handed to it in memory; there the server listens in the clear and the host's socat
// ends TLS in front of it, with the same certificate and key.
class HttpsTestServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    explicit HttpsTestServer(const QSslConfiguration &tls, QObject *parent = nullptr);

    bool start();
    quint16 port() const;
    QString url(const QString &path) const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<HttpRequest> requests() const { return m_requests; }
    // Filler bytes of streamed answers that reached the client's socket.
    qint64 bytesStreamed() const { return m_bytesStreamed; }
    // Decrypted bytes that reached the server from any client.
    qint64 bytesReceived() const { return m_bytesReceived; }

private:
    void serve(QTcpSocket *socket);
    void drip(QTcpSocket *socket, const QByteArray &body, int intervalMs);
    void stream(QTcpSocket *socket, qint64 bytes);

#ifdef Q_OS_WIN
    bool startTlsFront();

    QSslConfiguration m_tls;
    QTcpServer m_server;
    std::unique_ptr<HostProcess> m_front;
    QTemporaryDir m_keys;
    quint16 m_frontPort = 0;
#else
    QSslServer m_server;
#endif
    Handler m_handler;
    QList<HttpRequest> m_requests;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesStreamed = 0;
};

} // namespace vellora::test
