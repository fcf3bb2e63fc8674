/*
 * Runs the link feature once from the button to the public page: the widgets, bloc, use cases and
 * repositories work against a reference server started for the test, with fake thumbnails. Setup
 * has to trust the test's certificate authority, obtain an access code and start the server before
 * the base URL is known. The test then stores that code in the preferences, loads the projects,
 * picks two, and follows the link the dialog shows. The last step reads the page with a plain
 * network manager, as a visitor without the client would.
 */
#include "core/server_config.h"
#include "feature/portfolio/data/link_repository_impl.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/generate_link_use_case.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/create_link/create_link_button.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/create_link/link_style.h"
#include "feature/portfolio/presentation/create_link/project_row_grid.h"
#include "link_test_support.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

// Picking two projects on the page, creating their link on the reference server over
// HTTPS, copying it, and opening the public page behind it.
class LinkEndToEndTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoPickedProjects_makeAPublicPageOfExactlyThose();

private:
    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    // Members are built in declaration order, and this one takes its certificate from m_ca and its
    // data folder from m_dir, so both must stay declared above it.
    ReferenceServer m_server { m_ca.server(), m_dir.filePath(u"data"_qs) };
    QString m_code;
    NetworkApiService m_api;
};

void LinkEndToEndTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    // A fixed yes keeps the outcome independent of whether the machine running the test has a
    // network.
    m_api.setConnectivityProbe([] { return true; });
    m_code = m_server.addCode();
    QVERIFY2(!m_code.isEmpty(), qPrintable(m_server.errorString()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // The address is read after start() has succeeded, and the requests and the link check below
    // rely on it.
    ServerConfig::setBaseUrl(QUrl(m_server.baseUrl()));
}

void LinkEndToEndTests::cleanupTestCase()
{
    m_server.stop();
}

void LinkEndToEndTests::twoPickedProjects_makeAPublicPageOfExactlyThose()
{
    PreferencesFixture preferences;
    // Stored before the first fetch, and waited for, so that no request can start while the code
    // is still being written.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, m_code));
    StoreFixture store;
    // Each call makes a new ProjectApiRepository, but all of them share m_api; the project source
    // and the link repository are given the same factory.
    const auto api = [this] { return std::make_unique<ProjectApiRepository>(&m_api); };
    auto repository = std::make_shared<ProjectRepositoryImpl>(
        std::make_shared<ProjectDataSourceImpl>(store.service, api));
    auto bloc = std::make_shared<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    bloc->setLinkDialogPresenter(std::make_shared<LinkDetailsPresenter>());
    bloc->setGenerateLinkUseCase(
        std::make_shared<GenerateLinkUseCase>(std::make_shared<LinkRepositoryImpl>(api)));

    QWidget page;
    page.resize(1024, 768);
    auto *topBar = new QHBoxLayout(&page);
    auto *button = new CreateLinkButton(bloc, &page);
    FakeThumbnails thumbnails;
    // The loader keeps a pointer to thumbnails, so that object must be alive whenever a picture is
    // asked for.
    button->setThumbnailLoader(thumbnails.loader());
    topBar->addWidget(button, 0, Qt::AlignTop | Qt::AlignRight);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    bloc->add(ProjectFetch { .isRefresh = true, .isFirstLoad = true });
    QTRY_VERIFY_WITH_TIMEOUT(stateAs<ProjectLoaded>(bloc->state()), 30000);
    QVERIFY(button->isEnabled());
    // The picks below use indexes 4 and 1, so fewer than five candidates would put at(4) out of
    // range.
    QVERIFY(button->candidates().size() >= 5);

    QTest::mouseClick(button, Qt::LeftButton);
    CustomAlertDialog *picker = openPicker(&page);
    QVERIFY(picker);
    // The fifth, then the second project, found through the search.
    const Project fifth = picker->projects().at(4);
    const Project second = picker->projects().at(1);
    // Typed in capitals, so the row is found only if the search ignores case.
    QTest::keyClicks(picker->searchField(), fifth.projectName.toUpper());
    // rows() holds project indexes in the order shown. If the search leaves only the fifth
    // project, rows() is {4} and its position is 0, not 4.
    const int fifthRow = int(picker->grid()->rows().indexOf(4));
    QVERIFY(fifthRow >= 0);
    tapRow(picker->grid(), fifthRow);
    // Clearing the search brings back the full list, so position 1 is the second project again.
    // The count of 2 on the button then proves that the first pick outlived the filter.
    picker->searchField()->clear();
    tapCheckBox(picker->grid(), 1);
    QCOMPARE(picker->createButton()->text(), u"Create Link For 2 Projects"_qs);
    QTest::mouseClick(picker->createButton(), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(openLinkDialog(&page), 30000);
    LinkDetailsDialog *dialog = openLinkDialog(&page);
    const QString link = dialog->link();
    QVERIFY2(link.startsWith(m_server.baseUrl()), qPrintable(link));
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QCOMPARE(dialog->copyButton()->iconColor(), LinkColors::copied());
    // Once the link is made the bloc has to come back to the loaded list, not stay in a state that
    // belongs to the link.
    QTRY_VERIFY(stateAs<ProjectLoaded>(bloc->state()));

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(link)));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QString html = QString::fromUtf8(reply->readAll());
    reply->deleteLater();

    QStringList names;
    // The lazy .*? ends at the nearest closing tag; a greedy match could swallow several headings
    // on one line as a single name.
    static const QRegularExpression heading(u"<h2>(.*?)</h2>"_qs);
    for (auto it = heading.globalMatch(html); it.hasNext();)
        names.append(it.next().captured(1));
    // Articles are counted apart from headings, so a project shown without a heading would still
    // be noticed.
    QCOMPARE(html.count(u"<article "_qs), 2);
    QCOMPARE(names.size(), 2);
    // toHtmlEscaped leaves the apostrophe alone, while the page writes it as &#39;. Ann's <App>
    // becomes Ann&#39;s &lt;App&gt;. The apostrophe goes last, or its own ampersand would be
    // escaped too.
    const auto escaped
        = [](const QString &name) { return name.toHtmlEscaped().replace(u'\'', u"&#39;"_qs); };
    QStringList expected { escaped(fifth.projectName), escaped(second.projectName) };
    // Both lists are sorted because the test is about which projects are on the page, not their
    // order.
    expected.sort();
    names.sort();
    QCOMPARE(names, expected);
}

QTEST_MAIN(LinkEndToEndTests)
#include "link_e2e_tests.moc"
