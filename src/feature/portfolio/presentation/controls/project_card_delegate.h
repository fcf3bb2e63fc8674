#pragma once

#include "feature/portfolio/domain/project.h"
#include "widgets/network_image/image_loader.h"

#include <QAbstractItemDelegate>
#include <QCache>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRectF>
#include <QSet>
#include <QStaticText>
#include <functional>

namespace vellora {

namespace ProjectCardStyle {
QFont nameFont(); // 20, bold
QFont descriptionFont(); // 12, regular
QFont emptyTextFont(); // 16, regular
QColor background(); // behind the grid and the header
QColor heartRed();
constexpr double imageHeight = 180;
constexpr double heartSize = 30;
constexpr int descriptionLines = 3;
} // namespace ProjectCardStyle

// Where the parts of one card lie, in the card's coordinates system (its rect given).
struct CardGeometry
{
    QRectF card;
    QRectF image; // the featured image, 180 high
    QRectF body; // the white box below it
    QRectF text; // the name and the description (4 shares of the body)
    QRectF heartArea; // the tap area of the heart, 50 sp square (in the last share)
    QRectF heart; // the 30-pixel heart, centred in its area

    static CardGeometry of(const QRectF &card);
};

// Paints project cards and keeps their featured images: it asks the loader for the
// images of the cards it paints, and the grid tells it which cards are on screen so that
// the others stop loading.
class ProjectCardDelegate final : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    enum class ImageState { Ready, Loading, Failed };

    explicit ProjectCardDelegate(ImageLoader &images, QObject *parent = nullptr);

    void paintCard(QPainter &painter, const QRectF &card, const Project &project, int row,
        qreal devicePixelRatio) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The image request of a card of that rectangle.
    ImageRequest imageRequest(const Project &project, const QRectF &card, qreal dpr) const;
    ImageState imageState(const ImageRequest &request) const;
    // Cancels every pending load whose key is not in `visibleKeys`.
    void keepLoadsOnly(const QSet<QString> &visibleKeys);
    int pendingLoads() const { return int(m_loads.size()); }

    // Texts are laid out once per row and width; call when the rows change.
    void clearTextCache() const { m_texts.clear(); }
    // Failed images are tried again after this (for example when new data arrives).
    void forgetFailures();

    void setSpinnerTurn(double turn) { m_spinnerTurn = turn; }
    // Cards of projects for which this says true carry the offline mark.
    void setOfflineMark(std::function<bool(const Project &)> isOffline)
    {
        m_isOffline = std::move(isOffline);
    }

signals:
    // A load ended, with the image or with a failure; repaint the cards that show it.
    void imageChanged(const QString &key);

private:
    // Laid out once: QStaticText keeps the shaped glyphs between frames.
    struct Texts
    {
        QStaticText name;
        QList<QStaticText> description;
    };
    struct Load
    {
        ImageLoader::Ticket ticket = 0;
    };

    const Texts &texts(const Project &project, int row, const QRectF &textRect) const;
    const QPixmap *image(
        const ImageRequest &request, const QString &key, QSizeF logical, qreal dpr) const;

    ImageLoader &m_images;
    std::function<bool(const Project &)> m_isOffline;
    mutable QHash<QString, Load> m_loads;
    mutable QSet<QString> m_failed;
    mutable QCache<QString, QPixmap> m_pixmaps;
    mutable QCache<quint64, Texts> m_texts;
    double m_spinnerTurn = 0;
};

} // namespace vellora
