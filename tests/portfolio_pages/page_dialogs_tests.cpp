/*
 * Opens the logout and description dialogs over a plain screen and checks their looks, what their
 * buttons do and how they close, and tests the blur function by itself. DialogFixture shows the
 * window, fills the store and the preferences with known values and holds the open dialog in a
 * guarded pointer. A test opens a dialog, clicks or types, and waits for that pointer to become
 * null to know that the dialog is gone. What happened to the store, the preferences and the
 * navigation is then read back from the fixture.
 */
#include "app/logout_steps.h"
#include "core/screen_util.h"
#include "core/service_locator.h"
#include "feature/portfolio/presentation/details/description_dialog.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "local_store/preference_utils.h"
#include "portfolio_fakes.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"
#include "widgets/custom_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/network_image/image_loader.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// A screen in a window of the given size, with a stored list and stored preferences.
struct DialogFixture
{
    explicit DialogFixture(QSize size = QSize(1024, 768))
    {
        // Set before any dialog is built, as the tests work out the sizes they expect with sp()
        // for this window.
        ScreenUtil::instance().setWindowSize(size);
        window.resize(size);
        // A child of the window rather than the window itself, so that a test can delete the
        // screen alone and see what happens to the dialog over it.
        screen = new QWidget(&window);
        screen->setGeometry(window.rect());
        window.show();
        // A QVERIFY here would merely return from the constructor and let the test go on with half
        // a fixture; qFatal ends the run.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not shown");
        // The list is stored under "projects", the key that nothingChanged() looks for.
        store.put(Json::parse(R"({"projects": [{"projectName": "Old"}], "isNewDataFound": true})"));
        // Each value is its key plus "-value", so accessCode holds "accessCode-value" and a
        // mixed-up key shows at once. waitFor() runs the event loop until the write is done.
        for (const QString &key : { PreferenceKeys::accessCode, PreferenceKeys::email,
                 PreferenceKeys::orgLogo, PreferenceKeys::lastSyncTime })
            QCoro::waitFor(PreferenceUtils::setString(key, key + u"-value"_qs));
    }

    QWidget *openLogout()
    {
        dialog = showCustomDialog(screen, logoutSteps(store.service));
        return dialog;
    }
    // Null once the dialog is gone, and also when no child has this name and type.
    template<typename T> T *child(const char *name) const
    {
        return dialog ? dialog->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    // The store, two of the preferences and the navigation together show whether any step of a
    // logout has run.
    bool nothingChanged() const
    {
        return store.box->containsKey(BoxKey(QStringLiteral("projects")))
            && PreferenceUtils::getString(PreferenceKeys::accessCode) == u"accessCode-value"_qs
            && PreferenceUtils::getString(PreferenceKeys::orgLogo) == u"orgLogo-value"_qs
            && navigator.paths.isEmpty();
    }

    // Members are destroyed in reverse order, so the window and the screen in it go while the
    // navigator, store and preferences they may use still exist.
    PreferencesFixture preferences;
    StoreFixture store;
    RecordingNavigator navigator;
    QWidget window;
    QPointer<QWidget> screen;
    // Becomes null by itself when the dialog is deleted, which is how the tests see it close.
    QPointer<QWidget> dialog;
};

void checkFont(QWidget *widget, double designSize, int weight)
{
    // A failed check returns from this helper only: the test is marked as failed, but its caller
    // runs on.
    QVERIFY(widget);
    // Asks for the font actually found, not the one requested, and compares its height with the
    // scaled design size in whole pixels.
    QCOMPARE(QFontInfo(widget->font()).pixelSize(), qRound(sp(designSize)));
    QCOMPARE(widget->font().weight(), QFont::Weight(weight));
}

QString lines(int count)
{
    QStringList text;
    for (int i = 1; i <= count; ++i)
        text << u"Line %1 of the description."_qs.arg(i);
    return text.join(u'\n');
}

} // namespace

class PageDialogsTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateProcess(); }

    void logout_looksAsDesigned_data();
    void logout_looksAsDesigned();
    void logout_saysThePackGoesWithItsSize();
    void logout_emptiesStoreAndPreferencesThenGoesToSignIn();
    void logout_whenTheStoreCannotBeEmptied_changesNothing();
    void logout_cancelled_data();
    void logout_cancelled();
    void logout_closesWithItsScreen();
    void description_showsAllOfALongText();
    void description_closesOnlyByItsIconOrEscape();
    void gaussianBlur_softensAnEdgeAndKeepsFlatAreas();
};

void PageDialogsTests::logout_looksAsDesigned_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void PageDialogsTests::logout_looksAsDesigned()
{
    QFETCH(QSize, size);
    DialogFixture f(size);
    f.openLogout();
    auto *box = f.child<QWidget>("logoutBox");
    QVERIFY(box && box->isVisible());
    // 40 % of the window's width: 409.6 becomes 410 at 1024, and 1920 gives 768.
    QCOMPARE(box->width(), qRound(size.width() * 0.4));
    QCOMPARE(f.child<QLabel>("dialogTitle")->text(), u"Logout"_qs);
    QCOMPARE(f.child<QLabel>("dialogMessage")->text(), u"Are you sure you want to \n Logout ?"_qs);
    checkFont(f.child<QLabel>("dialogTitle"), 24, 600);
    checkFont(f.child<QLabel>("dialogMessage"), 18, 400);
    auto *cancel = f.child<CustomButton>("cancelButton");
    auto *logout = f.child<CustomButton>("logoutButton");
    // 18 % of the window, not of the box: 184 pixels at 1024 and 346 at 1920.
    QCOMPARE(cancel->width(), qRound(size.width() * 0.18));
    QCOMPARE(logout->width(), qRound(size.width() * 0.18));
    // Pushed to the two ends of their row: Cancel on the left.
    QVERIFY(cancel->mapTo(box, QPoint()).x() < logout->mapTo(box, QPoint()).x());
    QCOMPARE(f.child<QLabel>("logoutImage")->size(), QSize(qRound(sp(102)), qRound(sp(102))));
    QCOMPARE(f.child<QAbstractButton>("closeButton")->width(), qCeil(sp(30)));
    // Cancel holds the focus, so a stray Space does not log out.
    QVERIFY(cancel->hasFocus());
    QVERIFY(isDialogOpen(f.screen));
    // Without an offline pack there is nothing more to say.
    QVERIFY(!f.child<QLabel>("dialogPackNotice"));
}

void PageDialogsTests::logout_saysThePackGoesWithItsSize()
{
    DialogFixture f;
    // Opened directly, because openLogout() passes no pack size.
    f.dialog = showCustomDialog(f.screen, logoutSteps(f.store.service), 26'948'403);
    auto *notice = f.child<QLabel>("dialogPackNotice");
    QVERIFY(notice && notice->isVisible());
    // The size is in bytes and counted in units of 1024 × 1024: 26,948,403 / 1,048,576 is 25.7.
    // Units of a million would read 26.9.
    QCOMPARE(notice->text(), u"Your offline pack (25.7 MB) will be removed from this computer."_qs);
    // Above the buttons, so that it is read before choosing.
    QVERIFY(notice->mapTo(f.dialog, QPoint()).y()
        < f.child<QWidget>("logoutButton")->mapTo(f.dialog, QPoint()).y());
}

void PageDialogsTests::logout_emptiesStoreAndPreferencesThenGoesToSignIn()
{
    DialogFixture f;
    // A picture of the account in the image cache, on disk and in memory.
    QTemporaryDir cacheDir;
    ImageLoader::Options options;
    options.cacheDirectory = cacheDir.path();
    auto images = std::make_shared<ImageLoader>(options);
    // The dialog is not handed the loader, so the logout finds it through the service locator. The
    // test keeps a share of the same object to look into it afterwards.
    serviceLocator().registerLazySingleton<ImageLoader>([images] { return images; });
    const QUrl picture(u"https://cdn.example/acme/logo.png"_qs);
    QNetworkCacheMetaData meta;
    meta.setUrl(picture);
    meta.setSaveToDisk(true);
    QIODevice *entry = images->networkAccessManager()->cache()->prepare(meta);
    QVERIFY(entry);
    entry->write("png bytes");
    // The cache takes the entry in only now; what prepare() returned is just the device to write
    // to.
    images->networkAccessManager()->cache()->insert(entry);
    // Makes sure the picture really is in the cache, as the check after the logout would otherwise
    // pass with nothing to remove.
    QVERIFY(images->networkAccessManager()->cache()->metaData(picture).isValid());
    // The same request, address and size, is used to store the picture in memory and to look for
    // it later.
    const ImageRequest remembered { picture, QSize(10, 10) };
    images->remember(remembered, QImage(10, 10, QImage::Format_ARGB32));

    f.openLogout();
    auto *logout = f.child<CustomButton>("logoutButton");
    QTest::mouseClick(logout, Qt::LeftButton);
    QTest::mouseClick(logout, Qt::LeftButton); // a second press while it runs does nothing more
    QTRY_COMPARE(f.navigator.paths, QStringList { u"/login"_qs });
    // Checked without waiting: once the sign-in route is recorded, the store and the preferences
    // must already be empty.
    QVERIFY(f.store.box->isEmpty());
    for (const QString &key : { PreferenceKeys::accessCode, PreferenceKeys::email,
             PreferenceKeys::orgLogo, PreferenceKeys::lastSyncTime })
        QCOMPARE(PreferenceUtils::getString(key), QString());
    QTRY_VERIFY(f.dialog.isNull());
    QVERIFY(!isDialogOpen(f.screen));
    // Gives a second logout from the extra click the chance to show itself before the routes are
    // counted.
    QCoreApplication::processEvents();
    QCOMPARE(f.navigator.paths.size(), 1);
    // No picture of the account stays behind.
    QVERIFY(!images->networkAccessManager()->cache()->metaData(picture).isValid());
    // The whole disk cache is empty, not just the entry for this picture.
    QCOMPARE(images->networkAccessManager()->cache()->cacheSize(), 0);
    QVERIFY(!images->cached(remembered));
    // The locator outlives this test, so the loader registered above is taken out again before its
    // temporary folder goes.
    serviceLocator().reset();
}

void PageDialogsTests::logout_whenTheStoreCannotBeEmptied_changesNothing()
{
    DialogFixture f;
    f.openLogout();
    LogCapture log;
    f.store.box->close(); // every later operation on the box fails
    auto *logout = f.child<CustomButton>("logoutButton");
    QTest::mouseClick(logout, Qt::LeftButton);
    // The button works again once the attempt has failed, so the checks below read the final
    // state.
    QTRY_VERIFY(logout->isEnabled());
    QVERIFY(log.contains(u"project store could not be emptied"_qs));
    // The store comes first in a logout: when it fails, the preferences are untouched and the user
    // stays signed in.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"accessCode-value"_qs);
    QVERIFY(f.navigator.paths.isEmpty());
    QVERIFY(!f.dialog.isNull() && f.dialog->isVisible());
}

void PageDialogsTests::logout_cancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << u"cancel"_qs;
    QTest::newRow("close icon") << u"close"_qs;
    QTest::newRow("tap outside") << u"outside"_qs;
    QTest::newRow("Escape") << u"escape"_qs;
}

void PageDialogsTests::logout_cancelled()
{
    QFETCH(QString, how);
    DialogFixture f;
    f.openLogout();
    // "outside" clicks five pixels from the dialog's top left corner, on the veil and well away
    // from the box. Escape is sent to the widget with the focus, as a real key press would be.
    if (how == u"cancel")
        QTest::mouseClick(f.child<CustomButton>("cancelButton"), Qt::LeftButton);
    else if (how == u"close")
        QTest::mouseClick(f.child<QAbstractButton>("closeButton"), Qt::LeftButton);
    else if (how == u"outside")
        QTest::mouseClick(f.dialog, Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The dialog may be deleted a turn of the event loop later, so this waits instead of checking
    // at once.
    QTRY_VERIFY(f.dialog.isNull());
    QVERIFY(f.nothingChanged());
    // Closing the dialog must not take the screen below with it.
    QVERIFY(!f.screen.isNull());
}

void PageDialogsTests::logout_closesWithItsScreen()
{
    DialogFixture f;
    f.openLogout();
    delete f.screen; // what a route change does to the page below
    // No waiting here: the dialog has to be gone by the time the delete returns, or it would be
    // left without its screen.
    QVERIFY(f.dialog.isNull());
}

void PageDialogsTests::description_showsAllOfALongText()
{
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        DialogFixture f(size);
        // Forty lines are more than the box can show at either size, so the text has to scroll.
        const QString text = lines(40);
        f.dialog = showDescriptionDialog(text, f.screen);
        auto *overlay = qobject_cast<ModalOverlay *>(f.dialog);
        QVERIFY(overlay);
        auto *box = f.child<QWidget>("descriptionBox");
        // At 1024 × 768 the box is 717 × 614, rounded from 716.8 and 614.4; at 1920 × 1080 it is
        // 1344 × 864.
        QCOMPARE(box->width(), qRound(size.width() * 0.7));
        QCOMPARE(box->height(), qRound(size.height() * 0.8));
        QCOMPARE(f.child<QLabel>("descriptionText")->text(), text);
        QCOMPARE(f.child<QLabel>("descriptionTitle")->text(), u"Project Description"_qs);
        checkFont(f.child<QLabel>("descriptionTitle"), 26, 600);
        checkFont(f.child<QLabel>("descriptionText"), 20, 400);
        // The whole text is there, and the frame scrolls to reach its end.
        QScrollBar *bar = f.child<QScrollArea>("descriptionScroll")->verticalScrollBar();
        // A maximum of zero would mean there is nothing to scroll and the end of the text is cut
        // off.
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCOMPARE(bar->value(), bar->maximum());
        // Blurred with a strength of 10 sp and darkened by a 20 % black veil.
        QCOMPARE(overlay->backdrop().blurSigma, sp(10));
        // 20 % of 255 is an alpha of 51.
        QCOMPARE(overlay->backdrop().veil, QColor(0, 0, 0, 51));
        QVERIFY(!overlay->blurredBackground().isNull());
    }
}

void PageDialogsTests::description_closesOnlyByItsIconOrEscape()
{
    DialogFixture f;
    f.dialog = showDescriptionDialog(u"Short."_qs, f.screen);
    // The same click closes the logout dialog; here it must do nothing.
    QTest::mouseClick(f.dialog, Qt::LeftButton, {}, QPoint(5, 5));
    // A close that was merely queued would happen now, so the next check cannot pass too early.
    QCoreApplication::processEvents();
    QVERIFY(!f.dialog.isNull() && f.dialog->isVisible());
    QTest::mouseClick(f.child<QAbstractButton>("closeButton"), Qt::LeftButton);
    QTRY_VERIFY(f.dialog.isNull());

    // The first dialog is gone, so Escape gets a fresh one.
    f.dialog = showDescriptionDialog(u"Short."_qs, f.screen);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(f.dialog.isNull());
}

void PageDialogsTests::gaussianBlur_softensAnEdgeAndKeepsFlatAreas()
{
    // Black on the left and white from x = 100 on, so the edge lies between pixels 99 and 100, far
    // from both sides of the image.
    QImage image(200, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 100; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    const QImage blurred = gaussianBlur(image, 10);
    const auto grey = [&](int x) { return qGray(blurred.pixel(x, 10)); };
    // Both points are more than nine sigmas from the edge and must keep their colour exactly. They
    // are also close to the image's sides, so a blur that counted pixels beyond the border as
    // black would darken the white one.
    QCOMPARE(grey(5), 0);
    QCOMPARE(grey(195), 255);
    QVERIFY(qAbs(grey(99) - 128) < 20); // the edge is half-way
    // For an ideal blur, x = 90 lies 9.5 pixels from the edge and comes to about 44, and x = 110
    // comes to about 218. The wide limits leave room for an approximation but fail an image that
    // was not blurred.
    QVERIFY(grey(90) > 20 && grey(90) < 128); // one sigma away, clearly soft
    QVERIFY(grey(110) > 128 && grey(110) < 235);
}

// Widgets and their fonts need a full QApplication, which this macro sets up.
QTEST_MAIN(PageDialogsTests)
#include "page_dialogs_tests.moc"
