/*
 * Paints a white antialiased card and builds plain-text labels that take their colour from the
 * palette.
 */
#include "widgets/rounded_card.h"

#include "core/screen_util.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

void RoundedCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Pixels outside the rounded corners are left unpainted, so what lies behind the card shows
    // there.
    path.addRoundedRect(QRectF(rect()), r(20), r(20));
    painter.fillPath(path, Qt::white);
}

QLabel *plainTextLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace vellora
