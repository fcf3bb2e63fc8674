/*
 * Covers the window with a layer that holds the bubble, its arrow and a copy of the trigger, and
 * fades them as one. Position and corners arrive ready in the placement; the constructor builds
 * the children from it and then cuts the mask to their geometry. Each repaint queues a check that
 * moves the copy after the real trigger. Closing is left to the owner through m_hideOverlay, while
 * hideBubble does no more than fade.
 */
#include "widgets/custom_tool_tip/help_tooltip_overlay.h"

#include "widgets/custom_tool_tip/arrow.h"
#include "widgets/custom_tool_tip/bubble.h"

#include <QCoro/QCoroTimer>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <cmath>

namespace vellora {

HelpTooltipOverlay::HelpTooltipOverlay(ToolTipElementsDisplay placement,
    std::function<ElementBox()> triggerBox, QSizeF arrowSize,
    const HelpTooltipConfiguration &configuration, std::function<void()> hideOverlay,
    QWidget *layer)
    : QWidget(layer)
    , m_placement(placement)
    , m_triggerBox(std::move(triggerBox))
    , m_hideOverlay(std::move(hideOverlay))
    , m_modalVisible(configuration.modalVisible)
    , m_modalStyle(configuration.modalStyle)
    , m_appearDuration(configuration.appearDuration)
    , m_disappearDuration(configuration.disappearDuration)
{
    setObjectName(QStringLiteral("helpTooltipOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The size is taken once; the layer does not follow a resize, because HelpTooltip closes the
    // bubble when the window is resized.
    setGeometry(layer->rect());

    m_bubble = new Bubble(configuration.content, configuration.padding, configuration.color,
        placement.corners, Bubble::maxWidthFactor * layer->width(), this);
    m_bubble->setObjectName(QStringLiteral("helpTooltipBubble"));
    m_bubble->placeAt(placement.bubble.topLeft());

    // placement.arrow carries a position but no size, so the size is passed separately. Created
    // after the bubble, the arrow is stacked above it, and the trigger copy above both.
    if (configuration.arrowVisible) {
        m_arrow = new Arrow(configuration.color, placement.position, arrowSize, this);
        m_arrow->setObjectName(QStringLiteral("helpTooltipArrow"));
        m_arrow->placeAt(placement.arrow.topLeft());
    }

    if (configuration.triggerAboveOverlay && configuration.child) {
        m_triggerCopy = configuration.child();
        m_triggerCopy->setParent(this);
        m_triggerCopy->setObjectName(QStringLiteral("helpTooltipTriggerCopy"));
        // Taps on the copy are the overlay's own.
        m_triggerCopy->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_triggerCopy->setGeometry(m_triggerBox().rect().toRect());
    }

    setOpacity(0);
    // Must come after the children are placed, since the mask is built from their geometry.
    updateMask();
}

void HelpTooltipOverlay::setOpacity(double opacity)
{
    m_opacity = opacity;
    // The effect renders through an off-screen buffer; only keep it while it is needed.
    if (opacity >= 1) {
        // Qt deletes the installed effect here, so m_effect has to be reset; a later fade-out then
        // creates a new one.
        setGraphicsEffect(nullptr);
        m_effect = nullptr;
    } else {
        if (!m_effect) {
            m_effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(m_effect);
        }
        m_effect->setOpacity(opacity);
    }
    update();
}

QCoro::Task<> HelpTooltipOverlay::fadeTo(double opacity, std::chrono::milliseconds duration)
{
    if (duration.count() <= 0) {
        setOpacity(opacity);
        co_return;
    }
    // The overlay may be deleted during the wait. The timer lives in the coroutine and not in the
    // overlay, so it still fires, and the null pointer then prevents any access to members.
    QPointer<HelpTooltipOverlay> self(this);
    auto *animation = new QVariantAnimation(this);
    // Starting from the current opacity avoids a jump: a hide called at 0.4 fades from 0.4 to 0.
    animation->setStartValue(m_opacity);
    animation->setEndValue(opacity);
    animation->setDuration(int(duration.count()));
    connect(animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { setOpacity(value.toDouble()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
    // Sets the exact end value even if the animation's last step has not arrived yet.
    if (self)
        setOpacity(opacity);
}

QCoro::Task<> HelpTooltipOverlay::showBubble()
{
    return fadeTo(1, m_appearDuration);
}

QCoro::Task<> HelpTooltipOverlay::hideBubble()
{
    return fadeTo(0, m_disappearDuration);
}

// A widget's mask limits both painting and mouse input, so taps outside the region reach the
// widgets beneath. The modal layer needs the whole area for both, hence no mask.
void HelpTooltipOverlay::updateMask()
{
    if (m_modalVisible) {
        clearMask();
        return;
    }
    QRegion region(m_bubble->geometry());
    if (m_arrow)
        region += m_arrow->geometry();
    if (m_triggerCopy)
        region += m_triggerCopy->geometry();
    setMask(region);
}

void HelpTooltipOverlay::refreshTrigger()
{
    // Reset first, so that a repaint caused by the move below can queue the next check.
    m_triggerRefreshQueued = false;
    // Reading the trigger's box hides the bubble when the trigger has left the screen.
    const QRect box = m_triggerBox().rect().toRect();
    // Moving only on a real change keeps repaint and refresh from triggering each other endlessly.
    // An empty box, as returned for a trigger off screen, leaves the copy where it is during the
    // fade-out.
    if (m_triggerCopy && box != m_triggerCopy->geometry() && !box.isEmpty()) {
        m_triggerCopy->setGeometry(box);
        updateMask();
    }
}

void HelpTooltipOverlay::paintEvent(QPaintEvent *)
{
    if (m_modalVisible) {
        QPainter painter(this);
        QColor modal = m_modalStyle.color;
        // The colour's own alpha counts as well: 0.5 with an opacity of 0.7 gives 0.35.
        modal.setAlphaF(float(modal.alphaF() * m_modalStyle.opacity));
        painter.fillRect(rect(), modal);
    }
    // The trigger copy follows the trigger at every redraw; moving widgets is not allowed
    // while painting, so it happens right after.
    if (!m_triggerRefreshQueued) {
        m_triggerRefreshQueued = true;
        QTimer::singleShot(0, this, &HelpTooltipOverlay::refreshTrigger);
    }
}

void HelpTooltipOverlay::mousePressEvent(QMouseEvent *event)
{
    // Taps on the bubble stay here instead of reaching the window behind it.
    event->accept();
}

void HelpTooltipOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release on the copy closes the bubble; one elsewhere on the layer is swallowed without
    // effect.
    if (m_triggerCopy && m_triggerCopy->geometry().contains(event->position().toPoint())
        && m_hideOverlay)
        m_hideOverlay();
}

} // namespace vellora
