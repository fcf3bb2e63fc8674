/*
 * Runs a coroutine to its end from a plain test function and sorts what it gave into a
 * CallOutcome. Each runCall blocks in QCoro::waitFor on a wrapper coroutine that awaits the call
 * and then fills the value, the failure texts or the text of a std::exception.
 */
#include "network_test_support.h"

#include <QHash>

namespace vellora::test {

namespace {

QCoro::Task<void> awaitCall(
    QCoro::Task<Result<JsonAnswer>> call, CallOutcome *outcome, QStringList *events)
{
    try {
        Result<JsonAnswer> answer = co_await std::move(call);
        if (answer)
            outcome->value = std::move(answer->json);
        else {
            outcome->failure = describe(answer.error());
            outcome->reason = answer.error().message;
        }
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    // Stands after the try block, so the note is written after a caught exception too.
    if (events)
        *events << u"ended"_qs;
}

QCoro::Task<void> awaitValue(
    QCoro::Task<std::optional<Json>> call, CallOutcome *outcome, QStringList *events)
{
    try {
        outcome->value = co_await std::move(call);
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    if (events)
        *events << u"ended"_qs;
}

} // namespace

QString describe(const Failure &failure)
{
    using Kind = Failure::Kind;
    static const QHash<Kind, QString> names { { Kind::Data, u"Data"_qs },
        { Kind::Store, u"Store"_qs }, { Kind::Offline, u"Offline"_qs },
        { Kind::Timeout, u"Timeout"_qs }, { Kind::Connection, u"Connection"_qs },
        { Kind::TooLarge, u"TooLarge"_qs }, { Kind::Unreadable, u"Unreadable"_qs },
        { Kind::BadRequest, u"BadRequest"_qs }, { Kind::SignedOut, u"SignedOut"_qs },
        { Kind::Forbidden, u"Forbidden"_qs }, { Kind::NotFound, u"NotFound"_qs },
        { Kind::Server, u"Server"_qs } };
    // A kind that is not in the table gives an empty name, and the text then begins with the
    // colon.
    return names.value(failure.kind) + u": "_qs + failure.message;
}

CallOutcome runCall(QCoro::Task<Result<JsonAnswer>> call, QStringList *events)
{
    // The wrapper writes here through a pointer, which stays valid because waitFor does not return
    // before the wrapper is done.
    CallOutcome outcome;
    QCoro::waitFor(awaitCall(std::move(call), &outcome, events));
    return outcome;
}

CallOutcome runCall(QCoro::Task<std::optional<Json>> call, QStringList *events)
{
    CallOutcome outcome;
    QCoro::waitFor(awaitValue(std::move(call), &outcome, events));
    return outcome;
}

} // namespace vellora::test
