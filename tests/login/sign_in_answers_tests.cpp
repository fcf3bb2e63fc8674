/*
 * Checks what the user is told when sign-in or sync fails, and that the access code does not show
 * up in it. A local HTTPS server answers through echoing(), which repeats the request body, code
 * included, in a JSON message or a web page. One test sends sign-ins through bloc and screen and
 * reads the navigator's notices; the other fetches the listing through the repository and passes
 * the failure to SyncTracker. Server, fixture and navigator are new for each row, while the
 * network service is shared.
 */
#include "app/server_reactions.h"
#include "core/secret_masking.h"
#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "feature/offline/domain/sync_status.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "https_test_server.h"
#include "login_fixture.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "support/recording_navigator.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Distinctive enough that finding it in a notice or tooltip can only mean that the request's code
// got through.
const QString code = u"CODE-7431-SECRET"_qs;

// What a server that echoes the request puts in its answer, in the shape the row asks for.
HttpAnswer echoing(int status, const QByteArray &shape, const HttpRequest &request)
{
    const QByteArray echo = request.body;
    if (shape == "html") {
        HttpAnswer answer;
        answer.status = status;
        answer.contentType = "text/html";
        answer.body = "<html><body>Sign in to the network first. " + echo + "</body></html>";
        return answer;
    }
    Json body = Json::object();
    // The "no message" shape leaves the member out, so that the app has to find words of its own.
    if (shape != "no message")
        body["message"] = "refused: " + echo.toStdString();
    // With status 200 only this member marks the answer as a refusal; for the other statuses the
    // status itself does.
    if (status == 200)
        body["success"] = false;
    HttpAnswer answer = HttpAnswer::json(status, QByteArray::fromStdString(body.dump()));
    // A 429 in the "json" shape thus carries "refused: " with the echoed body, and a Retry-After
    // of 7 seconds.
    if (status == 429)
        answer.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("7")));
    return answer;
}

} // namespace

// Sign-in and the sync against a server whose answers fail in every way a real one has
// been seen to, each echoing the request (and so the access code) back.
class SignInAnswersTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failedSignIn_alwaysSaysSomething_neverShowsTheCode_data();
    void failedSignIn_alwaysSaysSomething_neverShowsTheCode();
    void failedSync_reasonAndRetryAfter_reachTheStatus_withoutTheCode_data();
    void failedSync_reasonAndRetryAfter_reachTheStatus_withoutTheCode();

private:
    TestCertificateAuthority m_ca;
    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<LoginFixture> m_fixture;
    std::unique_ptr<RecordingNavigator> m_navigator;
    // Shared by the tests; the reactions are installed on it once, in initTestCase().
    NetworkApiService m_api;
};

void SignInAnswersTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    m_api.setConnectivityProbe([] { return true; });
    installServiceReactions(m_api);
}

// Qt Test calls this before each data row, not just before each test function.
void SignInAnswersTests::init()
{
    m_server = std::make_unique<HttpsTestServer>(
        TestCertificateAuthority::serverConfiguration(m_ca.server()));
    QVERIFY(m_server->start());
    // Each row has a new server, so the address is set again, and only after start() has
    // succeeded.
    ServerConfig::setBaseUrl(QUrl(m_server->url(QString())));
    m_fixture = std::make_unique<LoginFixture>();
    m_navigator = std::make_unique<RecordingNavigator>();
    // The tracker is a single shared object; a failure reported by an earlier row would otherwise
    // still be in its status.
    SyncTracker::instance().reset();
}

// Undoes init() in reverse order, with the server last.
void SignInAnswersTests::cleanup()
{
    m_navigator.reset();
    m_fixture.reset();
    m_server.reset();
}

// Rows pair a status with a shape. The text in "told" shows which source wins: for 400 and 401 the
// server's own "refused: " message, for 429 and 500 the app's wording, even though the server sent
// a message.
void SignInAnswersTests::failedSignIn_alwaysSaysSomething_neverShowsTheCode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<QString>("told"); // a notice must hold this
    QTest::newRow("200, a captive portal's page") << 200 << QByteArray("html") << u"web page"_qs;
    QTest::newRow("200, success false") << 200 << QByteArray("json") << u"refused: "_qs;
    QTest::newRow("200, success false, no message")
        << 200 << QByteArray("no message") << u"Something went wrong"_qs;
    QTest::newRow("400") << 400 << QByteArray("json") << u"refused: "_qs;
    QTest::newRow("401") << 401 << QByteArray("json") << u"refused: "_qs;
    QTest::newRow("401, no message") << 401 << QByteArray("no message") << u"sign in again"_qs;
    QTest::newRow("429") << 429 << QByteArray("json") << u"busy"_qs;
    QTest::newRow("500") << 500 << QByteArray("json") << u"internal error"_qs;
    QTest::newRow("502, a proxy's page") << 502 << QByteArray("html") << u"busy"_qs;
}

void SignInAnswersTests::failedSignIn_alwaysSaysSomething_neverShowsTheCode()
{
    QFETCH(int, status);
    QFETCH(QByteArray, shape);
    QFETCH(QString, told);
    // Status and shape are captured by value, so the handler does not depend on this function's
    // variables.
    m_server->setHandler(
        [status, shape](const HttpRequest &request) { return echoing(status, shape, request); });
    auto bloc = std::make_shared<LoginBloc>(
        m_fixture->projects, std::make_shared<LoginApiRepository>(&m_api));
    // Never shown as a window; it is here to turn the bloc's failure into a notice.
    LoginScreen screen(bloc);
    bloc->add(LoginWithAccessCode { code, u"ann@example.com"_qs });
    QTRY_VERIFY(!bloc->state()->is<LoginLoading>());
    QVERIFY(bloc->state()->is<LoginFailure>());
    QTRY_VERIFY(!m_navigator->notices.isEmpty());
    QTest::qWait(50); // a notice after the frame, as a 401 gives
    // More than one notice may arrive, so they are joined: the expected text may be in any of
    // them, and the code must be in none.
    const QString all = m_navigator->notices.join(u'\n');
    QVERIFY2(all.contains(told, Qt::CaseInsensitive), qPrintable(all));
    // The code was typed, not stored: it is masked all the same.
    QVERIFY2(!all.contains(code), qPrintable(all));
    // The state is checked apart from the notices, since its message could hold the code even
    // where the screen shows something else.
    QVERIFY2(!bloc->state()->message().contains(code), qPrintable(bloc->state()->message()));
}

// The 429 and 503 rows share one line and the 500 row has another, while the wait follows the
// header in all three.
void SignInAnswersTests::failedSync_reasonAndRetryAfter_reachTheStatus_withoutTheCode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("wait"); // the Retry-After sent, and the wait until the next try
    QTest::newRow("429, Retry-After 7") << 429 << u"Sync failed: server busy"_qs << qint64(7);
    QTest::newRow("503, Retry-After 12") << 503 << u"Sync failed: server busy"_qs << qint64(12);
    QTest::newRow("500, Retry-After 12") << 500 << u"Sync failed: server error"_qs << qint64(12);
}

void SignInAnswersTests::failedSync_reasonAndRetryAfter_reachTheStatus_withoutTheCode()
{
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(qint64, wait);
    m_server->setHandler([status, wait](const HttpRequest &request) {
        HttpAnswer answer = echoing(status, "json", request);
        // Assigned, not appended: echoing() already adds a Retry-After of 7 to a 429, and the
        // answer should carry just the row's value.
        answer.headers = { qMakePair(QByteArray("Retry-After"), QByteArray::number(wait)) };
        return answer;
    });
    // No sign-in takes place in this test, so the code is registered as a secret by hand before
    // the server echoes it.
    rememberSecret(code);
    // What the sync does with a failed listing, through the real repository.
    ProjectApiRepository api(&m_api);
    Json body = Json::object();
    body["accessCode"] = code.toStdString();
    const auto answer = QCoro::waitFor(
        api.fetchListing(body, ServerConfig::endpoint(u"/project/ListingForApp"_qs)));
    QVERIFY(!answer);
    QCOMPARE(api.lastRetryAfterSeconds(), std::optional<qint64>(wait));
    // Hands over the reason and the wait as the repository kept them from the failed call, so both
    // are read before another request is made.
    SyncTracker::instance().reportFailure(api.lastFailureReason(), api.lastRetryAfterSeconds());
    const SyncStatus &status_ = SyncTracker::instance().status();
    const SyncStatus::Line shown = status_.describe(QDateTime::currentDateTime());
    QCOMPARE(shown.text, line);
    QVERIFY2(shown.tooltip.contains(u"the next try is at"_qs), qPrintable(shown.tooltip));
    QVERIFY2(!shown.tooltip.contains(code), qPrintable(shown.tooltip));
    // The wait counts from the moment of the recorded failure, not from now: with a Retry-After of
    // 7, a failure at 10:00:00 gives a next try at 10:00:07.
    QCOMPARE(status_.failure->at.secsTo(*status_.automaticRetryAt()), wait);
}

// LoginScreen is a widget, so a full application object is needed.
QTEST_MAIN(SignInAnswersTests)
#include "sign_in_answers_tests.moc"
