#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>

namespace vellora {

class ImageLoader;

// Loads a project's picture for a row of the link picker: done runs once on the UI
// thread with the image scaled to cover pixelSize and cropped to it, or with a null image
// when it failed. done does not run once context is gone.
using ThumbnailLoader = std::function<void(
    const QUrl &url, QSize pixelSize, QObject *context, std::function<void(QImage)> done)>;

// Loads over the network with a disk cache (in the platform's cache folder), trusting
// what the API service trusts.
ThumbnailLoader defaultThumbnailLoader();
// Deletes the thumbnails kept on disk (at logout: no picture of the account may remain).
void clearThumbnailCache();

// The application's shared image loader (memory and disk cache, decoding off the UI
// thread) as a thumbnail loader; the loader is kept alive by the returned function.
ThumbnailLoader thumbnailLoaderFrom(std::shared_ptr<ImageLoader> images);

// Scales image to cover size and crops the middle.
QImage coverCropped(const QImage &image, QSize size);

} // namespace vellora
