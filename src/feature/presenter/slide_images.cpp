/*
 * Loads each picture once and keeps it, along with copies scaled to the boxes that slides draw
 * into. Callers get a null image while a load runs and ask again after imageArrived. fitted() and
 * covered() share scaledCopy(), which looks in its cache first and falls back to image(), so
 * asking for a scaled copy also starts the load.
 */
#include "feature/presenter/slide_images.h"

namespace vellora {

SlideImages::SlideImages(std::shared_ptr<ImageSource> source, QSize maxSize, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_maxSize(maxSize)
    // Fitted copies of about twenty full-screen pictures.
    , m_scaled(20 * 1920 * 1080 * 4)
{
}

SlideImages::~SlideImages()
{
    // Cancels what is still loading, as the callbacks use this object.
    for (ImageSource::Ticket ticket : std::as_const(m_pending))
        m_source->cancel(ticket);
}

QImage SlideImages::image(const QString &address)
{
    // An address that failed is not asked for again while this object lives.
    if (address.isEmpty() || m_failed.contains(address))
        return {};
    const auto found = m_images.constFind(address);
    if (found != m_images.cend())
        return *found;
    if (!m_pending.contains(address) && m_source) {
        // Inserted before the call so that a source answering at once finds it.
        m_pending.insert(address, 0);
        const ImageSource::Ticket ticket
            = m_source->load(address, m_maxSize, this, [this, address](const QImage &image) {
                  m_pending.remove(address);
                  if (image.isNull())
                      m_failed.insert(address);
                  else
                      m_images.insert(address, image);
                  // Sent for failures too, so a waiting slide can redraw.
                  emit imageArrived(address);
              });
        // If the source answered inside load(), the entry is already gone; putting it back would
        // leave the address loading for good.
        if (m_pending.contains(address))
            m_pending[address] = ticket;
    }
    return {};
}

QImage SlideImages::scaledCopy(const QString &address, QSize box, bool cover)
{
    if (box.isEmpty())
        return {};
    const QString key = address + (cover ? u"#c"_qs : u"#f"_qs) + QString::number(box.width())
        + u'x' + QString::number(box.height());
    if (QImage *cached = m_scaled.object(key))
        return *cached;
    const QImage source = image(address);
    if (source.isNull())
        return {};
    QImage scaled;
    if (cover) {
        const QImage large
            = source.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Crops evenly from both sides: 1600x1000 covering 800x600 becomes 960x600 and loses 80
        // pixels left and right.
        scaled = large.copy((large.width() - box.width()) / 2, (large.height() - box.height()) / 2,
            box.width(), box.height());
    } else {
        scaled = source.size() == source.size().scaled(box, Qt::KeepAspectRatio)
            ? source
            : source.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The cost is in bytes, like the cache's limit. The cache owns the new image and may drop it
    // at once if it is too large, so the local copy is returned.
    m_scaled.insert(key, new QImage(scaled), int(qMin<qsizetype>(scaled.sizeInBytes(), INT_MAX)));
    return scaled;
}

QImage SlideImages::fitted(const QString &address, QSize box)
{
    return scaledCopy(address, box, false);
}

QImage SlideImages::covered(const QString &address, QSize box)
{
    return scaledCopy(address, box, true);
}

} // namespace vellora
