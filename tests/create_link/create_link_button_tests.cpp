/*
 * Drives the create-link button through a real bloc, repositories and use cases, with a fixture
 * store and a fake server at the far end. init() builds that chain afresh for each test row, and
 * loadFrom() seeds the store and waits until the bloc has loaded it. The flow tests then click the
 * button, pick rows in the picker that openPicker() finds under the page, and check three things:
 * the request bodies the server recorded, the bloc's state and the link dialog. shouldRedraw()
 * differs in that it feeds pairs of states straight to a static function.
 */
#include "feature/portfolio/data/link_repository_impl.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/domain/project_data_model.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/create_link/link_style.h"
#include "feature/portfolio/presentation/create_link/project_row_grid.h"
#include "link_test_support.h"
#include "portfolio_fakes.h"
#include "support/font_check.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

using StatePtr = std::shared_ptr<const ProjectState>;

// The domain is what the ProjectFilter events below select by, so tests that filter build their
// projects here.
Project domainProject(const QString &id, const QString &name, const QString &domain)
{
    Project project = linkProject(id, name);
    project.domain = domain;
    return project;
}

// Each call makes a new shared object, so two rows holding equal states still hold different
// pointers.
StatePtr make(ProjectState state)
{
    return std::make_shared<const ProjectState>(std::move(state));
}

} // namespace

// The "Create Link" button with the real ProjectBloc over a store and a fake server.
class CreateLinkButtonTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldRedraw_data();
    void shouldRedraw();
    void enabled_followsWhatThePageShows();
    void look();
    void flow_sendsIdsInPickingOrder_showsAndCopiesTheLink();
    void dismissedPicker_asksNothing();
    void unsuccessfulAnswer_opensNothing_data();
    void unsuccessfulAnswer_opensNothing();

private:
    // Called once per test, on the fresh bloc from init(): the wait for ProjectLoaded proves a
    // load only while the bloc is not in that state already.
    void loadFrom(const QList<Project> &projects);

    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<FakeServer> m_server;
    std::shared_ptr<ProjectBloc> m_bloc;
    std::unique_ptr<QWidget> m_page;
    // Owned by m_page through Qt parenthood. It dangles once cleanup() has reset the page, until
    // init() sets it again.
    CreateLinkButton *m_button = nullptr;
    FakeThumbnails m_thumbnails;
    // Counts stateChanged signals since init() or the last loadFrom(), so a test can show that its
    // own steps left the bloc alone.
    int m_stateChanges = 0;
};

void CreateLinkButtonTests::initTestCase()
{
    isolateProcess();
    // As the application runs: its palette, fonts and style.
    Theme::apply();
}

void CreateLinkButtonTests::init()
{
    m_preferences = std::make_unique<PreferencesFixture>();
    // Stored before anything can ask for a link: this code comes back as "accessCode" in the
    // request body checked by the flow test. waitFor() blocks until the write has finished.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"CODE-9"_qs));
    m_store = std::make_unique<StoreFixture>();
    m_server = std::make_unique<FakeServer>();
    // Fetching and favouriting share one repository, which reads the store fixture and reaches the
    // fake server through its factory.
    auto repository = std::make_shared<ProjectRepositoryImpl>(
        std::make_shared<ProjectDataSourceImpl>(m_store->service, m_server->factory()));
    m_bloc = std::make_shared<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    m_bloc->setLinkDialogPresenter(std::make_shared<LinkDetailsPresenter>());
    // Link requests go through the same fake server, so linkAnswer sets their reply and linkBodies
    // records what was sent.
    m_bloc->setGenerateLinkUseCase(std::make_shared<GenerateLinkUseCase>(
        std::make_shared<LinkRepositoryImpl>(m_server->factory())));

    m_page = std::make_unique<QWidget>();
    m_page->resize(1024, 768);
    auto *topBar = new QHBoxLayout(m_page.get());
    m_button = new CreateLinkButton(m_bloc, m_page.get());
    m_button->setThumbnailLoader(m_thumbnails.loader());
    topBar->addWidget(m_button, 0, Qt::AlignTop | Qt::AlignRight);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    // Zeroed before connecting, so whatever building the bloc and showing the page caused is not
    // counted.
    m_stateChanges = 0;
    connect(m_bloc.get(), &BlocBase::stateChanged, this, [this] { ++m_stateChanges; });
}

void CreateLinkButtonTests::cleanup()
{
    // Torn down from the user inwards: the page with its button first, then the bloc, then the
    // server and store that the bloc's repositories were built on.
    m_page.reset();
    m_bloc.reset();
    m_server.reset();
    m_store.reset();
    m_preferences.reset();
}

void CreateLinkButtonTests::loadFrom(const QList<Project> &projects)
{
    m_store->put(ProjectDataModel { projects, false }.toJson());
    m_bloc->add(ProjectFetch {});
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    m_stateChanges = 0;
}

void CreateLinkButtonTests::shouldRedraw_data()
{
    QTest::addColumn<StatePtr>("previous");
    QTest::addColumn<StatePtr>("next");
    QTest::addColumn<bool>("redraw");

    const QList<Project> list { linkProject(u"a"_qs, u"A"_qs), linkProject(u"b"_qs, u"B"_qs) };
    // A plain copy shares its buffer with the original; detach() gives it a buffer of its own. The
    // records stay equal while the list object differs, which the rows below need to tell
    // comparison by content from comparison by identity.
    QList<Project> sameRecords = list;
    sameRecords.detach();
    const QList<Project> changed { linkProject(u"a"_qs, u"A"_qs) };
    const StatePtr loaded = make(ProjectLoaded { .projects = list });

    QTest::newRow("syncing after loaded") << loaded << make(ProjectSyncingState {}) << true;
    // Syncing redraws even when nothing else has changed, unlike an error that follows an error.
    QTest::newRow("syncing after syncing")
        << make(ProjectSyncingState {}) << make(ProjectSyncingState {}) << true;
    // Between two filtered states the full list decides. The filtered lists differ here, two
    // projects against one, and still no redraw is asked for.
    QTest::newRow("filtered, same full list object")
        << make(ProjectFiltered { .allProjects = list, .filteredProjects = list })
        << make(ProjectFiltered { .allProjects = list, .filteredProjects = changed }) << false;
    // Equal records in another buffer do redraw: filtered states compare the full list by
    // identity.
    QTest::newRow("filtered, another full list object")
        << make(ProjectFiltered { .allProjects = list })
        << make(ProjectFiltered { .allProjects = sameRecords }) << true;
    QTest::newRow("error after error")
        << make(ProjectError { u"x"_qs }) << make(ProjectError { u"y"_qs }) << false;
    // Loaded states compare by content instead, so the detached copy with equal records asks for
    // no redraw.
    QTest::newRow("loaded, same records")
        << loaded << make(ProjectLoaded { .projects = sameRecords }) << false;
    QTest::newRow("loaded, changed")
        << loaded << make(ProjectLoaded { .projects = changed }) << true;
    // A change from one kind of state to another redraws, even when the new state is empty, as in
    // the two rows after this one.
    QTest::newRow("loaded after loading") << make(ProjectLoading {}) << loaded << true;
    QTest::newRow("filtered after loaded") << loaded << make(ProjectFiltered {}) << true;
    QTest::newRow("error after loaded") << loaded << make(ProjectError {}) << true;
}

void CreateLinkButtonTests::shouldRedraw()
{
    QFETCH(StatePtr, previous);
    QFETCH(StatePtr, next);
    QFETCH(bool, redraw);
    QCOMPARE(CreateLinkButton::shouldRedraw(previous, next), redraw);
}

void CreateLinkButtonTests::enabled_followsWhatThePageShows()
{
    // Nothing has been loaded yet, so there is nothing to offer.
    QVERIFY(!m_button->isEnabled());
    loadFrom({ domainProject(u"1"_qs, u"Shop"_qs, u"Retail"_qs),
        domainProject(u"2"_qs, u"Bank"_qs, u"Banking"_qs) });
    QVERIFY(m_button->isEnabled());
    QCOMPARE(m_button->candidates().size(), 2);

    // Copied out first, because the filter event replaces the loaded state and needs the full list
    // again for the second filter.
    const QList<Project> all = stateAs<ProjectLoaded>(m_bloc->state())->projects;
    m_bloc->add(ProjectFilter { .allProjects = all, .domain = u"Banking"_qs });
    // Checked without waiting: the bloc handles a filter event before add() returns.
    QVERIFY(m_button->isEnabled());
    QCOMPARE(m_button->candidates().size(), 1);
    QCOMPARE(m_button->candidates().first().uniqueId, u"2"_qs);

    // The organisation has projects, but none passes the filter.
    m_bloc->add(ProjectFilter { .allProjects = all, .domain = u"Health"_qs });
    QVERIFY(!m_button->isEnabled());
    QTest::mouseClick(m_button, Qt::LeftButton);
    QVERIFY(!openPicker(m_page.get()));

    // Holding the listing answer keeps the bloc in its syncing state long enough to look at the
    // button; release() lets the sync finish.
    m_server->holdListing = true;
    m_bloc->add(ProjectSync {});
    QVERIFY(stateAs<ProjectSyncingState>(m_bloc->state()));
    QVERIFY(!m_button->isEnabled());
    m_server->release();
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    QVERIFY(m_button->isEnabled());
}

void CreateLinkButtonTests::look()
{
    QCOMPARE(m_button->text(), u"Create Link"_qs);
    VELLORA_COMPARE_FONT(m_button, 16, QFont::Bold);
    // No project is loaded at this point, so this is the disabled colour. QColor equality includes
    // alpha, so the 0.6 counts as well as the grey.
    QColor disabled(0x9E, 0x9E, 0x9E);
    disabled.setAlphaF(0.6f);
    QCOMPARE(m_button->labelColor(), disabled);
    loadFrom({ linkProject(u"1"_qs, u"Shop"_qs) });
    QCOMPARE(m_button->labelColor(), QColor(Qt::white));
}

void CreateLinkButtonTests::flow_sendsIdsInPickingOrder_showsAndCopiesTheLink()
{
    loadFrom({ domainProject(u"1"_qs, u"Shop"_qs, u"Retail"_qs),
        domainProject(u"2"_qs, u"Bank"_qs, u"Banking"_qs),
        domainProject(u"3"_qs, u"Bank"_qs, u"Banking"_qs),
        domainProject(u"4"_qs, u"Clinic"_qs, u"Health"_qs) });
    const QList<Project> all = stateAs<ProjectLoaded>(m_bloc->state())->projects;
    m_bloc->add(ProjectFilter { .allProjects = all, .domain = u"Banking"_qs });
    const QString link = u"https://portfolio.test:9002/portfolio/tok"_qs;
    m_server->linkAnswer
        = Json { { "message", "ok" }, { "success", true }, { "data", link.toStdString() } };

    QTest::mouseClick(m_button, Qt::LeftButton);
    CustomAlertDialog *picker = openPicker(m_page.get());
    QVERIFY(picker);
    // The picker offers what the grid shows: the two banks, both named alike.
    QCOMPARE(picker->projects().size(), 2);
    // Positions count within the filtered list: 1 is id "3" and 0 is id "2". The request must
    // therefore carry ["3","2"], the order of picking and not of listing.
    tapRow(picker->grid(), 1);
    tapRow(picker->grid(), 0);
    QTest::mouseClick(picker->createButton(), Qt::LeftButton);

    QTRY_COMPARE(m_server->linkBodies.size(), 1);
    // Compared as text, so the order of the ids counts.
    QCOMPARE(jsonText(m_server->linkBodies.first()),
        u"{\"projectIds\":[\"3\",\"2\"],\"accessCode\":\"CODE-9\"}"_qs);
    QTRY_VERIFY(openLinkDialog(m_page.get()));
    LinkDetailsDialog *dialog = openLinkDialog(m_page.get());
    QCOMPARE(dialog->link(), link);
    QVERIFY(!openPicker(m_page.get()));
    // Reloaded from the store: the filter is gone while the dialog is up.
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    QCOMPARE(m_button->candidates().size(), 4);
    // The four projects came back without a listing request to the server.
    QVERIFY(m_server->listingBodies.isEmpty());

    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QCOMPARE(dialog->copyButton()->iconColor(), LinkColors::copied());
}

void CreateLinkButtonTests::dismissedPicker_asksNothing()
{
    loadFrom({ linkProject(u"1"_qs, u"Shop"_qs), linkProject(u"2"_qs, u"Bank"_qs) });
    // A successful answer stands ready, so a request sent by mistake would go on to show a link.
    m_server->linkAnswer = Json { { "message", "ok" }, { "success", true }, { "data", "l" } };
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(m_button, Qt::LeftButton);
        CustomAlertDialog *picker = openPicker(m_page.get());
        QVERIFY(picker);
        // Opening again starts afresh.
        QVERIFY(picker->selectedProjects().isEmpty());
        // Picks something first, so that closing has a selection to throw away.
        tapRow(picker->grid(), 0);
        if (round == 0)
            QTest::mouseClick(picker->closeButton(), Qt::LeftButton);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!openPicker(m_page.get()));
    }
    // Gives queued events a turn, so a request sent late would be recorded before the check.
    QTest::qWait(0);
    QVERIFY(m_server->linkBodies.isEmpty());
    QCOMPARE(m_stateChanges, 0);
}

void CreateLinkButtonTests::unsuccessfulAnswer_opensNothing_data()
{
    QTest::addColumn<std::optional<Json>>("answer");
    // A link is present here, so it is the success flag that must stop the dialog.
    QTest::newRow("success false")
        << std::optional<Json>(Json { { "message", "no" }, { "success", false }, { "data", "l" } });
    QTest::newRow("no answer") << std::optional<Json>();
    // The reverse case: success is reported, but there is no "data" to show.
    QTest::newRow("no link") << std::optional<Json>(
        Json { { "message", "?" }, { "success", true } });
}

void CreateLinkButtonTests::unsuccessfulAnswer_opensNothing()
{
    QFETCH(std::optional<Json>, answer);
    loadFrom({ linkProject(u"1"_qs, u"Shop"_qs) });
    const StatePtr before = m_bloc->state();
    m_server->linkAnswer = answer;

    QTest::mouseClick(m_button, Qt::LeftButton);
    CustomAlertDialog *picker = openPicker(m_page.get());
    QVERIFY(picker);
    tapRow(picker->grid(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QTRY_COMPARE(m_server->linkBodies.size(), 1);
    QTest::qWait(0);
    QVERIFY(!openLinkDialog(m_page.get()));
    QCOMPARE(m_stateChanges, 0);
    // Compares shared pointers: the bloc must hold the very same state object, not just an equal
    // one.
    QCOMPARE(m_bloc->state(), before);
}

// The macro supplies main() with an application object. The moc output is included below because a
// class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(CreateLinkButtonTests)
#include "create_link_button_tests.moc"
