#include "feature/portfolio/presentation/bloc/project_bloc.h"

#include "core/errors.h"
#include "core/on_worker.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"

#include <QLoggingCategory>
#include <QPointer>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcPortfolio, "vellora.portfolio")

QList<Project> withMark(
    const QList<Project> &projects, const ProjectFavoriteToggled &toggled, bool isFavorite)
{
    QList<Project> result;
    result.reserve(projects.size());
    for (const Project &project : projects)
        result.append(project.isIdentifiedBy(toggled.uniqueId, toggled.projectName)
                ? project.copyWith(isFavorite)
                : project);
    return result;
}

template<typename T> QCoro::Task<T> alreadyDone(T value)
{
    co_return value;
}

} // namespace

// The one test of whether what a handler brings back may still be shown: its bloc is
// there, and no sign-in or logout came in between. Taken when the handler starts, asked
// after every wait.
class ProjectBloc::Ticket
{
public:
    explicit Ticket(ProjectBloc *bloc)
        : m_bloc(bloc)
        , m_session(bloc->session())
    {
    }

    bool isCurrent() const { return m_bloc && m_bloc->session() == m_session; }
    // Null once the bloc is gone.
    ProjectBloc *bloc() const { return m_bloc; }
    quint64 session() const { return m_session; }

private:
    QPointer<ProjectBloc> m_bloc;
    quint64 m_session;
};

// Marks a load or synchronisation as under way, from its start until finish() or its end.
class ProjectBloc::RunningLoad
{
public:
    explicit RunningLoad(ProjectBloc *bloc)
        : m_ticket(bloc)
    {
        bloc->m_running.insert(m_ticket.session());
    }
    ~RunningLoad() { finish(); }
    Q_DISABLE_COPY_MOVE(RunningLoad)

    bool isCurrent() const { return m_ticket.isCurrent(); }
    // Ends the mark (before the result is emitted, so that whoever reacts to that state
    // finds the load over) and tells whether its result may still be shown.
    bool finish()
    {
        ProjectBloc *bloc = m_ticket.bloc();
        if (bloc && m_marked) {
            bloc->m_running.erase(bloc->m_running.find(m_ticket.session()));
            m_marked = false;
        }
        return m_ticket.isCurrent();
    }

private:
    Ticket m_ticket;
    bool m_marked = true;
};

ProjectBloc::ProjectBloc(std::shared_ptr<FetchProjectUseCase> fetchProjectUseCase,
    std::shared_ptr<FavoriteProjectUseCase> favoriteProjectUseCase, QObject *parent)
    : Bloc<ProjectState>(std::make_shared<const ProjectState>(ProjectInitial {}), {}, parent)
    , m_fetchProjectUseCase(std::move(fetchProjectUseCase))
    , m_favoriteProjectUseCase(std::move(favoriteProjectUseCase))
{
}

ProjectBloc::~ProjectBloc() = default;

void ProjectBloc::add(ProjectEvent event)
{
    // Handlers are started and not awaited: each guards itself against this object
    // going away while it waits.
    std::visit(
        [this](auto &&e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ProjectFetch>)
                _fetchData(std::move(e));
            else if constexpr (std::is_same_v<E, ProjectFilter>)
                _fetchFilterData(e);
            else if constexpr (std::is_same_v<E, ProjectSync>)
                _dataSync(std::move(e));
            else
                _toggleFavorite(std::move(e));
        },
        event);
}

void ProjectBloc::setLinkDialogPresenter(std::shared_ptr<LinkDialogPresenter> presenter)
{
    m_linkDialogPresenter = std::move(presenter);
}

void ProjectBloc::setSessionProbe(SessionProbe probe)
{
    m_sessionProbe = std::move(probe);
}

quint64 ProjectBloc::session() const
{
    return m_sessionProbe ? m_sessionProbe() : 0;
}

bool ProjectBloc::isLoading() const
{
    return m_running.contains(session());
}

void ProjectBloc::setGenerateLinkUseCase(std::shared_ptr<GenerateLinkUseCase> useCase)
{
    m_generateLinkUseCase = std::move(useCase);
}

QCoro::Task<std::optional<ProjectBloc::IndexedList>> ProjectBloc::fetchIndexed(
    FetchApiData request, RunningLoad &running)
{
    const std::shared_ptr<FetchProjectUseCase> useCase = m_fetchProjectUseCase;
    const Result<ProjectDataModel> result = co_await useCase->call(request);
    if (!result) {
        if (running.finish())
            emitAs(ProjectError { result.error().message });
        co_return std::nullopt;
    }
    if (!running.isCurrent())
        co_return std::nullopt;
    QCoro::Task<std::shared_ptr<const ListIndex>> indexed = indexOnWorker(result->projects);
    std::shared_ptr<const ListIndex> index = co_await indexed;
    if (!running.finish())
        co_return std::nullopt;
    co_return IndexedList { std::move(index), result->isNewDataFound };
}

QCoro::Task<void> ProjectBloc::_fetchData(ProjectFetch event)
{
    RunningLoad running(this);
    emitAs(ProjectLoading {});
    try {
        QCoro::Task<std::optional<IndexedList>> fetching
            = fetchIndexed(FetchApiData { event.isRefresh, event.isFirstLoad }, running);
        const std::optional<IndexedList> fetched = co_await fetching;
        if (!fetched)
            co_return;
        const ListIndex &index = *fetched->index;
        // Held until the new state is out: by then it is often the last holder of the
        // list shown before, and freeing a hundred thousand records takes a while.
        const LetGoOnWorker<ListIndex> previous = keepIndex(fetched->index);
        emitAs(ProjectLoaded { index.projects, index.domains, index.platforms, index.technologies,
            fetched->isNewDataFound });
    } catch (const std::exception &error) {
        if (running.finish())
            emitAs(ProjectError { u"Failed to fetch projects: "_qs + errorText(error) });
    }
}

void ProjectBloc::_fetchFilterData(const ProjectFilter &event)
{
    emitAs(ProjectLoading {});
    try {
        const ProjectSelection selection { event.searchText, event.domain, event.platform,
            event.technology, event.isFavSelected };
        const ProjectMatcher matcher(selection);
        // The grid sends back the list it was given, so the names lower-cased at its load
        // serve every keystroke.
        QList<Project> filtered = m_index && m_index->describes(event.allProjects)
            ? matcher.filter(event.allProjects, m_index->lowerNames)
            : matcher.filter(event.allProjects);
        emitAs(ProjectFiltered { event.allProjects, std::move(filtered), event.domains,
            event.platforms, event.technologies, event.domain, event.platform, event.technology,
            event.isFavSelected });
    } catch (const std::exception &error) {
        emitAs(ProjectError { u"Failed to filter projects: "_qs + errorText(error) });
    }
}

QCoro::Task<void> ProjectBloc::_dataSync(ProjectSync event)
{
    RunningLoad running(this);
    emitAs(ProjectSyncingState {});
    qCInfo(lcPortfolio, "sysnc call");
    try {
        // The time of the last synchronisation goes with the request, so that a server with
        // nothing new sends no projects and the stored list is shown again; any projects
        // it does send replace the whole list.
        QCoro::Task<std::optional<IndexedList>> fetching
            = fetchIndexed(FetchApiData { .isRefresh = true, .isFirstLoad = false }, running);
        const std::optional<IndexedList> fetched = co_await fetching;
        if (!fetched)
            co_return;
        const std::shared_ptr<const ListIndex> &index = fetched->index;
        // Held until the new state is out: by then it is often the last holder of the
        // list shown before, and freeing a hundred thousand records takes a while.
        const LetGoOnWorker<ListIndex> previous = keepIndex(index);
        const QList<Project> &projects = index->projects;
        if (!event.isFiltered) {
            emitAs(ProjectLoaded { projects, index->domains, index->platforms, index->technologies,
                fetched->isNewDataFound });
            co_return;
        }
        // No search text here: a synchronisation forgets what the search field held.
        QList<Project> filtered = _filterProjects(
            projects, { {}, event.domain, event.platform, event.technology, event.isFavSelected });
        // When nothing fresh matches, the grid says so: the projects shown before may be
        // gone from the server, and a heart on one of them would mark nothing.
        emitAs(ProjectFiltered { projects, std::move(filtered), index->domains, index->platforms,
            index->technologies, event.domain, event.platform, event.technology,
            event.isFavSelected });
    } catch (const std::exception &error) {
        if (running.finish())
            emitAs(ProjectError { u"Failed to sync projects: "_qs + errorText(error) });
    }
}

Done ProjectBloc::canToggleFrom(const ProjectState &state) const
{
    // A load or synchronisation under way would write its list over the mark; a filter
    // emitted meanwhile does not make that any safer.
    if (isLoading() || std::holds_alternative<ProjectLoading>(state)
        || std::holds_alternative<ProjectSyncingState>(state))
        return std::unexpected(Failure { u"the project list is being updated"_qs });
    if (!std::holds_alternative<ProjectLoaded>(state)
        && !std::holds_alternative<ProjectFiltered>(state))
        return std::unexpected(Failure { u"no project list is loaded"_qs });
    return {};
}

QCoro::Task<void> ProjectBloc::_toggleFavorite(ProjectFavoriteToggled event)
{
    const Ticket ticket(this);
    const std::shared_ptr<FavoriteProjectUseCase> useCase = m_favoriteProjectUseCase;
    // Everything is computed from the state in force now, whatever is emitted meanwhile.
    // Once the new state is out, nothing else may show this one any more.
    const LetGoOnWorker<ProjectState> current { state() };
    const bool newMark = !event.isFavorite;
    if (const Done allowed = canToggleFrom(*current.held); !allowed) {
        emitAs(ProjectError { u"Failed to toggle favorite status: "_qs + allowed.error().message });
        co_return;
    }
    const auto filtered = stateAs<ProjectFiltered>(current.held);
    const auto loaded = stateAs<ProjectLoaded>(current.held);
    try {
        // Named, not braced inside co_await: g++ 12 destroys such a temporary twice, which
        // over-releases the project name shared with the state's records.
        FavoriteProjectParam param { event.projectName, newMark, event.uniqueId };
        const Done written = co_await useCase->call(std::move(param));
        if (!ticket.isCurrent())
            co_return;
        if (!written) {
            emitAs(ProjectError { u"Failed to toggle favorite status"_qs });
            co_return;
        }

        // Copying a hundred thousand records takes longer than a frame: a worker does it.
        struct Marked
        {
            QList<Project> all;
            QList<Project> shown;
        };
        const QList<Project> &all = loaded ? loaded->projects : filtered->allProjects;
        auto work = [all, shown = loaded ? QList<Project>() : filtered->filteredProjects, event,
                        newMark] {
            return Marked { withMark(all, event, newMark), withMark(shown, event, newMark) };
        };
        QCoro::Task<Marked> done = onWorker(std::move(work));
        Marked marked = co_await done;
        if (!ticket.isCurrent())
            co_return;
        moveIndex(all, marked.all);
        if (loaded) {
            emitAs(loaded->copyWith(std::move(marked.all)));
            co_return;
        }
        // With favourites only, an un-marked project leaves the view at once.
        if (event.isFavorite && filtered->isFavSelected)
            marked.shown.removeIf([&](const Project &project) {
                return project.isIdentifiedBy(event.uniqueId, event.projectName);
            });
        emitAs(filtered->copyWith(std::move(marked.shown), std::move(marked.all)));
    } catch (const std::exception &error) {
        if (ticket.isCurrent())
            emitAs(ProjectError { u"Failed to toggle favorite status: "_qs + errorText(error) });
    }
}

QCoro::Task<void> ProjectBloc::onLinkGenerate(
    QObject *page, QStringList projectIds, std::optional<int> expiryDays)
{
    const Ticket ticket(this);
    const QPointer<QObject> pageGuard(page);
    const std::shared_ptr<LinkDialogPresenter> presenter = m_linkDialogPresenter;
    const std::shared_ptr<GenerateLinkUseCase> useCase = m_generateLinkUseCase;
    if (!useCase)
        co_return;

    GenerateLinkParam param { std::move(projectIds), expiryDays };
    const Result<QString> link = co_await useCase->call(std::move(param));
    // The page may have closed meanwhile (a logout, say); then there is nothing to show
    // the link over and no list to reload.
    if (!ticket.isCurrent() || (page && !pageGuard))
        co_return;
    if (!link) {
        qCInfo(lcPortfolio).noquote() << u"No link was made: "_qs + link.error().message;
        co_return;
    }
    if (presenter)
        presenter->showLinkDialog(page, *link);
    if (ticket.isCurrent())
        add(ProjectFetch { .isRefresh = false, .isFirstLoad = false });
}

QCoro::Task<std::shared_ptr<const ProjectBloc::ListIndex>> ProjectBloc::indexOnWorker(
    const QList<Project> &projects) const
{
    // The same list again (a reload from the store that gave back what is shown) needs
    // no new index.
    if (m_index && m_index->describes(projects))
        return alreadyDone(m_index);
    // Lower-casing a hundred thousand names and collecting their choices takes a good part
    // of a second: a worker does it.
    return onWorker([projects]() -> std::shared_ptr<const ListIndex> {
        QStringList lowerNames;
        lowerNames.reserve(projects.size());
        for (const Project &project : projects)
            lowerNames.append(project.projectName.toLower());
        return std::make_shared<const ListIndex>(ListIndex { projects, _extractDomains(projects),
            _extractPlatforms(projects), _extractTechnologies(projects), std::move(lowerNames) });
    });
}

ProjectBloc::LetGoOnWorker<ProjectBloc::ListIndex> ProjectBloc::keepIndex(
    std::shared_ptr<const ListIndex> index)
{
    if (m_index == index)
        return {};
    return { std::exchange(m_index, std::move(index)) };
}

void ProjectBloc::moveIndex(const QList<Project> &from, const QList<Project> &to)
{
    // A mark changes neither the names nor the fields the choices come from. When a newer
    // list has been indexed meanwhile, that one stays.
    if (m_index && m_index->describes(from)) {
        auto moved = std::make_shared<ListIndex>(*m_index);
        moved->projects = to;
        const LetGoOnWorker<ListIndex> previous = keepIndex(std::move(moved));
    }
}

} // namespace vellora
