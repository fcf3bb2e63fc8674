#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>

namespace vellora {

class ImageLoader;

// Where the details screens get their pictures: one decoded image per web address, or a
// null image when it cannot be had (an address that is not a web address included). The callback
// runs later on the UI thread (never inside load()) unless the ticket is cancelled or the context
// is destroyed first.
class ImageSource
{
public:
    using Ticket = quint64;
    using Callback = std::function<void(const QImage &image)>;

    virtual ~ImageSource() = default;
    virtual Ticket load(const QString &address, QObject *context, Callback callback) = 0;
    // The image fitted inside `size` (device pixels, aspect ratio kept): a screen that shows
    // a picture smaller than the file holds neither the file's pixels nor their memory.
    // Sources that cannot scale hand over the image's own size.
    virtual Ticket load(const QString &address, QSize size, QObject *context, Callback callback)
    {
        Q_UNUSED(size);
        return load(address, context, std::move(callback));
    }
    virtual void cancel(Ticket ticket) = 0;
};

// The source the screens use unless they are given another: the shared image loader
// with its disk cache.
std::shared_ptr<ImageSource> defaultImageSource();
void setDefaultImageSource(std::shared_ptr<ImageSource> source);

// The shared image loader as a source: full-size images, kept in its disk cache.
std::shared_ptr<ImageSource> imageSourceFor(std::shared_ptr<ImageLoader> loader);

} // namespace vellora
