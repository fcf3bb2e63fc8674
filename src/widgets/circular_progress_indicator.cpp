/*
 * Draws a three-quarter arc whose start angle follows a looping animation. Each value change
 * merely requests a repaint, and paintEvent reads the current angle back from the animation.
 * Showing the widget starts the animation and hiding it stops it.
 */
#include "widgets/circular_progress_indicator.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vellora {

CircularProgressIndicator::CircularProgressIndicator(QColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    // -1 repeats until stop(); 360 draws the same arc as 0, so the wrap does not show.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// Only turn while visible, so that a hidden indicator costs nothing.
void CircularProgressIndicator::showEvent(QShowEvent *)
{
    m_turn->start();
}

void CircularProgressIndicator::hideEvent(QHideEvent *)
{
    m_turn->stop();
}

void CircularProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = 4;
    // Half the pen lies outside the path, so a 36 pixel widget gets a 32 pixel box from 2 to 34.
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QPen arc(m_color, pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Negated below so that a growing angle turns clockwise: 90 gives a start of -1440.
    const double angle = m_turn->currentValue().toDouble();
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    painter.drawArc(box, int(-angle * 16), 270 * 16);
}

} // namespace vellora
