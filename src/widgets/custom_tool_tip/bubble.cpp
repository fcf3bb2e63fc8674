/*
 * Draws a filled box with rounded corners and wrapped text, and works out how large it has to be.
 * The constructor measures the text once and keeps the fractional size, which sizeHint, placeAt
 * and paintEvent then share. placeAt splits a position into whole pixels for the widget's geometry
 * and a remainder that paintEvent adds back as a translation.
 */
#include "widgets/custom_tool_tip/bubble.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vellora {

namespace {
// Measuring and painting share these flags; with different ones the text could wrap differently
// from the size computed for it.
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

// m_size is measured from m_content because content has been moved from by then, so m_content must
// stay declared before m_size.
Bubble::Bubble(TooltipContent content, QMarginsF padding, QColor color, BubbleCorners corners,
    double maxWidth, QWidget *parent)
    : QWidget(parent)
    , m_content(std::move(content))
    , m_padding(padding)
    , m_color(color)
    , m_corners(corners)
    , m_size(measure(m_content, padding, maxWidth))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(m_content.text);
    placeAt({});
}

QSizeF Bubble::measure(const TooltipContent &content, QMarginsF padding, double maxWidth)
{
    const double horizontal = padding.left() + padding.right();
    const double textWidth = std::max(0.0, maxWidth - horizontal);
    const QFontMetricsF metrics(content.font);
    // The height of 1e6 leaves the text free to grow downwards. With a limit of 400 and 10 of
    // padding on each side it wraps at 380; text 120.3 wide gives 121 + 20 = 141.
    const QRectF text = metrics.boundingRect(QRectF(0, 0, textWidth, 1e6), textFlags, content.text);
    return { std::ceil(text.width()) + horizontal,
        std::ceil(text.height()) + padding.top() + padding.bottom() };
}

QPainterPath Bubble::outline(QSizeF size, BubbleCorners corners)
{
    const double w = size.width();
    const double h = size.height();
    // A radius never exceeds half of the shorter side, as with any rounded box.
    const auto clamp = [&](double radius) { return std::clamp(radius, 0.0, std::min(w, h) / 2); };
    const double tl = clamp(corners.topLeft);
    const double tr = clamp(corners.topRight);
    const double bl = clamp(corners.bottomLeft);
    const double br = clamp(corners.bottomRight);

    // Runs clockwise from the top edge. Qt counts arc angles counter-clockwise, hence the sweeps
    // of -90.
    QPainterPath path;
    path.moveTo(tl, 0);
    path.lineTo(w - tr, 0);
    if (tr > 0)
        path.arcTo(QRectF(w - 2 * tr, 0, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(w, h - br);
    if (br > 0)
        path.arcTo(QRectF(w - 2 * br, h - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(bl, h);
    if (bl > 0)
        path.arcTo(QRectF(0, h - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(0, tl);
    if (tl > 0)
        path.arcTo(QRectF(0, 0, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

QSize Bubble::sizeHint() const
{
    return { int(std::ceil(m_size.width())), int(std::ceil(m_size.height())) };
}

void Bubble::placeAt(QPointF topLeft)
{
    // floor keeps the remainder in [0, 1) for negative positions too. At x = 12.75 a bubble 141
    // wide gets x = 12 and width ceil(141.75) = 142, so the shifted right edge is not cut off.
    const QPoint whole(int(std::floor(topLeft.x())), int(std::floor(topLeft.y())));
    m_offset = topLeft - QPointF(whole);
    setGeometry(QRect(whole,
        QSize(int(std::ceil(m_size.width() + m_offset.x())),
            int(std::ceil(m_size.height() + m_offset.y())))));
    update();
}

void Bubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(m_offset);
    painter.fillPath(outline(m_size, m_corners), m_color);
    painter.setFont(m_content.font);
    painter.setPen(m_content.color);
    const QRectF inner = QRectF(QPointF(), m_size).marginsRemoved(m_padding);
    painter.drawText(inner, textFlags, m_content.text);
}

} // namespace vellora
