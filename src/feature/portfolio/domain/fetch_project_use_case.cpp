#include "feature/portfolio/domain/fetch_project_use_case.h"

#include "feature/portfolio/domain/project_repository.h"

namespace vellora {

FetchProjectUseCase::FetchProjectUseCase(std::shared_ptr<ProjectRepository> repository)
    : m_repository(std::move(repository))
{
}

QCoro::Task<Result<ProjectDataModel>> FetchProjectUseCase::call(FetchApiData params)
{
    // The frame keeps the repository alive even if this use case is released meanwhile.
    const std::shared_ptr<ProjectRepository> repository = m_repository;
    co_return co_await repository->fetchProject(params.isRefresh, params.isFirstLoad);
}

} // namespace vellora
