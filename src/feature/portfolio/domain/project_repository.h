#pragma once

#include "core/result.h"
#include "feature/portfolio/domain/project_data_model.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vellora {

// The project data as the state holder sees it: every operation completes with a Failure
// or its value and never throws.
class ProjectRepository
{
public:
    virtual ~ProjectRepository() = default;

    virtual QCoro::Task<Result<ProjectDataModel>> fetchProject(bool isRefresh, bool isFirstLoad)
        = 0;
    virtual QCoro::Task<Done> toggleFavorite(QString uniqueId, QString projectName, bool isFavorite)
        = 0;
};

} // namespace vellora
