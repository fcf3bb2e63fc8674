/*
 * Runs the fetch and favourite use cases against a fake server and a store fixture, and checks
 * what is requested, what is handed back and what ends up in the store and the preferences. A test
 * first sets the stored value and the server's answer, then calls fetch() or toggle(), then
 * compares. Both helpers build a new repository and data source per call, so state passes between
 * calls through the store service, the preferences and the process-wide SyncTracker. The test
 * about handing out the same list again keeps one data source for both loads instead.
 */
#include "core/device_id.h"
#include "feature/offline/domain/sync_status.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "portfolio_fakes.h"
#include "support/test_support.h"

#include <QLoggingCategory>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

// Lets Json be a column type in the tables below. The macro must stand at global scope, before the
// first use of the type in a column.
Q_DECLARE_METATYPE(vellora::Json)

namespace {

// Sets the three members that the favourite logic is tested with; the others keep their defaults,
// so whole projects can be compared with ==.
Project stored(const QString &id, const QString &name, bool isFavorite)
{
    Project p;
    p.uniqueId = id;
    p.projectName = name;
    p.isFavorite = isFavorite;
    return p;
}

// The flag is true unless a test says otherwise. A false seen after loading or toggling therefore
// shows that the code cleared it and did not just pass on the stored value.
Json storedMap(const QList<Project> &projects, bool isNewDataFound = true)
{
    return ProjectDataModel { projects, isNewDataFound }.toJson();
}

// Keeps the order in which the object holds its members. The expected lists are compared in that
// order too, so moving a member within the request makes the test fail.
QStringList memberNames(const Json &object)
{
    QStringList names;
    for (const auto &[key, value] : object.items())
        names.append(toQString(key));
    return names;
}

// Reduces a list to its marks by position, so an expected list such as true, false, false names
// the first project as the favourite.
QList<bool> marks(const QList<Project> &projects)
{
    QList<bool> result;
    for (const Project &p : projects)
        result.append(p.isFavorite);
    return result;
}

} // namespace

class PortfolioDataTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, and init() and cleanup() around each test and each
    // row of its table, so rows share no fixtures.
    void initTestCase();
    void init();
    void cleanup();

    void firstLoad_sendsCodeAndDevice_andMapsEveryField();
    void requestMembers_followTheSwitches_data();
    void requestMembers_followTheSwitches();
    void favourites_followTheIdAcrossSynchronisations();
    void favourites_markMadeWhileDownloading_isKept();
    void emptyAnswer_keepsStore_butRewritesPreferences_data();
    void emptyAnswer_keepsStore_butRewritesPreferences();
    void storedListAgain_isTheOneHandedOut_untilTheStoreChanges_data();
    void storedListAgain_isTheOneHandedOut_untilTheStoreChanges();
    void failedSync_fallsBackToStoredList_data();
    void failedSync_fallsBackToStoredList();
    void wrongShapedStore_failsWithFixedText_data();
    void wrongShapedStore_failsWithFixedText();
    void toggleFavorite_data();
    void toggleFavorite();
    void toggleFavorite_wrongShapedStore_failsAndLeavesStore();
    void toggleFavorite_failedWrite_failsAndLeavesStore();

private:
    // Waits for the use case to finish and returns its result, so the tests can be written as
    // plain sequential code.
    Result<ProjectDataModel> fetch(bool isRefresh, bool isFirstLoad);
    Done toggle(const QString &id, const QString &name, bool isFavorite);
    std::shared_ptr<ProjectRepository> repository();

    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<FakeServer> m_server;
};

void PortfolioDataTests::initTestCase()
{
    isolateProcess();
    // Debug messages of the data layer are switched on, so the check that the access code stays
    // out of the log covers them as well.
    QLoggingCategory::setFilterRules(u"vellora.portfolio.data.debug=true"_qs);
}

void PortfolioDataTests::init()
{
    m_preferences = std::make_unique<PreferencesFixture>();
    m_store = std::make_unique<StoreFixture>();
    m_server = std::make_unique<FakeServer>();
    // The trailing space is deliberate test data: the first-load test expects the code in the
    // request exactly as stored, without trimming.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"ABC-123 "_qs));
    // This time and the logo below are the "old" values. Tests of a failed sync expect them
    // unchanged, and tests of an answered one expect them replaced.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"1699"_qs));
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::orgLogo, u"old-logo"_qs));
}

void PortfolioDataTests::cleanup()
{
    // Released in the reverse order of init(), so a fixture made later does not outlive the ones
    // made before it.
    m_server.reset();
    m_store.reset();
    m_preferences.reset();
}

std::shared_ptr<ProjectRepository> PortfolioDataTests::repository()
{
    // Its syncs are told to the status line's tracker, as the app wires it.
    auto source = std::make_shared<ProjectDataSourceImpl>(m_store->service, m_server->factory());
    source->setSyncReport(ProjectDataSourceImpl::SyncReport::to(SyncTracker::instance()));
    return std::make_shared<ProjectRepositoryImpl>(std::move(source));
}

Result<ProjectDataModel> PortfolioDataTests::fetch(bool isRefresh, bool isFirstLoad)
{
    // A new repository on each call means nothing remembered inside a data source can help the
    // next call; what is seen there must have come through shared state.
    FetchProjectUseCase useCase(repository());
    return QCoro::waitFor(useCase.call({ isRefresh, isFirstLoad }));
}

Done PortfolioDataTests::toggle(const QString &id, const QString &name, bool isFavorite)
{
    FavoriteProjectUseCase useCase(repository());
    // The parameters are taken as name, mark, id, while this helper takes id, name, mark. Both
    // strings have the same type, so swapping them would still compile.
    return QCoro::waitFor(useCase.call({ name, isFavorite, id }));
}

// Follows one complete answer through the whole path: request body, mapped projects, stored JSON,
// preferences and the sync status.
void PortfolioDataTests::firstLoad_sendsCodeAndDevice_andMapsEveryField()
{
    Json full = serverProject(u"p1"_qs, u"Online shop"_qs, { u"Retail"_qs, u"Banking"_qs },
        { u"Web"_qs, u"Android"_qs, u"iOS"_qs }, {});
    // The first technology has no title. It is not skipped but becomes the word "null", which
    // gives "null, Qt" in the expected project.
    full["technologyId"] = Json::array({ { { "_id", "t1" } }, { { "title", "Qt" } } });
    // Fills the remaining members, among them a null and some that have no counterpart in the
    // expected project, to show that these do not upset the mapping.
    full.update({ { "organizationId", nullptr }, { "orgCode", "ACME" },
        { "logo", "https://img/logo.png" }, { "description", "A shop" }, { "duration", "6 months" },
        { "teamSize", "5" }, { "website", "https://shop" }, { "videoLink", "https://video" },
        { "screenShots", { "s1.png", "s2.png" } }, { "iosAppStoreLink", "https://ios" },
        { "androidPlayStoreLink", "https://play" }, { "clientName", "Client" },
        { "clientCountry", "NL" }, { "status", "Live" }, { "createdDate", "2024-01-01T00:00:00Z" },
        { "deleted", true }, { "__v", 3 } });
    m_server->listingAnswer
        = listingAnswer(Json::array({ full, serverProject(std::nullopt, u"Bare"_qs) }));

    // Starts from a reported failure, so that finding none after the fetch proves the sync cleared
    // it.
    SyncTracker::instance().reportFailure(u"The server refused access."_qs);
    const QDateTime before = QDateTime::currentDateTime();
    const Result<ProjectDataModel> result = fetch(false, true);
    // A success moves the time of the last success and ends the failure.
    QVERIFY(!SyncTracker::instance().status().failure);
    QVERIFY(SyncTracker::instance().status().lastSuccess >= before);

    QVERIFY(result);
    const std::optional<QString> deviceId = QCoro::waitFor(getUniqueDeviceId());
    // A first load sends no lastSyncTime although one is stored. A device without an id is sent as
    // an explicit null, not left out.
    const Json expectedBody = { { "accessCode", "ABC-123 " },
        { "deviceId", deviceId ? Json(toStdString(*deviceId)) : Json(nullptr) } };
    QCOMPARE(m_server->listingBodies.size(), 1);
    QCOMPARE(jsonText(m_server->listingBodies.first()), jsonText(expectedBody));
    QVERIFY(m_server->listingUrls.first().endsWith(u"/project/ListingForApp"_qs));

    // Several members change their name on the way: logo becomes featuredImage, website becomes
    // webUrl and clientCountry becomes country. Lists such as the domains are joined with a comma
    // and a space.
    Project shop;
    shop.projectName = u"Online shop"_qs;
    shop.uniqueId = u"p1"_qs;
    shop.country = u"NL"_qs;
    shop.category = u"Web, Android, iOS"_qs;
    shop.clientName = u"Client"_qs;
    shop.technologyFrontEnd = u"null, Qt"_qs;
    shop.domain = u"Retail, Banking"_qs;
    shop.description = u"A shop"_qs;
    shop.teamSize = u"5"_qs;
    shop.status = u"Live"_qs;
    shop.galleryVideo = u"https://video"_qs;
    shop.androidUrl = u"https://play"_qs;
    shop.galleryScreenshot = { u"s1.png"_qs, u"s2.png"_qs };
    shop.webUrl = u"https://shop"_qs;
    shop.iosUrl = u"https://ios"_qs;
    shop.featuredImage = u"https://img/logo.png"_qs;
    shop.duration = u"6 months"_qs;
    // A project for which the server sends little more than a name is accepted, with defaults for
    // the rest and no id.
    Project bare;
    bare.projectName = u"Bare"_qs;

    QCOMPARE(result->projects, (QList<Project> { shop, bare }));
    QVERIFY(result->isNewDataFound);
    // The store gets the same model that is handed back, including its flag for new data.
    QCOMPARE(jsonText(*m_store->stored()), jsonText(result->toJson()));
    // The organisation's time and logo from the answer replace the values set in init(); the time
    // is kept as decimal text.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"1700000000000"_qs);
    QCOMPARE(
        PreferenceUtils::getString(PreferenceKeys::orgLogo), u"https://example.org/logo.png"_qs);
}

// Each row pairs the two switches and the state of the store with the members the request must
// carry, in order.
void PortfolioDataTests::requestMembers_followTheSwitches_data()
{
    QTest::addColumn<bool>("isRefresh");
    QTest::addColumn<bool>("isFirstLoad");
    QTest::addColumn<bool>("somethingStored");
    QTest::addColumn<QString>("storedTime");
    QTest::addColumn<QStringList>("members"); // empty: the server is not asked

    const QString time = u"1699"_qs;
    const QStringList full { u"accessCode"_qs, u"deviceId"_qs };
    const QStringList since { u"accessCode"_qs, u"lastSyncTime"_qs, u"deviceId"_qs };
    QTest::newRow("refresh only sends the last time") << true << false << true << time << since;
    // Without a time of its own the request asks for everything.
    QTest::newRow("refresh, time \"null\"") << true << false << true << u"null"_qs << full;
    QTest::newRow("refresh, no time") << true << false << true << QString() << full;
    // The first load wins over the refresh: the stored time is left out, so the whole list is
    // asked for.
    QTest::newRow("refresh and first load") << true << true << true << time << full;
    QTest::newRow("first load") << false << true << true << time << full;
    // With neither switch set the store is tried first. Finding nothing there leads to a full
    // request, whereas the next row is answered from the store.
    QTest::newRow("neither, empty store") << false << false << false << time << full;
    QTest::newRow("neither, stored list") << false << false << true << time << QStringList {};
}

void PortfolioDataTests::requestMembers_followTheSwitches()
{
    QFETCH(bool, isRefresh);
    QFETCH(bool, isFirstLoad);
    QFETCH(bool, somethingStored);
    QFETCH(QString, storedTime);
    QFETCH(QStringList, members);

    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, storedTime));
    const QList<Project> before { stored(u"p9"_qs, u"Stored"_qs, true) };
    if (somethingStored)
        m_store->put(storedMap(before));
    m_server->listingAnswer = listingAnswer(Json::array({ serverProject(u"p1"_qs, u"Fresh"_qs) }));

    const Result<ProjectDataModel> result = fetch(isRefresh, isFirstLoad);

    QVERIFY(result);
    if (members.isEmpty()) {
        QVERIFY(m_server->listingBodies.isEmpty());
        QCOMPARE(result->projects, before);
        // The list was stored with the flag set to true, but data read back from the store is not
        // reported as new.
        QVERIFY(!result->isNewDataFound);
        return;
    }
    QCOMPARE(m_server->listingBodies.size(), 1);
    const Json &body = m_server->listingBodies.first();
    QCOMPARE(memberNames(body), members);
    // The time goes out as a JSON string: the compared text includes the quotation marks, so a
    // bare number would fail.
    if (members.contains(u"lastSyncTime"_qs))
        QCOMPARE(jsonText(body["lastSyncTime"]), u"\"1699\""_qs);
    // The answer replaces the stored list rather than being merged into it; the stored project p9
    // is gone.
    QCOMPARE(result->projects.size(), 1);
    QCOMPARE(result->projects.first().projectName, u"Fresh"_qs);
    QVERIFY(result->isNewDataFound);
}

// Marks are not part of the server's answer, so a sync has to carry them over from the stored
// list, and it matches by id.
void PortfolioDataTests::favourites_followTheIdAcrossSynchronisations()
{
    // The id p4 is stored twice, first marked and then unmarked. The later entry decides, so the
    // fresh p4 comes out unmarked.
    m_store->put(
        storedMap({ stored(u"p1"_qs, u"Old name"_qs, true), stored(u"p2"_qs, u"Two"_qs, true),
            stored(QString(), u"No id"_qs, true), stored(u"p4"_qs, u"Four"_qs, true),
            stored(u"p4"_qs, u"Four again"_qs, false), stored(u"gone"_qs, u"Gone"_qs, true) }));
    m_server->listingAnswer = listingAnswer(Json::array({
        serverProject(u"p1"_qs, u"New name"_qs),
        serverProject(u"p2-changed"_qs, u"Two"_qs),
        serverProject(std::nullopt, u"No id"_qs),
        serverProject(u"p4"_qs, u"Four"_qs),
    }));

    const Result<ProjectDataModel> result = fetch(true, true);

    QVERIFY(result);
    // Renamed but same id: kept. New id, no id, or a later stored entry un-marked: lost.
    QCOMPARE(marks(result->projects), (QList<bool> { true, false, false, false }));
    QCOMPARE(result->projects.at(2).uniqueId, QString());
    // Reads the store again to make sure the carried-over marks were written and not just handed
    // back.
    const ProjectDataModel inStore = ProjectDataModel::fromStored(*m_store->stored());
    QCOMPARE(inStore.projects, result->projects);
}

void PortfolioDataTests::favourites_markMadeWhileDownloading_isKept()
{
    m_store->put(storedMap({ stored(u"p1"_qs, u"One"_qs, false) }));
    // The callback runs when the request arrives and changes the store before answering. Marks
    // collected before the request would be out of date here: p1 was unmarked then and is marked
    // now.
    m_server->answerFor = [this](const Json &) {
        // The heart is clicked while the listing is on its way.
        m_store->put(storedMap({ stored(u"p1"_qs, u"One"_qs, true) }));
        return std::optional<Json>(
            listingAnswer(Json::array({ serverProject(u"p1"_qs, u"One"_qs) })));
    };

    const Result<ProjectDataModel> result = fetch(true, false);

    QVERIFY(result);
    QCOMPARE(marks(result->projects), QList<bool> { true });
}

// An answer without projects means nothing has changed since the last sync, but it still brings
// the organisation's time and logo.
void PortfolioDataTests::emptyAnswer_keepsStore_butRewritesPreferences_data()
{
    QTest::addColumn<bool>("somethingStored");
    QTest::addColumn<std::optional<qint64>>("lastSyncTime");
    QTest::addColumn<std::optional<QString>>("logo");
    QTest::addColumn<QString>("storedTime");
    QTest::addColumn<QString>("storedLogo");

    QTest::newRow("stored list, organisation complete")
        << true << std::optional<qint64>(42) << std::optional<QString>(u"https://logo"_qs)
        << u"42"_qs << u"https://logo"_qs;
    // Missing values are written as the word "null". A later refresh that finds this as its time
    // asks for the full list, as the request table above expects.
    QTest::newRow("stored list, organisation without time and logo")
        << true << std::optional<qint64>() << std::optional<QString>() << u"null"_qs << u"null"_qs;
    QTest::newRow("nothing stored") << false << std::optional<qint64>(7)
                                    << std::optional<QString>(u"l"_qs) << u"7"_qs << u"l"_qs;
}

void PortfolioDataTests::emptyAnswer_keepsStore_butRewritesPreferences()
{
    QFETCH(bool, somethingStored);
    QFETCH(std::optional<qint64>, lastSyncTime);
    QFETCH(std::optional<QString>, logo);
    QFETCH(QString, storedTime);
    QFETCH(QString, storedLogo);

    const QList<Project> before { stored(u"p1"_qs, u"One"_qs, true),
        stored(u"p2"_qs, u"Two"_qs, false) };
    if (somethingStored)
        m_store->put(storedMap(before));
    const QString storeBefore = m_store->stored() ? jsonText(*m_store->stored()) : QString();
    m_server->listingAnswer = listingAnswer(Json::array(), lastSyncTime, logo);

    const Result<ProjectDataModel> result = fetch(true, false);

    QVERIFY(result);
    QCOMPARE(m_server->listingBodies.size(), 1);
    QCOMPARE(result->projects, somethingStored ? before : QList<Project> {});
    QVERIFY(!result->isNewDataFound);
    // The stored text must stay identical. With nothing stored, the empty answer must not create
    // an entry either.
    QCOMPARE(m_store->stored() ? jsonText(*m_store->stored()) : QString(), storeBefore);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), storedTime);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::orgLogo), storedLogo);
}

// Each row combines a change between two loads with a way of loading again, and says whether the
// second load may hand out the very same list object or must build another.
void PortfolioDataTests::storedListAgain_isTheOneHandedOut_untilTheStoreChanges_data()
{
    QTest::addColumn<QString>("since"); // what happens between the two loads
    QTest::addColumn<QString>("again"); // how the list is asked for again
    QTest::addColumn<QList<bool>>("expected"); // marks of the list handed out; empty: none
    QTest::addColumn<bool>("sameList"); // the very list handed out before

    const QString sync = u"sync"_qs; // the server has nothing new
    const QString failing = u"failing sync"_qs; // the server sends no list
    const QString reload = u"from the store"_qs;
    QTest::newRow("nothing") << u"nothing"_qs << sync << QList<bool> { true, false, false } << true;
    QTest::newRow("hearts, by id and by name")
        << u"hearts"_qs << sync << QList<bool> { false, true, true } << false;
    // The store is written twice here, yet the marks end where they began, so the first list is
    // still right and may be shared.
    QTest::newRow("a heart set back")
        << u"heart undone"_qs << sync << QList<bool> { true, false, false } << true;
    QTest::newRow("list rewritten") << u"rewritten"_qs << sync << QList<bool> { false } << false;
    // The change falls between sending the request and getting the answer. Checking the store
    // before asking is not enough; the list handed out must reflect the state afterwards.
    QTest::newRow("list rewritten while asking")
        << u"rewritten while asking"_qs << sync << QList<bool> { false } << false;
    QTest::newRow("store emptied") << u"cleared"_qs << sync << QList<bool> {} << false;
    QTest::newRow("failing sync") << u"nothing"_qs << failing << QList<bool> { true, false, false }
                                  << true;
    QTest::newRow("failing sync after hearts")
        << u"hearts"_qs << failing << QList<bool> { false, true, true } << false;
    QTest::newRow("failing sync, list rewritten")
        << u"rewritten"_qs << failing << QList<bool> { false } << false;
    QTest::newRow("from the store")
        << u"nothing"_qs << reload << QList<bool> { true, false, false } << true;
    QTest::newRow("from the store after hearts")
        << u"hearts"_qs << reload << QList<bool> { false, true, true } << false;
    QTest::newRow("from the store, list rewritten")
        << u"rewritten"_qs << reload << QList<bool> { false } << false;
}

void PortfolioDataTests::storedListAgain_isTheOneHandedOut_untilTheStoreChanges()
{
    QFETCH(QString, since);
    QFETCH(QString, again);
    QFETCH(QList<bool>, expected);
    QFETCH(bool, sameList);

    m_store->put(storedMap({ stored(u"p1"_qs, u"One"_qs, true) }));
    // One data source for both synchronisations, as the running client has.
    const auto source
        = std::make_shared<ProjectDataSourceImpl>(m_store->service, m_server->factory());
    m_server->listingAnswer = listingAnswer(Json::array({ serverProject(u"p1"_qs, u"One"_qs),
        serverProject(u"p2"_qs, u"Two"_qs), serverProject(std::nullopt, u"No id"_qs) }));
    // Calls the data source directly, since the list it remembers between two calls is what is
    // tested. The mark on p1 comes from the list stored above.
    const ProjectDataModel first = QCoro::waitFor(source->fetchProject(true, false));
    QCOMPARE(marks(first.projects), (QList<bool> { true, false, false }));

    // The toggles go through a data source of their own. The one under test can learn of them
    // through the store service that both share.
    if (since == u"hearts"_qs) {
        QVERIFY(toggle(u"p1"_qs, u"One"_qs, false));
        QVERIFY(toggle(u"p2"_qs, u"Two"_qs, true));
        // The third project came without an id, so it is found by its name.
        QVERIFY(toggle(QString(), u"No id"_qs, true));
    } else if (since == u"heart undone"_qs) {
        QVERIFY(toggle(u"p2"_qs, u"Two"_qs, true));
        QVERIFY(toggle(u"p2"_qs, u"Two"_qs, false));
    } else if (since == u"rewritten"_qs) {
        m_store->put(storedMap({ stored(u"p9"_qs, u"Other"_qs, false) }));
    } else if (since == u"cleared"_qs) {
        QVERIFY(QCoro::waitFor(m_store->service->clear()));
    }
    // No answer at all stands for a failed sync; an answer with an empty project list stands for a
    // sync with nothing new.
    m_server->listingAnswer = again == u"failing sync"_qs
        ? std::optional<Json>()
        : std::optional<Json>(listingAnswer(Json::array()));
    if (since == u"rewritten while asking"_qs) {
        // Rewrites the store during the request, then returns the answer prepared above.
        m_server->answerFor = [this](const Json &) {
            m_store->put(storedMap({ stored(u"p9"_qs, u"Other"_qs, false) }));
            return m_server->listingAnswer;
        };
    }

    const bool fromStore = again == u"from the store"_qs;
    const ProjectDataModel handedOut = QCoro::waitFor(source->fetchProject(!fromStore, false));

    // The first load made one request, so a second one is expected for a sync and none when
    // loading from the store.
    QCOMPARE(m_server->listingBodies.size(), fromStore ? 1 : 2);
    QVERIFY(!handedOut.isNewDataFound);
    QCOMPARE(marks(handedOut.projects), expected);
    // Compares identity, not content: equal lists in separate storage count as different here.
    QCOMPARE(handedOut.projects.isSharedWith(first.projects), sameList);
    // Whichever way it came, it is the list that reading the store gives.
    const std::optional<Json> inStore = m_store->stored();
    QCOMPARE(handedOut.projects,
        inStore ? ProjectDataModel::fromStored(*inStore).projects : QList<Project> {});
}

void PortfolioDataTests::failedSync_fallsBackToStoredList_data()
{
    QTest::addColumn<bool>("somethingStored");
    QTest::addColumn<std::optional<Json>>("answer");

    const Json projects = Json::array({ serverProject(u"p1"_qs, u"Fresh"_qs) });
    Json wrongType = listingAnswer(projects);
    // One number where text is expected spoils the whole answer; the other projects are not taken
    // over on their own.
    wrongType["data"]["projects"][0]["teamSize"] = 5;
    Json noOrganization = listingAnswer(projects);
    // The projects in this answer are fine, but without the organisation's details it is still
    // treated as failed.
    noOrganization["data"].erase("organizationDetails");

    QTest::newRow("no answer") << true << std::optional<Json>();
    QTest::newRow("no data") << true
                             << std::optional<Json>(Json {
                                    { "success", false }, { "message", "Invalid access code" } });
    QTest::newRow("no organization details") << true << std::optional<Json>(noOrganization);
    QTest::newRow("a field of the wrong type") << true << std::optional<Json>(wrongType);
    QTest::newRow("not an object") << true << std::optional<Json>(Json::array());
    QTest::newRow("no answer, nothing stored") << false << std::optional<Json>();
}

void PortfolioDataTests::failedSync_fallsBackToStoredList()
{
    QFETCH(bool, somethingStored);
    QFETCH(std::optional<Json>, answer);

    const QList<Project> before { stored(u"p1"_qs, u"Kept"_qs, true) };
    if (somethingStored)
        m_store->put(storedMap(before));
    const QString storeBefore = m_store->stored() ? jsonText(*m_store->stored()) : QString();
    m_server->listingAnswer = answer;
    LogCapture log;
    // Two days back, so an accidental update to the current time would show in the comparison.
    const QDateTime lastSuccess = QDateTime::currentDateTime().addDays(-2);
    // The tracker is shared by the whole process and may still hold what earlier tests reported,
    // so it is cleared before the starting point is set.
    SyncTracker::instance().reset();
    SyncTracker::instance().reportSuccess(lastSuccess);

    const Result<ProjectDataModel> result = fetch(true, true);

    // The status line says it failed; the time of the last success stays.
    QVERIFY(SyncTracker::instance().status().failure);
    QCOMPARE(SyncTracker::instance().status().lastSuccess, lastSuccess);

    QVERIFY(result);
    // A failed sync is still a successful result for the caller, holding the stored list or an
    // empty one.
    QCOMPARE(result->projects, somethingStored ? before : QList<Project> {});
    QVERIFY(!result->isNewDataFound);
    QCOMPARE(m_store->stored() ? jsonText(*m_store->stored()) : QString(), storeBefore);
    // Time and logo stay as init() set them. Moving the time forward after a failed sync would
    // make the next refresh skip changes that never arrived.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"1699"_qs);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::orgLogo), u"old-logo"_qs);
    QVERIFY(log.contains(u"Error fetching API projects: "_qs));
    QVERIFY(log.contains(u"Error fetching projects: "_qs));
    // The code is part of the request, so the error messages must not repeat it.
    QVERIFY(!log.contains(u"ABC-123"_qs));
}

// In contrast to a failed sync, a stored value of the wrong shape has nothing to fall back on, and
// the whole fetch fails.
void PortfolioDataTests::wrongShapedStore_failsWithFixedText_data()
{
    QTest::addColumn<bool>("isRefresh");
    QTest::addColumn<Json>("storedValue");

    QTest::newRow("projects not a list, sync") << true << Json { { "projects", "oops" } };
    QTest::newRow("projects not a list, from store") << false << Json { { "projects", 1 } };
    QTest::newRow("not a map") << false << Json::array({ 1, 2 });
    QTest::newRow("mark not a boolean")
        << true
        << Json { { "projects",
               Json::array({ { { "projectName", "x" }, { "isFavorite", "yes" } } }) } };
}

void PortfolioDataTests::wrongShapedStore_failsWithFixedText()
{
    QFETCH(bool, isRefresh);
    QFETCH(Json, storedValue);

    m_store->put(storedValue);
    // The server's answer is good in each row, so the failure can only come from the stored value.
    m_server->listingAnswer = listingAnswer(Json::array({ serverProject(u"p1"_qs, u"Fresh"_qs) }));

    const Result<ProjectDataModel> result = fetch(isRefresh, false);

    QVERIFY(!result);
    QCOMPARE(result.error().message, u"Failed to fetch data"_qs);
    // The unreadable value stays as it was; the fresh list from the server must not overwrite it.
    QCOMPARE(jsonText(*m_store->stored()), jsonText(storedValue));
}

void PortfolioDataTests::toggleFavorite_data()
{
    QTest::addColumn<bool>("somethingStored");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<QList<bool>>("expected"); // empty: the toggle fails, nothing written

    // "a" and "b" share a name; "e" and "f" came without an id and are known by name.
    QTest::newRow("nothing stored") << false << u"a"_qs << u"Same"_qs << true << QList<bool> {};
    // Before the toggle the six marks are false, false, true, true, false, false. With id "b" the
    // second one changes, and "a" stays unmarked despite having the same name.
    QTest::newRow("only the project with that id")
        << true << u"b"_qs << u"Same"_qs << true
        << QList<bool> { false, true, true, true, false, false };
    // "c" is already marked and stays so, which it would not if the call inverted the stored mark.
    QTest::newRow("the mark is stored, not flipped")
        << true << u"c"_qs << u"Other"_qs << true
        << QList<bool> { false, false, true, true, false, false };
    QTest::newRow("removing a mark") << true << u"d"_qs << u"Fav"_qs << false
                                     << QList<bool> { false, false, true, false, false, false };
    QTest::newRow("without an id, by exact name")
        << true << QString() << u"No id"_qs << true
        << QList<bool> { false, false, true, true, true, false };
    // An id that is not found does not fall back to the name, although "a" and "b" are called
    // "Same".
    QTest::newRow("a project no longer stored")
        << true << u"gone"_qs << u"Same"_qs << true << QList<bool> {};
    // The name differs from the stored "No id" in upper and lower case alone, and that is enough
    // not to match.
    QTest::newRow("without an id, a name no longer stored")
        << true << QString() << u"no id"_qs << true << QList<bool> {};
}

void PortfolioDataTests::toggleFavorite()
{
    QFETCH(bool, somethingStored);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, mark);
    QFETCH(QList<bool>, expected);

    if (somethingStored)
        m_store->put(storedMap(
            { stored(u"a"_qs, u"Same"_qs, false), stored(u"b"_qs, u"Same"_qs, false),
                stored(u"c"_qs, u"Other"_qs, true), stored(u"d"_qs, u"Fav"_qs, true),
                stored(QString(), u"No id"_qs, false), stored(QString(), u"No id too"_qs, false) },
            true));
    const std::optional<Json> before = m_store->stored();

    const Done result = toggle(id, name, mark);

    // A mark is a local matter: toggling sends no listing request.
    QVERIFY(m_server->listingBodies.isEmpty());
    if (expected.isEmpty()) {
        // A mark that was not written is not reported as made.
        QVERIFY(!result);
        QCOMPARE(result.error().message, u"Failed to toggle favorite status"_qs);
        // A failed toggle on an empty store must not leave a new entry behind.
        QCOMPARE(m_store->stored().has_value(), before.has_value());
        if (before)
            QCOMPARE(jsonText(*m_store->stored()), jsonText(*before));
        return;
    }
    QVERIFY(result);
    const Json after = *m_store->stored();
    // The list was stored with this flag set to true; writing a mark sets it to false.
    QCOMPARE(jsonText(after["isNewDataFound"]), u"false"_qs);
    const ProjectDataModel model = ProjectDataModel::fromStored(after);
    QCOMPARE(marks(model.projects), expected);
    // The order of the projects must survive the write, since the marks above are compared by
    // position.
    QCOMPARE(model.projects.at(1).uniqueId, u"b"_qs);
}

void PortfolioDataTests::toggleFavorite_wrongShapedStore_failsAndLeavesStore()
{
    // The value exists but its projects are not a list, so the toggle fails on its shape rather
    // than on a missing entry.
    const Json wrong = { { "projects", "x" } };
    m_store->put(wrong);
    LogCapture log;

    const Done result = toggle(u"x"_qs, u"x"_qs, true);

    QVERIFY(!result);
    QCOMPARE(result.error().message, u"Failed to toggle favorite status"_qs);
    QCOMPARE(jsonText(*m_store->stored()), jsonText(wrong));
    QVERIFY(log.contains(u"Error updating favorite status: "_qs));
}

void PortfolioDataTests::toggleFavorite_failedWrite_failsAndLeavesStore()
{
    Project project;
    project.projectName = u"Alpha"_qs;
    project.uniqueId = u"a1"_qs;
    // Stored before the write function is replaced, so the setup itself reaches the file in full.
    m_store->put(ProjectDataModel { { project }, false }.toJson());
    const QString before = jsonText(*m_store->stored());
    // A full disk: half the frame goes out, then the write fails.
    m_store->box->setAppendFunction([](QFileDevice &file, QByteArrayView bytes) -> qint64 {
        // Returns fewer bytes than it was given, which is how a short write shows itself. The half
        // frame really is in the file, so the store has to cope with it.
        return file.write(bytes.first(bytes.size() / 2).data(), bytes.size() / 2);
    });
    LogCapture log;

    const Done result = toggle(u"a1"_qs, u"Alpha"_qs, true);

    QVERIFY(!result);
    QCOMPARE(result.error().message, u"Failed to toggle favorite status"_qs);
    // The earlier value must still be read back: neither the half-written frame nor the new mark
    // may show.
    QCOMPARE(jsonText(*m_store->stored()), before);
    QVERIFY(
        log.contains(u"Error updating favorite status: The favourite mark could not be stored"_qs));
}

// Runs the tests with an event loop but without a window system. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PortfolioDataTests)
#include "portfolio_data_tests.moc"
