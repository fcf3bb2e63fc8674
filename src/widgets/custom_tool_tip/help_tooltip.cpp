/*
 * Runs the life of a help bubble from its trigger: measure, place, show, fade, remove. The first
 * show event queues a measurement with an invisible bubble in the window, and the size it leaves
 * in m_overlayBox feeds the placement whenever the overlay opens. Taps, keys, the timeout, a
 * window resize and the controller all lead to the same coroutine, _hideOverlay. A set m_overlay
 * means the bubble is open or still fading out, and it is cleared only after the fade. The overlay
 * and the measuring bubble are children of the window, so guarded pointers track them.
 */
#include "widgets/custom_tool_tip/help_tooltip.h"

#include "widgets/custom_tool_tip/bubble.h"
#include "widgets/custom_tool_tip/help_tooltip_controller.h"
#include "widgets/custom_tool_tip/help_tooltip_overlay.h"
#include "widgets/custom_tool_tip/position_manager.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Runs once the event loop has finished the current round, where the pending paint of the
// current frame happens.
void afterFrame(QObject *context, std::function<void()> step)
{
    // With a context object, the step is dropped if that object is destroyed before the timer
    // fires.
    QTimer::singleShot(0, context, std::move(step));
}
} // namespace

HelpTooltip::HelpTooltip(HelpTooltipConfiguration configuration, QWidget *parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
{
    setObjectName(QStringLiteral("helpTooltip"));
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab like any other control; a tap does not take the keyboard.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Help"));
    setAccessibleDescription(m_configuration.content.text);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_configuration.child) {
        m_trigger = m_configuration.child();
        // Taps on the trigger are the tooltip's own.
        m_trigger->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_trigger);
    }

    if (m_configuration.controller) {
        // The controller may outlive this tooltip, so the stored operation holds a guarded pointer
        // and does nothing once the tooltip is gone.
        QPointer<HelpTooltip> self(this);
        m_configuration.controller->attach([self]() -> QCoro::Task<> {
            if (self)
                co_await self->_hideOverlay();
        });
    }
}

// Children of the window are not deleted along with this widget, so both bubbles are deleted here.
// A hide still waiting for its fade finds its guarded pointer null and stops without reporting,
// which leaves the report to this destructor.
HelpTooltip::~HelpTooltip()
{
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    delete m_measuringBubble.data();
    if (m_overlay) {
        delete m_overlay.data();
        if (m_configuration.controller)
            m_configuration.controller->notify(TooltipStatus::hidden);
    }
}

bool HelpTooltip::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        observeWindow();
        // Later show events, such as those after a hide and show of the page, do not queue the
        // first measurement again.
        if (!m_measurementScheduled) {
            m_measurementScheduled = true;
            afterFrame(this, [this] { _loadHiddenOverlay(); });
        }
        break;
    case QEvent::ParentChange:
        observeWindow();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void HelpTooltip::observeWindow()
{
    QWidget *current = window();
    if (current == m_observedWindow)
        return;
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    m_observedWindow = current;
    if (current != this)
        current->installEventFilter(this);
}

bool HelpTooltip::eventFilter(QObject *watched, QEvent *event)
{
    // Any change of the window's metrics closes the bubble: its placement would be stale.
    if (watched == m_observedWindow && event->type() == QEvent::Resize && m_overlay)
        _hideOverlay();
    return QWidget::eventFilter(watched, event);
}

void HelpTooltip::setDistance(double distance)
{
    m_configuration.distance = distance;
    if (m_overlay)
        _hideOverlay();
    // After a completed measurement a new one is queued. A second call before that has run returns
    // here, since the queued step serves both.
    if (!m_measured)
        return;
    m_measured = false;
    afterFrame(this, [this] { _loadHiddenOverlay(); });
}

void HelpTooltip::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _toggleOverlay();
        return;
    case Qt::Key_Escape:
        // Escape is consumed only while a bubble is open; otherwise it goes to the base class, so
        // that a parent such as a dialog can still react to it.
        if (m_overlay) {
            _hideOverlay();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void HelpTooltip::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    // The trigger fills the control; the ring goes round it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The inset of 1 is half the pen's width of 2, which keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

void HelpTooltip::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void HelpTooltip::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Dragging off the control before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _toggleOverlay();
}

bool HelpTooltip::isPartOfScreen() const
{
    const QWidget *top = window();
    return top != this && isVisibleTo(top) && top->isVisible();
}

// m_overlay stays set during the fade-out, so a tap in that time starts another hide and not a
// second bubble. Whichever hide finishes first clears m_overlay, and the other then returns
// without reporting again.
void HelpTooltip::_toggleOverlay()
{
    if (m_overlay)
        _hideOverlay();
    else
        _showOverlay();
}

void HelpTooltip::_showOverlay(QWidget *layer)
{
    if (!layer)
        layer = window();
    if (!layer || layer == this)
        return;

    const PositionManager manager(ElementBox { arrowSize.width(), arrowSize.height() },
        _getTriggerSize(), m_overlayBox, _getScreenSize(), m_configuration.distance, 10);
    const ToolTipElementsDisplay placement = manager.load(m_configuration.position);

    QPointer<HelpTooltip> self(this);
    auto *overlay = new HelpTooltipOverlay(
        placement, [self] { return self ? self->_getTriggerSize() : ElementBox {}; }, arrowSize,
        m_configuration,
        [self] {
            if (self)
                self->_hideOverlay();
        },
        layer);
    m_overlay = overlay;

    if (m_configuration.controller)
        m_configuration.controller->notify(TooltipStatus::showing);

    overlay->show();
    overlay->raise();
    // The overlay starts at opacity 0; waiting one round lets it be laid out and painted before
    // the fade-in begins.
    afterFrame(overlay, [overlay] { overlay->showBubble(); });
    if (m_configuration.timeout.count() > 0) {
        // The overlay is the timer's context, so a timeout left from an earlier showing dies with
        // its overlay and cannot close a later one. The time runs from opening and includes the
        // fade-in.
        QTimer::singleShot(m_configuration.timeout, overlay, [self] {
            if (self)
                self->_hideOverlay();
        });
    }
}

QCoro::Task<> HelpTooltip::_hideOverlay()
{
    QPointer<HelpTooltip> self(this);
    QPointer<HelpTooltipOverlay> overlay = m_overlay;
    if (!overlay)
        co_return;
    co_await overlay->hideBubble();
    // Another hide may have finished while this one was fading out.
    if (!self || !overlay || m_overlay != overlay)
        co_return;
    // Cleared before the report, so that a listener called from notify already sees isShowing() as
    // false.
    m_overlay = nullptr;
    if (m_configuration.controller)
        m_configuration.controller->notify(TooltipStatus::hidden);
    overlay->hide();
    // With no fade this coroutine can run straight through inside the overlay's own mouse handler
    // or refreshTrigger, so the overlay must outlive the current call.
    overlay->deleteLater();
}

void HelpTooltip::_loadHiddenOverlay()
{
    QWidget *layer = window();
    if (m_measured || layer == this)
        return;
    // Content, padding and width limit match those of the shown bubble, so both get the same size;
    // in a window 1000 wide the limit is 400. White and the default corners do not affect the
    // measurement.
    auto *bubble = new Bubble(m_configuration.content, m_configuration.padding, Qt::white,
        BubbleCorners {}, Bubble::maxWidthFactor * layer->width(), layer);
    bubble->setObjectName(QStringLiteral("helpTooltipMeasuringBubble"));
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *invisible = new QGraphicsOpacityEffect(bubble);
    invisible->setOpacity(0);
    bubble->setGraphicsEffect(invisible);
    const QSizeF size = bubble->bubbleSize();
    bubble->placeAt(
        QPointF((layer->width() - size.width()) / 2, (layer->height() - size.height()) / 2));
    bubble->show();
    m_measuringBubble = bubble;
    afterFrame(this, [this] { _getHiddenOverlaySize(); });
}

void HelpTooltip::_getHiddenOverlaySize()
{
    if (!m_measuringBubble)
        return;
    // A size is kept only if the trigger is still on screen, but the measuring bubble is removed
    // either way.
    if (isPartOfScreen()) {
        const QSizeF size = m_measuringBubble->bubbleSize();
        m_overlayBox = ElementBox { size.width(), size.height() };
        m_measured = true;
    }
    delete m_measuringBubble.data();
}

// Gives the trigger's box in window coordinates. Reading it has a side effect: when the trigger is
// no longer on screen, an open bubble is hidden and a box of zeros is returned.
ElementBox HelpTooltip::_getTriggerSize()
{
    if (!isPartOfScreen()) {
        _hideOverlay();
        return {};
    }
    const QPoint topLeft = mapTo(window(), QPoint(0, 0));
    return ElementBox { double(width()), double(height()), double(topLeft.x()),
        double(topLeft.y()) };
}

ElementBox HelpTooltip::_getScreenSize() const
{
    const QWidget *top = window();
    return ElementBox { double(top->width()), double(top->height()) };
}

} // namespace vellora
