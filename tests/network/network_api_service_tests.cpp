/*
 * Runs the network service end to end against a local HTTPS server and checks what the caller
 * gets, what the user sees and what reaches the log. A private certificate authority and a
 * preference store in a temporary folder are set up once for the run, while the service and its
 * server are made anew for each test row. A typical test gives the server a handler, starts a call
 * through the service or a ProjectApiRepository, drives the coroutine to its end, then compares
 * the outcome with the navigator's event list, the stored access code or the captured log lines.
 * The navigator outlives the rows, so its records have to be cleared before each one. Tests that
 * change the logging rules must put them back before their first check, since a failed check
 * returns at once.
 */
#include "app/server_reactions.h"
#include "core/errors.h"
#include "core/server_config.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "https_test_server.h"
#include "local_store/preference_utils.h"
#include "network/http_logger.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "network_test_support.h"
#include "support/host_process.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Wine's TLS reports the close that ends an answer without a length as an error, so such
// an answer never ends well there; on Windows it is unconfirmed.
constexpr char wineEndsNoUnmeasuredAnswer[]
    = "Under Wine the close that ends a TLS answer without a length is an error";

} // namespace

namespace {

// Makes a new object on the same INI file at each call and hands ownership to the caller; the
// backend set up in initTestCase wraps it in a unique_ptr. The file lives in the folder passed in,
// so the user's own preferences are not touched.
QSettings *openSettings(const QString &dir)
{
    return new QSettings(dir + u"/preferences.ini"_qs, QSettings::IniFormat);
}

// QString::size counts UTF-16 units, so a character outside the basic plane counts as two.
// Converting to UCS-4 counts it once, which is the measure the width check in the log test needs.
qsizetype codePoints(const QString &line)
{
    return line.toUcs4().size();
}

// The records' map form, "none", or the text of the TypeError raised (waitFor does not
// hand exceptions on).
QCoro::Task<QString> recordsOrError(QCoro::Task<std::optional<AllProjectsResponse>> call)
{
    try {
        // The await has to stand inside the try block, because what the task raised comes out
        // here. The task is moved in, so the caller cannot use it again.
        const std::optional<AllProjectsResponse> records = co_await std::move(call);
        // A missing result becomes the word "none". The decoded branch of
        // listingCall_agreesWithTheDecodedCall uses the same word, so the two can be compared as
        // strings.
        co_return records ? QString::fromStdString(records->toJson().dump()) : u"none"_qs;
    } catch (const TypeError &error) {
        co_return error.text();
    }
}

} // namespace

// Fixture that QtTest drives through its private slots. A slot whose name ends in _data fills the
// table for the slot of the same name without the ending, and init and cleanup run around each row
// of that table.
class NetworkApiServiceTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answerStatus_decidesResultNoticeAndRoute_data();
    void answerStatus_decidesResultNoticeAndRoute();
    void noConnectivity_showsNoticeAndSendsNothing();
    void withoutReactions_theServiceShowsNothingAndSignsNobodyOut();
    void retryAfter_isKeptWithTheFailure_data();
    void retryAfter_isKeptWithTheFailure();
    void badCertificate_sendsNothing_data();
    void badCertificate_sendsNothing();
    void failures_signOutOnlyOn401_explain_andKeepTheCodeAtHome_data();
    void failures_signOutOnlyOn401_explain_andKeepTheCodeAtHome();
    void redirectToHttp_isRefused();
    void redirects_followedUpToFive_data();
    void redirects_followedUpToFive();
    void silentServer_yieldsNoValueAfterReceiveTimeout();
    void stalledHandshake_failsWithTimeout();
    void drippingServer_yieldsNoValueAtTheDeadline();
    void answerSize_isCapped_data();
    void answerSize_isCapped();
    void largeAnswer_isDecodedOrRefusedLikeASmallOne_data();
    void largeAnswer_isDecodedOrRefusedLikeASmallOne();
    void listingCall_agreesWithTheDecodedCall_data();
    void listingCall_agreesWithTheDecodedCall();
    void listingCall_hasItsOwnSizeLimit_data();
    void listingCall_hasItsOwnSizeLimit();
    void post_sendsMembersInOrderAsJson();
    void get_sendsNoBody();
    void log_neverHoldsAccessCodeAndKeepsWidth();
    void log_atDebugLevel_holdsNeitherCodeNorWholeLinkToken();
    void log_canBeSwitchedOff();
    void caBundle_badFilesAreReported();

private:
    // Returns null when the server does not start, so callers check the result with QVERIFY before
    // using it. A new server has its own port, so URLs must be taken from the object returned.
    std::unique_ptr<HttpsTestServer> startServer(const TestCertificateAuthority::Leaf &leaf);

    // Made once in initTestCase and kept for the whole run, because the process-wide trust set up
    // there is built from its certificate and each server's leaf is taken from it.
    std::unique_ptr<TestCertificateAuthority> m_ca;
    // A member and not a local, so that the folder is still there whenever the preference backend
    // opens its file again.
    QTemporaryDir m_preferencesDir;
    // navigatorKey holds a pointer to this object from initTestCase on, so it has to stay in place
    // between rows; init only empties its lists.
    FakeNavigator m_navigator;
    // Rebuilt for each row, so time-outs, size limits, the connectivity probe and the event
    // handler that one test sets do not carry over to the next.
    std::unique_ptr<NetworkApiService> m_service;
    std::unique_ptr<HttpsTestServer> m_server;
};

void NetworkApiServiceTests::initTestCase()
{
    isolateProcess();
    // The log tests read what the network categories write, so debug output is on by default here.
    // Tests that set other rules return to exactly this string.
    QLoggingCategory::setFilterRules(u"vellora.network.debug=true"_qs);
    m_ca = std::make_unique<TestCertificateAuthority>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    // The same path the client takes at start-up with VELLORA_CA_BUNDLE.
    qputenv(caBundleVariable, m_ca->caCertificatePath().toLocal8Bit());
    // Reads the environment variable, so it has to come after the line that sets it, and before
    // the first call that needs to trust a server made from m_ca.
    const auto trusted = configureTrustFromEnvironment();
    // The message argument may be evaluated even when the check passes, and error() has meaning
    // only on failure, hence the choice inside the argument.
    QVERIFY2(trusted, trusted ? "" : qPrintable(trusted.error()));

    const QString dir = m_preferencesDir.path();
    // The folder path is captured by value, so the factory does not depend on the local variable
    // once this function has returned. Credentials go to a store in memory.
    PreferenceUtils::setBackend({ [dir] { return std::unique_ptr<QSettings>(openSettings(dir)); },
        std::make_shared<MemoryCredentialStore>() });
    // The backend must be in place before init, because this is the step that starts using it. The
    // later setString and getString calls rely on it having succeeded.
    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    navigatorKey().attach(&m_navigator);
}

void NetworkApiServiceTests::init()
{
    // The navigator is shared by the whole run; without this, the exact comparisons of event lists
    // would also see the notices of earlier rows.
    m_navigator.events.clear();
    m_navigator.colors.clear();
    m_service = std::make_unique<NetworkApiService>();
    // Always reports a connection, so the outcome does not depend on the network state of the
    // machine. Tests of the offline path replace it with a probe that returns false.
    m_service->setConnectivityProbe([] { return true; });
    // The notices and the sign-out are the app's, wired as the client wires them.
    installServiceReactions(*m_service);
    m_server = startServer(m_ca->server());
    QVERIFY(m_server);
}

void NetworkApiServiceTests::cleanup()
{
    // The service goes first, while the server it may still be connected to exists. Either pointer
    // may already be null, as after the log test that drops the server itself, and reset then does
    // nothing.
    m_service.reset();
    m_server.reset();
}

std::unique_ptr<HttpsTestServer> NetworkApiServiceTests::startServer(
    const TestCertificateAuthority::Leaf &leaf)
{
    auto server
        = std::make_unique<HttpsTestServer>(TestCertificateAuthority::serverConfiguration(leaf));
    // QVERIFY returns without a value and so cannot be used in this function; null carries the
    // failure back to a caller that can check it.
    if (!server->start())
        return nullptr;
    return server;
}

// An empty "value" column means that no value is expected, and "failure" is the kind and the text
// joined by a colon. In "events", the entry "ended" marks the point where the call finished: a
// notice before it was shown during the call, one after it was deferred.
void NetworkApiServiceTests::answerStatus_decidesResultNoticeAndRoute_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("signedOut");
    QTest::addColumn<QStringList>("events");

    const QByteArray json = "application/json";
    // Shared by the row with broken JSON and the row with status 201, which end with the same
    // failure for different causes.
    const QString unreadable = u"Unreadable: The server's answer could not be read."_qs;
    const QStringList quiet { u"ended"_qs };
    QTest::newRow("200 JSON") << 200 << json << QByteArray(R"({"success":true,"n":1})")
                              << QByteArray(R"({"success":true,"n":1})") << QString() << false
                              << quiet;
    // A text answer is handed on as a JSON string, so hello comes back from dump() with quotes
    // around it. The charset parameter after the media type must not upset that choice.
    QTest::newRow("200 text") << 200 << QByteArray("text/plain; charset=utf-8")
                              << QByteArray("hello") << QByteArray(R"("hello")") << QString()
                              << false << quiet;
    QTest::newRow("200 broken JSON") << 200 << json << QByteArray(R"({"success":)") << QByteArray()
                                     << unreadable << false << quiet;
    // The body is valid JSON, yet no value is expected: in this table only status 200 leads to
    // one.
    QTest::newRow("201") << 201 << json << QByteArray(R"({"success":true})") << QByteArray()
                         << unreadable << false << quiet;
    // A refused request is an error of that request: only a refused code (401) signs out.
    QTest::newRow("400 with message")
        << 400 << json << QByteArray(R"({"message":"Unknown project: p9"})") << QByteArray()
        << u"BadRequest: Unknown project: p9"_qs << false
        << QStringList { u"notice Unknown project: p9"_qs, u"ended"_qs };
    // The message member is a number here, so it cannot serve as text. The failure falls back to
    // the general wording and no notice is shown, unlike in the row above.
    QTest::newRow("400 without message")
        << 400 << json << QByteArray(R"({"message":7})") << QByteArray()
        << u"BadRequest: The server did not accept the request."_qs << false << quiet;
    // The server's own text goes into the notice only; the failure keeps its fixed wording. Notice
    // and route follow "ended", so the caller has its result before the app moves to the sign-in
    // page.
    QTest::newRow("401 with message")
        << 401 << json << QByteArray(R"({"message":"Signed in elsewhere"})") << QByteArray()
        << u"SignedOut: The server refused the access code."_qs << true
        << QStringList { u"ended"_qs, u"notice Signed in elsewhere"_qs, u"go /login"_qs };
    // Signed out all the same, so the user is taken to sign-in and told why.
    QTest::newRow("401 without message")
        << 401 << QByteArray("text/plain") << QByteArray("nope") << QByteArray()
        << u"SignedOut: The server refused the access code."_qs << true
        << QStringList { u"ended"_qs,
               u"notice The server no longer accepts this access code. Please sign in again."_qs,
               u"go /login"_qs };
    // A message in a 403 answer is neither shown nor put into the failure, in contrast to the 400
    // row, whose message appears in both.
    QTest::newRow("403") << 403 << json << QByteArray(R"({"message":"no"})") << QByteArray()
                         << u"Forbidden: The server refused access."_qs << false << quiet;
    QTest::newRow("404") << 404 << QByteArray("text/html") << QByteArray("<h1>gone</h1>")
                         << QByteArray()
                         << u"NotFound: The server does not know this request; check the server "
                            "address."_qs
                         << false << quiet;
    // A status without wording of its own gets the general text with the number filled in, here
    // 418.
    QTest::newRow("418") << 418 << json << QByteArray("{}") << QByteArray()
                         << u"Server: The server answered with status 418."_qs << false << quiet;
    QTest::newRow("500") << 500 << json << QByteArray(R"({"error":"boom"})") << QByteArray()
                         << u"Server: The server had an internal error. Please try again later."_qs
                         << false << quiet;
}

void NetworkApiServiceTests::answerStatus_decidesResultNoticeAndRoute()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, value);
    QFETCH(QString, failure);
    QFETCH(bool, signedOut);
    QFETCH(QStringList, events);

    // Both values are stored beforehand so that a sign-out can be seen: they must be empty after a
    // 401 and unchanged after the other answers.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"code-1"_qs));
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::email, u"a@b.example"_qs));
    m_server->setHandler([&](const HttpRequest &) {
        HttpAnswer answer = HttpAnswer::json(status, body);
        // Replaces the type that HttpAnswer::json sets, so that a row can send plain text or HTML.
        answer.contentType = contentType;
        return answer;
    });

    const CallOutcome outcome
        = runCall(m_service->callPostApiResponse(
                      Json { { "accessCode", "code-1" } }, m_server->url(u"/x"_qs)),
            &m_navigator.events);
    // Let the steps deferred to after the frame run.
    QCoreApplication::processEvents();
    // The second pass picks up anything the first one scheduled and left pending. In the 401 rows
    // the notice and the route must have run by now, or the event list would still stop at
    // "ended".
    QCoreApplication::processEvents();

    // This stays empty for refused answers too: a refusal is reported through the failure text.
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.value.has_value(), !value.isEmpty());
    if (outcome.value)
        QCOMPARE(outcome.value->dump(), value.toStdString());
    QCOMPARE(m_navigator.events, events);
    // The loop does nothing for rows without a notice; where one was shown, its colour must be the
    // grey one.
    for (const QColor &colour : std::as_const(m_navigator.colors))
        QCOMPARE(colour, noticeGrey);
    // Sign-out is judged by the stored values and not by the events, and it clears the e-mail
    // address together with the code.
    QCOMPARE(*PreferenceUtils::getString(PreferenceKeys::accessCode),
        signedOut ? QString() : u"code-1"_qs);
    QCOMPARE(*PreferenceUtils::getString(PreferenceKeys::email),
        signedOut ? QString() : u"a@b.example"_qs);
}

void NetworkApiServiceTests::noConnectivity_showsNoticeAndSendsNothing()
{
    m_service->setConnectivityProbe([] { return false; });
    const CallOutcome outcome = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)),
        &m_navigator.events);
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.failure, u"Offline: This computer has no network connection."_qs);
    // The notice comes before "ended", so it is shown while the call is still running and not
    // deferred as the sign-out is.
    QCOMPARE(m_navigator.events,
        (QStringList { u"notice No Internet Connection Available"_qs, u"ended"_qs }));
    QCOMPARE(m_navigator.colors.value(0), noticeGrey);
    // The server is up and would accept a connection, so a count of zero means that the probe's
    // answer stopped the call before anything was sent.
    QCOMPARE(m_server->bytesReceived(), 0);
}

void NetworkApiServiceTests::withoutReactions_theServiceShowsNothingAndSignsNobodyOut()
{
    // The service only reports; what the user sees is the app's.
    m_service->setEventHandler({});
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"code-1"_qs));
    m_server->setHandler(
        [](const HttpRequest &) { return HttpAnswer::json(401, R"({"message":"gone"})"); });
    // This call runs while the probe set in init still reports a connection, so it reaches the
    // server and gets the 401. The probe is switched only afterwards, for the offline call.
    const CallOutcome refused = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)),
        &m_navigator.events);
    m_service->setConnectivityProbe([] { return false; });
    const CallOutcome offline = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)),
        &m_navigator.events);
    // Gives a deferred notice or sign-out the chance to run, so that its absence below is a real
    // result and not a matter of looking too early.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(refused.failure, u"SignedOut: The server refused the access code."_qs);
    QCOMPARE(offline.failure, u"Offline: This computer has no network connection."_qs);
    // One "ended" from each of the two calls and nothing else, although both calls failed with a
    // reason of their own.
    QCOMPARE(m_navigator.events, (QStringList { u"ended"_qs, u"ended"_qs }));
    QCOMPARE(*PreferenceUtils::getString(PreferenceKeys::accessCode), u"code-1"_qs);
}

void NetworkApiServiceTests::badCertificate_sendsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("untrusted") << u"untrusted"_qs;
    QTest::newRow("expired") << u"expired"_qs;
    QTest::newRow("other host") << u"other host"_qs;
}

void NetworkApiServiceTests::badCertificate_sendsNothing()
{
    QFETCH(QString, kind);
    TestCertificateAuthority::Leaf leaf;
    // The expired leaf carries the right host names, so only its lifetime is wrong; the last one
    // is in date but names other.example, while the client connects to the local machine.
    if (kind == u"untrusted")
        leaf = m_ca->untrusted();
    else if (kind == u"expired")
        leaf = m_ca->issue(u"expired"_qs, { u"localhost"_qs, u"127.0.0.1"_qs }, -2);
    else
        leaf = m_ca->issue(u"other"_qs, { u"other.example"_qs }, 30);
    QVERIFY2(!leaf.certificatePath.isEmpty(), qPrintable(m_ca->errorString()));
    // Takes the place of the server from init, which used a leaf the client accepts. The URL is
    // asked for after this, so it carries the new server's port.
    m_server = startServer(leaf);
    QVERIFY(m_server);
    // The answer would be a good one, so a value in the outcome would show that the certificate
    // had been accepted.
    m_server->setHandler(
        [](const HttpRequest &) { return HttpAnswer::json(200, R"({"ok":true})"); });

    LogCapture log;
    const CallOutcome outcome = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)));
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.error, QString());
    // The request body carries the access code, so nothing of it may go out before the certificate
    // has been accepted.
    QCOMPARE(m_server->bytesReceived(), 0);
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(log.contains(u"OnApiError: bad certificate"_qs));
}

void NetworkApiServiceTests::retryAfter_isKeptWithTheFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("atLeast"); // -1: none
    QTest::addColumn<qint64>("atMost");

    QTest::newRow("503, seconds") << 503 << QByteArray("120") << qint64(120) << qint64(120);
    // The date is built in the C locale because HTTP dates use English day and month names. A
    // range is expected and not exactly 600: the format drops the fraction of a second, and time
    // passes between building the row and reading the answer.
    QTest::newRow("429, HTTP date") << 429
                                    << QLocale::c()
                                           .toString(QDateTime::currentDateTimeUtc().addSecs(600),
                                               u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs)
                                           .toLatin1()
                                    << qint64(590) << qint64(601);
    // An empty header value tells the handler to leave the header out; the next row sends one that
    // is neither a number nor a date. Both must end without a wait time, which -1 stands for.
    QTest::newRow("503 without one") << 503 << QByteArray() << qint64(-1) << qint64(-1);
    QTest::newRow("nonsense") << 503 << QByteArray("soon") << qint64(-1) << qint64(-1);
}

void NetworkApiServiceTests::retryAfter_isKeptWithTheFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(qint64, atLeast);
    QFETCH(qint64, atMost);
    m_server->setHandler([&](const HttpRequest &) {
        HttpAnswer answer = HttpAnswer::json(status, R"({"message":"busy"})");
        if (!header.isEmpty())
            answer.headers.append({ "Retry-After", header });
        return answer;
    });
    // The call itself yields only a value or nothing. The wait time is kept by the repository and
    // read from it after the call, so the same object has to serve both steps.
    ProjectApiRepository repository(m_service.get());
    const std::optional<Json> value = QCoro::waitFor(
        repository.fetchDataApi(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)));
    QVERIFY(!value);
    const std::optional<qint64> retryAfter = repository.lastRetryAfterSeconds();
    if (atLeast < 0) {
        QVERIFY(!retryAfter);
    } else {
        QVERIFY(retryAfter);
        QVERIFY2(*retryAfter >= atLeast && *retryAfter <= atMost,
            qPrintable(QString::number(*retryAfter)));
    }
}

// The "answer" column steers the server: a leading number is the status it sends, while
// "untrusted" and "other host" choose a certificate. The expected reason is the text without the
// kind in front of it.
void NetworkApiServiceTests::failures_signOutOnlyOn401_explain_andKeepTheCodeAtHome_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("signedOut");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("requestsElsewhere");

    QTest::newRow("400 on a link request")
        << u"400"_qs << false << false << u"Unknown project: p9"_qs << 0;
    QTest::newRow("401 on a sync")
        << u"401"_qs << false << true << u"The server refused the access code."_qs << 0;
    QTest::newRow("403") << u"403"_qs << false << false << u"The server refused access."_qs << 0;
    QTest::newRow("503") << u"503"_qs << false << false
                         << u"The server is busy. Please try again later."_qs << 0;
    QTest::newRow("bad certificate")
        << u"untrusted"_qs << false << false << u"The server's certificate is not trusted."_qs << 0;
    QTest::newRow("certificate for another host")
        << u"other host"_qs << false << false
        << u"The server's certificate is not for this address."_qs << 0;
    // Here the redirect leads to a value and leaves no reason behind. The next row differs only in
    // where the redirect points.
    QTest::newRow("307 within the origin")
        << u"307 same origin"_qs << true << false << QString() << 0;
    QTest::newRow("307 to another origin")
        << u"307 other origin"_qs << false << false
        << u"The server sent the request on to another address, which was not followed."_qs << 0;
}

void NetworkApiServiceTests::failures_signOutOnlyOn401_explain_andKeepTheCodeAtHome()
{
    QFETCH(QString, answer);
    QFETCH(bool, answered);
    QFETCH(bool, signedOut);
    QFETCH(QString, reason);
    QFETCH(int, requestsElsewhere);

    // Only the two certificate rows need another server; the others keep the one made in init.
    if (answer == u"untrusted"_qs || answer == u"other host"_qs) {
        m_server = startServer(answer == u"untrusted"_qs
                ? m_ca->untrusted()
                : m_ca->issue(u"other"_qs, { u"other.example"_qs }, 30));
        QVERIFY(m_server);
    }
    // Another origin: the same host on another port, with a certificate the client trusts.
    const std::unique_ptr<HttpsTestServer> elsewhere = startServer(m_ca->server());
    QVERIFY(elsewhere);
    elsewhere->setHandler([](const HttpRequest &) { return HttpAnswer::json(200, R"({"a":1})"); });
    const QByteArray elsewhereUrl = elsewhere->url(u"/project/ListingForApp"_qs).toUtf8();
    m_server->setHandler([&](const HttpRequest &request) {
        // The first three characters are the status, so "307 other origin" gives 307. The
        // certificate rows would give 0, but their handshake is refused before a request could get
        // here.
        const int status = answer.left(3).toInt();
        if (status == 307) {
            // This test has to come before the redirect below, or the request to the new address
            // would be redirected to itself again and again.
            if (request.target == "/moved")
                return HttpAnswer::json(200, R"({"success":true})");
            HttpAnswer moved = HttpAnswer::redirect(
                answer.endsWith(u"same origin"_qs) ? QByteArray("/moved") : elsewhereUrl);
            // Status 307 tells a client to repeat the same method and body at the new address. The
            // body holds the access code, so following such a redirect to another origin would
            // hand the code over there.
            moved.status = 307;
            return moved;
        }
        if (status == 400)
            return HttpAnswer::json(400, R"({"message":"Unknown project: p9"})");
        if (status == 401)
            return HttpAnswer::json(401, R"({"message":"Invalid access code"})");
        return HttpAnswer::json(status, R"({"message":"no"})");
    });
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"code-1"_qs));

    const CallOutcome outcome = runCall(m_service->callPostApiResponse(
        Json { { "projectIds", { "p9" } }, { "accessCode", "code-1" } },
        m_server->url(u"/project/addProjectIds/"_qs)));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(outcome.value.has_value(), answered);
    QCOMPARE(outcome.reason, reason);
    // Sign-out has two marks, the emptied code and the move to the sign-in page. Both must agree
    // with the row, so neither can happen without the other.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode)->isEmpty(), signedOut);
    QCOMPARE(m_navigator.events.contains(u"go /login"_qs), signedOut);
    // The other server has a trusted certificate and would answer with 200, so only the client's
    // own refusal to change origin keeps its request list empty.
    QCOMPARE(elsewhere->requests().size(), requestsElsewhere);
    QCOMPARE(elsewhere->bytesReceived(), 0);
}

void NetworkApiServiceTests::redirectToHttp_isRefused()
{
    QTcpServer plain;
    // Port 0 lets the system choose a free port. The listener is real, so a client that followed
    // the redirect could connect and would leave a pending connection to be found below.
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/x";
    m_server->setHandler([&](const HttpRequest &) { return HttpAnswer::redirect(target); });

    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/start"_qs)));
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.error, QString());
    // One request, the one to /start: the client asked once and did not go on from there.
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(!plain.hasPendingConnections());
}

void NetworkApiServiceTests::redirects_followedUpToFive_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("answered");
    // Five redirects are still followed and the sixth is not, so these two rows sit on either side
    // of the limit.
    QTest::newRow("five") << 5 << true;
    QTest::newRow("six") << 6 << false;
}

void NetworkApiServiceTests::redirects_followedUpToFive()
{
    QFETCH(int, hops);
    QFETCH(bool, answered);
    // "/hop/<n>" sends the client on until n reaches the number of hops.
    m_server->setHandler([hops](const HttpRequest &request) {
        // Skips the five characters of "/hop/", so "/hop/3" gives 3. With hops at 5, the targets 0
        // to 4 are redirected, which makes five redirects, and "/hop/5" is answered with
        // {"hops":5}. With hops at 6, the answer lies behind a sixth redirect.
        const int n = request.target.mid(5).toInt();
        if (n < hops)
            return HttpAnswer::redirect("/hop/" + QByteArray::number(n + 1));
        return HttpAnswer::json(200, R"({"hops":)" + QByteArray::number(n) + '}');
    });
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/hop/0"_qs)));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.value.has_value(), answered);
    if (answered)
        QCOMPARE(outcome.value->at("hops").get<int>(), hops);
}

void NetworkApiServiceTests::silentServer_yieldsNoValueAfterReceiveTimeout()
{
    // Shortened so that the test does not wait for the usual limit. It is set on this row's
    // service only.
    m_service->setReceiveTimeout(std::chrono::milliseconds(300));
    m_server->setHandler([](const HttpRequest &) { return HttpAnswer::silence(); });
    LogCapture log;
    const CallOutcome outcome = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)),
        &m_navigator.events);
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.error, QString());
    // The request did arrive, so the time-out concerns the answer and not the connection. The
    // count of one also shows that the call is not repeated.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_navigator.events, QStringList { u"ended"_qs });
    QVERIFY(log.contains(u"OnApiError: receive timeout"_qs));
}

void NetworkApiServiceTests::stalledHandshake_failsWithTimeout()
{
    // Accepts the TCP connection and never says a word, so TLS never comes up.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
    // The system completes the TCP connection for a listening socket even if nobody accepts it.
    // The limit therefore has to cover the TLS handshake as well, or this call would not end with
    // it.
    m_service->setConnectTimeout(std::chrono::milliseconds(300));
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(
        u"https://127.0.0.1:"_qs + QString::number(mute.serverPort()) + u"/x"_qs));
    QVERIFY(!outcome.value);
    QCOMPARE(
        outcome.failure, u"Timeout: The server did not answer in time. Please try again later."_qs);
}

void NetworkApiServiceTests::drippingServer_yieldsNoValueAtTheDeadline()
{
    // Each byte comes well within the receive time-out; only the deadline ends this.
    m_service->setRequestDeadline(std::chrono::milliseconds(400));
    // The body is long enough that it is still dripping when the 400 ms are over, while each byte
    // that arrives shows a connection that is not idle.
    m_server->setHandler(
        [](const HttpRequest &) { return HttpAnswer::drip(QByteArray(10'000, ' '), 20); });
    LogCapture log;
    const CallOutcome outcome = runCall(
        m_service->callPostApiResponse(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs)),
        &m_navigator.events);
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(m_navigator.events, QStringList { u"ended"_qs });
    QVERIFY(log.contains(u"OnApiError: deadline"_qs));
    QVERIFY(log.contains(u"/x stopped: The request did not finish within 400 ms"_qs));

    // A sync that stalls so ends with a reason the status line shows as a time-out.
    ProjectApiRepository repository(m_service.get());
    // Uses the same service, so the 400 ms deadline still holds. The log speaks of a deadline, but
    // the reason kept for the user has the wording of an ordinary time-out.
    QVERIFY(!QCoro::waitFor(
        repository.fetchDataApi(Json { { "accessCode", "c" } }, m_server->url(u"/x"_qs))));
    QCOMPARE(repository.lastFailureReason(),
        u"The server did not answer in time. Please try again later."_qs);
}

void NetworkApiServiceTests::answerSize_isCapped_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("declareLength");
    QTest::addColumn<bool>("answered");
    constexpr qsizetype cap = 1024 * 1024;
    // The limit is inclusive: 1048576 bytes pass and one more does not. With a declared length the
    // excess can be told from the header; without one it shows only as the bytes come in, which
    // the third row covers.
    QTest::newRow("at the cap") << cap << true << true;
    QTest::newRow("declared, one byte over") << cap + 1 << true << false;
    QTest::newRow("undeclared, over") << 2 * cap << false << false;
}

void NetworkApiServiceTests::answerSize_isCapped()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, declareLength);
    QFETCH(bool, answered);
    // Only the row without a length is skipped under Wine; the two with a declared length run
    // there too.
    if (!declareLength && !answered && test::runningUnderWine())
        QSKIP(wineEndsNoUnmeasuredAnswer);
    m_service->setMaxBodyBytes(1024 * 1024);
    // The frame around the text takes eight bytes, six in front and two behind, so 1048568 letters
    // give a body of exactly 1048576 bytes. The comparison below guards this sum if the frame is
    // changed.
    const QByteArray body = "{\"a\":\"" + QByteArray(size - 8, 'x') + "\"}";
    QCOMPARE(body.size(), size);
    m_server->setHandler([&](const HttpRequest &) {
        HttpAnswer answer = HttpAnswer::json(200, body);
        answer.declareLength = declareLength;
        return answer;
    });
    LogCapture log;
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/big"_qs)));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.value.has_value(), answered);
    if (answered) {
        QCOMPARE(qsizetype(outcome.value->at("a").get_ref<const std::string &>().size()), size - 8);
    } else {
        QVERIFY(log.contains(u"OnApiError: answer too large"_qs));
        // The log names the limit and not the size of the answer, so the same line is expected for
        // one byte over and for twice the limit.
        QVERIFY(log.contains(u"/big stopped: The answer is larger than 1048576 bytes"_qs));
    }
}

void NetworkApiServiceTests::largeAnswer_isDecodedOrRefusedLikeASmallOne_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("valid");
    // Large answers are decoded away from the window's thread; the outcome is the same.
    for (const qsizetype size : { qsizetype(1000), qsizetype(3 * 1024 * 1024) }) {
        // The format expects a long long, and qsizetype may be another type on some platforms,
        // hence the conversion.
        QTest::addRow("%lld bytes, valid", qlonglong(size)) << size << true;
        QTest::addRow("%lld bytes, cut short", qlonglong(size)) << size << false;
    }
}

void NetworkApiServiceTests::largeAnswer_isDecodedOrRefusedLikeASmallOne()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, valid);
    // Each entry is 21 bytes long: 18 letters, two quotes and a comma. A size of 1000 gives 47
    // entries, so the body comes out close to the size asked for and not exactly at it.
    QByteArray body = "{\"a\":[" + QByteArray("\"xxxxxxxxxxxxxxxxxx\",").repeated(size / 21);
    // Drops the comma after the last entry, which JSON does not allow; the closing brackets
    // follow.
    body.chop(1);
    body += "]}";
    const qsizetype entries = size / 21;
    // Takes the closing "]}" away again, so the text breaks off after a complete entry and the
    // damage shows only at the very end of the input.
    if (!valid)
        body.chop(2);
    m_server->setHandler([&](const HttpRequest &) { return HttpAnswer::json(200, body); });
    LogCapture log;
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/large"_qs)));
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.value.has_value(), valid);
    if (valid)
        QCOMPARE(qsizetype(outcome.value->at("a").size()), entries);
    else
        QVERIFY(log.contains(u"OnApiError: The answer is not valid JSON"_qs));
}

void NetworkApiServiceTests::listingCall_agreesWithTheDecodedCall_data()
{
    // Takes over the columns and rows of the status table, so a row added there is checked for the
    // listing call as well.
    answerStatus_decidesResultNoticeAndRoute_data();
    const QByteArray json = "application/json";
    // The columns after the body must be filled because the table has them, but this test does not
    // fetch them: it compares two calls with each other and not with fixed results.
    const auto row = [&](const char *name, const QByteArray &body) {
        QTest::newRow(name) << 200 << json << body << QByteArray() << QString() << false
                            << QStringList();
    };
    row("listing", R"({"success":true,"data":{"projects":[{"_id":"p","screenShots":["s"]}]}})");
    row("listing with a wrong type", R"({"data":{"projects":[{"teamSize":5}]}})");
    row("null", " null ");
}

// The listing is fetched undecoded and read from its text; whatever the server answers,
// the outcome is the decoded call's: records or none, the reason, the wait asked for, the
// notices and the sign-out, or the same TypeError.
void NetworkApiServiceTests::listingCall_agreesWithTheDecodedCall()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    m_server->setHandler([&](const HttpRequest &) {
        HttpAnswer answer = HttpAnswer::json(status, body);
        answer.contentType = contentType;
        // Sent with each status, the successful ones included, so the two calls must also agree on
        // when the wait time is kept and when it is ignored.
        answer.headers.append({ QByteArray("Retry-After"), QByteArray("7") });
        return answer;
    });
    struct Outcome
    {
        QString records; // their map form, or what was raised
        QString reason;
        std::optional<qint64> retryAfter;
        QStringList events;
        bool signedOut = false;
    };
    // Each run starts from the same state: the code stored again, the events cleared and a new
    // repository. Without that, a sign-out in the first run would carry over into the second.
    const auto run = [&](bool fromText) {
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"code-1"_qs));
        m_navigator.events.clear();
        ProjectApiRepository repository(m_service.get());
        const Json request { { "accessCode", "code-1" } };
        const QString url = m_server->url(u"/x"_qs);
        Outcome outcome;
        if (fromText) {
            outcome.records = QCoro::waitFor(recordsOrError(repository.fetchListing(request, url)));
        } else if (const auto answer = QCoro::waitFor(repository.fetchDataApi(request, url))) {
            // fromJson runs here and not inside the awaited task, so a plain try block catches its
            // TypeError; the other branch needs recordsOrError for that.
            try {
                outcome.records = QString::fromStdString(
                    AllProjectsResponse::fromJson(*answer).toJson().dump());
            } catch (const TypeError &error) {
                outcome.records = error.text();
            }
        } else {
            outcome.records = u"none"_qs;
        }
        // The deferred notice and sign-out must have run before the events and the stored code are
        // read into the outcome.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        outcome.reason = repository.lastFailureReason();
        outcome.retryAfter = repository.lastRetryAfterSeconds();
        outcome.events = m_navigator.events;
        outcome.signedOut = PreferenceUtils::getString(PreferenceKeys::accessCode) != u"code-1"_qs;
        return outcome;
    };
    // The call that decodes the answer first is the reference, and the one that reads the records
    // from the text is measured against it.
    const Outcome decoded = run(false);
    const Outcome fromText = run(true);
    QCOMPARE(fromText.records, decoded.records);
    QCOMPARE(fromText.reason, decoded.reason);
    QCOMPARE(fromText.retryAfter, decoded.retryAfter);
    QCOMPARE(fromText.events, decoded.events);
    QCOMPARE(fromText.signedOut, decoded.signedOut);
}

void NetworkApiServiceTests::listingCall_hasItsOwnSizeLimit_data()
{
    QTest::addColumn<bool>("declareLength");
    QTest::newRow("length declared") << true;
    QTest::newRow("length not declared") << false;
}

// The listing of a large organisation is hundreds of megabytes: other answers keep their
// limit, the listing has its own, and arrives whole however it is cut on the way.
void NetworkApiServiceTests::listingCall_hasItsOwnSizeLimit()
{
    QFETCH(bool, declareLength);
    // Lowers the limit for ordinary answers. The listing must get past it with the same service
    // and the same body.
    m_service->setMaxBodyBytes(1024 * 1024);
    QByteArray body = R"({"data":{"projects":[)";
    const int count = 30000;
    // An entry takes 86 bytes once the number has five digits, as it appears twice. The 30000
    // entries come to about 2.5 million bytes, more than twice the limit set above.
    for (int i = 0; i < count; ++i)
        body += R"({"_id":"p)" + QByteArray::number(i) + R"(","name":"Project )"
            + QByteArray::number(i) + R"( of the listing, long enough to pass the limit"},)";
    body.chop(1);
    // Closes the array, the data object and the outer object, in that order.
    body += "]}}";
    QVERIFY(body.size() > 2 * 1024 * 1024);
    if (!declareLength && test::runningUnderWine())
        QSKIP(wineEndsNoUnmeasuredAnswer);
    m_server->setHandler([&](const HttpRequest &) {
        HttpAnswer answer = HttpAnswer::json(200, body);
        answer.declareLength = declareLength;
        return answer;
    });
    ProjectApiRepository repository(m_service.get());
    const Json request { { "accessCode", "c" } };
    // The ordinary call has to be refused first: this proves that the body really is over the
    // limit that the listing call then passes.
    QVERIFY(!QCoro::waitFor(repository.fetchDataApi(request, m_server->url(u"/x"_qs))));
    QCOMPARE(repository.lastFailureReason(), u"The server's answer is too large to be read."_qs);
    const auto listing = QCoro::waitFor(repository.fetchListing(request, m_server->url(u"/x"_qs)));
    QVERIFY(listing && listing->data);
    // The count together with the last name shows that nothing was lost at the end or on the way;
    // numbering starts at 0, so the last of 30000 entries is 29999.
    QCOMPARE(listing->data->projects.size(), count);
    QCOMPARE(listing->data->projects.last().name,
        u"Project 29999 of the listing, long enough to pass the limit"_qs);
}

void NetworkApiServiceTests::post_sendsMembersInOrderAsJson()
{
    m_server->setHandler([](const HttpRequest &) { return HttpAnswer::json(200, "{}"); });
    Json body;
    // The ids are out of alphabetical order on purpose, as are the members: sorted keys would put
    // accessCode first. The expected text below therefore shows that the order of insertion is
    // kept.
    body["projectIds"] = { "b-2", "a-1" };
    body["accessCode"] = "zz";
    body["deviceId"] = nullptr;
    const CallOutcome outcome
        = runCall(m_service->callPostApiResponse(body, m_server->url(u"/p"_qs)));
    QVERIFY(outcome.value);
    QCOMPARE(m_server->requests().size(), 1);
    const HttpRequest request = m_server->requests().first();
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.target, "/p");
    // Compared byte for byte: no spaces between the members, and a null member is sent as null and
    // not dropped.
    QCOMPARE(request.body, R"({"projectIds":["b-2","a-1"],"accessCode":"zz","deviceId":null})");
    QCOMPARE(request.header("Content-Type"), "application/json");
    QCOMPARE(request.header("Cookie"), QByteArray());
}

void NetworkApiServiceTests::get_sendsNoBody()
{
    // An array at the top level, and not an object, must come through with its numbers unchanged.
    m_server->setHandler([](const HttpRequest &) { return HttpAnswer::json(200, "[1,2.5]"); });
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/g"_qs)));
    QVERIFY(outcome.value);
    QCOMPARE(outcome.value->dump(), "[1,2.5]");
    // value(0) gives an empty request if the list has none, so the comparisons below would report
    // a difference where first() would not be allowed.
    const HttpRequest request = m_server->requests().value(0);
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.body, QByteArray());
    QCOMPARE(request.header("Content-Type"), QByteArray());
}

void NetworkApiServiceTests::log_neverHoldsAccessCodeAndKeepsWidth()
{
    const std::string secret = "TopSecret-42";
    // The server sends the code back inside its answer, so the log has to hide it on the way in as
    // well as on the way out. The note of 300 letters gives the logger a long line to fit into its
    // width.
    const QByteArray echoed = R"({"data":{"user":{"accessCode":"TopSecret-42"}},"note":")"
        + QByteArray(300, 'x') + R"("})";
    m_server->setHandler([&](const HttpRequest &request) {
        return HttpAnswer::json(request.target == "/ok" ? 200 : 400, echoed);
    });
    Json body;
    body["accessCode"] = secret;
    body["email"] = "someone@example.com";
    // Puts the code further down, inside an object within a list, so hiding it at the top level
    // alone would not pass.
    body["nested"] = { { "list", { { { "accessCode", secret } } } } };

    LogCapture log;
    runCall(m_service->callPostApiResponse(body, m_server->url(u"/ok"_qs)));
    runCall(
        ProjectApiRepository(m_service.get()).fetchDataApi(body, m_server->url(u"/refused"_qs)));
    // The three calls cover an accepted answer, a refused one and a connection that cannot be
    // made, which takes the logger through its different kinds of record. The server is no longer
    // needed for the last.
    m_server.reset();
    runCall(m_service->callPostApiResponse(body, u"https://127.0.0.1:1/closed"_qs));

    const QStringList lines = log.lines();
    // Makes sure that lines were captured at all; the loop below would pass without checking
    // anything on an empty list.
    QVERIFY(lines.size() > 20);
    // The e-mail address may appear: it is the code that is held back, not the whole request body.
    QVERIFY(log.contains(u"someone@example.com"_qs));
    QVERIFY(log.contains(u"Status: 200"_qs));
    QVERIFY(log.contains(u"Status: 400"_qs));
    QVERIFY(log.contains(u"connection error"_qs));
    QVERIFY(log.contains(u"OnApiError: Invalid request"_qs));
    // Info lines summarise an answer; its body is written at debug level only.
    QVERIFY(log.contains(u"║ Body: "_qs));
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QString::fromStdString(secret)), qPrintable(line));
        // Only lines that begin with one of the frame characters must keep the width; the check
        // for the code applies to each line.
        if (!line.isEmpty() && QStringView(u"╔║╟╚").contains(line.front()))
            QVERIFY2(codePoints(line) <= HttpLogger::lineWidth, qPrintable(line));
    }
}

// With every line switched on, bodies included: neither the code nor a whole link token
// reaches the log, wherever they stand.
void NetworkApiServiceTests::log_atDebugLevel_holdsNeitherCodeNorWholeLinkToken()
{
    const QString token = u"Xb7Qk2Lm9Pz4Rt6Vw8Yc1Nd3"_qs;
    const QString link = u"https://portfolio.example:9002/portfolio/"_qs + token;
    // Both answers carry the link and the code: the refused one has the link in the middle of its
    // message, the other has it as a whole value.
    m_server->setHandler([&](const HttpRequest &request) {
        if (request.target == "/refused")
            return HttpAnswer::json(400,
                R"({"message":"Already linked: )" + link.toUtf8()
                    + R"(","accessCode":"S3cr3t-77"})");
        return HttpAnswer::json(200,
            R"({"message":"Link created","success":true,"data":")" + link.toUtf8()
                + R"(","echo":{"accessCode":"S3cr3t-77"}})");
    });
    // getLinkApi takes no address, so the configured base has to point at this row's server. The
    // setting is not put back; the tests after this one pass their own addresses.
    ServerConfig::setBaseUrl(QUrl(m_server->url(QString())));
    QLoggingCategory::setFilterRules(u"vellora.*.debug=true"_qs);
    LogCapture log;
    const std::optional<Json> answer = QCoro::waitFor(
        ProjectApiRepository(m_service.get())
            .getLinkApi(Json { { "projectIds", { "p1" } }, { "accessCode", "S3cr3t-77" } }));
    runCall(
        ProjectApiRepository(m_service.get())
            .fetchDataApi(Json { { "accessCode", "S3cr3t-77" } }, m_server->url(u"/refused"_qs)));
    // setFilterRules replaces the whole earlier set, so the usual rule is written out again. It
    // comes before the checks, because a failed one leaves the function and the wide rules would
    // stay on for the next test.
    QLoggingCategory::setFilterRules(u"vellora.network.debug=true"_qs);

    QVERIFY(answer);
    // Only the log shortens the link; the caller must get it complete.
    QCOMPARE(toQString(answer->at("data").get<std::string>()), link);
    QVERIFY(log.contains(u"/portfolio/Xb7Qk2..."_qs));
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(u"S3cr3t-77"_qs), qPrintable(line));
        // The log may show the first six characters, "Xb7Qk2", followed by dots. Seven, "Xb7Qk2L",
        // would already be more than that, so the check stands right at the border.
        QVERIFY2(!line.contains(token.left(7)), qPrintable(line));
    }
}

void NetworkApiServiceTests::log_canBeSwitchedOff()
{
    // The first rule leaves the network category on and the second turns off only the http
    // category below it, so the silence checked later comes from that single switch.
    QLoggingCategory::setFilterRules(u"vellora.network.debug=true\nvellora.network.http=false"_qs);
    m_server->setHandler([](const HttpRequest &) { return HttpAnswer::json(200, R"({"a":1})"); });
    LogCapture log;
    const CallOutcome outcome = runCall(m_service->callGetApiResponse(m_server->url(u"/g"_qs)));
    // Restored before the checks, so that a failed one cannot leave later tests without their log
    // lines.
    QLoggingCategory::setFilterRules(u"vellora.network.debug=true"_qs);
    QVERIFY(outcome.value);
    // The list must be quite empty: no heading and no summary line either, although the call
    // itself succeeded.
    QCOMPARE(log.lines(), QStringList());
}

void NetworkApiServiceTests::caBundle_badFilesAreReported()
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(u"empty.pem"_qs);
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a certificate\n");
    // Closing writes the buffered text out, so the file holds its line before the trust code reads
    // it. The file is not empty in spite of the variable's name: it has text but no certificate.
    file.close();

    // This file is not created, so the variable names a path that cannot be read. The error must
    // begin with the variable's name, which tells the user which setting to correct.
    qputenv(caBundleVariable, dir.filePath(u"missing.pem"_qs).toLocal8Bit());
    auto result = configureTrustFromEnvironment();
    QVERIFY(!result);
    QVERIFY2(result.error().startsWith(u"VELLORA_CA_BUNDLE: cannot read"_qs),
        qPrintable(result.error()));

    // The second case can be read but has nothing usable in it, and this must be reported as an
    // error too and not taken as an empty list of extra authorities.
    qputenv(caBundleVariable, empty.toLocal8Bit());
    result = configureTrustFromEnvironment();
    QVERIFY(!result);
    QVERIFY2(result.error().contains(u"holds no PEM certificate"_qs), qPrintable(result.error()));

    // The system's roots stay trusted next to the extra authority.
    qputenv(caBundleVariable, m_ca->caCertificatePath().toLocal8Bit());
    // Also puts the variable back to the good bundle after the two bad ones, so the process ends
    // this test with the trust that initTestCase set up.
    QVERIFY(configureTrustFromEnvironment());
    // Trust is set on the default configuration of the whole process, so it is read from there.
    // The authority must be in it, and the list may not be shorter than the system's own.
    const auto trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    QVERIFY(trusted.contains(m_ca->caCertificates().first()));
    QVERIFY(trusted.size() >= QSslConfiguration::systemCaCertificates().size());
}

// The guiless main creates a QCoreApplication, which gives the event loop that sockets and
// coroutines need without a display. The class is defined in a .cpp file, so the moc output has to
// be included after it.
QTEST_GUILESS_MAIN(NetworkApiServiceTests)
#include "network_api_service_tests.moc"
