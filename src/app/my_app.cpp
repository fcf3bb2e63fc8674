/*
 * Builds the main window around a page host, a snack bar host and a router, then opens the first
 * route. The routes are added and the router is published through navigatorKey() before go() runs.
 * Later resizes only pass the new size to ScreenUtil.
 */
#include "app/my_app.h"

#include "config/app_route.h"
#include "config/routes.h"
#include "core/screen_util.h"
#include "widgets/app_assets.h"
#include "widgets/snack_bar.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace vellora {

MyApp::MyApp(QWidget *parent)
    : QWidget(parent)
    , m_pages(new QWidget(this))
    , m_snackBar(new SnackBarHost(this))
    , m_router(std::make_unique<AppRoute>(m_pages, m_snackBar))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vellora"));
    setWindowIcon(QIcon(appAsset(QStringLiteral("assets/icons/app-logo.png"))));
    setMinimumSize(800, 600);
    resize(1280, 800);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    addAppRoutes(*m_router);
    navigatorKey().attach(m_router.get());
    // Set before the first page is built, so that page meets the window's real size.
    ScreenUtil::instance().setWindowSize(size());
    m_router->go(Routes::initialLocation());
}

// Defined here because the header only forward-declares AppRoute, and unique_ptr needs the full
// type to delete it.
MyApp::~MyApp() = default;

void MyApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Screens follow metricsChanged and lay themselves out again; the router and the
    // route shown stay as they are.
    ScreenUtil::instance().setWindowSize(event->size());
}

} // namespace vellora
