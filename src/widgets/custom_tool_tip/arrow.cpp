/*
 * Draws a tooltip pointer from two base outlines that are turned and mirrored to suit its
 * position. _getTriangle picks the outline and its orientation, outline builds it in the unturned
 * size, and _getElement maps it into the frame that occupiedSize gives. placeAt splits the wanted
 * position into whole-pixel geometry and a fraction, which paintEvent adds back as a translation.
 */
#include "widgets/custom_tool_tip/arrow.h"

#include <QPainter>
#include <QTransform>
#include <cmath>

namespace vellora {

Arrow::Arrow(QColor color, TooltipPosition position, QSizeF size, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_position(position)
    , m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Gives the widget its size before a caller places it.
    placeAt({});
}

void Arrow::placeAt(QPointF topLeft)
{
    // Rounding down, not towards zero, keeps the offset from 0 up to 1 for negative positions too:
    // -3.25 becomes -4 with an offset of 0.75.
    const QPoint whole(int(std::floor(topLeft.x())), int(std::floor(topLeft.y())));
    m_offset = topLeft - QPointF(whole);
    const QSizeF occupied = occupiedSize(m_position, m_size);
    // The size is rounded up to hold the shifted outline: a width of 16 at x 20.5 needs 17 pixels.
    setGeometry(QRect(whole,
        QSize(int(std::ceil(occupied.width() + m_offset.x())),
            int(std::ceil(occupied.height() + m_offset.y())))));
    update();
}

Arrow::Orientation Arrow::_getTriangle(TooltipPosition position)
{
    using P = TooltipPosition;
    switch (position) {
    case P::topStart:
        return { Shape::Corner, 0, false, false };
    case P::topCenter:
        return { Shape::Triangle, 0, false, false };
    case P::topEnd:
        return { Shape::Corner, 0, true, false };
    case P::rightStart:
        return { Shape::Corner, 1, false, false };
    case P::rightCenter:
        return { Shape::Triangle, 1, false, false };
    case P::rightEnd:
        return { Shape::Corner, 1, false, true };
    case P::bottomStart:
        return { Shape::Corner, 0, false, true };
    case P::bottomCenter:
        return { Shape::Triangle, 2, false, false };
    case P::bottomEnd:
        return { Shape::Corner, 0, true, true };
    // Three turns bring the corner's tip to the bottom right, so the start case mirrors here. One
    // turn brings it to the top left, so on the right side the end case mirrors instead.
    case P::leftStart:
        return { Shape::Corner, 3, false, true };
    case P::leftCenter:
        return { Shape::Triangle, 3, false, false };
    case P::leftEnd:
        return { Shape::Corner, 3, false, false };
    }
    return { Shape::Triangle, 0, false, false };
}

QPainterPath Arrow::outline(Shape shape, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(0, 0);
    if (shape == Shape::Corner) {
        path.lineTo(0, 0.69 * h);
        path.cubicTo(0, 0.95 * h, 0.18 * w, 1.09 * h, 0.31 * w, 0.93 * h);
        path.lineTo(w, 0);
        path.lineTo(0, 0);
        path.lineTo(0, 0.69 * h);
    } else {
        path.lineTo(0.66 * w, 0.86 * h);
        // For 16 x 10 the sides end at (10.56, 8.6) and (5.44, 8.6), and this curve between them
        // rounds the tip.
        path.cubicTo(0.58 * w, 1.05 * h, 0.42 * w, 1.05 * h, 0.34 * w, 0.86 * h);
        path.lineTo(0, 0);
        path.lineTo(w, 0);
        path.lineTo(0.66 * w, 0.86 * h);
    }
    return path;
}

QSizeF Arrow::occupiedSize(TooltipPosition position, QSizeF size)
{
    // An odd number of quarter turns swaps the sides: 16 x 10 occupies 10 x 16.
    return _getTriangle(position).quarterTurns % 2 ? size.transposed() : size;
}

QPainterPath Arrow::_getElement(TooltipPosition position, QSizeF size)
{
    const Orientation orientation = _getTriangle(position);
    const QSizeF turned = occupiedSize(position, size);

    // Turn about the unturned frame's centre and land the turned frame at the origin, then
    // mirror about the turned frame's centre.
    QTransform transform;
    // Points pass through these calls from the last to the first. For rightStart at 16 x 10, (0,
    // 0) is centred to (-8, -5), turned to (5, -8) and shifted to (10, 0), the top right of the
    // turned frame.
    transform.translate(turned.width() / 2, turned.height() / 2);
    transform.scale(orientation.mirrorLeftRight ? -1 : 1, orientation.mirrorTopBottom ? -1 : 1);
    transform.rotate(90.0 * orientation.quarterTurns);
    transform.translate(-size.width() / 2, -size.height() / 2);
    QPainterPath path = transform.map(outline(orientation.shape, size));
    path.setFillRule(Qt::WindingFill);
    return path;
}

void Arrow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(m_offset);
    painter.fillPath(_getElement(m_position, m_size), m_color);
}

} // namespace vellora
