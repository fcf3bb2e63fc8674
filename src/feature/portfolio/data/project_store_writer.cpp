#include "feature/portfolio/data/project_store_writer.h"

#include "store/store_logging.h"

#include <QPromise>
#include <QSet>
#include <QThreadPool>

namespace vellora {

ProjectStoreWriter::ProjectStoreWriter(std::shared_ptr<Box> box)
    : m_box(std::move(box))
    , m_session(m_box->clearCount())
{
}

void ProjectStoreWriter::setSettleHook(SettleHook hook)
{
    const std::lock_guard guard(m_lock);
    m_settled = std::move(hook);
}

quint64 ProjectStoreWriter::session() const
{
    const std::lock_guard guard(m_lock);
    return m_session;
}

std::optional<Json> ProjectStoreWriter::read(const BoxKey &key) const
{
    Value pendingValue;
    {
        const std::lock_guard guard(m_lock);
        const auto it = m_pending.find(key.encoded());
        if (it != m_pending.end()) {
            if (!it->second.value)
                return std::nullopt;
            pendingValue = it->second.value;
        } else if (m_clearing) {
            return std::nullopt;
        }
    }
    if (pendingValue)
        return pendingValue();
    return m_box->get(key);
}

bool ProjectStoreWriter::isPending(const BoxKey &key) const
{
    const std::lock_guard guard(m_lock);
    return m_pending.contains(key.encoded());
}

bool ProjectStoreWriter::hasAnyEntry() const
{
    QSet<QByteArray> live;
    const std::lock_guard guard(m_lock);
    if (!m_clearing) {
        for (const BoxKey &key : m_box->keys())
            live.insert(key.encoded());
    }
    for (const auto &[key, started] : m_pending) {
        if (started.value)
            live.insert(key);
        else
            live.remove(key);
    }
    return !live.isEmpty();
}

ProjectStoreWriter::Locked::Locked(ProjectStoreWriter &writer)
    : m_writer(writer)
    , m_guard(writer.m_lock)
{
}

QFuture<bool> ProjectStoreWriter::Locked::write(std::vector<Pending> values, Job job)
{
    const quint64 ticket = ++m_writer.m_tickets;
    for (Pending &pending : values)
        m_writer.m_pending[pending.key.encoded()] = { ticket, std::move(pending.value) };
    return m_writer.enqueue(ticket, std::move(job));
}

QFuture<bool> ProjectStoreWriter::Locked::clear()
{
    const quint64 ticket = ++m_writer.m_tickets;
    ++m_writer.m_session;
    m_writer.m_pending.clear();
    m_writer.m_clearing = ticket;
    return m_writer.enqueue(ticket, [](Box &box) {
        auto cleared = box.clear();
        if (!cleared)
            qCWarning(lcStore).noquote()
                << "Could not clear the project store:" << cleared.error().message;
        return cleared.has_value();
    });
}

// Called under the lock.
QFuture<bool> ProjectStoreWriter::enqueue(quint64 ticket, Job job)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    const quint64 session = m_session;
    const bool isClear = m_clearing == ticket;
    m_queue.push_back([this, promise, ticket, session, isClear, job = std::move(job)]() -> Outcome {
        // A write that an emptying overtook is dropped: nothing in memory refers to it any
        // longer.
        const bool overtaken = !isClear && this->session() != session;
        const bool done = !overtaken && job(*m_box);
        settle(ticket, done || overtaken);
        return [promise, done] {
            promise->addResult(done);
            promise->finish();
        };
    });
    // One job at a time, in the order they were started: the box's writes keep that
    // order. The drain holds the writer, so that writes outlive their services.
    if (!m_draining) {
        m_draining = true;
        QThreadPool::globalInstance()->start([self = shared_from_this()]() mutable {
            // The last write is reported only once this thread has let go of the writer:
            // whoever waited for it may close the box and open it again at once, which an
            // open box still held here would refuse.
            const Outcome last = self->drain();
            self.reset();
            if (last)
                last();
        });
    }
    return future;
}

// Runs the queued jobs until none is left, reporting each one's outcome once the next has
// been taken; hands back the last one's.
ProjectStoreWriter::Outcome ProjectStoreWriter::drain()
{
    Outcome finished;
    for (;;) {
        std::function<Outcome()> job;
        {
            const std::lock_guard guard(m_lock);
            if (m_queue.empty()) {
                m_draining = false;
                return finished;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (finished)
            finished();
        finished = job();
    }
}

// The box holds what the job wrote (or, after a failure, what it held before): the values
// started for it are no longer needed to answer reads.
void ProjectStoreWriter::settle(quint64 ticket, bool done)
{
    const std::lock_guard guard(m_lock);
    std::erase_if(m_pending, [ticket](const auto &entry) { return entry.second.ticket == ticket; });
    if (m_clearing == ticket)
        m_clearing.reset();
    if (m_settled)
        m_settled(done, !m_pending.empty());
}

} // namespace vellora
