/*
 * Paints an information sign from a ring and two bars, each measure a fraction of one size, so it
 * stays sharp at every scale. A new size refits the widget and repaints it.
 */
#include "feature/login/info_icon.h"

#include <QPainter>
#include <cmath>

namespace vellora {

InfoIcon::InfoIcon(QColor color, double size, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    setAccessibleName(QStringLiteral("Information"));
    setIconSize(size);
}

void InfoIcon::setIconSize(double size)
{
    m_size = size;
    // Rounded up so that a fractional size is not cut off: 20.5 gives a square of 21 pixels.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    update();
}

QSize InfoIcon::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return { side, side };
}

void InfoIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = m_size;
    const QPointF centre(s / 2, s / 2);
    painter.setPen(QPen(m_color, s * 0.083));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, s * 0.375, s * 0.375);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRect(QRectF(s * 0.4583, s * 0.4583, s * 0.0833, s * 0.25));
    painter.drawRect(QRectF(s * 0.4583, s * 0.2917, s * 0.0833, s * 0.0833));
}

} // namespace vellora
