/*
 * Registers the login, loading and home routes and puts the home page together from whatever the
 * service locator holds. Each route looks its services up when its page is built: without its bloc
 * it shows a placeholder, and without an optional service the features that need it are left out.
 * The home route first gathers callbacks in ProjectPageServices, then builds the page, then
 * attaches the parts that need the finished page, such as the offline entries and the link
 * watcher. Callbacks made before the page exists reach it through a shared holder that is filled
 * afterwards. Project lists are read from the bloc at the time of use.
 */
#include "app/logout_steps.h"
#include "app/my_app.h"
#include "app/start_up.h"
#include "config/app_route.h"
#include "config/routes.h"
#include "core/service_locator.h"
#include "feature/links/link_watcher.h"
#include "feature/links/links_page.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "feature/offline/presentation/offline_widgets.h"
#include "feature/offline/presentation/sync_status_line.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"
#include "feature/portfolio/presentation/details/project_details_page.h"
#include "feature/portfolio/presentation/loading/loading_screen.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "feature/presenter/pitch_lists_page.h"
#include "feature/presenter/pitch_menu.h"
#include "feature/presenter/presenter_context.h"
#include "feature/presenter/screen_source.h"
#include "local_store/preference_utils.h"
#include "media/image_source.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Stands in for a screen that is not in this build yet.
QWidget *placeholder(const QString &title)
{
    // The page is made without a parent, so it belongs to whoever receives it; the layout and the
    // label go with the page.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(title + QStringLiteral("\n(placeholder page)"), page);
    label->setObjectName(QStringLiteral("placeholderLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::font(20, 500));
    layout->addWidget(label);
    return page;
}

// Adds the pitch-list actions to a card's context menu (right click, or Shift+F10 on the
// focused card).
void attachPitchMenu(ProjectCard *grid, const std::shared_ptr<PresenterContext> &presenter)
{
    // The menu is tied to the inner grid view, which has the rows and the focus, while the card
    // widget supplies the projects and serves as the menu's parent.
    ProjectGridView *view = grid->grid();
    // Both ways to open the menu end here. The row is checked against the list as it is now, so a
    // click beside the cards, which gives row -1, opens nothing. The copied shared pointer keeps
    // the presenter alive as long as the connections.
    auto popupAt = [grid, presenter](int row, QPoint global) {
        const QList<Project> &shown = grid->shownProjects();
        if (row >= 0 && row < shown.size())
            showPitchMenu(*presenter, shown.at(row), grid, global);
    };
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in its viewport's coordinates, which is also what
    // indexAt expects; that is why the viewport and not the view maps it to the screen.
    QObject::connect(view, &QWidget::customContextMenuRequested, grid, [view, popupAt](QPoint at) {
        popupAt(view->indexAt(at).row(), view->viewport()->mapToGlobal(at));
    });
    // The widget context limits the shortcut to the time when the view itself has the focus, so
    // the keys stay free for other widgets of the window.
    auto *key = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), view);
    key->setContext(Qt::WidgetShortcut);
    // The keyboard gives no position, so the menu opens at the centre of the current card. With no
    // current card the row is -1 and popupAt shows nothing.
    QObject::connect(key, &QShortcut::activated, grid, [view, popupAt] {
        const int row = view->currentIndex().row();
        const QRect card = view->cardRect(row).toAlignedRect();
        popupAt(row, view->viewport()->mapToGlobal(card.center()));
    });
}

// The card grid of the project page; a card opens the project's details page, which
// offers adding the project to a pitch list.
ProjectGridSlot projectGrid(AppRoute &router, std::shared_ptr<ProjectBloc> bloc,
    std::shared_ptr<ImageLoader> images, std::shared_ptr<PresenterContext> presenter,
    std::shared_ptr<OfflinePack> pack)
{
    // The slot is a pair of functions: the first builds the grid widget, the second hands it each
    // state it is called with. The page can thus host the grid without knowing its type.
    return { [&router, bloc, images, presenter, pack](QWidget *parent) {
                auto *grid = new ProjectCard(*bloc, *images, parent);
                if (pack)
                    grid->setOfflineAvailability(pack.get());
                grid->onOpenProject
                    = [&router, presenter](const Project &project, const QRect &from) {
                          // The button goes onto the details page after that page has been opened,
                          // and is left out when there are no pitch lists.
                          ProjectDetailsPage *page = openProjectDetails(router, project, from);
                          if (presenter)
                              page->topBarActions()->addWidget(
                                  makeAddToPitchButton(*presenter, project, page));
                      };
                if (presenter)
                    attachPitchMenu(grid, presenter);
                return static_cast<QWidget *>(grid);
            },
        [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
            // A state that yields no inputs leaves the grid with the ones it had. The cast relies
            // on the widget being the one that the first function made.
            if (auto inputs = ProjectCardInputs::from(state))
                static_cast<ProjectCard *>(grid)->setInputs(std::move(*inputs));
        } };
}

// Gives the whole portfolio even while a filter is on, and an empty list in states that carry no
// projects. With 12 projects filtered down to 3, this returns 12 and shownProjectsOf returns 3.
QList<Project> allProjectsOf(const std::shared_ptr<const ProjectState> &state)
{
    if (auto loaded = stateAs<ProjectLoaded>(state))
        return loaded->projects;
    if (auto filtered = stateAs<ProjectFiltered>(state))
        return filtered->allProjects;
    return {};
}

// Without a filter the shown projects are all of them, so the other states are left to
// allProjectsOf.
QList<Project> shownProjectsOf(const std::shared_ptr<const ProjectState> &state)
{
    if (auto filtered = stateAs<ProjectFiltered>(state))
        return filtered->filteredProjects;
    return allProjectsOf(state);
}

// Pitch lists and the presenter, as the project page hosts them. page is filled in once
// the page exists: links open over it and the show returns to it.
std::shared_ptr<PresenterContext> presenterContext(
    AppRoute &router, std::shared_ptr<ProjectBloc> bloc, std::shared_ptr<QPointer<QWidget>> page)
{
    // Null tells the callers that there are no pitch lists: the grid then gets no context menu,
    // the details page no add button and the top bar no pitch entries.
    if (!serviceLocator().isRegistered<PitchListBook>())
        return nullptr;
    // Contexts that exist at the same time share one screen source. The weak pointer does not keep
    // it alive: it goes with the last context that holds it, and the next context makes a new one.
    static std::weak_ptr<ScreenSource> sharedScreens;
    std::shared_ptr<ScreenSource> screens = sharedScreens.lock();
    if (!screens) {
        screens = std::make_shared<SystemScreens>();
        sharedScreens = screens;
    }
    auto context = std::make_shared<PresenterContext>();
    context->book = serviceLocator().get<PitchListBook>();
    // Both lists are functions that ask the bloc on each call, so a pitch list or a show started
    // later works with the projects and the filter of that moment.
    context->allProjects = [bloc] { return allProjectsOf(bloc->state()); };
    context->shownProjects = [bloc] { return shownProjectsOf(bloc->state()); };
    // The holder is still empty when this function is made. Its QPointer is set once the page
    // exists and turns null when the page is deleted; in both empty cases no link is made.
    context->makeLink = [bloc, page](const QStringList &ids, int expiryDays) {
        if (*page)
            bloc->onLinkGenerate(page->data(), ids, expiryDays);
    };
    // Without a pack the function stays unset, so code that uses it has to test it first.
    if (serviceLocator().isRegistered<OfflinePack>()) {
        context->availableOffline
            = [pack = serviceLocator().get<OfflinePack>()](
                  const Project &project) { return pack->isAvailableOffline(project); };
    }
    // The context is shared and may outlive the router, so the page callbacks hold a guarded
    // pointer and do nothing once the router is gone.
    QPointer<AppRoute> route(&router);
    context->pushPage = [route](QWidget *pushed) {
        if (route)
            route->push(pushed);
    };
    // Pops only when the given page is on top. Otherwise a page that closes late would take away
    // another page that had been opened over it.
    context->popPage = [route](QWidget *popped) {
        if (route && route->currentPage() == popped)
            route->pop();
    };
    context->notify = [route](const QString &text) {
        if (route)
            route->showNotice(text, noticeGrey);
    };
    // The default image source is read once, here, so addAppRoutes has to install it before the
    // home page is built.
    context->images = defaultImageSource();
    context->screens = screens;
    return context;
}

// Builds the top bar entries for pitch lists and for the show. The actions share ownership of the
// context because they pass it on by reference, to a page that stays open after the click.
QList<ProjectPageMenuEntry> presenterMenu(
    std::shared_ptr<PresenterContext> context, std::shared_ptr<QPointer<QWidget>> page)
{
    if (!context)
        return {};
    return {
        { QStringLiteral("pitchLists"), &PresenterIcons::paintPitchLists,
            QStringLiteral("Pitch lists"),
            [context] { context->pushPage(new PitchListsPage(*context)); } },
        { QStringLiteral("present"), &PresenterIcons::paintPresent, QStringLiteral("Present"),
            [context, page] {
                // Presents what the grid shows at the time of the click, filter included, and does
                // nothing if the page is gone.
                if (*page)
                    present(*context, context->shownProjects(), {}, page->data());
            } },
    };
}

// The organisation's logo, fetched afresh each time (never from the disk cache).
LogoLoader logoLoader(std::shared_ptr<ImageLoader> images)
{
    return [images](const QUrl &url, QObject *context, std::function<void(QImage)> done) {
        const ImageRequest request { url, QSize(), ImageFit::Contain, CachePolicy::NoDiskCache };
        // The receiver gets just the picture; the rest of the result is dropped here.
        images->load(request, context,
            [done = std::move(done)](const ImageResult &result) { done(result.image); });
    };
}
// The sync status outlives a restart: the time of the last success and the number of
// days after which the list counts as stale ("syncStaleAfterDays", 7 when unset) are
// preferences, so they go with the account at logout.
void connectSyncStatusToPreferences()
{
    // This function runs for every home page that is built, but the tracker is one for the whole
    // process. The day limit is read again each time, while restoring the last success and
    // connecting happen once; a second connection would repeat the same work on every change.
    static bool connected = false;
    SyncTracker &tracker = SyncTracker::instance();
    const QString lastKey = QStringLiteral("lastSuccessfulSync");
    const QString daysKey = QStringLiteral("syncStaleAfterDays");
    bool isNumber = false;
    // Anything but a positive number falls back to 7: a missing value, "abc", "0" and "-3" all
    // give 7, and "14" gives 14.
    const int days = PreferenceUtils::getString(daysKey).value_or(QString()).toInt(&isNumber);
    tracker.setStaleAfterDays(isNumber && days > 0 ? days : 7);
    if (connected)
        return;
    connected = true;
    // The stored time is restored before the connection below is made, so restoring it does not
    // write it back. A success that the tracker already knows is kept, and a text that is not an
    // ISO date is ignored.
    if (const auto stored = PreferenceUtils::getString(lastKey)) {
        const QDateTime at = QDateTime::fromString(*stored, Qt::ISODate);
        if (at.isValid() && !tracker.status().lastSuccess)
            tracker.reportSuccess(at);
    }
    // The tracker signals more than new successes, so the text is compared before it is written.
    // With no success the text is empty and equals a missing preference, so a reset after logout
    // does not create the key again.
    QObject::connect(&tracker, &SyncTracker::changed, &tracker, [lastKey] {
        const auto &last = SyncTracker::instance().status().lastSuccess;
        const QString text = last ? last->toString(Qt::ISODate) : QString();
        if (PreferenceUtils::getString(lastKey).value_or(QString()) != text)
            PreferenceUtils::setString(lastKey, text);
    });
}

// The offline pack's places on the project page: its progress row along the page's foot and
// its menu entries.
// A try the server asked for comes when it is due, also while another page (the Links
// page, a pitch list) covers the project page; dropped then, the status line would promise
// a try that never comes. It is made once the page is shown again.
void syncOrWait(ProjectPage *page)
{
    // A page covered for 10 seconds is asked at 0, 3, 6, 9 and 12 seconds, and the last try goes
    // through. The page is the timer's context, so the chain ends when the page is deleted.
    constexpr int coveredRecheckMs = 3000;
    if (!page->sync())
        QTimer::singleShot(coveredRecheckMs, page, [page] { syncOrWait(page); });
}

// Adds the parts of the page that need an offline pack. The image loader may be null; the storage
// dialog then gets no controls for the picture cache.
void addOfflineEntries(
    ProjectPage &page, std::shared_ptr<OfflinePack> pack, std::shared_ptr<ImageLoader> images)
{
    page.addFooter(new PackStatusStrip(*pack));
    connectSyncStatusToPreferences();
    // The tracker has been filled from the preferences just before, so the line is built on the
    // restored status. Its callback refers to the page and must not run after the page is gone.
    page.addTopBarItem(new SyncStatusLine(SyncTracker::instance(), [&page] { syncOrWait(&page); }));
    QList<ProjectPage::MenuEntry> entries;
    entries.append({ QStringLiteral("offlineAll"), &paintOfflineIcon, QStringLiteral("All offline"),
        [pack](QWidget *page) {
            // The number of projects is taken when the entry is chosen, not when the menu is
            // built. The page here is the widget passed to the action, which hides the outer name.
            showPackDialog(page, *pack, PackScope::everything(),
                QStringLiteral("The pictures and videos of all %1 projects will be kept on this "
                               "computer, and kept up to date at every sync.")
                    .arg(pack->projects().size()));
        } });
    entries.append({ QStringLiteral("offlineFavourites"), &paintOfflineIcon,
        QStringLiteral("Favourites offline"), [pack](QWidget *page) {
            showPackDialog(page, *pack, PackScope::favouritesOnly(),
                QStringLiteral("The pictures and videos of your favourite projects will be kept "
                               "on this computer, and follow your favourites at every sync."));
        } });
    entries.append({ QStringLiteral("storage"), &paintOfflineIcon, QStringLiteral("Storage"),
        [pack, images](QWidget *page) {
            // The controls are made anew each time the dialog opens and stay unset without an
            // image loader.
            CacheControls cache;
            if (images) {
                cache.usedBytes = [images] { return images->diskCacheSize(); };
                cache.clear = [images] { images->clearCaches(); };
                // Unset, the cache keeps to the loader's own default, and says so.
                cache.limitBytes = [] {
                    // Zero, negative and missing values all mean the loader's default; a stored
                    // 524288000 is returned as it is.
                    const qint64 set = QSettings().value(storageCacheLimitKey(), 0).toLongLong();
                    return set > 0 ? set : ImageLoader::Options {}.diskCacheBytes;
                };
                // The chosen value is stored unchanged, but the loader gets the default in place
                // of zero. A stored 0 therefore keeps following the default, even if that changes
                // later.
                cache.setLimitBytes = [images](qint64 bytes) {
                    QSettings().setValue(storageCacheLimitKey(), bytes);
                    images->setDiskCacheLimit(
                        bytes > 0 ? bytes : ImageLoader::Options {}.diskCacheBytes);
                };
            }
            // The pack's limit is stored as well as applied, and the pack receives the number as
            // given, without the default that the picture cache falls back to.
            showStorageDialog(page, *pack, cache, [pack](qint64 bytes) {
                QSettings().setValue(storagePackLimitKey(), bytes);
                pack->setLimitBytes(bytes);
            });
        } });
    page.setMenuEntries(std::move(entries));
}
// The opened-link notices are on unless the user turned them off in the Links page.
const QString linkNoticesKey = QStringLiteral("linkOpenedNotices");

// Only the exact text "off" turns the notices off; a missing preference or any other text leaves
// them on.
bool linkNoticesEnabled()
{
    return PreferenceUtils::getString(linkNoticesKey).value_or(QString()) != u"off"_qs;
}

// While the projects page lives (signed in), a link's real views raise a desktop notice
// through the system tray; clicking it shows that link in the Links page.
void watchLinks(QWidget *page, const std::function<void(const QString &)> &openLinksAt)
{
    // The watcher and the tray icon are children of the page, so both end with it, for example
    // when the user has logged out.
    auto *watcher = new LinkWatcher(std::make_shared<NetworkLinksApi>(), page);
    // A function rather than a fixed value, so a change made in the Links page reaches the running
    // watcher.
    watcher->active = [] { return linkNoticesEnabled(); };
    auto *tray = new QSystemTrayIcon(QApplication::windowIcon(), page);
    tray->setToolTip(QStringLiteral("Vellora"));
    // The click signal of the tray icon carries no data, so the link of the newest notice is kept
    // in a string that both handlers share.
    auto noticed = std::make_shared<QString>();
    QObject::connect(watcher, &LinkWatcher::opened, tray,
        [tray, noticed](const QString &link, const QString &text) {
            // Without a tray the notice goes to the log and the remembered link stays as it was.
            if (!QSystemTrayIcon::isSystemTrayAvailable()) {
                qInfo("%s (no system tray to show it in)", qPrintable(text));
                return;
            }
            *noticed = link;
            // The icon stays hidden until the first notice, and it has to be visible before a
            // message can be shown from it. The 15000 milliseconds are a wish that the desktop may
            // overrule.
            tray->show();
            tray->showMessage(QStringLiteral("Vellora"), text, QSystemTrayIcon::Information, 15000);
        });
    QObject::connect(tray, &QSystemTrayIcon::messageClicked, page, [noticed, openLinksAt] {
        if (!noticed->isEmpty())
            openLinksAt(*noticed);
    });
    // Started last, when the handlers are connected, so that no early signal is lost.
    watcher->start();
}

} // namespace

// Clears the default image source, which addAppRoutes makes from the shared image loader. A
// presenter context built afterwards gets the empty source.
void releaseAppRouteServices()
{
    setDefaultImageSource({});
}

void addAppRoutes(AppRoute &router)
{
    // Unlike the lookups inside the routes, the pack and the image loader are looked up at once
    // here. Both must be registered before this call, or the details pages get no offline badge
    // and no image source.
    if (serviceLocator().isRegistered<OfflinePack>()) {
        ProjectDetailsPage::setTopBarExtra(
            [pack = serviceLocator().get<OfflinePack>()](const Project &project, QWidget *parent) {
                return static_cast<QWidget *>(new OfflineDetailsBadge(*pack, project, parent));
            });
    }
    // The details screens share the client's one image loader and its disk cache.
    if (serviceLocator().isRegistered<ImageLoader>())
        setDefaultImageSource(imageSourceFor(serviceLocator().get<ImageLoader>()));

    router.addRoute(Routes::login, [] {
        // Tests without a registry still get the window and its routes.
        if (!serviceLocator().isRegistered<LoginBloc>())
            return placeholder(QStringLiteral("Sign in"));
        // Both returns of the lambda must have the same type for it to be deduced, and the
        // placeholder is a plain QWidget pointer; hence the cast here and in the other routes.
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
        // The presenter and its menu need the page, and the page needs them in its services. The
        // empty holder breaks this circle: they keep a copy of it now, and it is filled right
        // after the page is constructed.
        auto pageHolder = std::make_shared<QPointer<QWidget>>();
        auto presenter = presenterContext(router, services.bloc, pageHolder);
        services.menuEntries = presenterMenu(presenter, pageHolder);
        // Stays empty without a pitch list store; the erase step below then counts as done.
        std::function<bool()> eraseLists;
        if (serviceLocator().isRegistered<PitchListStoreService>()) {
            eraseLists = [lists = serviceLocator().get<PitchListStoreService>()] {
                return lists->clear();
            };
        }
        // Serves both the menu, with an empty link, and a clicked notice, with the link to select.
        // Each call builds a new Links page, which removes itself through the router when the user
        // goes back.
        const auto openLinksAt = [&router](const QString &link) {
            auto *links = new LinksPage(std::make_shared<NetworkLinksApi>());
            links->onBack = [&router] { router.pop(); };
            links->noticesEnabled = [] { return linkNoticesEnabled(); };
            // Writes the same preference that linkNoticesEnabled reads, so the page and the
            // watcher need no other connection.
            links->setNoticesEnabled = [](bool on) {
                PreferenceUtils::setString(linkNoticesKey, on ? u"on"_qs : u"off"_qs);
            };
            if (!link.isEmpty())
                links->selectLink(link);
            router.push(links);
            links->setFocus();
        };
        std::shared_ptr<ImageLoader> images;
        std::shared_ptr<OfflinePack> pack;
        if (serviceLocator().isRegistered<OfflinePack>())
            pack = serviceLocator().get<OfflinePack>();
        // The next account starts with no sync behind it and none of this one's media:
        // a pack that cannot be deleted stops the logout, so that the user knows.
        const auto eraseAccountData = [erase = eraseLists, pack] {
            // The pack comes first because its failure stops the logout: at that point the sync
            // status and the pitch lists are still untouched. The tracker is reset even when there
            // is no pack, and the result of erasing the pitch lists decides the outcome.
            if (pack) {
                if (auto cleared = pack->clear(); !cleared) {
                    qWarning("Logout stopped: the offline pack: %s", qPrintable(cleared.error()));
                    return false;
                }
            }
            SyncTracker::instance().reset();
            return erase ? erase() : true;
        };
        // The project store is fetched without asking whether it is registered, so it has to be
        // there whenever the project bloc is.
        services.logout
            = logoutSteps(serviceLocator().get<ProjectStoreService>(), eraseAccountData);
        services.logoAddress = [] { return PreferenceUtils::getString(PreferenceKeys::orgLogo); };
        if (pack)
            services.offlinePackBytes = [pack] { return pack->usedBytes(); };
        // The grid, the logo and the Links page all depend on the image loader; without it these
        // services stay unset.
        if (serviceLocator().isRegistered<ImageLoader>()) {
            images = serviceLocator().get<ImageLoader>();
            services.grid = projectGrid(router, services.bloc, images, presenter, pack);
            services.logoLoader = logoLoader(images);
            services.openLinks = [openLinksAt] { openLinksAt({}); };
        }
        if (pack)
            services.lastSuccessfulSync
                = [] { return SyncTracker::instance().status().lastSuccess; };
        // The services are moved into the page, so every field must be set before this line. What
        // follows works on the page itself.
        auto *page = new ProjectPage(std::move(services));
        *pageHolder = page;
        if (pack)
            addOfflineEntries(*page, pack, images);
        // The images pointer is set only when a loader is registered, so the link notices come and
        // go together with the menu's way to the Links page.
        if (images) {
            page->createLinkButton()->setThumbnailLoader(thumbnailLoaderFrom(images));
            watchLinks(page, openLinksAt);
        }
        return static_cast<QWidget *>(page);
    });
}

} // namespace vellora
