#include "widgets/custom_tool_tip/help_tooltip_controller.h"

#include <QPointer>

namespace vellora {

QString toString(TooltipStatus status)
{
    return status == TooltipStatus::showing ? QStringLiteral("TooltipStatus.showing")
                                            : QStringLiteral("TooltipStatus.hidden");
}

HelpTooltipController::HelpTooltipController(TooltipStatus status, QObject *parent)
    : QObject(parent)
    , m_status(status)
{
}

void HelpTooltipController::attach(HideOperation hide)
{
    m_hide = std::move(hide);
}

QCoro::Task<> HelpTooltipController::hide()
{
    // Checked here rather than inside the coroutine, so that the caller sees the error even
    // when it does not wait for the task.
    if (!m_hide)
        throw std::logic_error("Attach the controller to a HelpTooltip");
    return hideAndReport(m_hide);
}

QCoro::Task<> HelpTooltipController::hideAndReport(HideOperation hide)
{
    QPointer<HelpTooltipController> self(this);
    co_await hide();
    if (!self)
        co_return;
    m_status = TooltipStatus::hidden;
    emit changed();
}

void HelpTooltipController::notify(TooltipStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit changed();
}

} // namespace vellora
