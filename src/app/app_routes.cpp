#include "app/my_app.h"
#include "config/app_route.h"
#include "config/routes.h"
#include "core/service_locator.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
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
} // namespace

void addAppRoutes(AppRoute &router)
{
    router.addRoute(Routes::login, [] {
        // Tests without a registry still get the window and its routes.
        if (!serviceLocator().isRegistered<LoginBloc>())
            return placeholder(QStringLiteral("Sign in"));
        return static_cast<QWidget *>(new LoginScreen(serviceLocator().get<LoginBloc>()));
    });
    router.addRoute(Routes::loadingScreen, [] { return placeholder(QStringLiteral("Loading")); });
    router.addRoute(Routes::home, [] { return placeholder(QStringLiteral("Projects")); });
}

} // namespace vellora
