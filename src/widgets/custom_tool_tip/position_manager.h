#pragma once

#include "widgets/custom_tool_tip/element_box.h"
#include "widgets/custom_tool_tip/tool_tip_elements_display.h"
#include "widgets/custom_tool_tip/tooltip_position.h"

namespace vellora {

// Places a bubble of a known size beside a trigger: the preferred position when the whole
// bubble fits strictly inside the window, else the first candidate of a fixed order that
// fits, else above the trigger and centred even though it does not fit.
class PositionManager final
{
public:
    PositionManager(ElementBox arrowBox, ElementBox triggerBox, ElementBox overlayBox,
        ElementBox screenSize, double distance, double radius);

    ToolTipElementsDisplay load(TooltipPosition preferred = TooltipPosition::bottomStart) const;

    ToolTipElementsDisplay candidate(TooltipPosition position) const;
    bool fits(const ToolTipElementsDisplay &placement) const;

private:
    ToolTipElementsDisplay _firstAvailablePosition() const;

    ToolTipElementsDisplay _topStart() const;
    ToolTipElementsDisplay _topCenter() const;
    ToolTipElementsDisplay _topEnd() const;
    ToolTipElementsDisplay _bottomStart() const;
    ToolTipElementsDisplay _bottomCenter() const;
    ToolTipElementsDisplay _bottomEnd() const;
    ToolTipElementsDisplay _leftStart() const;
    ToolTipElementsDisplay _leftCenter() const;
    ToolTipElementsDisplay _leftEnd() const;
    ToolTipElementsDisplay _rightStart() const;
    ToolTipElementsDisplay _rightCenter() const;
    ToolTipElementsDisplay _rightEnd() const;

    ToolTipElementsDisplay make(TooltipPosition position, double arrowX, double arrowY,
        double bubbleX, double bubbleY, BubbleCorners corners) const;

    double centerX() const { return m_trigger.x + m_trigger.w * 0.5; }
    double centerY() const { return m_trigger.y + m_trigger.h * 0.5; }

    ElementBox m_arrow;
    ElementBox m_trigger;
    ElementBox m_overlay;
    ElementBox m_screen;
    double m_distance;
    double m_radius;
};

} // namespace vellora
