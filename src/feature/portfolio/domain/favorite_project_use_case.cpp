/*
 * Passes a favourite mark on to the repository and returns its result unchanged.
 */
#include "feature/portfolio/domain/favorite_project_use_case.h"

#include "feature/portfolio/domain/project_repository.h"

namespace vellora {

FavoriteProjectUseCase::FavoriteProjectUseCase(std::shared_ptr<ProjectRepository> repository)
    : m_repository(std::move(repository))
{
}

QCoro::Task<Done> FavoriteProjectUseCase::call(FavoriteProjectParam params)
{
    // The coroutine's own owner: the repository lasts through the wait even if this use case is
    // gone.
    const std::shared_ptr<ProjectRepository> repository = m_repository;
    co_return co_await repository->toggleFavorite(
        std::move(params.uniqueId), std::move(params.projectName), params.isFavorite);
}

} // namespace vellora
