/*
 * Runs a repository coroutine to its end for a test and hands back its value or the text of what
 * it threw.
 */
#include "network_test_support.h"

#include "network/app_exception.h"

namespace vellora::test {

namespace {

QCoro::Task<void> awaitCall(
    QCoro::Task<std::optional<Json>> call, CallOutcome *outcome, QStringList *events)
{
    try {
        outcome->value = co_await std::move(call);
    } catch (const AppException &error) {
        outcome->error = error.toString();
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    if (events)
        *events << u"ended"_qs;
}

} // namespace

CallOutcome runCall(QCoro::Task<std::optional<Json>> call, QStringList *events)
{
    CallOutcome outcome;
    // waitFor returns only once the coroutine has finished, so the pointer to the local outcome
    // stays valid.
    QCoro::waitFor(awaitCall(std::move(call), &outcome, events));
    return outcome;
}

} // namespace vellora::test
