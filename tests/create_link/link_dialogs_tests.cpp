/*
 * Tests the project picker and the link details dialog directly as widgets, with no bloc or server
 * behind them. Tests open a dialog over m_screen, drive it by mouse and keyboard, and read its
 * state back through its accessors. Pickers are opened by pick(), whose callback stores the
 * outcome in m_result and counts itself in m_doneCalls. init() puts the screen, the window size
 * and these records back to a known start, and cleanup() also removes the share opener. Label
 * texts, column counts and name wrapping are checked by calling their functions without a dialog.
 */
#include "core/screen_util.h"
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"
#include "feature/portfolio/presentation/create_link/link_style.h"
#include "feature/portfolio/presentation/create_link/project_row_grid.h"
#include "feature/portfolio/presentation/create_link/share_link.h"
#include "link_test_support.h"
#include "support/font_check.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace vellora;
using namespace vellora::test;

namespace {

// The names mix capitals and small letters, and "shop" occurs in p1 and p3 alone; the search tests
// count on both.
QList<Project> fiveProjects()
{
    return { linkProject(u"p1"_qs, u"alpha shop"_qs, u"https://img.test/1.png"_qs),
        linkProject(u"p2"_qs, u"Beta Bank"_qs, u"https://img.test/2.png"_qs),
        linkProject(u"p3"_qs, u"gamma shop"_qs, u"https://img.test/3.png"_qs),
        linkProject(u"p4"_qs, u"Delta Health"_qs, u"https://img.test/4.png"_qs),
        linkProject(u"p5"_qs, u"Epsilon Travel"_qs, u"https://img.test/5.png"_qs) };
}

// Keeps the order of the list, so comparing ids also checks the order of picking.
QStringList ids(const QList<Project> &projects)
{
    QStringList result;
    for (const Project &project : projects)
        result.append(project.uniqueId);
    return result;
}

// grab() renders the button at the time of the call, so the colour matches the current selection
// without waiting for a repaint.
QColor createFill(const CustomAlertDialog &dialog)
{
    // The button paints its fill all over; sample it away from the label.
    const QImage image = dialog.createButton()->grab().toImage();
    return image.pixelColor(image.width() / 2, 3);
}

} // namespace

class LinkDialogsTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createButtonLabel_data();
    void createButtonLabel();
    void picking_followsLabelColourAndOrder();
    void tickingEveryListedProject_ticksSelectAll();
    void selectAll_withSearch_keepsThenDropsHiddenPicks();
    void search_withoutMatch_keepsTheSelection();
    void search_data();
    void search();
    void sameName_pickedByIdentity();
    void keyboard_searchTickCreate();
    void picker_endsWithNothing_data();
    void picker_endsWithNothing();
    void grid_columns_data();
    void grid_columns();
    void grid_cellsFillTheWidth();
    void thumbnails_loadOrFail();
    void rowName_twoLinesAtMost();
    void fonts();
    void linkDialog_copy_data();
    void linkDialog_copy();
    void linkDialog_wrapsALongLink();
    void linkDialog_closes_data();
    void linkDialog_closes();
    void share_mailsExactlyTheLink_data();
    void share_mailsExactlyTheLink();
    void screenshots();

private:
    // Opens the picker over m_screen and returns it while it is still open; the outcome arrives
    // later through the callback.
    CustomAlertDialog *pick(QList<Project> projects = fiveProjects());

    std::unique_ptr<QWidget> m_screen;
    FakeThumbnails m_thumbnails;
    // Three outcomes in two layers: the outer optional is empty until the callback has run, the
    // inner one is empty when the picker ended without a choice, and otherwise it holds the picks
    // in order.
    std::optional<std::optional<QList<Project>>> m_result;
    // Kept beside m_result because a second callback would overwrite the result unnoticed.
    int m_doneCalls = 0;
};

void LinkDialogsTests::initTestCase()
{
    isolateProcess();
    // As the application runs: its palette, fonts and style.
    Theme::apply();
}

void LinkDialogsTests::init()
{
    // ScreenUtil is one instance for the whole process and screenshots() changes its size, so each
    // test sets it back.
    ScreenUtil::instance().setWindowSize(QSizeF(1024, 768));
    m_screen = std::make_unique<QWidget>();
    m_screen->resize(1024, 768);
    m_screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
    m_result.reset();
    m_doneCalls = 0;
    // The loader fake outlives the single test, so its count has to be cleared here.
    m_thumbnails.calls = 0;
}

void LinkDialogsTests::cleanup()
{
    // Does nothing when the test has already destroyed the screen itself, as the "screen goes
    // away" row does.
    m_screen.reset();
    // The share test installs a lambda that refers to a local list, so it must not stay installed
    // after that test.
    setShareOpenerForTesting({});
}

CustomAlertDialog *LinkDialogsTests::pick(QList<Project> projects)
{
    return openCustomAlertDialog(m_screen.get(), std::move(projects), m_thumbnails.loader(),
        [this](std::optional<QList<Project>> result) {
            ++m_doneCalls;
            m_result = std::move(result);
        });
}

void LinkDialogsTests::createButtonLabel_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("label");
    // With nothing picked the label keeps its trailing blank; the other labels have none.
    QTest::newRow("none") << 0 << u"Create Link "_qs;
    QTest::newRow("one") << 1 << u"Create Link For 1 Project"_qs;
    QTest::newRow("two") << 2 << u"Create Link For 2 Projects"_qs;
    QTest::newRow("three") << 3 << u"Create Link For 3 Projects"_qs;
}

void LinkDialogsTests::createButtonLabel()
{
    QFETCH(int, count);
    QFETCH(QString, label);
    QCOMPARE(CustomAlertDialog::createButtonLabel(count), label);
}

void LinkDialogsTests::picking_followsLabelColourAndOrder()
{
    CustomAlertDialog *dialog = pick();
    QSignalSpy accepted(dialog, &CustomAlertDialog::accepted);
    QCOMPARE(dialog->createButton()->text(), u"Create Link "_qs);
    QCOMPARE(createFill(*dialog), QColor(0x9E, 0x9E, 0x9E));
    // With nothing picked the grey button must not accept the dialog.
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    QCOMPARE(accepted.size(), 0);

    // Position 3 is p4 and position 0 is p1, so the picks are expected as p4, p1. One comes from a
    // tap on the row and the other from its check box; both ways must add to the same selection.
    tapRow(dialog->grid(), 3);
    QCOMPARE(dialog->createButton()->text(), u"Create Link For 1 Project"_qs);
    QCOMPARE(createFill(*dialog), QColor(Qt::black));
    tapCheckBox(dialog->grid(), 0);
    QCOMPARE(dialog->createButton()->text(), u"Create Link For 2 Projects"_qs);
    // A second tap drops it again; the check box unticks it the same way.
    tapRow(dialog->grid(), 1);
    tapRow(dialog->grid(), 1);
    QCOMPARE(ids(dialog->selectedProjects()), (QStringList { u"p4"_qs, u"p1"_qs }));

    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    QCOMPARE(m_doneCalls, 1);
    // Checks both layers: the callback has run, and it brought a list.
    QVERIFY(m_result && *m_result);
    QCOMPARE(ids(**m_result), (QStringList { u"p4"_qs, u"p1"_qs }));
    // The picker may need a turn of the event loop to go away, hence the retry.
    QTRY_VERIFY(!openPicker(m_screen.get()));
}

void LinkDialogsTests::tickingEveryListedProject_ticksSelectAll()
{
    CustomAlertDialog *dialog = pick();
    // Checked before each tap, so the box must stay off from zero to four picks and come on with
    // the fifth.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!dialog->selectAllChecked());
        tapCheckBox(dialog->grid(), i);
    }
    QVERIFY(dialog->selectAllChecked());
    // Both the dialog's own answer and the visible box are read, since the two have to agree.
    QVERIFY(dialog->selectAllBox()->isChecked());
    tapCheckBox(dialog->grid(), 2);
    QVERIFY(!dialog->selectAllChecked());
    QVERIFY(!dialog->selectAllBox()->isChecked());
}

void LinkDialogsTests::selectAll_withSearch_keepsThenDropsHiddenPicks()
{
    CustomAlertDialog *dialog = pick();
    QTest::mouseClick(dialog->selectAllBox(), Qt::LeftButton);
    QCOMPARE(dialog->selectedProjects().size(), 5);

    QTest::keyClicks(dialog->searchField(), u"shop"_qs);
    QCOMPARE(ids(dialog->displayedProjects()), (QStringList { u"p1"_qs, u"p3"_qs }));
    // The search narrows what is listed, not what is picked: p2, p4 and p5 are hidden and still
    // counted.
    QCOMPARE(dialog->selectedProjects().size(), 5);
    QVERIFY(dialog->selectAllBox()->isChecked());
    QCOMPARE(dialog->createButton()->text(), u"Create Link For 5 Projects"_qs);

    // The box is ticked, so this click clears all five picks, the hidden ones included. The next
    // click picks just the two that are listed.
    QTest::mouseClick(dialog->selectAllBox(), Qt::LeftButton);
    QVERIFY(dialog->selectedProjects().isEmpty());
    QTest::mouseClick(dialog->selectAllBox(), Qt::LeftButton);
    QCOMPARE(ids(dialog->selectedProjects()), (QStringList { u"p1"_qs, u"p3"_qs }));

    // Emptying the search lists everything again; the box says whether all of it is picked.
    dialog->searchField()->clear();
    QCOMPARE(dialog->displayedProjects().size(), 5);
    // With the full list back, position 1 is p2. Adding it to p1 and p3 makes three of five, so
    // the box stays off.
    tapRow(dialog->grid(), 1);
    QVERIFY(!dialog->selectAllChecked());
}

void LinkDialogsTests::search_withoutMatch_keepsTheSelection()
{
    CustomAlertDialog *dialog = pick();
    tapRow(dialog->grid(), 4);
    tapRow(dialog->grid(), 2);
    QTest::keyClicks(dialog->searchField(), u"zzz"_qs);
    QVERIFY(dialog->noResultsLabel()->isVisible());
    QCOMPARE(dialog->noResultsLabel()->text(), u"No search results found."_qs);
    QVERIFY(!dialog->grid()->isVisible());
    // With nothing listed, no listed project is left unpicked, yet the box must not count as
    // ticked.
    QVERIFY(!dialog->selectAllChecked());

    // Return in the search field creates the link from the picks, though none of them is visible.
    QTest::keyClick(dialog->searchField(), Qt::Key_Return);
    QVERIFY(m_result && *m_result);
    QCOMPARE(ids(**m_result), (QStringList { u"p5"_qs, u"p3"_qs }));
}

void LinkDialogsTests::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("capitals find small letters")
        << u"SHOP"_qs << QStringList { u"p1"_qs, u"p3"_qs };
    QTest::newRow("inside a word") << u"ank"_qs << QStringList { u"p2"_qs };
    // Both shop names end right after "shop", so the trailing blank rules them out.
    QTest::newRow("blanks are not trimmed") << u" shop "_qs << QStringList {};
    // Matches across the gap between words, in "alpha shop" and "gamma shop".
    QTest::newRow("a blank in the name") << u"a s"_qs << QStringList { u"p1"_qs, u"p3"_qs };
    QTest::newRow("empty lists all")
        << QString() << QStringList { u"p1"_qs, u"p2"_qs, u"p3"_qs, u"p4"_qs, u"p5"_qs };
}

void LinkDialogsTests::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, listed);
    CustomAlertDialog *dialog = pick();
    // No name contains "x", so the list is empty before the real search. Each row then shows that
    // a search starts from all projects and not from the previous hits.
    dialog->filterProjects(u"x"_qs);
    dialog->filterProjects(text);
    QCOMPARE(ids(dialog->displayedProjects()), listed);
    QCOMPARE(dialog->grid()->rows().size(), listed.size());
}

void LinkDialogsTests::sameName_pickedByIdentity()
{
    CustomAlertDialog *dialog = pick({ linkProject(u"t1"_qs, u"Twin"_qs),
        linkProject(u"t2"_qs, u"Twin"_qs), linkProject(u"t3"_qs, u"Other"_qs) });
    // Picks the second twin alone. Going by name would confuse it with t1.
    tapRow(dialog->grid(), 1);
    QCOMPARE(ids(dialog->selectedProjects()), QStringList { u"t2"_qs });
    QCOMPARE(dialog->selectedIndices(), QList<int> { 1 });
    // Adds t1, and the next tap drops t2. What remains shows that each tap acted on its own
    // record.
    tapRow(dialog->grid(), 0);
    tapRow(dialog->grid(), 1);
    QCOMPARE(ids(dialog->selectedProjects()), QStringList { u"t1"_qs });
}

void LinkDialogsTests::keyboard_searchTickCreate()
{
    CustomAlertDialog *dialog = pick();
    // Focus may arrive only once events have been processed, so this waits before typing into the
    // focused widget.
    QTRY_VERIFY(dialog->searchField()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), u"SHOP"_qs);
    QCOMPARE(dialog->displayedProjects().size(), 2);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(dialog->grid()->hasFocus());
    // Two columns fit at 1024, so Right moves from p1 to p3 in the same row. Space ticks p3, then
    // Left and Space tick p1, which gives the order p3, p1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(ids(dialog->selectedProjects()), (QStringList { u"p3"_qs, u"p1"_qs }));

    // Typing in the rows goes back to the search.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QVERIFY(dialog->searchField()->hasFocus());
    QCOMPARE(dialog->searchText(), u"SHOPx"_qs);
    // Takes the stray letter out again, which leaves "SHOP" in the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);

    // Tab stays inside the picker.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    }

    // Sent to whichever widget the eight Tabs ended on; creating must work from there too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QVERIFY(m_result && *m_result);
    QCOMPARE(ids(**m_result), (QStringList { u"p3"_qs, u"p1"_qs }));
}

void LinkDialogsTests::picker_endsWithNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << u"close"_qs;
    QTest::newRow("escape") << u"escape"_qs;
    QTest::newRow("tap beside") << u"beside"_qs;
    QTest::newRow("screen goes away") << u"screen"_qs;
}

void LinkDialogsTests::picker_endsWithNothing()
{
    QFETCH(QString, how);
    CustomAlertDialog *dialog = pick();
    // A pick is made first, so ending with nothing means that it was dropped.
    tapRow(dialog->grid(), 0);
    if (how == u"close")
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    else if (how == u"escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else if (how == u"beside")
        tapBeside(m_screen.get());
    else
        m_screen.reset();

    // Here the picker was destroyed together with its parent and the callback must not run. The
    // checks below need m_screen, which is null by now.
    if (how == u"screen") {
        QCOMPARE(m_doneCalls, 0);
        return;
    }
    QCOMPARE(m_doneCalls, 1);
    // The callback ran and reported no choice, which differs from not having run.
    QVERIFY(m_result && !*m_result);
    // Closing and deleting are separate steps, so the object may outlive the check above for a
    // moment.
    QTRY_VERIFY(!m_screen->findChild<CustomAlertDialog *>());
}

void LinkDialogsTests::grid_columns_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("ratio");
    // The rows fit one column per 500 pixels of window width, rounded half up and at least one:
    // 749 / 500 = 1.498 gives 1, 750 / 500 = 1.5 gives 2. The ratio fits width / (columns * 100),
    // as in 1920 / 400 = 4.8.
    QTest::newRow("narrower than 250 keeps one") << 200 << 1 << 2.0;
    QTest::newRow("250 rounds up") << 250 << 1 << 2.5;
    QTest::newRow("749") << 749 << 1 << 7.49;
    QTest::newRow("750 rounds half up") << 750 << 2 << 3.75;
    QTest::newRow("1024") << 1024 << 2 << 5.12;
    QTest::newRow("1920") << 1920 << 4 << 4.8;
    // 4.5 has to become 5; rounding halves to the even number would give 4.
    QTest::newRow("2250") << 2250 << 5 << 4.5;
}

void LinkDialogsTests::grid_columns()
{
    QFETCH(int, windowWidth);
    QFETCH(int, columns);
    QFETCH(double, ratio);
    QCOMPARE(ProjectRowGrid::columnsFor(windowWidth), columns);
    QCOMPARE(ProjectRowGrid::aspectRatioFor(windowWidth), ratio);
}

void LinkDialogsTests::grid_cellsFillTheWidth()
{
    m_screen->resize(1920, 1080);
    QList<Project> many;
    for (int i = 0; i < 30; ++i)
        many.append(linkProject(QString::number(i), u"Project "_qs + QString::number(i)));
    CustomAlertDialog *dialog = pick(many);
    // The picker takes 0.7 of the screen's width and 0.8 of its height, here 1344 by 864. It is
    // retried because layout may need events to settle.
    QTRY_COMPARE(dialog->width(), qRound(1920 * 0.7));
    QCOMPARE(dialog->height(), qRound(1080 * 0.8));
    ProjectRowGrid *grid = dialog->grid();
    // The count follows the window's 1920 pixels. The picker's own 1344 would give 3 by the rule
    // tested in grid_columns().
    QCOMPARE(grid->columns(), 4);
    const int viewport = grid->viewport()->width();
    const QRect first = grid->cellRect(0);
    const QRect fourth = grid->cellRect(3);
    // Four columns have three gaps of 10 pixels, hence the 30. One pixel is allowed for rounding.
    QVERIFY(qAbs(first.width() - (viewport - 30) / 4) <= 1);
    QVERIFY(qAbs(first.height() - first.width() / 4.8) <= 1);
    QCOMPARE(first.left(), 0);
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge. The
    // tolerance is 2 because rounding adds up over the cells.
    QVERIFY(qAbs(fourth.right() + 1 - viewport) <= 2);
    QCOMPARE(grid->cellRect(4).top(), first.bottom() + 1 + 10);
    // 30 rows do not fit: the list scrolls, and stops at its end.
    QVERIFY(grid->verticalScrollBar()->maximum() > 0);
    QTest::keyClick(grid, Qt::Key_End);
    QCOMPARE(grid->currentPosition(), 29);
    // The last cell must be wholly in view, not just current.
    QVERIFY(grid->viewport()->rect().contains(grid->cellRect(29)));
}

void LinkDialogsTests::thumbnails_loadOrFail()
{
    // Three cases: an address that loads, one whose loading fails, and a project without an
    // address, which ends as failed too.
    CustomAlertDialog *dialog = pick({ linkProject(u"a"_qs, u"A"_qs, u"https://img.test/a.png"_qs),
        linkProject(u"b"_qs, u"B"_qs, u"https://img.test/broken.png"_qs),
        linkProject(u"c"_qs, u"C"_qs) });
    ProjectRowGrid *grid = dialog->grid();
    QTRY_COMPARE(grid->thumbnailState(0), ProjectRowGrid::Thumbnail::Loaded);
    QCOMPARE(grid->thumbnailState(1), ProjectRowGrid::Thumbnail::Failed);
    QCOMPARE(grid->thumbnailState(2), ProjectRowGrid::Thumbnail::Failed);
    // The empty address is not asked for.
    QCOMPARE(m_thumbnails.calls, 2);
}

void LinkDialogsTests::rowName_twoLinesAtMost()
{
    const QFont font = LinkFonts::rowName();
    const QStringList one = rowNameLines(u"Shop"_qs, font, 200);
    QCOMPARE(one, QStringList { u"Shop"_qs });
    // 199 characters, far more than two lines of 200 pixels can hold, so the text has to be cut.
    const QString longName = QString(u"word "_qs).repeated(40).trimmed();
    const QStringList two = rowNameLines(longName, font, 200);
    QCOMPARE(two.size(), 2);
    // The cut is marked by an ellipsis, and the next check makes sure that the ellipsis still fits
    // the width.
    QVERIFY(two.at(1).endsWith(QChar(0x2026)));
    QVERIFY(QFontMetrics(font).horizontalAdvance(two.at(1)) <= 200);
}

void LinkDialogsTests::fonts()
{
    CustomAlertDialog *picker = pick();
    QTest::qWait(0);
    VELLORA_COMPARE_FONT(picker->titleLabel(), 20, QFont::Bold);
    VELLORA_COMPARE_FONT(picker->instructionLabel(), 14, QFont::Normal);
    VELLORA_COMPARE_FONT(picker->searchField(), 14, QFont::Normal);
    VELLORA_COMPARE_FONT(picker->noResultsLabel(), 16, QFont::Normal);
    VELLORA_COMPARE_FONT(picker->createButton(), 16, QFont::Bold);
    // Row names are checked through the font that LinkFonts hands out, as no row widget is at hand
    // to measure.
    QCOMPARE(LinkFonts::rowName().pixelSize(), 16);
    QCOMPARE(LinkFonts::rowName().weight(), QFont::Bold);

    LinkDetailsDialog *details = showLinkDetailsDialog(m_screen.get(), u"https://x.test/l"_qs);
    QTest::qWait(0);
    VELLORA_COMPARE_FONT(details->titleLabel(), 20, QFont::Bold);
    VELLORA_COMPARE_FONT(details->messageLabel(), 14, QFont::Normal);
    VELLORA_COMPARE_FONT(details->linkBox(), 12, QFont::Bold);
    QCOMPARE(details->width(), 400);
}

void LinkDialogsTests::linkDialog_copy_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("copy icon") << false;
    QTest::newRow("Ctrl+C") << true;
}

void LinkDialogsTests::linkDialog_copy()
{
    QFETCH(bool, byKeys);
    const QString link = u"https://portfolio.test:9002/portfolio/AbC-123?x=1&y=2"_qs;
    // Both rows copy the same link, so without this the second could pass on what the first left
    // in the clipboard.
    QGuiApplication::clipboard()->setText(u"something else"_qs);
    LinkDetailsDialog *dialog = showLinkDetailsDialog(m_screen.get(), link);
    QVERIFY(!dialog->isCopied());
    const QColor before = dialog->copyButton()->iconColor();

    // Ctrl+C goes to whatever has focus, with no text selected first, and must still copy the
    // whole link.
    if (byKeys)
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
    else
        QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);

    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QVERIFY(dialog->isCopied());
    QCOMPARE(dialog->copyButton()->iconColor(), LinkColors::copied());
    QVERIFY(before != LinkColors::copied());
    QVERIFY(dialog->isVisible());
}

void LinkDialogsTests::linkDialog_wrapsALongLink()
{
    // The 90 equal letters offer no place to break, so the box has to split inside the word.
    const QString link = u"https://portfolio.example.test:9002/portfolio/"_qs + QString(90, u'k');
    LinkDetailsDialog *dialog = showLinkDetailsDialog(m_screen.get(), link);
    QTest::qWait(0);
    const QStringList lines = dialog->linkBox()->lines(dialog->linkBox()->width());
    QVERIFY(lines.size() >= 2);
    // Joined without a separator, the lines must give back the link exactly: no letter lost and no
    // hyphen added.
    QCOMPARE(lines.join(QString()), link);
    QVERIFY(dialog->linkBox()->height()
        >= dialog->linkBox()->heightForWidth(dialog->linkBox()->width()));
}

void LinkDialogsTests::linkDialog_closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << u"close"_qs;
    QTest::newRow("escape") << u"escape"_qs;
    QTest::newRow("tap beside") << u"beside"_qs;
}

void LinkDialogsTests::linkDialog_closes()
{
    QFETCH(QString, how);
    LinkDetailsDialog *dialog = showLinkDetailsDialog(m_screen.get(), u"https://x.test/l"_qs);
    QVERIFY(dialog->isVisible());
    if (how == u"close")
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    else if (how == u"escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        tapBeside(m_screen.get());
    // The dialog must be out of use at once, while its deletion on the next line may take a little
    // longer.
    QVERIFY(!openLinkDialog(m_screen.get()));
    QTRY_VERIFY(!m_screen->findChild<LinkDetailsDialog *>());
}

void LinkDialogsTests::share_mailsExactlyTheLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << u"https://portfolio.test:9002/portfolio/abc"_qs;
    // "&", "+" and "#" have meanings of their own inside a URL, so they must be escaped within the
    // mail body.
    QTest::newRow("query and fragment") << u"https://portfolio.test/p?a=1&b=2+3#top&subject=x"_qs;
    // The "%20" is part of the link's own text and must come back as those three characters, not
    // as a blank.
    QTest::newRow("blanks and non-ASCII") << u"https://portfolio.test/p/ä b%20c"_qs;
}

void LinkDialogsTests::share_mailsExactlyTheLink()
{
    QFETCH(QString, link);
    QList<QUrl> opened;
    // Stands in for opening the mail program and records the URL; returning true reports that it
    // was opened.
    setShareOpenerForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    LinkDetailsDialog *dialog = showLinkDetailsDialog(m_screen.get(), link);
    QTest::mouseClick(dialog->shareButton(), Qt::LeftButton);

    QCOMPARE(opened.size(), 1);
    const QUrl url = opened.first();
    QCOMPARE(url.scheme(), u"mailto"_qs);
    // An empty path means the mail has no recipient filled in.
    QVERIFY(url.path().isEmpty());
    const QUrlQuery query(url);
    // An unescaped "&" in the link would split the body and add further items here.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
    QCOMPARE(query.queryItemValue(u"body"_qs, QUrl::FullyDecoded), link);
    QVERIFY(dialog->isVisible());
}

// Writes the dialogs as PNGs for a look, when VELLORA_SCREENSHOT_DIR names a folder.
void LinkDialogsTests::screenshots()
{
    const QString folder = qEnvironmentVariable("VELLORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("Set VELLORA_SCREENSHOT_DIR to write the screenshots");
    QDir().mkpath(folder);
    const QStringList names { u"alpha shop"_qs, u"Beta Bank mobile banking for small businesses"_qs,
        u"gamma shop"_qs, u"Delta Health"_qs,
        u"epsilon travel booking and loyalty programme "
        u"with a very long name indeed"_qs,
        u"Zeta shop online"_qs, u"Eta Logistics"_qs, u"Theta Shop"_qs, u"Iota insurance"_qs };
    QList<Project> projects;
    for (int i = 0; i < names.size(); ++i) {
        // The fourth project gets the failing address, so the pictures also show a row whose
        // thumbnail did not load.
        projects.append(linkProject(QString::number(i), names.at(i),
            i == 3 ? u"https://img.test/broken.png"_qs
                   : u"https://img.test/"_qs + QString::number(i) + u".png"_qs));
    }
    for (const QSize size : { QSize(1024, 768), QSize(1920, 1080) }) {
        // Set before the picker opens, together with the screen's own size, so both agree on the
        // window being drawn.
        ScreenUtil::instance().setWindowSize(size);
        m_screen->setPalette(QPalette(Theme::dark()));
        m_screen->setAutoFillBackground(true);
        m_screen->resize(size);
        const QString suffix
            = QString::number(size.width()) + u"x"_qs + QString::number(size.height()) + u".png"_qs;

        CustomAlertDialog *picker = pick(projects);
        QTest::qWait(20);
        QVERIFY(m_screen->grab().save(folder + u"/picker-all-"_qs + suffix));
        // Picks "Beta Bank…", which the search then hides. The hits are alpha, gamma, Zeta and
        // Theta, so positions 0 and 2 add alpha and Zeta, and the picture shows a button counting
        // three with two ticked rows.
        tapRow(picker->grid(), 1);
        QTest::keyClicks(picker->searchField(), u"shop"_qs);
        tapRow(picker->grid(), 0);
        tapRow(picker->grid(), 2);
        QTest::qWait(20);
        QVERIFY(m_screen->grab().save(folder + u"/picker-search-"_qs + suffix));
        // Typed after "shop", which makes "shopzz" and leaves no hits.
        QTest::keyClicks(picker->searchField(), u"zz"_qs);
        QVERIFY(m_screen->grab().save(folder + u"/picker-none-"_qs + suffix));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

        LinkDetailsDialog *details = showLinkDetailsDialog(m_screen.get(),
            u"https://portfolio.example.test:9002/portfolio/"
            u"Q2xpZW50LXBvcnRmb2xpby1saW5rLWZvci10d28tcHJvamVjdHM"_qs);
        // Copies first, so the picture shows the icon in its copied colour.
        QTest::mouseClick(details->copyButton(), Qt::LeftButton);
        QTest::qWait(20);
        QVERIFY(m_screen->grab().save(folder + u"/link-"_qs + suffix));
        // Closed so that the next size starts on a bare screen.
        QTest::mouseClick(details->closeButton(), Qt::LeftButton);
    }
}

QTEST_MAIN(LinkDialogsTests)
#include "link_dialogs_tests.moc"
