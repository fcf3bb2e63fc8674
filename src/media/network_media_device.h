#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace vellora {

// A read-only, seekable device over a media file on an http(s) server, fetched through
// the client's own network access, so that it trusts exactly what the client trusts
// (the system's roots and the extra authority given at start-up) and never less.
//
//   open()        ─► GET with "Range: bytes=0-"
//   headers       ─► 206 + Content-Range: the server takes ranges; size from it. Only a
//                    window around the read position is kept in memory; a seek outside
//                    it asks again from there
//                    200 + Content-Length: no ranges; the file streams in from the top
//                    and is spilled to a private temporary file (0600) as it comes
//                    ready()    (size() is known from here on)
//   a part ends   ─► short 206 parts, a connection closed early or gone quiet: the next
//                    request resumes where the held bytes end (a server without ranges
//                    is asked from the top and the bytes already held are skipped)
//   data          ─► readyRead() whenever bytes arrive at the read position
//   no progress   ─► after maxAttempts tries in a row without a byte, or when the read
//                    position waits longer than stallTimeout for a working set of bytes
//                    (a server that drips), failed(text); reads return -1 from then on
//
// Bytes past the declared size are never handed on. Reads never block: they hand over
// what is there, possibly nothing before the end, and readyRead() follows when more
// arrives; readers that need a blocking stream go through LoopbackMediaServer.
class NetworkMediaDevice final : public QIODevice
{
    Q_OBJECT

public:
    struct Limits
    {
        // No byte at all for this long while a part is being fetched: that request is
        // dropped and the next one resumes.
        int inactivityMs = 20'000;
        // The read position waits this long at most for a working set of bytes.
        int stallMs = 45'000;
        // Requests in a row that bring no byte before the device gives up.
        int maxAttempts = 4;
        // The most a video may take in the temporary folder when its server does not take
        // ranges (that folder may live in memory); a larger one is refused from its length.
        qint64 maxSpillBytes = 2ll * 1024 * 1024 * 1024;
    };

    // The prefix of the temporary files, under QDir::tempPath().
    static QString spillPattern();
    // Removes the temporary files an earlier run left behind (it ended without closing
    // them); those of a device still open in this process stay.
    static int removeLeftSpills();

    NetworkMediaDevice(const QUrl &url, QNetworkAccessManager *network, QObject *parent = nullptr);
    NetworkMediaDevice(
        const QUrl &url, QNetworkAccessManager *network, Limits limits, QObject *parent = nullptr);
    ~NetworkMediaDevice() override;

    QUrl url() const { return m_url; }
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_total; }
    bool seek(qint64 position) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    bool isReady() const { return m_ready; }
    bool hasFailed() const { return m_failed; }
    // Whether the server answered the first request with a byte range.
    bool usesRanges() const { return m_ranges; }
    int requestCount() const { return m_requests; }
    QByteArray contentType() const { return m_contentType; }
    // Bytes of the file held in memory (the temporary file not counted).
    qint64 bytesInMemory() const { return m_buffer.size(); }
    // The temporary file's path while the file is spilled to disk; "" otherwise.
    QString spillFileName() const;

    // How far past the held bytes a seek waits for the running download rather than
    // starting a new request.
    static constexpr qint64 seekAheadWindow = 512 * 1024;
    // Bytes kept behind the read position while streaming with ranges.
    static constexpr qint64 keepBehind = 4 * 1024 * 1024;
    // Bytes read ahead of the read position before the download waits for the reader.
    static constexpr qint64 maxAhead = 16 * 1024 * 1024;
    // What the read position must have ahead of it (or the rest of the file) for the
    // stream to count as flowing.
    static constexpr qint64 workingSet = 64 * 1024;

signals:
    void ready();
    void failed(const QString &error);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void request(qint64 from);
    void dropReply();
    void onHeaders();
    void onData();
    void partDone();
    void pump();
    void resume(const QString &why);
    void fail(const QString &error);
    void take(QByteArray bytes);
    void watchStall();
    // The first byte not held: where the running download appends.
    qint64 heldEnd() const;
    qint64 heldStart() const { return m_spill ? 0 : m_start; }
    qint64 heldAt(qint64 position) const;

    QUrl m_url;
    QPointer<QNetworkAccessManager> m_network;
    Limits m_limits;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer; // with ranges: bytes [m_start, m_start + size)
    std::unique_ptr<QTemporaryFile> m_spill; // without ranges: bytes [0, m_spilled)
    qint64 m_spilled = 0;
    qint64 m_start = 0;
    qint64 m_total = 0;
    // The running request: where its bytes start, where they must end (exclusive), and
    // how many leading bytes of a whole-file answer are already held and skipped.
    qint64 m_from = 0;
    qint64 m_partEnd = 0;
    qint64 m_skip = 0;
    QByteArray m_contentType;
    bool m_ready = false;
    bool m_failed = false;
    bool m_ranges = false;
    bool m_headersSeen = false;
    bool m_pumpQueued = false;
    int m_requests = 0;
    int m_attempts = 0;
    qint64 m_received = 0; // bytes off the wire, for telling a slow download from a drip
    qint64 m_receivedAtStall = 0;
    QTimer m_inactivity;
    QTimer m_stall;
};

} // namespace vellora
