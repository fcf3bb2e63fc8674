/*
 * Drives the sign-in screen through its real widgets and checks what reaches the fake server, the
 * navigator, the preferences and the bloc. Most tests type into the fields, press the button and
 * then wait, because an attempt runs through the bloc and finishes in the event loop. A gate on
 * the fake server holds an answer back, which lets a test look at the screen while loading. The
 * last two tests show the screen through the router instead, since fonts and focus depend on how a
 * page is placed in its window.
 */
#include "config/app_route.h"
#include "core/navigation.h"
#include "core/screen_util.h"
#include "fake_login_api.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "login_fixture.h"
#include "support/font_check.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"
#include "widgets/custom_button.h"
#include "widgets/custom_tool_tip/help_tooltip.h"
#include "widgets/custom_tool_tip/help_tooltip_controller.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace vellora;
using namespace vellora::test;

namespace {
// The sign-in screen in a window of the given size, with a bloc over a fake server.
struct ScreenFixture
{
    // Members are built in the order they are declared, so store.projects is already filled and
    // api exists when the bloc receives them.
    explicit ScreenFixture(QSize size = QSize(1024, 768))
        : api(std::make_shared<FakeLoginApi>())
        , bloc(std::make_shared<LoginBloc>(store.projects, api))
    {
        open(size);
    }

    // Can be called again to show a new screen over the same bloc. Assigning the window destroys
    // the previous one with its screen, so the child pointers are looked up anew.
    void open(QSize size)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        // The window size is shared state that outlives a single test, so it is set before the
        // screen is built and does not carry over from an earlier one.
        ScreenUtil::instance().setWindowSize(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new LoginScreen(bloc, window.get());
        layout->addWidget(screen);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        email = screen->findChild<QLineEdit *>(QStringLiteral("emailField"));
        accessCode = screen->findChild<QLineEdit *>(QStringLiteral("accessCodeField"));
        button = screen->findChild<CustomButton *>(QStringLiteral("loginButton"));
        progress = screen->findChild<QWidget *>(QStringLiteral("loginProgress"));
        tooltip = screen->findChild<HelpTooltip *>();
    }

    void type(const QString &emailText, const QString &codeText)
    {
        // setText replaces the whole content without key events, so blanks and odd characters
        // arrive exactly as the test row gives them.
        email->setText(emailText);
        accessCode->setText(codeText);
    }

    void pressLogin() { QTest::mouseClick(button, Qt::LeftButton); }

    LoginFixture store;
    RecordingNavigator navigator;
    std::shared_ptr<FakeLoginApi> api;
    std::shared_ptr<LoginBloc> bloc;
    std::unique_ptr<QWidget> window;
    LoginScreen *screen = nullptr;
    QLineEdit *email = nullptr;
    QLineEdit *accessCode = nullptr;
    CustomButton *button = nullptr;
    QWidget *progress = nullptr;
    HelpTooltip *tooltip = nullptr;
};

// The message is the text that the failure test expects to see as a notice.
const Json refused = Json::parse(R"({"message": "Invalid access code", "success": false})");
} // namespace

class LoginScreenTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateProcess(); }
    void checks_data();
    void checks();
    void success_storesTheTextsAsTypedAndGoesOn();
    void failure_isShownEveryTime();
    void loading_replacesTheButton();
    void newScreenAfterLogout_doesNotReactToTheOldState();
    void keyboard_focusTabAndEnter();
    void helpBubble_opensBelowTheIconAndClosesOnTaps();
    void lowWindow_scrolls();
    void rescaling_keepsTheTypedText();
    void fonts_holdUnderTheApplicationTheme();
    void returnToSignIn_focusesTheEmailField();
};

// Each row gives the two texts and the notice they should cause. The e-mail is judged before the
// code, so "both empty" expects the e-mail notice alone.
void LoginScreenTests::checks_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("notice"); // empty: the attempt is sent

    const QString enterEmail = QStringLiteral("Please enter email.");
    const QString validEmail = QStringLiteral("Please enter valid email address.");
    const QString enterCode = QStringLiteral("Please enter access code.");
    const QString code = QStringLiteral("CODE");
    QTest::newRow("both empty") << QString() << QString() << enterEmail;
    // Three blanks count as no e-mail at all, not as an invalid one.
    QTest::newRow("blank e-mail") << QStringLiteral("   ") << code << enterEmail;
    QTest::newRow("underscore in the ending")
        << QStringLiteral("ann@example.c_m") << code << validEmail;
    // An ending of seven letters is accepted, so the attempt is sent.
    QTest::newRow("long ending") << QStringLiteral("demo@vellora.example") << code << QString();
    QTest::newRow("plus before @") << QStringLiteral("ann+1@example.com") << code << validEmail;
    QTest::newRow("no dot after @") << QStringLiteral("ann@example") << code << validEmail;
    QTest::newRow("non-ASCII letters") << QStringLiteral("änn@example.com") << code << validEmail;
    // The address is a valid one here, so that the check gets as far as the code.
    QTest::newRow("empty code") << QStringLiteral("ann@example.com") << QString() << enterCode;
    QTest::newRow("blank code") << QStringLiteral("ann@example.com") << QStringLiteral("   ")
                                << enterCode;
    QTest::newRow("blanks around both")
        << QStringLiteral("  ann@example.com ") << QStringLiteral(" CODE  ") << QString();
}

// Presses the button once for each row and follows one of two paths: an empty notice means that
// one request must go out, any other text means that the bloc must not leave its initial state.
void LoginScreenTests::checks()
{
    QFETCH(QString, email);
    QFETCH(QString, code);
    QFETCH(QString, notice);

    ScreenFixture f;
    // With the gate on, the answer waits for release(), so the request can be examined before any
    // outcome changes the screen.
    f.api->gated = true;
    f.type(email, code);
    f.pressLogin();
    if (notice.isEmpty()) {
        QTRY_COMPARE(f.api->bodies.size(), 1);
        const Json &body = f.api->bodies.first();
        // The expected value is trimmed because the request carries the trimmed text; the
        // comparison at the end of the test uses the untrimmed one.
        QCOMPARE(QString::fromStdString(body["email"].get<std::string>()), email.trimmed());
        QVERIFY(body["accessCode"] == "CODE");
        QVERIFY(f.navigator.notices.isEmpty());
        f.api->release();
    } else {
        // The whole list is compared, so a second notice for the same press would fail the row as
        // well.
        QCOMPARE(f.navigator.notices, QStringList { notice });
        QCOMPARE(f.navigator.colors.first(), noticeRed);
        QVERIFY(f.bloc->state()->is<LoginInitial>());
    }
    // The texts stay for correcting them.
    QCOMPARE(f.email->text(), email);
    QCOMPARE(f.accessCode->text(), code);
}

// The blanks around both texts show the difference between what is sent and what is stored: the
// preferences must hold the texts untrimmed.
void LoginScreenTests::success_storesTheTextsAsTypedAndGoesOn()
{
    ScreenFixture f;
    f.api->answers << acceptedAnswer();
    f.type(QStringLiteral(" ann@example.com "), QStringLiteral("CODE "));
    f.pressLogin();
    // The wait is for the navigation, and the preferences are then read without waiting. They must
    // therefore be written by the time the screen goes on.
    QTRY_COMPARE(f.navigator.paths, QStringList { QStringLiteral("/loadingScreen") });
    QCOMPARE(f.store.preference(PreferenceKeys::email), QStringLiteral(" ann@example.com "));
    QCOMPARE(f.store.preference(PreferenceKeys::accessCode), QStringLiteral("CODE "));
    QVERIFY(f.navigator.notices.isEmpty());
}

// Two identical refusals in a row must give two notices. A screen that reacted only when the new
// failure differs from the last one would stay silent the second time.
void LoginScreenTests::failure_isShownEveryTime()
{
    ScreenFixture f;
    f.api->answers << refused << refused;
    f.type(QStringLiteral("ann@example.com"), QStringLiteral("WRONG"));
    f.pressLogin();
    QTRY_COMPARE(f.navigator.notices, QStringList { QStringLiteral("Invalid access code") });
    QCOMPARE(f.navigator.colors.last(), noticeRed);
    // The button is hidden while an attempt is loading, so the second press has to wait until it
    // is back.
    QTRY_VERIFY(f.button->isVisible());
    f.pressLogin();
    QTRY_COMPARE(f.navigator.notices.size(), 2);
    QCOMPARE(f.navigator.notices.last(), QStringLiteral("Invalid access code"));
    QVERIFY(f.navigator.paths.isEmpty());
    // A refused code must not be stored. preference() answers "<not open>" when there is no value
    // to read, so a closed store cannot pass for an empty preference.
    QCOMPARE(f.store.preference(PreferenceKeys::accessCode), QString());
}

// The gate keeps the attempt in its loading state for as long as the test needs to compare the
// button and the progress widget, and release() then ends it with the refusal.
void LoginScreenTests::loading_replacesTheButton()
{
    ScreenFixture f;
    f.api->gated = true;
    f.api->answers << refused;
    QVERIFY(f.button->isVisible());
    QVERIFY(!f.progress->isVisible());
    f.type(QStringLiteral("ann@example.com"), QStringLiteral("CODE"));
    f.pressLogin();
    QTRY_VERIFY(f.progress->isVisible());
    QVERIFY(!f.button->isVisible());

    // Enter in a field cannot start a second attempt meanwhile.
    QTest::keyClick(f.accessCode, Qt::Key_Return);
    QCOMPARE(f.api->bodies.size(), 1);

    f.api->release();
    QTRY_VERIFY(f.button->isVisible());
    QVERIFY(!f.progress->isVisible());
}

// The bloc outlives its screen and is still in LoginSuccess when the second screen opens. That
// screen must not treat the state it finds as a fresh success, or it would navigate and store the
// code again.
void LoginScreenTests::newScreenAfterLogout_doesNotReactToTheOldState()
{
    ScreenFixture f;
    f.api->answers << acceptedAnswer();
    f.type(QStringLiteral("ann@example.com"), QStringLiteral("CODE"));
    f.pressLogin();
    QTRY_VERIFY(f.bloc->state()->is<LoginSuccess>());
    PreferenceUtils::clearPreferences();
    // Forgets the navigation of the first sign-in, so that the later check sees only what the new
    // screen does.
    f.navigator.paths.clear();

    f.open(QSize(1024, 768));
    // Gives queued events a chance to run; a late reaction to the old state would show up here.
    QTest::qWait(0);
    QVERIFY(f.navigator.paths.isEmpty());
    QCOMPARE(f.store.preference(PreferenceKeys::accessCode), QString());
    QVERIFY(f.button->isVisible());
    QVERIFY(f.email->text().isEmpty());
}

void LoginScreenTests::keyboard_focusTabAndEnter()
{
    ScreenFixture f;
    f.window->activateWindow();
    // QApplication::focusWidget() names a widget only while a window of the application is active,
    // so the focus checks have to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTRY_COMPARE(QApplication::focusWidget(), f.email);

    QTest::keyClicks(f.email, QStringLiteral("ann@example.com"));
    QTest::keyClick(f.email, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.accessCode);
    QTest::keyClicks(f.accessCode, QStringLiteral("CODE"));
    QCOMPARE(f.accessCode->text(), QStringLiteral("CODE"));
    // displayText() is what the field paints. It differs from the text because the code is masked.
    QVERIFY(f.accessCode->displayText() != QStringLiteral("CODE"));
    QTest::keyClick(f.accessCode, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.button);

    f.api->gated = true;
    // The last Tab left the focus on the button, so it goes back to the field before Enter is
    // pressed there.
    f.accessCode->setFocus();
    // Key_Enter is the key on the number pad and Key_Return the one on the main block. Both must
    // submit, so the test uses one in each field.
    QTest::keyClick(f.accessCode, Qt::Key_Enter);
    QTRY_COMPARE(f.api->bodies.size(), 1);
    f.api->release();
    // An attempt cannot start while another is loading, so the next key press waits until this one
    // is over.
    QTRY_VERIFY(!f.bloc->state()->is<LoginLoading>());

    // Enter in the e-mail field as well, and the checks run first.
    f.email->clear();
    QTest::keyClick(f.email, Qt::Key_Return);
    QTRY_COMPARE(f.navigator.notices.last(), QStringLiteral("Please enter email."));
}

// Opens the bubble four times and closes it in a different way each time. The first opening also
// checks where the bubble stands and how its text begins.
void LoginScreenTests::helpBubble_opensBelowTheIconAndClosesOnTaps()
{
    ScreenFixture f;
    // The icon is clicked only after the tooltip reports that it has been measured.
    QTRY_VERIFY(f.tooltip->isMeasured());
    HelpTooltipController *controller = f.screen->tooltipController();
    QCOMPARE(toString(controller->status()), toString(TooltipStatus::hidden));

    auto openBubble = [&] {
        QTest::mouseClick(f.tooltip, Qt::LeftButton);
        QVERIFY(f.tooltip->isShowing());
        QCOMPARE(toString(controller->status()), toString(TooltipStatus::showing));
    };

    openBubble();
    // The icon's rectangle in window coordinates, to be compared with the bubble's position in the
    // overlay. This works as long as the overlay starts at the window's top left corner.
    const QRect icon(f.tooltip->mapTo(f.window.get(), QPoint()), f.tooltip->size());
    HelpTooltipOverlay *overlay = f.tooltip->overlay();
    QCOMPARE(toString(overlay->placement().position), toString(TooltipPosition::bottomStart));
    // QRect::bottom() is the last row inside the rectangle, so a bubble that begins directly under
    // the icon passes too.
    QVERIFY(overlay->bubble()->geometry().top() > icon.bottom());
    // The bubble's left edge lines up with the icon's centre. One pixel of play is left for
    // rounding: an icon 24 wide at x 100 has its centre at 112, but QRect::center() gives 111.
    QVERIFY(std::abs(overlay->bubble()->x() - icon.center().x()) <= 1);
    QCOMPARE(overlay->bubble()->content().text.left(22), QStringLiteral("Your Email and Access "));

    // A tap on the card's background.
    QWidget *card = f.screen->findChild<QWidget *>(QStringLiteral("loginCard"));
    // The point lies near the top right corner; on a card 500 wide it is (495, 5).
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 5, 5));
    QTRY_VERIFY(!f.tooltip->isShowing());
    QCOMPARE(toString(controller->status()), toString(TooltipStatus::hidden));

    // "Login" closes it before its checks run.
    openBubble();
    f.pressLogin();
    QTRY_VERIFY(!f.tooltip->isShowing());
    QCOMPARE(f.navigator.notices.last(), QStringLiteral("Please enter email."));

    // A tap in a field, too.
    openBubble();
    QTest::mouseClick(f.email, Qt::LeftButton);
    QTRY_VERIFY(!f.tooltip->isShowing());

    // And the icon itself, a second time.
    openBubble();
    // Fetched again for this opening, since the pointer from the first bubble may no longer be the
    // current overlay.
    overlay = f.tooltip->overlay();
    // mouseClick hands the event straight to the widget it is given, whatever lies on top. The
    // click therefore goes to the overlay, at the place of its copy of the icon, as a user's tap
    // would.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->triggerCopy()->geometry().center());
    QTRY_VERIFY(!f.tooltip->isShowing());
}

void LoginScreenTests::lowWindow_scrolls()
{
    ScreenFixture f(QSize(1024, 480));
    auto *scroll = f.screen->findChild<QScrollArea *>(QStringLiteral("loginScroll"));
    // A maximum above zero means that the content is higher than the visible part.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // The button can be reached.
    QTRY_VERIFY(f.button->visibleRegion().boundingRect().height() == f.button->height());

    // Building a second fixture replaces the preferences backend and the shared window size, so f
    // is not used after this point.
    ScreenFixture roomy(QSize(1024, 1366));
    auto *roomyScroll = roomy.screen->findChild<QScrollArea *>(QStringLiteral("loginScroll"));
    QTRY_COMPARE(roomyScroll->verticalScrollBar()->maximum(), 0);
}

// The window grows from 1024 to 1536 in width, a factor of 1.5, so the card goes from 500 to 750
// and a title of 24 pixels to 36. The height grows by less, which shows that the scale follows the
// width.
void LoginScreenTests::rescaling_keepsTheTypedText()
{
    ScreenFixture f;
    // Unfinished texts, which exist nowhere but in the fields; they would be lost if rescaling
    // built new fields without carrying them over.
    f.type(QStringLiteral("ann@exa"), QStringLiteral("CO"));
    QWidget *card = f.screen->findChild<QWidget *>(QStringLiteral("loginCard"));
    QCOMPARE(card->width(), 500);
    const int titleSize
        = f.screen->findChild<QLabel *>(QStringLiteral("loginTitle"))->font().pixelSize();

    f.window->resize(1536, 900);
    // Resizing the widget does not tell ScreenUtil in this setup, so the test passes on the new
    // size itself.
    ScreenUtil::instance().setWindowSize(QSize(1536, 900));
    QTRY_COMPARE(card->width(), 750);
    QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("loginTitle"))->font().pixelSize(),
        qRound(titleSize * 1.5));
    QCOMPARE(f.email->text(), QStringLiteral("ann@exa"));
    QCOMPARE(f.accessCode->text(), QStringLiteral("CO"));
}

void LoginScreenTests::fonts_holdUnderTheApplicationTheme()
{
    // The real application's style and palette, and the router's way of showing a page
    // (made without a parent, then placed in the window): a style sheet once replaced the
    // screen's fonts on that path.
    Theme::apply();
    LoginFixture store;
    auto bloc = std::make_shared<LoginBloc>(store.projects, std::make_shared<FakeLoginApi>());
    QWidget window;
    window.resize(1280, 800);
    // A width of 1280 against the 1024 of the unscaled layout gives a factor of 1.25, hence 24 sp
    // become 30 pixels and 18 sp become 22.5.
    ScreenUtil::instance().setWindowSize(QSize(1280, 800));
    AppRoute router(&window, nullptr);
    router.addRoute(QStringLiteral("/login"), [&] { return new LoginScreen(bloc); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    router.go(QStringLiteral("/login"));
    QCoreApplication::processEvents();

    const QWidget *screen = router.currentPage();
    const auto *title = screen->findChild<QLabel *>(QStringLiteral("loginTitle"));
    QVERIFY(title);
    VELLORA_COMPARE_FONT(title, 30, 700); // 24 sp
    for (const char *name : { "loginInstructions", "loginInstructionsEnd" }) {
        const auto *label = screen->findChild<QLabel *>(QLatin1String(name));
        QVERIFY(label);
        VELLORA_COMPARE_FONT(label, 22.5, 400); // 18 sp
    }
}

void LoginScreenTests::returnToSignIn_focusesTheEmailField()
{
    // The way a refused answer returns: the router replaces the page with a new screen.
    LoginFixture store;
    auto bloc = std::make_shared<LoginBloc>(store.projects, std::make_shared<FakeLoginApi>());
    QWidget window;
    window.resize(1024, 768);
    AppRoute router(&window, nullptr);
    router.addRoute(QStringLiteral("/login"), [&] { return new LoginScreen(bloc); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first round shows the page for the first time and the second goes to the same route
    // again, where the new screen has to take the focus once more.
    for (int shown = 1; shown <= 2; ++shown) {
        router.go(QStringLiteral("/login"));
        QTRY_VERIFY(router.currentPage());
        auto *email = router.currentPage()->findChild<QLineEdit *>(QStringLiteral("emailField"));
        // Asks the window for its own focus widget, which is known even when the window is not the
        // active one.
        QTRY_COMPARE(window.focusWidget(), email);
    }
}

QTEST_MAIN(LoginScreenTests)
#include "login_screen_tests.moc"
