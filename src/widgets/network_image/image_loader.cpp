/*
 * Loads pictures for callers that wait on tickets, trying the memory cache, a pinned file, the
 * disk cache and then the network. m_waiters holds the callbacks, m_decodes joins requests for the
 * same picture, size and fit, and m_downloads joins those that need the same bytes. Decoding runs
 * in a thread pool, but the workers touch none of these tables: they post results back to the
 * loader's thread, where decodeFinished() fills the memory cache and deliver() answers the
 * tickets. Entries are taken out of the tables before callbacks run, so a callback may call load()
 * or cancel().
 */
#include "widgets/network_image/image_loader.h"

#include "core/pinned_media.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>

namespace vellora {

namespace {

constexpr int transferTimeoutMs = 30'000;

QString defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/images"_qs;
}

// The size an image of `source` size takes to cover (or fit inside) `target`.
QSize fittedSize(QSize source, QSize target, ImageFit fit)
{
    if (source.isEmpty() || target.isEmpty())
        return source;
    const double sx = double(target.width()) / source.width();
    const double sy = double(target.height()) / source.height();
    // For a source of 4000 by 3000 and a target of 200 by 200 the scales are 0.05 and 0.0667:
    // Cover takes the larger and gives 267 by 200, the other fit takes the smaller and gives 200
    // by 150.
    const double factor = fit == ImageFit::Cover ? qMax(sx, sy) : qMin(sx, sy);
    // Rounding up keeps a covering image from falling a pixel short. The 0.001 absorbs
    // floating-point noise, so that 200.0000001 does not become 201, and qMax keeps very thin
    // images at least one pixel wide and high.
    return QSize(qMax(1, int(std::ceil(source.width() * factor - 0.001))),
        qMax(1, int(std::ceil(source.height() * factor - 0.001))));
}

constexpr qint64 readBufferBytes = 256 * 1024;

} // namespace

ImageLoader::ImageLoader(QObject *parent)
    : ImageLoader(Options {}, parent)
{
}

// Both cache limits are in bytes; the memory cache counts each image at its decoded size. The
// allocation limit set at the end is static in QImageReader, so it holds for the whole process and
// not just for this loader.
ImageLoader::ImageLoader(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
{
    auto *disk = new QNetworkDiskCache(m_network);
    disk->setCacheDirectory(
        m_options.cacheDirectory.isEmpty() ? defaultCacheDirectory() : m_options.cacheDirectory);
    disk->setMaximumCacheSize(m_options.diskCacheBytes);
    m_network->setCache(disk);
    m_memory.setMaxCost(m_options.memoryCacheBytes);
    m_pool.setMaxThreadCount(qMax(1, m_options.decodeThreads));
    // Our own limit rather than Qt's default, which refuses large honest photos.
    QImageReader::setAllocationLimit(decodeLimitMegabytes);
}

ImageLoader::~ImageLoader()
{
    // Decodes still running post their results to this object; let them end first.
    m_pool.clear();
    // clear() drops the decodes that have not started, and this waits for the running ones. What
    // they have posted is discarded along with this object.
    m_pool.waitForDone();
    for (const Download &download : std::as_const(m_downloads)) {
        // abort() emits finished() straight away. Without the disconnect, downloadFinished() would
        // change m_downloads while this loop walks it, and would run callbacks during destruction.
        disconnect(download.reply, nullptr, this, nullptr);
        download.reply->abort();
    }
}

// The encoded address is followed by the target size and fit, for example #200x100c for Cover. The
// cache policy is left out, so requests that differ only in policy share one decoded image and one
// decode.
QString ImageLoader::cacheKey(const ImageRequest &request)
{
    return request.url.toString(QUrl::FullyEncoded) + u'#' + QString::number(request.size.width())
        + u'x' + QString::number(request.size.height())
        + (request.fit == ImageFit::Cover ? u'c' : u'f');
}

// Size and fit are left out, so several sizes of one picture share a single transfer. The policy
// is part of the key, which keeps a request that must go to the network apart from one that may
// use the disk.
QString ImageLoader::downloadKey(const ImageRequest &request)
{
    return request.url.toString(QUrl::FullyEncoded)
        + (request.cache == CachePolicy::DiskCache ? u"#d"_qs : u"#n"_qs);
}

std::optional<QImage> ImageLoader::cached(const ImageRequest &request) const
{
    if (const QImage *image = m_memory.object(cacheKey(request)))
        return *image;
    return std::nullopt;
}

void ImageLoader::remember(const ImageRequest &request, const QImage &image)
{
    if (image.isNull())
        return;
    const QImage stored = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // QCache owns the new image and drops it at once if it costs more than the whole cache may
    // hold, so an insert does not guarantee a later hit.
    m_memory.insert(cacheKey(request), new QImage(stored), stored.sizeInBytes());
}

void ImageLoader::clearMemoryCache()
{
    m_memory.clear();
}

void ImageLoader::clearCaches()
{
    m_memory.clear();
    if (QAbstractNetworkCache *cache = m_network->cache())
        cache->clear();
}

qint64 ImageLoader::diskCacheSize() const
{
    QAbstractNetworkCache *cache = m_network->cache();
    return cache ? cache->cacheSize() : 0;
}

void ImageLoader::setDiskCacheLimit(qint64 bytes)
{
    m_options.diskCacheBytes = bytes;
    // A smaller limit shrinks the folder at once.
    if (auto *disk = qobject_cast<QNetworkDiskCache *>(m_network->cache()))
        disk->setMaximumCacheSize(bytes);
}

void ImageLoader::setPinnedMedia(std::shared_ptr<const PinnedMedia> media)
{
    m_pinned = std::move(media);
}

QString ImageLoader::pinnedFileFor(const QUrl &url) const
{
    // Once setPinnedMedia() has been called its value wins, even a null one, which turns pinned
    // files off for this loader; until then the shared pinnedMedia() is asked.
    const std::shared_ptr<const PinnedMedia> media = m_pinned ? *m_pinned : pinnedMedia();
    return media && url.isValid() ? media->pinnedFile(url) : QString();
}

// The callback does not run inside this call: memory hits and address errors are queued, and the
// other results arrive through the event loop. The caller therefore has its ticket before any
// answer. If the context is destroyed first, the ticket is cancelled.
ImageLoader::Ticket ImageLoader::load(
    const ImageRequest &request, QObject *context, Callback callback)
{
    const Ticket ticket = m_nextTicket++;
    const QString key = cacheKey(request);
    Waiter waiter { key, context, std::move(callback), {} };
    if (context)
        waiter.contextGone
            = connect(context, &QObject::destroyed, this, [this, ticket] { cancel(ticket); });
    m_waiters.insert(ticket, std::move(waiter));

    if (const QImage *image = m_memory.object(key)) {
        QMetaObject::invokeMethod(
            this, [this, ticket, result = ImageResult { *image, {} }] { deliver(ticket, result); },
            Qt::QueuedConnection);
        return ticket;
    }
    // The same picture in the same size and fit is already on its way, so this ticket just joins
    // it. The first request's cache policy stays in force.
    auto existing = m_decodes.find(key);
    if (existing != m_decodes.end()) {
        existing->tickets.append(ticket);
        return ticket;
    }
    // The entry must exist before any of the steps below, as startDecode(), startFileDecode() and
    // fail() find the waiting tickets through it.
    m_decodes.insert(key, Decode { request, { ticket }, false });

    if (const QString pinned = pinnedFileFor(request.url); !pinned.isEmpty()) {
        startFileDecode(key, pinned);
        return ticket;
    }
    const QString scheme = request.url.scheme().toLower();
    if (request.url.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, key] { fail(key, tr("No image address")); }, Qt::QueuedConnection);
    } else if (!request.url.isValid() || (scheme != u"https"_qs && scheme != u"http"_qs)) {
        // Addresses come from the server; only web addresses are fetched, never local files.
        QMetaObject::invokeMethod(
            this, [this, key] { fail(key, tr("Not a web address")); }, Qt::QueuedConnection);
    } else {
        startDownload(request, key);
    }
    return ticket;
}

void ImageLoader::startDownload(const ImageRequest &request, const QString &key)
{
    const QString dkey = downloadKey(request);
    auto existing = m_downloads.find(dkey);
    if (existing != m_downloads.end()) {
        existing->keys.append(key);
        return;
    }
    if (request.cache == CachePolicy::DiskCache) {
        // An image address names one image: what is on disk is used however old it is,
        // as the network's freshness rules would send most images again.
        if (QAbstractNetworkCache *cache = m_network->cache()) {
            if (std::unique_ptr<QIODevice> stored { cache->data(request.url) }) {
                const QByteArray bytes = stored->readAll();
                // Releases the entry's device before forgetOnDisk() may remove the entry, as some
                // platforms do not delete a file that is still open.
                stored.reset();
                // The length kept with the entry tells a complete copy from a cut one.
                const QNetworkCacheMetaData meta = cache->metaData(request.url);
                QByteArray length;
                for (const auto &[name, value] : meta.rawHeaders()) {
                    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                        length = value;
                }
                // An entry without a recorded length is accepted as it is; an empty one, or one
                // whose length differs, is removed and the picture is fetched again.
                if (!bytes.isEmpty() && (length.isEmpty() || length.toLongLong() == bytes.size())) {
                    startDecode(key, bytes, true);
                    return;
                }
                forgetOnDisk(request.url);
            }
        }
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(transferTimeoutMs);
    if (request.cache == CachePolicy::DiskCache) {
        networkRequest.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    } else {
        networkRequest.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    // Pictures may live on another host than the server's; whoever that is gets neither
    // the access code (never part of an image request) nor a cookie.
    networkRequest.setAttribute(
        QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(
        QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(
        QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Redirects are followed, but not from https down to http.
    networkRequest.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(networkRequest);
    // The bytes are taken as they come into a small buffer, so that the network waits for
    // this loader: a picture with no declared length then costs no more than the cap,
    // however fast its server sends.
    reply->setReadBufferSize(readBufferBytes);
    m_downloads.insert(dkey, Download { reply, { key }, {} });
    connect(reply, &QNetworkReply::finished, this, [this, dkey] { downloadFinished(dkey); });
    // A picture too large for its purpose is refused from its declared length, or as soon
    // as the bytes counted pass the cap when no length was declared.
    const qint64 cap = m_options.maxImageBytes;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, cap, dkey] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            abortDownload(dkey, tr("The image is larger than %1 MB").arg(cap / (1024 * 1024)));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, dkey] { takeBytes(dkey); });
    // The transfer time-out only measures silence; a drip needs a deadline of its own.
    auto *deadline = new QTimer(reply);
    // The timer belongs to the reply and goes with it. Arriving bytes do not restart it, so it
    // limits the total time.
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this,
        [this, dkey] { abortDownload(dkey, tr("The image took too long to arrive")); });
    deadline->start(m_options.downloadDeadlineMs);
}

bool ImageLoader::takeBytes(const QString &dkey)
{
    auto download = m_downloads.find(dkey);
    if (download == m_downloads.end() || !download->reply)
        return false;
    const qint64 cap = m_options.maxImageBytes;
    // Asks for at most one byte beyond the cap, which is enough to tell too large from exactly
    // full. With a cap of 100 and 90 bytes held, 11 more may be read; reaching 101 aborts the
    // download, while stopping at 100 is accepted.
    const qint64 room = cap + 1 - download->bytes.size();
    download->bytes += download->reply->read(qMax<qint64>(0, room));
    if (download->bytes.size() > cap) {
        abortDownload(dkey, tr("The image is larger than %1 MB").arg(cap / (1024 * 1024)));
        return false;
    }
    return true;
}

void ImageLoader::abortDownload(const QString &dkey, const QString &error)
{
    // Taking the entry out first makes a second call for the same key harmless: it gets an empty
    // Download and returns. The disconnect must precede abort(), whose finished() signal would
    // otherwise lead into downloadFinished().
    const Download download = m_downloads.take(dkey);
    if (!download.reply)
        return;
    disconnect(download.reply, nullptr, this, nullptr);
    download.reply->abort();
    download.reply->deleteLater();
    for (const QString &key : download.keys)
        fail(key, error);
}

void ImageLoader::downloadFinished(const QString &dkey)
{
    // Collects what is still in the read buffer, since finished() can come with bytes left unread.
    // False means that the download is gone or has just been aborted, and in the latter case its
    // waiters have already been told.
    if (!takeBytes(dkey))
        return;
    const Download download = m_downloads.take(dkey);
    if (!download.reply)
        return;
    download.reply->deleteLater();
    if (download.reply->error() != QNetworkReply::NoError) {
        for (const QString &key : download.keys)
            fail(key, download.reply->errorString());
        return;
    }
    const QByteArray bytes = download.bytes;
    keepOnDisk(download.reply, bytes);
    for (const QString &key : download.keys)
        startDecode(key, bytes, false);
}

void ImageLoader::keepOnDisk(QNetworkReply *reply, const QByteArray &bytes)
{
    // Qt stores only answers that say how long they stay fresh; an image address names
    // one image, so the others are kept too, unless the server forbids storing them.
    const QNetworkRequest &request = reply->request();
    if (request.attribute(QNetworkRequest::CacheSaveControlAttribute, true).toBool() == false
        || reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()
        || reply->rawHeader("Cache-Control").contains("no-store") || bytes.isEmpty())
        return;
    QAbstractNetworkCache *cache = m_network->cache();
    const QUrl url = reply->url();
    // A valid entry means that the picture is already stored, so it is not written twice.
    if (!cache || cache->metaData(url).isValid())
        return;
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setLastModified(QDateTime::currentDateTimeUtc());
    // The seven days do not limit how long the picture is used: startDownload() reads the entry
    // without looking at its date.
    meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(7));
    // The length is the bytes kept, whatever the answer said: reading the entry back
    // checks it, so that an entry cut short is noticed.
    QNetworkCacheMetaData::RawHeaderList headers;
    if (reply->hasRawHeader("Content-Type"))
        headers.append({ "Content-Type", reply->rawHeader("Content-Type") });
    headers.append({ "Content-Length", QByteArray::number(bytes.size()) });
    meta.setRawHeaders(headers);
    QNetworkCacheMetaData::AttributesMap attributes;
    attributes.insert(QNetworkRequest::HttpStatusCodeAttribute, 200);
    attributes.insert(QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("OK"));
    meta.setAttributes(attributes);
    // The device belongs to the cache and has to end in insert() or remove(). Null means that the
    // cache will not take the entry; the picture is still shown, because decoding uses the bytes
    // in memory.
    QIODevice *device = cache->prepare(meta);
    if (!device)
        return;
    if (device->write(bytes) != bytes.size()) {
        cache->remove(url); // drops the half-written entry
        return;
    }
    cache->insert(device);
    // A full disk shows only when the entry is stored: read its size back.
    const std::unique_ptr<QIODevice> stored { cache->data(url) };
    if (!stored || stored->size() != bytes.size()) {
        qWarning("image cache: an entry could not be stored whole; it is not kept");
        forgetOnDisk(url);
    }
}

void ImageLoader::forgetOnDisk(const QUrl &url)
{
    if (QAbstractNetworkCache *cache = m_network->cache())
        cache->remove(url);
}

void ImageLoader::startDecode(const QString &key, const QByteArray &bytes, bool fromDisk)
{
    auto decode = m_decodes.find(key);
    if (decode == m_decodes.end())
        return;
    // From here on cancel() leaves the entry in place even when its last ticket goes, so
    // decodeFinished() has to cope with an entry that has no tickets.
    decode->decoding = true;
    decode->fromDisk = fromDisk;
    const QSize size = decode->request.size;
    const ImageFit fit = decode->request.fit;
    // The worker gets copies of all it needs, because m_decodes may change on the loader's thread
    // meanwhile. The queued call brings the result back to that thread.
    m_pool.start([this, key, bytes, size, fit] {
        ImageResult result = ImageLoader::decode(bytes, size, fit);
        QMetaObject::invokeMethod(
            this, [this, key, result = std::move(result)] { decodeFinished(key, result); },
            Qt::QueuedConnection);
    });
}

void ImageLoader::startFileDecode(const QString &key, const QString &path)
{
    auto decode = m_decodes.find(key);
    if (decode == m_decodes.end())
        return;
    decode->decoding = true;
    decode->fromPinned = true;
    const QSize size = decode->request.size;
    const ImageFit fit = decode->request.fit;
    // The file is read in the worker too, so a slow disk does not hold up the loader's thread. A
    // file that cannot be opened becomes an error result, which decodeFinished() answers by
    // turning to the network.
    m_pool.start([this, key, path, size, fit] {
        QFile file(path);
        ImageResult result = file.open(QIODevice::ReadOnly)
            ? ImageLoader::decode(file.readAll(), size, fit)
            : ImageResult { {}, file.errorString() };
        QMetaObject::invokeMethod(
            this, [this, key, result = std::move(result)] { decodeFinished(key, result); },
            Qt::QueuedConnection);
    });
}

void ImageLoader::decodeFinished(const QString &key, const ImageResult &result)
{
    if (auto decode = m_decodes.find(key);
        !result.ok() && decode != m_decodes.end() && decode->fromPinned) {
        // A pinned copy that went missing or bad is no reason to show nothing while the
        // network may still have the picture.
        qWarning("image loader: a pinned picture could not be read; fetching it instead");
        // Turns the entry back into an ordinary pending load. With decoding false, cancel() can
        // drop it again; with fromPinned false, a second failure does not return to this branch.
        // One request can thus go from the pinned file to the disk copy and then to the network.
        decode->decoding = false;
        decode->fromPinned = false;
        const ImageRequest request = decode->request;
        if (decode->tickets.isEmpty())
            m_decodes.erase(decode);
        else if (request.url.scheme().startsWith(u"http"))
            startDownload(request, key);
        else
            fail(key, result.error);
        return;
    }
    if (auto decode = m_decodes.find(key);
        !result.ok() && decode != m_decodes.end() && decode->fromDisk && !decode->refetched) {
        // A damaged disk copy is not served again: it goes, and the image is fetched anew.
        decode->decoding = false;
        decode->fromDisk = false;
        // Allows one new fetch per entry, so a picture that stays unreadable ends in an error and
        // not in an endless loop.
        decode->refetched = true;
        const ImageRequest request = decode->request;
        forgetOnDisk(request.url);
        if (decode->tickets.isEmpty())
            m_decodes.erase(decode);
        else
            startDownload(request, key);
        return;
    }
    // The image is kept even when all its tickets were cancelled during the decode, so a later
    // load() can find it in memory.
    if (result.ok())
        m_memory.insert(key, new QImage(result.image), result.image.sizeInBytes());
    // The entry leaves the table before any callback runs: a callback that loads the same picture
    // again must not join a decode that is already over. A ticket cancelled by an earlier callback
    // in this loop is skipped by deliver().
    const Decode decode = m_decodes.take(key);
    for (Ticket ticket : decode.tickets)
        deliver(ticket, result);
}

void ImageLoader::fail(const QString &key, const QString &error)
{
    // Errors are not remembered, so the next load() for this key tries again from the start.
    const Decode decode = m_decodes.take(key);
    for (Ticket ticket : decode.tickets)
        deliver(ticket, ImageResult { {}, error });
}

void ImageLoader::deliver(Ticket ticket, const ImageResult &result)
{
    auto found = m_waiters.find(ticket);
    if (found == m_waiters.end())
        return;
    // The waiter is moved out and erased before its callback runs, because the callback may change
    // m_waiters and invalidate the iterator. This also means that a ticket is answered at most
    // once. A load made without a context gets no callback.
    Waiter waiter = std::move(*found);
    m_waiters.erase(found);
    disconnect(waiter.contextGone);
    if (waiter.context && waiter.callback)
        waiter.callback(result);
}

// Once this returns, the ticket's callback will not run. A ticket that is unknown, answered or
// already cancelled is ignored.
void ImageLoader::cancel(Ticket ticket)
{
    auto found = m_waiters.find(ticket);
    if (found == m_waiters.end())
        return;
    const QString key = found->key;
    disconnect(found->contextGone);
    m_waiters.erase(found);

    auto decode = m_decodes.find(key);
    if (decode == m_decodes.end())
        return;
    decode->tickets.removeAll(ticket);
    if (!decode->tickets.isEmpty() || decode->decoding)
        return; // a running decode still fills the memory cache
    // Worked out before the erase, as it needs the request kept in the entry.
    const QString dkey = downloadKey(decode->request);
    m_decodes.erase(decode);

    auto download = m_downloads.find(dkey);
    if (download == m_downloads.end())
        return;
    // Other sizes of the picture may still need the same bytes. If 100 by 100 and 200 by 200 share
    // a download, cancelling the first leaves it running for the second.
    download->keys.removeAll(key);
    if (!download->keys.isEmpty())
        return;
    QNetworkReply *reply = download->reply;
    m_downloads.erase(download);
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

ImageResult ImageLoader::decode(const QByteArray &bytes, QSize size, ImageFit fit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The bit is set for every quarter turn, 270 degrees included. The reader reports and scales
    // sizes as they are before turning, so width and height would be swapped against the target;
    // such images are read in full and scaled afterwards.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize source = reader.size();
    if (!turned && source.isValid() && !size.isEmpty()) {
        // Let the decoder shrink while reading (JPEG does so much faster than a later scale).
        const QSize fitted = fittedSize(source, size, fit);
        // The decoder is asked only to shrink. An image smaller than its target is enlarged by the
        // smooth scaling after the read.
        if (fitted.width() < source.width())
            reader.setScaledSize(fitted);
    }
    QImage image = reader.read();
    if (image.isNull())
        return { {}, tr("The image could not be read: %1").arg(reader.errorString()) };
    if (!size.isEmpty()) {
        const QSize fitted = fittedSize(image.size(), size, fit);
        if (fitted != image.size())
            image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Cuts the overhang evenly from both sides: 267 by 200 for a target of 200 by 200 is
        // copied from x = 33.
        if (fit == ImageFit::Cover && image.size() != size) {
            const QRect crop(
                QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2),
                size);
            image = image.copy(crop);
        }
    }
    return { image.convertToFormat(QImage::Format_ARGB32_Premultiplied), {} };
}

} // namespace vellora
