#pragma once

#include "widgets/custom_tool_tip/element_box.h"
#include "widgets/custom_tool_tip/help_tooltip_configuration.h"
#include "widgets/custom_tool_tip/tool_tip_elements_display.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;

namespace vellora {

class Arrow;
class Bubble;

// The shown bubble: a layer over the whole window holding the bubble, the arrow and a second
// copy of the trigger. Only those three take taps; everywhere else taps go through to the
// screen beneath, unless the modal layer is on.
class HelpTooltipOverlay final : public QWidget
{
    Q_OBJECT

public:
    HelpTooltipOverlay(ToolTipElementsDisplay placement, std::function<ElementBox()> triggerBox,
        QSizeF arrowSize, const HelpTooltipConfiguration &configuration,
        std::function<void()> hideOverlay, QWidget *layer);

    // Fade in and fade out; each completes once the fade is over.
    QCoro::Task<> showBubble();
    QCoro::Task<> hideBubble();

    double opacity() const { return m_opacity; }
    const ToolTipElementsDisplay &placement() const { return m_placement; }
    Bubble *bubble() const { return m_bubble; }
    Arrow *arrow() const { return m_arrow; }
    QWidget *triggerCopy() const { return m_triggerCopy; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setOpacity(double opacity);
    QCoro::Task<> fadeTo(double opacity, std::chrono::milliseconds duration);
    void refreshTrigger();
    void updateMask();

    ToolTipElementsDisplay m_placement;
    std::function<ElementBox()> m_triggerBox;
    std::function<void()> m_hideOverlay;
    bool m_modalVisible;
    ModalConfiguration m_modalStyle;
    std::chrono::milliseconds m_appearDuration;
    std::chrono::milliseconds m_disappearDuration;
    Bubble *m_bubble = nullptr;
    Arrow *m_arrow = nullptr;
    QPointer<QWidget> m_triggerCopy;
    QGraphicsOpacityEffect *m_effect = nullptr;
    double m_opacity = 0;
    bool m_triggerRefreshQueued = false;
};

} // namespace vellora
