#include "feature/portfolio/data/project_store_service.h"

#include "core/errors.h"
#include "store/store_logging.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <deque>
#include <map>
#include <mutex>

namespace vellora {

namespace {

const BoxKey projectsKey = BoxKey(QStringLiteral("projects"));
const BoxKey marksKey = BoxKey(QStringLiteral("favoriteMarks"));
// The project list itself is a general list even when empty; only the screenshots are
// texts.
const frame::ListHints projectListHints { { "galleryScreenshot" } };

QString textOf(const Json &map, const char *key, const char *what)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw TypeError(
            QStringLiteral("Project field \"%1\" holds %2, not %3.")
                .arg(QLatin1String(key), QLatin1String(it->type_name()), QLatin1String(what)));
    return toQString(it->get_ref<const std::string &>());
}

// Marks made since the list was last written whole: absolute values, so that applying
// them twice changes nothing.
struct Marks : FavoriteMarks
{
    void set(const QString &uniqueId, const QString &projectName, bool isFavorite)
    {
        if (uniqueId.isEmpty())
            byName.insert(projectName, isFavorite);
        else
            byId.insert(uniqueId, isFavorite);
    }

    // The stored form, without the checksum of the list that the writer adds.
    Json toJson() const
    {
        const auto mapOf = [](const QHash<QString, bool> &marks) {
            Json map = Json::object();
            for (auto it = marks.cbegin(); it != marks.cend(); ++it)
                map[it.key().toStdString()] = it.value();
            return map;
        };
        return Json { { "byId", mapOf(byId) }, { "byName", mapOf(byName) } };
    }

    static Marks fromJson(const Json &value)
    {
        Marks marks;
        const auto read = [&value](const char *key, QHash<QString, bool> &into) {
            const auto it = value.find(key);
            if (it == value.end() || !it->is_object())
                return;
            for (const auto &[name, mark] : it->items()) {
                if (mark.is_boolean())
                    into.insert(toQString(name), mark.get<bool>());
            }
        };
        if (value.is_object()) {
            read("byId", marks.byId);
            read("byName", marks.byName);
        }
        return marks;
    }

    // Applied where a list is read; a value of another shape is left for the reader to
    // refuse. The list reads as if rewritten with the marks in it, which a favourite
    // write does to the flag too.
    void applyTo(Json &storedMap) const
    {
        if (isEmpty() || !storedMap.is_object())
            return;
        const auto list = storedMap.find("projects");
        if (list == storedMap.end() || !list->is_array())
            return;
        if (storedMap.contains("isNewDataFound"))
            storedMap["isNewDataFound"] = false;
        for (Json &project : *list) {
            if (!project.is_object())
                continue;
            const auto id = project.find("uniqueId");
            const bool hasId = id != project.end() && id->is_string() && !id->empty()
                && !id->get_ref<const std::string &>().empty();
            std::optional<bool> mark;
            if (hasId) {
                const auto found = byId.constFind(toQString(id->get_ref<const std::string &>()));
                if (found != byId.cend())
                    mark = *found;
            } else if (!byName.isEmpty()) {
                const auto name = project.find("projectName");
                const QString text = name != project.end() && name->is_string()
                    ? toQString(name->get_ref<const std::string &>())
                    : QString();
                const auto found = byName.constFind(text);
                if (found != byName.cend())
                    mark = *found;
            }
            if (mark)
                project["isFavorite"] = *mark;
        }
    }
};

} // namespace

std::optional<bool> FavoriteMarks::markFor(
    const QString &uniqueId, const QString &projectName) const
{
    if (!uniqueId.isEmpty()) {
        const auto found = byId.constFind(uniqueId);
        return found == byId.cend() ? std::nullopt : std::optional<bool>(*found);
    }
    const auto found = byName.constFind(projectName);
    return found == byName.cend() ? std::nullopt : std::optional<bool>(*found);
}

void FavoriteIndex::add(const QString &uniqueId, const QString &projectName, bool isFavorite)
{
    m_byId.insert(uniqueId, isFavorite);
    if (uniqueId.isEmpty()) {
        m_namesWithoutId.insert(projectName);
        m_lastNameWithoutId = projectName;
    }
}

bool FavoriteIndex::holds(const QString &uniqueId, const QString &projectName) const
{
    return uniqueId.isEmpty() ? m_namesWithoutId.contains(projectName)
                              : m_byId.contains(uniqueId) || m_marked.contains(uniqueId);
}

void FavoriteIndex::mark(const QString &uniqueId, const QString &projectName, bool isFavorite)
{
    if (!uniqueId.isEmpty())
        m_marked.insert(uniqueId, isFavorite);
    else if (m_lastNameWithoutId == projectName)
        m_marked.insert(QString(), isFavorite);
}

QHash<QString, bool> FavoriteIndex::byId() const
{
    if (m_marked.isEmpty())
        return m_byId;
    QHash<QString, bool> merged = m_byId;
    for (auto it = m_marked.cbegin(); it != m_marked.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

FavoriteIndex FavoriteIndex::fromStored(const Json &storedMap)
{
    if (!storedMap.is_object())
        throw TypeError(QStringLiteral("The stored project list is %1, not a map.")
                            .arg(QLatin1String(storedMap.type_name())));
    const auto list = storedMap.find("projects");
    if (list == storedMap.end() || !list->is_array())
        throw TypeError(
            QStringLiteral("The stored \"projects\" is %1, not a list.")
                .arg(QLatin1String(list == storedMap.end() ? "absent" : list->type_name())));
    FavoriteIndex index;
    for (const Json &project : *list) {
        if (!project.is_object())
            throw TypeError(QStringLiteral("A stored project is %1, not a map.")
                                .arg(QLatin1String(project.type_name())));
        bool isFavorite = false;
        if (const auto it = project.find("isFavorite"); it != project.end() && !it->is_null()) {
            if (!it->is_boolean())
                throw TypeError(
                    QStringLiteral("Project field \"isFavorite\" holds %1, not a boolean.")
                        .arg(QLatin1String(it->type_name())));
            isFavorite = it->get<bool>();
        }
        index.add(textOf(project, "uniqueId", "a text"), textOf(project, "projectName", "a text"),
            isFavorite);
    }
    return index;
}

// What every service of one box shares: the box's writer thread, the values started but
// not yet written, and what is known of the list's favourite marks.
class ProjectStoreService::Shelf : public std::enable_shared_from_this<Shelf>
{
    // What a finished write still has to do: tell whoever waits for it how it went.
    using Outcome = std::function<void()>;

public:
    explicit Shelf(std::shared_ptr<Box> box)
        : m_box(std::move(box))
        , m_session(m_box->clearCount())
    {
    }

    static std::shared_ptr<Shelf> of(const std::shared_ptr<Box> &box)
    {
        static std::mutex registryLock;
        static std::map<const Box *, std::weak_ptr<Shelf>> registry;
        const std::lock_guard lock(registryLock);
        std::erase_if(registry, [](const auto &entry) { return entry.second.expired(); });
        std::weak_ptr<Shelf> &slot = registry[box.get()];
        std::shared_ptr<Shelf> shelf = slot.lock();
        if (!shelf || shelf->m_box != box) {
            shelf = std::make_shared<Shelf>(box);
            slot = shelf;
        }
        return shelf;
    }

    const std::shared_ptr<Box> &box() const { return m_box; }

    quint64 session() const
    {
        const std::lock_guard lock(m_lock);
        return m_session;
    }

    quint64 listVersion() const
    {
        const std::lock_guard lock(m_lock);
        return m_listVersion;
    }

    std::optional<FavoriteMarks> marksAt(quint64 version) const
    {
        if (listVersion() != version)
            return std::nullopt;
        Marks marks = currentMarks();
        // Read again: a whole list started meanwhile drops the marks just read.
        if (listVersion() != version)
            return std::nullopt;
        return FavoriteMarks(std::move(marks));
    }

    // The newest value started for the key, or what the box holds.
    std::optional<Json> read(const BoxKey &key) const
    {
        std::function<Json()> pendingValue;
        {
            const std::lock_guard lock(m_lock);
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

    std::optional<Json> projects() const
    {
        std::optional<Json> value = read(projectsKey);
        if (value)
            currentMarks().applyTo(*value);
        // The first read after start (the list shown before any sync) is also where the
        // marks come from: the sync that follows then needs no read of its own.
        if (value && !knowsFavorites()) {
            try {
                remember(FavoriteIndex::fromStored(*value));
            } catch (const TypeError &) {
                // Its reader says so; the next one that asks for the marks, too.
            }
        }
        return value;
    }

    bool knowsFavorites() const
    {
        const std::lock_guard lock(m_lock);
        return m_favorites.has_value();
    }

    void remember(std::optional<FavoriteIndex> index) const
    {
        const std::lock_guard lock(m_lock);
        if (!m_favoritesStale && !m_favorites)
            m_favorites = std::move(index);
    }

    bool hasAnyEntry() const
    {
        QSet<QByteArray> live;
        {
            const std::lock_guard lock(m_lock);
            if (!m_clearing) {
                for (const BoxKey &key : m_box->keys())
                    live.insert(key.encoded());
            }
            for (const auto &[key, pending] : m_pending) {
                if (pending.value)
                    live.insert(key);
                else
                    live.remove(key);
            }
        }
        return !live.isEmpty();
    }

    std::optional<FavoriteIndex> favorites() const
    {
        {
            const std::lock_guard lock(m_lock);
            if (m_favorites)
                return *m_favorites;
        }
        // Not known yet (the first time after start, or after a failed write): the list
        // is read once, and from then on followed through every write.
        std::optional<FavoriteIndex> index;
        if (std::optional<Json> value = read(projectsKey)) {
            currentMarks().applyTo(*value);
            index = FavoriteIndex::fromStored(*value);
        }
        remember(index);
        return index;
    }

    QFuture<bool> putList(std::function<Json()> value, frame::ValueEncoder encode,
        std::optional<FavoriteIndex> favorites)
    {
        const std::lock_guard lock(m_lock);
        const quint64 ticket = ++m_tickets;
        ++m_listVersion;
        m_pending[projectsKey.encoded()] = { ticket, std::move(value) };
        // The list written whole holds every mark: those beside it go in the same write.
        const bool dropMarks = m_marks ? !m_marks->isEmpty() : true;
        if (dropMarks)
            m_pending[marksKey.encoded()] = { ticket, {} };
        m_marks = Marks {};
        // Without an index the list is read for one when it is first asked for; a list of
        // the wrong shape then fails that reader, as reading it would.
        if (favorites)
            m_favorites = std::move(favorites);
        else
            m_favorites.reset();
        std::vector<Box::Change> changes { { projectsKey, std::move(encode) } };
        if (dropMarks)
            changes.push_back({ marksKey, {} });
        return enqueue(ticket, [changes = std::move(changes)](Box &box) {
            auto written = box.write(changes);
            if (!written)
                qCWarning(lcStore).noquote()
                    << "Could not store the project list:" << written.error().message;
            return written.has_value();
        });
    }

    std::optional<QFuture<bool>> putMark(
        const QString &uniqueId, const QString &projectName, bool isFavorite)
    {
        std::optional<FavoriteIndex> index = favorites();
        if (!index)
            return std::nullopt;
        Marks marks = currentMarks();
        const std::lock_guard lock(m_lock);
        index->mark(uniqueId, projectName, isFavorite);
        marks.set(uniqueId, projectName, isFavorite);
        m_favorites = std::move(index);
        m_marks = marks;
        const quint64 ticket = ++m_tickets;
        const auto value = std::make_shared<const Json>(marks.toJson());
        m_pending[marksKey.encoded()] = { ticket, [value] { return *value; } };
        return enqueue(ticket, [value](Box &box) {
            // The marks name the list they belong to by its frame's checksum, taken when
            // they are written, after every list write started before them: after a
            // crash between a whole list's write and the removal of the marks, the marks
            // find another list and are left alone.
            const std::optional<std::uint32_t> list = box.checksum(projectsKey);
            auto written = box.write({ { marksKey, [value, list](QByteArray &out) {
                                            Json stored = *value;
                                            stored["list"] = list.value_or(0);
                                            return frame::appendValue(out, stored);
                                        } } });
            if (!written)
                qCWarning(lcStore).noquote()
                    << "Could not store the favourite mark:" << written.error().message;
            return written.has_value();
        });
    }

    QFuture<bool> clear()
    {
        const std::lock_guard lock(m_lock);
        const quint64 ticket = ++m_tickets;
        ++m_session;
        ++m_listVersion;
        m_pending.clear();
        m_clearing = ticket;
        m_favorites = std::optional<FavoriteIndex>();
        m_marks = Marks {};
        m_favoritesStale = false;
        return enqueue(ticket, [](Box &box) {
            auto cleared = box.clear();
            if (!cleared)
                qCWarning(lcStore).noquote()
                    << "Could not clear the project store:" << cleared.error().message;
            return cleared.has_value();
        });
    }

private:
    struct Pending
    {
        quint64 ticket = 0;
        // Empty for a key being removed.
        std::function<Json()> value;
    };

    Marks currentMarks() const
    {
        {
            const std::lock_guard lock(m_lock);
            if (m_marks)
                return *m_marks;
        }
        Marks marks;
        if (const std::optional<Json> value = read(marksKey); value && value->is_object()) {
            // Marks written for another list than the one stored are what a crash left
            // between a whole list's write and their removal: that list holds them already.
            const auto list = value->find("list");
            const std::optional<std::uint32_t> checksum = m_box->checksum(projectsKey);
            const bool pendingMarks = [&] {
                const std::lock_guard lock(m_lock);
                return m_pending.contains(marksKey.encoded());
            }();
            if (pendingMarks
                || (list != value->end() && list->is_number_integer() && checksum
                    && list->get<std::int64_t>() == std::int64_t(*checksum)))
                marks = Marks::fromJson(*value);
        }
        const std::lock_guard lock(m_lock);
        if (!m_favoritesStale)
            m_marks = marks;
        return marks;
    }

    // Runs job on the writer thread after everything started before it. A write started
    // before the box was emptied is not made at all: the emptying would undo it.
    QFuture<bool> enqueue(quint64 ticket, std::function<bool(Box &)> job)
    {
        auto promise = std::make_shared<QPromise<bool>>();
        QFuture<bool> future = promise->future();
        promise->start();
        const quint64 session = m_session;
        const bool isClear = m_clearing == ticket;
        m_queue.push_back(
            [this, promise, ticket, session, isClear, job = std::move(job)]() -> Outcome {
                // A write that an emptying overtook is dropped: nothing in memory refers to it
                // any longer.
                const bool overtaken = !isClear && this->session() != session;
                const bool done = !overtaken && job(*m_box);
                settle(ticket, done || overtaken);
                return [promise, done] {
                    promise->addResult(done);
                    promise->finish();
                };
            });
        // One job at a time, in the order they were started: the box's writes keep that
        // order. The drain holds the shelf, so that writes outlive their services.
        if (!m_draining) {
            m_draining = true;
            QThreadPool::globalInstance()->start([self = shared_from_this()]() mutable {
                // The last write is reported only once this thread has let go of the shelf:
                // whoever waited for it may close the box and open it again at once, which
                // an open box still held here would refuse.
                const Outcome last = self->drain();
                self.reset();
                if (last)
                    last();
            });
        }
        return future;
    }

    // Runs the queued jobs until none is left, reporting each one's outcome once the next
    // has been taken; hands back the last one's.
    Outcome drain()
    {
        Outcome finished;
        for (;;) {
            std::function<Outcome()> job;
            {
                const std::lock_guard lock(m_lock);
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

    // The box holds what the job wrote (or, after a failure, what it held before): the
    // values started for it are no longer needed to answer reads.
    void settle(quint64 ticket, bool done)
    {
        const std::lock_guard lock(m_lock);
        std::erase_if(
            m_pending, [ticket](const auto &entry) { return entry.second.ticket == ticket; });
        if (m_clearing == ticket)
            m_clearing.reset();
        if (!done) {
            // Memory goes back to what the box holds: what is known of the marks is read
            // again from there. Later writes that are still pending keep theirs.
            ++m_listVersion;
            m_favorites.reset();
            m_marks.reset();
            m_favoritesStale = !m_pending.empty();
        } else if (m_pending.empty()) {
            m_favoritesStale = false;
        }
    }

    std::shared_ptr<Box> m_box;
    std::deque<std::function<Outcome()>> m_queue;
    bool m_draining = false;
    mutable std::mutex m_lock;
    quint64 m_tickets = 0;
    quint64 m_session = 0;
    quint64 m_listVersion = 0;
    std::map<QByteArray, Pending> m_pending;
    std::optional<quint64> m_clearing;
    // Outer: whether it is known; inner: whether a list is stored.
    mutable std::optional<std::optional<FavoriteIndex>> m_favorites;
    mutable std::optional<Marks> m_marks;
    // Set while a failed write has left memory unsure and later writes are pending: what
    // is read then is not kept.
    bool m_favoritesStale = false;
};

namespace {

QCoro::Task<bool> awaitWrite(QFuture<bool> written)
{
    co_return co_await written;
}

} // namespace

ProjectStoreService::ProjectStoreService(std::shared_ptr<Box> box)
{
    Q_ASSERT(box);
    m_shelf = Shelf::of(box);
}

QCoro::Task<bool> ProjectStoreService::storeOrUpdateProjects(Json map)
{
    std::optional<FavoriteIndex> favorites;
    try {
        favorites = FavoriteIndex::fromStored(map);
    } catch (const TypeError &) {
        // Not a list the client reads; a reader will say so.
    }
    const auto value = std::make_shared<const Json>(std::move(map));
    return awaitWrite(m_shelf->putList([value] { return *value; },
        [value](QByteArray &out) { return frame::appendValue(out, *value, projectListHints); },
        std::move(favorites)));
}

QCoro::Task<bool> ProjectStoreService::storeOrUpdateProjects(ProjectListWrite list)
{
    return awaitWrite(m_shelf->putList(
        std::move(list.toJson), std::move(list.encode), std::move(list.favorites)));
}

std::optional<Json> ProjectStoreService::getProjectsData() const
{
    return m_shelf->projects();
}

std::optional<FavoriteIndex> ProjectStoreService::favorites() const
{
    return m_shelf->favorites();
}

QCoro::Task<bool> ProjectStoreService::storeFavoriteMark(
    QString uniqueId, QString projectName, bool isFavorite)
{
    std::optional<QFuture<bool>> written = m_shelf->putMark(uniqueId, projectName, isFavorite);
    if (!written)
        co_return false;
    co_return co_await *written;
}

quint64 ProjectStoreService::listVersion() const
{
    return m_shelf->listVersion();
}

std::optional<FavoriteMarks> ProjectStoreService::marksAt(quint64 version) const
{
    return m_shelf->marksAt(version);
}

bool ProjectStoreService::hasAnyEntry() const
{
    return m_shelf->hasAnyEntry();
}

quint64 ProjectStoreService::session() const
{
    return m_shelf->session();
}

QCoro::Task<bool> ProjectStoreService::clear()
{
    return awaitWrite(m_shelf->clear());
}

std::shared_ptr<Box> ProjectStoreService::box() const
{
    return m_shelf->box();
}

} // namespace vellora
