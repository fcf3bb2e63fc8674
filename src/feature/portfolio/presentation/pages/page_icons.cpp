/*
 * Draws small line icons straight onto a painter, with the lengths taken as shares of the box
 * given, so one routine serves any size. The four icon functions each save the painter, draw and
 * restore it, so the caller's pen, brush and transform survive. pixmap runs one of them on a
 * transparent image sized for the pixel ratio, and arrowArc draws both halves of the sync icon.
 */
#include "feature/portfolio/presentation/pages/page_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vellora::PageIcons {

namespace {
// An arc of the circle in box (angles in degrees, counter-clockwise from three o'clock)
// ending in an arrowhead that points along the arc's direction.
void arrowArc(QPainter &painter, const QRectF &circle, double startDeg, double spanDeg,
    const QColor &color, double stroke)
{
    QPen pen(color, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, so a span of -120 is passed as -1920; a negative
    // span runs clockwise.
    painter.drawArc(circle, qRound(startDeg * 16), qRound(spanDeg * 16));

    const double end = qDegreesToRadians(startDeg + spanDeg);
    const QPointF centre = circle.center();
    const double radius = circle.width() / 2;
    // Screen y grows downwards, hence the minus signs.
    const QPointF tip(centre.x() + radius * qCos(end), centre.y() - radius * qSin(end));
    const double direction = spanDeg >= 0 ? 1 : -1;
    // The tangent at the arc's end, reversed for a clockwise span. An arc from 160 over -120
    // degrees ends at 40, which gives about (0.64, 0.77): right and down on the screen, so
    // clockwise.
    const QPointF along(-qSin(end) * direction, -qCos(end) * direction);
    const QPointF across(qCos(end), -qSin(end));
    const double head = stroke * 2.2;
    QPainterPath arrow;
    arrow.moveTo(tip + along * head);
    arrow.lineTo(tip + across * head);
    arrow.lineTo(tip - across * head);
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(arrow);
}
} // namespace

void paintSync(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = box.width() * 0.09;
    const QRectF circle = box.adjusted(
        box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
    // Two arcs chasing each other clockwise.
    arrowArc(painter, circle, 160, -120, color, stroke);
    // Half a turn from the first arc: they end at 40 and -140 degrees, and the 60 degrees left
    // free after each end make room for the arrowheads.
    arrowArc(painter, circle, -20, -120, color, stroke);
    painter.restore();
}

void paintLinks(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, box.width() * 0.09, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Two chain links, tilted, overlapping in the middle.
    painter.translate(box.center());
    painter.rotate(-45);
    const double w = box.width() * 0.42;
    const double h = box.height() * 0.26;
    // Along the tilted axis the links run from -0.9 w to 0.1 w and from -0.1 w to 0.9 w, so they
    // share 0.2 w around the centre.
    painter.drawRoundedRect(QRectF(-w * 0.9, -h / 2, w, h), h / 2, h / 2);
    painter.drawRoundedRect(QRectF(-w * 0.1, -h / 2, w, h), h / 2, h / 2);
    painter.restore();
}

void paintMoreVertical(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double radius = box.width() * 0.09;
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(
            QPointF(box.center().x(), box.center().y() + i * box.height() * 0.25), radius, radius);
    painter.restore();
}

void paintLogout(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    const double stroke = s * 0.1;
    QPen pen(color, stroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    // The door, open on the right.
    QPainterPath door;
    door.moveTo(box.left() + s * 0.55, box.top() + s * 0.15);
    door.lineTo(box.left() + s * 0.15, box.top() + s * 0.15);
    door.lineTo(box.left() + s * 0.15, box.top() + s * 0.85);
    door.lineTo(box.left() + s * 0.55, box.top() + s * 0.85);
    painter.drawPath(door);
    // The arrow leaving through it.
    const double y = box.center().y();
    // The square cap adds half a stroke (0.05 s) at each end: the shaft reaches 0.85 s and still
    // stops short of the head's point at 0.88 s.
    painter.drawLine(QPointF(box.left() + s * 0.4, y), QPointF(box.left() + s * 0.8, y));
    QPainterPath head;
    head.moveTo(box.left() + s * 0.68, y - s * 0.18);
    head.lineTo(box.left() + s * 0.88, y);
    head.lineTo(box.left() + s * 0.68, y + s * 0.18);
    painter.drawPath(head);
    painter.restore();
}

QPixmap pixmap(Painter paint, double size, const QColor &color, double devicePixelRatio)
{
    // Rounded up so that no edge is cut: 15 at a ratio of 1.5 is 22.5, hence 23 pixels. At least
    // 1, because a pixmap of size 0 is null and cannot be painted on.
    const int pixels = qMax(1, qCeil(size * devicePixelRatio));
    QPixmap image(pixels, pixels);
    // Must come before the painter starts, so that paint works in logical units and its box stays
    // size by size at whatever ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, size, size), color);
    return image;
}

} // namespace vellora::PageIcons
