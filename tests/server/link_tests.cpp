#include "base/json.h"
#include "https_client.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/throwaway_postgres.h"
#include "test_database.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <unistd.h>

using vellora::Json;
using vellora::toQString;
using vellora::toStdString;
using vellora::test::Reply;
using vellora::test::TestCertificateAuthority;

namespace {

// The agent request() sends unless told otherwise. It has to read as an ordinary desktop browser,
// because the view tests expect a plain POST to a link's /view to be counted.
const QByteArray browserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
                                "Gecko) Chrome/120.0.0.0 Safari/537.36";

// A medium's name under a link, as the server's README gives it.
QString linkMediaName(const QString &token, const QString &appName)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(token.toUtf8() + '\n' + appName.toUtf8()), QCryptographicHash::Sha256);
    const QString suffix = appName.section(u'.', 1);
    return QString::fromLatin1(
               digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                   .left(22))
        + (suffix.isEmpty() ? QString() : u"."_qs + suffix);
}

// Anything but a string, such as the null of an unset date, becomes -1. That lies decades from the
// present, so the comparisons with a 60-second tolerance fail on it.
qint64 msOf(const Json &isoText)
{
    return isoText.is_string()
        ? QDateTime::fromString(toQString(isoText.get<std::string>()), Qt::ISODateWithMs)
              .toMSecsSinceEpoch()
        : -1;
}

} // namespace

// Compares JSON values by their text, which a failure then shows.
#define JSON_COMPARE(actual, expected)                                                             \
    QCOMPARE(QByteArray::fromStdString(Json(actual).dump()),                                       \
        QByteArray::fromStdString(Json(expected).dump()))

// The links an organisation made: listing, revoking and extending them, the views their
// pages get, and the media that stop with them. Run as its own server process, on SQLite
// and (with VELLORA_TEST_DATABASE=postgresql) on PostgreSQL.
class LinkTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests; a failed check or a skip in here keeps all of them
    // from running.
    void initTestCase();
    void cleanupTestCase();

    void linkAdmin_onlyReachesTheCodesOwnOrganisation();
    void expiry_chosenAtCreation_andChangedLater_data();
    void expiry_chosenAtCreation_andChangedLater();
    void stoppedLink_pageAndItsMediaAnswer410_data();
    void stoppedLink_pageAndItsMediaAnswer410();
    void views_countBrowsersOnceAndIgnorePreviewAgents();
    void views_areCountedByThePagesScriptInARealBrowser();
    void attention_isKeptPerVisitAsTotals_andBounded();
    void views_areRateLimitedPerAddress(); // last: it uses up this address's views for a while

private:
    Reply request(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {},
        const QByteArray &userAgent = browserAgent);
    Reply post(const QString &path, const Json &body);
    QString makeLink(const QString &code, const Json &extra = Json::object());
    Json linksOf(const QString &code);
    Json entryFor(const QString &code, const QString &link);
    // The view proof of one load of the link's page, as its script would send it.
    QByteArray pageProof(const QString &link, const QByteArray &userAgent = browserAgent);
    // Posts a view beacon with the proof; returns the status.
    int beacon(
        const QString &link, const QByteArray &proof, const QByteArray &userAgent = browserAgent);
    // Proofs count from a moment after their page was served.
    static void waitUntilProofsAreDue() { QTest::qWait(2200); }
    // Counted views reach the database within a second or so.
    static void flushViews() { QTest::qWait(1500); }
    // The names under /media/ of every medium that the organisation's listing shows.
    QStringList appMediaNames(const QString &code);
    QSqlDatabase database();

    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    QString m_data;
    std::unique_ptr<vellora::test::ThrowawayPostgres> m_postgres;
    std::unique_ptr<vellora::test::ReferenceServer> m_server;
    QString m_base;
    QString m_codeA; // Northbeam Studio, tied to an address
    QString m_codeB; // Quillfield Digital
    Json m_projectA;
    vellora::test::HttpsClient m_client { m_ca };
};

void LinkTests::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(m_dir.isValid());
    m_data = m_dir.filePath(u"data"_qs);
    m_server = std::make_unique<vellora::test::ReferenceServer>(m_ca.server(), m_data);
    if (qgetenv("VELLORA_TEST_DATABASE") == "postgresql") {
        if (vellora::test::ThrowawayPostgres::binaries().isEmpty())
            QSKIP("PostgreSQL's initdb is not installed; these tests run on SQLite only");
        m_postgres = std::make_unique<vellora::test::ThrowawayPostgres>();
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
        const QString failed = vellora::test::createPostgresDatabase(*m_postgres, u"portfolio"_qs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        m_server->setDatabase(m_postgres->url(u"portfolio"_qs));
    }
    m_codeA = m_server->addCode({ u"--email"_qs, u"owner@northbeam.example"_qs });
    QVERIFY2(!m_codeA.isEmpty(), qPrintable(m_server->errorString()));
    m_codeB = m_server->addCode({ u"--org"_qs, u"Quillfield Digital"_qs });
    QVERIFY2(!m_codeB.isEmpty(), qPrintable(m_server->errorString()));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_base = m_server->baseUrl();
    m_client.setBase(m_base);

    const Reply listing = post(u"/project/ListingForApp"_qs,
        Json { { "accessCode", toStdString(m_codeA) }, { "deviceId", nullptr } });
    QCOMPARE(listing.status, 200);
    m_projectA = listing.json["data"]["projects"][0];
    QVERIFY(m_projectA.is_object());
}

// Takes things down in the reverse order of their use: the server lets go of the database, then
// this process drops its connections, then PostgreSQL ends. On SQLite the admin connection was not
// made and m_postgres is null; removing or resetting those does nothing.
void LinkTests::cleanupTestCase()
{
    m_server.reset();
    QSqlDatabase::removeDatabase(u"link-tests"_qs);
    QSqlDatabase::removeDatabase(u"link-tests-admin"_qs);
    m_postgres.reset();
}

QSqlDatabase LinkTests::database()
{
    return vellora::test::openServerDatabase(m_postgres.get(), u"link-tests"_qs, m_data);
}

Reply LinkTests::request(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body,
    const QByteArray &userAgent)
{
    return m_client.request(method, pathOrUrl, body, { { "User-Agent", userAgent } });
}

Reply LinkTests::post(const QString &path, const Json &body)
{
    return request("POST", path, QByteArray::fromStdString(body.dump()));
}

// Returns the link's whole address, or an empty string when the server refuses. Keys in extra are
// added to the body or replace those of the same name.
QString LinkTests::makeLink(const QString &code, const Json &extra)
{
    Json body { { "projectIds", Json::array({ m_projectA["_id"] }) },
        { "accessCode", toStdString(code) } };
    body.update(extra);
    const Reply made = post(u"/project/addProjectIds/"_qs, body);
    // get<std::string>() throws on a value that is not a string, so the type is checked first.
    return made.status == 200 && made.json["data"].is_string()
        ? toQString(made.json["data"].get<std::string>())
        : QString();
}

QByteArray LinkTests::pageProof(const QString &link, const QByteArray &userAgent)
{
    const Reply page = request("GET", link, {}, userAgent);
    static const QRegularExpression proof(u"data-view-proof=\"([^\"]+)\""_qs);
    return proof.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}

int LinkTests::beacon(const QString &link, const QByteArray &proof, const QByteArray &userAgent)
{
    return request("POST", link + u"/view"_qs,
        QByteArray::fromStdString(Json { { "proof", proof.toStdString() } }.dump()), userAgent)
        .status;
}

QStringList LinkTests::appMediaNames(const QString &code)
{
    const Reply listing = post(u"/project/ListingForApp"_qs,
        Json { { "accessCode", toStdString(code) }, { "deviceId", nullptr } });
    static const QRegularExpression address(u"/media/([A-Za-z0-9._-]+)"_qs);
    QStringList names;
    for (const auto &match : address.globalMatch(QString::fromUtf8(listing.body))) {
        if (!names.contains(match.captured(1)))
            names.append(match.captured(1));
    }
    return names;
}

// Gives JSON null when the request is refused, so callers can tell that from an organisation
// without links, which has an empty array.
Json LinkTests::linksOf(const QString &code)
{
    const Reply answer
        = post(u"/project/LinksForApp"_qs, Json { { "accessCode", toStdString(code) } });
    if (answer.status != 200 || answer.json["success"] != true)
        return nullptr;
    return answer.json["data"]["links"];
}

// Asks the server anew on each call, so a change made just before, through the API or in the
// database, is visible. Returns null for a link the code's organisation does not list.
Json LinkTests::entryFor(const QString &code, const QString &link)
{
    const Json links = linksOf(code);
    if (!links.is_array())
        return nullptr;
    for (const Json &entry : links) {
        if (entry["link"] == toStdString(link))
            return entry;
    }
    return nullptr;
}

// The second code tries to revoke the link and to change its expiry, and the link must come
// through unchanged. The owner's code then makes the same revoke call and succeeds, which shows
// that the refusal was about the organisation and not about the request.
void LinkTests::linkAdmin_onlyReachesTheCodesOwnOrganisation()
{
    const QString first = makeLink(m_codeA);
    const QString second = makeLink(m_codeA);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    const Json ownLinks = linksOf(m_codeA);
    // At least two and not exactly two, because links made by other tests with this code are in
    // the same list.
    QVERIFY(ownLinks.is_array() && ownLinks.size() >= 2);
    // Newest first, with what the owner needs to tell links apart.
    QCOMPARE(toQString(ownLinks[0]["link"].get<std::string>()), second);
    const Json entry = entryFor(m_codeA, first);
    JSON_COMPARE(entry["projects"], Json::array({ m_projectA["name"] }));
    JSON_COMPARE(entry["createdBy"], Json("owner@northbeam.example"));
    JSON_COMPARE(entry["state"], Json("active"));
    JSON_COMPARE(entry["views"], Json(0));
    QVERIFY(entry["lastViewedDate"].is_null() && entry["revokedDate"].is_null());
    // The server stamps the date in another process a moment earlier, so a minute of difference is
    // allowed.
    QVERIFY(qAbs(msOf(entry["createdDate"]) - QDateTime::currentMSecsSinceEpoch()) < 60000);

    // Another organisation sees none of them and cannot touch them.
    const Json otherLinks = linksOf(m_codeB);
    QVERIFY(otherLinks.is_array());
    for (const Json &other : otherLinks)
        QVERIFY(other["link"] != toStdString(first) && other["link"] != toStdString(second));
    const Reply foreignRevoke = post(u"/project/revokeLink/"_qs,
        Json { { "accessCode", toStdString(m_codeB) }, { "link", toStdString(first) } });
    // A link of another organisation is refused inside a normal answer, with status 200 and
    // "success" false; a code that does not work gets 401.
    QCOMPARE(foreignRevoke.status, 200);
    JSON_COMPARE(foreignRevoke.json["success"], Json(false));
    const Reply foreignExpiry = post(u"/project/linkExpiry/"_qs,
        Json { { "accessCode", toStdString(m_codeB) }, { "link", toStdString(first) },
            { "expiryDays", 7 } });
    JSON_COMPARE(foreignExpiry.json["success"], Json(false));
    // The refusals must also have had no effect: the page still opens and no expiry was set.
    QCOMPARE(request("GET", first).status, 200);
    QVERIFY(entryFor(m_codeA, first)["expiresDate"].is_null());

    // A code that does not work is refused like a synchronisation with it.
    QCOMPARE(post(u"/project/LinksForApp"_qs, Json { { "accessCode", "NOTACODE" } }).status, 401);

    const Reply revoked = post(u"/project/revokeLink/"_qs,
        Json { { "accessCode", toStdString(m_codeA) }, { "link", toStdString(first) } });
    JSON_COMPARE(revoked.json["success"], Json(true));
    JSON_COMPARE(entryFor(m_codeA, first)["state"], Json("revoked"));
    QCOMPARE(request("GET", first).status, 410);
    // Revoked stays revoked: a new expiry does not bring it back.
    const Reply revive = post(u"/project/linkExpiry/"_qs,
        Json { { "accessCode", toStdString(m_codeA) }, { "link", toStdString(first) },
            { "expiryDays", 30 } });
    JSON_COMPARE(revive.json["success"], Json(false));
    QCOMPARE(request("GET", first).status, 410);
}

void LinkTests::expiry_chosenAtCreation_andChangedLater_data()
{
    // The extra keys travel as JSON text and are parsed again in the test, so that a number, a
    // text, null and an absent key stay distinct.
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<qint64>("expectedDays"); // -1: never
    QTest::addColumn<int>("status");
    // The LL suffix matters: Qt Test insists that a value has the column's type, and a plain -1
    // would be an int, not a qint64.
    QTest::newRow("without a choice: the server's default (never)")
        << QByteArray::fromStdString(Json::object().dump()) << -1LL << 200;
    QTest::newRow("null: the server's default")
        << QByteArray::fromStdString(Json { { "expiryDays", nullptr } }.dump()) << -1LL << 200;
    QTest::newRow("7 days") << QByteArray::fromStdString(Json { { "expiryDays", 7 } }.dump()) << 7LL
                            << 200;
    QTest::newRow("90 days") << QByteArray::fromStdString(Json { { "expiryDays", 90 } }.dump())
                             << 90LL << 200;
    QTest::newRow("0: never") << QByteArray::fromStdString(Json { { "expiryDays", 0 } }.dump())
                              << -1LL << 200;
    // In the rows with status 400 the -1 is just a filler; the test returns before it reads
    // expectedDays.
    QTest::newRow("negative") << QByteArray::fromStdString(Json { { "expiryDays", -1 } }.dump())
                              << -1LL << 400;
    QTest::newRow("a text") << QByteArray::fromStdString(Json { { "expiryDays", "7" } }.dump())
                            << -1LL << 400;
    QTest::newRow("a fraction") << QByteArray::fromStdString(Json { { "expiryDays", 1.5 } }.dump())
                                << -1LL << 400;
}

// Creates a link with the row's expiry, then sets 30 days and finally 0, so the later change is
// tried on links with and without an expiry.
void LinkTests::expiry_chosenAtCreation_andChangedLater()
{
    QFETCH(QByteArray, extra);
    QFETCH(qint64, expectedDays);
    QFETCH(int, status);
    Json body { { "projectIds", Json::array({ m_projectA["_id"] }) },
        { "accessCode", toStdString(m_codeA) } };
    body.update(Json::parse(extra.toStdString()));
    const Reply made = post(u"/project/addProjectIds/"_qs, body);
    QCOMPARE(made.status, status);
    if (status != 200)
        return;
    const QString link = toQString(made.json["data"].get<std::string>());
    // Taken just after the link was made, so it differs from the server's own start time by no
    // more than the request took. For 7 days the expiry must lie within a minute of now +
    // 604800000 ms.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Json entry = entryFor(m_codeA, link);
    if (expectedDays < 0)
        QVERIFY(entry["expiresDate"].is_null());
    else
        QVERIFY(qAbs(msOf(entry["expiresDate"]) - (now + expectedDays * 86400000)) < 60000);

    // Extending counts from now; 0 takes the expiry away.
    const Reply extended = post(u"/project/linkExpiry/"_qs,
        Json { { "accessCode", toStdString(m_codeA) }, { "link", toStdString(link) },
            { "expiryDays", 30 } });
    JSON_COMPARE(extended.json["success"], Json(true));
    // A link made for 90 days must now end 30 days from now, not after 120. The product is
    // 2592000000, more than a 32-bit int holds, hence the LL.
    QVERIFY(qAbs(msOf(entryFor(m_codeA, link)["expiresDate"]) - (now + 30 * 86400000LL)) < 60000);
    post(u"/project/linkExpiry/"_qs,
        Json { { "accessCode", toStdString(m_codeA) }, { "link", toStdString(link) },
            { "expiryDays", 0 } });
    QVERIFY(entryFor(m_codeA, link)["expiresDate"].is_null());
}

void LinkTests::stoppedLink_pageAndItsMediaAnswer410_data()
{
    QTest::addColumn<bool>("expire");
    QTest::addColumn<bool>("revoke");
    QTest::newRow("revoked") << false << true;
    QTest::newRow("expired") << true << false;
    QTest::newRow("expired, then revoked") << true << true;
}

void LinkTests::stoppedLink_pageAndItsMediaAnswer410()
{
    QFETCH(bool, expire);
    QFETCH(bool, revoke);
    const QString link = makeLink(m_codeA);
    const Reply page = request("GET", link);
    QCOMPARE(page.status, 200);
    // The page names its media under its own path, never under the app's /media/.
    static const QRegularExpression source(u"src=\"([^\"]+)\""_qs);
    QStringList sources;
    for (const auto &match : source.globalMatch(QString::fromUtf8(page.body)))
        sources.append(match.captured(1));
    QVERIFY(!sources.isEmpty());
    for (const QString &address : std::as_const(sources))
        QVERIFY2(address.startsWith(link + u"/media/"_qs), qPrintable(address));

    // The page shows smaller copies of the pictures. A copy changes its name when it is
    // drawn again, so the browser that showed the page keeps it for long; nothing else
    // keeps it at all.
    const Reply copy = request("GET", sources.first());
    QCOMPARE(copy.status, 200);
    QCOMPARE(copy.header("Cache-Control"), QByteArray("private, max-age=31536000, immutable"));
    const QString token = link.section(u'/', -1);
    // The page never shows the app's names for its media: each has a name of this link's
    // own, which another link's page cannot use.
    const QStringList appNames = appMediaNames(m_codeA);
    QVERIFY(!appNames.isEmpty());
    for (const QString &appName : appNames)
        QVERIFY2(!page.body.contains(appName.toLatin1()), qPrintable(appName));
    // The project's pictures themselves answer under the link too, briefly kept.
    static const QRegularExpression appAddress(u"/media/([A-Za-z0-9._-]+)"_qs);
    QStringList shown;
    for (const auto &match : appAddress.globalMatch(QString::fromStdString(m_projectA.dump())))
        shown.append(match.captured(1));
    QVERIFY(!shown.isEmpty());
    const QString name = shown.first();
    const QString linkName = linkMediaName(token, name);
    const Reply medium = request("GET", link + u"/media/"_qs + linkName);
    QCOMPARE(medium.status, 200);
    QCOMPARE(medium.header("Cache-Control"), QByteArray("private, max-age=300"));
    QCOMPARE(request("GET", u"/media/"_qs + linkName).status, 404);
    const QString other = makeLink(m_codeA);
    QCOMPARE(request("GET", other + u"/media/"_qs + linkName).status, 404);
    QCOMPARE(
        request("GET", other + u"/media/"_qs + linkMediaName(other.section(u'/', -1), name)).status,
        200);
    // A medium that none of the link's projects shows is not found under it, even under
    // the name the link would give it: another organisation's, or a project left out.
    const QStringList others = appMediaNames(m_codeB);
    QVERIFY(!others.isEmpty());
    for (const QString &foreign : others)
        QCOMPARE(request("GET", link + u"/media/"_qs + linkMediaName(token, foreign)).status, 404);
    for (const QString &appName : appNames) {
        if (!shown.contains(appName))
            QCOMPARE(
                request("GET", link + u"/media/"_qs + linkMediaName(token, appName)).status, 404);
    }
    // The app's address for the same file stays public and long-lived.
    const Reply appMedium = request("GET", u"/media/"_qs + name);
    QCOMPARE(appMedium.status, 200);
    QCOMPARE(appMedium.header("Cache-Control"), QByteArray("public, max-age=86400"));
    QCOMPARE(appMedium.body, medium.body);
    // A name that is not a token, or an unknown token, is not found.
    QCOMPARE(request("GET", u"/portfolio/nosuchtoken/media/"_qs + linkName).status, 404);

    const QByteArray proof = pageProof(link);
    if (expire) {
        QSqlQuery update(database());
        QVERIFY(update.prepare(u"UPDATE links SET expires_ms = ? WHERE token = ?"_qs));
        update.addBindValue(QDateTime::currentMSecsSinceEpoch() - 1000);
        update.addBindValue(link.section(u'/', -1));
        QVERIFY2(update.exec(), qPrintable(update.lastError().text()));
        JSON_COMPARE(entryFor(m_codeA, link)["state"], Json("expired"));
    }
    if (revoke) {
        const Reply revoked = post(u"/project/revokeLink/"_qs,
            Json { { "accessCode", toStdString(m_codeA) }, { "link", toStdString(link) } });
        JSON_COMPARE(revoked.json["success"], Json(true));
    }
    QCOMPARE(request("GET", link).status, 410);
    const Reply gone = request("GET", sources.first());
    QCOMPARE(gone.status, 410);
    QVERIFY(!gone.header("Cache-Control").contains("max-age"));
    QCOMPARE(request("GET", u"/media/"_qs + name).status, 200);
    waitUntilProofsAreDue();
    QCOMPARE(beacon(link, proof), 410);
}

void LinkTests::views_countBrowsersOnceAndIgnorePreviewAgents()
{
    const QString link = makeLink(m_codeA);
    const auto views = [&] { return entryFor(m_codeA, link)["views"].get<qint64>(); };

    const QByteArray previews[] = {
        "Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)",
        "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)",
        "Mozilla/5.0 (compatible; Discordbot/2.0; +https://discordapp.com)",
        "WhatsApp/2.23.20.0",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "HeadlessChrome/120.0.0.0 Safari/537.36",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36 Edg/120.0 Microsoft Office/16.0 (Microsoft Outlook "
        "16.0.17029; Pro)",
        "curl/8.5.0",
        "",
    };
    QList<QByteArray> previewProofs;
    for (const QByteArray &agent : previews)
        previewProofs.append(pageProof(link, agent));
    const QByteArray first = pageProof(link);
    const QByteArray second = pageProof(link);
    QVERIFY(!first.isEmpty() && first != second);
    // A beacon before the page can have been seen is early; the same proof counts later.
    QCOMPARE(beacon(link, first), 204);
    waitUntilProofsAreDue();
    for (qsizetype i = 0; i < previewProofs.size(); ++i)
        QCOMPARE(beacon(link, previewProofs.at(i), previews[i]), 204);
    // Forged, borrowed or missing proofs are answered alike and count nothing.
    QByteArray forged = second;
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    const QString other = makeLink(m_codeA);
    const QByteArray madeUp[]
        = { forged, "", "1.2.3", QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ".x.y" };
    for (const QByteArray &proof : madeUp)
        QCOMPARE(beacon(link, proof), 204);
    QCOMPARE(beacon(other, second), 204);
    QCOMPARE(request("POST", link + u"/view"_qs).status, 204);
    QCOMPARE(beacon(u"/portfolio/AAAAAAAAAAAAAAAAAAAAAA"_qs, second), 204);
    flushViews();
    QCOMPARE(views(), 0);
    QVERIFY(entryFor(m_codeA, link)["lastViewedDate"].is_null());

    QCOMPARE(beacon(link, first), 204);
    QTRY_COMPARE(views(), 1);
    QVERIFY(
        qAbs(msOf(entryFor(m_codeA, link)["lastViewedDate"]) - QDateTime::currentMSecsSinceEpoch())
        < 60000);
    // A proof is used once, whoever sends it again; the same browser with a new page load
    // within the window counts once; another browser counts.
    const QByteArray safari = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 "
                              "(KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    QCOMPARE(beacon(link, first), 204);
    QCOMPARE(beacon(link, first, safari), 204);
    QCOMPARE(beacon(link, second), 204);
    flushViews();
    QCOMPARE(views(), 1);
    const QByteArray third = pageProof(link, safari);
    waitUntilProofsAreDue();
    QCOMPARE(beacon(link, third, safari), 204);
    QTRY_COMPARE(views(), 2);

    // No address is kept, only keyed hashes whose key is not in the database; once the
    // window has passed, the browser counts again.
    QSqlQuery rows(database());
    QVERIFY(rows.exec(u"SELECT visitor FROM link_views"_qs));
    static const QRegularExpression sha256Hex(u"^[0-9a-f]{64}$"_qs);
    while (rows.next()) {
        const QString visitor = rows.value(0).toString();
        QVERIFY2(sha256Hex.match(visitor).hasMatch(), qPrintable(visitor));
        QVERIFY(!visitor.contains(u"127.0.0.1"_qs));
    }
    QSqlQuery salts(database());
    QVERIFY(!salts.exec(u"SELECT * FROM view_salts"_qs));
    QSqlQuery age(database());
    QVERIFY(age.prepare(u"UPDATE link_views SET seen_ms = seen_ms - ? WHERE token = ?"_qs));
    age.addBindValue(31 * 60 * 1000LL);
    age.addBindValue(link.section(u'/', -1));
    QVERIFY(age.exec());
    const QByteArray later = pageProof(link);
    waitUntilProofsAreDue();
    QCOMPARE(beacon(link, later), 204);
    QTRY_COMPARE(views(), 3);
}

void LinkTests::attention_isKeptPerVisitAsTotals_andBounded()
{
    const QString link = makeLink(m_codeA);
    const QString other = makeLink(m_codeA);
    const QByteArray proof = pageProof(link);
    const QByteArray otherProof = pageProof(other);
    // Totals so far: the page's time in sight, and per place on the page the project's
    // time on screen and how often its pictures were opened.
    const auto report = [&](const QString &to, const QByteArray &withProof, double pageMs,
                            const Json &projects) {
        const Json body { { "proof", withProof.toStdString() },
            { "attention", Json { { "visibleMs", pageMs }, { "projects", projects } } } };
        return request("POST", to + u"/view"_qs, QByteArray::fromStdString(body.dump())).status;
    };
    const auto entry = [&] { return entryFor(m_codeA, link); };
    waitUntilProofsAreDue();
    // Before its view counted, a page load is no visit: its report is dropped.
    QCOMPARE(report(link, proof, 9000, Json::parse("[[0, 9000, 9]]")), 204);
    QCOMPARE(beacon(link, proof), 204);
    flushViews();
    JSON_COMPARE(entry()["visits"].size(), Json(1));
    JSON_COMPARE(entry()["attention"][0]["seconds"], Json(0)); // never looked at yet

    QCOMPARE(report(link, proof, 2500, Json::parse("[[0, 2200, 1]]")), 204);
    QCOMPARE(report(link, proof, 2500, Json::parse("[[0, 2200, 1]]")), 204); // sent twice
    QCOMPARE(report(link, proof, 900, Json::parse("[[0, 500, 0]]")), 204); // an older one, late
    // Not this link's proof, a forged one, or one without a proof: nothing.
    QCOMPARE(report(link, otherProof, 60000, Json::parse("[[0, 60000, 50]]")), 204);
    QByteArray forged = proof;
    forged[forged.size() - 1] = forged.endsWith('A') ? 'B' : 'A';
    QCOMPARE(report(link, forged, 60000, Json::parse("[[0, 60000, 50]]")), 204);
    QCOMPARE(report(link, QByteArray(), 60000, Json::parse("[[0, 60000, 50]]")), 204);
    // A place the page does not have, and malformed entries, are passed over.
    QCOMPARE(report(link, proof, 2500, Json::parse(R"([[7, 100, 1], [0, "x", 1], "y"])")), 204);
    flushViews();
    Json visits = entry()["visits"];
    QVERIFY2(visits.size() == 1 && visits[0]["seconds"] == Json(2), visits.dump().c_str());
    Json attention = entry()["attention"];
    QVERIFY2(attention.size() == 1 && attention[0]["seconds"] == Json(2)
            && attention[0]["opened"] == Json(1),
        attention.dump().c_str());

    // Times are cut to the proof's age, and a visit's reports are bounded in number.
    for (int i = 2; i <= 60; ++i)
        report(link, proof, 1e12, Json::array({ Json::array({ 0, 1e12, i }) }));
    flushViews();
    attention = entry()["attention"];
    QVERIFY2(attention[0]["seconds"].get<qint64>() < 60, attention.dump().c_str());
    QVERIFY2(attention[0]["opened"].get<qint64>() < 45, attention.dump().c_str());
    JSON_COMPARE(entryFor(m_codeA, other)["visits"], Json::array());
}

void LinkTests::views_areRateLimitedPerAddress()
{
    // Page loads with ever new agent texts from one address, as a script would make them:
    // only the address's share of a minute counts (two minutes' at most, when the run
    // spans the turn of one).
    const QString link = makeLink(m_codeA);
    QList<QByteArray> proofs;
    constexpr int loads = 25;
    for (int i = 0; i < loads; ++i)
        proofs.append(pageProof(link, browserAgent + " Variant/" + QByteArray::number(i)));
    waitUntilProofsAreDue();
    for (int i = 0; i < loads; ++i)
        QCOMPARE(
            beacon(link, proofs.at(i), browserAgent + " Variant/" + QByteArray::number(i)), 204);
    flushViews();
    const qint64 counted = entryFor(m_codeA, link)["views"].get<qint64>();
    QVERIFY2(counted <= 20, qPrintable(QString::number(counted)));
}

void LinkTests::views_areCountedByThePagesScriptInARealBrowser()
{
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_qs);
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/setup.sh installs it)");
    const QString link = makeLink(m_codeA);

    // The page's script must pass the page's policy and reach the server, in real time:
    // its proof counts only from a moment after the page was served. A headless browser
    // says so in its agent text and is not counted (mail scanners run one), so the first
    // run speaks as a desktop browser. The browser stays on the page until it is stopped.
    const auto browse = [&](const QByteArray &agent, const std::function<bool()> &until) {
        QTemporaryDir profile;
        QStringList arguments { u"--headless"_qs, u"--disable-gpu"_qs,
            u"--disable-background-networking"_qs, u"--disable-component-update"_qs,
            u"--disable-sync"_qs, u"--no-first-run"_qs, u"--disable-quic"_qs,
            u"--user-data-dir="_qs + profile.path(), u"--ignore-certificate-errors"_qs,
            u"--remote-debugging-port=0"_qs };
        if (geteuid() == 0)
            arguments.append(u"--no-sandbox"_qs);
        if (!agent.isEmpty())
            arguments.append(u"--user-agent="_qs + QString::fromLatin1(agent));
        arguments.append(link);
        QProcess browser;
        browser.start(chromium, arguments);
        QVERIFY(browser.waitForStarted(30000));
        (void)QTest::qWaitFor(until, 20000);
        browser.terminate();
        if (!browser.waitForFinished(10000))
            browser.kill();
        browser.waitForFinished(10000);
    };
    const auto counted = [&] { return entryFor(m_codeA, link)["views"] == Json(1); };
    browse(browserAgent, counted);
    QVERIFY(counted());
    // Neither the headless agent nor the same browser again adds a view, though each stays
    // on the page long enough to send its beacon.
    const auto briefly = [&](const QByteArray &agent) {
        QElapsedTimer shown;
        shown.start();
        browse(agent, [&] { return shown.elapsed() > 6000; });
    };
    briefly({});
    briefly(browserAgent);
    QTest::qWait(1500); // what was counted is written within a second
    JSON_COMPARE(entryFor(m_codeA, link)["views"], Json(1));
}

// Creates the application object whose event loop request() needs to receive its replies.
QTEST_MAIN(LinkTests)
#include "link_tests.moc"
