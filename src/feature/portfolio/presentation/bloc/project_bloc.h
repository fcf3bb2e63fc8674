#pragma once

#include "core/bloc.h"
#include "core/on_worker.h"
#include "core/result.h"
#include "feature/portfolio/domain/project_matcher.h"
#include "feature/portfolio/presentation/bloc/project_event.h"
#include "feature/portfolio/presentation/bloc/project_state.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vellora {

class FavoriteProjectUseCase;
class FetchProjectUseCase;
class GenerateLinkUseCase;
struct FetchApiData;
class LinkDialogPresenter;

// The state holder behind the portfolio screens. Read state() (with stateAs<>) after
// stateChanged; send events with add().
//
// Every event starts its handler at once, also while earlier handlers still wait for the
// data layer; handlers interleave at their waits and the state emitted last is current.
//
//   ProjectFetch            Loading → Loaded | Error
//   ProjectFilter           Loading → Filtered | Error
//   ProjectSync             SyncingState → Loaded | Filtered (selection re-applied) | Error;
//                           asks with the time of the last sync, so a server with nothing
//                           new sends nothing and the stored list is shown again
//
// The list a load brings is indexed for the filter (choice lists, lower-cased names) on a
// worker; the load counts as under way until that is done.
//   ProjectFavoriteToggled  from Loaded or Filtered → the same kind, updated | Error;
//                           from any other state, or while any load or synchronisation
//                           runs → Error, nothing written
//
// A handler that started before the last sign-in or logout (the session probe's value
// changed while it waited), or whose bloc is gone, emits nothing when it ends.
//
// onLinkGenerate asks for a public link to the given projects through its use case; on
// success it opens the link dialog through the presenter and reloads from the store
// (Loading → Loaded). A failure changes no state and opens nothing: the network layer has
// told the user of a failed call, and a refused link is only logged.
class ProjectBloc final : public Bloc<ProjectState>
{
public:
    // A value that changes at every sign-in and logout.
    using SessionProbe = std::function<quint64()>;

    ProjectBloc(std::shared_ptr<FetchProjectUseCase> fetchProjectUseCase,
        std::shared_ptr<FavoriteProjectUseCase> favoriteProjectUseCase, QObject *parent = nullptr);
    ~ProjectBloc() override;

    void add(ProjectEvent event);

    // projectIds: the uniqueId of each chosen project, in the order of choice.
    // expiryDays: sent as "expiryDays" when chosen (0: never); without it the server
    // applies its own lifetime.
    QCoro::Task<void> onLinkGenerate(
        QObject *page, QStringList projectIds, std::optional<int> expiryDays = std::nullopt);

    void setLinkDialogPresenter(std::shared_ptr<LinkDialogPresenter> presenter);
    // Without a use case no link can be made: onLinkGenerate then does nothing.
    void setGenerateLinkUseCase(std::shared_ptr<GenerateLinkUseCase> useCase);
    // Without a probe every result is taken as belonging to the current session.
    void setSessionProbe(SessionProbe probe);

    // The filter rules, under the names the screens know them by (ProjectMatcher has
    // them). Each choice list begins with "All".
    static QStringList _extractDomains(const QList<Project> &projects)
    {
        return ProjectMatcher::domainChoices(projects);
    }
    static QStringList _extractPlatforms(const QList<Project> &projects)
    {
        return ProjectMatcher::platformChoices(projects);
    }
    static QStringList _extractTechnologies(const QList<Project> &projects)
    {
        return ProjectMatcher::technologyChoices(projects);
    }
    static QList<Project> _filterProjects(
        const QList<Project> &projects, const ProjectSelection &selection)
    {
        return ProjectMatcher(selection).filter(projects);
    }

private:
    QCoro::Task<void> _fetchData(ProjectFetch event);
    void _fetchFilterData(const ProjectFilter &event);
    QCoro::Task<void> _dataSync(ProjectSync event);
    QCoro::Task<void> _toggleFavorite(ProjectFavoriteToggled event);

    class Ticket;
    class RunningLoad;

    // What the filter needs of one project list, worked out once per list: its choice lists
    // and its names lower-cased. A keystroke then only matches. The list is held so that
    // its storage, by which the index knows it again, cannot be reused by another list.
    struct ListIndex
    {
        QList<Project> projects {};
        QStringList domains { QStringLiteral("All") };
        QStringList platforms { QStringLiteral("All") };
        QStringList technologies { QStringLiteral("All") };
        QStringList lowerNames {};

        bool describes(const QList<Project> &list) const { return list.isSharedWith(projects); }
    };
    // Holds a value until it goes out of scope, then lets go of it on a worker when it was
    // its last holder.
    template<typename T> struct LetGoOnWorker
    {
        std::shared_ptr<const T> held;
        ~LetGoOnWorker() { releaseOnWorker(std::move(held)); }
    };
    // The index of the list: the last one when it is the same list, else built on a
    // worker. keepIndex makes it the one keystrokes use and hands back the one it replaces.
    QCoro::Task<std::shared_ptr<const ListIndex>> indexOnWorker(
        const QList<Project> &projects) const;
    [[nodiscard]] LetGoOnWorker<ListIndex> keepIndex(std::shared_ptr<const ListIndex> index);
    // The list a load or synchronisation asked for, indexed on a worker. None when the
    // request failed (its error is out, if it still belongs to the session) or when the
    // bloc or its session went meanwhile.
    struct IndexedList
    {
        std::shared_ptr<const ListIndex> index;
        bool isNewDataFound = false;
    };
    QCoro::Task<std::optional<IndexedList>> fetchIndexed(
        FetchApiData request, RunningLoad &running);
    // After a favourite change: same names and fields, new records.
    void moveIndex(const QList<Project> &from, const QList<Project> &to);
    quint64 session() const;
    bool isLoading() const;
    // Whether a favourite can be toggled from state, now.
    Done canToggleFrom(const ProjectState &state) const;

    template<typename Alternative> void emitAs(Alternative state)
    {
        emitState(std::make_shared<const ProjectState>(std::move(state)));
    }

    std::shared_ptr<FetchProjectUseCase> m_fetchProjectUseCase;
    std::shared_ptr<FavoriteProjectUseCase> m_favoriteProjectUseCase;
    std::shared_ptr<GenerateLinkUseCase> m_generateLinkUseCase;
    std::shared_ptr<LinkDialogPresenter> m_linkDialogPresenter;
    SessionProbe m_sessionProbe;
    // The session of each load and synchronisation under way.
    std::multiset<quint64> m_running;
    std::shared_ptr<const ListIndex> m_index;
};

} // namespace vellora
