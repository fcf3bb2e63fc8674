#pragma once

#include "base/json.h"
#include "store/box.h"

#include <QFuture>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vellora {

// The one writer of a box. Writes run on a worker thread, one at a time, in the order in
// which they were started; until a write is done, reads get the values it was started
// with, so what was started is what every later read sees, at once. A write started before
// the box was emptied is not made at all: the emptying would undo it.
//
// Whoever keeps memory of its own over the box (the favourite marks) changes it through a
// Locked guard while starting a write, and follows the outcome through the settle hook:
// both run under the writer's lock, so readers see memory and pending values agree.
class ProjectStoreWriter final : public std::enable_shared_from_this<ProjectStoreWriter>
{
public:
    // The value a key was started with; empty for a key being removed.
    using Value = std::function<Json()>;
    struct Pending
    {
        BoxKey key;
        Value value;
    };
    // Runs on the writer thread; true when the box took the write.
    using Job = std::function<bool(Box &)>;
    // Called under the lock once a write is over. done: the box holds what it wrote (also
    // for a write that an emptying overtook); writesPending: later writes are on their way.
    using SettleHook = std::function<void(bool done, bool writesPending)>;

    explicit ProjectStoreWriter(std::shared_ptr<Box> box);
    Q_DISABLE_COPY_MOVE(ProjectStoreWriter)

    const std::shared_ptr<Box> &box() const { return m_box; }
    void setSettleHook(SettleHook hook);

    // Changes whenever the box is emptied.
    quint64 session() const;
    // The newest value started for the key, or what the box holds.
    std::optional<Json> read(const BoxKey &key) const;
    bool isPending(const BoxKey &key) const;
    bool hasAnyEntry() const;

    // Holds the lock while the caller starts writes and changes its own memory.
    class Locked
    {
    public:
        // values: what reads get until the job is done.
        QFuture<bool> write(std::vector<Pending> values, Job job);
        // Empties the box; every value started before is forgotten at once.
        QFuture<bool> clear();

    private:
        friend class ProjectStoreWriter;
        explicit Locked(ProjectStoreWriter &writer);

        ProjectStoreWriter &m_writer;
        std::lock_guard<std::mutex> m_guard;
    };
    Locked lock() { return Locked(*this); }
    // Runs f under the lock, for memory that follows the writes.
    template<typename F> auto underLock(F &&f) const
    {
        const std::lock_guard guard(m_lock);
        return f();
    }

private:
    // What a finished write still has to do: tell whoever waits for it how it went.
    using Outcome = std::function<void()>;
    struct Started
    {
        quint64 ticket = 0;
        Value value;
    };

    QFuture<bool> enqueue(quint64 ticket, Job job);
    Outcome drain();
    void settle(quint64 ticket, bool done);

    std::shared_ptr<Box> m_box;
    mutable std::mutex m_lock;
    std::deque<std::function<Outcome()>> m_queue;
    bool m_draining = false;
    quint64 m_tickets = 0;
    quint64 m_session = 0;
    std::map<QByteArray, Started> m_pending;
    std::optional<quint64> m_clearing;
    SettleHook m_settled;
};

} // namespace vellora
