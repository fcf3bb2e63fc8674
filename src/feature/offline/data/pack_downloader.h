#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace vellora {

// Fetches media files into .part files, a few at a time. Meant to live on a thread of its
// own (every slot is called through a queued connection), so that neither the network
// nor the disk holds up the window.
//
//   measure(urls)  ─► HEAD each ─► measured(url, size or -1) … measureDone()
//   download(jobs) ─► GET, resumed where the part ends:
//                       Range: bytes=<held>- and If-Range: <validator of the held bytes>
//                       206 from <held> ─► appended
//                       200             ─► the server sends it whole: started afresh
//                     progressed(url, received, total) at most every 100 ms
//                     a dropped connection, or an answer that does not fit the request
//                     (a range from elsewhere, a 416) ─► resumed after a growing pause,
//                     up to maxAttempts tries in a row that bring the part no further,
//                     and never more than maxRequests in all ─► failed(url, why)
//                     more bytes than the file's cap (declared or counted) ─► failed
//                     whole ─► finished(url, partPath, validator)
//   cancel()       ─► every transfer stops; the parts stay for a later resume
class PackDownloader final : public QObject
{
    Q_OBJECT

public:
    // What a picture may take: the cap the picture loader holds each one to.
    static constexpr qint64 pictureMaxBytes = 48ll * 1024 * 1024;

    struct Job
    {
        QUrl url;
        QString partPath;
        // The most this file may take on disk; 0 leaves only the downloader's own cap.
        qint64 maxBytes = 0;
    };
    struct Options
    {
        int parallel = 3;
        int maxAttempts = 4;
        int transferTimeoutMs = 30'000;
        int retryDelayMs = 500; // doubled at each try
        // Requests for one file in one run, whatever each of them brought.
        int maxRequests = 24;
        // No media file of a portfolio comes near this; a server claiming more is refused.
        qint64 maxFileBytes = 4ll * 1024 * 1024 * 1024;
    };

    explicit PackDownloader(QObject *parent = nullptr);
    PackDownloader(Options options, QObject *parent = nullptr);
    ~PackDownloader() override;

    void measure(const QList<QUrl> &urls);
    void download(const QList<Job> &jobs);
    void cancel();

    // Test seam: bytes received over the wire since the start.
    qint64 bytesReceived() const { return m_bytesReceived; }

signals:
    void measured(const QUrl &url, qint64 size);
    void measureDone();
    void progressed(const QUrl &url, qint64 received, qint64 total);
    void finished(const QUrl &url, const QString &partPath, const QByteArray &validator);
    void failed(const QUrl &url, const QString &error);

private:
    struct Transfer
    {
        Job job;
        QPointer<QNetworkReply> reply;
        std::unique_ptr<QFile> file;
        qint64 held = 0; // bytes in the part when this request began
        qint64 total = -1;
        QByteArray validator;
        int attempts = 0;
        int requests = 0;
        qint64 furthest = 0; // the most the part has held in this run
        bool headersSeen = false;
        qint64 receivedThisTry = 0;
        QElapsedTimer lastReport;
    };

    QNetworkAccessManager *network();
    void pump();
    void pumpMeasures();
    void begin(const std::shared_ptr<Transfer> &transfer);
    void onHeaders(const std::shared_ptr<Transfer> &transfer);
    void onData(const std::shared_ptr<Transfer> &transfer);
    void onDone(const std::shared_ptr<Transfer> &transfer);
    void retryLater(const std::shared_ptr<Transfer> &transfer, const QString &why);
    void restartLater(const std::shared_ptr<Transfer> &transfer, const QString &why);
    void refuse(const std::shared_ptr<Transfer> &transfer, const QString &why);
    qint64 capOf(const Transfer &transfer) const;
    void end(const std::shared_ptr<Transfer> &transfer);

    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    QList<Job> m_queue;
    QHash<QString, std::shared_ptr<Transfer>> m_running; // by part path
    QList<QUrl> m_toMeasure;
    int m_measuring = 0;
    quint64 m_generation = 0; // bumped by cancel(): late callbacks of an older run do nothing
    qint64 m_bytesReceived = 0;
};

} // namespace vellora
