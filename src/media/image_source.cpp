/*
 * Hands screens decoded pictures by web address, through either the shared loader or a plain
 * downloader. One process-wide slot holds the current source; if it is empty when first asked for,
 * a plain downloader is put there. Each load returns a ticket, and the callback gets an image,
 * null on failure, unless that ticket is cancelled first.
 */
#include "media/image_source.h"

#include "widgets/network_image/image_loader.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace vellora {

namespace {

class LoaderImageSource final : public ImageSource
{
public:
    explicit LoaderImageSource(std::shared_ptr<ImageLoader> loader)
        : m_loader(std::move(loader))
    {
    }

    Ticket load(const QString &address, QObject *context, Callback callback) override
    {
        return load(address, QSize(), context, std::move(callback));
    }

    Ticket load(const QString &address, QSize size, QObject *context, Callback callback) override
    {
        const ImageRequest request { QUrl(address, QUrl::StrictMode), size, ImageFit::Contain,
            CachePolicy::DiskCache };
        return m_loader->load(
            request, context, [callback = std::move(callback)](const ImageResult &result) {
                // Only the image is passed on, so a caller recognises failure by a null image.
                callback(result.image);
            });
    }

    void cancel(Ticket ticket) override { m_loader->cancel(ticket); }

private:
    std::shared_ptr<ImageLoader> m_loader;
};

// Downloads each image without a cache: for screens shown without the application's
// loader (tools and tests).
class PlainNetworkImageSource final : public ImageSource
{
public:
    using ImageSource::load;
    Ticket load(const QString &address, QObject *context, Callback callback) override
    {
        const QUrl url(address, QUrl::StrictMode);
        const Ticket ticket = m_next++;
        QPointer<QObject> guard(context);
        // A relative address such as "a.png" parses as valid but has an empty scheme, so it is
        // refused here too. The zero timer delivers the null image from the event loop, after the
        // caller has its ticket.
        if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http")) {
            QTimer::singleShot(0, context, [this, ticket, callback] {
                if (m_pending.remove(ticket))
                    callback(QImage());
            });
            m_pending.insert(ticket, nullptr);
            return ticket;
        }
        QNetworkRequest request(url);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        m_pending.insert(ticket, reply);
        QObject::connect(reply, &QNetworkReply::finished, context, [this, ticket, reply, callback] {
            reply->deleteLater();
            // A missing ticket means cancel() took it, so the callback must stay silent.
            if (!m_pending.remove(ticket))
                return;
            // Stays null after a network or HTTP error, and when the bytes do not decode.
            QImage image;
            if (reply->error() == QNetworkReply::NoError)
                image.loadFromData(reply->readAll());
            callback(image);
        });
        // The finished handler goes away with the context, so without this the reply would stay in
        // m_pending and never be deleted.
        QObject::connect(context, &QObject::destroyed, reply, [this, ticket] { cancel(ticket); });
        return ticket;
    }

    void cancel(Ticket ticket) override
    {
        // Taken out before abort(), which emits finished at once: the handler then finds no
        // ticket. Refused addresses and unknown tickets both give null here.
        QNetworkReply *reply = m_pending.take(ticket);
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
    }

private:
    QNetworkAccessManager m_network;
    QHash<Ticket, QNetworkReply *> m_pending;
    Ticket m_next = 1;
};

std::shared_ptr<ImageSource> &current()
{
    static std::shared_ptr<ImageSource> source;
    return source;
}

} // namespace

std::shared_ptr<ImageSource> defaultImageSource()
{
    if (!current())
        current() = std::make_shared<PlainNetworkImageSource>();
    return current();
}

void setDefaultImageSource(std::shared_ptr<ImageSource> source)
{
    // A null source empties the slot, and the next defaultImageSource() creates a plain
    // downloader. Holders of the previous source keep it alive.
    current() = std::move(source);
}

std::shared_ptr<ImageSource> imageSourceFor(std::shared_ptr<ImageLoader> loader)
{
    return std::make_shared<LoaderImageSource>(std::move(loader));
}

} // namespace vellora
