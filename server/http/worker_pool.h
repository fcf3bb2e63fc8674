#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora::server {

// A fixed number of threads that run jobs from a bounded queue. Each thread first runs
// `threadStart`, whose result (the thread's own state) lives and dies on that thread.
class WorkerPool final
{
public:
    using Job = std::function<void()>;

    WorkerPool(int threads, int maxQueued, std::function<void()> threadStart = {},
        std::function<void()> threadEnd = {});
    ~WorkerPool(); // finishes the running jobs, drops the queued ones
    Q_DISABLE_COPY_MOVE(WorkerPool)

    // False, and the job is not run, when the queue is full.
    bool tryPost(Job job);

private:
    void run();

    const qsizetype m_maxQueued;
    std::function<void()> m_threadStart;
    std::function<void()> m_threadEnd;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace vellora::server
