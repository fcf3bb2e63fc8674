/*
 * Implements three hand-painted controls of the details page: a tab bar, a video tile and a
 * picture button. The tab bar derives painting, clicks and its size hint from one rectangle
 * calculation, and both mouse and keys change the selection through one setter. The tile starts
 * its image load on construction and repaints when the image arrives. All three draw their own
 * focus mark, in the tab indicator's colour.
 */
#include "feature/portfolio/presentation/details/details_parts.h"

#include "feature/portfolio/presentation/details/details_style.h"
#include "media/image_source.h"
#include "media/media_icons.h"
#include "widgets/app_assets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellora {

namespace {
constexpr int tabHeight = 46;
// Applied on both sides of a label, so it widens the clickable area and the underline as well.
constexpr int tabPadding = 16;
constexpr int indicatorHeight = 3;
} // namespace

// value(0) gives an empty string for an empty list, where at(0) would assert. The vertical Fixed
// policy holds the bar at the height from sizeHint.
DetailsTabBar::DetailsTabBar(const QStringList &labels, QWidget *parent)
    : QWidget(parent)
    , m_labels(labels)
{
    setObjectName(QStringLiteral("detailsTabBar"));
    setFont(DetailsStyle::tabLabel());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Facts: ") + labels.value(0));
}

// Out-of-range and unchanged indices are ignored without a signal, which lets the key handler pass
// its neighbours unchecked. The index is stored before the signal, so a slot that asks for
// currentIndex gets the new one.
void DetailsTabBar::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_labels.size() || index == m_current)
        return;
    m_current = index;
    setAccessibleName(QStringLiteral("Facts: ") + m_labels.at(index));
    update();
    emit currentChanged(index);
}

// Adds up the widths of the labels before index. With labels 60 and 50 pixels wide, the first tab
// is 92 wide at x = 0 and the second 82 wide at x = 92. An index without a label gives a null
// rectangle. The font must be the one paintEvent uses, or text and tabs drift apart.
QRect DetailsTabBar::tabRect(int index) const
{
    const QFontMetrics metrics(DetailsStyle::tabLabel());
    int x = 0;
    for (int i = 0; i < m_labels.size(); ++i) {
        const int width = metrics.horizontalAdvance(m_labels.at(i)) + 2 * tabPadding;
        if (i == index)
            return QRect(x, 0, width, tabHeight);
        x += width;
    }
    return {};
}

QSize DetailsTabBar::sizeHint() const
{
    const QRect last = tabRect(int(m_labels.size()) - 1);
    // QRect::right() is the last pixel inside, hence the 1. With no labels the null rectangle's
    // right is -1, which makes the width 0.
    return { last.right() + 1, tabHeight };
}

void DetailsTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(DetailsStyle::tabLabel());
    for (int i = 0; i < m_labels.size(); ++i) {
        const QRect box = tabRect(i);
        painter.setPen(Qt::white);
        painter.drawText(box.adjusted(tabPadding, 0, -tabPadding, 0),
            Qt::AlignLeft | Qt::AlignVCenter, m_labels.at(i));
        // bottom() is also an inside pixel: in a tab 46 high it is 45, so the bar fills rows 43 to
        // 45.
        if (i == m_current)
            painter.fillRect(
                QRect(box.left(), box.bottom() - indicatorHeight + 1, box.width(), indicatorHeight),
                DetailsStyle::tabIndicator());
    }
    if (hasFocus()) {
        painter.setPen(QPen(DetailsStyle::tabIndicator(), 1, Qt::DotLine));
        // A one-pixel outline covers one pixel more than the rectangle's size, so taking 2 off the
        // far sides leaves the same one-pixel margin all round.
        painter.drawRect(tabRect(m_current).adjusted(1, 1, -2, -2));
    }
}

void DetailsTabBar::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_labels.size(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i);
            return;
        }
    }
    // A press to the right of the last label is no tab and gets the default handling.
    QWidget::mousePressEvent(event);
}

void DetailsTabBar::keyPressEvent(QKeyEvent *event)
{
    // At either end the setter rejects the index, so the selection stops there and does not wrap
    // round.
    if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}

VideoTile::VideoTile(const QString &imageUrl, std::shared_ptr<ImageSource> images, QWidget *parent)
    : QAbstractButton(parent)
    , m_images(std::move(images))
{
    setObjectName(QStringLiteral("videoTile"));
    setAccessibleName(QStringLiteral("Play the project video"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(tileWidth, tileHeight);
    // Without an address nothing is requested, m_ticket stays 0 and the placeholder fill remains.
    if (!imageUrl.isEmpty()) {
        // Twice the tile inside which the picture fits covers the tile for any usual
        // proportions, without holding a large photo's every pixel.
        const QSize decoded = QSize(tileWidth, tileHeight) * 2 * qApp->devicePixelRatio();
        m_ticket = m_images->load(imageUrl, decoded, this, [this](const QImage &image) {
            m_ticket = 0;
            m_image = image;
            update();
        });
    }
}

// A nonzero ticket marks a load that has not reported yet. It is cancelled because its callback
// captures this tile.
VideoTile::~VideoTile()
{
    if (m_ticket)
        m_images->cancel(m_ticket);
}

void VideoTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = 20;
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(outer, QColor(0x42, 0x42, 0x42));
    const QRectF inner
        = QRectF(rect()).adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    QPainterPath content;
    // The inner radius is the outer one less the border, 10 for 20, so the two curves share their
    // centres and the border keeps its width round the corners.
    content.addRoundedRect(inner, radius - borderWidth, radius - borderWidth);
    painter.save();
    painter.setClipPath(content);
    if (m_image.isNull()) {
        painter.fillRect(inner, QColor(255, 255, 255, 38));
    } else {
        // Cover: scaled to fill the box, the overflow cropped around the centre.
        const QSizeF scaled
            = QSizeF(m_image.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        // The inner box is 480x180 around (250, 100). A square picture becomes 480x480 and starts
        // at y = -140; the clip path cuts off what lies above and below the box.
        const QRectF target(inner.center().x() - scaled.width() / 2,
            inner.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
        painter.drawImage(target, m_image);
    }
    // Lifts the clip, which would otherwise cut away the focus outline on the tile's outer edge.
    painter.restore();
    const QRectF icon(
        width() / 2.0 - iconSize / 2.0, height() / 2.0 - iconSize / 2.0, iconSize, iconSize);
    MediaIcons::paintPlayCircle(painter, icon, Qt::white);
    if (hasFocus()) {
        painter.setPen(QPen(DetailsStyle::tabIndicator(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outer);
    }
}

ImageButton::ImageButton(const QString &assetPath, int width, QWidget *parent)
    : QAbstractButton(parent)
    , m_pixmap(appAsset(assetPath))
    , m_width(width)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The size is fixed once from the loaded picture, so m_pixmap and m_width must be set before
    // this point.
    setFixedSize(sizeHint());
}

QSize ImageButton::sizeHint() const
{
    // Gives a missing picture a 3:1 box and avoids dividing by its zero width. Otherwise the
    // height follows the proportions: a 600x180 picture shown 200 wide is 60 high.
    if (m_pixmap.isNull())
        return { m_width, m_width / 3 };
    return { m_width, qRound(m_width * qreal(m_pixmap.height()) / m_pixmap.width()) };
}

void ImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_pixmap);
    if (hasFocus()) {
        painter.setPen(QPen(DetailsStyle::tabIndicator(), 2));
        // A two-pixel pen straddles its line, so the inset of 1 keeps the whole frame inside the
        // button.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

} // namespace vellora
