#include "app/my_app.h"
#include "config/app_route.h"
#include "config/routes.h"
#include "core/service_locator.h"
#include "feature/loading/loading_screen.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "services/project_store_service.h"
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

// Stands in for the card grid until it is part of the build.
ProjectGridSlot projectGrid()
{
    return { [](QWidget *parent) {
                auto *label = new QLabel(parent);
                label->setObjectName(QStringLiteral("gridPlaceholder"));
                label->setAlignment(Qt::AlignCenter);
                label->setFont(Theme::font(20, 500));
                return static_cast<QWidget *>(label);
            },
        [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
            qsizetype count = 0;
            if (auto loaded = stateAs<ProjectLoaded>(state))
                count = loaded->projects.size();
            else if (auto filtered = stateAs<ProjectFiltered>(state))
                count = filtered->filteredProjects.size();
            static_cast<QLabel *>(grid)->setText(QStringLiteral("%1 projects").arg(count));
        } };
}
} // namespace

void addAppRoutes(AppRoute &router)
{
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
    router.addRoute(Routes::home, [] {
        if (!serviceLocator().isRegistered<ProjectBloc>())
            return placeholder(QStringLiteral("Projects"));
        ProjectPageServices services;
        services.bloc = serviceLocator().get<ProjectBloc>();
        services.projects = serviceLocator().get<ProjectStoreService>();
        services.grid = projectGrid();
        return static_cast<QWidget *>(new ProjectPage(std::move(services)));
    });
}

} // namespace vellora
