#include "feature/portfolio/data/project_data_source_impl.h"

#include "core/device_id.h"
#include "core/errors.h"
#include "core/on_worker.h"
#include "core/server_config.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "feature/portfolio/data/project_codec.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/data/sign_in_listing.h"
#include "local_store/preference_utils.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QHash>
#include <QLoggingCategory>
#include <algorithm>

namespace vellora {

// The list last handed out, with the store's version of the list that it reads as. A Sync
// that brings nothing new hands it out again instead of reading a hundred thousand stored
// projects back, and so does the project page's load, which reads the same sign-in answer
// as the loading screen's. Shared (QList), so keeping it costs no memory while others
// show it.
struct KeptProjectList
{
    QList<Project> projects;
    std::optional<quint64> version;
    // The answer the list was made of, if it was; only compared, never kept alive.
    std::weak_ptr<const AllProjectsResponse> madeOf;

    void keep(QList<Project> list, std::optional<quint64> listVersion,
        std::weak_ptr<const AllProjectsResponse> answer = {})
    {
        // Often the last holder of the list shown before.
        releaseOnWorker(std::exchange(projects, std::move(list)));
        version = listVersion;
        madeOf = std::move(answer);
    }

    // A copy of a list that the store no longer holds (after a logout, say) is let go.
    void forgetUnless(quint64 listVersion)
    {
        if (version && *version != listVersion)
            keep({}, std::nullopt);
    }
};

namespace {

// The developer log: debug lines only, off by default in a release build.
#ifdef QT_NO_DEBUG
Q_LOGGING_CATEGORY(lcPortfolioData, "vellora.portfolio.data", QtInfoMsg)
#else
Q_LOGGING_CATEGORY(lcPortfolioData, "vellora.portfolio.data")
#endif

ProjectDataModel readStored(const ProjectStoreService &store)
{
    const std::optional<Json> stored = store.getProjectsData();
    if (!stored)
        return ProjectDataModel { {}, false };
    return ProjectDataModel::fromStored(*stored);
}

QString joinTitles(const QList<Id> &records)
{
    QStringList titles;
    titles.reserve(records.size());
    for (const Id &record : records)
        titles.append(record.title.value_or(QStringLiteral("null")));
    return titles.join(QStringLiteral(", "));
}

// What a synchronisation brings, worked out on a worker: the list to show, and whether it
// replaces the stored one.
struct FreshList
{
    ProjectDataModel model;
    bool isNew = false;
    // For a list read from the store: the store's version of the list it was read at.
    std::optional<quint64> version;
    // For a list made of an answer: that answer.
    std::weak_ptr<const AllProjectsResponse> madeOf;
    // For a new list: what the store keeps in memory of it.
    FavoriteIndex favorites;
};

// The kept copy with the marks made since applied, sharing its records unless a mark
// changes one.
QList<Project> withMarks(const QList<Project> &projects, const FavoriteMarks &marks)
{
    if (marks.isEmpty())
        return projects;
    const auto differs = [&marks](const Project &project) {
        const std::optional<bool> mark = marks.markFor(project.uniqueId, project.projectName);
        return mark && *mark != project.isFavorite;
    };
    if (std::none_of(projects.cbegin(), projects.cend(), differs))
        return projects;
    QList<Project> marked = projects;
    for (Project &project : marked) {
        if (differs(project))
            project.isFavorite = !project.isFavorite;
    }
    return marked;
}

// The stored list: the kept copy with the marks made since, while the store says it still
// reads the same, else read afresh. The store is safe to read from any thread.
std::shared_ptr<const FreshList> storedList(
    const ProjectStoreService &store, const KeptProjectList &kept)
{
    auto stored = std::make_shared<FreshList>();
    if (kept.version) {
        if (const std::optional<FavoriteMarks> marks = store.marksAt(*kept.version)) {
            stored->model = ProjectDataModel { withMarks(kept.projects, *marks), false };
            stored->version = kept.version;
            return stored;
        }
    }
    // Taken before the read: a write in between then only makes the copy look stale.
    const quint64 version = store.listVersion();
    stored->model = readStored(store);
    stored->version = version;
    return stored;
}

// The stored list, worked out on a worker (reading a hundred thousand projects back takes
// seconds) and kept for the next time.
QCoro::Task<ProjectDataModel> storedOnWorker(
    std::shared_ptr<ProjectStoreService> store, std::shared_ptr<KeptProjectList> kept)
{
    kept->forgetUnless(store->listVersion());
    auto work = [store, kept = *kept] { return storedList(*store, kept); };
    QCoro::Task<std::shared_ptr<const FreshList>> done = onWorker(std::move(work));
    const std::shared_ptr<const FreshList> stored = co_await done;
    kept->keep(stored->model.projects, *stored->version);
    co_return stored->model;
}

bool sameAnswer(const std::weak_ptr<const AllProjectsResponse> &kept,
    const std::shared_ptr<const AllProjectsResponse> &answer)
{
    // By owner: a kept weak pointer holds its control block, so no later answer shares it.
    return !kept.owner_before(answer) && !answer.owner_before(kept);
}

// The answer's projects with the stored favourite marks carried over by id, or the stored
// list itself when the answer has none.
std::shared_ptr<const FreshList> freshList(
    const std::shared_ptr<const AllProjectsResponse> &response, const ProjectStoreService &store,
    const KeptProjectList &kept)
{
    const QList<ProjectsData> &records = response->data->projects;
    if (records.isEmpty())
        return storedList(store, kept);
    auto fresh = std::make_shared<FreshList>();
    fresh->madeOf = response;
    // The same answer again (the sign-in's, for the second load after it): the list made
    // of it then, with the marks made since, while the store still holds that list.
    if (kept.version && sameAnswer(kept.madeOf, response)) {
        if (const std::optional<FavoriteMarks> marks = store.marksAt(*kept.version)) {
            fresh->model = ProjectDataModel { withMarks(kept.projects, *marks), true };
            fresh->version = kept.version;
            return fresh;
        }
    }
    // The store keeps the marks in memory: the stored list itself is not read for them.
    const std::optional<FavoriteIndex> stored = store.favorites();
    const QHash<QString, bool> favorites = stored ? stored->byId() : QHash<QString, bool>();
    QList<Project> projects;
    projects.reserve(records.size());
    for (const ProjectsData &record : records) {
        const Project &project
            = projects.emplace_back(ProjectDataSourceImpl::projectFromServer(record, favorites));
        fresh->favorites.add(project.uniqueId, project.projectName, project.isFavorite);
    }
    fresh->model = ProjectDataModel { std::move(projects), true };
    fresh->isNew = true;
    return fresh;
}

// The listing request's body: "accessCode", then "lastSyncTime" for a refresh that is no
// first load, then "deviceId".
QCoro::Task<Json> listingRequest(bool isRefresh, bool isFirstLoad)
{
    const std::optional<QString> deviceId = co_await getUniqueDeviceId();
    Json body = Json::object();
    body["accessCode"]
        = toStdString(PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString()));
    if (isRefresh && !isFirstLoad) {
        // Without a time of its own (none stored yet, or "null" when the server sent none)
        // the request asks for everything, which the server gives to a request without one.
        const QString since
            = PreferenceUtils::getString(PreferenceKeys::lastSyncTime).value_or(QString());
        if (!since.isEmpty() && since != u"null"_qs)
            body["lastSyncTime"] = toStdString(since);
    }
    if (deviceId)
        body["deviceId"] = toStdString(*deviceId);
    else
        body["deviceId"] = nullptr;
    co_return body;
}

} // namespace

Project ProjectDataSourceImpl::projectFromServer(
    const ProjectsData &record, const QHash<QString, bool> &favorites)
{
    Project project;
    project.projectName = record.name.value_or(QString());
    project.uniqueId = record.id.value_or(QString());
    project.country = record.clientCountry.value_or(QString());
    project.category = joinTitles(record.platformId);
    project.clientName = record.clientName.value_or(QString());
    project.technologyFrontEnd = joinTitles(record.technologyId);
    project.domain = joinTitles(record.domainId);
    project.description = record.description.value_or(QString());
    project.teamSize = record.teamSize.value_or(QString());
    project.status = record.status.value_or(QString());
    project.galleryVideo = record.videoLink.value_or(QString());
    project.androidUrl = record.androidPlayStoreLink.value_or(QString());
    project.galleryScreenshot = record.screenShots;
    project.webUrl = record.website.value_or(QString());
    project.iosUrl = record.iosAppStoreLink.value_or(QString());
    project.featuredImage = record.logo.value_or(QString());
    project.duration = record.duration.value_or(QString());
    project.isFavorite = record.id && favorites.value(*record.id, false);
    return project;
}

QCoro::Task<bool> ProjectDataSourceImpl::storeProjects(
    ProjectStoreService &store, const ProjectDataModel &model)
{
    FavoriteIndex favorites;
    for (const Project &project : model.projects)
        favorites.add(project.uniqueId, project.projectName, project.isFavorite);
    return storeProjects(store, model, std::move(favorites));
}

QCoro::Task<bool> ProjectDataSourceImpl::storeProjects(
    ProjectStoreService &store, const ProjectDataModel &model, FavoriteIndex favorites)
{
    // A read before the writer is done builds the map from the records.
    return store.storeOrUpdateProjects(
        ProjectListWrite { [model](QByteArray &out) -> std::expected<void, QString> {
                              encodeProjectList(out, model);
                              return {};
                          },
            [model] { return model.toJson(); }, std::move(favorites) });
}

ProjectDataSourceImpl::ProjectDataSourceImpl(
    std::shared_ptr<ProjectStoreService> store, ApiRepositoryFactory apiFactory)
    : m_store(std::move(store))
    , m_apiFactory(std::move(apiFactory))
    , m_kept(std::make_shared<KeptProjectList>())
{
    if (!m_apiFactory)
        m_apiFactory = [] { return std::make_unique<ProjectApiRepository>(); };
}

void ProjectDataSourceImpl::setSignInListing(std::shared_ptr<SignInListing> listing)
{
    m_signInListing = std::move(listing);
}

void ProjectDataSourceImpl::setSyncReport(SyncReport report)
{
    m_syncReport = std::make_shared<const SyncReport>(std::move(report));
}

QCoro::Task<ProjectDataModel> ProjectDataSourceImpl::fetchProject(bool isRefresh, bool isFirstLoad)
{
    // Copies, so that the frame does not depend on this object after a wait.
    const std::shared_ptr<ProjectStoreService> store = m_store;
    const std::shared_ptr<KeptProjectList> kept = m_kept;
    try {
        if (isRefresh || isFirstLoad)
            co_return co_await fetchApiProject(isRefresh, isFirstLoad);
        if (!store->hasAnyEntry())
            co_return co_await fetchApiProject(false, false);
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote() << u"Error fetching projects: "_qs + errorText(error);
    }
    // What is stored; a failed synchronisation is no error for the screens either.
    co_return co_await storedOnWorker(store, kept);
}

QCoro::Task<ProjectDataModel> ProjectDataSourceImpl::fetchApiProject(
    bool isRefresh, bool isFirstLoad)
{
    // Copies, so that the frame does not depend on this object after a wait.
    const std::shared_ptr<ProjectStoreService> store = m_store;
    const std::shared_ptr<SignInListing> signInListing = m_signInListing;
    const ApiRepositoryFactory apiFactory = m_apiFactory;
    const std::shared_ptr<KeptProjectList> kept = m_kept;
    const std::shared_ptr<const SyncReport> syncReport = m_syncReport;
    const auto reportFailure = [&](const QString &reason, std::optional<qint64> retryAfter = {}) {
        if (syncReport && syncReport->failed)
            syncReport->failed(reason, retryAfter);
    };
    kept->forgetUnless(store->listVersion());
    // A sign-in or logout while this waits empties the store; what this run then brings
    // back belongs to the earlier session and must not be written over the new one.
    const quint64 session = store->session();
    const auto checkSession = [&] {
        if (store->session() != session)
            throw DataError(u"The session ended while the projects were downloading"_qs);
    };
    bool reported = false;
    try {
        // The loads that follow a sign-in within moments read the listing it brought.
        std::shared_ptr<const AllProjectsResponse> response
            = isFirstLoad && signInListing ? signInListing->recent() : nullptr;
        // The project page's load is the last of them; nothing later needs it kept.
        if (response && isRefresh)
            signInListing->drop();
        if (!response) {
            const std::unique_ptr<ProjectApiRepository> api = apiFactory();
            Json body = co_await listingRequest(isRefresh, isFirstLoad);
            checkSession();
            std::optional<AllProjectsResponse> answer = co_await api->fetchListing(
                std::move(body), ServerConfig::endpoint(u"/project/ListingForApp"_qs));
            checkSession();
            if (!answer) {
                // The status line tells the user why; the screens still get the stored list.
                const QString reason = api->lastFailureReason();
                reported = true;
                reportFailure(reason.isEmpty() ? u"The server sent no project list."_qs : reason,
                    api->lastRetryAfterSeconds());
                throw DataError(u"The server sent no project list"_qs);
            }
            response
                = std::make_shared<const AllProjectsResponse>(*std::exchange(answer, std::nullopt));
        }
        if (!response->data)
            throw DataError(u"The server's answer has no \"data\""_qs);
        if (!response->data->organizationDetails)
            throw DataError(u"The server's answer has no \"organizationDetails\""_qs);
        const OrganizationId &organization = *response->data->organizationDetails;

        const std::optional<qint64> lastSyncTime = organization.lastSyncTime;
        PreferenceUtils::setString(PreferenceKeys::lastSyncTime,
            lastSyncTime ? QString::number(*lastSyncTime) : u"null"_qs);
        PreferenceUtils::setString(PreferenceKeys::orgLogo, organization.logo.value_or(u"null"_qs));

        // The stored list is read only now that the answer is here: read before the
        // request, a large one held the window's first frame back for the whole read, and
        // marks made while the answer was on its way are kept. The window gets a turn
        // between reading the answer and reading the store, so that the two add up to no
        // single step.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        checkSession();

        // Only an answer that was read through moves the time of the last success.
        reported = true;
        if (syncReport && syncReport->succeeded)
            syncReport->succeeded();
        // Turning a hundred thousand records into projects takes seconds, and so does
        // reading the stored list back when the answer brings none: a worker does both
        // while the window goes on. The answer goes with the work, to be freed there unless
        // the sign-in listing still holds it. (The work is named rather than built inside
        // co_await: g++ 12 may destroy such a temporary twice.)
        auto work = [response = std::move(response), store, kept = *kept] {
            return freshList(response, *store, kept);
        };
        QCoro::Task<std::shared_ptr<const FreshList>> done = onWorker(std::move(work));
        const std::shared_ptr<const FreshList> fresh = co_await done;
        checkSession();
        if (fresh->isNew) {
            // Visible at once; not awaited.
            (void)storeProjects(*store, fresh->model, fresh->favorites);
            kept->keep(fresh->model.projects, store->listVersion(), fresh->madeOf);
        } else if (fresh->version) {
            kept->keep(fresh->model.projects, *fresh->version, fresh->madeOf);
        }
        co_return fresh->model;
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote()
            << u"Error fetching API projects: "_qs + errorText(error);
        // An answer that could not be read is a failed sync too; a run of a session that
        // ended tells nothing about the new one.
        if (!reported && store->session() == session)
            reportFailure(u"The server's answer could not be read."_qs);
        throw;
    }
}

QCoro::Task<void> ProjectDataSourceImpl::updateFavoriteStatus(
    QString uniqueId, QString projectName, bool isFavorite)
{
    const std::shared_ptr<ProjectStoreService> store = m_store;
    try {
        // A mark for a project that is not stored would be shown as made and be gone at
        // the next start: that is a failure, not a success.
        const std::optional<FavoriteIndex> stored = store->favorites();
        if (!stored)
            throw DataError(u"No project list is stored"_qs);
        if (!stored->holds(uniqueId, projectName))
            throw DataError(u"The project is no longer stored"_qs);
        // Only the mark is written, beside the list; the next whole list takes it in. The
        // write finishes before the task does: a mark that did not reach the disk (a full
        // disk, a failing drive) must not be shown as made, it would be gone at the next
        // start.
        if (!co_await store->storeFavoriteMark(uniqueId, projectName, isFavorite))
            throw DataError(u"The favourite mark could not be stored"_qs);
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote()
            << u"Error updating favorite status: "_qs + errorText(error);
        throw;
    }
}

} // namespace vellora
