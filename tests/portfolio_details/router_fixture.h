/*
 * Builds the smallest window in which the router can run, so a test can open pages and notices
 * without the whole application. The constructor goes from fonts to window, page area, notice host
 * and router, then opens "/" before showing the window.
 */
#pragma once

#include "config/app_route.h"
#include "core/screen_util.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace vellora::test {

// A window with a router and a notice area, showing one plain page at "/".
struct RouterFixture
{
    explicit RouterFixture(QSize size = { 1024, 768 })
    {
        Theme::loadFonts();
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *pages = new QWidget(window.get());
        layout->addWidget(pages);
        snackBar = new SnackBarHost(window.get());
        router = std::make_unique<AppRoute>(pages, snackBar);
        router->addRoute(QStringLiteral("/"), [] {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("basePage"));
            return page;
        });
        ScreenUtil::instance().setWindowSize(size);
        router->go(QStringLiteral("/"));
        window->show();
    }

    // Members are destroyed in reverse order, so the router goes before the window that owns its
    // page area and the notice host.
    std::unique_ptr<QWidget> window;
    SnackBarHost *snackBar;
    std::unique_ptr<AppRoute> router;
};

} // namespace vellora::test
