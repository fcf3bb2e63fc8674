#include "services/project_store_service.h"

#include "store/store_logging.h"

namespace vellora {

namespace {

const BoxKey projectsKey = BoxKey(QStringLiteral("projects"));
// The project list itself is a general list even when empty; only the screenshots are
// texts.
const frame::ListHints projectListHints { { "galleryScreenshot" } };

// Free coroutines holding their own reference to the box: nobody awaits these tasks, so
// they must not depend on the service that started them.
QCoro::Task<bool> putProjects(std::shared_ptr<Box> box, Json map)
{
    auto stored = box->put(projectsKey, std::move(map), projectListHints);
    if (!stored)
        qCWarning(lcStore).noquote()
            << "Could not store the project list:" << stored.error().message;
    co_return stored.has_value();
}

QCoro::Task<bool> clearBox(std::shared_ptr<Box> box)
{
    auto cleared = box->clear();
    if (!cleared)
        qCWarning(lcStore).noquote()
            << "Could not clear the project store:" << cleared.error().message;
    co_return cleared.has_value();
}

} // namespace

ProjectStoreService::ProjectStoreService(std::shared_ptr<Box> box)
    : m_box(std::move(box))
{
    Q_ASSERT(m_box);
}

QCoro::Task<bool> ProjectStoreService::storeOrUpdateProjects(Json map)
{
    return putProjects(m_box, std::move(map));
}

std::optional<Json> ProjectStoreService::getProjectsData() const
{
    return m_box->get(projectsKey);
}

bool ProjectStoreService::hasAnyEntry() const
{
    return !m_box->isEmpty();
}

quint64 ProjectStoreService::session() const
{
    return m_box->clearCount();
}

QCoro::Task<bool> ProjectStoreService::clear()
{
    return clearBox(m_box);
}

std::shared_ptr<Box> ProjectStoreService::box() const
{
    return m_box;
}

} // namespace vellora
