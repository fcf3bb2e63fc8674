/*
 * Draws the controls' icons with QPainter. Heart, error mark and arrow are laid out in a 24-unit
 * square and mapped into the target box by unitsToBox, while the spinner and check box compute
 * their shapes straight from the box. Each paint function saves the painter and restores it at the
 * end, so its pen, brush and antialiasing do not reach the caller's later drawing.
 */
#include "feature/portfolio/presentation/controls/control_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

namespace {

// The heart in a 24-unit box.
const QPainterPath &heartPath()
{
    // Built on the first call and then shared; callers map it into a new path and leave this one
    // unchanged.
    static const QPainterPath path = [] {
        QPainterPath p;
        p.moveTo(12, 21.35);
        p.lineTo(10.55, 20.03);
        p.cubicTo(5.4, 15.36, 2, 12.28, 2, 8.5);
        p.cubicTo(2, 5.42, 4.42, 3, 7.5, 3);
        p.cubicTo(9.24, 3, 10.91, 3.81, 12, 5.09);
        p.cubicTo(13.09, 3.81, 14.76, 3, 16.5, 3);
        p.cubicTo(19.58, 3, 22, 5.42, 22, 8.5);
        p.cubicTo(22, 12.28, 18.6, 15.36, 13.45, 20.04);
        p.closeSubpath();
        return p;
    }();
    return path;
}

QTransform unitsToBox(const QRectF &box)
{
    const double side = qMin(box.width(), box.height());
    const double scale = side / 24.0;
    QTransform transform;
    // QTransform applies the later call to points first, so they are scaled and then moved. A 48
    // by 24 box at the origin gives scale 1 and offset (12, 0), which centres the square.
    transform.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    transform.scale(scale, scale);
    return transform;
}

} // namespace

void paintHeart(QPainter &painter, const QRectF &box, bool filled, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform transform = unitsToBox(box);
    const QPainterPath path = transform.map(heartPath());
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
    } else {
        // The outline sits inside the filled shape, 2 units thick.
        painter.setPen(
            QPen(color, 2 * transform.m11(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // Points are shrunk to 90 percent about (12, 12.2), leaving room for the outer half of the
        // stroke: the left edge moves from 2 to 3, and the stroke reaches back to 2.
        QTransform inset = transform;
        inset.translate(12, 12.2);
        inset.scale(0.9, 0.9);
        inset.translate(-12, -12.2);
        painter.drawPath(inset.map(heartPath()));
    }
    painter.restore();
}

void paintErrorOutline(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform t = unitsToBox(box);
    const double unit = t.m11();
    painter.setPen(QPen(color, 2 * unit));
    painter.setBrush(Qt::NoBrush);
    const QPointF centre = t.map(QPointF(12, 12));
    // With half the stroke added, the radius of 9 reaches 10 units, so the ring spans 2 to 22.
    painter.drawEllipse(centre, 9 * unit, 9 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(t.mapRect(QRectF(11, 7, 2, 6)));
    painter.drawRect(t.mapRect(QRectF(11, 15, 2, 2)));
    painter.restore();
}

void paintDropDownArrow(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform t = unitsToBox(box);
    QPainterPath arrow;
    arrow.moveTo(7, 10);
    arrow.lineTo(12, 15);
    arrow.lineTo(17, 10);
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(t.map(arrow));
    painter.restore();
}

void paintSpinner(QPainter &painter, const QRectF &box, double turn, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = qMax(2.0, box.width() / 9);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    // The pen straddles its line, so half a stroke of inset keeps the arc within the box.
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The 90
    // starts the arc at the top and the minus turns it clockwise: a turn of 0.25 gives 0, three
    // o'clock.
    const int start = int(-turn * 360 * 16) + 90 * 16;
    painter.drawArc(ring, start, 270 * 16);
    painter.restore();
}

void paintCheckBox(QPainter &painter, const QRectF &box, bool ticked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ticked ? Qt::black : QColor(0x75, 0x75, 0x75), 2));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    if (ticked) {
        QPainterPath tick;
        // Fractions of the box let the tick scale with it; a 20-pixel box at the origin gives
        // (4.4, 10.4), (8.4, 14.4) and (15.6, 6).
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter.setPen(QPen(
            Qt::black, qMax(2.0, box.width() / 8), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.restore();
}

} // namespace vellora
