#pragma once

#include "widgets/custom_tool_tip/tooltip_content.h"
#include "widgets/custom_tool_tip/tooltip_position.h"

#include <QColor>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

namespace vellora {

class HelpTooltipController;

struct ModalConfiguration
{
    QColor color = Qt::black;
    double opacity = 0.7;
};

struct HelpTooltipConfiguration
{
    // Makes the trigger. It is called once for the trigger in place and once more for each
    // showing when the trigger is drawn again above the overlay.
    std::function<QWidget *()> child;
    TooltipContent content;
    QColor color = Qt::black;
    // Gap between the trigger and the arrow's tip.
    double distance = 0;
    QMarginsF padding { 10, 10, 10, 10 };
    TooltipPosition position = TooltipPosition::bottomStart;
    double radius = 10;
    bool modalVisible = false;
    bool arrowVisible = true;
    bool triggerAboveOverlay = true;
    ModalConfiguration modalStyle;
    // Zero: the bubble stays until it is hidden.
    std::chrono::milliseconds timeout { 0 };
    std::chrono::milliseconds appearDuration { 0 };
    std::chrono::milliseconds disappearDuration { 0 };
    QPointer<HelpTooltipController> controller;
};

} // namespace vellora
