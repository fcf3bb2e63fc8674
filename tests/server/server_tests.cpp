#include "base/json.h"
#include "https_client.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/throwaway_postgres.h"
#include "test_database.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>
#include <vector>

using vellora::Json;
using vellora::toQString;
using vellora::test::Headers;
using vellora::test::Reply;
using vellora::test::TestCertificateAuthority;

namespace {

const QString serverPath = vellora::test::ReferenceServer::executable();
const QString demoEmail = u"Demo@Vellora.example"_qs;

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A figure of a process's memory in KiB from /proc: "VmRSS" (resident now) or "VmHWM"
// (the most it was resident).
qint64 memoryKiB(qint64 pid, QByteArrayView field)
{
    QFile status(u"/proc/"_qs + QString::number(pid) + u"/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field.toByteArray() + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

qint64 residentKiB(qint64 pid)
{
    return memoryKiB(pid, "VmRSS");
}

// The member names of an object in order, so that a failure shows them.
QString keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys.append(toQString(key));
    return keys.join(u',');
}

QString text(const Json &value)
{
    return vellora::jsonText(value);
}

// The statuses of the whole answers at the start of `bytes`, in order.
QList<int> statusesIn(const QByteArray &bytes)
{
    QList<int> statuses;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0)
            return statuses;
        const QByteArray head = bytes.mid(at, end - at);
        const int status = head.mid(9, 3).toInt();
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (status == 100) {
            at = end + 4;
            continue;
        }
        if (bytes.size() < end + 4 + length)
            return statuses;
        statuses.append(status);
        at = end + 4 + length;
    }
}

QString lastWordOf(const QString &output)
{
    const QStringList words = output.trimmed().split(u'\n').constLast().split(u' ');
    return words.constLast();
}

} // namespace

// The reference server, run as its own process over HTTPS with a test certificate
// authority, the way the client and the demo use it.
class ServerTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signIn_answersWithTheOrganisationsProjects();
    void media_isServedFromTheDataFolder();
    void listing_refusesBadRequestsAndCodes_data();
    void listing_refusesBadRequestsAndCodes();
    void revokedCode_isRefused();
    void lastSyncTime_unchangedGivesEmptyList_changedGivesAll();
    void link_makesAPublicPageOfTheChosenProjects();
    void link_refusesBadRequests_data();
    void link_refusesBadRequests();
    void publicPage_escapesMarkupAndLinksOnlyWebAddresses();
    void organisations_neverSeeEachOthersProjects();
    void bodiesOverOneMebibyte_areRefused();
    void unknownPaths_areNotFound_data();
    void unknownPaths_areNotFound();
    void addCode_printsTheCodeLast();
    void badArguments_exitWithCodeTwo_data();
    void badArguments_exitWithCodeTwo();
    void import_reportsWhereAFileIsWrong();
    void log_namesRequestsButNoSecrets();

    void hugeBody_isRefusedWithoutHoldingIt_data();
    void hugeBody_isRefusedWithoutHoldingIt();
    void slowClients_areClosed_andConnectionsCapped();
    void jsonBombs_stayUnderAMemoryCeiling();
    void slowHeaderFlood_leavesTheDoorOpen_data();
    void slowHeaderFlood_leavesTheDoorOpen();
    void oneAddress_overItsCap_isRefused_andKeepsItsConnections();
    void certificate_isReadAgainOnHangUp();
    void media_servesRanges_data();
    void media_servesRanges();
    void media_revalidatesAndHidesFileNames();
    void dataFolder_readableByOthers_isRefused();
    void tools_refuseAMissingFolderUnlessToldToCreate();
    void codes_areListedAndRevokedByIdOrEmail();
    void links_expireAndAreRevoked();
    void oldDataFolder_isUpgradedInPlace();

    void bystander_isAnsweredWhileBodiesDecode();
    void bystander_isAnsweredWhileSqliteIsLocked();
    void lockedDatabase_answers503WithRetryAfter();
    void connectionCap_closesTheLongestIdleForANewClient();
    void wire_refusesSmuggling_answersOptionsStar_datesInHttpForm();
    void log_neverHoldsAWholeTokenUnderEncodedPaths();
    void signInRefusals_areLoggedAndThrottledAfterABurst();
    void tls_refusesSuitesWithoutForwardSecrecyOrAead();

    // Several servers on one PostgreSQL database.
    void twoServers_shareCodesLinksAndImports();
    void twoServers_serveMediaFromTheDatabase();
    void interruptedImport_leavesNoHalfFile();
    void racingWrites_leaveNoDuplicateAndNoLostRow();
    void newDatabase_isFilledOnceByProcessesStartingTogether();
    void bystander_isAnsweredWhilePostgresIsStopped();
    void lostDatabase_answers503_andRecovers(); // last: it stops the database for a while

private:
    // Adds --database to commands on the shared data folder when the tests run on
    // PostgreSQL.
    QStringList withDatabase(QStringList arguments) const;
    ToolRun runTool(const QStringList &arguments);
    // Starts the commands together and waits for all of them.
    QList<ToolRun> runTogether(const QList<QStringList> &commands);
    Reply request(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {},
        const Headers &headers = {});
    // Starts another server on the data folder with extra options; returns its address.
    // `data`: another data folder than the tests' own, on the same database.
    QString startServer(
        QProcess &process, const QStringList &options, const QString &data = QString());
    // Writes a file into the data folder's media.
    void writeMedia(const QString &name, const QByteArray &bytes);
    // A TLS connection to a server of this test, encrypted, or null.
    std::unique_ptr<QSslSocket> connectTls(const QString &base);
    // Sends `bytes` on `socket` and notes in `order` the tag once a whole answer came;
    // `answers` collects what came.
    void watchAnswers(QSslSocket &socket, const QString &tag, QStringList &order,
        QByteArray &answers, qsizetype expected = 1);
    Reply post(const QString &path, const Json &body);
    Reply listing(const QString &code, const std::optional<Json> &lastSyncTime = std::nullopt);
    QString addCode(const QStringList &extra);
    void importJson(const Json &portfolio);
    QSqlDatabase database();
    QString bodyFor(const QString &text) const;

    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    QString m_data;
    std::unique_ptr<vellora::test::ReferenceServer> m_server;
    QString m_base;
    QString m_codeA; // Northbeam Studio, tied to the demo address
    QString m_codeB; // Quillfield Digital, any address
    vellora::test::HttpsClient m_client { m_ca };
    std::unique_ptr<vellora::test::ThrowawayPostgres> m_postgres;
    QString m_databaseUrl;
};

QStringList ServerTests::withDatabase(QStringList arguments) const
{
    if (!m_databaseUrl.isEmpty() && arguments.contains(m_data)
        && !arguments.contains(u"--database"_qs))
        arguments << u"--database"_qs << m_databaseUrl;
    return arguments;
}

QList<ToolRun> ServerTests::runTogether(const QList<QStringList> &commands)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : commands) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(serverPath, withDatabase(arguments));
    }
    QList<ToolRun> runs;
    for (const auto &process : processes) {
        const bool finished = process->waitForFinished(120000);
        runs.append(
            { finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                QString::fromUtf8(process->readAllStandardOutput()),
                QString::fromUtf8(process->readAllStandardError()) });
    }
    return runs;
}

ToolRun ServerTests::runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(serverPath, withDatabase(arguments));
    if (!process.waitForFinished(120000))
        return {};
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

QString ServerTests::addCode(const QStringList &extra)
{
    const ToolRun run
        = runTool(QStringList { u"add-code"_qs, u"--data"_qs, m_data, u"--create"_qs } + extra);
    if (run.exitCode != 0)
        qWarning() << "add-code failed:" << run.err;
    return run.exitCode == 0 ? lastWordOf(run.out) : QString();
}

void ServerTests::importJson(const Json &portfolio)
{
    const QString path = m_dir.filePath(u"import.json"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(portfolio.dump(2)));
    file.close();
    const ToolRun run = runTool({ u"import"_qs, u"--data"_qs, m_data, path });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
}

QSqlDatabase ServerTests::database()
{
    return vellora::test::openServerDatabase(m_postgres.get(), u"server-tests"_qs, m_data);
}

Reply ServerTests::request(const QByteArray &method, const QString &pathOrUrl,
    const QByteArray &body, const Headers &headers)
{
    return m_client.request(method, pathOrUrl, body, headers);
}

Reply ServerTests::post(const QString &path, const Json &body)
{
    return m_client.post(path, body);
}

Reply ServerTests::listing(const QString &code, const std::optional<Json> &lastSyncTime)
{
    Json body { { "accessCode", vellora::toStdString(code) } };
    if (lastSyncTime)
        body["lastSyncTime"] = *lastSyncTime;
    body["deviceId"] = nullptr;
    return post(u"/project/ListingForApp"_qs, body);
}

void ServerTests::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(QFile::exists(serverPath));
    QVERIFY(m_dir.isValid());
    m_data = m_dir.filePath(u"data"_qs);

    if (qgetenv("VELLORA_TEST_DATABASE") == "postgresql") {
        if (vellora::test::ThrowawayPostgres::binaries().isEmpty())
            QSKIP("PostgreSQL's initdb is not installed (Debian: postgresql); these tests run on "
                  "SQLite only");
        m_postgres = std::make_unique<vellora::test::ThrowawayPostgres>();
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
        const QString failed = vellora::test::createPostgresDatabase(*m_postgres, u"portfolio"_qs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        m_databaseUrl = m_postgres->url(u"portfolio"_qs);
    }

    // The first command fills the new folder with the sample.
    m_codeA = addCode({ u"--email"_qs, demoEmail });
    QVERIFY(!m_codeA.isEmpty());
    m_codeB = addCode({ u"--org"_qs, u"Quillfield Digital"_qs });
    QVERIFY(!m_codeB.isEmpty());

    m_server = std::make_unique<vellora::test::ReferenceServer>(m_ca.server(), m_data);
    m_server->setDatabase(m_databaseUrl);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_base = m_server->baseUrl();
    m_client.setBase(m_base);
}

void ServerTests::cleanupTestCase()
{
    m_server.reset();
    QSqlDatabase::removeDatabase(u"server-tests"_qs);
    QSqlDatabase::removeDatabase(u"server-tests-admin"_qs);
    m_postgres.reset();
}

void ServerTests::signIn_answersWithTheOrganisationsProjects()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Reply reply = post(u"/project/ListingForApp"_qs,
        Json { { "accessCode", vellora::toStdString(m_codeA) }, { "email", "demo@vellora.example" },
            { "deviceId", "test-machine-1" } });
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.contentType.startsWith("application/json"));
    const Json &answer = reply.json;
    QCOMPARE(keysOf(answer), u"message,success,data"_qs);
    QVERIFY(answer["message"].is_string());
    QCOMPARE(text(answer["success"]), text(Json(true)));
    QCOMPARE(keysOf(answer["data"]), u"projects,organizationDetails"_qs);

    const Json &organization = answer["data"]["organizationDetails"];
    QCOMPARE(keysOf(organization), u"_id,name,logo,lastSyncTime"_qs);
    QCOMPARE(text(organization["name"]), text(Json("Northbeam Studio")));
    QVERIFY(organization["lastSyncTime"].is_number_integer());
    const qint64 syncTime = organization["lastSyncTime"].get<qint64>();
    QVERIFY(syncTime >= before && syncTime <= QDateTime::currentMSecsSinceEpoch());
    QVERIFY(toQString(organization["logo"].get<std::string>()).startsWith(m_base + u"/media/"_qs));

    const QString projectKeys
        = u"_id,organizationId,orgCode,name,logo,description,domainId,"
          "platformId,technologyId,duration,teamSize,website,videoLink,"
          "screenShots,iosAppStoreLink,androidPlayStoreLink,clientName,"
          "clientCountry,status,createdDate,updatedDate,deleted,deletedAt,__v"_qs;
    const QString termKeys = u"_id,title,remark,userId,recordType,createdBy,categoryId,status,"
                             "createdDate,updatedDate,deleted,deletedAt,__v"_qs;
    static const QRegularExpression isoDate(
        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z$"_qs);
    const auto isDate = [](const Json &value) {
        return value.is_string() && isoDate.match(toQString(value.get<std::string>())).hasMatch();
    };

    const Json &projects = answer["data"]["projects"];
    QVERIFY(projects.is_array());
    QCOMPARE(projects.size(), std::size_t(24));
    QSet<QString> ids;
    int withVideo = 0;
    int withoutScreens = 0;
    QSet<std::string> domains;
    for (const Json &project : projects) {
        QCOMPARE(keysOf(project), projectKeys);
        for (const char *key : { "_id", "orgCode", "name", "logo", "description", "duration",
                 "teamSize", "website", "videoLink", "iosAppStoreLink", "androidPlayStoreLink",
                 "clientName", "clientCountry", "status" })
            QVERIFY2(project[key].is_string(), key);
        ids.insert(toQString(project["_id"].get<std::string>()));
        QVERIFY(isDate(project["createdDate"]) && isDate(project["updatedDate"]));
        QVERIFY(project["__v"].is_number_integer());
        QCOMPARE(text(project["deleted"]), text(Json(false)));
        QVERIFY(project["screenShots"].is_array());
        for (const Json &shot : project["screenShots"])
            QVERIFY(shot.is_string()
                && shot.get<std::string>().starts_with(vellora::toStdString(m_base)));
        withoutScreens += project["screenShots"].empty() ? 1 : 0;
        withVideo += project["videoLink"].get<std::string>().empty() ? 0 : 1;
        for (const char *list : { "domainId", "platformId", "technologyId" }) {
            QVERIFY(project[list].is_array());
            QVERIFY2(!project[list].empty(), list);
            for (const Json &term : project[list]) {
                QCOMPARE(keysOf(term), termKeys);
                QVERIFY(term["title"].is_string() && term["_id"].is_string());
                QVERIFY(isDate(term["createdDate"]));
                QVERIFY(term["__v"].is_number_integer());
                if (std::string(list) == "domainId")
                    domains.insert(term["title"].get<std::string>());
            }
        }
    }
    QCOMPARE(ids.size(), 24);
    QCOMPARE(withoutScreens, 1);
    QVERIFY(domains.size() >= 5);
    QVERIFY(withVideo > 0 || !QFile::exists(m_data + u"/media/sample-video.mp4"_qs));

    // The order is the same on every answer.
    const Reply again = listing(m_codeA);
    QCOMPARE(again.status, 200);
    for (std::size_t i = 0; i < projects.size(); ++i)
        QCOMPARE(text(again.json["data"]["projects"][i]["_id"]), text(projects[i]["_id"]));

    QSqlQuery device(database());
    QVERIFY(device.exec(
        u"SELECT COUNT(*) FROM access_codes WHERE last_device_id = 'test-machine-1'"_qs));
    QVERIFY(device.next());
    QCOMPARE(device.value(0).toInt(), 1);
}

void ServerTests::media_isServedFromTheDataFolder()
{
    const Json answer = listing(m_codeA).json;
    const QString logo
        = toQString(answer["data"]["organizationDetails"]["logo"].get<std::string>());
    const Reply image = request("GET", logo);
    QCOMPARE(image.status, 200);
    QCOMPARE(image.contentType, QByteArray("image/png"));
    QVERIFY(!QImage::fromData(image.body).isNull());

    for (const Json &project : answer["data"]["projects"]) {
        const QString video = toQString(project["videoLink"].get<std::string>());
        if (video.isEmpty())
            continue;
        const Reply clip = request("GET", video);
        QCOMPARE(clip.status, 200);
        QCOMPARE(clip.contentType, QByteArray("video/mp4"));
        QVERIFY(clip.body.size() > 1000);
        break;
    }
}

void ServerTests::listing_refusesBadRequestsAndCodes_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown code") << u"{\"accessCode\": \"ZZZZZZZZZZZZZZZZZZZZ\"}"_qs << 401
                                  << u"Invalid access code"_qs;
    QTest::newRow("empty code") << u"{\"accessCode\": \"\", \"deviceId\": null}"_qs << 401
                                << u"Invalid access code"_qs;
    // A sign-in (it carries "email") is turned down with "success" false, not signed out.
    QTest::newRow("unknown code at sign-in")
        << u"{\"accessCode\": \"ZZZZZZZZZZZZZZZZZZZZ\", \"email\": \"demo@vellora.example\"}"_qs
        << 200 << u"Invalid access code"_qs;
    QTest::newRow("other e-mail")
        << u"{\"accessCode\": \"%A\", \"email\": \"else@vellora.example\"}"_qs << 200
        << u"This access code belongs to another e-mail address"_qs;
    // A tied code signs in only with its address; naming none is no way around that.
    QTest::newRow("e-mail null at sign-in, tied code")
        << u"{\"accessCode\": \"%A\", \"email\": null}"_qs << 200
        << u"This access code belongs to another e-mail address"_qs;
    QTest::newRow("e-mail empty at sign-in, tied code")
        << u"{\"accessCode\": \"%A\", \"email\": \"\"}"_qs << 200
        << u"This access code belongs to another e-mail address"_qs;
    QTest::newRow("address in other case, code with blanks")
        << u"{\"accessCode\": \"  %a \", \"email\": \" DEMO@vellora.EXAMPLE \"}"_qs << 200
        << QString();
    QTest::newRow("no e-mail, as a synchronisation")
        << u"{\"accessCode\": \"%A\", \"deviceId\": null}"_qs << 200 << QString();
    QTest::newRow("not JSON") << u"accessCode=%A"_qs << 400 << QString();
    QTest::newRow("a list") << u"[\"%A\"]"_qs << 400 << QString();
    QTest::newRow("empty body") << QString() << 400 << QString();
    QTest::newRow("no accessCode")
        << u"{\"email\": \"demo@vellora.example\"}"_qs << 400 << QString();
    QTest::newRow("accessCode a number") << u"{\"accessCode\": 1234}"_qs << 400 << QString();
    QTest::newRow("email a number")
        << u"{\"accessCode\": \"%A\", \"email\": 5}"_qs << 400 << QString();
}

QString ServerTests::bodyFor(const QString &text) const
{
    return QString(text).replace(u"%A"_qs, m_codeA).replace(u"%a"_qs, m_codeA.toLower());
}

void ServerTests::listing_refusesBadRequestsAndCodes()
{
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    const Reply reply = request("POST", u"/project/ListingForApp"_qs, bodyFor(body).toUtf8());
    QCOMPARE(reply.status, status);
    QVERIFY(reply.json.is_object());
    if (status == 200 && message.isEmpty()) {
        QCOMPARE(reply.json["data"]["projects"].size(), std::size_t(24));
        return;
    }
    if (status == 200)
        QVERIFY(reply.json["success"] == Json(false));
    QVERIFY(reply.json["message"].is_string());
    QVERIFY(!reply.json["message"].get<std::string>().empty());
    QVERIFY(!reply.json.contains("data"));
    if (!message.isEmpty())
        QCOMPARE(toQString(reply.json["message"].get<std::string>()), message);
}

void ServerTests::revokedCode_isRefused()
{
    const QString code = addCode({});
    QVERIFY(!code.isEmpty());
    QCOMPARE(listing(code).status, 200);
    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, code }).exitCode, 0);
    const Reply refused = listing(code);
    QCOMPARE(refused.status, 401);
    QCOMPARE(text(refused.json), text(Json({ { "message", "Invalid access code" } })));
    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, code }).exitCode, 1);
    QCOMPARE(listing(m_codeA).status, 200);
}

void ServerTests::lastSyncTime_unchangedGivesEmptyList_changedGivesAll()
{
    const Json first = listing(m_codeA).json;
    const qint64 syncTime = first["data"]["organizationDetails"]["lastSyncTime"].get<qint64>();
    const qint64 syncTimeB
        = listing(m_codeB).json["data"]["organizationDetails"]["lastSyncTime"].get<qint64>();

    for (const Json &since : { Json(std::to_string(syncTime)), Json(syncTime) }) {
        const Reply unchanged = listing(m_codeA, since);
        QCOMPARE(unchanged.status, 200);
        QCOMPARE(text(unchanged.json["success"]), text(Json(true)));
        QVERIFY(unchanged.json["data"]["projects"].is_array());
        QVERIFY(unchanged.json["data"]["projects"].empty());
        QVERIFY(unchanged.json["data"]["organizationDetails"]["lastSyncTime"].get<qint64>()
            >= syncTime);
    }
    // What the client keeps when it never had a time asks for everything.
    QCOMPARE(listing(m_codeA, Json("null")).json["data"]["projects"].size(), std::size_t(24));

    QFile sampleFile(QStringLiteral(VELLORA_SAMPLE_PORTFOLIO));
    QVERIFY(sampleFile.open(QIODevice::ReadOnly));
    Json sample = Json::parse(sampleFile.readAll().toStdString());
    sample["organizations"][0]["projects"][0]["description"] = "Rewritten after a review.";
    importJson(sample);

    const Reply changed = listing(m_codeA, Json(std::to_string(syncTime)));
    QCOMPARE(changed.status, 200);
    const Json &projects = changed.json["data"]["projects"];
    QCOMPARE(projects.size(), std::size_t(24));
    QCOMPARE(text(projects[0]["description"]), text(Json("Rewritten after a review.")));
    QCOMPARE(text(projects[0]["__v"]), text(Json(1)));
    QCOMPARE(text(projects[1]["__v"]), text(Json(0)));

    // The other organisation did not change.
    QVERIFY(listing(m_codeB, Json(syncTimeB)).json["data"]["projects"].empty());
}

void ServerTests::link_makesAPublicPageOfTheChosenProjects()
{
    const Json projects = listing(m_codeA).json["data"]["projects"];
    const Json chosen = Json::array({ projects[5]["_id"], projects[2]["_id"] });
    const Reply reply = post(u"/project/addProjectIds/"_qs,
        Json { { "projectIds", chosen }, { "accessCode", vellora::toStdString(m_codeA) } });
    QCOMPARE(reply.status, 200);
    QCOMPARE(keysOf(reply.json), u"message,success,data"_qs);
    QCOMPARE(text(reply.json["success"]), text(Json(true)));
    const QString link = toQString(reply.json["data"].get<std::string>());
    static const QRegularExpression linkPattern(
        u"^(https://localhost:\\d+)/portfolio/[A-Za-z0-9_-]{22}$"_qs);
    const auto match = linkPattern.match(link);
    QVERIFY2(match.hasMatch(), qPrintable(link));
    QCOMPARE(match.captured(1), m_base);

    const Reply second = post(u"/project/addProjectIds/"_qs,
        Json { { "projectIds", chosen }, { "accessCode", vellora::toStdString(m_codeA) } });
    QVERIFY(second.json["data"] != reply.json["data"]);

    const Reply page = request("GET", link);
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);
    const QString fifth = toQString(projects[5]["name"].get<std::string>());
    const QString third = toQString(projects[2]["name"].get<std::string>());
    QVERIFY(html.contains(u"Northbeam Studio"_qs));
    QVERIFY(html.indexOf(fifth) >= 0 && html.indexOf(fifth) < html.indexOf(third));
    QVERIFY(!html.contains(toQString(projects[0]["name"].get<std::string>())));
    QVERIFY(html.contains(u"<meta name=\"viewport\""_qs));

    QCOMPARE(request("GET", u"/portfolio/AAAAAAAAAAAAAAAAAAAAAA"_qs).status, 404);
}

void ServerTests::link_refusesBadRequests_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");

    QTest::newRow("empty list") << u"{\"projectIds\": [], \"accessCode\": \"%A\"}"_qs << 400;
    QTest::newRow("unknown id")
        << u"{\"projectIds\": [\"000000000000000000000000\"], \"accessCode\": \"%A\"}"_qs << 400;
    QTest::newRow("ids not a list")
        << u"{\"projectIds\": \"%P\", \"accessCode\": \"%A\"}"_qs << 400;
    QTest::newRow("id not a text") << u"{\"projectIds\": [7], \"accessCode\": \"%A\"}"_qs << 400;
    QTest::newRow("no ids") << u"{\"accessCode\": \"%A\"}"_qs << 400;
    QTest::newRow("unknown code") << u"{\"projectIds\": [\"%P\"], \"accessCode\": \"NOPE\"}"_qs
                                  << 401;
    QTest::newRow("not JSON") << u"{projectIds"_qs << 400;
}

void ServerTests::link_refusesBadRequests()
{
    QFETCH(QString, body);
    QFETCH(int, status);
    const auto firstId = listing(m_codeA).json["data"]["projects"][0]["_id"].get<std::string>();
    const QString text = bodyFor(body).replace(u"%P"_qs, toQString(firstId));
    const Reply reply = request("POST", u"/project/addProjectIds/"_qs, text.toUtf8());
    QCOMPARE(reply.status, status);
    QVERIFY(reply.json["message"].is_string());
}

void ServerTests::publicPage_escapesMarkupAndLinksOnlyWebAddresses()
{
    const std::string name = "<script>alert('x')</script> & \"Quotes\"";
    importJson(Json { { "organizations",
        Json::array({ Json {
            { "name", "Northbeam Studio" },
            { "code", "NBS" },
            { "logo", "northbeam-studio-logo.png" },
            { "projects",
                Json::array({ Json { { "name", name }, { "description", "<b>bold</b> claims" },
                    { "clientName", "<img src=x onerror=alert(1)>" },
                    { "domains", Json::array({ "<i>Domain</i>" }) },
                    { "website", "https://site.example.com/a?x=1&y=2" },
                    { "iosAppStoreLink", "https://apps.example.com/ios/markup" } } }) },
        } }) } });

    // Defence in depth: a link that reached the database some other way is still not a link.
    QSqlQuery update(database());
    QVERIFY(
        update.prepare(u"UPDATE projects SET ios_link = 'javascript:alert(1)' WHERE name = ?"_qs));
    update.addBindValue(toQString(name));
    QVERIFY(update.exec());

    const Json projects = listing(m_codeA).json["data"]["projects"];
    std::string id;
    for (const Json &project : projects) {
        if (project["name"] == name)
            id = project["_id"].get<std::string>();
    }
    QVERIFY(!id.empty());
    const Reply link = post(u"/project/addProjectIds/"_qs,
        Json { { "projectIds", Json::array({ id }) },
            { "accessCode", vellora::toStdString(m_codeA) } });
    QCOMPARE(link.status, 200);
    const Reply page = request("GET", toQString(link.json["data"].get<std::string>()));
    QCOMPARE(page.status, 200);
    const QString html = QString::fromUtf8(page.body);

    QVERIFY(html.contains(
        u"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Quotes&quot;"_qs));
    QVERIFY(html.contains(u"&lt;b&gt;bold&lt;/b&gt; claims"_qs));
    QVERIFY(html.contains(u"&lt;img src=x onerror=alert(1)&gt;"_qs));
    QVERIFY(html.contains(u"&lt;i&gt;Domain&lt;/i&gt;"_qs));
    QVERIFY(html.contains(u"href=\"https://site.example.com/a?x=1&amp;y=2\""_qs));
    // The page's own view counter is its only script.
    QCOMPARE(html.count(u"<script"_qs), 1);
    QVERIFY(!html.contains(u"<b>"_qs));
    QVERIFY(!html.contains(u"javascript:"_qs));
}

void ServerTests::organisations_neverSeeEachOthersProjects()
{
    const Json a = listing(m_codeA).json["data"];
    const Json b = listing(m_codeB).json["data"];
    QCOMPARE(text(b["organizationDetails"]["name"]), text(Json("Quillfield Digital")));
    QCOMPARE(b["projects"].size(), std::size_t(3));
    QSet<std::string> idsOfA;
    QSet<std::string> termsOfA;
    for (const Json &project : a["projects"]) {
        idsOfA.insert(project["_id"].get<std::string>());
        for (const Json &term : project["domainId"])
            termsOfA.insert(term["_id"].get<std::string>());
    }
    for (const Json &project : b["projects"]) {
        QVERIFY(!idsOfA.contains(project["_id"].get<std::string>()));
        QCOMPARE(text(project["orgCode"]), text(Json("QFD")));
        for (const Json &term : project["domainId"])
            QVERIFY(!termsOfA.contains(term["_id"].get<std::string>()));
    }

    const auto link = [this](const QString &code, const Json &id) {
        return post(u"/project/addProjectIds/"_qs,
            Json { { "projectIds", Json::array({ id }) },
                { "accessCode", vellora::toStdString(code) } });
    };
    QCOMPARE(link(m_codeB, a["projects"][0]["_id"]).status, 400);
    QCOMPARE(link(m_codeA, b["projects"][0]["_id"]).status, 400);
    QCOMPARE(link(m_codeB, b["projects"][0]["_id"]).status, 200);
}

void ServerTests::bodiesOverOneMebibyte_areRefused()
{
    const QByteArray start = "{\"accessCode\": \"" + m_codeA.toLatin1() + "\"}";
    const qsizetype limit = 1024 * 1024;
    QByteArray atLimit = start + QByteArray(limit - start.size(), ' ');
    QCOMPARE(request("POST", u"/project/ListingForApp"_qs, atLimit).status, 200);
    const Reply over = request("POST", u"/project/ListingForApp"_qs, atLimit + ' ');
    QCOMPARE(over.status, 413);
    QVERIFY(over.json["message"].is_string());
}

void ServerTests::unknownPaths_areNotFound_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");

    QTest::newRow("unknown") << QByteArray("GET") << u"/nothing/here"_qs;
    QTest::newRow("database beside media") << QByteArray("GET") << u"/media/..%2Fportfolio.db"_qs;
    QTest::newRow("encoded dots") << QByteArray("GET") << u"/media/%2E%2E%2Fportfolio.db"_qs;
    QTest::newRow("hidden name") << QByteArray("GET") << u"/media/.hidden"_qs;
    QTest::newRow("missing media") << QByteArray("GET") << u"/media/none.png"_qs;
    QTest::newRow("malformed link") << QByteArray("GET") << u"/portfolio/short"_qs;
    QTest::newRow("media through an encoded slash")
        << QByteArray("GET") << u"/portfolio/..%2fmedia%2fnone.png"_qs;
}

void ServerTests::unknownPaths_areNotFound()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QCOMPARE(request(method, path).status, 404);
}

void ServerTests::addCode_printsTheCodeLast()
{
    const ToolRun run = runTool({ u"add-code"_qs, u"--data"_qs, m_data, u"--email"_qs,
        u"sales@vellora.example"_qs, u"--org"_qs, u"Northbeam Studio"_qs });
    QCOMPARE(run.exitCode, 0);
    static const QRegularExpression codePattern(u"^[2-9A-HJ-NP-Z]{20}$"_qs);
    const QString code = lastWordOf(run.out);
    QVERIFY2(codePattern.match(code).hasMatch(), qPrintable(run.out));
    QVERIFY(code != m_codeA && code != m_codeB);
    QCOMPARE(run.out.count(code), 1);

    // Only hashes are kept.
    QByteArray stored;
    if (m_postgres) {
        QSqlQuery rows(database());
        QVERIFY(rows.exec(u"SELECT CAST(c AS TEXT) FROM access_codes c"_qs));
        while (rows.next())
            stored += rows.value(0).toString().toUtf8();
        QVERIFY(!stored.isEmpty());
    } else {
        QFile file(m_data + u"/portfolio.db"_qs);
        QVERIFY(file.open(QIODevice::ReadOnly));
        stored = file.readAll();
    }
    for (const QString &secret : { code, m_codeA, m_codeB })
        QVERIFY(!stored.contains(secret.toLatin1()));
}

void ServerTests::badArguments_exitWithCodeTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString data = u"%DATA"_qs;
    const QStringList tls { u"--cert"_qs, u"%CERT"_qs, u"--key"_qs, u"%KEY"_qs };

    QTest::newRow("unknown option") << QStringList { u"--bogus"_qs };
    QTest::newRow("unknown command") << QStringList { u"frobnicate"_qs };
    QTest::newRow("serve without data") << tls;
    QTest::newRow("listen without port")
        << QStringList { u"--data"_qs, data, u"--listen"_qs, u"nowhere"_qs } + tls;
    QTest::newRow("listen on a name")
        << QStringList { u"--data"_qs, data, u"--listen"_qs, u"example.org:9002"_qs } + tls;
    QTest::newRow("port too big") << QStringList {
        u"--data"_qs, data, u"--listen"_qs, u"127.0.0.1:70000"_qs
    } + tls;
    QTest::newRow("plain http public address") << QStringList {
        u"--data"_qs, data, u"--public-url"_qs, u"http://portfolio.example.org"_qs
    } + tls;
    QTest::newRow("add-code without data") << QStringList { u"add-code"_qs };
    QTest::newRow("add-code bad e-mail")
        << QStringList { u"add-code"_qs, u"--data"_qs, data, u"--email"_qs, u"not-an-address"_qs };
    // The client would refuse to sign in with it.
    QTest::newRow("add-code e-mail with plus") << QStringList { u"add-code"_qs, u"--data"_qs, data,
        u"--email"_qs, u"ada+x@example.com"_qs };
    QTest::newRow("add-code unknown organisation")
        << QStringList { u"add-code"_qs, u"--data"_qs, data, u"--org"_qs, u"Nobody Ltd"_qs };
    QTest::newRow("revoke-code without code")
        << QStringList { u"revoke-code"_qs, u"--data"_qs, data };
    // A password on the command line would show in the process list.
    QTest::newRow("database with password") << QStringList { u"list-codes"_qs, u"--data"_qs, data,
        u"--database"_qs, u"postgresql://vellora:secret@localhost/vellora"_qs };
    QTest::newRow("database of another kind") << QStringList { u"list-codes"_qs, u"--data"_qs, data,
        u"--database"_qs, u"mysql://vellora@localhost/vellora"_qs };
    QTest::newRow("database without a name") << QStringList { u"list-codes"_qs, u"--data"_qs, data,
        u"--database"_qs, u"postgresql://vellora@localhost"_qs };
    QTest::newRow("import two files")
        << QStringList { u"import"_qs, u"--data"_qs, data, u"a.json"_qs, u"b.json"_qs };
}

void ServerTests::badArguments_exitWithCodeTwo()
{
    QFETCH(QStringList, arguments);
    for (QString &argument : arguments) {
        argument.replace(u"%DATA"_qs, m_data)
            .replace(u"%CERT"_qs, m_ca.server().certificatePath)
            .replace(u"%KEY"_qs, m_ca.server().keyPath);
    }
    const ToolRun run = runTool(arguments);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err.trimmed().count(u'\n'), 0);
    QVERIFY(run.err.startsWith(u"vellora-server: "_qs));
    QVERIFY(run.out.isEmpty());
}

void ServerTests::import_reportsWhereAFileIsWrong()
{
    const QString path = m_dir.filePath(u"wrong.json"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"organizations": [{"name": "Northbeam Studio",
        "projects": [{"name": "Fine"}, {"name": "Odd", "teamSize": 5}]}]})");
    file.close();
    const ToolRun run = runTool({ u"import"_qs, u"--data"_qs, m_data, path });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(u"organizations[0].projects[1].teamSize"_qs), qPrintable(run.err));
    // Nothing of a refused file is kept.
    const Json names = listing(m_codeA).json["data"]["projects"];
    for (const Json &project : names)
        QVERIFY(project["name"] != "Fine");
}

void ServerTests::log_namesRequestsButNoSecrets()
{
    QTRY_VERIFY(m_server->log().contains(u"POST /project/addProjectIds/ 200"_qs));
    static const QRegularExpression line(u"POST /project/ListingForApp 401 \\d+ ms"_qs);
    QVERIFY(line.match(m_server->log()).hasMatch());
    QVERIFY(m_server->log().contains(u"GET /nothing/here 404"_qs));
    QVERIFY(m_server->log().contains(u"413"_qs));
    for (const QString &secret : { m_codeA, m_codeB, m_codeA.toLower() })
        QVERIFY(!m_server->log().contains(secret));
    QVERIFY(!m_server->log().contains(u"demo@vellora.example"_qs, Qt::CaseInsensitive));

    // A public page's token is all that protects it, and a path cannot write a line.
    const auto firstId = listing(m_codeA).json["data"]["projects"][0]["_id"];
    const QString link = toQString(post(u"/project/addProjectIds/"_qs,
        Json { { "projectIds", Json::array({ firstId }) },
            { "accessCode", vellora::toStdString(m_codeA) } })
                                       .json["data"]
                                       .get<std::string>());
    const QString token = link.section(u'/', -1);
    QCOMPARE(request("GET", link).status, 200);
    request("GET", link + u"%0A2030-01-01T00:00:00.000 GET /forged 200 0 ms"_qs);
    QTRY_VERIFY(m_server->log().contains(u"GET /portfolio/"_qs + token.left(6) + u"... 200"_qs));
    const QString log = m_server->log();
    QVERIFY(!log.contains(token));
    static const QRegularExpression lineStart(u"^\\d{4}-\\d\\d-\\d\\dT"_qs);
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        QVERIFY2(lineStart.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(!line.contains(u"/forged"_qs) || line.contains(u"\\x0a"_qs), qPrintable(line));
    }
}

QString ServerTests::startServer(QProcess &process, const QStringList &options, const QString &data)
{
    QStringList arguments { u"--data"_qs, data.isEmpty() ? m_data : data, u"--listen"_qs,
        u"127.0.0.1:0"_qs, u"--cert"_qs, m_ca.server().certificatePath, u"--key"_qs,
        m_ca.server().keyPath };
    if (!data.isEmpty() && !m_databaseUrl.isEmpty())
        arguments << u"--database"_qs << m_databaseUrl;
    process.start(serverPath, withDatabase(arguments + options));
    static const QRegularExpression ready(u"public address (https://localhost:\\d+)\\)"_qs);
    QString output;
    QDeadlineTimer deadline(60000);
    while (!ready.match(output).hasMatch() && !deadline.hasExpired()
        && process.waitForReadyRead(int(deadline.remainingTime())))
        output += QString::fromUtf8(process.readAllStandardOutput());
    return ready.match(output).captured(1);
}

std::unique_ptr<QSslSocket> ServerTests::connectTls(const QString &base)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(m_ca.caCertificates());
    socket->setSslConfiguration(tls);
    socket->connectToHostEncrypted(u"127.0.0.1"_qs, quint16(QUrl(base).port()), u"localhost"_qs);
    if (!socket->waitForEncrypted(15000))
        return nullptr;
    return socket;
}

void ServerTests::hugeBody_isRefusedWithoutHoldingIt_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("declared length") << false;
    QTest::newRow("chunked") << true;
}

void ServerTests::hugeBody_isRefusedWithoutHoldingIt()
{
    QFETCH(bool, chunked);
    QProcess server;
    const QString base = startServer(server, {});
    QVERIFY(!base.isEmpty());
    const QString listingUrl = base + u"/project/ListingForApp"_qs;
    const QByteArray body = "{\"accessCode\": \"" + m_codeA.toLatin1() + "\"}";
    // TLS, the database and the kept listing are all in place before the baseline.
    QCOMPARE(request("POST", listingUrl, body).status, 200);
    const qint64 baseline = residentKiB(server.processId());
    QVERIFY(baseline > 0);

    const auto upload = connectTls(base);
    QVERIFY(upload);
    constexpr qint64 total = 200 * 1024 * 1024;
    const QByteArray piece(1024 * 1024, ' ');
    qint64 sent = 0;
    qint64 peak = baseline;
    bool closed = false;
    QByteArray answer;
    const auto feed = [&] {
        while (!closed && sent < total && upload->bytesToWrite() < 4 * piece.size()) {
            upload->write(
                chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
            sent += piece.size();
        }
    };
    connect(upload.get(), &QSslSocket::bytesWritten, this, feed);
    connect(upload.get(), &QSslSocket::readyRead, this, [&] { answer += upload->readAll(); });
    connect(upload.get(), &QSslSocket::disconnected, this, [&] { closed = true; });
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this,
        [&] { peak = std::max(peak, residentKiB(server.processId())); });
    sampler.start(10);

    upload->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                  "Content-Type: application/json\r\n"
        + (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n")
                   : "Content-Length: " + QByteArray::number(total) + "\r\n\r\n"));
    feed();
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 8 * piece.size() || closed, 30000);
    // The refusal is read before anything else blocks this thread: the server stops
    // reading a while after it, and a reset from then on would drop the unread answer.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.isEmpty() || closed, 30000);
    // Another client is served while the body keeps coming.
    QCOMPARE(request("POST", listingUrl, body).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(closed || (sent == total && upload->bytesToWrite() == 0), 120000);
    sampler.stop();

    QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(200).constData());
    const qint64 growthKiB = peak - baseline;
    qInfo() << "sent" << sent / (1024 * 1024) << "MiB; server memory grew by" << growthKiB << "KiB";
#ifndef VELLORA_SANITIZED // the address sanitizer holds freed memory back for a while
    QVERIFY2(growthKiB < 32 * 1024, qPrintable(QString::number(growthKiB)));
#endif
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::slowClients_areClosed_andConnectionsCapped()
{
    QProcess server;
    const QString base = startServer(server,
        { u"--idle-timeout"_qs, u"2"_qs, u"--request-timeout"_qs, u"2"_qs, u"--max-connections"_qs,
            u"4"_qs });
    QVERIFY(!base.isEmpty());
    // A client that never starts its TLS handshake.
    QTcpSocket mute;
    mute.connectToHost(u"127.0.0.1"_qs, quint16(QUrl(base).port()));
    QVERIFY(mute.waitForConnected(10000));
    const auto trickling = connectTls(base);
    const auto silent = connectTls(base);
    const auto busy = connectTls(base);
    QVERIFY(trickling && silent && busy);

    trickling->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n");
    QTimer drip;
    connect(&drip, &QTimer::timeout, this, [&] {
        if (trickling->state() == QAbstractSocket::ConnectedState)
            trickling->write("X-Slow: 1\r\n");
    });
    drip.start(200);
    busy->write("GET /nothing/here HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += busy->readAll()).startsWith("HTTP/1.1 404 "));

    // Bytes that keep coming do not keep a request that never ends alive.
    QTRY_COMPARE_WITH_TIMEOUT(mute.state(), QAbstractSocket::UnconnectedState, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(trickling->state(), QAbstractSocket::UnconnectedState, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(busy->state(), QAbstractSocket::UnconnectedState, 30000);
    drip.stop();

    // Room again once they are gone.
    const auto later = connectTls(base);
    QVERIFY(later);
    later->write("GET /nothing/here HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    answer.clear();
    QTRY_VERIFY((answer += later->readAll()).startsWith("HTTP/1.1 404 "));
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::jsonBombs_stayUnderAMemoryCeiling()
{
    QProcess server;
    // All 32 come from this one address, beside the tests' own kept connection.
    const QString base = startServer(server, { u"--max-connections-per-address"_qs, u"64"_qs });
    QVERIFY(!base.isEmpty());
    // Small bodies whose parsed form would be many times their size, each sent by 32
    // clients at once before anyone is known.
    QByteArray nested(1024 * 1024 - 16, '[');
    QByteArray objects = "[";
    while (objects.size() < 1024 * 1024 - 16)
        objects += "{},";
    objects += "{}]";
    const QByteArray listing = "{\"accessCode\": \"" + m_codeA.toLatin1() + "\"}";
    const QByteArray trailingNul = listing + QByteArray("\0garbage{{{", 11);
    const QByteArray bombs[] = { nested, objects, trailingNul };
    QCOMPARE(request("POST", base + u"/project/ListingForApp"_qs, listing.left(10)).status, 400);
    const qint64 baseline = residentKiB(server.processId());
    QVERIFY(baseline > 0);
    for (const QByteArray &bomb : bombs) {
        std::vector<std::unique_ptr<QSslSocket>> clients;
        QList<QByteArray> answers(32);
        QStringList order;
        for (int i = 0; i < 32; ++i) {
            clients.push_back(connectTls(base));
            QVERIFY(clients.back());
            watchAnswers(*clients.back(), QString::number(i), order, answers[i]);
        }
        for (const auto &client : clients)
            client->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                          "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 32, 60000);
        for (const QByteArray &answer : std::as_const(answers))
            QCOMPARE(statusesIn(answer), QList<int> { 400 });
    }
    const qint64 peak = memoryKiB(server.processId(), "VmHWM");
    qInfo() << "resident at most" << peak / 1024 << "MiB; baseline" << baseline / 1024
            << "MiB, after" << residentKiB(server.processId()) / 1024 << "MiB";
#ifndef VELLORA_SANITIZED // the address sanitizer holds freed memory back for a while
    // Given back once they are answered.
    QTRY_VERIFY_WITH_TIMEOUT(residentKiB(server.processId()) < baseline + 48 * 1024, 10000);
    QVERIFY2(peak < 200 * 1024, qPrintable(QString::number(peak)));
#endif
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::slowHeaderFlood_leavesTheDoorOpen_data()
{
    QTest::addColumn<bool>("inHandshake");
    QTest::newRow("slow heads") << false;
    QTest::newRow("stuck handshakes") << true;
}

void ServerTests::slowHeaderFlood_leavesTheDoorOpen()
{
    QFETCH(bool, inHandshake);
    QProcess server;
    const QString base = startServer(server, {});
    QVERIFY(!base.isEmpty());
    const quint16 port = quint16(QUrl(base).port());
    // 8 addresses with 32 connections each fill the 256 slots, and come back when closed:
    // in their heads, one header line every 2 seconds, or stuck in the TLS handshake.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    bool flooding = true;
    std::function<void(int)> attack = [&](int slot) {
        const QHostAddress from(u"127.0.0."_qs + QString::number(2 + slot / 32));
        auto socket = inHandshake ? std::make_unique<QTcpSocket>() : std::make_unique<QSslSocket>();
        socket->bind(from);
        QTcpSocket *raw = socket.get();
        connect(raw, &QTcpSocket::disconnected, this, [&, slot] {
            if (flooding)
                QTimer::singleShot(50, this, [&, slot] { attack(slot); });
        });
        if (inHandshake) {
            // The first bytes of a ClientHello, and nothing more.
            connect(
                raw, &QTcpSocket::connected, this, [raw] { raw->write("\x16\x03\x01\x02", 4); });
            raw->connectToHost(QHostAddress::LocalHost, port);
        } else {
            auto *tls = static_cast<QSslSocket *>(raw);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates(m_ca.caCertificates());
            tls->setSslConfiguration(config);
            connect(tls, &QSslSocket::encrypted, this,
                [tls] { tls->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n"); });
            tls->connectToHostEncrypted(u"127.0.0.1"_qs, port, u"localhost"_qs);
        }
        flood[size_t(slot)] = std::move(socket);
    };
    flood.resize(256);
    for (int slot = 0; slot < 256; ++slot)
        attack(slot);
    QTimer drip;
    connect(&drip, &QTimer::timeout, this, [&] {
        for (const auto &socket : flood) {
            if (!inHandshake && socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->write("X-Slow: 1\r\n");
        }
    });
    drip.start(2000);
    const auto cleanup = qScopeGuard([&] {
        flooding = false;
        drip.stop();
        flood.clear();
        server.terminate();
        server.waitForFinished(10000);
    });
    QTest::qWait(3000); // the slots fill

    // A client from a ninth address, over and over.
    constexpr int tries = 20;
    int served = 0;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer clock;
        clock.start();
        QSslSocket client;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(m_ca.caCertificates());
        client.setSslConfiguration(config);
        client.bind(QHostAddress(u"127.0.0.10"_qs));
        QByteArray answer;
        connect(&client, &QSslSocket::encrypted, this, [&] {
            client.write("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        });
        connect(&client, &QSslSocket::readyRead, this, [&] { answer += client.readAll(); });
        client.connectToHostEncrypted(u"127.0.0.1"_qs, port, u"localhost"_qs);
        (void)QTest::qWaitFor(
            [&] { return !statusesIn(answer).isEmpty() || clock.elapsed() > 1000; });
        if (statusesIn(answer) == QList<int> { 200 } && clock.elapsed() <= 1000)
            ++served;
        QTest::qWait(250);
    }
    qInfo() << "served within a second:" << served << "of" << tries;
    QVERIFY2(served >= tries * 95 / 100, qPrintable(QString::number(served)));
}

void ServerTests::oneAddress_overItsCap_isRefused_andKeepsItsConnections()
{
    QProcess server;
    const QString base = startServer(server, { u"--max-connections-per-address"_qs, u"4"_qs });
    QVERIFY(!base.isEmpty());
    std::vector<std::unique_ptr<QSslSocket>> kept;
    const auto ask = [&](QSslSocket &socket) {
        socket.write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QByteArray answer;
        return QTest::qWaitFor([&] {
            answer += socket.readAll();
            return statusesIn(answer) == QList<int> { 200 };
        });
    };
    for (int i = 0; i < 4; ++i) {
        kept.push_back(connectTls(base));
        QVERIFY(kept.back());
        QVERIFY(ask(*kept.back()));
    }
    // More from the same address are turned away, again and again, and the established
    // ones are served all the while; another address is not held to this one's cap.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(!connectTls(base));
        for (const auto &socket : kept) {
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
            QVERIFY(ask(*socket));
        }
    }
    QSslSocket other;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(m_ca.caCertificates());
    other.setSslConfiguration(config);
    other.bind(QHostAddress(u"127.0.0.2"_qs));
    other.connectToHostEncrypted(u"127.0.0.1"_qs, quint16(QUrl(base).port()), u"localhost"_qs);
    QVERIFY(other.waitForEncrypted(15000));
    QVERIFY(ask(other));
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::certificate_isReadAgainOnHangUp()
{
    const QString cert = m_dir.filePath(u"hup-cert.pem"_qs);
    const QString key = m_dir.filePath(u"hup-key.pem"_qs);
    const auto place = [&](const TestCertificateAuthority::Leaf &leaf) {
        QFile::remove(cert);
        QFile::remove(key);
        return QFile::copy(leaf.certificatePath, cert) && QFile::copy(leaf.keyPath, key);
    };
    QVERIFY(place(m_ca.server()));
    QProcess server;
    const QString base = startServer(server, { u"--cert"_qs, cert, u"--key"_qs, key });
    QVERIFY(!base.isEmpty());
    const auto presented = [&] {
        const auto socket = connectTls(base);
        return socket ? socket->peerCertificate() : QSslCertificate();
    };
    const QSslCertificate first = presented();
    QVERIFY(!first.isNull());
    const auto kept = connectTls(base);
    QVERIFY(kept);

    const TestCertificateAuthority::Leaf renewed
        = m_ca.issue(u"renewed"_qs, { u"localhost"_qs, u"127.0.0.1"_qs }, 30);
    QVERIFY(place(renewed));
    QCOMPARE(::kill(pid_t(server.processId()), SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(presented() != first, 10000);
    const QSslCertificate second = presented();
    QCOMPARE(second, QSslCertificate::fromPath(cert).constFirst());
    // A connection made before goes on.
    kept->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    QTRY_COMPARE((answer += kept->readAll(), statusesIn(answer)), QList<int> { 200 });

    // A pair that cannot be read leaves the one in use.
    QFile broken(key);
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a key");
    broken.close();
    QCOMPARE(::kill(pid_t(server.processId()), SIGHUP), 0);
    QTest::qWait(500);
    QCOMPARE(presented(), second);
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QVERIFY(QString::fromUtf8(server.readAllStandardError())
                .contains(u"Kept the certificate in use"_qs));
}

void ServerTests::media_servesRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");

    const QString logo = toQString(
        listing(m_codeA).json["data"]["organizationDetails"]["logo"].get<std::string>());
    const qint64 size = request("GET", logo).body.size();
    QVERIFY(size > 1000);
    const auto number = [](qint64 value) { return QByteArray::number(value); };
    QTest::newRow("first bytes") << QByteArray("bytes=0-99") << 206 << 0LL << 99LL;
    QTest::newRow("middle") << QByteArray("bytes=500-899") << 206 << 500LL << 899LL;
    QTest::newRow("suffix") << QByteArray("bytes=-64") << 206 << size - 64 << size - 1;
    QTest::newRow("open end") << "bytes=" + number(size - 10) + "-" << 206 << size - 10 << size - 1;
    QTest::newRow("end past the size")
        << "bytes=0-" + number(size + 1000) << 206 << 0LL << size - 1;
    QTest::newRow("start past the end") << "bytes=" + number(size) + "-" << 416 << 0LL << 0LL;
    QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 416 << 0LL << 0LL;
    // Answered with the whole file, as a server may.
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,4-5") << 200 << 0LL << size - 1;
    QTest::newRow("reversed") << QByteArray("bytes=9-3") << 200 << 0LL << size - 1;
    QTest::newRow("other unit") << QByteArray("items=0-1") << 200 << 0LL << size - 1;
}

void ServerTests::media_servesRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    const QString logo = toQString(
        listing(m_codeA).json["data"]["organizationDetails"]["logo"].get<std::string>());
    const QByteArray whole = request("GET", logo).body;

    const Reply part = request("GET", logo, {}, { { "Range", range } });
    QCOMPARE(part.status, status);
    if (status == 416) {
        QCOMPARE(part.header("Content-Range"), "bytes */" + QByteArray::number(whole.size()));
        return;
    }
    QCOMPARE(part.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(part.contentType, QByteArray("image/png"));
    QCOMPARE(part.body, whole.mid(first, last - first + 1));
    if (status == 206) {
        QCOMPARE(part.header("Content-Range"),
            "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(whole.size()));
    }
}

void ServerTests::media_revalidatesAndHidesFileNames()
{
    const QString logo = toQString(
        listing(m_codeA).json["data"]["organizationDetails"]["logo"].get<std::string>());
    // Not the file's name, which the sample made from the organisation's.
    static const QRegularExpression publicName(u"/media/[0-9a-f]{32}\\.png$"_qs);
    QVERIFY2(publicName.match(logo).hasMatch(), qPrintable(logo));
    QVERIFY(QFile::exists(m_data + u"/media/northbeam-studio-logo.png"_qs));
    QCOMPARE(request("GET", u"/media/northbeam-studio-logo.png"_qs).status, 404);

    const Reply whole = request("GET", logo);
    QCOMPARE(whole.status, 200);
    const QByteArray etag = whole.header("ETag");
    QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
    QVERIFY(!whole.header("Last-Modified").isEmpty());
    QVERIFY(whole.header("Cache-Control").contains("max-age="));

    const Reply unchanged = request("GET", logo, {}, { { "If-None-Match", etag } });
    QCOMPARE(unchanged.status, 304);
    QVERIFY(unchanged.body.isEmpty());
    QCOMPARE(
        request("GET", logo, {}, { { "If-Modified-Since", whole.header("Last-Modified") } }).status,
        304);
    // A date in the future is no valid date: the field is ignored, the file sent.
    QCOMPARE(request("GET", logo, {}, { { "If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT" } })
                 .status,
        200);
    // A range of a file that changed since is never mixed with the old copy.
    const Reply changed
        = request("GET", logo, {}, { { "Range", "bytes=0-9" }, { "If-Range", "\"other\"" } });
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.body, whole.body);
}

void ServerTests::dataFolder_readableByOthers_isRefused()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"data"_qs);
    const QString file = dir.filePath(u"solo.json"_qs);
    QFile portfolio(file);
    QVERIFY(portfolio.open(QIODevice::WriteOnly));
    portfolio.write(R"({"organizations": [{"name": "Solo"}]})");
    portfolio.close();
    QCOMPARE(
        runTool({ u"import"_qs, u"--data"_qs, folder, u"--create"_qs, u"--no-sample"_qs, file })
            .exitCode,
        0);

    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    const QString database = folder + u"/portfolio.db"_qs;
    QVERIFY(!(QFileInfo(folder).permissions() & others));
    QVERIFY(!(QFileInfo(database).permissions() & others));

    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QStringList serve { u"--data"_qs, folder, u"--listen"_qs, u"127.0.0.1:0"_qs, u"--cert"_qs,
        m_ca.server().certificatePath, u"--key"_qs, m_ca.server().keyPath };
    QVERIFY(QFile::setPermissions(
        folder, owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    for (const QStringList &arguments :
        { QStringList { u"list-codes"_qs, u"--data"_qs, folder }, serve }) {
        const ToolRun refused = runTool(arguments);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(u"chmod -R go= "_qs + folder), qPrintable(refused.err));
    }

    QVERIFY(QFile::setPermissions(folder, owner));
    QVERIFY(QFile::setPermissions(
        database, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const ToolRun refused = runTool({ u"list-codes"_qs, u"--data"_qs, folder });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(database), qPrintable(refused.err));

    QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(runTool({ u"list-codes"_qs, u"--data"_qs, folder }).exitCode, 0);
}

void ServerTests::tools_refuseAMissingFolderUnlessToldToCreate()
{
    const QString missing = m_dir.filePath(u"mistyped"_qs);
    const QStringList commands[] = {
        { u"add-code"_qs, u"--data"_qs, missing },
        { u"import"_qs, u"--data"_qs, missing, QStringLiteral(VELLORA_SAMPLE_PORTFOLIO) },
        { u"revoke-code"_qs, u"--data"_qs, missing, m_codeA },
        { u"list-codes"_qs, u"--data"_qs, missing },
        { u"revoke-link"_qs, u"--data"_qs, missing, u"AAAAAAAAAAAAAAAAAAAAAA"_qs },
    };
    for (const QStringList &arguments : commands) {
        const ToolRun run = runTool(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(u"no data folder at "_qs + missing), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(missing));
    }
}

void ServerTests::codes_areListedAndRevokedByIdOrEmail()
{
    const QString email = u"team@vellora.example"_qs;
    const QString first = addCode({ u"--email"_qs, email });
    const QString second = addCode({ u"--email"_qs, email, u"--org"_qs, u"Quillfield Digital"_qs });
    const QString other = addCode({ u"--email"_qs, u"other@vellora.example"_qs });
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !other.isEmpty());
    QCOMPARE(listing(first).status, 200);

    const ToolRun list = runTool({ u"list-codes"_qs, u"--data"_qs, m_data });
    QCOMPARE(list.exitCode, 0);
    for (const QString &code : { m_codeA, m_codeB, first, second, other })
        QVERIFY(!list.out.contains(code));
    const QStringList lines = list.out.trimmed().split(u'\n');
    QVERIFY(lines.first().startsWith(u"ID"_qs));
    QStringList teamRows;
    for (const QString &line : lines) {
        if (line.contains(email))
            teamRows.append(line);
    }
    QCOMPARE(teamRows.size(), 2);
    QVERIFY(teamRows.at(0).contains(u"Northbeam Studio"_qs));
    QVERIFY(teamRows.at(1).contains(u"Quillfield Digital"_qs));
    // Never used codes show no time; the one that signed in does.
    QVERIFY(teamRows.at(1).simplified().endsWith(u"- -"_qs));
    QVERIFY(!teamRows.at(0).simplified().endsWith(u"- -"_qs));

    const QString firstId = teamRows.at(0).section(u' ', 0, 0);
    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, u"--id"_qs, firstId }).exitCode, 0);
    QCOMPARE(listing(first).status, 401);
    QCOMPARE(listing(second).status, 200);

    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, u"--email"_qs,
                         u"TEAM@vellora.example"_qs })
                 .exitCode,
        0);
    QCOMPARE(listing(second).status, 401);
    QCOMPARE(listing(other).status, 200);
    QCOMPARE(
        runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, u"--email"_qs, email }).exitCode, 1);

    const QString after = runTool({ u"list-codes"_qs, u"--data"_qs, m_data }).out;
    for (const QString &line : after.split(u'\n')) {
        if (line.contains(email))
            QVERIFY2(!line.simplified().endsWith(u" -"_qs), qPrintable(line));
    }
}

void ServerTests::links_expireAndAreRevoked()
{
    const auto firstId = listing(m_codeA).json["data"]["projects"][0]["_id"];
    const auto makeLink = [&](const QString &code, const QString &base) {
        const Reply made = request("POST", base + u"/project/addProjectIds/"_qs,
            QByteArray::fromStdString(Json { { "projectIds", Json::array({ firstId }) },
                { "accessCode", vellora::toStdString(code) } }
                                          .dump()));
        return made.status == 200 ? toQString(made.json["data"].get<std::string>()) : QString();
    };
    const auto expectGone = [&](const QString &link, const QString &words) {
        const Reply page = request("GET", link);
        QCOMPARE(page.status, 410);
        QVERIFY(page.contentType.startsWith("text/html"));
        QVERIFY2(QString::fromUtf8(page.body).contains(words), page.body.constData());
    };

    const QString revoked = makeLink(m_codeA, m_base);
    QCOMPARE(request("GET", revoked).status, 200);
    QCOMPARE(runTool({ u"revoke-link"_qs, u"--data"_qs, m_data, revoked }).exitCode, 0);
    expectGone(revoked, u"withdrawn"_qs);
    QCOMPARE(runTool({ u"revoke-link"_qs, u"--data"_qs, m_data, revoked }).exitCode, 1);

    const QString expired = makeLink(m_codeA, m_base);
    QSqlQuery update(database());
    QVERIFY(update.prepare(u"UPDATE links SET expires_ms = ? WHERE token = ?"_qs));
    update.addBindValue(QDateTime::currentMSecsSinceEpoch() - 1000);
    update.addBindValue(expired.section(u'/', -1));
    QVERIFY(update.exec());
    expectGone(expired, u"expired"_qs);

    // A link stops with the code it was made with.
    const QString code = addCode({});
    const QString ofCode = makeLink(code, m_base);
    QCOMPARE(request("GET", ofCode).status, 200);
    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, code }).exitCode, 0);
    expectGone(ofCode, u"withdrawn"_qs);

    QProcess server;
    const QString base = startServer(server, { u"--link-days"_qs, u"3"_qs });
    QVERIFY(!base.isEmpty());
    const QString lasting = makeLink(m_codeA, base);
    QVERIFY(!lasting.isEmpty());
    QSqlQuery expiry(database());
    QVERIFY(expiry.prepare(u"SELECT expires_ms FROM links WHERE token = ?"_qs));
    expiry.addBindValue(lasting.section(u'/', -1));
    QVERIFY(expiry.exec() && expiry.next());
    const qint64 expected = QDateTime::currentMSecsSinceEpoch() + 3 * 86400000LL;
    QVERIFY(qAbs(expiry.value(0).toLongLong() - expected) < 60000);
    QCOMPARE(request("GET", lasting).status, 200);
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::oldDataFolder_isUpgradedInPlace()
{
    if (m_postgres)
        QSKIP("SQLite data folders only");
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"data"_qs);
    const ToolRun made
        = runTool({ u"add-code"_qs, u"--data"_qs, folder, u"--create"_qs, u"--no-sample"_qs });
    QCOMPARE(made.exitCode, 2); // no organisation yet, but the folder and schema are made
    const QString file = dir.filePath(u"solo.json"_qs);
    QFile portfolio(file);
    QVERIFY(portfolio.open(QIODevice::WriteOnly));
    portfolio.write(R"({"organizations": [{"name": "Solo", "projects": [{"name": "One"}]}]})");
    portfolio.close();
    QCOMPARE(runTool({ u"import"_qs, u"--data"_qs, folder, file }).exitCode, 0);
    const ToolRun added = runTool({ u"add-code"_qs, u"--data"_qs, folder });
    QCOMPARE(added.exitCode, 0);

    // Back to the folder as servers before numbered migrations left it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"old-folder"_qs);
        db.setDatabaseName(folder + u"/portfolio.db"_qs);
        QVERIFY(db.open());
        for (const QString &statement :
            { u"DROP TABLE schema_migrations"_qs, u"DROP TABLE counters"_qs,
                u"DROP TABLE link_views"_qs, u"ALTER TABLE links DROP COLUMN views"_qs,
                u"ALTER TABLE links DROP COLUMN last_viewed_ms"_qs,
                u"INSERT INTO settings(key, value) VALUES ('generation', 41)"_qs,
                u"PRAGMA user_version = 2"_qs }) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(u"old-folder"_qs);

    const ToolRun listed = runTool({ u"list-codes"_qs, u"--data"_qs, folder });
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains(u"Solo"_qs), qPrintable(listed.out));
    {
        // The code made before the upgrade still gives the organisation's projects.
        vellora::test::ReferenceServer server(m_ca.server(), folder);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const Reply answer = request("POST", server.baseUrl() + u"/project/ListingForApp"_qs,
            QByteArray::fromStdString(
                Json { { "accessCode", vellora::toStdString(lastWordOf(added.out)) } }.dump()));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json["data"]["projects"].size(), 1u);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"old-folder"_qs);
        db.setDatabaseName(folder + u"/portfolio.db"_qs);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(u"SELECT version FROM schema_migrations ORDER BY version"_qs));
        QList<int> versions;
        while (query.next())
            versions.append(query.value(0).toInt());
        QCOMPARE(versions, (QList<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));
        // The change counter carried over, so a server's kept answers stay apart.
        QVERIFY(query.exec(u"SELECT value FROM counters WHERE name = 'generation'"_qs));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), 41);
        QVERIFY(query.exec(u"PRAGMA user_version"_qs) && query.next());
        QCOMPARE(query.value(0).toInt(), 8);
        // The view salts are gone from the database.
        QVERIFY(!query.exec(u"SELECT * FROM view_salts"_qs));
        // A database from a newer server is left alone.
        QVERIFY(
            query.exec(u"INSERT INTO schema_migrations(version, applied_ms) VALUES (99, 0)"_qs));
        QVERIFY(query.exec(u"PRAGMA user_version = 99"_qs));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"old-folder"_qs);
    const ToolRun refused = runTool({ u"list-codes"_qs, u"--data"_qs, folder });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(u"newer vellora-server"_qs), qPrintable(refused.err));
}

void ServerTests::twoServers_shareCodesLinksAndImports()
{
    if (!m_postgres)
        QSKIP("several servers share a PostgreSQL database (server_tests_postgresql)");
    QProcess second;
    const QString other = startServer(second, {});
    QVERIFY(!other.isEmpty());
    const auto listingAt = [&](const QString &base, const QString &code) {
        return request("POST", base + u"/project/ListingForApp"_qs,
            QByteArray::fromStdString(
                Json { { "accessCode", vellora::toStdString(code) } }.dump()));
    };
    const auto projectNames = [](const Reply &reply) {
        QStringList names;
        for (const Json &project : reply.json["data"]["projects"])
            names.append(toQString(project["name"].get<std::string>()));
        return names;
    };

    // An import through one process is listed by both servers, also after each of them
    // kept the earlier answer.
    importJson(Json::parse(
        R"({"organizations": [{"name": "Shared Ltd", "projects": [{"name": "Alpha"}]}]})"));
    const QString code = addCode({ u"--org"_qs, u"Shared Ltd"_qs });
    QVERIFY(!code.isEmpty());
    QCOMPARE(projectNames(listingAt(m_base, code)), QStringList { u"Alpha"_qs });
    QCOMPARE(projectNames(listingAt(other, code)), QStringList { u"Alpha"_qs });
    importJson(Json::parse(R"({"organizations": [{"name": "Shared Ltd",
        "projects": [{"name": "Alpha"}, {"name": "Beta"}]}]})"));
    for (const QString &base : { m_base, other })
        QCOMPARE(projectNames(listingAt(base, code)), (QStringList { u"Alpha"_qs, u"Beta"_qs }));

    // A link made on one server is served by the other, and revoked for both.
    const Reply made = request("POST", other + u"/project/addProjectIds/"_qs,
        QByteArray::fromStdString(
            Json { { "projectIds",
                       Json::array({ listingAt(other, code).json["data"]["projects"][1]["_id"] }) },
                { "accessCode", vellora::toStdString(code) } }
                .dump()));
    QCOMPARE(made.status, 200);
    const QString token = toQString(made.json["data"].get<std::string>()).section(u'/', -1);
    for (const QString &base : { m_base, other }) {
        const Reply page = request("GET", base + u"/portfolio/"_qs + token);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("Beta"));
    }
    QCOMPARE(runTool({ u"revoke-link"_qs, u"--data"_qs, m_data, token }).exitCode, 0);
    for (const QString &base : { m_base, other })
        QCOMPARE(request("GET", base + u"/portfolio/"_qs + token).status, 410);

    // A revoked code stops on both.
    QCOMPARE(runTool({ u"revoke-code"_qs, u"--data"_qs, m_data, code }).exitCode, 0);
    for (const QString &base : { m_base, other })
        QCOMPARE(listingAt(base, code).status, 401);
    second.terminate();
    second.waitForFinished(10000);
}

void ServerTests::writeMedia(const QString &name, const QByteArray &bytes)
{
    QFile file(m_data + u"/media/"_qs + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray randomBytes(qsizetype size)
{
    std::vector<quint32> words((size + 3) / 4);
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), size);
}

void ServerTests::twoServers_serveMediaFromTheDatabase()
{
    if (!m_postgres)
        QSKIP("several servers share a PostgreSQL database (server_tests_postgresql)");
    constexpr qsizetype chunk = 256 * 1024;
    // Several pieces and a short last one.
    QByteArray clip = randomBytes(3 * chunk + 1234);
    writeMedia(u"clip.mp4"_qs, clip);
    const Json portfolio = Json::parse(R"({"organizations": [{"name": "Media Ltd",
        "logo": "clip-logo.png", "projects": [{"name": "Clip", "video": "clip.mp4"}]}]})");
    importJson(portfolio);
    const QString code = addCode({ u"--org"_qs, u"Media Ltd"_qs });
    QVERIFY(!code.isEmpty());

    // A server whose data folder holds none of the files.
    const QString emptyFolder = m_dir.filePath(u"other-machine"_qs);
    QProcess second;
    const QString other = startServer(second, {}, emptyFolder);
    QVERIFY(!other.isEmpty());
    const auto stop = qScopeGuard([&] {
        second.terminate();
        second.waitForFinished(10000);
    });
    QVERIFY(!QFile::exists(emptyFolder + u"/media/clip.mp4"_qs));
    const auto videoAt = [&](const QString &base) {
        const Reply reply = request("POST", base + u"/project/ListingForApp"_qs,
            QByteArray::fromStdString(
                Json { { "accessCode", vellora::toStdString(code) } }.dump()));
        const Json &data = reply.json["data"];
        const auto textOf = [](const Json &value) {
            return value.is_string() ? toQString(value.get<std::string>()) : QString();
        };
        return std::pair { textOf(data["projects"][0]["videoLink"]),
            textOf(data["organizationDetails"]["logo"]) };
    };
    const auto [video, logo] = videoAt(other);
    QVERIFY2(video.startsWith(other + u"/media/"_qs), qPrintable(video));
    QVERIFY2(logo.isEmpty(), qPrintable(logo)); // named, but on no machine: no broken image

    const Reply whole = request("GET", video);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body, clip);
    QCOMPARE(whole.header("Content-Type"), QByteArray("video/mp4"));
    QCOMPARE(whole.header("Cache-Control"), QByteArray("public, max-age=86400"));
    const QByteArray etag = whole.header("ETag");
    // Both servers give the same file the same validator.
    const QString firstVideo = videoAt(m_base).first;
    QCOMPARE(request("GET", firstVideo, {}, { { "If-None-Match", etag } }).status, 304);

    struct Case
    {
        QByteArray range;
        qsizetype first;
        qsizetype last;
    };
    for (const Case &c : { Case { "bytes=0-0", 0, 0 },
             Case { "bytes=262140-262150", chunk - 4, chunk + 6 }, // across two pieces
             Case { "bytes=1000-", 1000, clip.size() - 1 },
             Case { "bytes=-1300", clip.size() - 1300, clip.size() - 1 } }) {
        const Reply part = request("GET", video, {}, { { "Range", c.range } });
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, clip.mid(c.first, c.last - c.first + 1));
        QCOMPARE(part.header("Content-Range"),
            "bytes " + QByteArray::number(c.first) + '-' + QByteArray::number(c.last) + '/'
                + QByteArray::number(clip.size()));
    }
    const Reply beyond = request("GET", video, {}, { { "Range", "bytes=99999999-" } });
    QCOMPARE(beyond.status, 416);

    // A file changed and imported again is served changed, with another validator.
    clip = randomBytes(chunk / 2);
    writeMedia(u"clip.mp4"_qs, clip);
    importJson(portfolio);
    const Reply changed = request("GET", video);
    QCOMPARE(changed.body, clip);
    QVERIFY(changed.header("ETag") != etag);
}

void ServerTests::interruptedImport_leavesNoHalfFile()
{
    if (!m_postgres)
        QSKIP("several servers share a PostgreSQL database (server_tests_postgresql)");
    // Big enough that storing it takes a while.
    const QByteArray big = randomBytes(64 * 1024 * 1024);
    writeMedia(u"big.mp4"_qs, big);
    const QString path = m_dir.filePath(u"big.json"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"organizations": [{"name": "Big Ltd",
        "projects": [{"name": "Big", "video": "big.mp4"}]}]})");
    file.close();

    QSqlDatabase db = database();
    QSqlQuery query(db);
    // The import is stopped dead while its transaction writes the file.
    QProcess import;
    import.start(serverPath, withDatabase({ u"import"_qs, u"--data"_qs, m_data, path }));
    QString writer;
    QDeadlineTimer deadline(60000);
    while (writer.isEmpty() && !deadline.hasExpired() && import.state() != QProcess::NotRunning) {
        QVERIFY(query.exec(u"SELECT pid FROM pg_stat_activity WHERE backend_xid IS NOT NULL"
                           " AND pid <> pg_backend_pid() AND datname = current_database()"_qs));
        if (query.next())
            writer = query.value(0).toString();
        QCoreApplication::processEvents();
    }
    QVERIFY2(!writer.isEmpty(), "the import never wrote");
    QVERIFY(import.state() == QProcess::Running);
    import.kill();
    QVERIFY(import.waitForFinished(10000));
    deadline.setRemainingTime(30000);
    bool gone = false;
    while (!gone && !deadline.hasExpired()) {
        QVERIFY(query.exec(u"SELECT 1 FROM pg_stat_activity WHERE pid = "_qs + writer));
        gone = !query.next();
    }
    QVERIFY(gone);

    QVERIFY(
        query.exec(u"SELECT COUNT(*) FROM media_files WHERE file = 'big.mp4'"_qs) && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
    // Every piece kept belongs to a whole file.
    QVERIFY(query.exec(u"SELECT (SELECT COUNT(*) FROM media_chunks),"
                       " (SELECT COALESCE(SUM((size + 262143) / 262144), 0) FROM media_files)"_qs)
        && query.next());
    QCOMPARE(query.value(0).toLongLong(), query.value(1).toLongLong());

    // Run again, it completes.
    const ToolRun again = runTool({ u"import"_qs, u"--data"_qs, m_data, path });
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY(query.exec(u"SELECT size FROM media_files WHERE file = 'big.mp4'"_qs) && query.next());
    QCOMPARE(query.value(0).toLongLong(), big.size());
}

void ServerTests::racingWrites_leaveNoDuplicateAndNoLostRow()
{
    if (!m_postgres)
        QSKIP("several servers share a PostgreSQL database (server_tests_postgresql)");
    const QString path = m_dir.filePath(u"race.json"_qs);
    Json projects = Json::array();
    for (int i = 0; i < 30; ++i)
        projects.push_back(Json { { "name", "Project " + std::to_string(i) },
            { "technologies",
                Json::array({ "Qt", "PostgreSQL", "Tech " + std::to_string(i % 4) }) } });
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        Json { { "organizations",
                   Json::array({ Json { { "name", "Race Ltd" }, { "projects", projects } } }) } }
            .dump()));
    file.close();

    QList<QStringList> commands;
    for (int i = 0; i < 3; ++i)
        commands.append({ u"import"_qs, u"--data"_qs, m_data, path });
    for (int i = 0; i < 6; ++i)
        commands.append({ u"add-code"_qs, u"--data"_qs, m_data });
    const QList<ToolRun> runs = runTogether(commands);
    QSet<QString> codes;
    for (const ToolRun &run : runs) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        if (run.out.contains(u"Access code: "_qs))
            codes.insert(lastWordOf(run.out));
    }
    QCOMPARE(codes.size(), 6);
    for (const QString &code : std::as_const(codes))
        QCOMPARE(listing(code).status, 200);

    QSqlQuery query(database());
    QVERIFY(query.exec(u"SELECT COUNT(*), COUNT(DISTINCT p.name) FROM projects p JOIN "
                       "organizations o ON o.id = p.org_id WHERE o.name = 'Race Ltd'"_qs));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 30);
    QCOMPARE(query.value(1).toInt(), 30);
    QVERIFY(query.exec(u"SELECT COUNT(*) FROM terms t JOIN organizations o ON o.id = t.org_id "
                       "WHERE o.name = 'Race Ltd'"_qs));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 6);
}

void ServerTests::newDatabase_isFilledOnceByProcessesStartingTogether()
{
    if (!m_postgres)
        QSKIP("several servers share a PostgreSQL database (server_tests_postgresql)");
    const QString failed = vellora::test::createPostgresDatabase(*m_postgres, u"fresh"_qs);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The sample is left out only because drawing its media takes seconds; it is filled
    // under the same lock as an empty database is marked.
    const QString folder = m_dir.filePath(u"fresh-data"_qs);
    const QString path = m_dir.filePath(u"fresh.json"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"organizations": [{"name": "Fresh", "projects": [{"name": "One"},
        {"name": "Two", "platforms": ["iOS", "Android"]}]}]})");
    file.close();
    QList<QStringList> commands;
    for (int i = 0; i < 4; ++i)
        commands.append({ u"import"_qs, u"--data"_qs, folder, u"--create"_qs, u"--no-sample"_qs,
            u"--database"_qs, m_postgres->url(u"fresh"_qs), path });
    for (const ToolRun &run : runTogether(commands))
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    QSqlDatabase db
        = vellora::test::openPostgres(*m_postgres, u"server-tests-fresh"_qs, u"fresh"_qs);
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(u"SELECT COUNT(*) FROM projects"_qs) && query.next());
        QCOMPARE(query.value(0).toInt(), 2);
        QVERIFY(query.exec(u"SELECT COUNT(*) FROM schema_migrations"_qs) && query.next());
        QCOMPARE(query.value(0).toInt(), 8);
        QVERIFY(query.exec(u"SELECT COUNT(*) FROM settings"_qs) && query.next());
        QCOMPARE(query.value(0).toInt(), 2); // the index key and the "filled" mark, once each
        QVERIFY(
            query.exec(u"SELECT value FROM counters WHERE name = 'generation'"_qs) && query.next());
        QCOMPARE(query.value(0).toInt(), 5); // one for each import
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"server-tests-fresh"_qs);
}

void ServerTests::watchAnswers(QSslSocket &socket, const QString &tag, QStringList &order,
    QByteArray &answers, qsizetype expected)
{
    connect(&socket, &QSslSocket::readyRead, this, [&socket, tag, &order, &answers, expected] {
        answers += socket.readAll();
        if (!order.contains(tag) && statusesIn(answers).size() >= expected)
            order.append(tag);
    });
}

void ServerTests::bystander_isAnsweredWhileBodiesDecode()
{
    QProcess server;
    const QString base = startServer(server, { u"--workers"_qs, u"1"_qs });
    QVERIFY(!base.isEmpty());
    // About 1 MiB of many short keys, and a code: a body that once decoded slowly, and is
    // now refused for its count of values before it is decoded at all.
    QByteArray body = "{";
    for (int i = 0; body.size() < 1024 * 1024 - 64; ++i)
        body += "\"k" + QByteArray::number(i) + "\":0,";
    body += "\"accessCode\":\"" + m_codeB.toLatin1() + "\"}";
    const QByteArray post = "POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                            "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    // Three of them queue on the one worker; the bystander, sent with them, needs no worker.
    QStringList order;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    QList<QByteArray> answers(4);
    for (int i = 0; i < 4; ++i) {
        sockets.push_back(connectTls(base));
        QVERIFY(sockets.back());
    }
    for (int i = 0; i < 3; ++i) {
        watchAnswers(*sockets.at(i), u"blocker"_qs + QString::number(i), order, answers[i]);
        sockets.at(i)->write(post);
    }
    watchAnswers(*sockets.back(), u"bystander"_qs, order, answers[3]);
    sockets.back()->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");

    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 60000);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(statusesIn(answers.at(i)), QList<int> { 400 });
    QCOMPARE(statusesIn(answers.at(3)), QList<int> { 200 });
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::bystander_isAnsweredWhileSqliteIsLocked()
{
    if (m_postgres)
        QSKIP("an SQLite lock");
    QProcess server;
    // Long enough that only the lock's release ends the blocker's wait.
    const QString base = startServer(server, { u"--db-busy-timeout"_qs, u"120000"_qs });
    QVERIFY(!base.isEmpty());
    const QString name = u"lock-holder"_qs;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
        holder.setDatabaseName(m_data + u"/portfolio.db"_qs);
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        // As an operator's import or a backup holds it.
        QVERIFY2(lock.exec(u"BEGIN EXCLUSIVE"_qs), qPrintable(lock.lastError().text()));

        QStringList order;
        QByteArray blockerAnswer;
        QByteArray bystanderAnswer;
        const auto blocker = connectTls(base);
        QVERIFY(blocker);
        watchAnswers(*blocker, u"blocker"_qs, order, blockerAnswer);
        const QByteArray body = "{\"accessCode\":\"" + m_codeB.toLatin1() + "\"}";
        blocker->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                       "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const auto bystander = connectTls(base);
        QVERIFY(bystander);
        watchAnswers(*bystander, u"bystander"_qs, order, bystanderAnswer);
        bystander->write("GET /nothing/here HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QTRY_VERIFY(order.contains(u"bystander"_qs));
        QVERIFY(!order.contains(u"blocker"_qs));
        QCOMPARE(statusesIn(bystanderAnswer), QList<int> { 404 });

        QVERIFY(lock.exec(u"COMMIT"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        QCOMPARE(statusesIn(blockerAnswer), QList<int> { 200 });
        holder.close();
    }
    QSqlDatabase::removeDatabase(name);
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::lockedDatabase_answers503WithRetryAfter()
{
    if (m_postgres)
        QSKIP("an SQLite lock");
    const auto firstId = listing(m_codeB).json["data"]["projects"][0]["_id"];
    const Json linkBody { { "projectIds", Json::array({ firstId }) },
        { "accessCode", vellora::toStdString(m_codeB) } };
    const QString name = u"lock-holder"_qs;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
        holder.setDatabaseName(m_data + u"/portfolio.db"_qs);
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        QVERIFY(lock.exec(u"BEGIN EXCLUSIVE"_qs));
        const auto release = qScopeGuard([&] {
            lock.exec(u"COMMIT"_qs);
            holder.close();
        });
        // A reader gives up soon; a writer waits longer, then gives up as well.
        for (const Reply &busy :
            { listing(m_codeB), post(u"/project/addProjectIds/"_qs, linkBody) }) {
            QCOMPARE(busy.status, 503);
            QVERIFY(busy.header("Retry-After").toInt() > 0);
            QVERIFY(busy.contentType.startsWith("application/json"));
            QVERIFY(busy.json["message"].is_string());
        }
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(listing(m_codeB).status, 200);
    QCOMPARE(post(u"/project/addProjectIds/"_qs, linkBody).status, 200);
}

void ServerTests::connectionCap_closesTheLongestIdleForANewClient()
{
    QProcess server;
    const QString base = startServer(server, { u"--max-connections"_qs, u"3"_qs });
    QVERIFY(!base.isEmpty());
    std::vector<std::unique_ptr<QSslSocket>> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(connectTls(base));
        QVERIFY(kept.back());
        kept.back()->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QByteArray answer;
        QTRY_COMPARE((answer += kept.back()->readAll(), statusesIn(answer)), QList<int> { 200 });
    }
    // The first one has waited longest for its next request: it makes room.
    const auto newcomer = connectTls(base);
    QVERIFY(newcomer);
    QTRY_COMPARE(kept.front()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(kept.at(1)->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(kept.at(2)->state(), QAbstractSocket::ConnectedState);

    // A connection in the middle of a request is never idle: with all of them so, a new
    // client is turned away. The interim answer shows that the server has read the head.
    for (QSslSocket *socket : { kept.at(1).get(), kept.at(2).get(), newcomer.get() }) {
        socket->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                      "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n");
        QByteArray interim;
        QTRY_VERIFY((interim += socket->readAll()).startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    QVERIFY(!connectTls(base));
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::wire_refusesSmuggling_answersOptionsStar_datesInHttpForm()
{
    // After a malformed chunk size, nothing that follows is read as a request.
    const auto smuggler = connectTls(m_base);
    QVERIFY(smuggler);
    QByteArray answer;
    connect(smuggler.get(), &QSslSocket::readyRead, this, [&] { answer += smuggler->readAll(); });
    smuggler->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n+0\r\n\r\nXGET /nope HTTP/1.1\r\n"
                    "Host: localhost\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(smuggler->state(), QAbstractSocket::UnconnectedState, 15000);
    QCOMPARE(statusesIn(answer), QList<int> { 400 });

    const auto client = connectTls(m_base);
    QVERIFY(client);
    client->write("OPTIONS * HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    answer.clear();
    QTRY_COMPARE((answer += client->readAll(), statusesIn(answer)), QList<int> { 200 });
    QVERIFY(answer.contains("\r\nAllow: GET, HEAD, POST, OPTIONS\r\n"));

    // A path answers a method it does not take with what it does take; TRACE is not
    // spoken at all.
    const struct
    {
        QByteArray line;
        int status;
        QByteArray allow;
    } methods[] = {
        { "GET /project/ListingForApp", 405, "POST" },
        { "OPTIONS /healthz", 405, "GET, HEAD" },
        { "POST /media/logo.png", 405, "GET, HEAD" },
        { "TRACE /healthz", 501, {} },
        { "TRACE /nothing/here", 501, {} },
    };
    for (const auto &method : methods) {
        const auto asker = connectTls(m_base);
        QVERIFY(asker);
        asker->write(method.line + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        answer.clear();
        QTRY_COMPARE(
            (answer += asker->readAll(), statusesIn(answer)), QList<int> { method.status });
        if (!method.allow.isEmpty())
            QVERIFY2(answer.contains(QByteArray("\r\nAllow: " + method.allow + "\r\n")),
                answer.constData());
    }
    static const QRegularExpression date(
        u"\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
        "Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"_qs);
    QVERIFY2(date.match(QString::fromLatin1(answer)).hasMatch(), answer.constData());
}

void ServerTests::log_neverHoldsAWholeTokenUnderEncodedPaths()
{
    const auto firstId = listing(m_codeB).json["data"]["projects"][0]["_id"];
    const QString link = toQString(post(u"/project/addProjectIds/"_qs,
        Json { { "projectIds", Json::array({ firstId }) },
            { "accessCode", vellora::toStdString(m_codeB) } })
                                       .json["data"]
                                       .get<std::string>());
    const QByteArray token = link.section(u'/', -1).toLatin1();
    QCOMPARE(token.size(), 22);
    const QByteArray firstEscaped = '%' + QByteArray::number(uchar(token.at(0)), 16).toUpper();
    const QList<QByteArray> targets { "/%70ortfolio/" + token, "/portfolio%2F" + token,
        "/portfolio%2f" + token, "/x/../portfolio/" + token, "/%2e/portfolio/" + token,
        "/%2570ortfolio/" + token, "/Portfolio/" + token, "/portfolio/" + token + "/",
        "/portfolio/" + firstEscaped + token.mid(1), "/media/../portfolio/" + token,
        "/p/" + token + "?x=1", "//portfolio/" + token };
    for (const QByteArray &target : targets) {
        const auto client = connectTls(m_base);
        QVERIFY(client);
        client->write(
            "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        QTRY_COMPARE((answer += client->readAll(), statusesIn(answer).size()), 1);
    }
    // Every one of them is in the log by now (one line each, written before the answer).
    const QString log = m_server->log();
    QVERIFY(log.count(u"/portfolio/"_qs + QString::fromLatin1(token.left(6)) + u"..."_qs) >= 6);
    QVERIFY2(!log.contains(QString::fromLatin1(token)), qPrintable(log.right(3000)));
    QVERIFY(!log.contains(QString::fromLatin1(token.mid(1))));
}

void ServerTests::signInRefusals_areLoggedAndThrottledAfterABurst()
{
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    const QString base = startServer(server, {});
    QVERIFY(!base.isEmpty());
    const QString listingUrl = base + u"/project/ListingForApp"_qs;
    const auto signIn = [&](const QString &code) {
        return request("POST", listingUrl,
            QByteArray::fromStdString(Json { { "accessCode", vellora::toStdString(code) },
                { "email", "someone@vellora.example" },
                { "deviceId", nullptr } }.dump()));
    };
    int refusals = 0;
    Reply last;
    for (int i = 0; i < 100; ++i) {
        last = signIn(u"WRONGCODE"_qs + QString::number(i).rightJustified(11, u'2'));
        if (last.status != 200)
            break;
        QVERIFY(last.json["success"] == Json(false));
        ++refusals;
    }
    QVERIFY2(refusals >= 20 && refusals < 100, qPrintable(QString::number(refusals)));
    QCOMPARE(last.status, 429);
    QVERIFY(last.header("Retry-After").toInt() > 0);
    // Read like a refused sign-in: the screen shows its message.
    QVERIFY(last.json["success"] == Json(false));
    QVERIFY(last.json["message"].is_string());
    // The address waits, whatever code it tries next.
    QCOMPARE(signIn(m_codeB).status, 429);

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    const QString log = QString::fromUtf8(server.readAllStandardError());
    // The client is named by a pseudonym that the log alone does not turn into its address.
    static const QRegularExpression refusal(
        u"Refused an access code from client-[0-9a-f]{8} - unknown or revoked code"_qs);
    QVERIFY2(refusal.match(log).hasMatch(), qPrintable(log.right(2000)));
    QVERIFY(!log.contains(u"127.0.0.1"_qs));
    QVERIFY(!log.contains(u"WRONGCODE"_qs));
    QVERIFY(!log.contains(m_codeB));
}

void ServerTests::tls_refusesSuitesWithoutForwardSecrecyOrAead()
{
    // An RSA certificate, so that suites without ECDHE could be offered at all.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(u"openssl"_qs,
        { u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs,
            dir.filePath(u"key.pem"_qs), u"-out"_qs, dir.filePath(u"cert.pem"_qs), u"-subj"_qs,
            u"/CN=localhost"_qs, u"-addext"_qs, u"subjectAltName=DNS:localhost"_qs, u"-days"_qs,
            u"2"_qs });
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QProcess server;
    const QString base = startServer(server,
        { u"--cert"_qs, dir.filePath(u"cert.pem"_qs), u"--key"_qs, dir.filePath(u"key.pem"_qs) });
    QVERIFY(!base.isEmpty());
    const auto certificate = QSslCertificate::fromPath(dir.filePath(u"cert.pem"_qs));

    const QList<std::pair<QString, bool>> suites { { u"AES256-GCM-SHA384"_qs, false },
        { u"AES128-SHA"_qs, false }, { u"ECDHE-RSA-AES128-SHA"_qs, false },
        { u"ECDHE-RSA-AES256-SHA384"_qs, false }, { u"ECDHE-RSA-AES128-GCM-SHA256"_qs, true },
        { u"ECDHE-RSA-CHACHA20-POLY1305"_qs, true } };
    int tried = 0;
    for (const auto &[name, accepted] : suites) {
        const QSslCipher cipher(name, QSsl::TlsV1_2);
        if (cipher.isNull()) {
            qInfo() << "this OpenSSL does not offer" << name;
            continue;
        }
        ++tried;
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(certificate);
        tls.setProtocol(QSsl::TlsV1_2);
        tls.setCiphers({ cipher });
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(u"127.0.0.1"_qs, quint16(QUrl(base).port()), u"localhost"_qs);
        QVERIFY2(socket.waitForEncrypted(15000) == accepted, qPrintable(name));
    }
    QVERIFY(tried >= 4);
    server.terminate();
    server.waitForFinished(10000);
}

void ServerTests::bystander_isAnsweredWhilePostgresIsStopped()
{
    if (!m_postgres)
        QSKIP("PostgreSQL only");
    QCOMPARE(listing(m_codeB).status, 200);
    const QList<qint64> processes = m_postgres->processIds();
    QVERIFY(!processes.isEmpty());
    // As a database that stops answering (a lock, a cut network) would: nothing comes back.
    const auto signalAll = [&](int signal) {
        for (const qint64 pid : processes)
            ::kill(pid_t(pid), signal);
    };
    signalAll(SIGSTOP);
    const auto resume = qScopeGuard([&] { signalAll(SIGCONT); });

    QStringList order;
    QByteArray blockerAnswer;
    QByteArray bystanderAnswer;
    const auto blocker = connectTls(m_base);
    QVERIFY(blocker);
    watchAnswers(*blocker, u"blocker"_qs, order, blockerAnswer);
    const QByteArray body = "{\"accessCode\":\"" + m_codeB.toLatin1() + "\"}";
    blocker->write("POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const auto bystander = connectTls(m_base);
    QVERIFY(bystander);
    watchAnswers(*bystander, u"bystander"_qs, order, bystanderAnswer);
    bystander->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QTRY_VERIFY(order.contains(u"bystander"_qs));
    QVERIFY(!order.contains(u"blocker"_qs));
    QCOMPARE(statusesIn(bystanderAnswer), QList<int> { 200 });

    signalAll(SIGCONT);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
    QCOMPARE(statusesIn(blockerAnswer), QList<int> { 200 });
}

void ServerTests::lostDatabase_answers503_andRecovers()
{
    if (!m_postgres)
        QSKIP("the database is a file of the server's own on SQLite");
    QCOMPARE(listing(m_codeA).status, 200);
    database().close();
    QVERIFY2(m_postgres->stop(), qPrintable(m_postgres->errorString()));
    const Reply lost = listing(m_codeA);
    QCOMPARE(lost.status, 503);
    QVERIFY(lost.contentType.startsWith("application/json"));
    QVERIFY(lost.json["message"].is_string());
    QVERIFY(lost.body.size() < 200);
    QCOMPARE(listing(m_codeA).status, 503);
    QVERIFY2(m_postgres->resume(), qPrintable(m_postgres->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(listing(m_codeA).status, 200, 20000);
    QVERIFY(m_server->log().contains(u"Connected to the database again"_qs));
}

QTEST_MAIN(ServerTests)
#include "server_tests.moc"
