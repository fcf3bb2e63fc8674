#pragma once

#include <QString>
#include <array>

namespace vellora {

// Which side of the trigger the bubble stands on, and where along the bubble's facing edge
// the arrow sits: start is the left end for top and bottom, the top end for left and right.
enum class TooltipPosition {
    topStart,
    topCenter,
    topEnd,
    rightStart,
    rightCenter,
    rightEnd,
    bottomStart,
    bottomCenter,
    bottomEnd,
    leftStart,
    leftCenter,
    leftEnd,
};

inline constexpr std::array allTooltipPositions {
    TooltipPosition::topStart,
    TooltipPosition::topCenter,
    TooltipPosition::topEnd,
    TooltipPosition::rightStart,
    TooltipPosition::rightCenter,
    TooltipPosition::rightEnd,
    TooltipPosition::bottomStart,
    TooltipPosition::bottomCenter,
    TooltipPosition::bottomEnd,
    TooltipPosition::leftStart,
    TooltipPosition::leftCenter,
    TooltipPosition::leftEnd,
};

// "TooltipPosition.bottomStart" and so on.
QString toString(TooltipPosition position);

} // namespace vellora
