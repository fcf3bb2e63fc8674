/*
 * Computes where the bubble and its arrow go for twelve positions around a trigger, and picks one
 * whose bubble lies inside the screen. load tries the preferred position and otherwise walks a
 * fixed order of fallbacks. Each candidate is computed afresh from the boxes given to the
 * constructor, so the methods change no state and can be called in any order. All boxes must use
 * the same coordinates, with the screen's corner at 0, 0.
 */
#include "widgets/custom_tool_tip/position_manager.h"

#include <array>
#include <cmath>

namespace vellora {

QString toString(TooltipPosition position)
{
    // Indexed by the enum's numeric value, so the order here must match the declaration of
    // TooltipPosition. at() throws std::out_of_range for a value past the last name.
    static const std::array<const char *, 12> names { "topStart", "topCenter", "topEnd",
        "rightStart", "rightCenter", "rightEnd", "bottomStart", "bottomCenter", "bottomEnd",
        "leftStart", "leftCenter", "leftEnd" };
    return QStringLiteral("TooltipPosition.") + QLatin1String(names.at(size_t(position)));
}

PositionManager::PositionManager(ElementBox arrowBox, ElementBox triggerBox, ElementBox overlayBox,
    ElementBox screenSize, double distance, double radius)
    : m_arrow(arrowBox)
    , m_trigger(triggerBox)
    , m_overlay(overlayBox)
    , m_screen(screenSize)
    , m_distance(distance)
    , m_radius(radius)
{
}

ToolTipElementsDisplay PositionManager::load(TooltipPosition preferred) const
{
    const ToolTipElementsDisplay placement = candidate(preferred);
    return fits(placement) ? placement : _firstAvailablePosition();
}

// Tests the bubble alone, not the arrow. The comparisons are strict, so touching an edge counts as
// not fitting: on a screen 400 wide, a bubble 160 wide at x = 240 ends at 400 and is rejected.
bool PositionManager::fits(const ToolTipElementsDisplay &placement) const
{
    const ElementBox &b = placement.bubble;
    return b.x > 0 && b.x + b.w < m_screen.w && b.y > 0 && b.y + b.h < m_screen.h;
}

ToolTipElementsDisplay PositionManager::_firstAvailablePosition() const
{
    // Centred placements first: they keep the arrow in the middle of the bubble.
    static constexpr std::array order { TooltipPosition::topCenter, TooltipPosition::bottomCenter,
        TooltipPosition::leftCenter, TooltipPosition::rightCenter, TooltipPosition::topStart,
        TooltipPosition::topEnd, TooltipPosition::leftStart, TooltipPosition::rightStart,
        TooltipPosition::leftEnd, TooltipPosition::rightEnd, TooltipPosition::bottomStart,
        TooltipPosition::bottomEnd };
    for (const TooltipPosition position : order) {
        const ToolTipElementsDisplay placement = candidate(position);
        if (fits(placement))
            return placement;
    }
    // When nothing fits, for instance because the bubble is larger than the screen, the bubble
    // still opens here and may be cut off.
    return _topCenter();
}

ToolTipElementsDisplay PositionManager::candidate(TooltipPosition position) const
{
    switch (position) {
    case TooltipPosition::topStart:
        return _topStart();
    case TooltipPosition::topCenter:
        return _topCenter();
    case TooltipPosition::topEnd:
        return _topEnd();
    case TooltipPosition::rightStart:
        return _rightStart();
    case TooltipPosition::rightCenter:
        return _rightCenter();
    case TooltipPosition::rightEnd:
        return _rightEnd();
    case TooltipPosition::bottomStart:
        return _bottomStart();
    case TooltipPosition::bottomCenter:
        return _bottomCenter();
    case TooltipPosition::bottomEnd:
        return _bottomEnd();
    case TooltipPosition::leftStart:
        return _leftStart();
    case TooltipPosition::leftCenter:
        return _leftCenter();
    case TooltipPosition::leftEnd:
        return _leftEnd();
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new position is not handled.
    return _topCenter();
}

// The arrow's box gets a width and height of 0, so its user has to know the arrow's size. The
// bubble keeps the measured size.
ToolTipElementsDisplay PositionManager::make(TooltipPosition position, double arrowX, double arrowY,
    double bubbleX, double bubbleY, BubbleCorners corners) const
{
    return { ElementBox { m_overlay.w, m_overlay.h, bubbleX, bubbleY },
        ElementBox { 0, 0, arrowX, arrowY }, position, corners };
}

// The table below keeps the arrow between trigger and bubble with its tip `distance` away
// from the trigger; start and end arrows are flush with the bubble's square corner.

ToolTipElementsDisplay PositionManager::_topStart() const
{
    // The examples from here on use an arrow of 16 x 10, a bubble of 160 x 50, a distance of 4,
    // centerX() = 200 and centerY() = 115. With the trigger at y = 100 the arrow is at (200, 86)
    // and the bubble at (200, 36), so the bubble ends at 86, where the arrow begins.
    const double ty = m_trigger.y, d = m_distance, ah = m_arrow.h;
    return make(TooltipPosition::topStart, std::floor(centerX()), std::floor(ty - d - ah),
        centerX(), ty - m_overlay.h - d - ah, { m_radius, m_radius, 0, m_radius });
}

// Arrow x is 200 - 8 = 192 and bubble x is 200 - 80 = 120, so both are centred on 200. Rounding
// the arrow's y down moves it away from the trigger: with a distance of 4.5, 85.5 becomes 85 and
// the arrow overlaps the bubble slightly instead of leaving a gap.
ToolTipElementsDisplay PositionManager::_topCenter() const
{
    const double ty = m_trigger.y, d = m_distance, ah = m_arrow.h;
    return make(TooltipPosition::topCenter, std::floor(centerX() - m_arrow.w * 0.5),
        std::floor(ty - d - ah), centerX() - m_overlay.w * 0.5, ty - m_overlay.h - d - ah,
        BubbleCorners::all(m_radius));
}

// Arrow x is 184 and bubble x is 40, so both right edges meet at 200.
ToolTipElementsDisplay PositionManager::_topEnd() const
{
    const double ty = m_trigger.y, d = m_distance, ah = m_arrow.h;
    return make(TooltipPosition::topEnd, std::floor(centerX() - m_arrow.w), std::floor(ty - d - ah),
        centerX() - m_overlay.w, ty - m_overlay.h - d - ah, { m_radius, m_radius, m_radius, 0 });
}

// With the trigger at y = 100 and 30 high, the arrow starts at 134 and the bubble at 144. Below
// the trigger the arrow is rounded up, which again moves it away from the trigger and towards the
// bubble.
ToolTipElementsDisplay PositionManager::_bottomStart() const
{
    const double below = m_trigger.y + m_trigger.h + m_distance;
    return make(TooltipPosition::bottomStart, std::ceil(centerX()), std::ceil(below), centerX(),
        below + m_arrow.h, { 0, m_radius, m_radius, m_radius });
}

ToolTipElementsDisplay PositionManager::_bottomCenter() const
{
    const double below = m_trigger.y + m_trigger.h + m_distance;
    return make(TooltipPosition::bottomCenter, std::ceil(centerX() - m_arrow.w * 0.5),
        std::ceil(below), centerX() - m_overlay.w * 0.5, below + m_arrow.h,
        BubbleCorners::all(m_radius));
}

// The mirror of _bottomStart: arrow and bubble both end at centerX() and extend to the left.
ToolTipElementsDisplay PositionManager::_bottomEnd() const
{
    const double below = m_trigger.y + m_trigger.h + m_distance;
    return make(TooltipPosition::bottomEnd, centerX() - m_arrow.w, std::ceil(below),
        centerX() - m_overlay.w, below + m_arrow.h, { m_radius, 0, m_radius, m_radius });
}

ToolTipElementsDisplay PositionManager::_leftStart() const
{
    const double arrowX = m_trigger.x - m_distance - m_arrow.h;
    return make(TooltipPosition::leftStart, std::floor(arrowX), centerY(), arrowX - m_overlay.w,
        centerY(), { m_radius, 0, m_radius, m_radius });
}

// Half of the arrow's w is taken off vertically: arrow y is 115 - 8 = 107 and bubble y is 115 - 25
// = 90.
ToolTipElementsDisplay PositionManager::_leftCenter() const
{
    const double arrowX = m_trigger.x - m_distance - m_arrow.h;
    return make(TooltipPosition::leftCenter, std::floor(arrowX),
        std::floor(centerY() - m_arrow.w * 0.5), arrowX - m_overlay.w,
        centerY() - m_overlay.h * 0.5, BubbleCorners::all(m_radius));
}

// Arrow y is 99 and bubble y is 65, so both bottom edges meet at 115.
ToolTipElementsDisplay PositionManager::_leftEnd() const
{
    const double arrowX = m_trigger.x - m_distance - m_arrow.h;
    return make(TooltipPosition::leftEnd, std::floor(arrowX), std::floor(centerY() - m_arrow.w),
        arrowX - m_overlay.w, centerY() - m_overlay.h, { m_radius, m_radius, m_radius, 0 });
}

// With the trigger at x = 60 and 24 wide, the arrow is at x = 88 and the bubble at 98. The
// bubble's position is rounded down here as well, together with the arrow's.
ToolTipElementsDisplay PositionManager::_rightStart() const
{
    const double arrowX = m_trigger.x + m_trigger.w + m_distance;
    return make(TooltipPosition::rightStart, std::floor(arrowX), std::floor(centerY()),
        std::floor(arrowX + m_arrow.h), std::floor(centerY()), { 0, m_radius, m_radius, m_radius });
}

ToolTipElementsDisplay PositionManager::_rightCenter() const
{
    const double arrowX = m_trigger.x + m_trigger.w + m_distance;
    return make(TooltipPosition::rightCenter, std::floor(arrowX),
        std::floor(centerY() - m_arrow.w * 0.5), arrowX + m_arrow.h, centerY() - m_overlay.h * 0.5,
        BubbleCorners::all(m_radius));
}

// As in _leftEnd, both bottom edges meet at centerY(), with the bubble extending upwards from
// there.
ToolTipElementsDisplay PositionManager::_rightEnd() const
{
    const double arrowX = m_trigger.x + m_trigger.w + m_distance;
    return make(TooltipPosition::rightEnd, std::floor(arrowX), centerY() - m_arrow.w,
        arrowX + m_arrow.h, centerY() - m_overlay.h, { m_radius, m_radius, 0, m_radius });
}

} // namespace vellora
