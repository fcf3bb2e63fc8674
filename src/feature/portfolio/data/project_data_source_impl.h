#pragma once

#include "feature/portfolio/data/project_data_source.h"

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class FavoriteIndex;
class ProjectApiRepository;
class ProjectStoreService;
class SignInListing;
struct KeptProjectList;
struct ProjectsData;

// The gate between the local store and the server, and the favourite write.
//
//   fetchProject(isRefresh, isFirstLoad)
//     either switch set ──────────────► fetchApiProject(same switches)
//     box empty ──────────────────────► fetchApiProject(false, false)
//     otherwise ──────────────────────► the stored list
//     any error ──────────────────────► the stored list (may throw)
//   (the stored list: on a worker; the list last handed out, with the marks made since,
//   while the store has not rewritten its list)
//
//   fetchApiProject
//     first load with a fresh sign-in listing ─► that listing, no request
//     otherwise device id → POST /project/ListingForApp {accessCode, [lastSyncTime], deviceId}
//       (lastSyncTime: a refresh that is no first load, when one is stored and not "null")
//     → "lastSyncTime" and "orgLogo" preferences
//     → favourite marks by uniqueId from the store
//     → non-empty list: mapped (on a worker), marks carried over, stored,
//       isNewDataFound = true; the answer mapped last time (the sign-in's, read by both
//       loads after it): that list again, with the marks made since, not stored again
//       empty list: the stored list, store untouched
//     store emptied meanwhile (sign-in, logout): fails, nothing written
class ProjectDataSourceImpl final : public ProjectDataSource
{
public:
    using ApiRepositoryFactory = std::function<std::unique_ptr<ProjectApiRepository>()>;

    // Told after every try to sync with the server, whatever came of it; the app shows it
    // in the sync status line. Either may be empty.
    struct SyncReport
    {
        std::function<void()> succeeded;
        std::function<void(const QString &reason, std::optional<qint64> retryAfterSeconds)> failed;

        // Told to a tracker with reportSuccess() and reportFailure(reason, retryAfter),
        // such as the sync status line's, which lives as long as the run.
        template<typename Tracker> static SyncReport to(Tracker &tracker)
        {
            return { [&tracker] { tracker.reportSuccess(); },
                [&tracker](const QString &reason, std::optional<qint64> retryAfterSeconds) {
                    tracker.reportFailure(reason, retryAfterSeconds);
                } };
        }
    };

    // Without a factory every server call uses a new ProjectApiRepository.
    explicit ProjectDataSourceImpl(
        std::shared_ptr<ProjectStoreService> store, ApiRepositoryFactory apiFactory = {});

    QCoro::Task<ProjectDataModel> fetchProject(bool isRefresh, bool isFirstLoad) override;
    QCoro::Task<void> updateFavoriteStatus(
        QString uniqueId, QString projectName, bool isFavorite) override;

    QCoro::Task<ProjectDataModel> fetchApiProject(bool isRefresh, bool isFirstLoad);

    // Where the first loads after a sign-in find its listing; without one they always
    // ask the server.
    void setSignInListing(std::shared_ptr<SignInListing> listing);
    void setSyncReport(SyncReport report);

    // One server record as a Project, its favourite mark taken from favorites by "_id".
    static Project projectFromServer(
        const ProjectsData &record, const QHash<QString, bool> &favorites);

    // Hands the list to the store's writer, which encodes the records straight into the
    // stored form; visible to reads at once. Completes when it reached the file.
    static QCoro::Task<bool> storeProjects(
        ProjectStoreService &store, const ProjectDataModel &model);
    // The same with the list's favourite index made beforehand (on a worker, for a large
    // list), which the store keeps in memory.
    static QCoro::Task<bool> storeProjects(
        ProjectStoreService &store, const ProjectDataModel &model, FavoriteIndex favorites);

private:
    std::shared_ptr<ProjectStoreService> m_store;
    ApiRepositoryFactory m_apiFactory;
    std::shared_ptr<SignInListing> m_signInListing;
    std::shared_ptr<KeptProjectList> m_kept;
    std::shared_ptr<const SyncReport> m_syncReport;
};

} // namespace vellora
