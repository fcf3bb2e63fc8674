/*
 * Draws simple icons with QPainter inside a given box, each paint function saving and restoring
 * the painter's state around its own changes. Apart from the spinner, the shapes are laid out on a
 * 24-unit grid whose unit comes from the box's width alone, so a square box is expected. icon()
 * wraps the arrow and close shapes into a QIcon made from fixed 96-pixel pixmaps.
 */
#include "media/media_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vellora::MediaIcons {

void paintSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal turn)
{
    const qreal stroke = qMax<qreal>(2, box.width() / 9);
    // The pen is centred on the arc, so half its width is taken off each side to keep the stroke
    // inside the box.
    const QRectF arc = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    // drawArc counts sixteenths of a degree, anticlockwise from three o'clock; the minus makes
    // growing turns run clockwise. A turn of 0.25 gives -1440, which is six o'clock.
    const int start = int(-turn * 360 * 16);
    painter.drawArc(arc, start, 270 * 16);
    painter.restore();
}

void paintErrorOutline(QPainter &painter, const QRectF &box, const QColor &color)
{
    // A ring with an exclamation mark, on a 24-unit grid.
    const qreal s = box.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.setPen(QPen(color, 2 * s));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12 * s, 12 * s), 9 * s, 9 * s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(QRectF(11 * s, 7 * s, 2 * s, 6 * s));
    painter.drawRect(QRectF(11 * s, 15 * s, 2 * s, 2 * s));
    painter.restore();
}

void paintPlayCircle(QPainter &painter, const QRectF &box, const QColor &color)
{
    const qreal s = box.width() / 24.0;
    QPainterPath circle;
    circle.addEllipse(QPointF(12 * s, 12 * s), 10 * s, 10 * s);
    QPainterPath triangle;
    triangle.moveTo(10 * s, 16.5 * s);
    triangle.lineTo(16 * s, 12 * s);
    triangle.lineTo(10 * s, 7.5 * s);
    triangle.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The triangle is cut out rather than painted over, so whatever lies behind the icon shows
    // through it.
    painter.fillPath(circle.subtracted(triangle), color);
    painter.restore();
}

void paintClose(QPainter &painter, const QRectF &box, const QColor &color)
{
    const qreal s = box.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(QPointF(6 * s, 6 * s), QPointF(18 * s, 18 * s));
    painter.drawLine(QPointF(18 * s, 6 * s), QPointF(6 * s, 18 * s));
    painter.restore();
}

void paintArrow(QPainter &painter, const QRectF &box, const QColor &color, bool forward)
{
    const qreal s = box.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    if (forward) {
        // Mirrors the left arrow within the box: x becomes 24 - x, so the tip at 5 lands on 19.
        // Scaling first would throw it out of the box to the left.
        painter.translate(24 * s, 0);
        painter.scale(-1, 1);
    }
    painter.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawLine(QPointF(5 * s, 12 * s), QPointF(20 * s, 12 * s));
    QPainterPath head;
    head.moveTo(12 * s, 5 * s);
    head.lineTo(5 * s, 12 * s);
    head.lineTo(12 * s, 19 * s);
    painter.drawPath(head);
    painter.restore();
}

QIcon icon(Kind kind, const QColor &color, const QColor &disabledColor)
{
    const auto draw = [kind](const QColor &c) {
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QRectF box(0, 0, 96, 96);
        switch (kind) {
        case Kind::Back:
            paintArrow(painter, box, c, false);
            break;
        case Kind::Forward:
            paintArrow(painter, box, c, true);
            break;
        case Kind::Close:
            paintClose(painter, box, c);
            break;
        }
        return pixmap;
    };
    QIcon result;
    result.addPixmap(draw(color), QIcon::Normal);
    // Without a valid disabledColor, the default, no disabled pixmap is added and Qt derives that
    // look from the normal one.
    if (disabledColor.isValid())
        result.addPixmap(draw(disabledColor), QIcon::Disabled);
    return result;
}

} // namespace vellora::MediaIcons
