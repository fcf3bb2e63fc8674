#pragma once

#include "widgets/custom_tool_tip/element_box.h"
#include "widgets/custom_tool_tip/tooltip_position.h"

namespace vellora {

struct BubbleCorners
{
    double topLeft = 0;
    double topRight = 0;
    double bottomLeft = 0;
    double bottomRight = 0;

    static BubbleCorners all(double radius) { return { radius, radius, radius, radius }; }

    friend bool operator==(const BubbleCorners &, const BubbleCorners &) = default;
};

// One placement of the bubble and its arrow. Only the arrow's corner is meaningful; its
// size follows from the position.
struct ToolTipElementsDisplay
{
    ElementBox bubble;
    ElementBox arrow;
    TooltipPosition position = TooltipPosition::topCenter;
    BubbleCorners corners;
};

} // namespace vellora
