// One walk through the whole product in a real window, as a user takes it: the real
// client against the real reference server, driven by keys and clicks through the X
// server. Each step leaves a screenshot under the build folder
// (tests/acceptance/screens/walk).

#include "acceptance/desktop.h"
#include "support/reference_server.h"
#include "support/test_ca.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSslConfiguration>
#include <QTest>
#include <algorithm>
#include <functional>

using namespace vellora;
using namespace vellora::test;

namespace {

// Places on the window at clientWindowSize, where the layout puts them.
namespace at {
// These are fixed window coordinates, not looked up from the client, so a change to the layout or
// to clientWindowSize means measuring them again. The first-card places lie on the projects page.
constexpr QPoint domains { 160, 132 };
constexpr QPoint platforms { 440, 132 };
constexpr QPoint firstCardPicture { 160, 290 };
constexpr QPoint firstCardHeart { 280, 430 };
// On the details page, like videoThumbnail: both are only meaningful after a click on
// firstCardPicture has opened that page.
constexpr QPoint carouselPicture { 320, 250 };
constexpr QPoint videoThumbnail { 633, 760 };
constexpr QPoint createLink { 1155, 27 };
constexpr QPoint menu { 1247, 27 };
} // namespace at

constexpr auto secondOrganisation = "Quillfield Digital";
// Goes into the watchdog report that cleanupTestCase prints; it is not the limit of a QVERIFY
// here.
constexpr qint64 longestAllowedStepMs = 100;

} // namespace

class WalkTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // In this order; each goes on from where the one before left the window.
    void signIn_showsTheLoadingScreenThenTheProjects();
    void filters_narrowTheGridByDomainPlatformAndSearch();
    void heart_marksAndUnmarksAStoredFavourite();
    void details_openWithPhotoViewerAndVideo();
    void createLink_forTwoProjectsCopiesAPageOfExactlyThose();
    void sync_asksTheServerAgain();
    void logout_thenTheSecondOrganisationSeesOnlyItsOwn();

private:
    // The names in the last "Grid shows" line logged after position from.
    QStringList waitForGridChange(qsizetype from);
    // A set drops order and repeats, so comparing two of them asks only which projects are shown,
    // and size() counts distinct names.
    static QSet<QString> names(const QStringList &list) { return { list.begin(), list.end() }; }
    // Opens a drop-down, moves to a choice with one key and takes it; the grid after it.
    // With a step, the open list is photographed first.
    QSet<QString> choose(QPoint dropDown, const QString &move, const QString &step = {});
    bool isOneValueOf(const QSet<QString> &shown,
        const std::function<QStringList(const QJsonObject &)> &values) const;
    void shot(const QString &step);

    // Members are destroyed in reverse order of declaration: the client goes before the session
    // and the server it was built from, and the certificate authority goes last. Keep that order
    // when adding one.
    TestCertificateAuthority m_ca;
    QTemporaryDir m_serverData;
    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<ClientWindow> m_client;
    std::unique_ptr<ScreenshotAlbum> m_album;
    QString m_firstCode;
    QString m_secondCode;
    // Filled by the sign-in step from what the client stored. The filter, link and logout steps
    // measure their results against it, so none of them can run alone.
    QJsonArray m_firstProjects;
    // Set by the first failing step and never cleared, which makes init() skip all the steps after
    // it.
    bool m_broken = false;
};

// Both access codes are made before the server starts, and the client is built last because it
// takes the session, the base URL and the certificate path. addCode answers an empty string on
// failure, hence the check after each call.
void WalkTests::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    m_server = std::make_unique<ReferenceServer>(m_ca.server(), m_serverData.filePath(u"data"_qs));
    m_firstCode = m_server->addCode({ u"--email"_qs, u"demo@vellora.example"_qs });
    QVERIFY2(!m_firstCode.isEmpty(), qPrintable(m_server->errorString()));
    m_secondCode = m_server->addCode({ u"--org"_qs, QString::fromLatin1(secondOrganisation),
        u"--email"_qs, u"second@vellora.example"_qs });
    QVERIFY2(!m_secondCode.isEmpty(), qPrintable(m_server->errorString()));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    m_session = std::make_unique<DesktopSession>();
    QVERIFY2(m_session->isValid(), qPrintable(m_session->errorString()));
    m_album = std::make_unique<ScreenshotAlbum>(u"walk"_qs);
    m_client
        = std::make_unique<ClientWindow>(*m_session, m_server->baseUrl(), m_ca.caCertificatePath());
    QVERIFY2(m_client->start(), qPrintable(m_client->errorString()));
}

// Each step relies on the window state left by the one before, so after a failure the rest would
// only fail for the same reason. A skip does not count as a failure, so cleanup() keeps the
// picture and log of the real one.
void WalkTests::init()
{
    if (m_broken)
        QSKIP("an earlier step of the walk failed");
}

void WalkTests::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_broken = true;
        shot(u"failed"_qs);
        qInfo().noquote() << "client log:\n" << m_client->log().right(4000);
    }
}

void WalkTests::cleanupTestCase()
{
    // Without a client, initTestCase stopped early and there is nothing to close. The album is
    // made before the client, so a client here also means an album below.
    if (!m_client)
        return;
    m_client->watchdog().stop();
    qInfo().noquote() << "window answers:" << m_client->watchdog().report(longestAllowedStepMs);
    // The result is kept and checked only after the log is on disk, because a failing QVERIFY
    // returns at once and would lose the log of the very run that needs it.
    const bool closed = m_client->close();
    QFile log(m_album->folder() + u"/client.log"_qs);
    if (log.open(QIODevice::WriteOnly))
        log.write(m_client->log().toUtf8());
    QVERIFY(closed);
    QVERIFY(!m_client->crashed());
    QCOMPARE(m_client->exitCode(), 0); // under the sanitizers: nothing to report either
    // Everything that holds a network connection goes before the application object: a
    // connection closed later makes Qt complain on every close.
    QVERIFY2(!m_client->log().contains(u"invalid nullptr parameter"_qs),
        qPrintable(m_client->log().right(2000)));
}

// The result of the wait is not checked here: after 10 seconds without a new line the names are
// read anyway, and the caller's comparison decides.
QStringList WalkTests::waitForGridChange(qsizetype from)
{
    m_client->waitForLog(u"Grid shows"_qs, 10000, from);
    return m_client->gridShown(from);
}

void WalkTests::shot(const QString &step)
{
    if (m_client && m_album)
        m_album->save(m_client->settled(), step);
}

void WalkTests::signIn_showsTheLoadingScreenThenTheProjects()
{
    QVERIFY(m_client->waitForLog(u"Route: /login"_qs));
    shot(u"sign-in"_qs);
    // The log position is taken before the action. Taken afterwards, a line the client logs
    // quickly could lie before it and the wait would miss it; the same order is kept in the other
    // steps.
    const qsizetype from = m_client->logSize();
    m_client->signIn(u"demo@vellora.example"_qs, m_firstCode);
    QVERIFY2(m_client->waitForLog(u"Route: /loading"_qs, 30000, from), qPrintable(m_client->log()));
    QTest::qWait(1500); // a moment of the count
    // Uses grab() directly, where shot() goes through settled(), because the loading screen is
    // caught in the middle of its count.
    m_album->save(m_client->grab(), u"loading"_qs);
    QVERIFY(m_client->waitForLog(u"Route: /home"_qs, 60000, from));
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000, from));
    shot(u"projects"_qs);

    const QJsonObject stored = m_session->storedEntries();
    m_firstProjects = stored[u"projects"_qs][u"projects"_qs].toArray();
    // The count is checked twice, in the client's store and in the grid, so a project that is
    // stored but not shown fails here and not in a later step.
    QCOMPARE(m_firstProjects.size(), 24);
    QCOMPARE(m_client->gridShown(from).size(), 24);
}

// Whether shown is exactly the projects that have one of the values a field gives them.
bool WalkTests::isOneValueOf(
    const QSet<QString> &shown, const std::function<QStringList(const QJsonObject &)> &values) const
{
    // Turns the projects round into value to names, then looks for a set equal to shown. A project
    // with "Android, iOS" is entered under both values. The caller need not know which value the
    // drop-down offered first, and an empty shown never matches, since every set here has at least
    // one name.
    QHash<QString, QSet<QString>> projectsByValue;
    for (const QJsonValue &project : std::as_const(m_firstProjects)) {
        for (const QString &value : values(project.toObject()))
            projectsByValue[value].insert(project[u"projectName"_qs].toString());
    }
    return std::ranges::any_of(projectsByValue, [&](const auto &names) { return names == shown; });
}

QSet<QString> WalkTests::choose(QPoint dropDown, const QString &move, const QString &step)
{
    // Read before the click, so that the grid line caused by Return is found and the line of an
    // earlier filter is not.
    const qsizetype from = m_client->logSize();
    m_client->click(dropDown);
    if (!step.isEmpty())
        shot(step);
    m_client->key(move);
    m_client->key(u"Return"_qs);
    return names(waitForGridChange(from));
}

void WalkTests::filters_narrowTheGridByDomainPlatformAndSearch()
{
    // A domain: the first one after "All"; then every domain again.
    const QSet<QString> byDomain = choose(at::domains, u"Down"_qs, u"domain-choices"_qs);
    shot(u"filtered-by-domain"_qs);
    // Rules out a filter that hides everything and one that does nothing, before the next check
    // asks whether the names fit a single domain.
    QVERIFY(!byDomain.isEmpty() && byDomain.size() < 24);
    QVERIFY(isOneValueOf(
        byDomain, [](const QJsonObject &p) { return QStringList { p[u"domain"_qs].toString() }; }));
    // Home jumps to the top of the list, where "All" stands, so all 24 projects must return.
    QCOMPARE(choose(at::domains, u"Home"_qs).size(), 24);

    // A platform: a project has several, written "Android, iOS".
    const QSet<QString> byPlatform = choose(at::platforms, u"Down"_qs);
    shot(u"filtered-by-platform"_qs);
    QVERIFY(!byPlatform.isEmpty() && byPlatform.size() < 24);
    QVERIFY(isOneValueOf(byPlatform,
        [](const QJsonObject &p) { return p[u"category"_qs].toString().split(u", "_qs); }));

    // A search text on top of the platform narrows further; Escape clears it.
    qsizetype from = m_client->logSize();
    m_client->key(u"ctrl+f"_qs);
    m_client->type(u"pay"_qs);
    const QSet<QString> searched = names(waitForGridChange(from));
    shot(u"searched"_qs);
    QVERIFY(searched.size() < byPlatform.size());
    // contains() with a set asks for a subset. Together with the smaller size it shows that the
    // search works within the platform filter and does not replace it.
    QVERIFY(byPlatform.contains(searched));
    from = m_client->logSize();
    m_client->key(u"Escape"_qs);
    // Getting exactly the platform's projects back shows that Escape cleared the text alone and
    // left the platform filter on.
    QCOMPARE(names(waitForGridChange(from)), byPlatform);

    // The same platform again takes it off.
    QCOMPARE(choose(at::platforms, u"Down"_qs).size(), 24);
}

void WalkTests::heart_marksAndUnmarksAStoredFavourite()
{
    // The first name in the latest grid line belongs to the card whose heart is clicked below.
    const QString first = m_client->gridShown().constFirst();
    qsizetype from = m_client->logSize();
    m_client->click(at::firstCardHeart);
    // The store and the grid are polled one after the other, since the client is a separate
    // process and writes in its own time.
    QTRY_COMPARE_WITH_TIMEOUT(m_session->storedFavourites(), QStringList { first }, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->gridShown(from, true), QStringList { first }, 10000);
    shot(u"favourite"_qs);
    from = m_client->logSize();
    m_client->click(at::firstCardHeart);
    // The walk goes on without favourites, so the first card opened next comes from the same
    // projects as before.
    QTRY_COMPARE_WITH_TIMEOUT(m_session->storedFavourites(), QStringList {}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->gridShown(from, true), QStringList {}, 10000);
}

void WalkTests::details_openWithPhotoViewerAndVideo()
{
    qsizetype from = m_client->logSize();
    m_client->click(at::firstCardPicture);
    QVERIFY(m_client->waitForLog(u"Pushed: projectDetailsPage"_qs, 10000, from));
    shot(u"details"_qs);

    from = m_client->logSize();
    m_client->click(at::carouselPicture);
    QVERIFY(m_client->waitForLog(u"Pushed:"_qs, 10000, from));
    shot(u"photo-viewer"_qs);
    m_client->key(u"Escape"_qs);
    // The viewer has to be gone before the next click, which is meant for the details page beneath
    // it.
    QVERIFY(m_client->waitForLog(u"Popped:"_qs, 10000, from));

    from = m_client->logSize();
    m_client->click(at::videoThumbnail);
    QVERIFY(m_client->waitForLog(u"Pushed: videoPlayerScreen"_qs, 10000, from));
    // Playing shows as a picture that moves.
    const QImage opened = m_client->grab();
    // Each try takes a new picture and compares it with the one taken on opening; a player stuck
    // on its first frame runs into the 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->grab() != opened, 15000);
    QTest::qWait(1000);
    m_album->save(m_client->grab(), u"video"_qs);
    from = m_client->logSize();
    m_client->key(u"Escape"_qs);
    QVERIFY(m_client->waitForLog(u"Popped:"_qs, 10000, from));
    // A fresh position, because the line from closing the video also begins with "Popped:". This
    // second Escape leaves the details page, so the next step can click Create Link.
    from = m_client->logSize();
    m_client->key(u"Escape"_qs);
    QVERIFY(m_client->waitForLog(u"Popped: projectDetailsPage"_qs, 10000, from));
}

void WalkTests::createLink_forTwoProjectsCopiesAPageOfExactlyThose()
{
    m_client->click(at::createLink);
    shot(u"link-picker"_qs);
    // From the search field into the list: the first two projects.
    m_client->key(u"Down"_qs);
    m_client->key(u"space"_qs);
    m_client->key(u"Right"_qs);
    m_client->key(u"space"_qs);
    shot(u"two-picked"_qs);
    m_client->key(u"Return"_qs);
    QVERIFY(m_client->waitForLog(u"Selected projects:"_qs, 10000));
    shot(u"link-ready"_qs);

    // Emptied first, so that a text left over from earlier cannot pass for the link the client
    // copies.
    QGuiApplication::clipboard()->clear();
    m_client->key(u"ctrl+c"_qs);
    QString link;
    QTRY_VERIFY_WITH_TIMEOUT(
        (link = QGuiApplication::clipboard()->text()).startsWith(m_server->baseUrl()), 10000);

    QNetworkAccessManager network;
    QNetworkRequest request { QUrl(link) };
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The server's certificate comes from the test authority, which the default configuration does
    // not know, so without this the TLS handshake would fail. It applies to this request alone.
    tls.addCaCertificates(m_ca.caCertificates());
    request.setSslConfiguration(tls);
    // Declared after the manager and so destroyed before it; the manager owns its replies and
    // would otherwise delete this one first.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QString page = QString::fromUtf8(reply->readAll());
    QStringList listed;
    for (const QJsonValue &project : std::as_const(m_firstProjects)) {
        const QString name = project[u"projectName"_qs].toString();
        // The page carries names in escaped form: one with "&" stands there as "&amp;" and would
        // not be found by its plain text.
        if (page.contains(name.toHtmlEscaped()))
            listed.append(name);
    }
    // All 24 names are looked for, so a page listing every project fails just as an empty one
    // does.
    QCOMPARE(listed.size(), 2);
    m_client->key(u"Escape"_qs);
}

void WalkTests::sync_asksTheServerAgain()
{
    const qsizetype from = m_client->logSize();
    // Earlier steps have already caused such requests, so only a rise above this count proves that
    // F5 reached the server.
    const qsizetype asked = m_server->log().count(u"ListingForApp"_qs);
    m_client->key(u"F5"_qs);
    QVERIFY(m_client->waitForLog(u"Sync indicator state:"_qs, 10000, from));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->log().count(u"ListingForApp"_qs) > asked, 10000);
    shot(u"synced"_qs);
}

void WalkTests::logout_thenTheSecondOrganisationSeesOnlyItsOwn()
{
    m_client->click(at::menu);
    shot(u"menu"_qs);
    m_client->key(u"Down"_qs); // from Sync to Logout
    m_client->key(u"Return"_qs);
    shot(u"logout-question"_qs);
    // The safe choice has the focus; the other one is a Tab away.
    qsizetype from = m_client->logSize();
    m_client->key(u"Tab"_qs);
    m_client->key(u"space"_qs);
    QVERIFY(m_client->waitForLog(u"Route: /login"_qs, 10000, from));
    // The first organisation's projects must be gone from the store before anyone else signs in on
    // the same client.
    QTRY_COMPARE_WITH_TIMEOUT(m_session->storedProjectNames(), QStringList {}, 10000);
    shot(u"signed-out"_qs);

    from = m_client->logSize();
    m_client->signIn(u"second@vellora.example"_qs, m_secondCode);
    QVERIFY(m_client->waitForLog(u"Route: /home"_qs, 60000, from));
    QVERIFY(m_client->waitForLog(u"Grid shows"_qs, 30000, from));
    shot(u"second-organisation"_qs);

    // The sample's second organisation has these three.
    const QStringList expected { u"Beacon Pantry"_qs, u"Orchard Ledger"_qs, u"Tidewater Tutor"_qs };
    QStringList shown = m_client->gridShown(from);
    // The expected names are written in alphabetical order, while the grid has an order of its
    // own.
    shown.sort();
    QCOMPARE(shown, expected);
    const QStringList stored = m_session->storedProjectNames();
    QCOMPARE(stored, expected);
    // Fails when both organisations have a project of the same name, which the comparison above
    // would let through.
    for (const QJsonValue &project : std::as_const(m_firstProjects)) {
        const QString name = project[u"projectName"_qs].toString();
        QVERIFY2(!stored.contains(name), qPrintable(name));
    }
}

VELLORA_DESKTOP_TEST_MAIN(WalkTests)
#include "walk_tests.moc"
