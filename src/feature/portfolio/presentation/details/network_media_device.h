#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace vellora {

// A read-only, seekable device over a media file on an http(s) server, fetched through
// the client's own network access, so that it trusts exactly what the client trusts
// (the system's roots and the extra authority given at start-up) and never less.
//
//   open()        ─► GET with "Range: bytes=0-"
//   headers       ─► 206 + Content-Range: the server takes ranges; size from it
//                    200 + Content-Length: no ranges; the whole file streams in
//                    ready()    (size() is known from here on; hand the device over now)
//   data          ─► readyRead() whenever bytes arrive at the read position
//   seek(p)       ─► p outside the bytes held and ranges taken: the running request is
//                    dropped and a new one starts at p; otherwise reads wait for p
//   error         ─► failed(text); reads return -1 from then on
//
// Reads never block: they hand over what is there, possibly nothing, and readyRead()
// follows when more arrives.
class NetworkMediaDevice final : public QIODevice
{
    Q_OBJECT

public:
    NetworkMediaDevice(const QUrl &url, QNetworkAccessManager *network, QObject *parent = nullptr);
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

    // How far past the held bytes a seek waits for the running download rather than
    // starting a new request.
    static constexpr qint64 seekAheadWindow = 512 * 1024;
    // Bytes kept behind the read position while streaming with ranges.
    static constexpr qint64 keepBehind = 4 * 1024 * 1024;
    // Bytes read ahead of the read position before the download waits for the reader.
    static constexpr qint64 maxAhead = 16 * 1024 * 1024;

signals:
    void ready();
    void failed(const QString &error);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void request(qint64 from);
    void onHeaders();
    void onData();
    void onFinished();
    void fail(const QString &error);
    qint64 heldEnd() const { return m_start + m_buffer.size(); }

    QUrl m_url;
    QPointer<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer; // bytes [m_start, m_start + size)
    qint64 m_start = 0;
    qint64 m_total = 0;
    bool m_ready = false;
    bool m_failed = false;
    bool m_ranges = false;
    bool m_headersSeen = false;
    int m_requests = 0;
};

} // namespace vellora
