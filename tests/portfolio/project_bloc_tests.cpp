/*
 * Feeds events to ProjectBloc and checks the states it emits, with the real use cases,
 * repositories and store below it and a fake in place of the server. init wires a new set of
 * objects for each test and records every emitted state in m_states; kinds() turns that record
 * into a list of names to compare. Tests that need a list to start from call loadFrom, which fills
 * the store, loads the bloc and empties the record. Tests about overlapping work hold the server's
 * listing answers, send further events meanwhile and then call release().
 */
#include "feature/portfolio/data/link_repository_impl.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "portfolio_fakes.h"
#include "support/test_support.h"

#include <QPointer>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

// Lets the meta-type system carry Json from the "fresh" column of sync_data to QFETCH in sync. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(vellora::Json)

namespace {

// The category is fixed to "Web", and fields not set here keep their defaults. Unlike
// serverProject, which takes a list of domains, this takes the domain as the single text the
// client stores.
Project project(const QString &id, const QString &name, const QString &domain, bool isFavorite)
{
    Project p;
    p.uniqueId = id;
    p.projectName = name;
    p.domain = domain;
    p.category = u"Web"_qs;
    p.isFavorite = isFavorite;
    return p;
}

// Picks the name by the index of the active alternative, so the list must keep the order of the
// alternatives in ProjectState: index 3 gives "Loaded". A new alternative needs its name at the
// same place.
QString kind(const ProjectState &state)
{
    static const QStringList names { u"Initial"_qs, u"Loading"_qs, u"Syncing"_qs, u"Loaded"_qs,
        u"Filtered"_qs, u"Error"_qs };
    return names.at(qsizetype(state.index()));
}

// Adds a star to favourites, so that one comparison covers names, order and marks: an unmarked
// "Twin" followed by a marked "Solo" gives "Twin", "Solo*".
QStringList names(const QList<Project> &projects)
{
    QStringList result;
    for (const Project &p : projects)
        result.append(p.projectName + (p.isFavorite ? u"*"_qs : QString()));
    return result;
}

// Appends to both lists on each call, so equal positions belong together. The page pointers are
// kept for comparison and are not dereferenced.
struct RecordingPresenter final : LinkDialogPresenter
{
    void showLinkDialog(QObject *page, const QString &link) override
    {
        pages.append(page);
        links.append(link);
    }
    QList<QObject *> pages;
    QStringList links;
};

} // namespace

// A slot ending in _data fills the table for the test of the same name. QTest runs init and
// cleanup around each row, so rows do not share a bloc, store or server.
class ProjectBlocTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetch_emptyStoreWithoutAnswer_loadsEmptyList();
    void fetch_freshList_derivesChoices();
    void fetch_unreadableStore_endsInError();
    void filter_keepsTheEventsChoices();
    void sync_data();
    void sync();
    void choicesAndSearch_followEveryChangeOfTheList();
    void toggle_inFilteredState_data();
    void toggle_inFilteredState();
    void toggle_inLoadedState_marksOnlyThatProject();
    void toggle_duringSync_failsWithoutWriting_andSyncStillArrives();
    void toggle_afterAFilterDuringSync_isStillRefused();
    void sync_outlivingLogoutAndNewSignIn_leavesNoTraceOfTheOldSession();
    void toggle_beforeAnyLoad_fails();
    void toggle_whenTheWriteFails_endsInError();
    void everyEmittedStateIsANewObject();
    void handlersOutliveTheBloc();
    void linkGenerate_data();
    void linkGenerate();
    void linkGenerate_pageClosedMeanwhile_doesNothing();

private:
    void loadFrom(const QList<Project> &projects);
    QStringList kinds() const;

    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<ProjectBloc> m_bloc;
    std::shared_ptr<RecordingPresenter> m_presenter;
    // Shares ownership of the states, so earlier ones stay alive after the bloc has moved on and
    // their addresses can be compared.
    QList<std::shared_ptr<const ProjectState>> m_states;
};

void ProjectBlocTests::initTestCase()
{
    isolateProcess();
}

void ProjectBlocTests::init()
{
    m_preferences = std::make_unique<PreferencesFixture>();
    // This code is sent with the requests: linkGenerate finds it in the request body, and the
    // logout test tells the old session from the new one by it.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"CODE-1"_qs));
    m_store = std::make_unique<StoreFixture>();
    m_server = std::make_unique<FakeServer>();
    // Both use cases get the same repository, so a fetch and a toggle work on the same stored
    // list.
    auto repository = std::make_shared<ProjectRepositoryImpl>(
        std::make_shared<ProjectDataSourceImpl>(m_store->service, m_server->factory()));
    m_bloc = std::make_unique<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    m_presenter = std::make_shared<RecordingPresenter>();
    m_bloc->setLinkDialogPresenter(m_presenter);
    m_bloc->setGenerateLinkUseCase(std::make_shared<GenerateLinkUseCase>(
        std::make_shared<LinkRepositoryImpl>(m_server->factory())));
    // The lambda holds its own shared pointer to the service, so the probe does not depend on
    // m_store staying alive.
    m_bloc->setSessionProbe([service = m_store->service] { return service->session(); });
    // QTest reuses one test object for all tests, so states recorded by the previous test have to
    // go.
    m_states.clear();
    // The connection is direct within one thread, so the state is read at the moment it is
    // announced. A queued one could miss short-lived states such as Loading.
    connect(m_bloc.get(), &ProjectBloc::stateChanged, this,
        [this] { m_states.append(m_bloc->state()); });
}

// Takes things down from the user to the used: the bloc first, so that nothing more is recorded,
// then the server, and the store and preferences last.
void ProjectBlocTests::cleanup()
{
    m_bloc.reset();
    m_server.reset();
    m_store.reset();
    m_preferences.reset();
}

QStringList ProjectBlocTests::kinds() const
{
    QStringList result;
    for (const auto &state : m_states)
        result.append(kind(*state));
    return result;
}

// Puts the list in the store and loads it into the bloc, then forgets the states.
void ProjectBlocTests::loadFrom(const QList<Project> &projects)
{
    // Written straight to the box, past the repository, so no sync time is saved with it. Tests
    // that need one set it themselves.
    m_store->put(ProjectDataModel { projects, false }.toJson());
    m_bloc->add(ProjectFetch {});
    // Tells the end of the load only if the bloc was not in the loaded state before, so tests call
    // loadFrom once, at their start. A timeout here returns from loadFrom alone; the calling test
    // goes on, already marked as failed.
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    m_states.clear();
}

void ProjectBlocTests::fetch_emptyStoreWithoutAnswer_loadsEmptyList()
{
    // listingAnswer is left unset, so the server gives no answer and the store has nothing to fall
    // back on. That must still end in an empty list, not in an error.
    m_bloc->add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
    // Asks for kinds() again until it matches or time runs out. The whole sequence is compared, so
    // an extra state would fail too.
    QTRY_COMPARE(kinds(), (QStringList { u"Loading"_qs, u"Loaded"_qs }));
    const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
    QVERIFY(loaded->projects.isEmpty());
    // "All" is offered even when there is no project to derive a choice from.
    QCOMPARE(loaded->domains, QStringList { u"All"_qs });
    QCOMPARE(loaded->platforms, QStringList { u"All"_qs });
    QCOMPARE(loaded->technologies, QStringList { u"All"_qs });
    QVERIFY(!loaded->isNewDataFound);
}

void ProjectBlocTests::fetch_freshList_derivesChoices()
{
    m_server->listingAnswer = listingAnswer(Json::array({
        serverProject(
            u"p1"_qs, u"Shop"_qs, { u"Retail"_qs }, { u"Web"_qs, u"iOS"_qs }, { u"Qt"_qs }),
        serverProject(u"p2"_qs, u"Bank"_qs, { u"Banking"_qs, u"Retail"_qs }, { u"web"_qs }),
    }));
    m_bloc->add(ProjectFetch { .isRefresh = true, .isFirstLoad = true });
    QTRY_COMPARE(kinds(), (QStringList { u"Loading"_qs, u"Loaded"_qs }));
    const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
    QCOMPARE(names(loaded->projects), (QStringList { u"Shop"_qs, u"Bank"_qs }));
    // Domains are compared as the joined text of a project: "Banking, Retail" is a choice of its
    // own beside "Retail".
    QCOMPARE(loaded->domains, (QStringList { u"All"_qs, u"Retail"_qs, u"Banking, Retail"_qs }));
    // Platforms are split up and lower-cased before duplicates are dropped: "Web", "iOS" and "web"
    // leave "web" and "ios", in order of first appearance.
    QCOMPARE(loaded->platforms, (QStringList { u"All"_qs, u"web"_qs, u"ios"_qs }));
    QCOMPARE(loaded->technologies, (QStringList { u"All"_qs, u"qt"_qs }));
    QVERIFY(loaded->isNewDataFound);
}

void ProjectBlocTests::fetch_unreadableStore_endsInError()
{
    // Text where the list should be makes reading the stored data fail, which is different from an
    // empty store.
    m_store->put(Json { { "projects", "not a list" } });
    m_bloc->add(ProjectFetch {});
    QTRY_COMPARE(kinds(), (QStringList { u"Loading"_qs, u"Error"_qs }));
    QCOMPARE(stateAs<ProjectError>(m_bloc->state())->message, u"Failed to fetch data"_qs);

    // An error is not final.
    m_store->put(ProjectDataModel {}.toJson());
    m_bloc->add(ProjectFetch {});
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
}

void ProjectBlocTests::filter_keepsTheEventsChoices()
{
    const QList<Project> all { project(u"1"_qs, u"Shop"_qs, u"Retail"_qs, false),
        project(u"2"_qs, u"Bank"_qs, u"Banking"_qs, true) };
    // The second entry is no project's domain. Finding it in the new state shows that the choices
    // are passed through and not derived again.
    const QStringList domains { u"All"_qs, u"Kept as sent"_qs };
    m_bloc->add(ProjectFilter { .allProjects = all,
        .domains = domains,
        .platforms = { u"All"_qs },
        .technologies = { u"All"_qs },
        .searchText = u"BA"_qs,
        .platform = { u"web"_qs },
        .isFavSelected = true });
    // Compared without waiting: a filter event is handled completely within add(). Other tests
    // rely on this when they read the filtered state right after adding the event.
    QCOMPARE(kinds(), (QStringList { u"Loading"_qs, u"Filtered"_qs }));
    const auto filtered = stateAs<ProjectFiltered>(m_bloc->state());
    // "BA" is found in "Bank" whatever the case. "Shop" fails both the text and the favourites
    // condition.
    QCOMPARE(names(filtered->filteredProjects), QStringList { u"Bank*"_qs });
    QCOMPARE(filtered->allProjects, all);
    QCOMPARE(filtered->domains, domains);
    QCOMPARE(filtered->platform, QStringList { u"web"_qs });
    QVERIFY(filtered->isFavSelected);
}

void ProjectBlocTests::sync_data()
{
    // fromFilter says whether the sync starts from a filtered or a loaded state, domain is the
    // selection held by that filter, and fresh is the list the server sends.
    QTest::addColumn<bool>("fromFilter");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<Json>("fresh");
    QTest::addColumn<QString>("expectedKind");
    QTest::addColumn<QStringList>("expectedShown");

    // The two Banking projects stand around a Retail one, so the filtered row also checks that the
    // order is kept.
    const Json withBanking
        = Json::array({ serverProject(u"n1"_qs, u"New bank"_qs, { u"Banking"_qs }),
            serverProject(u"n2"_qs, u"New shop"_qs, { u"Retail"_qs }),
            serverProject(u"n3"_qs, u"Bank two"_qs, { u"Banking"_qs }) });
    const Json withoutBanking
        = Json::array({ serverProject(u"n2"_qs, u"New shop"_qs, { u"Retail"_qs }) });

    QTest::newRow("from loaded") << false << QString() << withBanking << u"Loaded"_qs
                                 << QStringList { u"New bank"_qs, u"New shop"_qs, u"Bank two"_qs };
    // The search text "bank" of the filter before is forgotten: "Bank two" comes back.
    QTest::newRow("selection has survivors")
        << true << u"Banking"_qs << withBanking << u"Filtered"_qs
        << QStringList { u"New bank"_qs, u"Bank two"_qs };
    // Projects gone from the server must not stay on screen.
    QTest::newRow("no survivors: nothing is shown")
        << true << u"Banking"_qs << withoutBanking << u"Filtered"_qs << QStringList {};
    // Nothing new on the server: the stored list is shown again.
    QTest::newRow("nothing new") << false << QString() << Json::array() << u"Loaded"_qs
                                 << QStringList { u"Old bank"_qs, u"Bank two"_qs, u"Old shop"_qs };
}

void ProjectBlocTests::sync()
{
    QFETCH(bool, fromFilter);
    QFETCH(QString, domain);
    QFETCH(Json, fresh);
    QFETCH(QString, expectedKind);
    QFETCH(QStringList, expectedShown);

    const QList<Project> before { project(u"o1"_qs, u"Old bank"_qs, u"Banking"_qs, false),
        project(u"o2"_qs, u"Bank two"_qs, u"Banking"_qs, false),
        project(u"o3"_qs, u"Old shop"_qs, u"Retail"_qs, false) };
    loadFrom(before);
    // Left at its defaults when starting from the loaded state: there is no selection to apply
    // again.
    ProjectSync event;
    if (fromFilter) {
        const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
        m_bloc->add(ProjectFilter { .allProjects = loaded->projects,
            .domains = loaded->domains,
            .platforms = loaded->platforms,
            .technologies = loaded->technologies,
            .searchText = u"old"_qs,
            .domain = domain });
        // What the page builds from the filtered state it shows.
        const auto filtered = stateAs<ProjectFiltered>(m_bloc->state());
        // The text "old" and the domain Banking work together: "Bank two" fails the first, "Old
        // shop" the second.
        QCOMPARE(names(filtered->filteredProjects), QStringList { u"Old bank"_qs });
        // The event carries the selections but has no place for the search text, so the text
        // cannot take part in filtering the new list.
        event = ProjectSync { filtered->filteredProjects, filtered->domain, filtered->platform,
            filtered->technology, filtered->isFavSelected, true };
        // Drops the Loading and Filtered states of the preparation, so that the record starts with
        // Syncing.
        m_states.clear();
    }
    m_server->listingAnswer = listingAnswer(fresh);
    // loadFrom saves no sync time, so one is set by hand; the same value must turn up in the
    // request below.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"1699"_qs));
    // Must exist before the event is added, or the message would be logged without being captured.
    LogCapture log;

    m_bloc->add(event);

    QTRY_COMPARE(kinds(), (QStringList { u"Syncing"_qs, expectedKind }));
    QVERIFY(log.contains(u"sysnc call"_qs));
    QCOMPARE(m_server->listingBodies.size(), 1);
    // Only what changed since the last sync is asked for.
    QCOMPARE(toQString(m_server->listingBodies.first().value("lastSyncTime", std::string())),
        u"1699"_qs);
    // The rows that start from the loaded state end here. Their flag follows the answer: an empty
    // list means nothing new was found.
    if (const auto loaded = stateAs<ProjectLoaded>(m_bloc->state())) {
        QCOMPARE(names(loaded->projects), expectedShown);
        QCOMPARE(loaded->isNewDataFound, !fresh.empty());
        return;
    }
    const auto filtered = stateAs<ProjectFiltered>(m_bloc->state());
    QCOMPARE(names(filtered->filteredProjects), expectedShown);
    // The server's list replaces the old one and is not merged with it: three old projects and one
    // fresh one leave one.
    QCOMPARE(filtered->allProjects.size(), qsizetype(fresh.size()));
    QCOMPARE(filtered->domain, domain);
    // The choices follow the new list even if the selection is no longer among them. Without
    // survivors the domain stays "Banking" while the choices are "All" and "Retail".
    QCOMPARE(filtered->domains, ProjectBloc::_extractDomains(filtered->allProjects));
}

// The choice lists and lower-cased names are worked out once per list and reused by the
// keystrokes on it; a heart keeps them, a synchronisation that changes the list (same
// length, same identifiers) must replace them.
void ProjectBlocTests::choicesAndSearch_followEveryChangeOfTheList()
{
    // Works like a keystroke on the page: sends the list and choices of the current state back
    // with a new text. The bloc must be in the filtered or the loaded state, because loaded is
    // dereferenced whenever shown is null.
    const auto search = [this](const QString &text) {
        const auto shown = stateAs<ProjectFiltered>(m_bloc->state());
        const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
        m_bloc->add(ProjectFilter { .allProjects = shown ? shown->allProjects : loaded->projects,
            .domains = shown ? shown->domains : loaded->domains,
            .platforms = shown ? shown->platforms : loaded->platforms,
            .technologies = shown ? shown->technologies : loaded->technologies,
            .searchText = text });
        return names(stateAs<ProjectFiltered>(m_bloc->state())->filteredProjects);
    };
    // Derives the three choice lists afresh from the given projects, so lists left over from an
    // earlier list make it false.
    const auto derivedAgain = [](const auto &state, const QList<Project> &projects) {
        return state->domains == ProjectBloc::_extractDomains(projects)
            && state->platforms == ProjectBloc::_extractPlatforms(projects)
            && state->technologies == ProjectBloc::_extractTechnologies(projects);
    };

    m_server->listingAnswer = listingAnswer(Json::array({
        serverProject(u"p1"_qs, u"Shop"_qs, { u"Retail"_qs }, { u"Web"_qs }, { u"Qt"_qs }),
        serverProject(u"p2"_qs, u"Bank"_qs, { u"Banking"_qs }, { u"Android"_qs }),
    }));
    m_bloc->add(ProjectFetch { .isRefresh = true, .isFirstLoad = true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    const auto first = stateAs<ProjectLoaded>(m_bloc->state());
    QVERIFY(derivedAgain(first, first->projects));
    QCOMPARE(search(u"SH"_qs), QStringList { u"Shop"_qs });

    // The flag is the mark before the toggle, so false means that "Shop" gets marked.
    m_bloc->add(ProjectFavoriteToggled { u"Shop"_qs, false, u"p1"_qs });
    QTRY_COMPARE(names(stateAs<ProjectFiltered>(m_bloc->state())->allProjects),
        (QStringList { u"Shop*"_qs, u"Bank"_qs }));
    // The same search must now show the star: what is reused for the list must not bring back
    // projects from before the toggle.
    QCOMPARE(search(u"sh"_qs), QStringList { u"Shop*"_qs });

    // Keeps the identifiers and the length but changes the name, domain, platform and technology
    // of p1. Neither length nor identifiers can reveal this change.
    m_server->listingAnswer = listingAnswer(Json::array({
        serverProject(u"p1"_qs, u"Market"_qs, { u"Food"_qs }, { u"Desktop"_qs }, { u"Rust"_qs }),
        serverProject(u"p2"_qs, u"Bank"_qs, { u"Banking"_qs }, { u"iOS"_qs }),
    }));
    const auto shown = stateAs<ProjectFiltered>(m_bloc->state());
    m_bloc->add(ProjectSync { shown->filteredProjects, {}, {}, {}, false, true });
    // While the sync runs the state is not a filtered one and stateAs gives null, so the pointer
    // is tested before it is used.
    QTRY_VERIFY(stateAs<ProjectFiltered>(m_bloc->state())
        && stateAs<ProjectFiltered>(m_bloc->state())->allProjects.first().projectName
            == u"Market"_qs);
    const auto synced = stateAs<ProjectFiltered>(m_bloc->state());
    QVERIFY(derivedAgain(synced, synced->allProjects));
    QCOMPARE(synced->platforms, (QStringList { u"All"_qs, u"desktop"_qs, u"ios"_qs }));
    // "sh" matched the old name "Shop" and fits neither "Market" nor "Bank"; a hit would come from
    // outdated lower-cased names.
    QCOMPARE(search(u"sh"_qs), QStringList {});
    // The star set on "Shop" has moved to "Market", because the mark follows the identifier p1
    // through the sync.
    QCOMPARE(search(u"MAR"_qs), QStringList { u"Market*"_qs });
}

void ProjectBlocTests::toggle_inFilteredState_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    // The mark the project has when the event is sent: true takes it away, false sets it.
    QTest::addColumn<bool>("markBefore");
    QTest::addColumn<bool>("favouritesOnly");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("all");

    // The two "Twin" projects are different projects: only the one toggled changes.
    QTest::newRow("un-mark with favourites only")
        << u"3"_qs << u"Twin"_qs << true << true << QStringList { u"Twin*"_qs, u"Solo*"_qs }
        << QStringList { u"Twin*"_qs, u"Solo*"_qs, u"Twin"_qs, u"Plain"_qs };
    // Without the favourites condition the un-marked project stays on screen, so both lists are
    // the same.
    QTest::newRow("un-mark without favourites only")
        << u"1"_qs << u"Twin"_qs << true << false
        << QStringList { u"Twin"_qs, u"Solo*"_qs, u"Twin*"_qs, u"Plain"_qs }
        << QStringList { u"Twin"_qs, u"Solo*"_qs, u"Twin*"_qs, u"Plain"_qs };
    QTest::newRow("mark") << u"4"_qs << u"Plain"_qs << false << false
                          << QStringList { u"Twin*"_qs, u"Solo*"_qs, u"Twin*"_qs, u"Plain*"_qs }
                          << QStringList { u"Twin*"_qs, u"Solo*"_qs, u"Twin*"_qs, u"Plain*"_qs };
}

void ProjectBlocTests::toggle_inFilteredState()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, markBefore);
    QFETCH(bool, favouritesOnly);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, all);

    // Projects 1 and 3 share a name and differ in identifier and domain, so matching by name alone
    // would change both.
    loadFrom({ project(u"1"_qs, u"Twin"_qs, u"A"_qs, true),
        project(u"2"_qs, u"Solo"_qs, u"A"_qs, true), project(u"3"_qs, u"Twin"_qs, u"B"_qs, true),
        project(u"4"_qs, u"Plain"_qs, u"B"_qs, false) });
    const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
    m_bloc->add(ProjectFilter { .allProjects = loaded->projects,
        .domains = loaded->domains,
        .platforms = loaded->platforms,
        .technologies = loaded->technologies,
        .isFavSelected = favouritesOnly });
    const auto before = stateAs<ProjectFiltered>(m_bloc->state());
    m_states.clear();

    m_bloc->add(ProjectFavoriteToggled { name, markBefore, id });

    // A toggle leads straight to one new filtered state, with no Loading before it.
    QTRY_COMPARE(kinds(), QStringList { u"Filtered"_qs });
    const auto after = stateAs<ProjectFiltered>(m_bloc->state());
    QCOMPARE(names(after->filteredProjects), shown);
    QCOMPARE(names(after->allProjects), all);
    QCOMPARE(after->isFavSelected, favouritesOnly);
    QCOMPARE(after->domains, before->domains);
    // The store must hold the same marks as the screen, or they would be gone after the next load.
    QCOMPARE(names(ProjectDataModel::fromStored(*m_store->stored()).projects), all);
}

void ProjectBlocTests::toggle_inLoadedState_marksOnlyThatProject()
{
    loadFrom({ project(u"1"_qs, u"Twin"_qs, u"A"_qs, false),
        project(u"2"_qs, u"Solo"_qs, u"A"_qs, false),
        project(u"3"_qs, u"Twin"_qs, u"B"_qs, false) });
    const auto before = stateAs<ProjectLoaded>(m_bloc->state());

    // The name fits the first and the third project; the identifier decides, so just the third
    // gets its star.
    m_bloc->add(ProjectFavoriteToggled { u"Twin"_qs, false, u"3"_qs });

    QTRY_COMPARE(kinds(), QStringList { u"Loaded"_qs });
    const auto after = stateAs<ProjectLoaded>(m_bloc->state());
    const QStringList expected { u"Twin"_qs, u"Solo"_qs, u"Twin*"_qs };
    QCOMPARE(names(after->projects), expected);
    QCOMPARE(after->domains, before->domains);
    QCOMPARE(names(ProjectDataModel::fromStored(*m_store->stored()).projects), expected);
}

void ProjectBlocTests::toggle_duringSync_failsWithoutWriting_andSyncStillArrives()
{
    loadFrom({ project(u"1"_qs, u"One"_qs, u"A"_qs, false) });
    m_server->holdListing = true;
    m_server->listingAnswer = listingAnswer(Json::array({ serverProject(u"1"_qs, u"One"_qs) }));

    m_bloc->add(ProjectSync {});
    // Waits until the request has reached the server. From here on the sync is known to be
    // suspended on the held answer.
    QTRY_COMPARE(m_server->listingBodies.size(), 1);
    // The stored data as text, so that the later comparison notices any change and not just a
    // changed mark.
    const QString storeBefore = jsonText(*m_store->stored());
    m_bloc->add(ProjectFavoriteToggled { u"One"_qs, false, u"1"_qs });

    // No waiting here: the toggle is refused within add(), before anything is written.
    QCOMPARE(kinds(), (QStringList { u"Syncing"_qs, u"Error"_qs }));
    QVERIFY(stateAs<ProjectError>(m_bloc->state())
                ->message.startsWith(u"Failed to toggle favorite status: "_qs));
    QCOMPARE(jsonText(*m_store->stored()), storeBefore);

    m_server->release();
    // The refusal does not end the sync. It goes on from its held request and replaces the error
    // with the loaded list.
    QTRY_COMPARE(kinds(), (QStringList { u"Syncing"_qs, u"Error"_qs, u"Loaded"_qs }));
    QCOMPARE(names(stateAs<ProjectLoaded>(m_bloc->state())->projects), QStringList { u"One"_qs });
}

// The filter replaces the syncing state with a filtered one while the download still
// runs; a mark taken then would be lost when the sync writes its list.
void ProjectBlocTests::toggle_afterAFilterDuringSync_isStillRefused()
{
    const QList<Project> shown { project(u"1"_qs, u"One"_qs, u"A"_qs, false),
        project(u"2"_qs, u"Two"_qs, u"B"_qs, false) };
    loadFrom(shown);
    m_server->holdListing = true;
    m_server->listingAnswer
        = listingAnswer(Json::array({ serverProject(u"1"_qs, u"One"_qs, { u"A"_qs }),
            serverProject(u"2"_qs, u"Two"_qs, { u"B"_qs }) }));

    m_bloc->add(ProjectSync {});
    QTRY_COMPARE(m_server->listingBodies.size(), 1);
    const QString storeBefore = jsonText(*m_store->stored());
    m_bloc->add(ProjectFilter { .allProjects = shown,
        .domains = { u"All"_qs, u"A"_qs, u"B"_qs },
        .platforms = { u"All"_qs },
        .technologies = { u"All"_qs },
        .domain = u"A"_qs });
    m_bloc->add(ProjectFavoriteToggled { u"One"_qs, false, u"1"_qs });

    // The filter adds Loading and Filtered on top of Syncing. A refusal that looked at the current
    // state alone would find Filtered here and accept the mark.
    QCOMPARE(kinds(), (QStringList { u"Syncing"_qs, u"Loading"_qs, u"Filtered"_qs, u"Error"_qs }));
    QCOMPARE(stateAs<ProjectError>(m_bloc->state())->message,
        u"Failed to toggle favorite status: the project list is being updated"_qs);
    QCOMPARE(jsonText(*m_store->stored()), storeBefore);

    m_server->release();
    // The sync event carried no selection, so its result arrives as a loaded state although a
    // filter was applied meanwhile.
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    QCOMPARE(names(stateAs<ProjectLoaded>(m_bloc->state())->projects),
        (QStringList { u"One"_qs, u"Two"_qs }));

    // Once the sync is over, marks are taken again.
    m_bloc->add(ProjectFavoriteToggled { u"One"_qs, false, u"1"_qs });
    QTRY_COMPARE(names(stateAs<ProjectLoaded>(m_bloc->state())->projects),
        (QStringList { u"One*"_qs, u"Two"_qs }));
}

void ProjectBlocTests::sync_outlivingLogoutAndNewSignIn_leavesNoTraceOfTheOldSession()
{
    loadFrom({ project(u"old-1"_qs, u"Old One"_qs, u"A"_qs, true) });
    // Chooses the answer by the access code in the request, so the old request gets the old
    // account's list however late it is answered. The sync times 1 and 2 and the two logos show
    // which session wrote the preferences.
    m_server->answerFor = [](const Json &body) {
        if (body.at("accessCode") == "CODE-1")
            return listingAnswer(Json::array({ serverProject(u"old-2"_qs, u"Old Two"_qs) }), 1,
                u"https://old.example/logo.png"_qs);
        return listingAnswer(Json::array({ serverProject(u"new-1"_qs, u"New One"_qs) }), 2,
            u"https://new.example/logo.png"_qs);
    };
    m_server->holdListing = true;
    m_bloc->add(ProjectSync {});
    QTRY_COMPARE(m_server->listingBodies.size(), 1);

    // Logout: the store emptied and the preferences cleared; then the next sign-in, which
    // empties the store again and keeps its own access code.
    QVERIFY(QCoro::waitFor(m_store->service->clear()));
    PreferenceUtils::clearPreferences();
    QVERIFY(QCoro::waitFor(m_store->service->clear()));
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"CODE-2"_qs));
    // Affects requests made from now on: the new sign-in is answered at once, while the old
    // request waits for release().
    m_server->holdListing = false;
    m_bloc->add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_bloc->state()));
    m_states.clear();

    m_server->release();
    // Counts the new session's listing and the old one just released, so the late answer has
    // really been delivered before the checks.
    QTRY_COMPARE(m_server->listingsAnswered, 2);
    // The rest of the old sync runs without waiting once its answer is in.
    QCoreApplication::processEvents();

    // The old sync may not emit a state of any kind, not even an error, into the new session.
    QCOMPARE(kinds(), QStringList {});
    QCOMPARE(
        names(stateAs<ProjectLoaded>(m_bloc->state())->projects), QStringList { u"New One"_qs });
    QCOMPARE(names(ProjectDataModel::fromStored(*m_store->stored()).projects),
        QStringList { u"New One"_qs });
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::orgLogo),
        std::optional(u"https://new.example/logo.png"_qs));
    // "2" is the new session's time. A "1" would make its next request start from the old
    // account's sync.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), std::optional(u"2"_qs));
}

void ProjectBlocTests::toggle_beforeAnyLoad_fails()
{
    // The project is in the store but no fetch is sent, so the bloc is still in its initial state
    // and has no list to mark.
    m_store->put(
        ProjectDataModel { { project(u"1"_qs, u"One"_qs, u"A"_qs, false) }, false }.toJson());
    const QString storeBefore = jsonText(*m_store->stored());

    m_bloc->add(ProjectFavoriteToggled { u"One"_qs, false, u"1"_qs });

    QCOMPARE(kinds(), QStringList { u"Error"_qs });
    const QString message = stateAs<ProjectError>(m_bloc->state())->message;
    QVERIFY2(message.startsWith(u"Failed to toggle favorite status: "_qs), qPrintable(message));
    // The prefix is 34 characters long, counting the space at its end, so a longer message means
    // that a reason follows.
    QVERIFY(message.size() > 34);
    QCOMPARE(jsonText(*m_store->stored()), storeBefore);
}

void ProjectBlocTests::toggle_whenTheWriteFails_endsInError()
{
    loadFrom({ project(u"1"_qs, u"One"_qs, u"A"_qs, false) });
    // Spoils the store after loading: the bloc accepts the toggle, since its own list is intact,
    // and saving it fails.
    m_store->put(Json { { "projects", 5 } });

    m_bloc->add(ProjectFavoriteToggled { u"One"_qs, false, u"1"_qs });

    QTRY_COMPARE(kinds(), QStringList { u"Error"_qs });
    // Without the colon and reason that a refused toggle gets, so the two failures can be told
    // apart.
    QCOMPARE(
        stateAs<ProjectError>(m_bloc->state())->message, u"Failed to toggle favorite status"_qs);
}

void ProjectBlocTests::everyEmittedStateIsANewObject()
{
    // With an empty list both rounds below yield states of equal content, so any difference must
    // lie in the objects themselves.
    loadFrom({});
    m_bloc->add(ProjectFetch {});
    QTRY_COMPARE(kinds(), (QStringList { u"Loading"_qs, u"Loaded"_qs }));
    m_bloc->add(ProjectFetch {});
    QTRY_COMPARE(
        kinds(), (QStringList { u"Loading"_qs, u"Loaded"_qs, u"Loading"_qs, u"Loaded"_qs }));
    // Compares the pointers, not the contents. m_states keeps the earlier states alive, so an
    // address cannot have been reused.
    QVERIFY(m_states.at(1) != m_states.at(3));
    QVERIFY(m_states.at(0) != m_states.at(2));
}

void ProjectBlocTests::handlersOutliveTheBloc()
{
    m_server->holdListing = true;
    m_bloc->add(ProjectSync {});
    m_bloc->add(ProjectFetch { .isRefresh = true, .isFirstLoad = true });
    // Both handlers must be waiting for the server before the bloc goes, or one might not have
    // started its request.
    QTRY_COMPARE(m_server->listingBodies.size(), 2);

    m_bloc.reset();
    // Set after the requests went out; the held answers are made up on release, so both carry this
    // list.
    m_server->listingAnswer = listingAnswer(Json::array({ serverProject(u"1"_qs, u"One"_qs) }));
    m_server->release();

    // Both answers are still stored; nothing touches the gone bloc.
    QTRY_VERIFY(m_store->stored().has_value());
}

void ProjectBlocTests::linkGenerate_data()
{
    QTest::addColumn<std::optional<Json>>("answer");
    QTest::addColumn<QString>("link"); // empty: nothing at all happens

    // The complete answer. The object rows below copy it and change one thing, so each row
    // isolates one condition.
    const Json ok { { "message", "Link created" }, { "success", true },
        { "data", "https://portfolio.example/p/abc" } };
    QTest::newRow("success") << std::optional<Json>(ok) << u"https://portfolio.example/p/abc"_qs;
    Json refused = ok;
    refused["success"] = false;
    QTest::newRow("success false") << std::optional<Json>(refused) << QString();
    Json noData = ok;
    noData.erase("data");
    QTest::newRow("success without data") << std::optional<Json>(noData) << QString();
    Json noMessage = ok;
    noMessage.erase("message");
    QTest::newRow("success without message") << std::optional<Json>(noMessage) << QString();
    Json noSuccess = ok;
    noSuccess.erase("success");
    QTest::newRow("no success flag") << std::optional<Json>(noSuccess) << QString();
    Json textSuccess = ok;
    // The text "true" is not the boolean true and must not count as success.
    textSuccess["success"] = "true";
    QTest::newRow("success as text") << std::optional<Json>(textSuccess) << QString();
    QTest::newRow("no answer") << std::optional<Json>() << QString();
    // A complete answer wrapped in an array: the outermost value has to be an object.
    QTest::newRow("not an object") << std::optional<Json>(Json::array({ ok })) << QString();
}

void ProjectBlocTests::linkGenerate()
{
    QFETCH(std::optional<Json>, answer);
    QFETCH(QString, link);

    loadFrom(
        { project(u"a"_qs, u"A"_qs, u"X"_qs, false), project(u"b"_qs, u"B"_qs, u"Y"_qs, false) });
    const auto loaded = stateAs<ProjectLoaded>(m_bloc->state());
    // Leaves project A alone on screen, so finding two projects at the end shows that the filter
    // is gone.
    m_bloc->add(ProjectFilter { .allProjects = loaded->projects, .domain = u"X"_qs });
    m_states.clear();
    m_server->linkAnswer = answer;
    QObject page;

    QCoro::waitFor(m_bloc->onLinkGenerate(&page, { u"b"_qs, u"a"_qs }));

    QCOMPARE(m_server->linkBodies.size(), 1);
    // Compared as text, so the order of the keys counts, and so does that of the identifiers: b
    // before a, as passed in.
    QCOMPARE(jsonText(m_server->linkBodies.first()),
        u"{\"projectIds\":[\"b\",\"a\"],\"accessCode\":\"CODE-1\"}"_qs);
    if (link.isEmpty()) {
        // Lets the event loop run once, so that a state change still queued would be recorded
        // before the checks.
        QTest::qWait(0);
        QVERIFY(m_presenter->links.isEmpty());
        QVERIFY(m_states.isEmpty());
        return;
    }
    QCOMPARE(m_presenter->links, QStringList { link });
    // The very page passed in must reach the presenter, not a copy or null.
    QCOMPARE(m_presenter->pages, QList<QObject *> { &page });
    // Reloaded from the store: the filter is gone and the server is not asked.
    QTRY_COMPARE(kinds(), (QStringList { u"Loading"_qs, u"Loaded"_qs }));
    QCOMPARE(stateAs<ProjectLoaded>(m_bloc->state())->projects.size(), 2);
    QVERIFY(m_server->listingBodies.isEmpty());
}

void ProjectBlocTests::linkGenerate_pageClosedMeanwhile_doesNothing()
{
    loadFrom({ project(u"a"_qs, u"A"_qs, u"X"_qs, false) });
    m_server->linkAnswer = Json { { "message", "ok" }, { "success", true }, { "data", "l" } };
    auto page = std::make_unique<QObject>();

    // Drop the page as soon as the request has gone out.
    struct ClosingApi final : ProjectApiRepository
    {
        // Takes the test's own page pointer by reference, because getLinkApi has to destroy the
        // page the bloc was given.
        explicit ClosingApi(std::unique_ptr<QObject> &page, std::optional<Json> answer)
            : m_page(page)
            , m_answer(std::move(answer))
        {
        }
        QCoro::Task<std::optional<Json>> getLinkApi(Json) override
        {
            m_page.reset();
            co_return m_answer;
        }
        std::unique_ptr<QObject> &m_page;
        std::optional<Json> m_answer;
    };
    // Replaces the use case set in init, so this request goes to ClosingApi and not to the fake
    // server.
    m_bloc->setGenerateLinkUseCase(
        std::make_shared<GenerateLinkUseCase>(std::make_shared<LinkRepositoryImpl>(
            [&] { return std::make_unique<ClosingApi>(page, m_server->linkAnswer); })));

    // The raw pointer handed over here is gone by the time the answer arrives, so the bloc has to
    // notice that before it shows anything.
    QCoro::waitFor(m_bloc->onLinkGenerate(page.get(), { u"a"_qs }));

    // The page is dropped inside getLinkApi, so this also proves that the request was made.
    QVERIFY(!page);
    // The answer itself was a full success, so the closed page is what keeps the dialog and the
    // reload away.
    QVERIFY(m_presenter->links.isEmpty());
    QVERIFY(m_states.isEmpty());
}

QTEST_GUILESS_MAIN(ProjectBlocTests)
#include "project_bloc_tests.moc"
