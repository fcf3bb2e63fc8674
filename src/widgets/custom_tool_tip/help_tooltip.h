#pragma once

#include "widgets/custom_tool_tip/bubble.h"
#include "widgets/custom_tool_tip/element_box.h"
#include "widgets/custom_tool_tip/help_tooltip_configuration.h"
#include "widgets/custom_tool_tip/help_tooltip_overlay.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace vellora {

// A trigger that opens a bubble of help pointing at it, drawn above the window's contents.
//
//   first frame    -> an invisible bubble is laid out once to learn its size
//   tap on trigger, or Space/Enter with the keyboard on it
//                  -> hidden: placed and shown (controller: showing)
//                     shown:  hidden (controller: hidden)
//   window resized, scale changed, controller hide(), trigger gone -> hidden
//
// The bubble is placed when it opens and stays there until it is hidden.
class HelpTooltip final : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSizeF arrowSize { 16, 10 };

    explicit HelpTooltip(HelpTooltipConfiguration configuration, QWidget *parent = nullptr);
    ~HelpTooltip() override;

    bool isShowing() const { return bool(m_overlay); }
    HelpTooltipOverlay *overlay() const { return m_overlay; }
    QWidget *trigger() const { return m_trigger; }
    // The bubble's size from the one-time measurement; 0 x 0 until that has run.
    QSizeF measuredBubbleSize() const { return m_overlayBox.size(); }
    bool isMeasured() const { return m_measured; }

    // The screen re-applies its scaled sizes without making a new control. An open bubble
    // closes (its place and size belong to the old scale) and is measured again.
    void setDistance(double distance);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Space or Enter opens and closes the bubble as a tap does; Escape closes it.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _toggleOverlay();
    void _showOverlay(QWidget *layer = nullptr);
    QCoro::Task<> _hideOverlay();
    void _loadHiddenOverlay();
    void _getHiddenOverlaySize();
    ElementBox _getTriggerSize();
    ElementBox _getScreenSize() const;

    bool isPartOfScreen() const;
    void observeWindow();

    HelpTooltipConfiguration m_configuration;
    QWidget *m_trigger = nullptr;
    ElementBox m_overlayBox;
    bool m_measured = false;
    bool m_measurementScheduled = false;
    QPointer<HelpTooltipOverlay> m_overlay;
    QPointer<Bubble> m_measuringBubble;
    QPointer<QWidget> m_observedWindow;
};

} // namespace vellora
