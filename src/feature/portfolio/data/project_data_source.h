#pragma once

#include "feature/portfolio/domain/project_data_model.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vellora {

// Where project lists come from. Errors travel as exceptions (DataError and kin).
class ProjectDataSource
{
public:
    virtual ~ProjectDataSource() = default;

    virtual QCoro::Task<ProjectDataModel> fetchProject(bool isRefresh, bool isFirstLoad) = 0;
    virtual QCoro::Task<void> updateFavoriteStatus(
        QString uniqueId, QString projectName, bool isFavorite)
        = 0;
};

} // namespace vellora
