/*
 * Runs the repository, use cases and bloc over HTTPS against a live reference server. One server
 * serves the whole run: initTestCase trusts its certificate authority, obtains an access code,
 * starts it and points the client at its address. Around each test, init and cleanup build and
 * drop a fresh store and preferences holding that code, so no test sees another's synced list. The
 * tests then compare what a call returns, or the state the bloc reaches, with what ended up in the
 * store and preferences.
 */
#include "core/server_config.h"
#include "feature/portfolio/data/link_repository_impl.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Collects the links instead of opening a dialog, so the test can count them once onLinkGenerate
// has finished.
struct LinkCatcher final : LinkDialogPresenter
{
    void showLinkDialog(QObject *, const QString &link) override { links.append(link); }
    QStringList links;
};

} // namespace

// The client's data layer against the reference server over HTTPS, with the server's
// bundled sample portfolio.
class PortfolioSyncEndToEndTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstLoad_storesTheOrganisationsProjects();
    void favourite_survivesAnUnchangedAndAFullSync();
    void link_isCreatedAndTheListReloaded();

private:
    std::shared_ptr<ProjectRepository> repository();

    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    // Built from m_ca and m_dir, so both must stay declared above it: members are initialised in
    // declaration order and destroyed in reverse.
    ReferenceServer m_server { m_ca.server(), m_dir.filePath(u"data"_qs) };
    QString m_base;
    QString m_code;
    NetworkApiService m_api;
    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
};

void PortfolioSyncEndToEndTests::initTestCase()
{
    isolateProcess();
    // A failed check in initTestCase returns at once, and QTest then runs none of the test
    // functions.
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    // Must come before the first request, or the TLS handshake would reject a certificate issued
    // by the test authority.
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    // Loopback only: the machine's own interfaces do not matter here.
    m_api.setConnectivityProbe([] { return true; });

    m_code = m_server.addCode();
    QVERIFY2(!m_code.isEmpty(), qPrintable(m_server.errorString()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_base = m_server.baseUrl();
    ServerConfig::setBaseUrl(QUrl(m_base));
}

void PortfolioSyncEndToEndTests::cleanupTestCase()
{
    m_server.stop();
}

void PortfolioSyncEndToEndTests::init()
{
    // Comes before setString, so that the access code lands in this test's temporary preferences.
    m_preferences = std::make_unique<PreferencesFixture>();
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, m_code));
    m_store = std::make_unique<StoreFixture>();
}

void PortfolioSyncEndToEndTests::cleanup()
{
    m_store.reset();
    m_preferences.reset();
}

// Builds a new repository on each call, so successive steps of a test share nothing but the store
// and the preferences. A mark seen by a later fetch must therefore have been saved.
std::shared_ptr<ProjectRepository> PortfolioSyncEndToEndTests::repository()
{
    return std::make_shared<ProjectRepositoryImpl>(std::make_shared<ProjectDataSourceImpl>(
        m_store->service, [this] { return std::make_unique<ProjectApiRepository>(&m_api); }));
}

void PortfolioSyncEndToEndTests::firstLoad_storesTheOrganisationsProjects()
{
    const Result<ProjectDataModel> result
        = QCoro::waitFor(FetchProjectUseCase(repository()).call({ false, true }));

    QVERIFY(result);
    QVERIFY(result->isNewDataFound);
    QCOMPARE(result->projects.size(), 24);
    for (const Project &project : result->projects) {
        QVERIFY(!project.uniqueId.isEmpty());
        QVERIFY(!project.projectName.isEmpty());
        QVERIFY(!project.domain.isEmpty() && !project.category.isEmpty());
        QVERIFY(!project.isFavorite);
    }
    // Reads the list back from the box: the same projects in the same order as the call returned.
    QCOMPARE(ProjectDataModel::fromStored(*m_store->stored()).projects, result->projects);
    // toLongLong clears the flag when the text is not a whole number, so this accepts whatever
    // time the server sends.
    bool numeric = false;
    PreferenceUtils::getString(PreferenceKeys::lastSyncTime)->toLongLong(&numeric);
    QVERIFY(numeric);
    QVERIFY(PreferenceUtils::getString(PreferenceKeys::orgLogo)->startsWith(m_base));
}

void PortfolioSyncEndToEndTests::favourite_survivesAnUnchangedAndAFullSync()
{
    QVERIFY(QCoro::waitFor(FetchProjectUseCase(repository()).call({ false, true })));
    const Project chosen = ProjectDataModel::fromStored(*m_store->stored()).projects.at(3);
    // The flag here is the mark to set, unlike the one in ProjectFavoriteToggled, which is the
    // mark before the toggle.
    QVERIFY(QCoro::waitFor(
        FavoriteProjectUseCase(repository()).call({ chosen.projectName, true, chosen.uniqueId })));

    // Nothing changed on the server since the last time: an empty list, the store stays.
    const Result<ProjectDataModel> unchanged
        = QCoro::waitFor(FetchProjectUseCase(repository()).call({ true, false }));
    QVERIFY(unchanged);
    QVERIFY(!unchanged->isNewDataFound);
    QCOMPARE(unchanged->projects.size(), 24);
    // Position 3 is where the project was picked from, so this also needs the stored order to be
    // unchanged.
    QVERIFY(unchanged->projects.at(3).isFavorite);

    const Result<ProjectDataModel> full
        = QCoro::waitFor(FetchProjectUseCase(repository()).call({ true, true }));
    QVERIFY(full);
    QVERIFY(full->isNewDataFound);
    // The full sync brings a new list, and the mark has to be carried over to it. Checking the
    // identifier and the count catches a mark on the wrong project, a lost one and a doubled one.
    int favourites = 0;
    for (const Project &project : full->projects) {
        if (project.isFavorite) {
            ++favourites;
            QCOMPARE(project.uniqueId, chosen.uniqueId);
        }
    }
    QCOMPARE(favourites, 1);
}

void PortfolioSyncEndToEndTests::link_isCreatedAndTheListReloaded()
{
    auto repo = repository();
    ProjectBloc bloc(std::make_shared<FetchProjectUseCase>(repo),
        std::make_shared<FavoriteProjectUseCase>(repo));
    auto catcher = std::make_shared<LinkCatcher>();
    bloc.setLinkDialogPresenter(catcher);
    bloc.setGenerateLinkUseCase(
        std::make_shared<GenerateLinkUseCase>(std::make_shared<LinkRepositoryImpl>(
            [this] { return std::make_unique<ProjectApiRepository>(&m_api); })));
    bloc.add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
    // Real requests are behind this state, hence 30 seconds instead of the 5 that QTRY_VERIFY
    // allows by default.
    QTRY_VERIFY_WITH_TIMEOUT(stateAs<ProjectLoaded>(bloc.state()), 30000);
    const QList<Project> projects = stateAs<ProjectLoaded>(bloc.state())->projects;
    // Moves the bloc out of the loaded state, so that finding ProjectLoaded again at the end
    // proves a reload.
    bloc.add(ProjectFilter { .allProjects = projects, .searchText = projects.at(1).projectName });
    QVERIFY(stateAs<ProjectFiltered>(bloc.state()));

    QObject page;
    QCoro::waitFor(
        bloc.onLinkGenerate(&page, { projects.at(1).uniqueId, projects.at(0).uniqueId }));

    QCOMPARE(catcher->links.size(), 1);
    QVERIFY2(catcher->links.first().startsWith(m_base), qPrintable(catcher->links.first()));
    QTRY_VERIFY(stateAs<ProjectLoaded>(bloc.state()));
    QCOMPARE(stateAs<ProjectLoaded>(bloc.state())->projects.size(), 24);
}

// Runs on a QCoreApplication without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PortfolioSyncEndToEndTests)
#include "portfolio_sync_e2e_tests.moc"
