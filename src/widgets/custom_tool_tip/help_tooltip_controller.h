#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

namespace vellora {

enum class TooltipStatus { showing, hidden };

// "TooltipStatus.showing" or "TooltipStatus.hidden".
QString toString(TooltipStatus status);

// Lets the screen that owns a HelpTooltip close its bubble and follow whether it is shown.
// It cannot open the bubble: only a tap on the trigger does that.
class HelpTooltipController final : public QObject
{
    Q_OBJECT

public:
    using HideOperation = std::function<QCoro::Task<>()>;

    explicit HelpTooltipController(
        TooltipStatus status = TooltipStatus::hidden, QObject *parent = nullptr);

    TooltipStatus status() const { return m_status; }
    bool isAttached() const { return bool(m_hide); }

    // Closes the bubble, then reports `hidden` to the listeners (even when it was hidden
    // already). Throws std::logic_error before any HelpTooltip has attached itself.
    QCoro::Task<> hide();
    // Stores and reports a status that differs from the current one.
    void notify(TooltipStatus status);

    // Called by the HelpTooltip that this controller drives.
    void attach(HideOperation hide);

signals:
    // The listeners' notification; read the status through status().
    void changed();

private:
    QCoro::Task<> hideAndReport(HideOperation hide);

    TooltipStatus m_status;
    HideOperation m_hide;
};

} // namespace vellora
