#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace vellora {

// Runs work on the shared thread pool and hands its result (or what it raised) back to a
// coroutine on the UI thread that co_awaits the task. The work starts at once. Turning a
// listing of a hundred thousand projects into records takes seconds; the window must keep
// answering meanwhile.
//
// work must touch nothing that the UI thread changes while it runs: give it its inputs
// by value. Whatever it captured is freed on the worker, so large inputs moved into it
// do not cost the UI thread their destruction either.
//
// The result is moved to the awaiting side, never copied: a QFuture keeps its own copy of
// a result until its last watcher goes, and QCoro lets its watcher go later, on the UI
// thread. When everyone else has let go of the records by then, that copy is the last,
// and the window would take a hundred thousand of them apart.
template<typename Work> QCoro::Task<std::invoke_result_t<Work &>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work &>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    // Written by the worker before it reports the end; read here only after that.
    auto outcome = std::make_shared<std::variant<std::monostate, Value, std::exception_ptr>>();
    auto promise = std::make_shared<QPromise<void>>();
    const QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, outcome, work = std::make_shared<Work>(std::move(work))]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*work)();
                    outcome->template emplace<1>();
                } else {
                    outcome->template emplace<1>((*work)());
                }
            } catch (...) {
                outcome->template emplace<2>(std::current_exception());
            }
            work.reset();
            promise->finish();
        });
    co_await done;
    if (auto *raised = std::get_if<2>(outcome.get()))
        std::rethrow_exception(*raised);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(std::get<1>(*outcome));
}

// Lets go of a value on the shared thread pool when this is its last holder: taking a
// hundred thousand records apart on the UI thread would hold the window. A value that
// others still hold only loses a reference here.
template<typename T> void releaseOnWorker(std::shared_ptr<T> value)
{
    if (value && value.use_count() == 1)
        QThreadPool::globalInstance()->start([last = std::move(value)]() mutable { last.reset(); });
}

template<typename T> void releaseOnWorker(QList<T> list)
{
    if (list.isDetached())
        QThreadPool::globalInstance()->start([last = std::move(list)]() mutable { last = {}; });
}

} // namespace vellora
