/*
 * Declares the step through which the project list is requested: the two switches of FetchApiData
 * go in, and either a list or a Failure comes out.
 */
#pragma once

#include "core/use_case.h"
#include "feature/portfolio/domain/fetch_api_data.h"
#include "feature/portfolio/domain/project_data_model.h"

#include <memory>

namespace vellora {

class ProjectRepository;

class FetchProjectUseCase final : public UseCase<ProjectDataModel, FetchApiData>
{
public:
    explicit FetchProjectUseCase(std::shared_ptr<ProjectRepository> repository);

    QCoro::Task<Result<ProjectDataModel>> call(FetchApiData params) override;

private:
    std::shared_ptr<ProjectRepository> m_repository;
};

} // namespace vellora
