/*
 * Worker threads take jobs in order from one locked queue: tryPost adds at the back and wakes a
 * thread, run takes from the front, and the destructor sets m_stopping, wakes them all and joins.
 */
#include "http/worker_pool.h"

namespace vellora::server {

WorkerPool::WorkerPool(
    int threads, int maxQueued, std::function<void()> threadStart, std::function<void()> threadEnd)
    : m_maxQueued(maxQueued)
    , m_threadStart(std::move(threadStart))
    , m_threadEnd(std::move(threadEnd))
{
    // At least one thread starts, so a count of 0 still gives a pool that runs jobs.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool WorkerPool::tryPost(Job job)
{
    {
        const std::lock_guard lock(m_lock);
        if (m_stopping || qsizetype(m_queue.size()) >= m_maxQueued)
            return false;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::run()
{
    if (m_threadStart)
        m_threadStart();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the lock released, so that other threads can post and take jobs meanwhile.
        job();
    }
    if (m_threadEnd)
        m_threadEnd();
}

} // namespace vellora::server
