#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace vellora::server {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method; // as sent, e.g. "GET"
    QByteArray target; // the request target as sent
    // The target's path, percent-decoded once and without dot segments: what routing and
    // the log see. "*" for OPTIONS *.
    QByteArray path;
    HttpHeaders headers; // names in lower case
    QByteArray body;
    QHostAddress peer;
    int minorVersion = 1; // HTTP/1.minor

    // The first value of a header (name in lower case), or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpLimits
{
    qint64 maxBodySize = 1024 * 1024;
    qsizetype maxHeadSize = 16 * 1024;
    qsizetype maxRequestLine = 8 * 1024;
    // Time to wait for the first byte of a request: the next one on a kept connection, or
    // the first after the TLS handshake.
    int idleTimeoutMs = 15000;
    // Time for the TLS handshake, and for a request's head from its first byte: what a
    // client that holds a slot without asking for anything gets.
    int headTimeoutMs = 10000;
    // Time for a whole request (head and body) from its first byte. Bytes that trickle in
    // extend neither.
    int requestTimeoutMs = 20000;
    // Time a request may wait for its worker's answer before it is answered 503.
    int handlerTimeoutMs = 30000;
    int maxRequestsPerConnection = 1000;
    int maxConnections = 256;
    int maxConnectionsPerPeer = 32; // 0: no cap per address (behind a trusted proxy)
    int workers = 4;
    int eventLoops = 2; // threads that do the connections' TLS and HTTP
    int maxQueued = 64; // requests waiting for a worker; more are answered 503
};

// Reads HTTP/1.1 requests from bytes as they arrive, in any split, and holds the framing
// rules of RFC 9112 strictly: whatever two parsers could read differently is refused, and
// nothing after a refusal is read. Bodies and heads are bounded by the limits.
class RequestParser final
{
public:
    enum class State { NeedMore, Complete, Failed };

    explicit RequestParser(const HttpLimits &limits);

    // Takes more bytes of the connection and parses as far as they go. Once a request is
    // complete (or refused) further bytes are only kept for the next request.
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }

    // Whether a request has begun: a byte of it (beyond blank lines) arrived.
    bool started() const { return m_started; }
    // Whether a begun request's head is still arriving.
    bool inHead() const
    {
        return m_started && m_state == State::NeedMore && m_phase == Phase::Head;
    }
    // The client waits for "100 Continue" before sending its body; true once per request.
    bool takeContinue();

    HttpRequest &request() { return m_request; }
    // For a complete request: whether the connection may carry another one.
    bool keepAlive() const { return m_keepAlive; }
    // For a refused request: the status and the reason.
    int errorStatus() const { return m_errorStatus; }
    const char *errorMessage() const { return m_errorMessage; }

    // Starts on the next request, with the bytes that came after the last one.
    void next();

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer };

    void parse();
    bool fail(int status, const char *message);
    // A complete line without its CRLF, or nothing yet. Fails on bare CR or LF, and on
    // control characters, as soon as they arrive.
    std::optional<QByteArrayView> takeLine(qsizetype limit, int tooLongStatus);
    bool headLine(QByteArrayView line);
    bool requestLine(QByteArrayView line);
    bool fieldLine(QByteArrayView line, bool trailer);
    bool headDone();
    bool chunkSizeLine(QByteArrayView line);
    bool bodyBytes();
    void complete();

    HttpLimits m_limits;
    State m_state = State::NeedMore;
    Phase m_phase = Phase::Head;
    QByteArray m_buffer;
    qsizetype m_position = 0; // parsed up to here
    qsizetype m_scanned = 0; // bytes of the current line already checked
    HttpRequest m_request;
    bool m_started = false;
    bool m_seenRequestLine = false;
    qsizetype m_headSize = 0;
    int m_fields = 0;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_continueDue = false;
    int m_errorStatus = 0;
    const char *m_errorMessage = "";
};

} // namespace vellora::server
