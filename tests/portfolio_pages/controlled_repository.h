#pragma once

#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/project_repository.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"

#include <QCoro/QCoroSignal>
#include <QList>
#include <QObject>
#include <memory>

namespace vellora::test {

// A project repository whose loads answer when the test says so: with hold set, every
// load waits for answer(), which completes all waiting loads with the result given.
class ControlledRepository final : public QObject, public ProjectRepository
{
    Q_OBJECT

public:
    bool hold = true;
    Result<ProjectDataModel> result = ProjectDataModel {};
    QList<std::pair<bool, bool>> fetches; // isRefresh, isFirstLoad

    QCoro::Task<Result<ProjectDataModel>> fetchProject(bool isRefresh, bool isFirstLoad) override
    {
        fetches.append({ isRefresh, isFirstLoad });
        if (hold) {
            ++waiting;
            co_await qCoro(this, &ControlledRepository::answered);
            --waiting;
        }
        co_return result;
    }

    QCoro::Task<Done> toggleFavorite(QString, QString, bool) override { co_return Done {}; }

    void answer(Result<ProjectDataModel> next)
    {
        result = std::move(next);
        emit answered();
    }
    void answer(Failure failure) { answer(Result<ProjectDataModel>(std::unexpected(failure))); }

    // Ends the loads still waiting, so that no coroutine outlives the test suspended;
    // fixtures call it first thing in their destructors, while the state holder and the
    // screens over it still exist.
    void releaseWaiting()
    {
        if (waiting > 0)
            answer(Failure { u"the test ended"_qs });
    }

    int waiting = 0;

signals:
    void answered();
};

inline std::shared_ptr<ProjectBloc> blocOver(
    const std::shared_ptr<ControlledRepository> &repository)
{
    return std::make_shared<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
}

inline Project project(const QString &name, const QString &domain = {})
{
    Project p;
    p.projectName = name;
    p.uniqueId = name.toLower();
    p.domain = domain;
    return p;
}

inline ProjectDataModel model(const QStringList &names)
{
    ProjectDataModel data;
    for (const QString &name : names)
        data.projects.append(project(name));
    return data;
}

} // namespace vellora::test
