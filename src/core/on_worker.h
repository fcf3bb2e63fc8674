#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <type_traits>

namespace vellora {

// Runs work on the shared thread pool and hands its result (or what it raised) back
// through a future that a coroutine on the UI thread can co_await. Turning a listing of a
// hundred thousand projects into records takes seconds; the window must keep answering
// meanwhile.
//
// work must touch nothing that the UI thread changes while it runs: give it its inputs
// by value. Whatever it captured is freed on the worker, so large inputs moved into it
// do not cost the UI thread their destruction either.
template<typename Work> QFuture<std::invoke_result_t<Work &>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, work = std::make_shared<Work>(std::move(work))]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    (*work)();
                else
                    promise->addResult((*work)());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            work.reset();
            promise->finish();
        });
    return future;
}

} // namespace vellora
