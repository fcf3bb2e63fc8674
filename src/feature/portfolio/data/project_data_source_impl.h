#pragma once

#include "feature/portfolio/data/project_data_source.h"

#include <QHash>
#include <functional>
#include <memory>

namespace vellora {

class ProjectApiRepository;
class ProjectStoreService;
struct ProjectsData;

// The gate between the local store and the server, and the favourite write.
//
//   fetchProject(isRefresh, isFirstLoad)
//     either switch set ──────────────► fetchApiProject(same switches)
//     box empty ──────────────────────► fetchApiProject(false, false)
//     otherwise ──────────────────────► the stored list
//     any error ──────────────────────► the stored list, read again (may throw)
//
//   fetchApiProject
//     favourite marks by uniqueId from the store
//     → device id → POST /project/ListingForApp {accessCode, [lastSyncTime], deviceId}
//     → "lastSyncTime" and "orgLogo" preferences
//     → non-empty list: mapped, marks carried over, stored, isNewDataFound = true
//       empty list: the stored list, store untouched
//     store emptied meanwhile (sign-in, logout): fails, nothing written
class ProjectDataSourceImpl final : public ProjectDataSource
{
public:
    using ApiRepositoryFactory = std::function<std::unique_ptr<ProjectApiRepository>()>;

    // Without a factory every server call uses a new ProjectApiRepository.
    explicit ProjectDataSourceImpl(
        std::shared_ptr<ProjectStoreService> store, ApiRepositoryFactory apiFactory = {});

    QCoro::Task<ProjectDataModel> fetchProject(bool isRefresh, bool isFirstLoad) override;
    QCoro::Task<void> updateFavoriteStatus(
        QString uniqueId, QString projectName, bool isFavorite) override;

    QCoro::Task<ProjectDataModel> fetchApiProject(bool isRefresh, bool isFirstLoad);

    // One server record as a Project, its favourite mark taken from favorites by "_id".
    static Project projectFromServer(
        const ProjectsData &record, const QHash<QString, bool> &favorites);

    // Hands the list to the store's writer, which encodes the records straight into the
    // stored form; visible to reads at once. Completes when it reached the file.
    static QCoro::Task<bool> storeProjects(
        ProjectStoreService &store, const ProjectDataModel &model);

private:
    std::shared_ptr<ProjectStoreService> m_store;
    ApiRepositoryFactory m_apiFactory;
};

} // namespace vellora
