#include "feature/portfolio/data/project_repository_impl.h"

#include "feature/portfolio/data/project_data_source.h"

namespace vellora {

ProjectRepositoryImpl::ProjectRepositoryImpl(std::shared_ptr<ProjectDataSource> dataSource)
    : m_dataSource(std::move(dataSource))
{
}

QCoro::Task<Result<ProjectDataModel>> ProjectRepositoryImpl::fetchProject(
    bool isRefresh, bool isFirstLoad)
{
    // The frame owns the data source, so it stays alive if this repository is destroyed while the
    // load waits.
    const std::shared_ptr<ProjectDataSource> dataSource = m_dataSource;
    try {
        co_return co_await dataSource->fetchProject(isRefresh, isFirstLoad);
    } catch (...) {
    }
    co_return std::unexpected(Failure { u"Failed to fetch data"_qs });
}

QCoro::Task<Done> ProjectRepositoryImpl::toggleFavorite(
    QString uniqueId, QString projectName, bool isFavorite)
{
    const std::shared_ptr<ProjectDataSource> dataSource = m_dataSource;
    try {
        co_await dataSource->updateFavoriteStatus(
            std::move(uniqueId), std::move(projectName), isFavorite);
        co_return Done {};
    } catch (...) {
    }
    co_return std::unexpected(
        Failure { u"Failed to toggle favorite status"_qs, Failure::Kind::Store });
}

} // namespace vellora
