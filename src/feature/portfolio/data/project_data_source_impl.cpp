#include "feature/portfolio/data/project_data_source_impl.h"

#include "core/device_id.h"
#include "core/errors.h"
#include "core/server_config.h"
#include "feature/offline/domain/sync_status.h"
#include "local_store/preference_utils.h"
#include "network/models/all_projects_response.h"
#include "network/project_api_repository.h"
#include "services/project_store_service.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QLoggingCategory>

namespace vellora {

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

ProjectDataSourceImpl::ProjectDataSourceImpl(
    std::shared_ptr<ProjectStoreService> store, ApiRepositoryFactory apiFactory)
    : m_store(std::move(store))
    , m_apiFactory(std::move(apiFactory))
{
    if (!m_apiFactory)
        m_apiFactory = [] { return std::make_unique<ProjectApiRepository>(); };
}

QCoro::Task<ProjectDataModel> ProjectDataSourceImpl::fetchProject(bool isRefresh, bool isFirstLoad)
{
    const std::shared_ptr<ProjectStoreService> store = m_store;
    try {
        if (isRefresh || isFirstLoad)
            co_return co_await fetchApiProject(isRefresh, isFirstLoad);
        if (!store->hasAnyEntry())
            co_return co_await fetchApiProject(false, false);
        co_return readStored(*store);
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote() << u"Error fetching projects: "_qs + errorText(error);
    }
    // A failed synchronisation is no error for the screens: they get what is stored.
    co_return readStored(*store);
}

QCoro::Task<ProjectDataModel> ProjectDataSourceImpl::fetchApiProject(
    bool isRefresh, bool isFirstLoad)
{
    // Copies, so that the frame does not depend on this object after a wait.
    const std::shared_ptr<ProjectStoreService> store = m_store;
    const std::unique_ptr<ProjectApiRepository> api = m_apiFactory();
    // A sign-in or logout while this waits empties the store; what this run then brings
    // back belongs to the earlier session and must not be written over the new one.
    const quint64 session = store->session();
    const auto checkSession = [&] {
        if (store->session() != session)
            throw DataError(u"The session ended while the projects were downloading"_qs);
    };
    bool reported = false;
    try {
        const std::optional<QString> deviceId = co_await getUniqueDeviceId();
        checkSession();

        Json body = Json::object();
        body["accessCode"] = toStdString(
            PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString()));
        if (isRefresh && !isFirstLoad)
            body["lastSyncTime"] = toStdString(
                PreferenceUtils::getString(PreferenceKeys::lastSyncTime).value_or(QString()));
        if (deviceId)
            body["deviceId"] = toStdString(*deviceId);
        else
            body["deviceId"] = nullptr;

        std::optional<AllProjectsResponse> answer = co_await api->fetchListing(
            std::move(body), ServerConfig::endpoint(u"/project/ListingForApp"_qs));
        checkSession();
        if (!answer) {
            // The status line tells the user why; the screens still get the stored list.
            const QString reason = api->lastFailureReason();
            reported = true;
            SyncTracker::instance().reportFailure(
                reason.isEmpty() ? u"The server sent no project list."_qs : reason);
            throw DataError(u"The server sent no project list"_qs);
        }

        const AllProjectsResponse response = *std::exchange(answer, std::nullopt);
        if (!response.data)
            throw DataError(u"The server's answer has no \"data\""_qs);
        if (!response.data->organizationDetails)
            throw DataError(u"The server's answer has no \"organizationDetails\""_qs);
        const OrganizationId &organization = *response.data->organizationDetails;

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
        std::optional<ProjectDataModel> stored;
        QHash<QString, bool> favorites;
        if (const std::optional<Json> value = store->getProjectsData()) {
            stored = ProjectDataModel::fromStored(*value);
            // A later entry with the same id wins.
            for (const Project &project : std::as_const(stored->projects))
                favorites.insert(project.uniqueId, project.isFavorite);
        }

        // Only an answer that was read through moves the time of the last success.
        reported = true;
        SyncTracker::instance().reportSuccess();
        const QList<ProjectsData> &records = response.data->projects;
        if (records.isEmpty())
            co_return stored.value_or(ProjectDataModel { {}, false });

        QList<Project> projects;
        projects.reserve(records.size());
        for (const ProjectsData &record : records)
            projects.append(projectFromServer(record, favorites));
        ProjectDataModel model { std::move(projects), true };
        store->storeOrUpdateProjects(model.toJson()); // visible at once; not awaited
        co_return model;
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote()
            << u"Error fetching API projects: "_qs + errorText(error);
        // An answer that could not be read is a failed sync too; a run of a session that
        // ended tells nothing about the new one.
        if (!reported && store->session() == session)
            SyncTracker::instance().reportFailure(u"The server's answer could not be read."_qs);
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
        const std::optional<Json> value = store->getProjectsData();
        if (!value)
            throw DataError(u"No project list is stored"_qs);
        const ProjectDataModel model = ProjectDataModel::fromStored(*value);
        QList<Project> projects;
        projects.reserve(model.projects.size());
        bool found = false;
        for (const Project &project : model.projects) {
            const bool isIt = project.isIdentifiedBy(uniqueId, projectName);
            found = found || isIt;
            projects.append(isIt ? project.copyWith(isFavorite) : project);
        }
        if (!found)
            throw DataError(u"The project is no longer stored"_qs);
        // The write finishes before the task does. A mark that did not reach the disk (a
        // full disk, a failing drive) must not be shown as made: it would be gone at the
        // next start.
        if (!co_await store->storeOrUpdateProjects(model.copyWith(std::move(projects)).toJson()))
            throw DataError(u"The favourite mark could not be stored"_qs);
    } catch (const std::exception &error) {
        qCDebug(lcPortfolioData).noquote()
            << u"Error updating favorite status: "_qs + errorText(error);
        throw;
    }
}

} // namespace vellora
