/*
 * Draws a turning icon and its caption, centred together as one block. A looping animation holds
 * the angle and asks for a repaint at its value changes, and paintEvent reads the current angle
 * each time it runs. sizeHint measures the same block that paintEvent centres, so a change to the
 * gap, font or icon size has to reach both.
 */
#include "feature/portfolio/presentation/pages/sync_icon_with_text.h"

#include "feature/portfolio/presentation/pages/page_icons.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vellora {

namespace {
constexpr int gap = 8;
}

QFont SyncIconWithText::textFont()
{
    return Theme::font(16, 600);
}

SyncIconWithText::SyncIconWithText(QWidget *parent)
    : QWidget(parent)
    , _controller(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("syncIconWithText"));
    setFont(textFont());
    setAccessibleName(text());
    _controller->setStartValue(0.0);
    _controller->setEndValue(360.0);
    _controller->setDuration(1000);
    // A count of -1 loops until the animation is stopped or destroyed. 360 degrees looks the same
    // as 0, so the wrap shows no jump.
    _controller->setLoopCount(-1);
    connect(_controller, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    _controller->start();
}

SyncIconWithText::~SyncIconWithText() = default;

double SyncIconWithText::angle() const
{
    return _controller->currentValue().toDouble();
}

QSize SyncIconWithText::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    return QSize(
        iconSize + gap + metrics.horizontalAdvance(text()), qMax(iconSize, metrics.height()));
}

void SyncIconWithText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize content = sizeHint();
    const double left = (width() - content.width()) / 2.0;
    const QRectF icon(left, (height() - iconSize) / 2.0, iconSize, iconSize);
    painter.save();
    // rotate turns about the painter's origin, so the origin goes to the icon's centre first and
    // back afterwards. Without this the icon would circle the widget's corner.
    painter.translate(icon.center());
    painter.rotate(angle()); // positive angles turn clockwise on screen
    painter.translate(-icon.center());
    PageIcons::paintSync(painter, icon, Qt::white);
    painter.restore();

    painter.setFont(textFont());
    painter.setPen(Qt::white);
    const QRectF label(icon.right() + gap, 0, width() - icon.right() - gap, height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace vellora
