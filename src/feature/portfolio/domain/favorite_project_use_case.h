/*
 * Declares the step between the state holder and the repository that stores a favourite mark; the
 * result tells success or failure and carries no value.
 */
#pragma once

#include "core/use_case.h"
#include "feature/portfolio/domain/favorite_project_param.h"

#include <memory>

namespace vellora {

class ProjectRepository;

class FavoriteProjectUseCase final : public UseCase<void, FavoriteProjectParam>
{
public:
    explicit FavoriteProjectUseCase(std::shared_ptr<ProjectRepository> repository);

    QCoro::Task<Done> call(FavoriteProjectParam params) override;

private:
    std::shared_ptr<ProjectRepository> m_repository;
};

} // namespace vellora
