#include "app/my_app.h"
#include "config/app_route.h"
#include "config/routes.h"
#include "core/service_locator.h"
#include "feature/links/links_page.h"
#include "feature/loading/loading_screen.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/details/image_source.h"
#include "feature/portfolio/presentation/details/project_details_page.h"
#include "feature/portfolio/presentation/links/create_link_button.h"
#include "feature/portfolio/presentation/links/thumbnail_loader.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "services/project_store_service.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Stands in for a screen that is not in this build yet.
QWidget *placeholder(const QString &title)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(title + QStringLiteral("\n(placeholder page)"), page);
    label->setObjectName(QStringLiteral("placeholderLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::font(20, 500));
    layout->addWidget(label);
    return page;
}

// The card grid of the project page; a card opens the project's details page.
ProjectGridSlot projectGrid(
    AppRoute &router, std::shared_ptr<ProjectBloc> bloc, std::shared_ptr<ImageLoader> images)
{
    return { [&router, bloc, images](QWidget *parent) {
                auto *grid = new ProjectCard(*bloc, *images, parent);
                grid->onOpenProject = [&router](const Project &project, const QRect &from) {
                    openProjectDetails(router, project, from);
                };
                return static_cast<QWidget *>(grid);
            },
        [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
            if (auto inputs = ProjectCardInputs::from(state))
                static_cast<ProjectCard *>(grid)->setInputs(std::move(*inputs));
        } };
}

// The organisation's logo, fetched afresh each time (never from the disk cache).
LogoLoader logoLoader(std::shared_ptr<ImageLoader> images)
{
    return [images](const QUrl &url, QObject *context, std::function<void(QImage)> done) {
        const ImageRequest request { url, QSize(), ImageFit::Contain, CachePolicy::NoDiskCache };
        images->load(request, context,
            [done = std::move(done)](const ImageResult &result) { done(result.image); });
    };
}
} // namespace

void addAppRoutes(AppRoute &router)
{
    // The details screens share the client's one image loader and its disk cache.
    if (serviceLocator().isRegistered<ImageLoader>())
        setDefaultImageSource(imageSourceFor(serviceLocator().get<ImageLoader>()));

    router.addRoute(Routes::login, [] {
        // Tests without a registry still get the window and its routes.
        if (!serviceLocator().isRegistered<LoginBloc>())
            return placeholder(QStringLiteral("Sign in"));
        return static_cast<QWidget *>(new LoginScreen(serviceLocator().get<LoginBloc>()));
    });
    router.addRoute(Routes::loadingScreen, [] {
        if (!serviceLocator().isRegistered<ProjectBloc>())
            return placeholder(QStringLiteral("Loading"));
        return static_cast<QWidget *>(new LoadingScreen(serviceLocator().get<ProjectBloc>()));
    });
    router.addRoute(Routes::home, [&router] {
        if (!serviceLocator().isRegistered<ProjectBloc>())
            return placeholder(QStringLiteral("Projects"));
        ProjectPageServices services;
        services.bloc = serviceLocator().get<ProjectBloc>();
        services.projects = serviceLocator().get<ProjectStoreService>();
        std::shared_ptr<ImageLoader> images;
        if (serviceLocator().isRegistered<ImageLoader>()) {
            images = serviceLocator().get<ImageLoader>();
            services.grid = projectGrid(router, services.bloc, images);
            services.logoLoader = logoLoader(images);
            services.openLinks = [&router] {
                auto *links = new LinksPage(std::make_shared<NetworkLinksApi>());
                links->onBack = [&router] { router.pop(); };
                router.push(links);
                links->setFocus();
            };
        }
        auto *page = new ProjectPage(std::move(services));
        if (images)
            page->createLinkButton()->setThumbnailLoader(thumbnailLoaderFrom(images));
        return static_cast<QWidget *>(page);
    });
}

} // namespace vellora
