#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>
#include <memory>

class QDateTime;
class QFile;

namespace vellora::server {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method; // as sent, e.g. "GET"
    QByteArray path; // the target without its query, still percent-encoded
    HttpHeaders headers; // names in lower case
    QByteArray body;
    QHostAddress peer;

    // The first value of a header (name in lower case), or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpResponse
{
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // When set, the body is sent from this file in pieces instead: `fileLength` bytes
    // from `fileOffset`.
    std::shared_ptr<QFile> file;
    qint64 fileOffset = 0;
    qint64 fileLength = 0;

    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(QByteArrayView name) const;
};

struct HttpLimits
{
    qint64 maxBodySize = 1024 * 1024;
    qsizetype maxHeadSize = 16 * 1024;
    // Time a connection has to deliver a whole request (head and body), counted from its
    // start or from its last answer; and time an answer may wait for a client that reads
    // nothing.
    int idleTimeoutMs = 15000;
    int maxConnections = 256;
    int maxConnectionsPerPeer = 32;
};

class HttpConnection;

// HTTP/1.1 over TLS, written for an open port: a body is refused by its declared length
// before any of it is read, a body without one once it passes the limit, a connection
// that is slow to send a request is closed, and only so many connections are open at
// once. Requests are answered one at a time per connection, on this thread.
class HttpServer final : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Called once per answer, including the ones refused before a handler saw them (whose
    // request may lack a method or path).
    using AnswerLog = std::function<void(const HttpRequest &, int status, qint64 elapsedMs)>;

    HttpServer(Handler handler, AnswerLog log, QObject *parent = nullptr);
    ~HttpServer() override;

    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    const HttpLimits &limits() const { return m_limits; }
    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpConnection;
    void connectionClosed(const QHostAddress &peer);

    Handler m_handler;
    AnswerLog m_log;
    QSslConfiguration m_tls;
    HttpLimits m_limits;
    int m_open = 0;
    QHash<QHostAddress, int> m_openByPeer;
};

QByteArray reasonPhrase(int status);
// The date form HTTP uses, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(const QDateTime &time);

} // namespace vellora::server
