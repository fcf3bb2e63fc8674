#include "feature/portfolio/data/project_store_service.h"

#include "core/errors.h"
#include "feature/portfolio/data/project_store_writer.h"
#include "store/store_logging.h"

#include <QCoro/QCoroFuture>

namespace vellora {

namespace {

const BoxKey projectsKey = BoxKey(QStringLiteral("projects"));
const BoxKey marksKey = BoxKey(QStringLiteral("favoriteMarks"));
// The project list itself is a general list even when empty; only the screenshots are
// texts.
const frame::ListHints projectListHints { { "galleryScreenshot" } };

QCoro::Task<bool> awaitWrite(QFuture<bool> written)
{
    co_return co_await written;
}

} // namespace

ProjectStoreService::ProjectStoreService(std::shared_ptr<Box> box)
    : m_writer(std::make_shared<ProjectStoreWriter>(std::move(box)))
    , m_overlay(std::make_shared<FavoriteMarksOverlay>())
{
    Q_ASSERT(m_writer->box());
    // The writer holds the overlay: a write that outlives every service still settles it.
    m_writer->setSettleHook([overlay = m_overlay](bool done, bool writesPending) {
        overlay->writeSettled(done, writesPending);
    });
}

FavoriteMarks ProjectStoreService::currentMarks() const
{
    if (std::optional<FavoriteMarks> known
        = m_writer->underLock([&] { return m_overlay->marks(); }))
        return std::move(*known);
    FavoriteMarks marks;
    if (const std::optional<Json> value = m_writer->read(marksKey); value && value->is_object()) {
        // Marks written for another list than the one stored are what a crash left
        // between a whole list's write and their removal: that list holds them already.
        const auto list = value->find("list");
        const std::optional<std::uint32_t> checksum = m_writer->box()->checksum(projectsKey);
        if (m_writer->isPending(marksKey)
            || (list != value->end() && list->is_number_integer() && checksum
                && list->get<std::int64_t>() == std::int64_t(*checksum)))
            marks = FavoriteMarks::fromJson(*value);
    }
    m_writer->underLock([&] { m_overlay->rememberMarks(marks); });
    return marks;
}

std::optional<Json> ProjectStoreService::readList() const
{
    std::optional<Json> value = m_writer->read(projectsKey);
    if (value)
        currentMarks().applyTo(*value);
    return value;
}

QFuture<bool> ProjectStoreService::putList(
    std::function<Json()> value, frame::ValueEncoder encode, std::optional<FavoriteIndex> favorites)
{
    // Memory and the values read see the new list together: under the writer's lock.
    auto locked = m_writer->lock();
    // The list written whole holds every mark: those beside it go in the same write.
    const bool dropMarks = m_overlay->listWriteDropsMarks();
    // Without an index the list is read for one when it is first asked for; a list of the
    // wrong shape then fails that reader, as reading it would.
    m_overlay->listStarted(std::move(favorites));
    std::vector<ProjectStoreWriter::Pending> values { { projectsKey, std::move(value) } };
    std::vector<Box::Change> changes { { projectsKey, std::move(encode) } };
    if (dropMarks) {
        values.push_back({ marksKey, {} });
        changes.push_back({ marksKey, {} });
    }
    return locked.write(std::move(values), [changes = std::move(changes)](Box &box) {
        auto written = box.write(changes);
        if (!written)
            qCWarning(lcStore).noquote()
                << "Could not store the project list:" << written.error().message;
        return written.has_value();
    });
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
    return awaitWrite(putList([value] { return *value; },
        [value](QByteArray &out) { return frame::appendValue(out, *value, projectListHints); },
        std::move(favorites)));
}

QCoro::Task<bool> ProjectStoreService::storeOrUpdateProjects(ProjectListWrite list)
{
    return awaitWrite(
        putList(std::move(list.toJson), std::move(list.encode), std::move(list.favorites)));
}

std::optional<Json> ProjectStoreService::getProjectsData() const
{
    std::optional<Json> value = readList();
    // The first read after start (the list shown before any sync) is also where the marks
    // come from: the sync that follows then needs no read of its own.
    if (value && !m_writer->underLock([&] { return m_overlay->knowsIndex(); })) {
        try {
            std::optional<FavoriteIndex> index = FavoriteIndex::fromStored(*value);
            m_writer->underLock([&] { m_overlay->rememberIndex(std::move(index)); });
        } catch (const TypeError &) {
            // Its reader says so; the next one that asks for the marks, too.
        }
    }
    return value;
}

std::optional<FavoriteIndex> ProjectStoreService::favorites() const
{
    std::optional<std::optional<FavoriteIndex>> known
        = m_writer->underLock([&]() -> std::optional<std::optional<FavoriteIndex>> {
              if (m_overlay->knowsIndex())
                  return m_overlay->index();
              return std::nullopt;
          });
    if (known)
        return std::move(*known);
    // Not known yet (the first time after start, or after a failed write): the list is
    // read once, and from then on followed through every write.
    std::optional<FavoriteIndex> index;
    if (const std::optional<Json> value = readList())
        index = FavoriteIndex::fromStored(*value);
    m_writer->underLock([&] { m_overlay->rememberIndex(index); });
    return index;
}

quint64 ProjectStoreService::listVersion() const
{
    return m_writer->underLock([&] { return m_overlay->listVersion(); });
}

std::optional<FavoriteMarks> ProjectStoreService::marksAt(quint64 version) const
{
    if (listVersion() != version)
        return std::nullopt;
    FavoriteMarks marks = currentMarks();
    // Read again: a whole list started meanwhile drops the marks just read.
    if (listVersion() != version)
        return std::nullopt;
    return marks;
}

QCoro::Task<bool> ProjectStoreService::storeFavoriteMark(
    QString uniqueId, QString projectName, bool isFavorite)
{
    std::optional<FavoriteIndex> index = favorites();
    if (!index)
        co_return false;
    FavoriteMarks marks = currentMarks();
    QFuture<bool> written;
    {
        auto locked = m_writer->lock();
        const auto value
            = std::make_shared<const Json>(m_overlay
                                               ->markStarted(uniqueId, projectName, isFavorite,
                                                   std::move(*index), std::move(marks))
                                               .toJson());
        written = locked.write({ { marksKey, [value] { return *value; } } }, [value](Box &box) {
            // The marks name the list they belong to by its frame's checksum, taken when
            // they are written, after every list write started before them: after a crash
            // between a whole list's write and the removal of the marks, the marks find
            // another list and are left alone.
            const std::optional<std::uint32_t> list = box.checksum(projectsKey);
            auto stored = box.write({ { marksKey, [value, list](QByteArray &out) {
                                           Json withList = *value;
                                           withList["list"] = list.value_or(0);
                                           return frame::appendValue(out, withList);
                                       } } });
            if (!stored)
                qCWarning(lcStore).noquote()
                    << "Could not store the favourite mark:" << stored.error().message;
            return stored.has_value();
        });
    }
    co_return co_await written;
}

bool ProjectStoreService::hasAnyEntry() const
{
    return m_writer->hasAnyEntry();
}

quint64 ProjectStoreService::session() const
{
    return m_writer->session();
}

QCoro::Task<bool> ProjectStoreService::clear()
{
    QFuture<bool> cleared;
    {
        auto locked = m_writer->lock();
        m_overlay->cleared();
        cleared = locked.clear();
    }
    return awaitWrite(std::move(cleared));
}

std::shared_ptr<Box> ProjectStoreService::box() const
{
    return m_writer->box();
}

} // namespace vellora
