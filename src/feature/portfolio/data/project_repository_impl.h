#pragma once

#include "feature/portfolio/domain/project_repository.h"

#include <memory>

namespace vellora {

class ProjectDataSource;

// Turns every error of the data source into a Failure with a fixed text; the error
// itself is dropped.
class ProjectRepositoryImpl final : public ProjectRepository
{
public:
    explicit ProjectRepositoryImpl(std::shared_ptr<ProjectDataSource> dataSource);

    QCoro::Task<Result<ProjectDataModel>> fetchProject(bool isRefresh, bool isFirstLoad) override;
    QCoro::Task<Done> toggleFavorite(
        QString uniqueId, QString projectName, bool isFavorite) override;

private:
    std::shared_ptr<ProjectDataSource> m_dataSource;
};

} // namespace vellora
