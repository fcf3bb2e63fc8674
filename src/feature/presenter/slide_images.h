#pragma once

#include "media/image_source.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <memory>

namespace vellora {

// The pictures of a presentation, asked of the client's image source (which serves what
// is on this machine without waiting for the network) at the size of the largest screen.
// A slide never waits for one: it draws what is there and redraws when imageArrived
// names a picture it shows. Pictures fitted to a slide's boxes are kept too, so that
// stepping to a slide that was prepared only copies pixels.
class SlideImages final : public QObject
{
    Q_OBJECT

public:
    SlideImages(std::shared_ptr<ImageSource> source, QSize maxSize, QObject *parent = nullptr);
    ~SlideImages() override;

    // The picture when it is here; starts loading it otherwise.
    QImage image(const QString &address);
    // The picture fitted inside box (device pixels, aspect ratio kept), or null.
    QImage fitted(const QString &address, QSize box);
    // The picture scaled to cover box and cropped to it, or null.
    QImage covered(const QString &address, QSize box);
    bool hasFailed(const QString &address) const { return m_failed.contains(address); }
    bool isLoading(const QString &address) const { return m_pending.contains(address); }

signals:
    void imageArrived(const QString &address);

private:
    QImage scaledCopy(const QString &address, QSize box, bool cover);

    std::shared_ptr<ImageSource> m_source;
    QSize m_maxSize;
    QHash<QString, QImage> m_images;
    QHash<QString, ImageSource::Ticket> m_pending;
    QSet<QString> m_failed;
    QCache<QString, QImage> m_scaled;
};

} // namespace vellora
