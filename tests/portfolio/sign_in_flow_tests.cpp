/*
 * Signs in through LoginBloc, then loads and syncs through ProjectBloc, and tells from the
 * requests the server recorded whether a list was downloaded or reused. The sign-in's answer goes
 * into a SignInListing, which the data source may use in place of a download. init() prepares the
 * server, the preferences and a store with an old list; a test then calls build() to wire the
 * objects, signIn(), and load() for each event it wants answered. The store's session is given to
 * both the listing and the project bloc.
 */
#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/offline/domain/sync_status.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/data/sign_in_listing.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "https_test_server.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Sign-in asks for this path too, with an "email" in the body, so the request counts below include
// it.
const QByteArray listingPath = "/project/ListingForApp";

QStringList names(const QList<Project> &projects)
{
    QStringList result;
    for (const Project &project : projects)
        result.append(project.projectName);
    return result;
}

// The "lastSyncTime" a request sent, or "(none)".
QString sentTime(const Json &body)
{
    const auto found = body.find("lastSyncTime");
    // dump() keeps the JSON quotes, so a time sent as text differs from one sent as a number. That
    // is why the expected values contain escaped quotes.
    return found == body.end() ? u"(none)"_qs : toQString(found->dump());
}

} // namespace

// Sign-in, the loads that follow it and the user's Sync, through the real blocs and data
// layer against an HTTPS server that counts the listing requests.
class SignInFlowTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signIn_loadingScreenAndPage_downloadOnce_syncAsksAgain();
    void signInListing_notUsedOnceStale_data();
    void signInListing_notUsedOnceStale();
    void sync_nothingNewKeepsTheList_somethingNewReplacesIt();

private:
    void build(std::chrono::milliseconds lifetime = SignInListing::defaultLifetime);
    void signIn();
    // Sends the event and waits for the Loaded state that answers it.
    std::shared_ptr<const ProjectLoaded> load(ProjectEvent event);
    QList<Json> listingBodies() const;

    // Made once for the whole run, because trust in its certificate is added only in
    // initTestCase().
    TestCertificateAuthority m_ca;
    std::unique_ptr<HttpsTestServer> m_server;
    NetworkApiService m_api;
    Json m_projects;
    // Raised before each listing answer, so the first answer of a test carries 1700000000001 and
    // the second 1700000000002.
    qint64 m_serverTime = 1700000000000;
    // Whether the server has anything new for a request that names its last sync; the handler
    // reads it on each request, so a test can flip it midway.
    bool m_changed = true;

    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
    std::shared_ptr<SignInListing> m_listing;
    std::unique_ptr<LoginBloc> m_login;
    std::unique_ptr<ProjectBloc> m_bloc;
};

void SignInFlowTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    // The servers started in init() use certificates from this authority, so it must be trusted
    // before the first request.
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    // A fixed answer keeps the tests independent of the network state of the machine.
    m_api.setConnectivityProbe([] { return true; });
}

void SignInFlowTests::init()
{
    m_server = std::make_unique<HttpsTestServer>(
        TestCertificateAuthority::serverConfiguration(m_ca.server()));
    QVERIFY(m_server->start());
    // Set for each test, since each one starts a server of its own.
    ServerConfig::setBaseUrl(QUrl(m_server->url(QString())));
    m_projects = Json::array({ serverProject(u"a"_qs, u"Alpha"_qs, { u"Banking"_qs }),
        serverProject(u"b"_qs, u"Beta"_qs, { u"Retail"_qs }) });
    m_serverTime = 1700000000000;
    m_changed = true;
    // Like the server: a request that names the time of its last sync gets no projects
    // when nothing changed since.
    m_server->setHandler([this](const HttpRequest &request) {
        if (request.target != listingPath)
            return HttpAnswer::json(404, "{}");
        const Json body = Json::parse(request.body.toStdString());
        // Both conditions are needed: a request without a time gets the full list even when
        // nothing has changed.
        const bool unchanged = body.contains("lastSyncTime") && !m_changed;
        // The time goes up even when the answer holds no projects, which lets a test see that the
        // client takes it over in that case too.
        const Json answer = listingAnswer(unchanged ? Json::array() : m_projects, ++m_serverTime);
        return HttpAnswer::json(200, QByteArray::fromStdString(answer.dump()));
    });

    m_preferences = std::make_unique<PreferencesFixture>();
    m_store = std::make_unique<StoreFixture>();
    // An earlier sign-in's projects, which the new one replaces.
    Project old;
    old.projectName = u"Old"_qs;
    m_store->put(ProjectDataModel { { old }, false }.toJson());
    // The tracker is shared by the whole process, so a status left by the previous test would
    // otherwise show up in this one.
    SyncTracker::instance().reset();
}

void SignInFlowTests::cleanup()
{
    // Users go before what they use: the blocs first, then the listing and the store they were
    // built on, and the server last.
    m_bloc.reset();
    m_login.reset();
    m_listing.reset();
    m_store.reset();
    m_preferences.reset();
    m_server.reset();
}

// What start-up wires, with this test's service and server.
void SignInFlowTests::build(std::chrono::milliseconds lifetime)
{
    // Captures the service pointer by value, so the probe keeps working for as long as the listing
    // or the bloc holds it.
    const auto session = [store = m_store->service] { return store->session(); };
    m_listing = std::make_shared<SignInListing>(session, lifetime);
    m_login = std::make_unique<LoginBloc>(
        m_store->service, std::make_shared<LoginApiRepository>(&m_api));
    // Login fills the same listing object that the data source is given below; this is the way the
    // sign-in's answer gets to the first loads.
    m_login->setListingSink([listing = m_listing](auto answer) { listing->keep(answer); });
    auto source = std::make_shared<ProjectDataSourceImpl>(
        m_store->service, [this] { return std::make_unique<ProjectApiRepository>(&m_api); });
    source->setSignInListing(m_listing);
    source->setSyncReport(ProjectDataSourceImpl::SyncReport::to(SyncTracker::instance()));
    auto repository = std::make_shared<ProjectRepositoryImpl>(source);
    m_bloc = std::make_unique<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    // The same probe as for the listing, so both judge by one session number.
    m_bloc->setSessionProbe(session);
}

void SignInFlowTests::signIn()
{
    m_login->add(LoginWithAccessCode { u"CODE-1"_qs, u"ann@example.com"_qs });
    QTRY_VERIFY_WITH_TIMEOUT(
        std::dynamic_pointer_cast<const LoginSuccess>(m_login->state()), 10000);
    // What the sign-in screen stores on success.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"CODE-1"_qs));
}

std::shared_ptr<const ProjectLoaded> SignInFlowTests::load(ProjectEvent event)
{
    const auto before = m_bloc->state();
    m_bloc->add(std::move(event));
    // Compares with the state seen before the event, because the bloc may already be in a Loaded
    // state from an earlier load. Gives null when no new one comes within ten seconds, so callers
    // check the result before using it.
    const bool answered = QTest::qWaitFor(
        [&] {
            const auto now = m_bloc->state();
            return now != before && stateAs<ProjectLoaded>(now);
        },
        10000);
    return answered ? stateAs<ProjectLoaded>(m_bloc->state()) : nullptr;
}

QList<Json> SignInFlowTests::listingBodies() const
{
    QList<Json> bodies;
    for (const HttpRequest &request : m_server->requests()) {
        if (request.target == listingPath)
            bodies.append(Json::parse(request.body.toStdString()));
    }
    return bodies;
}

void SignInFlowTests::signIn_loadingScreenAndPage_downloadOnce_syncAsksAgain()
{
    build();
    signIn();
    // The sign-in itself has already fetched the listing once.
    QCOMPARE(listingBodies().size(), 1);
    QVERIFY(listingBodies().first().contains("email"));

    // The loading screen's load, then the project page's: both from the sign-in's answer,
    // with everything a download leaves behind. The answer is made into a list and stored
    // once: the second load hands out the first one's list.
    QList<Project> first;
    quint64 storedVersion = 0;
    for (const ProjectEvent &event : { ProjectEvent { ProjectFetch { false, true } },
             ProjectEvent { ProjectFetch { true, true } } }) {
        const auto loaded = load(event);
        QVERIFY(loaded);
        // An empty list marks the first round, which works because that round must deliver two
        // projects. The second round is then compared with what the first one left.
        if (first.isEmpty()) {
            first = loaded->projects;
            storedVersion = m_store->service->listVersion();
        } else {
            // Checks for shared storage, not for equal content: a list decoded anew would be equal
            // and still fail.
            QVERIFY(loaded->projects.isSharedWith(first));
            QCOMPARE(m_store->service->listVersion(), storedVersion);
        }
        QCOMPARE(names(loaded->projects), (QStringList { u"Alpha"_qs, u"Beta"_qs }));
        QVERIFY(loaded->isNewDataFound);
        QCOMPARE(loaded->domains, (QStringList { u"All"_qs, u"Banking"_qs, u"Retail"_qs }));
        QCOMPARE(names(ProjectDataModel::fromStored(*m_store->stored()).projects),
            names(loaded->projects));
        // The time from the first answer, so a list taken from the sign-in also leaves its sync
        // time behind.
        QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"1700000000001"_qs);
        QCOMPARE(SyncTracker::instance().status().describe(QDateTime::currentDateTime()).text,
            u"Synced just now"_qs);
    }
    QCOMPARE(listingBodies().size(), 1);

    // The user's Sync asks the server, naming the time of the last sync.
    m_bloc->add(ProjectSync {});
    // Waits for the request instead of a state, since the bloc was in a Loaded state before the
    // sync began.
    QTRY_COMPARE_WITH_TIMEOUT(listingBodies().size(), 2, 10000);
    const Json sync = listingBodies().last();
    QVERIFY(!sync.contains("email"));
    QCOMPARE(sentTime(sync), u"\"1700000000001\""_qs);
    QTRY_VERIFY_WITH_TIMEOUT(stateAs<ProjectLoaded>(m_bloc->state()), 10000);
}

void SignInFlowTests::signInListing_notUsedOnceStale_data()
{
    QTest::addColumn<bool>("logoutBetween");
    QTest::addColumn<int>("lifetimeMs");

    // Each row spoils the kept answer in one way only: here the lifetime of two minutes leaves the
    // logout as the reason, in the next row a lifetime of zero makes it too old at once.
    QTest::newRow("logout in between") << true << 120000;
    QTest::newRow("too old") << false << 0;
}

void SignInFlowTests::signInListing_notUsedOnceStale()
{
    QFETCH(bool, logoutBetween);
    QFETCH(int, lifetimeMs);

    build(std::chrono::milliseconds(lifetimeMs));
    signIn();
    if (logoutBetween) {
        // Clearing gives the store a new session, so the kept answer belongs to an earlier one.
        QVERIFY(QCoro::waitFor(m_store->service->clear()));
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"CODE-1"_qs));
    }
    const auto loaded = load(ProjectFetch { false, true });
    QVERIFY(loaded);
    QCOMPARE(names(loaded->projects), (QStringList { u"Alpha"_qs, u"Beta"_qs }));
    // One request from the sign-in and one real download, because the kept answer was refused.
    QCOMPARE(listingBodies().size(), 2);
    // A refused answer must not leave its sync time behind: the load has to ask for the whole
    // list.
    QVERIFY(!listingBodies().last().contains("lastSyncTime"));
}

void SignInFlowTests::sync_nothingNewKeepsTheList_somethingNewReplacesIt()
{
    build();
    signIn();
    QVERIFY(load(ProjectFetch { false, true }));
    // A mark made on this computer must survive a sync that brings nothing.
    QVERIFY(QCoro::waitFor(
        FavoriteProjectUseCase(std::make_shared<ProjectRepositoryImpl>(
                                   std::make_shared<ProjectDataSourceImpl>(m_store->service)))
            .call({ u"Beta"_qs, true, u"b"_qs })));

    // From here on, a request that names its last sync gets an empty list, which must be taken as
    // "nothing new" and not as "no projects".
    m_changed = false;
    const auto kept = load(ProjectSync {});
    QVERIFY(kept);
    QCOMPARE(names(kept->projects), (QStringList { u"Alpha"_qs, u"Beta"_qs }));
    QVERIFY(kept->projects.at(1).isFavorite);
    QVERIFY(!kept->isNewDataFound);
    // The sign-in and this sync; the load between them was served from the kept answer.
    QCOMPARE(listingBodies().size(), 2);
    QCOMPARE(sentTime(listingBodies().last()), u"\"1700000000001\""_qs);
    // The time moves on even when nothing came.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"1700000000002"_qs);

    m_changed = true;
    // Alpha is gone and Beta has a new name under its old id.
    m_projects = Json::array({ serverProject(u"b"_qs, u"Beta 2"_qs, { u"Retail"_qs }) });
    const auto replaced = load(ProjectSync {});
    QVERIFY(replaced);
    QCOMPARE(names(replaced->projects), QStringList { u"Beta 2"_qs });
    // The mark was made on "Beta" and the project is now "Beta 2", so it has to be carried over by
    // the id "b".
    QVERIFY(replaced->projects.first().isFavorite);
    QVERIFY(replaced->isNewDataFound);
    // The time taken from the empty answer, not the one from the sign-in.
    QCOMPARE(sentTime(listingBodies().last()), u"\"1700000000002\""_qs);
    QCOMPARE(names(ProjectDataModel::fromStored(*m_store->stored()).projects),
        QStringList { u"Beta 2"_qs });
}

QTEST_MAIN(SignInFlowTests)
#include "sign_in_flow_tests.moc"
