/*
 * Runs the presenter's windows, slides and pitch lists page against screens and pictures that the
 * tests control. A PresenterSession takes a deck, an image source, a ScreenSource and the window
 * it was started from; it puts the audience window and, with a second screen, the console on their
 * screens and keeps both on the same slide. FakeScreens::set() announces a change of screens, to
 * which a running session responds by placing its windows anew. init() builds a fresh store, book
 * and set of screens before each test, and cleanup() takes down the parts that depend on the
 * folder. Sessions are created with new and go away by themselves after leave().
 */
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "feature/presenter/pitch_lists_page.h"
#include "feature/presenter/presenter_context.h"
#include "feature/presenter/presenter_session.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/screen_source.h"
#include "feature/presenter/slide_images.h"
#include "feature/presenter/slide_view.h"
#include "portfolio_details/fake_image_source.h"
#include "store/key_value_store.h"
#include "support/host_process.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

namespace {

// Screens a test plugs in and out.
class FakeScreens final : public ScreenSource
{
public:
    QList<PresenterScreen> screens() const override { return list; }
    // Without full screen the windows keep plain geometry, which fills() can compare with
    // rectangles that need not match a real monitor.
    bool showsFullScreen() const override { return false; }
    // Replaces the whole list and signals even when nothing differs, which a test uses to have the
    // windows placed again. Names follow the position in the list: a projector plugged in second
    // is screen-2, but alone it is screen-1.
    void set(QList<QRect> geometries)
    {
        list.clear();
        for (int i = 0; i < geometries.size(); ++i)
            list.append({ u"screen-%1"_qs.arg(i + 1), geometries.at(i), nullptr });
        emit screensChanged();
    }
    QList<PresenterScreen> list;
};

Project project(const QString &id, const QString &name, QStringList screenshots = {})
{
    Project made;
    made.uniqueId = id;
    made.projectName = name;
    made.clientName = u"Client "_qs + name;
    made.status = u"Internal: ongoing"_qs;
    made.description = u"A first line about "_qs + name + u".\nA second line.\nA third."_qs;
    made.featuredImage = u"logo-"_qs + id;
    made.galleryScreenshot = screenshots;
    return made;
}

const QRect laptop(0, 0, 1024, 768);

// Whether the window fills that screen (the platform may shift a window by its frame).
bool fills(const QWidget *window, const QRect &screen)
{
    // Asks for the exact size but only for the centre to lie on the screen, so a shift by a title
    // bar still passes. A null window counts as not filling it.
    return window && window->size() == screen.size()
        && screen.contains(window->geometry().center());
}
// Starts at x = 1024, just where the laptop ends. The two do not overlap, so the centre of a
// window can lie on only one of them.
const QRect projector(1024, 0, 1920, 1080);

} // namespace

class PresenterTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }
    void init();
    void cleanup();

    void twoScreens_audienceOnTheOtherConsoleOnOwn();
    void hotPlug_movesWindowsAndKeepsTheSlide();
    void keys_stepTheShowFromEitherWindow_andEscapeReturns();
    void missingPicture_textFirstThenThePicture();
    void hiddenStatusAndClient_areNotOnTheSlide();
    void pitchListsPage_makeReorderDeleteUndoAndPresent();
    void audienceText_isSizedForARoom_data();
    void audienceText_isSizedForARoom();
    void unavailablePictures_leaveNoEmptyBox();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<KeyValueStore> m_store;
    std::shared_ptr<PitchListBook> m_book;
    std::shared_ptr<test::FakeImageSource> m_images;
    std::shared_ptr<FakeScreens> m_screens;
    std::unique_ptr<QWidget> m_origin;
    QList<Project> m_projects;
};

void PresenterTests::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<KeyValueStore>(m_home->path());
    auto service = std::make_shared<PitchListStoreService>(*m_store->openBox(u"pitchlists"_qs));
    m_book = std::make_shared<PitchListBook>(service, [] { return u"ana@example.com"_qs; });
    m_images = std::make_shared<test::FakeImageSource>();
    m_screens = std::make_shared<FakeScreens>();
    // One screen to begin with; a test that needs the projector plugs it in itself.
    m_screens->set({ laptop });
    m_origin = std::make_unique<QWidget>();
    m_origin->setFocusPolicy(Qt::StrongFocus);
    // Lies within the laptop's rectangle, which makes that the presenter's own screen until a test
    // moves this window.
    m_origin->setGeometry(100, 100, 800, 600);
    m_origin->show();
    // These make a deck of four slides: index 0 is Atlas with a1, 1 is a2, 2 is Beacon without a
    // picture, and 3 is Cobalt with c1. The positions expected in the tests rest on this order.
    m_projects = { project(u"a"_qs, u"Atlas"_qs, { u"a1"_qs, u"a2"_qs }),
        project(u"b"_qs, u"Beacon"_qs), project(u"c"_qs, u"Cobalt"_qs, { u"c1"_qs }) };
}

// Takes things down from user to used: the book before the store, and the store before the next
// init() replaces m_home and thereby removes the folder.
void PresenterTests::cleanup()
{
    m_origin.reset();
    m_book.reset();
    m_store.reset();
}

void PresenterTests::twoScreens_audienceOnTheOtherConsoleOnOwn()
{
    if (test::runningUnderWine())
        QSKIP("Wine's display drivers here have one monitor; a window is kept on it");
    m_screens->set({ laptop, projector });
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    session->start();
    QVERIFY(session->audience());
    QVERIFY(session->console());
    QVERIFY(fills(session->audience(), projector));
    QVERIFY(fills(session->console(), laptop));
    QCOMPARE(session->console()->positionLabel()->text(), u"Slide 1 of 4"_qs);
    QCOMPARE(session->console()->currentView()->slide()->project.uniqueId, u"a"_qs);
    // The opening slide shows the first screenshot; the next slide is the second.
    QCOMPARE(session->console()->currentView()->slide()->picture, u"a1"_qs);
    QCOMPARE(session->console()->nextView()->slide()->picture, u"a2"_qs);
    QVERIFY(!session->console()->clockLabel()->text().isEmpty());
    // The presenter on the second screen: the audience gets the first.
    m_origin->move(projector.topLeft() + QPoint(50, 50));
    // The screens are the same as before; setting them again sends the signal that makes the
    // session look where the origin window now is.
    m_screens->set({ laptop, projector });
    // Retried, because the windows need not have moved by the time set() returns. The roles swap:
    // the console follows the presenter and the audience gets the other screen.
    QTRY_VERIFY(fills(session->audience(), laptop));
    QVERIFY(fills(session->console(), projector));
    session->leave();
}

void PresenterTests::hotPlug_movesWindowsAndKeepsTheSlide()
{
    if (test::runningUnderWine())
        QSKIP("Wine's display drivers here have one monitor; a window is kept on it");
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    QSignalSpy finished(session, &PresenterSession::finished);
    // Starts at index 1, not at the default, so that a session falling back to the first slide
    // when the screens change would be noticed.
    session->start(1);
    // With a single screen the audience window takes it and no console is made.
    QVERIFY(!session->console());
    QVERIFY(fills(session->audience(), laptop));

    m_screens->set({ laptop, projector });
    QTRY_VERIFY(session->console());
    QVERIFY(fills(session->audience(), projector));
    QVERIFY(fills(session->console(), laptop));
    QCOMPARE(session->current(), 1);
    QCOMPARE(session->console()->currentView()->slide()->picture, u"a2"_qs);
    // The show's clock, not the console's: a console made later counts from the start.
    QCOMPARE(session->console()->showStarted().msecsSinceReference(),
        session->started().msecsSinceReference());

    // Unplugging the projector removes the console and brings the audience window back to the
    // laptop, but does not end the show.
    m_screens->set({ laptop });
    QTRY_VERIFY(!session->console());
    QVERIFY(fills(session->audience(), laptop));
    QVERIFY(session->isRunning());
    m_screens->set({ laptop, projector });
    QTRY_VERIFY(session->console());
    QCOMPARE(session->console()->showStarted().msecsSinceReference(),
        session->started().msecsSinceReference());
    // For a moment there is no screen at all, then a different one alone. The show has to last
    // through the empty list and keep its slide.
    m_screens->set({});
    m_screens->set({ projector });
    QTRY_VERIFY(fills(session->audience(), projector));
    QCOMPARE(session->current(), 1);
    QVERIFY(finished.isEmpty());
    session->leave();
    // Screen changes must not end the show; leave() does, and reports it once.
    QCOMPARE(finished.size(), 1);
}

void PresenterTests::keys_stepTheShowFromEitherWindow_andEscapeReturns()
{
    m_screens->set({ laptop, projector });
    // Guarded pointers, because the session and both windows are destroyed after Escape and the
    // end of the test asks whether they are gone.
    QPointer<PresenterSession> session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    QSignalSpy finished(session.data(), &PresenterSession::finished);
    session->start();
    QPointer<AudienceWindow> audience = session->audience();
    QPointer<PresenterConsole> console = session->console();
    // One step from each window takes the show from index 0 to 2, Beacon, so both must feed the
    // same position.
    QTest::keyClick(console, Qt::Key_PageDown);
    QTest::keyClick(audience, Qt::Key_Space);
    QCOMPARE(session->current(), 2);
    QCOMPARE(audience->view()->slide()->project.uniqueId, u"b"_qs);
    // A digit does not move the show yet. It is displayed on the console until Return jumps to
    // slide 4, which is index 3.
    QTest::keyClick(console, Qt::Key_4);
    QCOMPARE(console->findChild<QLabel *>(u"consoleTyped"_qs)->text(), u"Go to slide 4 …"_qs);
    QTest::keyClick(console, Qt::Key_Return);
    QCOMPARE(audience->view()->slide()->project.uniqueId, u"c"_qs);
    QTest::keyClick(audience, Qt::Key_Home);
    QTest::keyClick(audience, Qt::Key_End);
    QCOMPARE(console->positionLabel()->text(), u"Slide 4 of 4"_qs);
    // On the last slide the console has nothing to preview, and the next view holds no slide.
    QVERIFY(!console->nextView()->slide());
    QTest::keyClick(console, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    // The signal carries the index at which the show was left, counted from zero: slide 4 gives 3.
    QCOMPARE(finished.first().first().toInt(), 3);
    QTRY_VERIFY(!session);
    QTRY_VERIFY(!audience);
    QVERIFY(!console);
}

void PresenterTests::missingPicture_textFirstThenThePicture()
{
    // Requests are recorded but not answered until release(), which gives the test time to grab
    // the slide without its picture.
    m_images->holding = true;
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    session->start();
    SlideView *view = session->audience()->view();
    // The size is fixed so that both grabs and boxesFor() speak of the same pixels.
    view->resize(1024, 768);
    const QImage before = view->grab().toImage();
    QVERIFY(!view->isComplete());
    QVERIFY(m_images->requested.contains(u"a1"_qs));
    m_images->release();
    QTRY_VERIFY(view->isComplete());
    const QImage after = view->grab().toImage();
    // The picture's box filled in; the text beside it was there from the start.
    const QRect picture
        = SlideView::boxesFor(Slide::Kind::Project, view->size()).picture.toAlignedRect();
    const QRect text = SlideView::boxesFor(Slide::Kind::Project, view->size()).text.toAlignedRect();
    QVERIFY(before.copy(picture) != after.copy(picture));
    QCOMPARE(before.copy(text), after.copy(text));
    session->leave();
}

void PresenterTests::hiddenStatusAndClient_areNotOnTheSlide()
{
    SlideImages images(m_images, QSize(1024, 768));
    SlideView view(&images);
    view.resize(1024, 768);
    const Slide slide = buildDeck({ m_projects.first() }).slides.first();
    // Draws a slide with the given options on the one shared view and returns just the text box,
    // so a difference between two results comes from the text and not from the picture.
    auto textBox = [&view](DeckOptions options, const Slide &shown) {
        view.setSlide(shown, options);
        const QRect box
            = SlideView::boxesFor(Slide::Kind::Project, view.size()).text.toAlignedRect();
        return view.grab().toImage().copy(box);
    };
    const QImage plain = textBox({ false, false }, slide);
    // Each option is switched on alone, so one that had no effect could not hide behind the other.
    // The first is the status, the second the client name.
    QVERIFY(textBox({ false, true }, slide) != plain);
    QVERIFY(textBox({ true, false }, slide) != plain);
    // With both hidden, nothing of them shows: the slide is that of a project without them.
    Slide bare = slide;
    bare.project.clientName.clear();
    bare.project.status.clear();
    // Equal pixels also mean that hidden lines leave no gap: both options are on here, but the
    // project has nothing to show for them.
    QCOMPARE(textBox({ true, true }, bare), plain);
}

void PresenterTests::pitchListsPage_makeReorderDeleteUndoAndPresent()
{
    PresenterContext context;
    context.book = m_book;
    QList<Project> all = m_projects;
    all[0].isFavorite = true;
    all[2].isFavorite = true;
    // Captured by reference, so taking a project out of the list later changes what the page finds
    // in the portfolio.
    context.allProjects = [&all] { return all; };
    context.shownProjects = [&all] { return QList<Project> { all[1], all[2], all[0] }; };
    QStringList linked;
    // No call below passes -1, so the later 30 and 0 can only come from makeLink.
    int linkDays = -1;
    context.makeLink = [&linked, &linkDays](const QStringList &ids, int days) {
        linked = ids;
        linkDays = days;
    };
    // Cobalt is on this computer, the others are not.
    context.availableOffline = [](const Project &project) { return project.uniqueId == u"c"_qs; };
    context.images = m_images;
    context.screens = m_screens;
    QStringList notices;
    context.notify = [&notices](const QString &text) { notices.append(text); };

    PitchListsPage page(context);
    page.resize(1024, 768);
    page.show();
    QApplication::setActiveWindow(&page);
    // Key presses and focus are tested below, and they need the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QVERIFY(!page.presentButton()->isEnabled());
    page.createFromSelection();
    QCOMPARE(page.entryView()->count(), 3);
    // Beacon is first in shownProjects but second in allProjects, so the new list follows what is
    // shown on the page.
    QVERIFY(page.entryView()->item(0)->text().contains(u"Beacon"_qs));
    page.createFromFavourites();
    QCOMPARE(page.listView()->count(), 2);
    // The new list becomes the current one at once: Atlas and Cobalt are the two favourites. Row 0
    // is chosen afterwards to return to the first list.
    QCOMPARE(page.entryView()->count(), 2);
    page.listView()->setCurrentRow(0);
    QCOMPARE(page.entryView()->count(), 3);

    // Reorder by keyboard: Beacon to the end.
    page.entryView()->setFocus();
    page.entryView()->setCurrentRow(0);
    QTest::keyClick(page.entryView(), Qt::Key_Down, Qt::AltModifier);
    // The second press acts on the same entry because the current row moves along with it: Beacon
    // goes from 0 to 1 to 2.
    QTest::keyClick(page.entryView(), Qt::Key_Down, Qt::AltModifier);
    QVERIFY(page.entryView()->item(2)->text().contains(u"Beacon"_qs));
    QCOMPARE(page.entryView()->currentRow(), 2);
    // And by a drop, which the list reports as a row move.
    page.entryView()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
    // Retried, as the book may be updated after the row move returns. The order is now Beacon,
    // Cobalt, Atlas, which the rows checked below rely on.
    QTRY_VERIFY(m_book->lists().first().entries.first().uniqueId == u"b"_qs);

    // A project gone from the portfolio shows as gone and is left out of the show and link.
    all.removeAt(1);
    page.selectList(page.currentListId());
    QVERIFY(page.entryView()->item(0)->text().contains(u"no longer in the portfolio"_qs));
    page.statusBox()->setChecked(true);
    QVERIFY(m_book->lists().first().showStatus);
    QPointer<PresenterSession> session = page.presentCurrent();
    QVERIFY(session);
    // Two of the three entries are left in the deck; the one that is gone gives no slides.
    QCOMPARE(session->deck().projectCount, 2);
    QVERIFY(session->deck().options.showStatus);
    session->leave();
    // Told before starting which slides would have no pictures away from a network.
    QVERIFY(page.offlineNote()->isVisible());
    // Beacon is not on this computer either, but as a project that is gone it does not count here,
    // so Atlas is the one named.
    QVERIFY2(page.offlineNote()->text().startsWith(
                 u"1 project of this list is not available offline: Atlas."_qs),
        qPrintable(page.offlineNote()->text()));
    QVERIFY(page.entryView()->item(2)->text().contains(u"not available offline"_qs));
    QVERIFY(!page.entryView()->item(1)->text().contains(u"not available offline"_qs));
    // A public link expires as one from Create Link does: in 30 days unless chosen.
    QCOMPARE(page.linkExpiryBox()->currentText(), u"Expires in 30 days"_qs);
    page.makeLinkOfCurrent();
    // The link has the list's order, Cobalt before Atlas, and leaves Beacon out.
    QCOMPARE(linked, QStringList({ u"c"_qs, u"a"_qs }));
    QCOMPARE(linkDays, 30);
    // Finds the choice by its value and not by its text; that value is handed to makeLink as the
    // number of days.
    page.linkExpiryBox()->setCurrentIndex(page.linkExpiryBox()->findData(0));
    page.makeLinkOfCurrent();
    QCOMPARE(linkDays, 0);

    // Delete with undo.
    const QString id = page.currentListId();
    page.listView()->setFocus();
    // The key goes to the list view, which is why it was given the focus first.
    QTest::keyClick(page.listView(), Qt::Key_Delete);
    QCOMPARE(m_book->lists().size(), 1);
    QVERIFY(page.undoBar()->isVisible());
    QTest::keyClick(&page, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_book->lists().size(), 2);
    // Undo also selects the list again, under the id it had before.
    QCOMPARE(page.currentListId(), id);
    QVERIFY(!page.undoBar()->isVisible());

    // Rename through the name prompt.
    PitchListsPage::askName
        = [](QWidget *, const QString &) { return std::optional<QString>(u"Bank"_qs); };
    page.renameCurrent();
    // askName is static and would otherwise keep answering "Bank" for other pages in this process.
    // While it is set, no prompt opens that would wait for a person.
    PitchListsPage::askName = nullptr;
    QCOMPARE(m_book->list(id)->name, u"Bank"_qs);

    // Delete by its button down to no list at all (the button goes disabled), then Ctrl+Z
    // where the focus is: it is still on the page.
    auto *deleteButton = page.findChild<QPushButton *>(u"deletePitchListButton"_qs);
    // Two lists are left, so two clicks empty the book; the second works because a remaining list
    // is selected after the first.
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QVERIFY(m_book->lists().isEmpty());
    QVERIFY(!deleteButton->isEnabled());
    QVERIFY(QApplication::focusWidget() && page.isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    // Just the last delete comes back, so of the two lists one is there again.
    QCOMPARE(m_book->lists().size(), 1);
    // None of the steps above may have had anything to report to the user.
    QVERIFY(notices.isEmpty());
}

void PresenterTests::audienceText_isSizedForARoom_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::newRow("800 high") << QSize(1280, 800);
    QTest::newRow("768 high") << QSize(1024, 768);
    QTest::newRow("1080 high") << QSize(1920, 1080);
}

// Body text at 3.5 % of the screen's height or more, as the font is drawn, not as asked.
void PresenterTests::audienceText_isSizedForARoom()
{
    QFETCH(QSize, screen);
    // For a screen 1080 high this is 37.8 pixels, for 768 it is 26.88.
    const qreal least = screen.height() * 0.035;
    for (const auto role : { SlideView::TextRole::Body, SlideView::TextRole::Chip,
             SlideView::TextRole::Client, SlideView::TextRole::Title }) {
        const QFont font = SlideView::textFont(role, screen.height());
        // QFontInfo tells the size of the font that was really matched, which can differ from the
        // one requested.
        QVERIFY2(QFontInfo(font).pixelSize() >= least,
            qPrintable(QString::number(QFontInfo(font).pixelSize())));
    }
    // The caption of a screenshot slide is half its box.
    QVERIFY(SlideView::boxesFor(Slide::Kind::Screenshot, screen).caption.height() * 0.5 >= least);
}

void PresenterTests::unavailablePictures_leaveNoEmptyBox()
{
    SlideImages images(m_images, QSize(1024, 768));
    SlideView view(&images);
    view.resize(1024, 768);
    view.show();
    // Neither the screenshot nor the logo can be had (not packed, no network).
    Project gone = project(u"g"_qs, u"Gone"_qs, { u"fail-1"_qs, u"fail-2"_qs });
    gone.featuredImage = u"fail-logo"_qs;
    const Deck deck = buildDeck({ gone });
    // The first screenshot belongs to the opening slide, so two screenshots without a video give
    // two slides.
    QCOMPARE(deck.slides.size(), 2); // the opening slide, then the second screenshot
    const QColor background = Theme::dark();
    for (const Slide &slide : deck.slides) {
        view.setSlide(slide, deck.options);
        view.prepare(slide);
        // A picture that failed has to count as settled too; if complete meant drawn, this would
        // wait until it timed out.
        QTRY_VERIFY(view.isComplete());
        const QImage shown = view.grab().toImage();
        const QRect box = SlideView::boxesFor(slide.kind, view.size()).picture.toAlignedRect();
        // No grey well: the picture's corner is the slide's own background.
        const QPoint corner = box.topLeft() + QPoint(20, 20);
        // name() gives red, green and blue alone, so a difference in alpha between the grab and
        // the theme's colour plays no part.
        QCOMPARE(shown.pixelColor(corner).name(), background.name());
    }
    // The opening slide's text takes the picture's room.
    view.setSlide(deck.slides.first(), deck.options);
    const QImage opening = view.grab().toImage();
    const QRect left
        = SlideView::boxesFor(Slide::Kind::Project, view.size()).picture.toAlignedRect();
    QVERIFY(opening.copy(left) != QImage(left.size(), opening.format()));
    // Looks for a pixel that is not background in the upper third of the picture's box, testing
    // every second pixel across and down and stopping at the first hit. With no picture to be had,
    // such a pixel comes from text that has moved there.
    bool drawn = false;
    for (int y = left.top(); y < left.top() + left.height() / 3 && !drawn; y += 2)
        for (int x = left.left(); x < left.right() && !drawn; x += 2)
            drawn = opening.pixelColor(x, y) != background;
    QVERIFY(drawn);
}

// The tests show real widgets, so this main has to create a QApplication.
QTEST_MAIN(PresenterTests)
#include "presenter_tests.moc"
