#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vellora {

class PinnedMedia;

// Whether the downloaded bytes may be kept in (and served from) the disk cache.
enum class CachePolicy { DiskCache, NoDiskCache };

// How a decoded image is fitted to the target size.
enum class ImageFit {
    Cover, // scaled to cover the whole size, then cropped to it (centred)
    Contain, // scaled to fit inside the size, aspect ratio kept
};

struct ImageRequest
{
    QUrl url;
    QSize size; // in device pixels; an empty size keeps the image's own size
    ImageFit fit = ImageFit::Cover;
    CachePolicy cache = CachePolicy::DiskCache;
};

struct ImageResult
{
    QImage image; // null on failure
    QString error; // why it failed, "" on success

    bool ok() const { return !image.isNull(); }
};

// Loads images from the network for every screen of the client:
//
//   load(request, context, callback) → ticket
//     memory cache hit           → callback(image), queued, never inside load()
//     pinned file (PinnedMedia)  → read + decode on a worker thread, no request at all;
//                                  a file that cannot be read falls back to the network
//     else disk cache or network → decode + scale on a worker thread → memory cache
//                                  → callback(image)
//     bad address, network error, undecodable bytes, an answer over maxImageBytes or
//     slower than downloadDeadlineMs → callback(error)
//   cancel(ticket)     the callback will not run; a download nobody waits for any more is
//                      aborted
//   context destroyed  same as cancel
//
// Where pictures come from: any http or https host the listing names, as an organisation
// may keep its media elsewhere than its portfolio server; never a file of this computer or
// another scheme. Whoever that host is, it gets no access code (never part of an image
// request), no cookie (none is sent or kept) and no credentials; a redirect may not go
// from https to http. The bytes on the wire are held to maxImageBytes whatever the answer
// declares or leaves out.
//
// Requests for the same address share one download, and those of the same size and fit
// share one decode. A disk-cache entry that is cut short or does not decode is removed
// and fetched once more; an entry whose write failed is never left behind. TLS goes through the
// process's trust (system roots plus the extra authority given at start-up); certificate errors are
// never ignored. Lives on the UI thread; callbacks run there.
class ImageLoader final : public QObject
{
    Q_OBJECT

public:
    using Ticket = quint64;
    using Callback = std::function<void(const ImageResult &)>;

    struct Options
    {
        // The folder of the disk cache; "" for <platform cache folder>/images.
        QString cacheDirectory;
        qint64 diskCacheBytes = 200ll * 1024 * 1024;
        qint64 memoryCacheBytes = 96ll * 1024 * 1024;
        int decodeThreads = 2;
        // One picture's bytes on the wire: a larger answer is refused as soon as its length
        // is known, or when the running count passes it.
        qint64 maxImageBytes = 48ll * 1024 * 1024;
        // A whole download, however steadily the bytes drip in.
        int downloadDeadlineMs = 60'000;
    };

    explicit ImageLoader(QObject *parent = nullptr);
    explicit ImageLoader(Options options, QObject *parent = nullptr);
    ~ImageLoader() override;
    Q_DISABLE_COPY_MOVE(ImageLoader)

    // Starts (or joins) a load; the callback runs once, on the UI thread, unless the ticket
    // is cancelled or the context is destroyed first. Tickets are never 0.
    Ticket load(const ImageRequest &request, QObject *context, Callback callback);
    void cancel(Ticket ticket);

    // The decoded image when it is in the memory cache, without starting anything; for
    // painting code that must not wait.
    std::optional<QImage> cached(const ImageRequest &request) const;

    // Puts an image made or decoded elsewhere into the memory cache under that request, as
    // if it had been loaded (for images the client draws itself, and for measurements).
    void remember(const ImageRequest &request, const QImage &image);

    // Forgets the decoded images (the disk cache stays).
    void clearMemoryCache();
    // Empties the disk cache and the decoded images; downloads under way still finish.
    void clearCaches();
    // Bytes the disk cache takes.
    qint64 diskCacheSize() const;
    void setDiskCacheLimit(qint64 bytes);

    // Where pinned files are looked up; the process-wide pinnedMedia() unless set here.
    void setPinnedMedia(std::shared_ptr<const PinnedMedia> media);

    QNetworkAccessManager *networkAccessManager() const { return m_network; }
    int pendingCount() const { return int(m_waiters.size()); }

    // Decodes and fits bytes as load() does; exposed for the cache key's users and tests.
    static ImageResult decode(const QByteArray &bytes, QSize size, ImageFit fit);
    // The most memory one decoded picture may take before it is refused as a
    // decompression bomb (an 8000×6000 photo fits, a 20000×20000 one does not).
    static constexpr int decodeLimitMegabytes = 256;
    static QString cacheKey(const ImageRequest &request);

private:
    struct Waiter
    {
        QString key;
        QPointer<QObject> context;
        Callback callback;
        QMetaObject::Connection contextGone;
    };
    struct Decode
    {
        ImageRequest request;
        QList<Ticket> tickets;
        bool decoding = false;
        bool fromDisk = false; // the bytes came from the disk cache
        bool refetched = false; // the disk copy failed once and was fetched again
        bool fromPinned = false; // the bytes are read from a pinned file
    };
    struct Download
    {
        QNetworkReply *reply = nullptr;
        QStringList keys; // decodes waiting for these bytes
        QByteArray bytes; // read so far
    };

    void startDownload(const ImageRequest &request, const QString &key);
    void downloadFinished(const QString &downloadKey);
    // Takes what the reply holds; false when that passes the cap (the download is ended).
    bool takeBytes(const QString &downloadKey);
    void abortDownload(const QString &downloadKey, const QString &error);
    void keepOnDisk(QNetworkReply *reply, const QByteArray &bytes);
    void forgetOnDisk(const QUrl &url);
    void startDecode(const QString &key, const QByteArray &bytes, bool fromDisk);
    void startFileDecode(const QString &key, const QString &path);
    QString pinnedFileFor(const QUrl &url) const;
    void decodeFinished(const QString &key, const ImageResult &result);
    void fail(const QString &key, const QString &error);
    void deliver(Ticket ticket, const ImageResult &result);
    static QString downloadKey(const ImageRequest &request);

    Options m_options;
    std::optional<std::shared_ptr<const PinnedMedia>> m_pinned;
    QNetworkAccessManager *m_network;
    QCache<QString, QImage> m_memory;
    QHash<Ticket, Waiter> m_waiters;
    QHash<QString, Decode> m_decodes;
    QHash<QString, Download> m_downloads;
    Ticket m_nextTicket = 1;
    QThreadPool m_pool;
};

} // namespace vellora
