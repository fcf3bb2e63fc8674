/*
 * Runs slide shows and the pitch lists page against made-up screens, held-back pictures and a
 * store in a temporary folder. A test sets the screens, builds a deck from three small projects
 * and starts a session, which opens an audience window and, with a second screen, a console.
 * Screen changes reach the session through a signal and key presses go to either window; the tests
 * then read the slide, the label texts or grabbed pixels. init builds the shared objects anew
 * before each test, and a test that starts a session has to end it, by leave or Escape.
 */
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_lists_page.h"
#include "feature/presenter/presenter_context.h"
#include "feature/presenter/presenter_session.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/screen_source.h"
#include "feature/presenter/slide_images.h"
#include "feature/presenter/slide_view.h"
#include "portfolio_details/fake_image_source.h"
#include "services/pitch_list_store_service.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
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
    // With no full screen in play, windows can be checked against made-up geometries that no real
    // monitor has to match.
    bool showsFullScreen() const override { return false; }
    void set(QList<QRect> geometries)
    {
        // Names follow the position in the list, so a lone laptop and a lone projector are both
        // "screen-1" and differ by geometry only. The signal comes last, when the list is whole,
        // because a listener may call screens() straight from it.
        list.clear();
        for (int i = 0; i < geometries.size(); ++i)
            list.append({ u"screen-%1"_qs.arg(i + 1), geometries.at(i), nullptr });
        emit screensChanged();
    }
    QList<PresenterScreen> list;
};

// Texts are built from the id and name so that slides of different projects can be told apart.
// Without screenshots a project gives one slide.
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
    // The size must match exactly, while the place is judged by the centre: on the laptop that is
    // about (511, 383), so a shift by a title bar still passes. A null window counts as not
    // filling.
    return window && window->size() == screen.size()
        && screen.contains(window->geometry().center());
}
// Starts at x 1024, where the laptop ends, so no point lies on both screens and a window's centre
// names one of them.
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

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<KeyValueStore> m_store;
    std::shared_ptr<PitchListBook> m_book;
    std::shared_ptr<test::FakeImageSource> m_images;
    std::shared_ptr<FakeScreens> m_screens;
    // The window the show is started from. Where it stands decides which screen gets the console.
    std::unique_ptr<QWidget> m_origin;
    QList<Project> m_projects;
};

// Replacing m_home deletes the folder of the test before, which works because cleanup has already
// let go of the store in it.
void PresenterTests::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<KeyValueStore>(m_home->path());
    auto service = std::make_shared<PitchListStoreService>(*m_store->openBox(u"pitchlists"_qs));
    m_book = std::make_shared<PitchListBook>(service, [] { return u"ana@example.com"_qs; });
    m_images = std::make_shared<test::FakeImageSource>();
    m_screens = std::make_shared<FakeScreens>();
    m_screens->set({ laptop });
    m_origin = std::make_unique<QWidget>();
    m_origin->setFocusPolicy(Qt::StrongFocus);
    // Ends at x 900 and y 700, so it lies wholly on the laptop and the console belongs there until
    // a test moves it.
    m_origin->setGeometry(100, 100, 800, 600);
    m_origin->show();
    // The slide numbers in the tests rest on this: Atlas takes indexes 0 to 2 (itself, a1, a2),
    // Beacon 3, Cobalt 4 and 5 (itself, c1), six slides in all. Adding a screenshot shifts them.
    m_projects = { project(u"a"_qs, u"Atlas"_qs, { u"a1"_qs, u"a2"_qs }),
        project(u"b"_qs, u"Beacon"_qs), project(u"c"_qs, u"Cobalt"_qs, { u"c1"_qs }) };
}

void PresenterTests::cleanup()
{
    // The order matters: the book reaches the store through its service, so it goes before the
    // store does.
    m_origin.reset();
    m_book.reset();
    m_store.reset();
}

void PresenterTests::twoScreens_audienceOnTheOtherConsoleOnOwn()
{
    m_screens->set({ laptop, projector });
    // Not deleted by the test: a session that has ended goes away by itself, as the test of the
    // keys checks.
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    session->start();
    QVERIFY(session->audience());
    QVERIFY(session->console());
    QVERIFY(fills(session->audience(), projector));
    QVERIFY(fills(session->console(), laptop));
    QCOMPARE(session->console()->positionLabel()->text(), u"Slide 1 of 6"_qs);
    QCOMPARE(session->console()->currentView()->slide()->project.uniqueId, u"a"_qs);
    // Index 1, the first screenshot of Atlas, while the audience still sees index 0.
    QCOMPARE(session->console()->nextView()->slide()->picture, u"a1"_qs);
    QVERIFY(!session->console()->clockLabel()->text().isEmpty());
    // The presenter on the second screen: the audience gets the first.
    m_origin->move(projector.topLeft() + QPoint(50, 50));
    // The geometries are unchanged; setting them again emits screensChanged, which makes the
    // session look anew at where the origin stands. The windows may move on a later pass of the
    // event loop, hence the QTRY.
    m_screens->set({ laptop, projector });
    QTRY_VERIFY(fills(session->audience(), laptop));
    QVERIFY(fills(session->console(), projector));
    session->leave();
}

void PresenterTests::hotPlug_movesWindowsAndKeepsTheSlide()
{
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    QSignalSpy finished(session, &PresenterSession::finished);
    // Starts in the middle, at index 2 (a2), so that a fall back to the first slide during the
    // screen changes would be noticed.
    session->start(2);
    // With a single screen the audience window takes it and there is no console.
    QVERIFY(!session->console());
    QVERIFY(fills(session->audience(), laptop));

    m_screens->set({ laptop, projector });
    QTRY_VERIFY(session->console());
    QVERIFY(fills(session->audience(), projector));
    QVERIFY(fills(session->console(), laptop));
    QCOMPARE(session->current(), 2);
    QCOMPARE(session->console()->currentView()->slide()->picture, u"a2"_qs);

    m_screens->set({ laptop });
    QTRY_VERIFY(!session->console());
    QVERIFY(fills(session->audience(), laptop));
    QVERIFY(session->isRunning());
    // For a moment there is no screen at all, and the show has to outlive that. The projector then
    // comes back alone, although the origin stands outside it, and still gets the audience window.
    m_screens->set({});
    m_screens->set({ projector });
    QTRY_VERIFY(fills(session->audience(), projector));
    QCOMPARE(session->current(), 2);
    // No screen change may end the show; leave then reports the end once, before it returns.
    QVERIFY(finished.isEmpty());
    session->leave();
    QCOMPARE(finished.size(), 1);
}

void PresenterTests::keys_stepTheShowFromEitherWindow_andEscapeReturns()
{
    m_screens->set({ laptop, projector });
    // QPointers turn null when their object is deleted, which lets the end of the test check that
    // the session and both windows are gone.
    QPointer<PresenterSession> session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    QSignalSpy finished(session.data(), &PresenterSession::finished);
    session->start();
    QPointer<AudienceWindow> audience = session->audience();
    QPointer<PresenterConsole> console = session->console();
    // One step from each window, index 0 to 1 to 2: both drive the same session.
    QTest::keyClick(console, Qt::Key_PageDown);
    QTest::keyClick(audience, Qt::Key_Space);
    QCOMPARE(session->current(), 2);
    QCOMPARE(audience->view()->slide()->picture, u"a2"_qs);
    // A digit is only collected and shown; Return makes the jump. Typed numbers count from 1, so 5
    // leads to index 4, the first slide of Cobalt.
    QTest::keyClick(console, Qt::Key_5);
    QCOMPARE(console->findChild<QLabel *>(u"consoleTyped"_qs)->text(), u"Go to slide 5 …"_qs);
    QTest::keyClick(console, Qt::Key_Return);
    QCOMPARE(audience->view()->slide()->project.uniqueId, u"c"_qs);
    QTest::keyClick(audience, Qt::Key_End);
    QCOMPARE(console->positionLabel()->text(), u"Slide 6 of 6"_qs);
    // After the last slide the next view is empty instead of starting over.
    QVERIFY(!console->nextView()->slide());
    QTest::keyClick(console, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    // The signal carries the index the show stopped at: 5, where End had led.
    QCOMPARE(finished.first().first().toInt(), 5);
    // Deletion comes after the key press has been handled, so these checks wait, while the signal
    // above has already been counted.
    QTRY_VERIFY(!session);
    QTRY_VERIFY(!audience);
    QVERIFY(!console);
}

void PresenterTests::missingPicture_textFirstThenThePicture()
{
    // Set before the session starts, so that the first requests are noted in requested but stay
    // unanswered until release.
    m_images->holding = true;
    auto *session
        = new PresenterSession(buildDeck(m_projects), m_images, m_screens, m_origin.get());
    session->start();
    SlideView *view = session->audience()->view();
    // Both grabs need the same size, since they are compared pixel by pixel and the boxes are
    // worked out from it.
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
    // Equal pixels here mean that the late picture neither moves nor redraws the text differently.
    QCOMPARE(before.copy(text), after.copy(text));
    session->leave();
}

void PresenterTests::hiddenStatusAndClient_areNotOnTheSlide()
{
    SlideImages images(m_images, QSize(1024, 768));
    SlideView view(&images);
    view.resize(1024, 768);
    const Slide slide = buildDeck({ m_projects.first() }).slides.first();
    // Cuts out the text box alone, so a change in the picture or logo area can't decide a
    // comparison.
    auto textBox = [&view](DeckOptions options, const Slide &shown) {
        view.setSlide(shown, options);
        const QRect box
            = SlideView::boxesFor(Slide::Kind::Project, view.size()).text.toAlignedRect();
        return view.grab().toImage().copy(box);
    };
    const QImage plain = textBox({ false, false }, slide);
    // Each flag on its own has to change the text, or the comparison with both off would prove
    // nothing.
    QVERIFY(textBox({ false, true }, slide) != plain);
    QVERIFY(textBox({ true, false }, slide) != plain);
    // With both hidden, nothing of them shows: the slide is that of a project without them.
    Slide bare = slide;
    bare.project.clientName.clear();
    bare.project.status.clear();
    // Both flags are on here, so empty fields must leave no label or gap behind either.
    QCOMPARE(textBox({ true, true }, bare), plain);
}

void PresenterTests::pitchListsPage_makeReorderDeleteUndoAndPresent()
{
    PresenterContext context;
    context.book = m_book;
    // The callbacks below hold a reference to this copy, so a later removal reaches the page
    // without new callbacks. It is declared before the page and so outlives it.
    QList<Project> all = m_projects;
    all[0].isFavorite = true;
    all[2].isFavorite = true;
    context.allProjects = [&all] { return all; };
    // The order differs from allProjects on purpose: Beacon in the first row shows that the list
    // was made from the shown projects. It needs three projects in all.
    context.shownProjects = [&all] { return QList<Project> { all[1], all[2], all[0] }; };
    QStringList linked;
    context.makeLink = [&linked](const QStringList &ids) { linked = ids; };
    context.images = m_images;
    context.screens = m_screens;
    QStringList notices;
    context.notify = [&notices](const QString &text) { notices.append(text); };

    PitchListsPage page(context);
    page.resize(1024, 768);
    page.show();
    QApplication::setActiveWindow(&page);
    // The key presses and the Ctrl+Z shortcut further down need an active window.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QVERIFY(!page.presentButton()->isEnabled());
    page.createFromSelection();
    QCOMPARE(page.entryView()->count(), 3);
    QVERIFY(page.entryView()->item(0)->text().contains(u"Beacon"_qs));
    page.createFromFavourites();
    QCOMPARE(page.listView()->count(), 2);
    // The new list becomes the current one, with the two favourites, Atlas and Cobalt.
    QCOMPARE(page.entryView()->count(), 2);
    page.listView()->setCurrentRow(0);
    QCOMPARE(page.entryView()->count(), 3);

    // Reorder by keyboard: Beacon to the end.
    page.entryView()->setFocus();
    page.entryView()->setCurrentRow(0);
    // Each press moves the entry one row and the selection goes with it: Beacon goes from row 0 to
    // 1 to 2, leaving Cobalt, Atlas, Beacon.
    QTest::keyClick(page.entryView(), Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(page.entryView(), Qt::Key_Down, Qt::AltModifier);
    QVERIFY(page.entryView()->item(2)->text().contains(u"Beacon"_qs));
    QCOMPARE(page.entryView()->currentRow(), 2);
    // And by a drop, which the list reports as a row move.
    page.entryView()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
    // Beacon is first again, ahead of Cobalt and Atlas. The wait allows the page to write the new
    // order to the book after the move.
    QTRY_VERIFY(m_book->lists().first().entries.first().uniqueId == u"b"_qs);

    // A project gone from the portfolio shows as gone and is left out of the show and link.
    all.removeAt(1);
    // Selecting the same list again makes the page look up its entries anew, now without Beacon.
    page.selectList(page.currentListId());
    QVERIFY(page.entryView()->item(0)->text().contains(u"no longer in the portfolio"_qs));
    page.statusBox()->setChecked(true);
    QVERIFY(m_book->lists().first().showStatus);
    QPointer<PresenterSession> session = page.presentCurrent();
    QVERIFY(session);
    // The list still has three entries, but the deck counts the two whose projects exist.
    QCOMPARE(session->deck().projectCount, 2);
    QVERIFY(session->deck().options.showStatus);
    session->leave();
    page.makeLinkOfCurrent();
    // The ids keep the order of the list, not that of the portfolio.
    QCOMPARE(linked, QStringList({ u"c"_qs, u"a"_qs }));

    // Delete with undo.
    const QString id = page.currentListId();
    page.listView()->setFocus();
    QTest::keyClick(page.listView(), Qt::Key_Delete);
    QCOMPARE(m_book->lists().size(), 1);
    QVERIFY(page.undoBar()->isVisible());
    QTest::keyClick(&page, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_book->lists().size(), 2);
    // Undo brings the list back under its old id and selects it again.
    QCOMPARE(page.currentListId(), id);
    QVERIFY(!page.undoBar()->isVisible());

    // Rename through the name prompt.
    PitchListsPage::askName
        = [](QWidget *, const QString &) { return std::optional<QString>(u"Bank"_qs); };
    // The replaced askName answers at once, so no dialog waits for a person.
    page.renameCurrent();
    // askName belongs to the class, not to this page, so it would otherwise stay replaced for
    // later pages.
    PitchListsPage::askName = nullptr;
    QCOMPARE(m_book->list(id)->name, u"Bank"_qs);
    QVERIFY(notices.isEmpty());
}

QTEST_MAIN(PresenterTests)
#include "presenter_tests.moc"
