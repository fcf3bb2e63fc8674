// Draws the offline pack's screens to PNGs for review (not a test): offline_gallery <folder>

#include "../portfolio_pages/controlled_repository.h"
#include "app/logout_steps.h"
#include "core/screen_util.h"
#include "feature/offline/presentation/offline_widgets.h"
#include "feature/offline/presentation/sync_status_line.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/details/project_details_page.h"
#include "feature/portfolio/presentation/pages/page_menu.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "file_test_server.h"
#include "portfolio_fakes.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

using namespace vellora;
using namespace vellora::test;

namespace {

// Set once in main before the first screen is drawn; save() puts each picture here.
QString g_folder;

// Writes the window as a PNG. Grabbing a widget draws it and its children but not a separate popup
// window, so a popup is grabbed by itself and painted on top. Its corner is mapped through global
// coordinates: with the window at (100, 50) and the popup at (500, 140), it lands at (400, 90).
void save(QWidget &window, const QString &name, QWidget *popup = nullptr)
{
    // Lets pending layout and state changes reach the widgets before they are grabbed.
    QCoreApplication::processEvents();
    QImage image = window.grab().toImage();
    if (popup) {
        QPainter painter(&image);
        painter.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint())), popup->grab());
    }
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    image.save(path);
    std::printf("%s\n", qPrintable(path));
}

// Keeps the event loop running for up to 10 seconds until the condition holds. Giving up is
// reported but does not stop the run, so the pictures after it are still drawn.
void wait(const std::function<bool()> &condition)
{
    if (!QTest::qWaitFor(condition, 10000))
        std::fprintf(stderr, "offline_gallery: gave up waiting\n");
}

// Makes a PNG with a gradient whose hues come from the seed, so that neighbouring projects look
// different. Seed 7 gives 371 % 360 = 11 for the first hue and 451 % 360 = 91 for the second.
QByteArray picture(int seed, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv(seed * 53 % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 53 + 80) % 360, 200, 140));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Puts a logo, a screenshot and a video on the server for each project and returns the projects
// that point to them. The server must already be listening, since the projects take their
// addresses from it.
QList<Project> serve(FileTestServer &server)
{
    const QStringList names { u"Atlas Banking"_qs, u"Borealis Health"_qs, u"Cirrus Retail"_qs,
        u"Delta Logistics"_qs, u"Ember Learning"_qs, u"Fjord Travel"_qs, u"Granite Insurance"_qs,
        u"Harbor Media"_qs };
    QList<Project> projects;
    for (int i = 0; i < names.size(); ++i) {
        Project project;
        project.uniqueId = u"id%1"_qs.arg(i);
        project.projectName = names[i];
        project.description = u"A portfolio project for the gallery, with a description long "
                              "enough to wrap onto a second line."_qs;
        project.domain = u"Finance"_qs;
        server.setFile(u"/logo%1.png"_qs.arg(i), picture(i, QSize(600, 360)));
        project.featuredImage = server.url(u"/logo%1.png"_qs.arg(i)).toString();
        // The seed is moved by 20 so that a project's screenshot does not have the colours of its
        // logo.
        server.setFile(u"/shot%1.png"_qs.arg(i), picture(i + 20, QSize(800, 500)));
        project.galleryScreenshot = { server.url(u"/shot%1.png"_qs.arg(i)).toString() };
        server.setFile(u"/video%1.mp4"_qs.arg(i), QByteArray(3 * 1024 * 1024, char(i)));
        project.galleryVideo = server.url(u"/video%1.mp4"_qs.arg(i)).toString();
        projects.append(project);
    }
    return projects;
}

// Draws the whole series of pictures for one window size. The steps build on each other: the pack,
// the page and the tracker keep their state from one picture to the next, so moving a step changes
// the pictures after it.
void screens(QSize size, const QString &suffix)
{
    PreferencesFixture preferences;
    StoreFixture store;
    FileTestServer server;
    server.listen();
    const QList<Project> projects = serve(server);
    QTemporaryDir dir;
    auto pack = std::make_shared<OfflinePack>(dir.filePath(u"offline"_qs));
    pack->setProjects(projects);
    pack->start(PackScope::only(u"id0"_qs));
    pack->start(PackScope { false, false, { u"id0"_qs, u"id2"_qs } });
    // The full download further down needs files that are still to be fetched, so at this point
    // the scope covers just id0 and id2.
    wait([&] { return pack->missingFiles().isEmpty(); });

    ImageLoader images(ImageLoader::Options { dir.filePath(u"cache"_qs) });
    auto repository = std::make_shared<ControlledRepository>();
    auto bloc = blocOver(repository);
    ProjectPageServices services;
    services.bloc = bloc;
    services.logout = logoutSteps(store.service);
    // These callbacks refer to the local bloc, image loader and pack, which are declared before
    // the window and therefore outlive the page inside it.
    services.grid = { [&](QWidget *parent) {
                         auto *grid = new ProjectCard(*bloc, images, parent);
                         grid->setOfflineAvailability(pack.get());
                         return static_cast<QWidget *>(grid);
                     },
        [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
            // A state that gives no inputs leaves the grid as it was. The cast relies on the
            // factory above having made a ProjectCard.
            if (auto inputs = ProjectCardInputs::from(state))
                static_cast<ProjectCard *>(grid)->setInputs(std::move(*inputs));
        } };

    QWidget window;
    window.resize(size);
    ScreenUtil::instance().setWindowSize(size);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new ProjectPage(services);
    page->addBanner(new PackStatusStrip(*pack));
    SyncTracker tracker;
    page->addTopBarItem(new SyncStatusLine(tracker, {}));
    page->setMenuEntries({ { u"offlineAll"_qs, &paintOfflineIcon, u"All offline"_qs, {} },
        { u"offlineFavourites"_qs, &paintOfflineIcon, u"Favourites offline"_qs, {} },
        { u"storage"_qs, &paintOfflineIcon, u"Storage"_qs, {} } });
    layout->addWidget(page);
    window.show();
    // The page's request has to be waiting in the repository before it can be answered.
    wait([&] { return repository->fetches.size() == 1; });
    repository->answer(ProjectDataModel { projects, true });
    wait([&] { return page->body() == ProjectPage::Body::Grid; });
    // findChild looks at descendants alone, so a grid that is itself the card needs the cast
    // below. The card may still be null, which is why its later uses are guarded.
    auto *card = page->grid()->findChild<ProjectCard *>();
    if (!card)
        card = qobject_cast<ProjectCard *>(page->grid());
    QTest::qWait(600); // pictures
    save(window, u"offline-grid-marks-"_qs + suffix);
    // The status line is drawn in three states, one after the other: a success five minutes old, a
    // failure, and a success nine days old.
    tracker.reportSuccess(QDateTime::currentDateTime().addSecs(-300));
    save(window, u"sync-status-synced-"_qs + suffix);
    tracker.reportFailure(u"The server is busy. Please try again later."_qs);
    save(window, u"sync-status-failed-"_qs + suffix);
    tracker.reportSuccess(QDateTime::currentDateTime().addDays(-9));
    save(window, u"sync-status-stale-"_qs + suffix);

    // At 64 KiB per 5 ms tick a video of 3 MiB takes 48 ticks, about a quarter of a second, which
    // leaves time to draw the download while it runs.
    server.setPace(64 * 1024);
    pack->start(PackScope::everything());
    wait([&] { return pack->progress().bytesDone > 2 * 1024 * 1024; });
    QTest::qWait(1200);
    save(window, u"offline-grid-downloading-"_qs + suffix);
    pack->cancel();
    save(window, u"offline-grid-paused-"_qs + suffix);

    if (card)
        card->setOfflineOnly(true);
    // The filter is taken off again after this picture, so that the menu and dialogs appear over
    // the full grid.
    save(window, u"offline-grid-filter-"_qs + suffix);
    if (card)
        card->setOfflineOnly(false);

    page->openMenu();
    auto *menu = page->findChild<PageMenu *>();
    save(window, u"offline-menu-"_qs + suffix, menu);
    menu->close();
    QCoreApplication::processEvents();

    server.setPace(0);
    OfflineDialog *dialog = showPackDialog(page, *pack, PackScope::everything(),
        u"The pictures and videos of all 8 projects will be kept on this computer, and kept "
        "up to date at every sync."_qs);
    // Waits for the button so that the picture does not show it disabled.
    wait([&] { return dialog->findChild<QWidget *>(u"packDownloadButton"_qs)->isEnabled(); });
    save(window, u"offline-pack-dialog-"_qs + suffix);
    dialog->close();
    QCoreApplication::processEvents();

    // The first two callbacks work on the real image loader; the last two are stubs that report 0
    // and ignore what they are given.
    CacheControls cache { [&] { return images.diskCacheSize(); }, [&] { images.clearCaches(); },
        [] { return qint64(0); }, [](qint64) {} };
    OfflineDialog *storage = showStorageDialog(page, *pack, cache, [](qint64) {});
    save(window, u"offline-storage-dialog-"_qs + suffix);
    storage->close();
    QCoreApplication::processEvents();

    ProjectDetailsPage::setTopBarExtra([&](const Project &project, QWidget *parent) {
        return static_cast<QWidget *>(new OfflineDetailsBadge(*pack, project, parent));
    });
    // Index 0 is id0, in the pack from the start, and is saved as "available"; index 1 is id1,
    // saved as "offer".
    for (const int index : { 0, 1 }) {
        QWidget holder;
        holder.resize(size);
        auto *details = new ProjectDetailsPage(projects[index], nullptr, {}, 0, &holder);
        details->resize(size);
        holder.show();
        QTest::qWait(400);
        save(holder, u"offline-details-%1-"_qs.arg(index ? u"offer"_qs : u"available"_qs) + suffix);
    }
    // The callback is shared by all details pages and refers to the local pack, so it must be
    // removed before this function returns.
    ProjectDetailsPage::setTopBarExtra({});
    repository->releaseWaiting();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    isolateProcess();
    Theme::apply();
    qRegisterMetaType<OfflinePack::Plan>();
    // Without an argument the pictures go to the current folder.
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(g_folder);
    // The size becomes the end of each file name, as in offline-grid-marks-1024x768.png.
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) })
        screens(size, u"%1x%2"_qs.arg(size.width()).arg(size.height()));
    return 0;
}
