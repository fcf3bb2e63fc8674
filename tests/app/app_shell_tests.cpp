/*
 * Checks the application's window, router, notices and start-up inside the test process, and runs
 * the built client as a separate process for two cases where it must refuse to start. The
 * preferences backend, the service registry and the environment are shared by the whole process,
 * so each test gets a fresh directory and backend before it and a reset after it. A test that
 * cares what is stored opens the preferences before it constructs MyApp, because the first route
 * is chosen during construction.
 */
#include "app/my_app.h"
#include "app/start_up.h"
#include "base/json.h"
#include "config/app_route.h"
#include "config/routes.h"
#include "core/screen_util.h"
#include "core/service_locator.h"
#include "local_store/preference_utils.h"
#include "store/key_value_store.h"
#include "support/test_support.h"
#include "widgets/custom_button.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

// Qt Test runs init and cleanup around each test and around each data row of firstRoute, so no row
// sees the access code that an earlier row stored.
class AppShellTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }
    void init();
    void cleanup();

    void firstRoute_data();
    void firstRoute();
    void firstRoute_preferencesNotOpenShowsSignIn();
    void unknownLocation_showsPageNotFound();
    void go_replacesPagesAndDialogs();
    void pushAndPop_keepTheRoutePage();
    void dialogBackdrop_tapOutsideCloses();
    void resize_keepsRouterAndRouteWithNewFactors();
    void notice_replacesTheShownOneAndExpires();
    void customButton_tapRunsOnTap();
    void platformRegistration_failureIsReportedAndOthersGoOn();
    void startUp_storedCodeOpensHomeEvenWithSlowPreferences();
    void secondProcess_saysAlreadyRunningAndLeavesTheBox();
    void badServerUrl_exitsWithCode2();

private:
    void openPreferences(const std::optional<QString> &accessCode);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void AppShellTests::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which deletes its prefs.ini and
    // box files with it.
    m_dir = std::make_unique<QTemporaryDir>();
    PreferenceUtils::reset();
    // The path is captured by value, so the factory does not depend on m_dir when it is called
    // later.
    PreferenceUtils::setBackend({ [path = m_dir->filePath(u"prefs.ini"_qs)] {
                                     return std::make_unique<QSettings>(path, QSettings::IniFormat);
                                 },
        std::make_shared<MemoryCredentialStore>() });
}

void AppShellTests::cleanup()
{
    PreferenceUtils::reset();
}

void AppShellTests::openPreferences(const std::optional<QString> &accessCode)
{
    // waitFor spins an event loop until the coroutine ends, so the preferences are open on return.
    // No value leaves the code unwritten, whereas an empty string is really written; firstRoute
    // tests the two separately.
    QCoro::waitFor(PreferenceUtils::init());
    if (accessCode)
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, *accessCode));
}

void AppShellTests::firstRoute_data()
{
    QTest::addColumn<std::optional<QString>>("accessCode");
    QTest::addColumn<QString>("location");
    QTest::newRow("nothing stored") << std::optional<QString>() << Routes::login;
    QTest::newRow("empty code") << std::optional<QString>(u""_qs) << Routes::login;
    // The code is not trimmed before the choice: three blanks count as a stored code and lead to
    // home, while the empty string leads to login.
    QTest::newRow("blanks only") << std::optional<QString>(u"   "_qs) << Routes::home;
    QTest::newRow("a code") << std::optional<QString>(u"K7Q-22"_qs) << Routes::home;
}

void AppShellTests::firstRoute()
{
    QFETCH(std::optional<QString>, accessCode);
    QFETCH(QString, location);
    openPreferences(accessCode);
    MyApp app;
    QCOMPARE(app.router().location(), location);
    // The page on show must carry the same path as the router reports, so the two cannot drift
    // apart.
    QCOMPARE(app.router().currentPage()->property("routePath").toString(), location);

    // Writing the code later does not change the choice already made.
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"later"_qs));
    QCOMPARE(app.router().location(), location);
}

void AppShellTests::firstRoute_preferencesNotOpenShowsSignIn()
{
    // openPreferences is left out on purpose: init has only set a backend, and the constructor
    // must still settle on a route.
    MyApp app;
    QCOMPARE(app.router().location(), Routes::login);
}

void AppShellTests::unknownLocation_showsPageNotFound()
{
    openPreferences({});
    MyApp app;
    app.router().go(u"/hmoe"_qs);
    QWidget *page = app.router().currentPage();
    QCOMPARE(page->objectName(), u"notFoundPage"_qs);
    const auto labels = page->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), u"Page not found"_qs);
}

void AppShellTests::go_replacesPagesAndDialogs()
{
    openPreferences(u"code"_qs);
    MyApp app;
    // A QPointer turns null when its widget is destroyed, which lets the test see that go deletes
    // what it replaces and does not merely hide it.
    QPointer<QWidget> home = app.router().currentPage();
    QPointer<QWidget> details = new QWidget;
    app.router().push(details);
    QPointer<QWidget> dialog = new QWidget;
    app.router().pushDialog(dialog);
    // The route's page, the details and the dialog make three levels.
    QCOMPARE(app.router().depth(), 3);

    app.router().go(Routes::login);
    QCOMPARE(app.router().depth(), 1);
    QVERIFY(!app.router().canPop());
    // Retried while events are processed, because widgets released through deleteLater only die
    // once the event loop runs.
    QTRY_VERIFY(!home && !details && !dialog);
    QCOMPARE(app.router().location(), Routes::login);
}

void AppShellTests::pushAndPop_keepTheRoutePage()
{
    openPreferences({});
    MyApp app;
    app.show();
    // Qt gives keyboard focus only inside the active window, so being exposed would not be enough
    // for the hasFocus checks.
    QVERIFY(QTest::qWaitForWindowActive(&app));
    QWidget *login = app.router().currentPage();
    QPointer<QWidget> details = new QWidget;
    // A plain QWidget has no focus policy by default and so would not be a candidate for the
    // keyboard.
    details->setFocusPolicy(Qt::StrongFocus);
    app.router().push(details);
    QCOMPARE(app.router().currentPage(), details.data());
    QTRY_VERIFY(details->hasFocus());
    // A viewer over the details whose own button has the keyboard.
    auto *viewer = new QWidget;
    auto *close = new QPushButton(u"Close"_qs, viewer);
    app.router().push(viewer);
    close->setFocus();
    QTRY_VERIFY(close->hasFocus());
    app.router().pop();
    // The keyboard comes back to the page below, so that Escape can close it in turn.
    QTRY_VERIFY(details->hasFocus());
    app.router().pop();
    QCOMPARE(app.router().currentPage(), login);
    app.router().pop(); // the route's page stays
    QCOMPARE(app.router().currentPage(), login);
    QTRY_VERIFY(!details);
}

void AppShellTests::dialogBackdrop_tapOutsideCloses()
{
    openPreferences({});
    MyApp app;
    app.resize(1024, 768);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    auto *dialog = new QWidget;
    // A bare QWidget has no size hint; the minimum size gives the dialog an area that can be
    // tapped.
    dialog->setMinimumSize(300, 200);
    app.router().pushDialog(dialog);
    QWidget *backdrop = app.router().currentPage();
    // The click goes straight to the backdrop, not to the dialog, so the backdrop itself has to
    // tell from the position whether the dialog was hit. geometry() is in the parent's
    // coordinates, which fits because the dialog lies directly on the backdrop.
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, dialog->geometry().center());
    QCOMPARE(app.router().depth(), 2); // a tap on the dialog itself keeps it
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(app.router().depth(), 1);
}

void AppShellTests::resize_keepsRouterAndRouteWithNewFactors()
{
    openPreferences(u"code"_qs);
    MyApp app;
    app.resize(1024, 900);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QWidget *page = app.router().currentPage();
    AppRoute *router = &app.router();
    // The spy starts after the window is exposed, so metrics changes from the first show are not
    // counted.
    QSignalSpy rebuilt(&ScreenUtil::instance(), &ScreenUtil::metricsChanged);

    app.resize(2048, 900); // width only
    QTRY_COMPARE(rebuilt.count(), 1);
    // Widths scale from a design width of 1024: 100 * 2048 / 1024 = 200. The height stayed at 900,
    // so the design height of 1366 still maps to the full 900.
    QCOMPARE(w(100), 200.0);
    QCOMPARE(h(1366), 900.0);
    // Addresses are compared: a resize that built a new router or page would lose the pushed pages
    // even if the location matched.
    QCOMPARE(&app.router(), router);
    QCOMPARE(app.router().currentPage(), page);
    QCOMPARE(app.router().location(), Routes::home);
}

void AppShellTests::notice_replacesTheShownOneAndExpires()
{
    openPreferences({});
    MyApp app;
    app.resize(1024, 768);
    app.show();
    SnackBarHost &notices = app.snackBar();
    showSnackBar(currentContext(), u"<b>First</b> notice"_qs);
    QCOMPARE(notices.currentText(), u"<b>First</b> notice"_qs);
    // A server's message is text, never markup.
    QCOMPARE(notices.findChild<QLabel *>(u"snackBarText"_qs)->textFormat(), Qt::PlainText);
    QCOMPARE(notices.currentColor(), noticeGrey);

    // Started before the notice is shown, so a slow machine can only lengthen the measured time
    // and the lower bound holds. A timer left over from the first notice that closed this one
    // early would break that bound.
    QElapsedTimer clock;
    clock.start();
    showSnackBar(currentContext(), u"0123456789"_qs, noticeRed); // stays 1900 ms
    QCOMPARE(notices.currentText(), u"0123456789"_qs);
    QCOMPARE(notices.currentColor(), noticeRed);
    // QRect::bottom() is the last row inside the rectangle, so a notice flush with a window 768
    // high ends at 767.
    QVERIFY(notices.geometry().bottom() == app.height() - 1);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isShowingNotice(), 4000);
    QVERIFY(clock.elapsed() >= 1900);
}

void AppShellTests::customButton_tapRunsOnTap()
{
    int taps = 0;
    CustomButton button(u"Login"_qs, Qt::black, Qt::white, 240, [&] { ++taps; });
    QCOMPARE(button.width(), 240);
    // Three pixels above the lower edge rather than in the middle, to show that the tap area
    // reaches the button's border.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, button.height() - 3));
    QCOMPARE(taps, 1);
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(taps, 2);
}

void AppShellTests::platformRegistration_failureIsReportedAndOthersGoOn()
{
    QStringList registered;
    test::LogCapture log;
    // The failing entry stands between two good ones, so the result shows both that the earlier
    // one was kept and that the loop went on after the exception.
    registerPlatformFacilities({
        { u"device information"_qs, [&] { registered << u"device"_qs; } },
        { u"share sheet"_qs, [] { throw std::runtime_error("not supported here"); } },
        { u"URL opener"_qs, [&] { registered << u"url"_qs; } },
    });
    QCOMPARE(registered, (QStringList { u"device"_qs, u"url"_qs }));
    QVERIFY(log.contains(u"share sheet: not supported here"_qs));
    QVERIFY(log.contains(u"may not work as expected"_qs));
}

namespace {
// Answers the access code a while after the store has opened.
class SlowCredentials final : public CredentialStore
{
public:
    // The key is taken by value because a coroutine's reference parameter could dangle once the
    // caller's argument is gone, after the suspension below.
    QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString) override
    {
        // If start-up built the window without waiting these 50 ms for the code, the first route
        // would be login and the test would fail.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        co_return std::optional<QString> { u"K7Q-22"_qs };
    }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

// Drops the server and certificate settings of the machine running the tests, so that they cannot
// change the outcome, and needs no display.
QProcessEnvironment clientEnvironment(const QString &documents)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    environment.insert(u"VELLORA_DOCUMENTS_DIR"_qs, documents);
    environment.remove(u"VELLORA_SERVER_URL"_qs);
    environment.remove(u"VELLORA_CA_BUNDLE"_qs);
    return environment;
}

const QString clientPath = QStringLiteral(VELLORA_BINARY_DIR "/src/app/vellora");
} // namespace

void AppShellTests::startUp_storedCodeOpensHomeEvenWithSlowPreferences()
{
    // Must be set before startUp, which places projects.box under this directory.
    qputenv("VELLORA_DOCUMENTS_DIR", m_dir->filePath(u"documents"_qs).toUtf8());
    PreferenceUtils::reset();
    PreferenceUtils::setBackend({ [path = m_dir->filePath(u"prefs.ini"_qs)] {
                                     return std::make_unique<QSettings>(path, QSettings::IniFormat);
                                 },
        std::make_shared<SlowCredentials>() });
    StartUpResult started = QCoro::waitFor(startUp());
    QVERIFY2(started.window, qPrintable(started.error));
    QCOMPARE(started.window->router().location(), Routes::home);
    QVERIFY(QFile::exists(m_dir->filePath(u"documents/projects.box"_qs)));
    // The window goes before the registry, so that services it may still use outlive it.
    started.window.reset();
    serviceLocator().reset();
    QVERIFY(!keyValueStore().box(u"projects"_qs)); // released with the registry
    qunsetenv("VELLORA_DOCUMENTS_DIR");
}

void AppShellTests::secondProcess_saysAlreadyRunningAndLeavesTheBox()
{
    const QString documents = m_dir->filePath(u"documents"_qs);
    // The test process plays the first client: it holds the box open while the second process
    // tries to start.
    KeyValueStore store(documents);
    auto box = store.openBox(u"projects"_qs);
    QVERIFY(box.has_value());
    // Gives the file real content, so that the byte comparison at the end would notice a rewrite
    // or truncation.
    QVERIFY((*box)->put(u"projects"_qs, Json::object({ { "isNewDataFound", true } })).has_value());
    QFile file(documents + u"/projects.box"_qs);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    QProcess client;
    client.setProcessEnvironment(clientEnvironment(documents));
    client.start(clientPath, {});
    // The second process has to end by itself; if it stayed open with a window, this would time
    // out.
    QVERIFY(client.waitForFinished(30000));
    QVERIFY(client.exitCode() != 0);
    QVERIFY(client.readAllStandardError().contains("Vellora is already running."));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void AppShellTests::badServerUrl_exitsWithCode2()
{
    QProcess client;
    client.setProcessEnvironment(clientEnvironment(m_dir->filePath(u"documents"_qs)));
    client.start(clientPath, { u"--server-url"_qs, u"http://localhost:9002"_qs });
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitCode(), 2);
    // Whole lines are counted, so the message must appear exactly once and unaltered, while other
    // output on standard error is tolerated.
    const QList<QByteArray> lines = client.readAllStandardError().trimmed().split('\n');
    QCOMPARE(
        lines.count(QByteArray("The server URL must be an https address: http://localhost:9002")),
        1);
    // The address is refused before the store is opened, so a mistyped option leaves no box file
    // behind.
    QVERIFY(!QFile::exists(m_dir->filePath(u"documents/projects.box"_qs)));
}

QTEST_MAIN(AppShellTests)
#include "app_shell_tests.moc"
