/*
 * Fetches pictures for the link picker's rows, either directly over HTTP or through the
 * application's shared image loader. The direct path checks the address, requests it through one
 * network manager with a disk cache, gathers the body under a size cap, then decodes, crops and
 * reports it. Requests and cache clearing share that manager, so both work on the same folder.
 */
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"

#include "widgets/network_image/image_loader.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <memory>

namespace vellora {

// Centres the crop on the overflow: a 400x200 image for a 50x50 size is scaled to 100x50, then
// copied from x = 25, y = 0. A null image or an empty size returns the input unchanged.
QImage coverCropped(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return image;
    const QImage scaled
        = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
        size.width(), size.height());
}

namespace {

// Built on first use and kept until the process ends. The cache is the manager's child, so nothing
// else has to own it.
QNetworkAccessManager &thumbnailNetwork()
{
    static QNetworkAccessManager *network = [] {
        auto *manager = new QNetworkAccessManager;
        auto *cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/thumbnails"_qs);
        cache->setMaximumCacheSize(50ll * 1024 * 1024);
        manager->setCache(cache);
        return manager;
    }();
    return *network;
}

} // namespace

// Creates the manager if no request has been made yet, so files left on disk by an earlier run are
// removed too.
void clearThumbnailCache()
{
    if (QAbstractNetworkCache *cache = thumbnailNetwork().cache())
        cache->clear();
}

ThumbnailLoader defaultThumbnailLoader()
{
    return [](const QUrl &url, QSize pixelSize, QObject *context,
               std::function<void(QImage)> done) {
        // The failure is queued so that done does not run inside the loader call, before the
        // caller has finished its own bookkeeping.
        if (!url.isValid() || url.isRelative()
            || (url.scheme() != u"https" && url.scheme() != u"http")) {
            QMetaObject::invokeMethod(
                context, [done = std::move(done)] { done({}); }, Qt::QueuedConnection);
            return;
        }
        QNetworkRequest request(url);
        request.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        // The same rules as every other picture: no cookie to whoever hosts it.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Redirects from http to https are followed, but not from https down to http.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(30000);
        QNetworkReply *reply = thumbnailNetwork().get(request);
        // Taken as it comes through a small buffer, and given up past the pictures' cap
        // whatever the server declared or left out.
        reply->setReadBufferSize(256 * 1024);
        auto bytes = std::make_shared<QByteArray>();
        const qint64 cap = ImageLoader::Options {}.maxImageBytes;
        // Reads at most one byte beyond the cap, which is enough to detect an oversized body
        // without storing it: with a cap of 10 and 8 bytes held, it asks for 3. A declared length
        // above the cap aborts as soon as the headers arrive.
        const auto take = [reply, bytes, cap] {
            *bytes += reply->read(qMax<qint64>(0, cap + 1 - bytes->size()));
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (bytes->size() > cap || (length.isValid() && length.toLongLong() > cap))
                reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, context, take);
        QObject::connect(reply, &QNetworkReply::readyRead, context, take);
        QObject::connect(reply, &QNetworkReply::finished, context,
            [reply, bytes, take, pixelSize, done = std::move(done)] {
                reply->deleteLater();
                QImage image;
                if (reply->error() == QNetworkReply::NoError) {
                    // Collects what is still buffered, since the end can be signalled before the
                    // last bytes were read.
                    take();
                    if (reply->error() == QNetworkReply::NoError)
                        image.loadFromData(*bytes);
                }
                done(coverCropped(image, pixelSize));
            });
        // Without the context the reply is not wanted any more.
        QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);
        // Keeps the reply's deletion independent of the handler above, whose connection ends with
        // context. A second deleteLater has no effect.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };
}

ThumbnailLoader thumbnailLoaderFrom(std::shared_ptr<ImageLoader> images)
{
    return [images = std::move(images)](const QUrl &url, QSize pixelSize, QObject *context,
               std::function<void(QImage)> done) {
        images->load({ .url = url, .size = pixelSize, .fit = ImageFit::Cover }, context,
            [done = std::move(done)](const ImageResult &result) { done(result.image); });
    };
}

} // namespace vellora
