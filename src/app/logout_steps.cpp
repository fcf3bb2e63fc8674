/*
 * Bundles the erasures of a logout into callables; building the bundle erases nothing, as each
 * step runs only when its holder calls it.
 */
#include "app/logout_steps.h"

#include "core/service_locator.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"
#include "local_store/preference_utils.h"
#include "widgets/network_image/image_loader.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>

namespace vellora {

namespace {

void forgetAccountImages()
{
    if (serviceLocator().isRegistered<ImageLoader>()) {
        const std::shared_ptr<ImageLoader> images = serviceLocator().get<ImageLoader>();
        // Null when the manager has no cache set.
        if (QAbstractNetworkCache *cache = images->networkAccessManager()->cache())
            cache->clear();
        images->clearMemoryCache();
    }
    // Outside the check above, so thumbnails go even with no loader registered.
    clearThumbnailCache();
}

} // namespace

LogoutSteps logoutSteps(
    std::shared_ptr<ProjectStoreService> projects, std::function<bool()> eraseAccountData)
{
    // The emptyProjects step shares ownership of the service, keeping it alive as long as the
    // step. An empty eraseAccountData stays empty here, and calling it would throw.
    return { .eraseAccountData = std::move(eraseAccountData),
        .emptyProjects = [projects = std::move(projects)] { return projects->clear(); },
        .forgetSignIn = [] { return PreferenceUtils::clearPreferencesAndCode(); },
        .forgetImages = &forgetAccountImages };
}

} // namespace vellora
