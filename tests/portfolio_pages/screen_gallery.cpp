// Renders the loading screen, the project page and its dialogs to PNGs for review:
//   screen_gallery <folder>
// Not a test: it asserts nothing, it only draws what a user would see.
#include "app/logout_steps.h"
#include "controlled_repository.h"
#include "core/screen_util.h"
#include "feature/portfolio/presentation/details/description_dialog.h"
#include "feature/portfolio/presentation/loading/loading_screen.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/portfolio/presentation/pages/page_menu.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "portfolio_fakes.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

using namespace vellora;
using namespace vellora::test;

namespace {

// Ticks come from fire() alone, so the caller decides exactly how many steps the screen has taken
// when it is drawn. start() and stop() just keep the flag that isActive() reports; fire() emits
// whatever the flag says.
class HandTicker final : public ProgressTicker
{
public:
    void start() override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void fire() { emit tick(); }

private:
    bool m_active = false;
};

QString g_folder;

// Delivers pending events first, so that layout and queued updates are in the picture. A grab
// covers the window and its child widgets; a popup that is a window of its own is missing from it
// and has to be passed in to be painted on top.
void save(QWidget &window, const QString &name, QWidget *popup = nullptr)
{
    QCoreApplication::processEvents();
    QImage image = window.grab().toImage();
    if (popup) {
        QPainter painter(&image);
        // Goes through screen coordinates, because the popup does not share the window's own. With
        // the window at (10, 20) and the popup at (800, 60) on the screen, it is painted at (790,
        // 40).
        painter.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint())), popup->grab());
    }
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    image.save(path);
    std::printf("%s\n", qPrintable(path));
}

// Keeps events running until the condition holds, for at most 5 seconds. A timeout prints a line
// and returns like a success, so the run goes on to its next step.
void wait(const std::function<bool()> &condition)
{
    if (!QTest::qWaitFor(condition, 5000))
        std::fprintf(stderr, "screen_gallery: gave up waiting\n");
}

void loadingScreens(QSize size, const QString &suffix)
{
    auto repository = std::make_shared<ControlledRepository>();
    auto bloc = blocOver(repository);
    // The factory below gives each ticker away, so this list just watches them: an entry turns
    // null when its ticker is destroyed. It is declared before the window and so outlives the
    // screen whose factory appends to it.
    QList<QPointer<HandTicker>> tickers;
    QWidget window;
    window.resize(size);
    ScreenUtil::instance().setWindowSize(size);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LoadingScreen(bloc, [&tickers] {
        auto ticker = std::make_unique<HandTicker>();
        tickers << ticker.get();
        return ticker;
    }));
    window.show();
    wait([&] { return !tickers.isEmpty(); });
    save(window, u"loading-0-"_qs + suffix);
    for (int i = 0; i < 50; ++i)
        tickers.last()->fire();
    save(window, u"loading-50-"_qs + suffix);
    repository->answer(Failure { u"Failed to fetch data"_qs });
    wait([&] { return std::holds_alternative<ProjectError>(*bloc->state()); });
    save(window, u"loading-error-"_qs + suffix);
}

// The slot is two functions: the first makes the widget, the second fills it from a state. The
// second casts back to QLabel, which holds only while the first makes one. A state other than
// ProjectLoaded gives no names and so blanks the label.
ProjectGridSlot namesGrid()
{
    return { [](QWidget *parent) {
                auto *label = new QLabel(parent);
                label->setAlignment(Qt::AlignCenter);
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, Qt::white);
                label->setPalette(palette);
                return static_cast<QWidget *>(label);
            },
        [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
            QStringList names;
            if (auto loaded = stateAs<ProjectLoaded>(state))
                for (const Project &p : loaded->projects)
                    names << p.projectName;
            static_cast<QLabel *>(grid)->setText(names.join(u'\n'));
        } };
}

// Takes one page through its states in order, each capture building on the step before: three
// projects are loaded, a sync brings two, and a failed fetch then puts a message in place of the
// grid.
void projectPages(QSize size, const QString &suffix, const ProjectGridSlot &grid)
{
    PreferencesFixture preferences;
    StoreFixture store;
    RecordingNavigator navigator;
    auto repository = std::make_shared<ControlledRepository>();
    auto bloc = blocOver(repository);
    QWidget window;
    window.resize(size);
    window.move(0, 0);
    ScreenUtil::instance().setWindowSize(size);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new ProjectPage({ bloc, logoutSteps(store.service), grid, {}, {} });
    layout->addWidget(page);
    window.show();
    wait([&] { return repository->fetches.size() == 1; });
    repository->answer(model({ u"Atlas Banking"_qs, u"Borealis Health"_qs, u"Cirrus Retail"_qs }));
    wait([&] { return page->body() == ProjectPage::Body::Grid; });
    // The sync stays unanswered during the wait, which keeps the page syncing for the capture.
    page->sync();
    QTest::qWait(250); // a quarter turn of the sync icon
    save(window, u"page-syncing-"_qs + suffix);
    repository->answer(model({ u"Atlas Banking"_qs, u"Borealis Health"_qs }));
    wait([&] { return std::holds_alternative<ProjectLoaded>(*bloc->state()); });

    page->openMenu();
    auto *menu = page->findChild<PageMenu *>();
    save(window, u"page-menu-"_qs + suffix, menu);
    menu->close();
    QCoreApplication::processEvents();

    QWidget *logout = showCustomDialog(page, logoutSteps(store.service));
    save(window, u"dialog-logout-"_qs + suffix);
    // Deleted before the next capture, which would otherwise still show it.
    delete logout;

    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << u"Line %1: the client wanted one place for its branches' bookings, "
                 "payments and reports."_qs.arg(i);
    QWidget *description = showDescriptionDialog(lines.join(u'\n'), page);
    save(window, u"dialog-description-"_qs + suffix);
    delete description;

    bloc->add(ProjectFetch {});
    repository->answer(Failure { u"Failed to fetch data"_qs });
    wait([&] { return page->body() == ProjectPage::Body::Message; });
    save(window, u"page-error-"_qs + suffix);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    isolateProcess();
    Theme::apply();
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(g_folder);
    // Each size gives eight images, three of the loading screen and five of the page, so a run
    // writes sixteen. The suffix keeps them apart, as in loading-0-1024x768.png.
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        const QString suffix = u"%1x%2"_qs.arg(size.width()).arg(size.height());
        loadingScreens(size, suffix);
        projectPages(size, suffix, namesGrid());
    }
    return 0;
}
