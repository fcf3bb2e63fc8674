#include "feature/portfolio/presentation/bloc/project_bloc.h"

#include "base/json.h"
#include "core/errors.h"
#include "core/on_worker.h"
#include "feature/portfolio/data/models/project_link_response.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"
#include "local_store/preference_utils.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcPortfolio, "vellora.portfolio")

const QString kAll = QStringLiteral("All");

bool isBlank(QChar c)
{
    // QChar::isSpace covers Unicode white space; the byte-order mark is trimmed as well.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Lower-cased (QString::toLower applies Unicode's full, context-free mappings, so "İ"
// becomes "i" + U+0307) and trimmed. Case mapping never makes or removes white space at
// the ends, so trimming first gives the same text with less work.
QString normalised(QStringView part)
{
    return trimmed(part).toString().toLower();
}

// Calls visit(piece) for every piece of text cut at ",", empty pieces included; stops
// early when visit returns true.
template<typename Visit> bool anyPiece(QStringView text, Visit &&visit)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = text.indexOf(u',', start);
        const qsizetype end = comma < 0 ? text.size() : comma;
        if (visit(text.sliced(start, end - start)))
            return true;
        if (comma < 0)
            return false;
        start = comma + 1;
    }
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Filtering runs at every keystroke over the whole list, so the common case of ASCII text
// is compared in place instead of through a lower-cased copy. For ASCII, lower-casing is
// the A-Z mapping and keeps the length, so both ways give the same answer.
bool asciiLowerEquals(QStringView ascii, QStringView lower)
{
    if (ascii.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        char16_t c = ascii[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != lower[i].unicode())
            return false;
    }
    return true;
}

// wanted: values already normalised.
bool fieldHasAny(const QString &field, const QStringList &wanted)
{
    return anyPiece(field, [&](QStringView raw) {
        const QStringView piece = trimmed(raw);
        if (!isAscii(piece))
            return wanted.contains(piece.toString().toLower());
        for (const QString &value : wanted) {
            if (asciiLowerEquals(piece, value))
                return true;
        }
        return false;
    });
}

// lowerNeedle: already lower-cased.
bool containsLowered(const QString &haystack, const QString &lowerNeedle, bool needleIsAscii)
{
    if (needleIsAscii && isAscii(haystack))
        return QStringView(haystack).contains(lowerNeedle, Qt::CaseInsensitive);
    return haystack.toLower().contains(lowerNeedle);
}

QStringList lowered(const QStringList &values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString &value : values)
        result.append(value.toLower());
    return result;
}

QStringList normalisedAll(const QStringList &values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString &value : values)
        result.append(normalised(value));
    return result;
}

bool choosesEverything(const QStringList &selected)
{
    return selected.isEmpty() || selected.contains(kAll);
}

QStringList extractPieces(const QList<Project> &projects, QString Project::*field)
{
    QStringList result { kAll };
    QSet<QString> seen;
    QSet<QStringView> seenRaw; // views into projects, which outlive this call
    for (const Project &project : projects) {
        const QString &text = project.*field;
        if (text.isEmpty())
            continue;
        anyPiece(text, [&](QStringView raw) {
            // The same few names recur across thousands of projects: normalise each
            // distinct text once.
            const QStringView piece = trimmed(raw);
            if (piece.isEmpty() || seenRaw.contains(piece))
                return false;
            seenRaw.insert(piece);
            QString choice = piece.toString().toLower();
            if (!seen.contains(choice)) {
                seen.insert(choice);
                result.append(std::move(choice));
            }
            return false;
        });
    }
    return result;
}

// The selection with its values already lower-cased, so that a filter over many
// projects does it once.
struct PreparedSelection
{
    explicit PreparedSelection(const ProjectSelection &selection)
        : searchText(selection.searchText.toLower())
        , searchIsAscii(isAscii(searchText))
        , domain(selection.domain)
        , anyDomain(selection.domain.isEmpty() || selection.domain == kAll)
        , anyPlatform(choosesEverything(selection.platform))
        , anyTechnology(choosesEverything(selection.technology))
        , platform(lowered(selection.platform))
        , technology(normalisedAll(selection.technology))
        , isFavSelected(selection.isFavSelected)
    {
    }

    // lowerName: the project's name lower-cased, or null to work it out here.
    bool passes(const Project &project, const QString *lowerName = nullptr) const
    {
        if (!searchText.isEmpty()
            && !(lowerName ? lowerName->contains(searchText)
                           : containsLowered(project.projectName, searchText, searchIsAscii)))
            return false;
        if (!anyDomain && project.domain != domain)
            return false;
        if (isFavSelected && !project.isFavorite)
            return false;
        if (!anyPlatform && !fieldHasAny(project.category, platform))
            return false;
        if (!anyTechnology && !fieldHasAny(project.technologyFrontEnd, technology)
            && !fieldHasAny(project.technologyBackEnd, technology))
            return false;
        return true;
    }

    QString searchText;
    bool searchIsAscii;
    QString domain;
    bool anyDomain;
    bool anyPlatform;
    bool anyTechnology;
    QStringList platform;
    QStringList technology;
    bool isFavSelected;
};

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

// Marks a load or synchronisation as under way, from its start until finish() or its end.
class ProjectBloc::RunningLoad
{
public:
    explicit RunningLoad(ProjectBloc *bloc)
        : m_bloc(bloc)
        , m_session(bloc->session())
    {
        bloc->m_running.insert(m_session);
    }
    ~RunningLoad() { finish(); }
    Q_DISABLE_COPY_MOVE(RunningLoad)

    // Ends the mark (before the result is emitted, so that whoever reacts to that state
    // finds the load over) and tells whether its result still belongs to the session it
    // started in; false also when the bloc is gone.
    bool finish()
    {
        if (!m_bloc)
            return false;
        if (m_marked) {
            m_bloc->m_running.erase(m_bloc->m_running.find(m_session));
            m_marked = false;
        }
        return m_bloc->session() == m_session;
    }
    // False once the bloc is gone, after which nothing of it may be read.
    bool blocAlive() const { return !m_bloc.isNull(); }

private:
    QPointer<ProjectBloc> m_bloc;
    quint64 m_session;
    bool m_marked = true;
};

ProjectBloc::ProjectBloc(std::shared_ptr<FetchProjectUseCase> fetchProjectUseCase,
    std::shared_ptr<FavoriteProjectUseCase> favoriteProjectUseCase, QObject *parent)
    : Bloc<ProjectState>(std::make_shared<const ProjectState>(ProjectInitial {}), {}, parent)
    , m_fetchProjectUseCase(std::move(fetchProjectUseCase))
    , m_favoriteProjectUseCase(std::move(favoriteProjectUseCase))
    , m_apiFactory([] { return std::make_unique<ProjectApiRepository>(); })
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

void ProjectBloc::setApiRepositoryFactory(ApiRepositoryFactory factory)
{
    m_apiFactory
        = factory ? std::move(factory) : [] { return std::make_unique<ProjectApiRepository>(); };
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
    if (!running.blocAlive())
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
        // The grid sends back the list it was given, so the names lower-cased at its load
        // serve every keystroke.
        QList<Project> filtered;
        if (m_index && m_index->describes(event.allProjects)) {
            const PreparedSelection prepared(selection);
            const QList<Project> &projects = event.allProjects;
            for (qsizetype i = 0; i < projects.size(); ++i) {
                if (prepared.passes(projects[i], &m_index->lowerNames[i]))
                    filtered.append(projects[i]);
            }
        } else {
            filtered = _filterProjects(event.allProjects, selection);
        }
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

QCoro::Task<void> ProjectBloc::_toggleFavorite(ProjectFavoriteToggled event)
{
    const QPointer<ProjectBloc> self(this);
    const std::shared_ptr<FavoriteProjectUseCase> useCase = m_favoriteProjectUseCase;
    // Everything is computed from the state in force now, whatever is emitted meanwhile.
    // Once the new state is out, nothing else may show this one any more.
    const LetGoOnWorker<ProjectState> current { state() };
    const quint64 startedIn = session();
    const bool newMark = !event.isFavorite;
    try {
        const auto filtered = stateAs<ProjectFiltered>(current.held);
        const auto loaded = stateAs<ProjectLoaded>(current.held);
        // A load or synchronisation under way would write its list over the mark; a
        // filter emitted meanwhile does not make that any safer.
        if (isLoading() || std::holds_alternative<ProjectLoading>(*current.held)
            || std::holds_alternative<ProjectSyncingState>(*current.held))
            throw DataError(u"the project list is being updated"_qs);
        if (!filtered && !loaded)
            throw DataError(u"no project list is loaded"_qs);

        // Named, not braced inside co_await: g++ 12 destroys such a temporary twice, which
        // over-releases the project name shared with the state's records.
        FavoriteProjectParam param { event.projectName, newMark, event.uniqueId };
        const Done written = co_await useCase->call(std::move(param));
        if (!self || session() != startedIn)
            co_return;
        if (!written) {
            emitAs(ProjectError { u"Failed to toggle favorite status"_qs });
            co_return;
        }

        // Copying a hundred thousand records takes longer than a frame: a worker does it.
        const QList<Project> &all = loaded ? loaded->projects : filtered->allProjects;
        auto work = [all, shown = loaded ? QList<Project>() : filtered->filteredProjects, event,
                        newMark] {
            return std::pair { withMark(all, event, newMark), withMark(shown, event, newMark) };
        };
        QCoro::Task<std::pair<QList<Project>, QList<Project>>> done = onWorker(std::move(work));
        std::pair<QList<Project>, QList<Project>> lists = co_await done;
        if (!self || session() != startedIn)
            co_return;
        QList<Project> marked = std::move(lists.first);
        QList<Project> shown = std::move(lists.second);
        moveIndex(all, marked);
        if (loaded) {
            emitAs(loaded->copyWith(std::move(marked)));
            co_return;
        }
        // With favourites only, an un-marked project leaves the view at once.
        if (event.isFavorite && filtered->isFavSelected)
            shown.removeIf([&](const Project &project) {
                return project.isIdentifiedBy(event.uniqueId, event.projectName);
            });
        emitAs(filtered->copyWith(std::move(shown), std::move(marked)));
    } catch (const std::exception &error) {
        if (self && session() == startedIn)
            emitAs(ProjectError { u"Failed to toggle favorite status: "_qs + errorText(error) });
    }
}

QCoro::Task<void> ProjectBloc::onLinkGenerate(
    QObject *page, QStringList projectIds, std::optional<int> expiryDays)
{
    const QPointer<ProjectBloc> self(this);
    const QPointer<QObject> pageGuard(page);
    const std::shared_ptr<LinkDialogPresenter> presenter = m_linkDialogPresenter;
    const std::unique_ptr<ProjectApiRepository> api = m_apiFactory();

    Json ids = Json::array();
    for (const QString &id : std::as_const(projectIds))
        ids.push_back(toStdString(id));
    Json body = Json::object();
    body["projectIds"] = std::move(ids);
    body["accessCode"]
        = toStdString(PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString()));
    if (expiryDays)
        body["expiryDays"] = *expiryDays;

    const std::optional<Json> answer = co_await api->getLinkApi(std::move(body));
    // The page may have closed meanwhile (a logout, say); then there is nothing to show
    // the link over and no list to reload.
    if (!self || (page && !pageGuard) || !answer || !answer->is_object())
        co_return;
    const auto success = answer->find("success");
    if (success == answer->end() || !success->is_boolean() || !success->get<bool>())
        co_return;

    std::optional<QString> link;
    try {
        link = ProjectLinkResponse::fromJson(*answer).data;
    } catch (const std::exception &) {
        // A link answer without its three fields: nothing happens at all.
    }
    if (!link)
        co_return;

    if (presenter)
        presenter->showLinkDialog(page, *link);
    if (self)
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

QStringList ProjectBloc::_extractDomains(const QList<Project> &projects)
{
    QStringList result { kAll };
    QSet<QString> seen;
    for (const Project &project : projects) {
        if (project.domain.isEmpty() || seen.contains(project.domain))
            continue;
        seen.insert(project.domain);
        result.append(project.domain);
    }
    return result;
}

QStringList ProjectBloc::_extractPlatforms(const QList<Project> &projects)
{
    return extractPieces(projects, &Project::category);
}

QStringList ProjectBloc::_extractTechnologies(const QList<Project> &projects)
{
    return extractPieces(projects, &Project::technologyFrontEnd);
}

bool ProjectBloc::_matchesCommaSeparatedField(const QStringList &selected, const QString &category)
{
    return fieldHasAny(category, lowered(selected));
}

bool ProjectBloc::_matchesCommaSeparatedTechnology(
    const QStringList &selected, const Project &project)
{
    const QStringList wanted = normalisedAll(selected);
    return fieldHasAny(project.technologyFrontEnd, wanted)
        || fieldHasAny(project.technologyBackEnd, wanted);
}

QList<Project> ProjectBloc::_filterProjects(
    const QList<Project> &projects, const ProjectSelection &selection)
{
    const PreparedSelection prepared(selection);
    QList<Project> result;
    for (const Project &project : projects) {
        if (prepared.passes(project))
            result.append(project);
    }
    return result;
}

} // namespace vellora
