#pragma once

#include "base/json.h"
#include "core/navigation.h"
#include "core/result.h"
#include "network/base_api_services.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

namespace vellora::test {

// Records what the service asks of the window, in order.
class FakeNavigator final : public Navigator
{
    Q_OBJECT

public:
    void go(const QString &path) override { events << u"go "_qs + path; }
    void showNotice(const QString &text, const QColor &backgroundColor) override
    {
        events << u"notice "_qs + text;
        colors << backgroundColor;
    }

    QStringList events;
    QList<QColor> colors;
};

struct CallOutcome
{
    std::optional<Json> value;
    // "Kind: message" of a failed call to the service, "" when it did not fail.
    QString failure;
    // The failure's message alone.
    QString reason;
    // The text of what the call raised, "" when it raised nothing.
    QString error;
};

// "SignedOut: The server refused the access code."
QString describe(const Failure &failure);

// Runs a call to the end and notes "ended" in `events` at the moment it returns.
CallOutcome runCall(QCoro::Task<Result<JsonAnswer>> call, QStringList *events = nullptr);
CallOutcome runCall(QCoro::Task<std::optional<Json>> call, QStringList *events = nullptr);

} // namespace vellora::test
