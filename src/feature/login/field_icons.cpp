/*
 * Draws the envelope and padlock icons in code, in whatever colour and size the caller asks for.
 * Both hand their strokes to one helper that prepares a transparent pixmap, and give coordinates
 * as fractions of the side, so the shapes scale together.
 */
#include "feature/login/field_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace vellora {

namespace {
QIcon drawn(int size, const std::function<void(QPainter &, double)> &draw)
{
    // At ratio 2 a size of 20 gives a 40 by 40 pixel pixmap that is still painted in units of 0 to
    // 20, which keeps the lines sharp.
    const qreal ratio = qMax<qreal>(1, qApp ? qApp->devicePixelRatio() : 1);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, size);
    return QIcon(pixmap);
}
} // namespace

QIcon envelopeIcon(QColor color, int size)
{
    return drawn(size, [color](QPainter &painter, double s) {
        painter.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QRectF body(s * 0.12, s * 0.25, s * 0.76, s * 0.52);
        painter.drawRoundedRect(body, s * 0.06, s * 0.06);
        QPainterPath flap;
        flap.moveTo(body.left() + s * 0.03, body.top() + s * 0.04);
        flap.lineTo(s * 0.5, s * 0.54);
        flap.lineTo(body.right() - s * 0.03, body.top() + s * 0.04);
        painter.drawPath(flap);
    });
}

QIcon padlockIcon(QColor color, int size)
{
    return drawn(size, [color](QPainter &painter, double s) {
        painter.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRoundedRect(QRectF(s * 0.2, s * 0.44, s * 0.6, s * 0.44), s * 0.06, s * 0.06);
        QPainterPath shackle;
        shackle.moveTo(s * 0.32, s * 0.44);
        shackle.lineTo(s * 0.32, s * 0.32);
        // Starts at the left end and sweeps clockwise over the top, ending at 0.68 across, level
        // with its start.
        shackle.arcTo(QRectF(s * 0.32, s * 0.14, s * 0.36, s * 0.36), 180, -180);
        shackle.lineTo(s * 0.68, s * 0.44);
        painter.drawPath(shackle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.64), s * 0.06, s * 0.06);
    });
}

} // namespace vellora
