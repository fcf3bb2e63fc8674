/*
 * Types into the real sign-in screen and follows the request through bloc, repository and network
 * service to a reference server over HTTPS. The server, its certificate authority and the network
 * service last for the whole run, while store, navigator, window and screen are built anew for
 * each test. Results are read from what the navigator recorded, from the preferences and from the
 * project store.
 */
#include "core/screen_util.h"
#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "login_fixture.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "support/recording_navigator.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"
#include "widgets/custom_button.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace vellora;
using namespace vellora::test;

namespace {
// The address the access code is registered for, in the server's spelling.
const QString email = QStringLiteral("ann@example.com");
} // namespace

// The real sign-in screen against the reference server over HTTPS.
class LoginEndToEndTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void rightCode_signsInAndGoesToTheLoadingScreen();
    void wrongCode_showsTheServersMessage();

private:
    void signIn(const QString &emailText, const QString &code);

    TestCertificateAuthority m_ca;
    QTemporaryDir m_data;
    // Built from m_ca and m_data, so it must stay declared below them: members are initialised in
    // the order of declaration.
    ReferenceServer m_server { m_ca.server(), m_data.path() };
    QString m_code;
    // Repositories hold its address, so it has to outlive the window and the bloc in it.
    NetworkApiService m_api;

    std::unique_ptr<LoginFixture> m_store;
    std::unique_ptr<RecordingNavigator> m_navigator;
    std::unique_ptr<QWidget> m_window;
    // The window owns the screen; this pointer turns null by itself when the window is deleted.
    QPointer<LoginScreen> m_screen;
};

// Runs once. If a check fails here, Qt Test skips the tests, and the printed error text names the
// cause instead of a later timeout.
void LoginEndToEndTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    m_code = m_server.addCode({ QStringLiteral("--email"), email });
    QVERIFY2(!m_code.isEmpty(), qPrintable(m_server.errorString()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));

    ServerConfig::setBaseUrl(QUrl(m_server.baseUrl()));
    const auto trusted = trustAdditionalCertificates(m_ca.caCertificatePath());
    // error() may be read only when there is no value, and the macro can evaluate its message on
    // success too, hence the test inside it.
    QVERIFY2(trusted.has_value(), trusted ? "" : qPrintable(trusted.error()));
    // The loopback server is all this test talks to, whatever interfaces the machine has.
    m_api.setConnectivityProbe([] { return true; });
}

void LoginEndToEndTests::cleanupTestCase()
{
    m_server.stop();
}

void LoginEndToEndTests::init()
{
    m_store = std::make_unique<LoginFixture>();
    m_navigator = std::make_unique<RecordingNavigator>();
    auto bloc = std::make_shared<LoginBloc>(
        m_store->projects, std::make_shared<LoginApiRepository>(&m_api));
    m_window = std::make_unique<QWidget>();
    m_window->resize(1024, 768);
    // Must match the window's size, and is set before the screen is built.
    ScreenUtil::instance().setWindowSize(QSizeF(1024, 768));
    auto *layout = new QVBoxLayout(m_window.get());
    m_screen = new LoginScreen(bloc, m_window.get());
    layout->addWidget(m_screen);
    m_window->show();
    // Key and mouse events are sent to the widgets next, so the window has to be up first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// The window goes first, taking the screen with it, so that no widget is left to use the navigator
// or the preferences, which the fixture's destructor resets.
void LoginEndToEndTests::cleanup()
{
    m_window.reset();
    m_navigator.reset();
    m_store.reset();
}

// Finds the widgets by object name. findChild() returns null for an unknown name, so a name
// changed in LoginScreen must be changed here too.
void LoginEndToEndTests::signIn(const QString &emailText, const QString &code)
{
    auto *emailField = m_screen->findChild<QLineEdit *>(QStringLiteral("emailField"));
    auto *codeField = m_screen->findChild<QLineEdit *>(QStringLiteral("accessCodeField"));
    QTest::keyClicks(emailField, emailText);
    QTest::keyClicks(codeField, code);
    QTest::mouseClick(
        m_screen->findChild<CustomButton *>(QStringLiteral("loginButton")), Qt::LeftButton);
}

void LoginEndToEndTests::rightCode_signsInAndGoesToTheLoadingScreen()
{
    QVERIFY(m_store->projects->hasAnyEntry());
    // The leading space and the capitals differ from the registered address, yet the sign-in must
    // succeed. The preference checked below keeps the text exactly as typed.
    signIn(QStringLiteral(" Ann@Example.com"), m_code);

    // A real server and a TLS handshake take part, so the limit is 30 seconds instead of the
    // macro's usual 5.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_navigator->paths, QStringList { QStringLiteral("/loadingScreen") }, 30000);
    QVERIFY2(m_navigator->notices.isEmpty(), qPrintable(m_navigator->notices.join(u'|')));
    QCOMPARE(LoginFixture::preference(PreferenceKeys::accessCode), m_code);
    QCOMPARE(LoginFixture::preference(PreferenceKeys::email), QStringLiteral(" Ann@Example.com"));
    // toLongLong() sets this to false for text that is no whole number, such as the "null" stored
    // when an answer has no time.
    bool whole = false;
    LoginFixture::preference(PreferenceKeys::lastSyncTime).toLongLong(&whole);
    QVERIFY(whole);
    QVERIFY(LoginFixture::preference(PreferenceKeys::orgLogo)
                .startsWith(ServerConfig::baseUrl().toString()));
    // The earlier sign-in's projects are gone; the loading screen fetches the new ones.
    QVERIFY(!m_store->projects->hasAnyEntry());
}

void LoginEndToEndTests::wrongCode_showsTheServersMessage()
{
    signIn(email, QStringLiteral("NOT-A-CODE"));

    // The server turns a sign-in down with "success" false: the screen shows its message in
    // red and stays, with nothing stored.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_navigator->notices, QStringList { QStringLiteral("Invalid access code") }, 30000);
    QCOMPARE(m_navigator->colors.first(), noticeRed);
    QVERIFY(m_navigator->paths.isEmpty());
    QCOMPARE(LoginFixture::preference(PreferenceKeys::accessCode), QString());
    QCOMPARE(LoginFixture::preference(PreferenceKeys::lastSyncTime), QString());
}

// Widgets need a full application object, unlike in the bloc's own tests.
QTEST_MAIN(LoginEndToEndTests)
#include "login_end_to_end_tests.moc"
