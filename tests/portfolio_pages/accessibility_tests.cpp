/*
 * Opens the screen or dialog named by each row in a real window, then goes over it by keyboard and
 * through Qt's accessibility tree. Screens are pushed on a router; the project page gets its
 * projects from a repository the test answers by hand, and dialogs open over that page once its
 * grid is up. Tab is pressed until it comes round, and the stops collected on the way are checked
 * for staying in front, reading order and visible focus. The tree is walked last, for names and
 * roles, and for the grid also for the card that reports the focus.
 */
#include "app/logout_steps.h"
#include "controlled_repository.h"
#include "core/screen_util.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/login/login_screen.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/details/description_dialog.h"
#include "feature/portfolio/presentation/details/project_details_page.h"
#include "feature/portfolio/presentation/loading/loading_screen.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/portfolio/presentation/pages/project_page.h"
#include "portfolio_details/fake_image_source.h"
#include "portfolio_details/router_fixture.h"
#include "portfolio_fakes.h"
#include "support/recording_navigator.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// "Role 'name'" for every control of the tree under root that takes the keyboard, and a
// line for each such control without a name.
struct Walk
{
    // Class and object name of each such control, so that a failure says which one to look at.
    QStringList unnamed;
    QStringList named;
    QStringList items; // the names of list and table items
};

void walk(QAccessibleInterface *node, Walk &result, int depth = 0)
{
    // A missing child ends its branch here, and the depth limit ends the recursion even if a tree
    // were to lead back into itself.
    if (!node || depth > 64)
        return;
    const QAccessible::State state = node->state();
    // Items are collected whether or not they take the focus, and under either role, as views
    // differ in which one they report.
    if ((node->role() == QAccessible::Cell || node->role() == QAccessible::ListItem)
        && !state.invisible)
        result.items << node->text(QAccessible::Name);
    // A hidden or disabled control cannot be reached by Tab and needs no name, but its children
    // are still visited below.
    if (state.focusable && !state.invisible && !state.disabled) {
        const QString name = node->text(QAccessible::Name).trimmed();
        // Items of a view have no QObject of their own, so the object can be null here.
        const QObject *object = node->object();
        const QString where = object ? QString::fromLatin1(object->metaObject()->className())
                + u" \""_qs + object->objectName() + u'"'
                                     : u"an item"_qs;
        // A control without a role counts as unnamed too, even if it has a name.
        if (name.isEmpty() || node->role() == QAccessible::NoRole)
            result.unnamed << where;
        else
            result.named << name;
    }
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), result, depth + 1);
}

Walk walkScreen(QWidget *screen)
{
    Walk result;
    walk(QAccessible::queryAccessibleInterface(screen), result);
    return result;
}

} // namespace

class AccessibilityTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateProcess();
        // A steady caret, so that a text field's focus shows in every grab.
        QApplication::setCursorFlashTime(0);
    }
    void everyFocusableControlHasANameAndARole_data();
    void everyFocusableControlHasANameAndARole();
};

void AccessibilityTests::everyFocusableControlHasANameAndARole_data()
{
    QTest::addColumn<QString>("screen");
    // The row names steer the branches of the test. A name that no branch asks for runs as the
    // plain project page, which is just how "grid" works.
    for (const char *screen : { "sign-in", "loading", "grid", "logout dialog", "link picker",
             "link dialog", "description dialog", "details page" })
        QTest::newRow(screen) << QString::fromLatin1(screen);
}

// Every control that takes the keyboard is announced by a screen reader with a name and a
// role; the grid's cards by their project's name.
void AccessibilityTests::everyFocusableControlHasANameAndARole()
{
    QFETCH(QString, screen);
    // Switches accessibility on as an assistive tool would, before any widget is made.
    QAccessible::setActive(true);
    PreferencesFixture preferences;
    StoreFixture store;
    RecordingNavigator navigator;
    RouterFixture router;
    auto repository = std::make_shared<ControlledRepository>();
    auto bloc = blocOver(repository);
    auto images = std::make_shared<ImageLoader>();
    ProjectDataModel projects = model({ u"Atlas"_qs, u"Borealis"_qs });
    projects.projects[0].description = u"A long description"_qs;

    // The routed screen and the dialog over it; the second stays null for rows without a dialog.
    QWidget *shown = nullptr;
    QWidget *over = nullptr;
    if (screen == u"sign-in"_qs) {
        shown = new LoginScreen(
            std::make_shared<LoginBloc>(store.service, std::make_shared<LoginApiRepository>()));
    } else if (screen == u"loading"_qs) {
        // The repository holds its loads by default and this row never answers one, so a load
        // started here stays under way for the whole check.
        shown = new LoadingScreen(bloc, {});
    } else if (screen == u"details page"_qs) {
        shown = new ProjectDetailsPage(
            projects.projects.first(), router.router.get(), std::make_shared<FakeImageSource>());
    } else {
        // The first function makes the grid widget and the second feeds it each state. The cast in
        // the second relies on the first having made a ProjectCard; a state that yields no inputs
        // leaves the grid as it is.
        auto *page = new ProjectPage({ bloc, logoutSteps(store.service),
            { [&](QWidget *parent) {
                 return static_cast<QWidget *>(new ProjectCard(*bloc, *images, parent));
             },
                [](QWidget *grid, const std::shared_ptr<const ProjectState> &state) {
                    if (auto inputs = ProjectCardInputs::from(state))
                        static_cast<ProjectCard *>(grid)->setInputs(std::move(*inputs));
                } },
            {} });
        shown = page;
    }
    router.router->push(shown);
    QVERIFY(QTest::qWaitForWindowExposed(router.window.get()));
    if (auto *page = qobject_cast<ProjectPage *>(shown)) {
        // A load notes itself in fetches just before it waits. Answering earlier would emit the
        // signal with nobody waiting, and the load would then hang.
        QTRY_COMPARE(repository->fetches.size(), 1);
        repository->answer(projects);
        // The dialogs are opened over a filled grid, so the page behind them has controls that Tab
        // could wrongly reach.
        QTRY_COMPARE(page->body(), ProjectPage::Body::Grid);
        if (screen == u"logout dialog"_qs)
            over = showCustomDialog(page, logoutSteps(store.service));
        else if (screen == u"link picker"_qs)
            over = openCustomAlertDialog(
                page, projects.projects,
                [](const QUrl &, QSize, QObject *, std::function<void(QImage)>) {}, [](auto) {});
        else if (screen == u"link dialog"_qs)
            over = showLinkDetailsDialog(page, u"https://portfolio.example/portfolio/abc"_qs);
        else if (screen == u"description dialog"_qs)
            over = showDescriptionDialog(u"A long description"_qs, page);
        // Lets layout and other queued work finish before positions are read.
        QCoreApplication::processEvents();
    }

    // Tab goes round the controls of the screen in front, in reading order, and never
    // behind a dialog.
    router.window->activateWindow();
    // Without an active window there is no focus widget, and the Tab loop would end before it
    // began.
    QVERIFY(QTest::qWaitForWindowActive(router.window.get()));
    QWidget *front = over ? over : shown;
    // The focus chain is a ring through all widgets of the window. The search takes the first one
    // inside the front widget that Tab can reach; coming back to the front widget means there is
    // none.
    QWidget *first = front->nextInFocusChain();
    while (first != front
        && !((first->focusPolicy() & Qt::TabFocus) && first->isVisible() && first->isEnabled()
            && front->isAncestorOf(first)))
        first = first->nextInFocusChain();
    QList<QWidget *> chain;
    if (first != front) {
        first->setFocus(Qt::TabFocusReason);
        // Ends when Tab returns to a stop already seen or no widget has the focus. A single
        // control that keeps the focus is thus listed once.
        for (QWidget *focus = QApplication::focusWidget(); focus && !chain.contains(focus);
             focus = QApplication::focusWidget()) {
            chain << focus;
            QTest::keyClick(focus, Qt::Key_Tab);
        }
    }
    for (qsizetype i = 0; i < chain.size(); ++i) {
        QVERIFY2(front == chain.at(i) || front->isAncestorOf(chain.at(i)),
            qPrintable(chain.at(i)->objectName() + u" is behind the screen in front"_qs));
        if (i == 0)
            continue;
        // The stops have different parents, so their positions can be compared only in window
        // coordinates.
        const QRect a(
            chain.at(i - 1)->mapTo(router.window.get(), QPoint()), chain.at(i - 1)->size());
        const QRect b(chain.at(i)->mapTo(router.window.get(), QPoint()), chain.at(i)->size());
        // Below, or on the same line further right.
        const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
        // Take a previous stop from y 100 to 139. One from 90 to 129 shares its line and passes
        // only further right; one starting at 110 passes at any x; one that ends above 100 fails.
        QVERIFY2(b.top() >= a.bottom() || (sameLine && b.left() > a.left()) || b.top() > a.top(),
            qPrintable(chain.at(i - 1)->objectName() + u" before "_qs + chain.at(i)->objectName()));
    }
    // Focus is always visible: each stop looks different with the keyboard on it.
    for (QWidget *stop : std::as_const(chain)) {
        // Scrolled into view, as Tab itself does.
        for (QWidget *up = stop->parentWidget(); up; up = up->parentWidget()) {
            // Scroll areas can be nested, so each one on the way up has to bring the stop into
            // view.
            if (auto *scroll = qobject_cast<QScrollArea *>(up))
                scroll->ensureWidgetVisible(stop);
        }
        QCoreApplication::processEvents();
        // The part of it that its parents leave in view, in the window.
        QRect seen(stop->mapTo(router.window.get(), QPoint()), stop->size());
        // Cutting by each parent's rectangle leaves nothing of a control that is scrolled out or
        // clipped away, even though its own size is not empty.
        for (QWidget *up = stop->parentWidget(); up && up != router.window.get();
             up = up->parentWidget())
            seen &= QRect(up->mapTo(router.window.get(), QPoint()), up->size());
        QVERIFY2(!seen.isEmpty(), qPrintable(stop->objectName() + u" cannot be seen"_qs));
        // Four pixels more on each side take in a focus ring drawn just outside the control, cut
        // off at the window's edge.
        const QRect area = seen.adjusted(-4, -4, 4, 4) & router.window->rect();
        stop->setFocus(Qt::TabFocusReason);
        // A loaded machine (Wine's above all) may hand the window the focus a moment late.
        QTRY_VERIFY2(stop->hasFocus(), qPrintable(stop->objectName() + u" takes no focus"_qs));
        QCoreApplication::processEvents();
        const QImage focused = router.window->grab(area).toImage();
        // The same area is grabbed again without the focus, so that the focus is what the two
        // pictures differ by.
        stop->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = router.window->grab(area).toImage();
        QVERIFY2(focused != plain, qPrintable(stop->objectName() + u" shows no focus"_qs));
    }
    const Walk result = walkScreen(over ? over : shown);
    QVERIFY2(result.unnamed.isEmpty(), qPrintable(result.unnamed.join(u", "_qs)));
    if (screen != u"loading"_qs) // nothing there takes the keyboard until an error
        QVERIFY(!result.named.isEmpty());
    if (screen == u"grid"_qs) {
        QCOMPARE(result.items, (QStringList { u"Atlas"_qs, u"Borealis"_qs }));
        // The card the keyboard moves onto is the one a screen reader reads out.
        auto *cards = shown->findChild<QAbstractItemView *>();
        QVERIFY(cards);
        router.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(router.window.get()));
        cards->setFocus(Qt::TabFocusReason);
        // The first card is current when the view gets the focus, so one step to the right must
        // land on Borealis.
        QTest::keyClick(cards, Qt::Key_Right);
        QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(cards);
        QCOMPARE(grid->role(), QAccessible::List);
        QStringList focused;
        // All focused children are gathered, not just the first, so a second card that claims the
        // focus fails the comparison too.
        for (int i = 0; i < grid->childCount(); ++i) {
            if (grid->child(i)->state().focused)
                focused << grid->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(focused, QStringList { u"Borealis"_qs });
    }
    // Loads other than the page's first were not answered; any still held end here, while the bloc
    // is alive.
    repository->releaseWaiting();
}

QTEST_MAIN(AccessibilityTests)
#include "accessibility_tests.moc"
