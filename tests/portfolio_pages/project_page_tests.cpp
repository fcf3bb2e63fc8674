/*
 * Drives the project page in a window and checks what it shows for the states of its bloc: body,
 * grid, logo, top bar, menu, dialogs and keys. Tests build a PageFixture whose repository keeps a
 * download waiting until the test answers it, so loading and syncing last as long as a test needs.
 * An answer travels from the repository through the bloc to the page, which may follow a turn of
 * the event loop later; hence the many QTRY_ checks on the page. Probes take the place of the grid
 * and the logo loader and record what the page gives them, while tests about keys and filter
 * fields use the real card grid. Data-driven tests come in pairs: a _data slot fills the rows, and
 * the slot of the same name runs once per row.
 */
#include "app/logout_steps.h"
#include "controlled_repository.h"
#include "core/screen_util.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/presentation/controls/filter_ui.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/portfolio/presentation/pages/page_menu.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "feature/portfolio/presentation/pages/sync_icon_with_text.h"
#include "local_store/preference_utils.h"
#include "portfolio_fakes.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"
#include "widgets/custom_button.h"
#include "widgets/network_image/image_loader.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

using namespace vellora;
using namespace vellora::test;

namespace {

using StatePtr = std::shared_ptr<const ProjectState>;

// Records what the page hands to its grid.
struct GridProbe
{
    // Oldest first, one entry per hand-over: last() is what the grid shows now, and an unchanged
    // size means the page did not redraw.
    QList<StatePtr> shown;
    // Goes up only when a grid is built, so a page that reuses its grid adds to shown but not to
    // this.
    int made = 0;

    // Both functions capture this, so the probe must outlive the page that holds the slot.
    ProjectGridSlot slot()
    {
        return { [this](QWidget *parent) {
                    ++made;
                    auto *grid = new QWidget(parent);
                    grid->setObjectName(QStringLiteral("probeGrid"));
                    return grid;
                },
            [this](QWidget *, const StatePtr &state) { shown << state; } };
    }
};

// Answers inside the call itself, so a test can look at the logo right after opening the page,
// without waiting.
struct LogoProbe
{
    QList<QUrl> asked;
    QImage answer; // null: the load fails

    LogoLoader loader()
    {
        // The context object goes unused: done runs before the loader returns, so the receiver
        // cannot disappear in between.
        return [this](const QUrl &url, QObject *, std::function<void(QImage)> done) {
            asked << url;
            done(answer);
        };
    }
};

// The page over a bloc whose loads the test answers, in a window of the given size.
struct PageFixture
{
    // With openNow false a test can first write preferences, set images or prepare another bloc,
    // and then call open() itself.
    explicit PageFixture(QSize size = QSize(1024, 768), bool openNow = true)
        : repository(std::make_shared<ControlledRepository>())
        , bloc(blocOver(repository))
    {
        // Set before the page is built, so that sizes scaled through ScreenUtil fit this window
        // from the start.
        ScreenUtil::instance().setWindowSize(size);
        window.resize(size);
        window.move(0, 0);
        window.show();
        // QVERIFY would only return from the constructor and let the test run on without a page,
        // so the process is ended instead.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not shown");
        if (openNow)
            open();
    }

    // The body of a destructor runs before the members are destroyed, so waiting downloads are let
    // go while bloc, window and page still exist.
    ~PageFixture() { repository->releaseWaiting(); }

    // Runs the page over the given bloc, or over the fixture's own when none is given. answer()
    // and loadedWith() keep using the fixture's bloc and repository, so a test that passes another
    // bloc has to wait on that one itself.
    void open(std::shared_ptr<ProjectBloc> over = nullptr)
    {
        // The choice between real grid and probe is made here, once, by whether images is set.
        // logoAddress is a function, so each call reads the preference as it is then, including an
        // address stored after the page was opened.
        ProjectPageServices services { .bloc = over ? over : bloc,
            .logout = logoutSteps(store.service),
            .grid = images ? realGrid() : grid.slot(),
            .logoLoader = logos.loader(),
            .logoAddress = [] { return PreferenceUtils::getString(PreferenceKeys::orgLogo); } };
        // The window owns the page. It has no layout, so the page is sized by hand, and a child
        // added to a window already shown stays hidden until show().
        page = new ProjectPage(std::move(services), &window);
        page->setGeometry(window.rect());
        page->show();
    }

    // Answers the waiting download and waits until the state holder has taken it in.
    template<typename Answer> bool answer(Answer result)
    {
        repository->answer(std::move(result));
        // Leaving both waiting states counts as done, whether the result is a list, a filtered
        // list or an error. ProjectInitial would pass too, so the download must be under way
        // first; that is why tests wait for fetches.size() before calling this. Only the bloc is
        // watched, not the page.
        return QTest::qWaitFor([this] {
            return !std::holds_alternative<ProjectLoading>(*bloc->state())
                && !std::holds_alternative<ProjectSyncingState>(*bloc->state());
        });
    }

    // Keyboard focus in the page, as after a click into it.
    bool focusPage()
    {
        // hasFocus() is true only in the active window, so activation has to be waited for before
        // the focus is set.
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        page->setFocus();
        return page->hasFocus();
    }

    // The page's own download answered with these projects.
    bool loadedWith(const QStringList &names)
    {
        // The page sends its request some time after it is built, and an answer before that would
        // have nothing to go to. This works for the first download only: after a second fetch the
        // size is no longer 1, and the wait runs out with false.
        if (!QTest::qWaitFor([this] { return repository->fetches.size() == 1; }))
            return false;
        repository->answer(model(names));
        // Waits for the page and not just the bloc. The body is asked first, so bodyState() is
        // dereferenced only once a grid is up.
        return QTest::qWaitFor([this] {
            return page->body() == ProjectPage::Body::Grid
                && std::holds_alternative<ProjectLoaded>(*page->bodyState());
        });
    }

    // The card grid the client shows, with its filter bar.
    ProjectGridSlot realGrid()
    {
        // Needs images to be set, since it is dereferenced here. It counts and records as the
        // probe does, so grid.made and grid.shown mean the same with either grid.
        return { [this](QWidget *parent) {
                    ++grid.made;
                    return static_cast<QWidget *>(new ProjectCard(*bloc, *images, parent));
                },
            [this](QWidget *widget, const StatePtr &state) {
                // The state is recorded even when no inputs can be made from it; the card then
                // keeps what it had.
                grid.shown << state;
                if (auto inputs = ProjectCardInputs::from(state))
                    static_cast<ProjectCard *>(widget)->setInputs(std::move(*inputs));
            } };
    }
    // Null when the page is gone, when it has no grid, or when the grid is the probe's plain
    // QWidget, which the cast turns down.
    ProjectCard *card() const { return page ? qobject_cast<ProjectCard *>(page->grid()) : nullptr; }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // window takes the page with it while the probes, whose functions the page holds, and the
    // stores are still there. The repository comes before the bloc because the bloc is built from
    // it.
    PreferencesFixture preferences;
    StoreFixture store;
    RecordingNavigator navigator;
    std::shared_ptr<ImageLoader> images; // set before open(): the real grid
    GridProbe grid;
    LogoProbe logos;
    std::shared_ptr<ControlledRepository> repository;
    std::shared_ptr<ProjectBloc> bloc;
    QWidget window;
    // Owned by the window; turns null when a test deletes the page.
    QPointer<ProjectPage> page;
};

// Each call makes a new object, so equal contents still give different pointers. Tests that
// compare a StatePtr therefore ask for the very same state, not for an equal one.
StatePtr state(ProjectState value)
{
    return std::make_shared<const ProjectState>(std::move(value));
}

// Keeps the order of the list, so comparing names also checks the order of the projects.
QStringList names(const QList<Project> &projects)
{
    QStringList result;
    for (const Project &p : projects)
        result << p.projectName;
    return result;
}

// Returns null when the key opened nothing. The menu is looked up right after the key press, so
// the page has to create it while handling the key. Whether it was exposed is not reported; a
// caller that cares checks isVisible().
PageMenu *openMenuByKeyboard(ProjectPage *page)
{
    page->menuButton()->setFocus();
    QTest::keyClick(page->menuButton(), Qt::Key_Return);
    auto *menu = page->findChild<PageMenu *>();
    if (menu)
        (void)QTest::qWaitForWindowExposed(menu);
    return menu;
}

} // namespace

// Lets StatePtr serve as a column type in a data table. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(StatePtr)

class ProjectPageTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so no fixture is built before the process is
    // isolated.
    void initTestCase() { isolateProcess(); }

    void firstFrame_asksForAFreshDownloadAndShowsTheGrid();
    void shouldRedrawBody_data();
    void shouldRedrawBody();
    void twoErrorsInARow_keepTheFirstMessage();
    void syncing_keepsTheGridAndTurnsTheIndicator();
    void filtering_neverFlashesTheSpinner();
    void sync_fromEachState_data();
    void sync_fromEachState();
    void sync_fromAFilteredView_keepsTheSelection();
    void menu_opensByKeyboardBelowTheButton();
    void menu_logoutOpensTheConfirmation();
    void logout_withADialogOpen_closesWithThePage();
    void logoutDuringASlowSync_nothingOfTheOldSessionComesBack();
    void logo_data();
    void logo();
    void createLink_inTheTopBar_followsTheState();
    void keys_actOnlyOnTheScreenInFront_data();
    void keys_actOnlyOnTheScreenInFront();
    void reload_startsAFreshFilterBar();
    void error_offersAWayBack();
    void footer_comingAndGoing_movesNoCard();
    void logo_thatFailed_isTriedAgainAfterASync();
};

void ProjectPageTests::firstFrame_asksForAFreshDownloadAndShowsTheGrid()
{
    PageFixture f;
    // Checked before the event loop turns again, since the page's request and the spinner that
    // follows would replace the empty body.
    QCOMPARE(f.page->body(), ProjectPage::Body::Empty); // ProjectInitial
    QTRY_COMPARE(f.repository->fetches.size(), 1);
    // The pair is (refresh, first load); the page's opening request sets both.
    QCOMPARE(f.repository->fetches.first(), (std::pair<bool, bool> { true, true }));
    QTRY_COMPARE(f.page->body(), ProjectPage::Body::Spinner);
    f.repository->answer(model({ u"Atlas"_qs, u"Borealis"_qs }));
    QTRY_COMPARE(f.page->body(), ProjectPage::Body::Grid);
    // The empty body and the spinner built no grid; the list built the first one.
    QCOMPARE(f.grid.made, 1);
    auto loaded = stateAs<ProjectLoaded>(f.grid.shown.last());
    QVERIFY(loaded);
    QCOMPARE(names(loaded->projects), (QStringList { u"Atlas"_qs, u"Borealis"_qs }));
    // 5 w at the sides, nothing above and below for the full list.
    const QMargins margins = f.page->grid()->parentWidget()->layout()->contentsMargins();
    QCOMPARE(margins, QMargins(qRound(w(5)), 0, qRound(w(5)), 0));
}

// The rows spell out the rule: syncing redraws nothing, a second error is ignored, a change from
// one kind of state to another redraws, and within loaded or filtered only a change in the records
// on screen counts.
void ProjectPageTests::shouldRedrawBody_data()
{
    QTest::addColumn<StatePtr>("previous");
    QTest::addColumn<StatePtr>("next");
    QTest::addColumn<bool>("redraw");

    const QList<Project> two { project(u"A"_qs), project(u"B"_qs) };
    const QList<Project> changed { project(u"A"_qs), project(u"C"_qs) };
    const auto loaded = state(ProjectLoaded { .projects = two });
    const auto filtered = state(ProjectFiltered { .allProjects = two, .filteredProjects = two });

    QTest::newRow("syncing after loaded") << loaded << state(ProjectSyncingState {}) << false;
    // A null previous state stands for a page that has drawn nothing yet.
    QTest::newRow("syncing first") << StatePtr() << state(ProjectSyncingState {}) << false;
    QTest::newRow("error after error")
        << state(ProjectError { u"first"_qs }) << state(ProjectError { u"second"_qs }) << false;
    // Only the isNewDataFound flag differs while the records are equal, so the grid has nothing
    // new to draw.
    QTest::newRow("loaded, same records in a new list")
        << loaded
        << state(ProjectLoaded { .projects = QList<Project>(two), .isNewDataFound = true })
        << false;
    QTest::newRow("loaded, a record changed")
        << loaded << state(ProjectLoaded { .projects = changed }) << true;
    QTest::newRow("loaded, one more")
        << loaded << state(ProjectLoaded { .projects = two + QList { project(u"D"_qs) } }) << true;
    // allProjects goes from A, B to A, C while filteredProjects stays A, B. Only the filtered
    // records are on screen, so nothing is redrawn.
    QTest::newRow("filtered, same filtered records")
        << filtered << state(ProjectFiltered { .allProjects = changed, .filteredProjects = two })
        << false;
    QTest::newRow("filtered, fewer")
        << filtered << state(ProjectFiltered { .filteredProjects = { project(u"A"_qs) } }) << true;
    QTest::newRow("loaded after loading") << state(ProjectLoading {}) << loaded << true;
    QTest::newRow("error after loaded") << loaded << state(ProjectError { u"x"_qs }) << true;
    // Both states hold A and B, yet this redraws: the change of kind is enough, and a filtered
    // list also gets other margins than a full one.
    QTest::newRow("filtered after loaded") << loaded << filtered << true;
}

void ProjectPageTests::shouldRedrawBody()
{
    QFETCH(StatePtr, previous);
    QFETCH(StatePtr, next);
    QFETCH(bool, redraw);
    // A static function of two states, so this test needs neither fixture nor window.
    QCOMPARE(ProjectPage::shouldRedrawBody(previous, next), redraw);
}

void ProjectPageTests::twoErrorsInARow_keepTheFirstMessage()
{
    PageFixture f;
    QTRY_COMPARE(f.repository->fetches.size(), 1);
    QVERIFY(f.answer(Failure { u"Failed to fetch data"_qs }));
    QTRY_COMPARE(f.page->body(), ProjectPage::Body::Message);
    auto *message = f.page->findChild<QLabel *>(u"bodyMessage"_qs);
    QCOMPARE(message->text(), u"Failed to fetch data"_qs);
    QCOMPARE(message->font().weight(), QFont::Normal);
    // A heart tapped now fails straight away: a second error without a load between.
    f.bloc->add(ProjectFavoriteToggled { u"Atlas"_qs, false });
    QVERIFY(std::holds_alternative<ProjectError>(*f.bloc->state()));
    // Gives the page a turn to react, so an unchanged label means it held on to the first message
    // and was not just slow.
    QCoreApplication::processEvents();
    QCOMPARE(message->text(), u"Failed to fetch data"_qs);
}

void ProjectPageTests::syncing_keepsTheGridAndTurnsTheIndicator()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    // bodyState() is the state the body was drawn from, which differs from the bloc's state during
    // a sync. The pointer is kept to show below that it was not replaced.
    const StatePtr before = f.page->bodyState();
    const int shownBefore = int(f.grid.shown.size());
    QVERIFY(!f.page->syncIndicator());

    QVERIFY(f.focusPage());
    QTest::keyClick(f.page, Qt::Key_F5);
    QVERIFY(std::holds_alternative<ProjectSyncingState>(*f.bloc->state()));
    // A refresh that is no first load: it names the time of the last sync.
    QCOMPARE(f.repository->fetches.last(), (std::pair<bool, bool> { true, false }));
    QCoreApplication::processEvents();
    QCOMPARE(f.page->body(), ProjectPage::Body::Grid);
    QCOMPARE(f.page->bodyState(), before);
    QCOMPARE(f.grid.shown.size(), shownBefore);

    // The indicator exists only during a sync. A QPointer turns null when it is deleted, and that
    // is how the end of the sync is noticed below.
    QPointer<SyncIconWithText> indicator = f.page->syncIndicator();
    QVERIFY(indicator && indicator->isVisible());
    QCOMPARE(indicator->controller()->duration(), 1000);
    // A loop count of -1 makes the animation run until it is stopped, here at one turn per 1000
    // ms.
    QCOMPARE(indicator->controller()->loopCount(), -1);
    QCOMPARE(indicator->controller()->state(), QAbstractAnimation::Running);
    QCOMPARE(SyncIconWithText::text(), u"Syncing..."_qs);
    QCOMPARE(QFontInfo(SyncIconWithText::textFont()).pixelSize(), 16);
    QCOMPARE(SyncIconWithText::textFont().weight(), QFont::DemiBold);
    // The first download counts as a finished sync, so the tooltip can name its time.
    QVERIFY(indicator->toolTip().contains(u"last successful sync finished at"_qs));

    // A second Sync while one runs sends nothing.
    QTest::keyClick(f.page, Qt::Key_R, Qt::ControlModifier);
    // Two in all: the first download and the one from F5.
    QCOMPARE(f.repository->fetches.size(), 2);

    QVERIFY(f.answer(model({ u"Atlas"_qs, u"Borealis"_qs })));
    QTRY_VERIFY(indicator.isNull());
    QTRY_COMPARE(names(stateAs<ProjectLoaded>(f.grid.shown.last())->projects),
        (QStringList { u"Atlas"_qs, u"Borealis"_qs }));
}

void ProjectPageTests::filtering_neverFlashesTheSpinner()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs, u"Borealis"_qs }));
    QWidget *grid = f.page->grid();
    const auto loaded = stateAs<ProjectLoaded>(f.bloc->state());
    QList<ProjectPage::Body> seen;
    // A timer with interval 0 fires on each pass of the event loop, so the body is sampled between
    // the other events and even a spinner shown briefly is likely to be caught.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { seen << f.page->body(); });
    watch.start(0);
    // The filter event carries the full list and the choices along with the text. "Atl" matches
    // Atlas and leaves out Borealis.
    f.bloc->add(ProjectFilter { .allProjects = loaded->projects,
        .domains = loaded->domains,
        .platforms = loaded->platforms,
        .technologies = loaded->technologies,
        .searchText = u"Atl"_qs });
    QTRY_VERIFY(std::holds_alternative<ProjectFiltered>(*f.page->bodyState()));
    QCoreApplication::processEvents();
    watch.stop();
    QVERIFY(!seen.contains(ProjectPage::Body::Spinner));
    QCOMPARE(f.page->grid(), grid); // the same grid, handed the new state
    QCOMPARE(names(stateAs<ProjectFiltered>(f.grid.shown.last())->filteredProjects),
        QStringList { u"Atlas"_qs });
    // Unlike the full list, which has 0 above and below, a filtered list gets 5 h there as well.
    const QMargins margins = grid->parentWidget()->layout()->contentsMargins();
    QCOMPARE(margins, QMargins(qRound(w(5)), qRound(h(5)), qRound(w(5)), qRound(h(5))));
}

// Sync is sent only from the states that hold a list; during the first load or after an error the
// menu entry does nothing.
void ProjectPageTests::sync_fromEachState_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("sends");
    QTest::newRow("loaded") << u"loaded"_qs << true;
    QTest::newRow("filtered") << u"filtered"_qs << true;
    QTest::newRow("error") << u"error"_qs << false;
    QTest::newRow("loading") << u"loading"_qs << false;
}

void ProjectPageTests::sync_fromEachState()
{
    QFETCH(QString, from);
    QFETCH(bool, sends);
    PageFixture f;
    // For "loading" the download is simply left unanswered from here on.
    QTRY_COMPARE(f.repository->fetches.size(), 1);
    if (from == u"error") {
        QVERIFY(f.answer(Failure { u"Failed to fetch data"_qs }));
    } else if (from != u"loading") {
        QVERIFY(f.answer(model({ u"Atlas"_qs })));
        if (from == u"filtered") {
            // No text and no selection is given, because only the kind of state matters here, not
            // a shorter list.
            const auto loaded = stateAs<ProjectLoaded>(f.bloc->state());
            f.bloc->add(ProjectFilter { .allProjects = loaded->projects,
                .domains = loaded->domains,
                .platforms = loaded->platforms,
                .technologies = loaded->technologies });
        }
    }
    QCoreApplication::processEvents();
    // The pointer is kept so that a refused sync is seen to emit nothing, not even an equal state.
    const StatePtr before = f.bloc->state();

    // Through the menu, as a user would: the first entry is "Sync".
    PageMenu *menu = openMenuByKeyboard(f.page);
    QVERIFY(menu);
    QCOMPARE(menu->entries().first().label, u"Sync"_qs);
    // Return takes the current entry, which is the first one right after the menu opens.
    QTest::keyClick(menu, Qt::Key_Return);
    if (sends) {
        QVERIFY(std::holds_alternative<ProjectSyncingState>(*f.bloc->state()));
        QCOMPARE(f.repository->fetches.size(), 2);
    } else {
        QCOMPARE(f.bloc->state(), before);
        QCOMPARE(f.repository->fetches.size(), 1);
    }
}

void ProjectPageTests::sync_fromAFilteredView_keepsTheSelection()
{
    PageFixture f;
    QTRY_COMPARE(f.repository->fetches.size(), 1);
    // Built by hand and not with model(), because the projects need domains to filter by.
    QVERIFY(f.answer(ProjectDataModel {
        { project(u"Ledger"_qs, u"Banking"_qs), project(u"Clinic"_qs, u"Health"_qs) } }));
    auto loaded = stateAs<ProjectLoaded>(f.bloc->state());
    f.bloc->add(ProjectFilter { .allProjects = loaded->projects,
        .domains = loaded->domains,
        .platforms = loaded->platforms,
        .technologies = loaded->technologies,
        .domain = u"Banking"_qs });
    QTRY_VERIFY(std::holds_alternative<ProjectFiltered>(*f.page->bodyState()));

    f.page->sync();
    // The new answer adds Vault in Banking. The chosen domain is applied to the new list: Ledger
    // and Vault pass, while Clinic stays in allProjects, which makes 3.
    QVERIFY(f.answer(ProjectDataModel { { project(u"Ledger"_qs, u"Banking"_qs),
        project(u"Vault"_qs, u"Banking"_qs), project(u"Clinic"_qs, u"Health"_qs) } }));
    auto filtered = stateAs<ProjectFiltered>(f.bloc->state());
    QVERIFY(filtered);
    QCOMPARE(filtered->domain, u"Banking"_qs);
    QCOMPARE(names(filtered->filteredProjects), (QStringList { u"Ledger"_qs, u"Vault"_qs }));
    QCOMPARE(filtered->allProjects.size(), 3);
}

void ProjectPageTests::menu_opensByKeyboardBelowTheButton()
{
    PageFixture f(QSize(800, 600)); // the offscreen screen's size
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    PageMenu *menu = openMenuByKeyboard(f.page);
    QVERIFY(menu && menu->isVisible());
    // The menu is its own window with a geometry in screen coordinates, so the button's rectangle
    // is mapped to the screen too.
    const QRect button(f.page->menuButton()->mapToGlobal(QPoint()), f.page->menuButton()->size());
    // QRect::right() is one less than the real edge, hence the + 1 on both sides. For a button
    // covering x 700 to 739 the edge is 740, and the menu has to end at 735.
    QCOMPARE(menu->geometry().right() + 1, button.right() + 1 - 5);
    QCOMPARE(menu->geometry().top(), button.top() + 30);
    QCOMPARE(menu->entries().size(), 2);
    QCOMPARE(menu->entries()[0].value, u"sync"_qs);
    QCOMPARE(menu->entries()[1].value, u"logout"_qs);
    QCOMPARE(menu->entries()[1].label, u"Logout"_qs);
    QCOMPARE(menu->entries()[1].iconColor, QColor(0xD3, 0x2F, 0x2F));
    QCOMPARE(menu->entryRect(0).height(), 48);
    QCOMPARE(QFontInfo(PageMenu::labelFont()).pixelSize(), 16);
    QCOMPARE(PageMenu::labelFont().weight(), QFont::DemiBold);
    QTest::keyClick(menu, Qt::Key_Escape);
    // Closing and deleting the menu may take another turn of the event loop, so its absence is
    // polled.
    QTRY_VERIFY(!f.page->findChild<PageMenu *>());
    QCOMPARE(f.repository->fetches.size(), 1);
}

void ProjectPageTests::menu_logoutOpensTheConfirmation()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    PageMenu *menu = openMenuByKeyboard(f.page);
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(menu->currentIndex(), 1);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(isDialogOpen(f.page));
    // While the dialog is up, F5 does not sync behind it.
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // The key goes to a button inside the dialog, as it would for a user. The dialog sits below
    // the page in the widget tree, so a key it leaves unhandled could climb up to the page.
    QTest::keyClick(f.page->findChild<QWidget *>(u"cancelButton"_qs), Qt::Key_F5);
    QCOMPARE(f.repository->fetches.size(), 1);
}

void ProjectPageTests::logout_withADialogOpen_closesWithThePage()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    f.page->logout();
    QPointer<QWidget> dialog = f.page->findChild<QWidget *>(u"logoutDialog"_qs);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<CustomButton *>(u"logoutButton"_qs), Qt::LeftButton);
    // The whole list is compared, so a second navigation would fail as well as a missing one.
    QTRY_COMPARE(f.navigator.paths, QStringList { u"/login"_qs });
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(f.store.box->isEmpty());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), QString());
}

void ProjectPageTests::logoutDuringASlowSync_nothingOfTheOldSessionComesBack()
{
    // The real data layer, over a server whose answers wait for the test.
    PageFixture f(QSize(1024, 768), false);
    FakeServer server;
    auto source = std::make_shared<ProjectDataSourceImpl>(f.store.service, server.factory());
    auto repository = std::make_shared<ProjectRepositoryImpl>(source);
    auto bloc = std::make_shared<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    // Tells the bloc which session the store is in now, so that it can notice when an answer
    // belongs to one that has ended.
    bloc->setSessionProbe([store = f.store.service] { return store->session(); });
    // Stored before the login data is cleared, so the empty code checked at the end is the work of
    // the logout.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"old-code"_qs));
    // The answer carries a project and a logo address, so a late answer that was let through would
    // leave traces in the store and the preferences.
    server.listingAnswer = listingAnswer(Json::array({ serverProject(u"p1"_qs, u"Old Atlas"_qs) }),
        1700000000000, u"https://old.example/logo.png"_qs);
    f.open(bloc);
    QTRY_VERIFY(std::holds_alternative<ProjectLoaded>(*bloc->state()));

    // Set only after the first listing has arrived; from here on answers wait until release().
    server.holdListing = true;
    f.page->sync();
    QVERIFY(std::holds_alternative<ProjectSyncingState>(*bloc->state()));
    f.page->logout();
    auto *dialog = f.page->findChild<QWidget *>(u"logoutDialog"_qs);
    QTest::mouseClick(dialog->findChild<CustomButton *>(u"logoutButton"_qs), Qt::LeftButton);
    QTRY_COMPARE(f.navigator.paths, QStringList { u"/login"_qs });
    // The local shared pointer keeps the bloc alive without its page, so the late answer still has
    // someone to reach.
    delete f.page; // what the router does with the page

    server.release(); // the old session's answer arrives after the logout
    // What is checked is that nothing happens, so there is no condition to wait for: the
    // event loop runs long enough for the resumed synchronisation to finish.
    QTest::qWait(100);
    // The holder drops the ended session's result: it emits nothing of it.
    QVERIFY(std::holds_alternative<ProjectSyncingState>(*bloc->state()));
    // Projects, logo address and sync time are what a completed synchronisation would have written
    // back.
    QVERIFY(!f.store.service->getProjectsData().has_value());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::orgLogo), QString());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), QString());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), QString());
    QCOMPARE(f.navigator.paths, QStringList { u"/login"_qs });
}

void ProjectPageTests::logo_data()
{
    QTest::addColumn<QString>("stored"); // "<closed>": the preference store is not open
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QImage>("answer");
    QTest::addColumn<bool>("fallback");

    // A single colour makes the middle pixel predictable whatever the scaling does.
    QImage red(120, 60, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QTest::newRow("no key") << QString() << false << QImage() << true;
    // The text "null" counts as no address at all: nothing is asked of the loader.
    QTest::newRow("null from the server") << u"null"_qs << false << QImage() << true;
    QTest::newRow("store not open") << u"<closed>"_qs << false << QImage() << true;
    QTest::newRow("not a web address") << u"file:///etc/logo.png"_qs << false << QImage() << true;
    // Here the loader is asked but hands back a null image, so the fallback comes after a try and
    // not instead of one.
    QTest::newRow("fails to load")
        << u"https://org.example/logo.png"_qs << true << QImage() << true;
    QTest::newRow("loads") << u"https://org.example/logo.png"_qs << true << red << false;
}

void ProjectPageTests::logo()
{
    QFETCH(QString, stored);
    QFETCH(bool, loads);
    QFETCH(QImage, answer);
    QFETCH(bool, fallback);
    PageFixture f(QSize(1024, 768), false);
    if (stored == u"<closed>")
        PreferenceUtils::reset();
    else if (!stored.isEmpty())
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::orgLogo, stored));
    f.logos.answer = answer;
    // Opened last, since the page reads the address and the probe answers it while the page is
    // being opened.
    f.open();
    ProjectPage *page = f.page;
    QCOMPARE(f.logos.asked.size(), loads ? 1 : 0);
    if (loads)
        QCOMPARE(f.logos.asked.first(), QUrl(stored));
    QCOMPARE(page->logo()->property("fallbackLogo").toBool(), fallback);
    const QImage shown = page->logo()->pixmap().toImage();
    QVERIFY(!shown.isNull());
    if (fallback) {
        QCOMPARE(shown.width(), 40);
    } else {
        // Clipped to an oval: the corners are clear, the middle is the image.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::red));
    }
    // A new state with the same address does not load it again.
    f.bloc->add(ProjectFavoriteToggled {});
    QCOMPARE(f.logos.asked.size(), loads ? 1 : 0);
}

void ProjectPageTests::createLink_inTheTopBar_followsTheState()
{
    PageFixture f;
    CreateLinkButton *button = f.page->createLinkButton();
    // Neighbours are compared in pairs, strictly, so they may not even touch. This works while the
    // three share one parent, as geometry() is relative to it.
    QVERIFY(button);
    // Between the syncing indicator and the menu.
    const QList<QWidget *> order { f.page->findChild<QWidget *>(u"syncIndicatorHolder"_qs), button,
        f.page->menuButton() };
    for (qsizetype i = 1; i < order.size(); ++i)
        QVERIFY(order.at(i - 1)->geometry().right() < order.at(i)->geometry().left());
    // Nothing is loaded yet, so there is nothing to make a link from.
    QVERIFY(!button->isEnabled());

    QVERIFY(f.loadedWith({ u"Atlas"_qs, u"Borealis"_qs }));
    QVERIFY(button->isEnabled());
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    auto *picker = f.page->findChild<CustomAlertDialog *>();
    QVERIFY(picker);
    QCOMPARE(picker->projects().size(), 2);
    // Sent to whatever has the focus, which also shows that the picker took the keyboard when it
    // opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!picker->isVisible());

    f.page->sync();
    QVERIFY(std::holds_alternative<ProjectSyncingState>(*f.bloc->state()));
    // Disabled again during the sync, although the grid still shows the old list.
    QVERIFY(!button->isEnabled());
}

void ProjectPageTests::keys_actOnlyOnTheScreenInFront_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("acts");

    const QList<QPair<QString, QKeySequence>> keys { { u"Ctrl+F"_qs, QKeySequence::Find },
        { u"F5"_qs, QKeySequence(Qt::Key_F5) },
        { u"Ctrl+R"_qs, QKeySequence(Qt::CTRL | Qt::Key_R) },
        { u"Menu"_qs, QKeySequence(Qt::Key_Menu) } };
    // Five screens by four keys give 20 rows, and only the 4 on the bare grid are expected to act.
    for (const QString &screen : { u"grid"_qs, u"details page"_qs, u"logout dialog"_qs,
             u"link picker"_qs, u"link dialog"_qs }) {
        for (const auto &[name, key] : keys)
            QTest::addRow("%s, %s", qPrintable(screen), qPrintable(name))
                << screen << key << (screen == u"grid"_qs);
    }
}

// A key of the project page or its grid acts only while nothing covers them: not behind a
// details page, not behind a dialog.
void ProjectPageTests::keys_actOnlyOnTheScreenInFront()
{
    QFETCH(QString, screen);
    QFETCH(QKeySequence, key);
    QFETCH(bool, acts);

    PageFixture f(QSize(1024, 768), false);
    // The real grid is needed here because the find key acts on the search field of its filter
    // bar.
    f.images = std::make_shared<ImageLoader>();
    f.open();
    QVERIFY(f.loadedWith({ u"Atlas"_qs, u"Borealis"_qs }));
    QVERIFY(f.focusPage());
    QVERIFY(f.card());
    QLineEdit *search = f.card()->filterBar()->searchField();

    // What covers the page, and where the keyboard then is.
    struct Cover : QWidget
    {
        using QWidget::QWidget;
        // The base class is not called, since it would ignore the event and pass it on to the
        // parent. This way the key ends here and is recorded.
        void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
        QList<int> keys;
    };
    QPointer<Cover> details;
    if (screen == u"details page"_qs) {
        // As the router pushes it: a page over the project page, which stays shown below.
        details = new Cover(&f.window);
        details->setAutoFillBackground(true);
        details->setFocusPolicy(Qt::StrongFocus);
        details->setGeometry(f.window.rect());
        details->show();
        details->raise();
        details->setFocus();
    } else if (screen == u"logout dialog"_qs) {
        f.page->logout();
    } else if (screen == u"link picker"_qs) {
        // Opened directly with an image loader that never answers and an empty callback, as only
        // its being in front matters.
        openCustomAlertDialog(
            f.page, stateAs<ProjectLoaded>(f.bloc->state())->projects,
            [](const QUrl &, QSize, QObject *, std::function<void(QImage)>) {}, [](auto) {});
    } else if (screen == u"link dialog"_qs) {
        showLinkDetailsDialog(f.page, u"https://portfolio.example/portfolio/abc"_qs);
    }
    QCoreApplication::processEvents();
    // Counted once the cover is in place, so only a download caused by the key shows up.
    const qsizetype fetchesBefore = f.repository->fetches.size();

    // Sent to the window and not to the page, so that the test does not itself choose the page as
    // the receiver.
    QTest::keySequence(&f.window, key);
    QCoreApplication::processEvents();

    // Each key has its own visible effect: find moves the focus to the search field, F5 and Ctrl+R
    // start a download, and the menu key opens the menu. One of them is enough to count as acting.
    const bool acted = search->hasFocus() || f.repository->fetches.size() > fetchesBefore
        || f.page->findChild<PageMenu *>();
    QCOMPARE(acted, acts);
    if (details) {
        // Escape still goes to the page in front.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // value(0) gives 0 for an empty list, so a lost key fails the comparison and does not read
        // past the end. It also requires Escape to be the first key the cover received.
        QCOMPARE(details->keys.value(0), int(Qt::Key_Escape));
    }
    // The menu key on the bare grid leaves its menu open; it is closed before the fixture is torn
    // down.
    if (auto *menu = f.page->findChild<PageMenu *>())
        menu->close();
}

// After a link is made the list is loaded again from the store: the grid starts anew, so
// its filter bar shows no old selection or search text.
void ProjectPageTests::reload_startsAFreshFilterBar()
{
    PageFixture f(QSize(1024, 768), false);
    f.images = std::make_shared<ImageLoader>();
    f.open();
    QVERIFY(f.loadedWith({ u"Atlas"_qs, u"Borealis"_qs }));
    // Turns null when the old card is deleted, which proves that the grid found afterwards is
    // another widget and not the old one emptied.
    QPointer<ProjectCard> before = f.card();
    QTest::keyClicks(before->filterBar()->searchField(), u"atl"_qs);
    QTRY_VERIFY(stateAs<ProjectFiltered>(f.page->bodyState()));

    // A plain load, unlike a sync, does not keep the grid in place. The answer follows at once,
    // which relies on the bloc having called the repository by the time add() returns.
    f.bloc->add(ProjectFetch { .isRefresh = false, .isFirstLoad = false });
    f.repository->answer(model({ u"Atlas"_qs, u"Borealis"_qs }));
    QTRY_VERIFY(stateAs<ProjectLoaded>(f.page->bodyState()));
    // The grid is drawn after the frame: wait for the new one, not only for the old to go.
    QTRY_VERIFY(before.isNull() && f.card());
    QCOMPARE(f.card()->filterBar()->searchField()->text(), QString());
}

// "Failed to toggle favorite status" and its kin are not a dead end.
void ProjectPageTests::error_offersAWayBack()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    f.bloc->add(ProjectFetch {});
    f.repository->answer(Failure { u"Failed to fetch data"_qs });
    QTRY_COMPARE(f.page->body(), ProjectPage::Body::Message);
    auto *message = f.page->findChild<QLabel *>(u"bodyMessage"_qs);
    QCOMPARE(message->text(), u"Failed to fetch data"_qs);
    auto *retry = f.page->findChild<QAbstractButton *>(u"retryButton"_qs);
    QVERIFY(retry && retry->isVisible());

    QTest::mouseClick(retry, Qt::LeftButton);
    // Retry asks for an ordinary load, with neither the refresh nor the first-load flag set.
    QCOMPARE(f.repository->fetches.last(), (std::pair<bool, bool> { false, false }));
    f.repository->answer(model({ u"Atlas"_qs }));
    QTRY_COMPARE(f.page->body(), ProjectPage::Body::Grid);
}

void ProjectPageTests::logo_thatFailed_isTriedAgainAfterASync()
{
    PageFixture f(QSize(1024, 768), false);
    // The address is there before the page opens, and the probe's default answer is a null image,
    // so the first try fails.
    QCoro::waitFor(
        PreferenceUtils::setString(PreferenceKeys::orgLogo, u"https://org.example/logo.png"_qs));
    f.open();
    QVERIFY(f.loadedWith({ u"Atlas"_qs }));
    QVERIFY(f.page->logo()->property("fallbackLogo").toBool());
    // Compared as a difference, so the test does not depend on how often the page has asked up to
    // here.
    const qsizetype asked = f.logos.asked.size();

    QImage red(120, 60, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    // The address stays the same and only the loader's answer changes. A mere change of state does
    // not ask again, as the logo test shows; a finished sync does.
    f.logos.answer = red;
    f.page->sync();
    QVERIFY(f.answer(model({ u"Atlas"_qs })));
    QCOMPARE(f.logos.asked.size(), asked + 1);
    QVERIFY(!f.page->logo()->property("fallbackLogo").toBool());
}

// A row that comes and goes (the offline pack's progress) sits at the page's foot: the
// grid keeps its place, so a click aimed at a card lands on it.
void ProjectPageTests::footer_comingAndGoing_movesNoCard()
{
    PageFixture f;
    QVERIFY(f.loadedWith({ u"Atlas"_qs, u"Borealis"_qs }));
    // Made without a parent; addFooter() places it under the page, which the mapTo() calls below
    // need.
    auto *footer = new QWidget;
    footer->setFixedHeight(42);
    f.page->addFooter(footer);
    // Hidden before the first measurement, so that before is the body's place without the row.
    footer->hide();
    QCoreApplication::processEvents();
    const auto bodyTop = [&f] {
        // Takes the second item of the page's layout as the body, so a row inserted above it would
        // change what is measured.
        QWidget *body = f.page->layout()->itemAt(1)->widget();
        return body->mapTo(f.page, QPoint()).y();
    };
    const int before = bodyTop();
    footer->show();
    // isVisible() turns true before the layout has placed the row, so its position is waited for
    // too.
    QTRY_VERIFY(footer->isVisible() && footer->mapTo(f.page, QPoint()).y() > f.page->height() / 2);
    QCOMPARE(bodyTop(), before);
    // The row ends exactly at the page's lower edge: in a page 768 high, a row of 42 starts at y =
    // 726.
    QCOMPARE(footer->mapTo(f.page, QPoint()).y() + footer->height(), f.page->height());
    footer->hide();
    QCoreApplication::processEvents();
    QCOMPARE(bodyTop(), before);
}

// Creates the application object and runs the slots. The test class is declared in a .cpp file, so
// its moc output has to be included here, after the class.
QTEST_MAIN(ProjectPageTests)
#include "project_page_tests.moc"
