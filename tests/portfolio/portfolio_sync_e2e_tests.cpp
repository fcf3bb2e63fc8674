#include "core/server_config.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/presentation/bloc/link_dialog_presenter.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

const QString serverPath = QStringLiteral(VELLORA_BINARY_DIR "/server/vellora-server");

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
    QProcess m_server;
    QString m_base;
    QString m_code;
    NetworkApiService m_api;
    std::unique_ptr<PreferencesFixture> m_preferences;
    std::unique_ptr<StoreFixture> m_store;
};

void PortfolioSyncEndToEndTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    // Loopback only: the machine's own interfaces do not matter here.
    m_api.setConnectivityProbe([] { return true; });

    const QString data = m_dir.filePath(u"data"_qs);
    QProcess addCode;
    addCode.start(serverPath, { u"add-code"_qs, u"--data"_qs, data });
    QVERIFY(addCode.waitForFinished(120000));
    QCOMPARE(addCode.exitCode(), 0);
    m_code = QString::fromUtf8(addCode.readAllStandardOutput())
                 .trimmed()
                 .split(u'\n')
                 .constLast()
                 .split(u' ')
                 .constLast();
    QVERIFY(!m_code.isEmpty());

    m_server.start(serverPath,
        { u"--data"_qs, data, u"--listen"_qs, u"127.0.0.1:0"_qs, u"--cert"_qs,
            m_ca.server().certificatePath, u"--key"_qs, m_ca.server().keyPath });
    QVERIFY(m_server.waitForStarted());
    static const QRegularExpression ready(u"public address (https://localhost:\\d+)\\)"_qs);
    QString output;
    QRegularExpressionMatch match;
    QDeadlineTimer deadline(60000);
    while (!(match = ready.match(output)).hasMatch() && !deadline.hasExpired()
        && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(int(deadline.remainingTime()));
        output += QString::fromUtf8(m_server.readAllStandardOutput());
    }
    QVERIFY2(match.hasMatch(), qPrintable(output));
    m_base = match.captured(1);
    ServerConfig::setBaseUrl(QUrl(m_base));
}

void PortfolioSyncEndToEndTests::cleanupTestCase()
{
    if (m_server.state() == QProcess::Running) {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }
}

void PortfolioSyncEndToEndTests::init()
{
    m_preferences = std::make_unique<PreferencesFixture>();
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, m_code));
    m_store = std::make_unique<StoreFixture>();
}

void PortfolioSyncEndToEndTests::cleanup()
{
    m_store.reset();
    m_preferences.reset();
}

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
    QCOMPARE(ProjectDataModel::fromStored(*m_store->stored()).projects, result->projects);
    bool numeric = false;
    PreferenceUtils::getString(PreferenceKeys::lastSyncTime)->toLongLong(&numeric);
    QVERIFY(numeric);
    QVERIFY(PreferenceUtils::getString(PreferenceKeys::orgLogo)->startsWith(m_base));
}

void PortfolioSyncEndToEndTests::favourite_survivesAnUnchangedAndAFullSync()
{
    QVERIFY(QCoro::waitFor(FetchProjectUseCase(repository()).call({ false, true })));
    const Project chosen = ProjectDataModel::fromStored(*m_store->stored()).projects.at(3);
    QVERIFY(
        QCoro::waitFor(FavoriteProjectUseCase(repository()).call({ chosen.projectName, true })));

    // Nothing changed on the server since the last time: an empty list, the store stays.
    const Result<ProjectDataModel> unchanged
        = QCoro::waitFor(FetchProjectUseCase(repository()).call({ true, false }));
    QVERIFY(unchanged);
    QVERIFY(!unchanged->isNewDataFound);
    QCOMPARE(unchanged->projects.size(), 24);
    QVERIFY(unchanged->projects.at(3).isFavorite);

    const Result<ProjectDataModel> full
        = QCoro::waitFor(FetchProjectUseCase(repository()).call({ true, true }));
    QVERIFY(full);
    QVERIFY(full->isNewDataFound);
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
    bloc.setApiRepositoryFactory([this] { return std::make_unique<ProjectApiRepository>(&m_api); });
    bloc.add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
    QTRY_VERIFY_WITH_TIMEOUT(stateAs<ProjectLoaded>(bloc.state()), 30000);
    const QList<Project> projects = stateAs<ProjectLoaded>(bloc.state())->projects;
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

QTEST_GUILESS_MAIN(PortfolioSyncEndToEndTests)
#include "portfolio_sync_e2e_tests.moc"
