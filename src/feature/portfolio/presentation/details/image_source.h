#pragma once

#include <QImage>
#include <QObject>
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
    virtual void cancel(Ticket ticket) = 0;
};

// The source the screens use unless they are given another: the shared image loader
// with its disk cache.
std::shared_ptr<ImageSource> defaultImageSource();
void setDefaultImageSource(std::shared_ptr<ImageSource> source);

// The shared image loader as a source: full-size images, kept in its disk cache.
std::shared_ptr<ImageSource> imageSourceFor(std::shared_ptr<ImageLoader> loader);

} // namespace vellora
