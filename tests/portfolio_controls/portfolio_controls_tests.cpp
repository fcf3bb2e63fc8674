/*
 * Drives the portfolio card and its filter controls with simulated clicks, keys and accessibility
 * calls, then checks what they show and which events they send. State reaches the card in one of
 * two ways: projects put in the fixture's repository are fetched through the bloc, or a hand-made
 * ProjectLoaded or ProjectFiltered is turned into ProjectCardInputs and set directly. Results are
 * read from the card, the bloc, the repository's log or a Recorder used as event sink. The fixture
 * is built anew for each test, while fonts and the certificate authority are set up once. Work
 * that ends later, such as a fetch, is awaited with QTRY macros.
 */
#include "controls_fixture.h"
#include "core/screen_util.h"
#include "feature/portfolio/presentation/controls/favourites_toggle.h"
#include "feature/portfolio/presentation/controls/filter_drop_down.h"
#include "feature/portfolio/presentation/controls/filter_popup_list.h"
#include "feature/portfolio/presentation/controls/filter_style.h"
#include "feature/portfolio/presentation/controls/filter_ui.h"
#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "feature/portfolio/presentation/controls/project_list_model.h"
#include "https_test_server.h"
#include "network/tls_trust.h"
#include "support/test_ca.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Names run "project 0", "project 1" and so on, so a name tells which row a card came from. With
// an image base each project gets its own address (base + number + ".png"), which lets a test
// count loads per card; without one the image stays as sampleProject made it.
QList<Project> manyProjects(int count, const QString &imageBase = {})
{
    QList<Project> projects;
    for (int i = 0; i < count; ++i) {
        Project p = sampleProject(u"project "_qs + QString::number(i));
        if (!imageBase.isEmpty())
            p.featuredImage = imageBase + QString::number(i) + u".png"_qs;
        projects.append(p);
    }
    return projects;
}

// The events the card sends, by kind, with the filter's selection spelled out.
struct Recorder
{
    // Both lists keep the order of sending, so an index or last() tells which user action an entry
    // belongs to.
    QList<ProjectFilter> filters;
    QList<ProjectFavoriteToggled> toggles;

    // The returned function holds this recorder's address, so the recorder must stay in place
    // while events can still arrive. Kinds of event other than these two are dropped silently: a
    // count taken from the lists says nothing about them.
    std::function<void(ProjectEvent)> sink()
    {
        return [this](ProjectEvent event) {
            if (auto *filter = std::get_if<ProjectFilter>(&event))
                filters.append(*filter);
            else if (auto *toggle = std::get_if<ProjectFavoriteToggled>(&event))
                toggles.append(*toggle);
        };
    }
};

// The point is in the widget's own coordinates. For the grid and the pop-up lists pass the
// viewport, because cardRect() and rowRect() are relative to it.
void clickAt(QWidget *widget, QPoint point)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
}

} // namespace

// Qt Test finds the tests as private slots and runs them in the order declared. init() and
// cleanup() go round each test, and round each row of a data-driven one, so rows do not share a
// card.
class PortfolioControlsTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without that ending.
    // The two are matched by name alone, so rename them together.
    void columns_followWindowWidth_data();
    void columns_followWindowWidth();
    void grid_cellsFollowTheRule();
    void inputs_fromLoadedAndFiltered();
    void controls_eachSendOneFilterWithWholeSelection();
    void search_isTrimmed_andSentPerEdit();
    void favouritesOnly_tappedTwice();
    void heart_togglesThatProjectOnly_andOpensNothing();
    void multiSelect_rules();
    void singleSelect_faceAndChoice();
    void popup_heightAndPlacement_data();
    void popup_heightAndPlacement();
    void emptyTexts_data();
    void emptyTexts();
    void card_survivesFilteringAndSync();
    void keyboard_focusRingOpenAndHeart();
    void shortcuts_findAndEscape();
    void grid_isLazy_andCancelsLoadsScrolledAway();
    void images_failuresShowTheErrorIcon();
    void fonts_areTheDesignedOnes();
    void accessibleNames();
    void selectors_areComboBoxesWithTheirValueAndChoices();

private:
    // Null except between init() and cleanup(). The _data slots run before init(), so they must
    // not touch it.
    std::unique_ptr<CardFixture> m_f;
    // Kept for the whole run: the HTTPS tests take their servers' certificates from the same
    // authority whose CA certificate initTestCase() put in the environment.
    std::unique_ptr<TestCertificateAuthority> m_ca;
};

// The trust steps build on each other: the authority must exist before its certificate path can go
// into the environment, and the variable must be set before configureTrustFromEnvironment() reads
// it. If a check fails here, Qt Test runs none of the test functions.
void PortfolioControlsTests::initTestCase()
{
    isolateProcess();
    Theme::loadFonts();
    m_ca = std::make_unique<TestCertificateAuthority>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    qputenv(caBundleVariable, m_ca->caCertificatePath().toLocal8Bit());
    QVERIFY(configureTrustFromEnvironment());
}

void PortfolioControlsTests::init()
{
    // ScreenUtil is one instance shared by the whole process, so the size is set again before each
    // test and before the fixture builds its widgets. Otherwise a size left by an earlier test
    // could change the scaled lengths and the column count.
    ScreenUtil::instance().setWindowSize(QSizeF(1280, 800));
    m_f = std::make_unique<CardFixture>();
    // Same size as given to ScreenUtil. Tests that work with four columns, such as the keyboard
    // one, rest on this width of 1280.
    m_f->card.resize(1280, 800);
}

// Runs after a failed check too, since that only returns early from the test, so no card or open
// pop-up lives on into the next one.
void PortfolioControlsTests::cleanup()
{
    m_f.reset();
}

// The expected counts agree with width / 305, rounded to the nearest whole number and held to at
// least 1: 1280 / 305 is about 4.2 and gives 4, 1400 / 305 is about 4.6 and gives 5.
void PortfolioControlsTests::columns_followWindowWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("800") << 800.0 << 3;
    QTest::newRow("1024") << 1024.0 << 3;
    QTest::newRow("1280") << 1280.0 << 4;
    QTest::newRow("1400") << 1400.0 << 5;
    QTest::newRow("1920") << 1920.0 << 6;
    // 457.5 / 305 is exactly 1.5, the point where one column turns into two.
    QTest::newRow("457.5 rounds half up") << 457.5 << 2;
    // 152.4 / 305 is just under 0.5 and would round to 0, so the single column here comes from the
    // lower limit, as it does for a width of 40.
    QTest::newRow("152.4 still one") << 152.4 << 1;
    QTest::newRow("very narrow") << 40.0 << 1;
}

void PortfolioControlsTests::columns_followWindowWidth()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QCOMPARE(ProjectGridView::columnsFor(width), columns);
    // The ratio is that of a slot with an equal share of the width and a height of 306: at 1280 it
    // is 320 / 306. The width is a double, so dividing by the int column count does not truncate.
    QCOMPARE(ProjectGridView::aspectRatioFor(width), (width / columns) / 306);
}

void PortfolioControlsTests::grid_cellsFollowTheRule()
{
    m_f->repository->projects = manyProjects(40);
    m_f->bloc.add(ProjectFetch { true, true });
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    // The fetch ends after add() returns. Geometry is checked only once the rows have arrived,
    // since there are no cards to measure before that.
    QTRY_COMPARE(m_f->card.grid()->projectModel()->rowCount(), 40);
    ProjectGridView *grid = m_f->card.grid();
    QCOMPARE(grid->columns(), 4);
    const QSizeF cell = grid->cellSize();
    // The shape comes from the full window width (1280 / 4 = 320), but the cell is narrower,
    // because side margins and gaps are taken off first. With a viewport of 1280 a cell is (1280 -
    // 20 - 60) / 4 = 300 wide, and 300 * 306 / 320 = 286.875 high.
    QVERIFY(qAbs(cell.width() / cell.height() - 320.0 / 306) < 1e-9);
    const double gridWidth = grid->viewport()->width();
    QVERIFY(qAbs(cell.width() - (gridWidth - 20 - 3 * 20) / 4) < 1e-9);
    // The margin is 10 at the left and 20 at the top, and the gaps are 20 both ways. Card 4 is the
    // first of the second row because there are four columns.
    QCOMPARE(grid->cardRect(0).topLeft(), QPointF(10, 20));
    QCOMPARE(grid->cardRect(1).left(), 10 + cell.width() + 20);
    QCOMPARE(grid->cardRect(4).top(), 20 + cell.height() + 20);

    // The window, not the grid, decides: a narrow window gets one column.
    m_f->card.resize(300, 600); // as narrow as the header lets it be
    // The header's minimum width may keep the window wider than the 300 asked for. Any width below
    // 450 will do, as 450 / 305 still rounds to one column.
    QTRY_VERIFY(m_f->card.width() < 450);
    QTRY_COMPARE(grid->columns(), 1);
    // Margins are subtracted from the width, so a narrow grid must still end up with a cell of
    // positive width.
    QVERIFY(grid->cellSize().width() >= 1);
}

// Checks how a bloc state becomes the card's inputs. A loaded state carries no selection, so the
// filtered list and the domain come out empty and favourites is off, even though the last flag of
// this ProjectLoaded is true. A filtered state hands over its own list and choices.
void PortfolioControlsTests::inputs_fromLoadedAndFiltered()
{
    const QList<Project> all = { sampleProject(u"a"_qs), sampleProject(u"b"_qs) };
    auto loaded = std::make_shared<const ProjectState>(
        ProjectLoaded { all, { u"All"_qs, u"Banking"_qs }, { u"All"_qs }, { u"All"_qs }, true });
    const auto fromLoaded = ProjectCardInputs::from(loaded);
    QVERIFY(fromLoaded);
    QCOMPARE(fromLoaded->allProjects, all);
    QVERIFY(fromLoaded->filteredProjects.isEmpty());
    QCOMPARE(fromLoaded->domain, QString());
    QVERIFY(!fromLoaded->isFavSelected);
    // Compares pointers: the inputs hold the very state they were made from, not an equal copy.
    QCOMPARE(fromLoaded->state, loaded);

    auto filtered
        = std::make_shared<const ProjectState>(ProjectFiltered { all, { all.at(1) }, { u"All"_qs },
            { u"All"_qs, u"web"_qs }, { u"All"_qs }, u"Banking"_qs, { u"web"_qs }, {}, true });
    const auto fromFiltered = ProjectCardInputs::from(filtered);
    QVERIFY(fromFiltered);
    QCOMPARE(fromFiltered->filteredProjects, QList<Project> { all.at(1) });
    QCOMPARE(fromFiltered->domain, u"Banking"_qs);
    QCOMPARE(fromFiltered->platform, QStringList { u"web"_qs });
    QVERIFY(fromFiltered->isFavSelected);

    // A syncing state and a null pointer both give an empty result, so a caller must test it
    // before dereferencing. Tests that dereference directly pass a loaded or filtered state.
    QVERIFY(!ProjectCardInputs::from(std::make_shared<const ProjectState>(ProjectSyncingState {})));
    QVERIFY(!ProjectCardInputs::from(nullptr));
}

// Each control must send one filter holding the complete selection, since the receiver gets no
// other word of the remaining controls. The sink only stores events, so the inputs stay as set
// here while three choices are made one after another.
void PortfolioControlsTests::controls_eachSendOneFilterWithWholeSelection()
{
    const QList<Project> all = { sampleProject(u"Online shop"_qs), sampleProject(u"b"_qs) };
    ProjectFiltered state { all, all, { u"All"_qs, u"Banking"_qs, u"retail"_qs },
        { u"All"_qs, u"web"_qs, u"android"_qs }, { u"All"_qs, u"flutter"_qs, u"qt"_qs },
        u"Banking"_qs, { u"web"_qs }, { u"flutter"_qs }, true };
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(state)));
    Recorder recorder;
    m_f->card.setEventSink(recorder.sink());
    m_f->card.filterBar()->searchField()->setText(u" shop "_qs);
    QCOMPARE(recorder.filters.size(), 1);
    // Setting the text sent a filter of its own. Dropping it leaves the three choices at indexes 0
    // to 2.
    recorder.filters.clear();
    m_f->card.show();

    FilterUI *bar = m_f->card.filterBar();
    FilterPopupList *popup = bar->domainSelector()->openPopup();
    // The domain is chosen with a real click on the third row, "retail". The other two go through
    // chooseRow(), which needs no open pop-up.
    clickAt(popup->list()->viewport(), popup->rowRect(2).center());
    bar->platformSelector()->chooseRow(2);
    bar->technologySelector()->chooseRow(2);
    QCOMPARE(recorder.filters.size(), 3);
    for (const ProjectFilter &f : recorder.filters) {
        QCOMPARE(f.allProjects, all);
        QCOMPARE(f.domains, state.domains);
        QCOMPARE(f.platforms, state.platforms);
        QCOMPARE(f.technologies, state.technologies);
        QCOMPARE(f.searchText, u"shop"_qs);
        QVERIFY(f.isFavSelected);
    }
    // Each carries its own change; the other values come from the inputs, not from the
    // earlier changes (those come back as new inputs).
    QCOMPARE(recorder.filters[0].domain, u"retail"_qs);
    QCOMPARE(recorder.filters[0].platform, QStringList { u"web"_qs });
    QCOMPARE(recorder.filters[1].domain, u"Banking"_qs);
    // "web" was ticked by the inputs and "android" is added behind it, so a multi-select sends its
    // whole list and not just the row that changed.
    QCOMPARE(recorder.filters[1].platform, (QStringList { u"web"_qs, u"android"_qs }));
    QCOMPARE(recorder.filters[1].technology, QStringList { u"flutter"_qs });
    // The platform selector has "android" ticked by now, yet this filter still says "web" alone,
    // because a control takes the other controls' values from the card's inputs.
    QCOMPARE(recorder.filters[2].platform, QStringList { u"web"_qs });
    QCOMPARE(recorder.filters[2].technology, (QStringList { u"flutter"_qs, u"qt"_qs }));
}

// Typing goes through the fixture's bloc first, to check the outcome, and then to a recorder, to
// count the events.
void PortfolioControlsTests::search_isTrimmed_andSentPerEdit()
{
    m_f->repository->projects = { sampleProject(u"Online shop"_qs), sampleProject(u"Bank"_qs) };
    m_f->bloc.add(ProjectFetch { true, true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_f->card.inputs().state));
    m_f->card.show();
    QLineEdit *search = m_f->card.filterBar()->searchField();
    search->setFocus();
    QTest::keyClicks(search, u"  SHOP  "_qs);
    // Read without waiting: the bloc has dealt with the filter by the time the key press returns.
    // "SHOP" finds "Online shop", so matching ignores case as well as the outer spaces.
    const auto filtered = stateAs<ProjectFiltered>(m_f->bloc.state());
    QVERIFY(filtered);
    QCOMPARE(filtered->filteredProjects.size(), 1);
    QCOMPARE(filtered->filteredProjects.first().projectName, u"Online shop"_qs);
    // With nothing chosen the domain stays an empty string and the lists stay empty; "All" is not
    // filled in for them.
    QCOMPARE(filtered->domain, QString());
    QVERIFY(filtered->platform.isEmpty());
    QVERIFY(filtered->technology.isEmpty());

    Recorder recorder;
    m_f->card.setEventSink(recorder.sink());
    // The two keys remove the trailing spaces, so the trimmed text is "SHOP" both times. Two
    // filters are still sent: an edit is not held back because its trimmed text is unchanged.
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Backspace);
    QCOMPARE(recorder.filters.size(), 2);
    QCOMPARE(recorder.filters.last().searchText, u"SHOP"_qs);
}

// One of the two projects is a favourite, so the list goes from two to one and back. Turning the
// toggle off leads to a filtered state with everything in it, not back to a loaded one.
void PortfolioControlsTests::favouritesOnly_tappedTwice()
{
    m_f->repository->projects = { sampleProject(u"a"_qs),
        sampleProject(u"b"_qs, u"Banking"_qs, u"Web"_qs, u"Qt"_qs, true) };
    m_f->bloc.add(ProjectFetch { true, true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_f->card.inputs().state));
    m_f->card.show();
    FavouritesToggle *toggle = m_f->card.favouritesToggle();
    QVERIFY(!toggle->isChecked());
    clickAt(toggle, toggle->rect().center());
    auto filtered = stateAs<ProjectFiltered>(m_f->card.inputs().state);
    QVERIFY(filtered);
    QVERIFY(filtered->isFavSelected);
    QCOMPARE(filtered->filteredProjects.size(), 1);
    QVERIFY(toggle->isChecked());
    clickAt(toggle, toggle->rect().center());
    filtered = stateAs<ProjectFiltered>(m_f->card.inputs().state);
    QVERIFY(!filtered->isFavSelected);
    QCOMPARE(filtered->filteredProjects.size(), 2);
    QVERIFY(!toggle->isChecked());
}

// A card has two click targets that must not mix: the heart marks the project, and the image opens
// it. CardGeometry gives both areas for a card rectangle, so the test needs no pixel positions of
// its own.
void PortfolioControlsTests::heart_togglesThatProjectOnly_andOpensNothing()
{
    m_f->repository->projects = manyProjects(6);
    m_f->bloc.add(ProjectFetch { true, true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_f->card.inputs().state));
    QList<std::pair<Project, QRect>> opened;
    m_f->card.onOpenProject = [&](const Project &p, const QRect &r) { opened.append({ p, r }); };
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    ProjectGridView *grid = m_f->card.grid();

    const QRectF card = grid->cardRect(1);
    clickAt(grid->viewport(), CardGeometry::of(card).heart.center().toPoint());
    // The repository logs the project name with a "+" behind it, here for a project that goes from
    // unmarked to marked.
    QTRY_COMPARE(m_f->repository->toggled, QStringList { u"project 1+"_qs });
    // The marked list is made on a worker, after the store has the mark.
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_f->card.inputs().state)
        && stateAs<ProjectLoaded>(m_f->card.inputs().state)->projects.at(1).isFavorite);
    auto loaded = stateAs<ProjectLoaded>(m_f->card.inputs().state);
    QVERIFY(loaded);
    // Exactly one mark may change: row 1 is a favourite and the other five are not.
    for (int i = 0; i < loaded->projects.size(); ++i)
        QCOMPARE(loaded->projects.at(i).isFavorite, i == 1);
    QVERIFY(opened.isEmpty());

    clickAt(grid->viewport(), CardGeometry::of(grid->cardRect(2)).image.center().toPoint());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first.projectName, u"project 2"_qs);
    // The rectangle handed to onOpenProject is in the card's coordinates, while cardRect() is
    // relative to the viewport, hence the mapping. One pixel of difference is allowed for
    // rounding.
    const QPoint topLeft
        = grid->viewport()->mapTo(&m_f->card, grid->cardRect(2).topLeft().toPoint());
    QVERIFY((opened.first().second.topLeft() - topLeft).manhattanLength() <= 1);
    // Still the one entry from the heart, so opening a project did not toggle it.
    QCOMPARE(m_f->repository->toggled.size(), 1);
}

// "All" and real items exclude each other, and no selection at all is shown as "All". Starting
// from nothing, rows 1, 2, 0, 3, 3 send {web}, {web, android}, {All}, {ios} and {}.
void PortfolioControlsTests::multiSelect_rules()
{
    FilterMultiSelectDropDown selector(u"Platforms"_qs, {});
    selector.setItems({ u"All"_qs, u"web"_qs, u"android"_qs, u"ios"_qs });
    QList<QStringList> sent;
    selector.onChanged = [&](const QStringList &items) { sent.append(items); };
    QCOMPARE(selector.currentValue(), u"All"_qs);

    selector.chooseRow(1);
    selector.chooseRow(2);
    QCOMPARE(sent.at(0), QStringList { u"web"_qs });
    QCOMPARE(sent.at(1), (QStringList { u"web"_qs, u"android"_qs }));
    // The face joins the items in the order they were ticked and capitalises only the first letter
    // of the whole text.
    QCOMPARE(selector.currentValue(), u"Web, android"_qs);

    selector.chooseRow(0);
    // Choosing "All" replaces the ticked items; choosing "ios" next replaces "All" in the same
    // way.
    QCOMPARE(sent.at(2), QStringList { u"All"_qs });
    QCOMPARE(selector.currentValue(), u"All"_qs);
    selector.chooseRow(3);
    QCOMPARE(sent.at(3), QStringList { u"ios"_qs });

    selector.chooseRow(3); // unticking the only one
    QCOMPARE(sent.at(4), QStringList {});
    QCOMPARE(selector.currentValue(), u"All"_qs);

    // Later inputs do not replace the selection; the pop-up shows the ticks it holds.
    QWidget window;
    // The window is the parent and deletes the selector, so it is made with new and used through a
    // reference. No onChanged is set yet; ticking works without it.
    auto &kept = *new FilterMultiSelectDropDown(u"Technologies"_qs, { u"qt"_qs }, &window);
    kept.setItems({ u"All"_qs, u"qt"_qs, u"flutter"_qs });
    QCOMPARE(kept.selectedItems(), QStringList { u"qt"_qs });
    window.resize(600, 400);
    window.show();
    FilterPopupList *popup = kept.openPopup();
    const QAbstractItemModel *rows = popup->list()->model();
    QVERIFY(!rows->index(0, 0).data(Qt::CheckStateRole).isValid()); // "All" has no box
    QCOMPARE(rows->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(rows->index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Each row capitalises its own item, while the selection and the events keep the original
    // spelling, "flutter".
    QCOMPARE(rows->index(2, 0).data().toString(), u"Flutter"_qs);
    QCOMPARE(popup->list()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    clickAt(popup->list()->viewport(), popup->rowRect(2).center());
    QCOMPARE(kept.selectedItems(), (QStringList { u"qt"_qs, u"flutter"_qs }));
    // A choice closes the list, so it has to be opened again for the next step.
    QTRY_VERIFY(!kept.popup());

    // New choices after a sync: an open list shows them at once, and a chosen item that
    // is no longer offered stays listed, ticked, so that it can be unticked.
    popup = kept.openPopup();
    kept.setItems({ u"All"_qs, u"flutter"_qs, u"kotlin"_qs });
    // New items replace an open pop-up with a new one. The old pointer is only compared here and
    // must not be dereferenced; the next line moves on to the new list.
    QTRY_VERIFY(kept.popup() && kept.popup() != popup);
    popup = kept.popup();
    // The offered items come first, then chosen ones no longer offered: "qt" lands in row 3 behind
    // "kotlin".
    QCOMPARE(kept.shownItems(), (QStringList { u"All"_qs, u"flutter"_qs, u"kotlin"_qs, u"qt"_qs }));
    QCOMPARE(popup->list()->model()->rowCount(), 4);
    QCOMPARE(
        popup->list()->model()->index(3, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QStringList sentLast;
    kept.onChanged = [&](const QStringList &items) { sentLast = items; };
    clickAt(popup->list()->viewport(), popup->rowRect(3).center());
    QCOMPARE(sentLast, QStringList { u"flutter"_qs });
    // Once unticked, "qt" is neither offered nor chosen, so it leaves the list for good.
    QCOMPARE(kept.shownItems(), (QStringList { u"All"_qs, u"flutter"_qs, u"kotlin"_qs }));
}

// Unlike the multi-select, this selector does not keep its own choice: onChanged reports it, and
// the face changes only through setSelectedItem(). Items are shown as given, with no capital
// added.
void PortfolioControlsTests::singleSelect_faceAndChoice()
{
    QWidget window;
    auto &selector = *new FilterSingleSelectDropDown(u"Domains"_qs, &window);
    selector.setItems({ u"All"_qs, u"banking"_qs });
    QStringList sent;
    selector.onChanged = [&](const QString &item) { sent.append(item); };
    QCOMPARE(selector.currentValue(), u"All"_qs);
    selector.setSelectedItem(u"banking"_qs);
    QCOMPARE(selector.currentValue(), u"banking"_qs);

    window.resize(600, 400);
    window.show();
    FilterPopupList *popup = selector.openPopup();
    QCOMPARE(popup->list()->model()->index(1, 0).data().toString(), u"banking"_qs);
    clickAt(popup->list()->viewport(), popup->rowRect(0).center());
    QCOMPARE(sent, QStringList { u"All"_qs });
    // The face shows what the inputs say, not the choice.
    QCOMPARE(selector.currentValue(), u"banking"_qs);
    popup = selector.openPopup();
    QTest::keyClick(popup->list(), Qt::Key_Down);
    QTest::keyClick(popup->list(), Qt::Key_Return);
    // "banking" was already the selected value and is reported all the same, so a receiver must
    // expect a choice that changes nothing.
    QCOMPARE(sent, (QStringList { u"All"_qs, u"banking"_qs }));
}

// Both rows fit 50 pixels per item with a limit of 300: 3 items take 150, while 10 would need 500
// and so are cut to 300 and scroll.
void PortfolioControlsTests::popup_heightAndPlacement_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("3 items") << 3 << 150 << false;
    QTest::newRow("10 items") << 10 << 300 << true;
}

void PortfolioControlsTests::popup_heightAndPlacement()
{
    QFETCH(int, items);
    QFETCH(int, height);
    QFETCH(bool, scrolls);
    QStringList list { u"All"_qs };
    // Starts at 1 because "All" is already in the list and counts as one of the items.
    for (int i = 1; i < items; ++i)
        list.append(u"item "_qs + QString::number(i));
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { manyProjects(2), list, list, list, false })));
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    FilterSingleSelectDropDown *domain = m_f->card.filterBar()->domainSelector();
    FilterPopupList *popup = domain->openPopup();
    QCOMPARE(popup->list()->height(), height);
    QCOMPARE(popup->list()->width(), 200);
    QCOMPARE(popup->list()->verticalScrollBar()->maximum() > 0, scrolls);
    const QPoint boxBottomLeft = domain->box()->mapToGlobal(QPoint(0, domain->box()->height()));
    // The offscreen platform adds a 2-pixel frame offset to pop-up positions.
    QVERIFY((popup->geometry().topLeft() - boxBottomLeft).manhattanLength() <= 4);

    // Near the window's right and bottom edges the list moves to stay inside.
    QWidget window;
    window.resize(300, 360);
    auto *selector = new FilterSingleSelectDropDown(u"Domains"_qs, &window);
    selector->setItems(list);
    // The selector ends at x 290 and y 280 in a window of 300 by 360. A list 200 wide that opened
    // from its bottom left corner would reach x 420 and y 430 or more, so it has to shift both
    // ways.
    selector->setGeometry(220, 200, 70, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    popup = selector->openPopup();
    const QRect inWindow(window.mapFromGlobal(popup->geometry().topLeft()), popup->size());
    // The margin of 4 allows for the same frame offset as above. The message prints the rectangle,
    // as a failed contains() would not say which edge was crossed.
    QVERIFY2(window.rect().adjusted(-4, -4, 4, 4).contains(inWindow),
        qPrintable(u"%1,%2 %3x%4"_qs.arg(inWindow.x())
                       .arg(inWindow.y())
                       .arg(inWindow.width())
                       .arg(inWindow.height())));
}

void PortfolioControlsTests::emptyTexts_data()
{
    QTest::addColumn<bool>("favouritesOnly");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QString>("text");
    QTest::newRow("loaded, no projects") << false << false << u"No projects found."_qs;
    QTest::newRow("filtered, none left") << false << true << u"No projects found."_qs;
    QTest::newRow("favourites, none") << true << true << u"No favorite projects found."_qs;
}

// The wording follows the favourites choice, not the reason the list is empty. The filtered rows
// hold three projects in all but none that pass, so the text must go by the filtered list.
void PortfolioControlsTests::emptyTexts()
{
    QFETCH(bool, favouritesOnly);
    QFETCH(bool, filtered);
    QFETCH(QString, text);
    const auto state = filtered
        ? std::make_shared<const ProjectState>(ProjectFiltered { manyProjects(3), {}, { u"All"_qs },
            { u"All"_qs }, { u"All"_qs }, u"Banking"_qs, {}, {}, favouritesOnly })
        : std::make_shared<const ProjectState>(
            ProjectLoaded { {}, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false });
    m_f->card.setInputs(*ProjectCardInputs::from(state));
    m_f->card.show();
    QVERIFY(m_f->card.emptyText()->isVisible());
    QVERIFY(!m_f->card.grid()->isVisible());
    QCOMPARE(m_f->card.emptyText()->text(), text);
    // 40 sp below the header row.
    const int top = m_f->card.emptyText()->mapTo(&m_f->card, QPoint(0, 0)).y();
    // QRect::bottom() is the last row inside the rectangle, so the header ends one pixel further
    // down.
    const int headerBottom = m_f->card.filterBar()->geometry().bottom() + 1;
    // One pixel is allowed because the scaled distance is rounded.
    QVERIFY(qAbs(top - headerBottom - qRound(sp(40))) <= 1);
}

// Search text, ticked platforms and scroll position live in the widgets, so a sync that rebuilt
// the card or reset the grid would lose them. The test sets all three, syncs and compares.
void PortfolioControlsTests::card_survivesFilteringAndSync()
{
    m_f->repository->projects = manyProjects(200);
    m_f->bloc.add(ProjectFetch { true, true });
    QTRY_VERIFY(stateAs<ProjectLoaded>(m_f->card.inputs().state));
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    FilterMultiSelectDropDown *platforms = m_f->card.filterBar()->platformSelector();
    platforms->chooseRow(1);
    QTRY_VERIFY(stateAs<ProjectFiltered>(m_f->card.inputs().state));
    m_f->card.filterBar()->searchField()->setText(u"project"_qs);
    QScrollBar *bar = m_f->card.grid()->verticalScrollBar();
    // The scroll range grows once the grid has laid out its cards. Setting 500 before that would
    // be cut down to the smaller maximum.
    QTRY_VERIFY(bar->maximum() > 500);
    bar->setValue(500);

    // The sync is given the platforms ticked now, so that it ends in a filtered state with the
    // same selection.
    m_f->bloc.add(ProjectSync { std::nullopt, {}, platforms->selectedItems(), {}, false, true });
    // ProjectCardInputs::from() gives nothing for a syncing state, so the card's inputs cannot
    // tell that a sync is running; the bloc itself is asked whether it has finished.
    QTRY_VERIFY(stateAs<ProjectFiltered>(m_f->card.inputs().state)
        && m_f->card.inputs().state != nullptr
        && !std::holds_alternative<ProjectSyncingState>(*m_f->bloc.state()));
    QCOMPARE(m_f->card.filterBar()->searchField()->text(), u"project"_qs);
    QCOMPARE(bar->value(), 500);
    QCOMPARE(platforms->selectedItems(), QStringList { u"web"_qs });
}

// Walks the grid by keyboard only. With four columns Right goes from row 0 to 1 and Down adds 4,
// which makes row 5: Return opens "project 5" and Space toggles its heart.
void PortfolioControlsTests::keyboard_focusRingOpenAndHeart()
{
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { manyProjects(12), { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    Recorder recorder;
    m_f->card.setEventSink(recorder.sink());
    QStringList opened;
    m_f->card.onOpenProject
        = [&](const Project &p, const QRect &) { opened.append(p.projectName); };
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    ProjectGridView *grid = m_f->card.grid();
    // The tab reason matters: it is how the grid learns that focus came from the keyboard, which
    // is when the ring is checked. Focus also makes the first card current.
    grid->setFocus(Qt::TabFocusReason);
    QVERIFY(grid->showsFocusRing());
    QCOMPARE(grid->currentIndex().row(), 0);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->currentIndex().row(), 1 + grid->columns());
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(opened, QStringList { u"project 5"_qs });
    QTest::keyClick(grid, Qt::Key_Space);
    QCOMPARE(recorder.toggles.size(), 1);
    QCOMPARE(recorder.toggles.first().projectName, u"project 5"_qs);
    QTest::keyClick(grid, Qt::Key_End);
    QCOMPARE(grid->currentIndex().row(), 11);
    // End must scroll as well as move, or the current card would lie out of sight.
    QVERIFY(grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())));
}

void PortfolioControlsTests::shortcuts_findAndEscape()
{
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { manyProjects(3), { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    Recorder recorder;
    m_f->card.setEventSink(recorder.sink());
    m_f->card.show();
    // Focus and window shortcuts work only in the active window, and being exposed is not enough
    // for that.
    QApplication::setActiveWindow(&m_f->card);
    QVERIFY(QTest::qWaitForWindowActive(&m_f->card));
    m_f->card.grid()->setFocus();
    QTest::keyClick(m_f->card.grid(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit *search = m_f->card.filterBar()->searchField();
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClicks(search, u"ab"_qs);
    QTest::keyClick(search, Qt::Key_Escape);
    QCOMPARE(search->text(), QString());
    // One filter each for "a", for "ab" and for the clearing by Escape, so Escape counts as an
    // edit like the others.
    QCOMPARE(recorder.filters.size(), 3);
    QCOMPARE(recorder.filters.last().searchText, QString());
}

// Only cards on screen may load their images, and scrolling away must cancel what has not arrived.
// With 10,000 projects, a grid that loaded them all would show at once in the number of pending
// loads.
void PortfolioControlsTests::grid_isLazy_andCancelsLoadsScrolledAway()
{
    HttpsTestServer server(TestCertificateAuthority::serverConfiguration(m_ca->server()));
    QVERIFY(server.start());
    // The server never answers, so a load stays pending until it is cancelled and the counts below
    // cannot shrink by loads finishing.
    server.setHandler([](const HttpRequest &) { return HttpAnswer::silence(); });
    const QList<Project> projects = manyProjects(10'000, server.url(u"/img/"_qs));
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { projects, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    // Watches the model's signals from here on and reports any breach of the item model rules
    // while the grid works with it.
    QAbstractItemModelTester tester(m_f->card.grid()->projectModel());
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    ProjectGridView *grid = m_f->card.grid();
    const auto [first, last] = grid->visibleRows();
    // Both ends of visibleRows() are included, hence the + 1.
    const int visible = last - first + 1;
    QVERIFY(visible > 0 && visible < 40);
    QTRY_COMPARE(grid->cardDelegate()->pendingLoads(), visible);

    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    // Waits until the new first row lies past the old last one. With no card in both views, a
    // pending load from before must have been dropped.
    QTRY_COMPARE(grid->visibleRows().first > last, true);
    // The far cards' loads are dropped; only the cards on screen load.
    QTRY_COMPARE(grid->cardDelegate()->pendingLoads(),
        grid->visibleRows().second - grid->visibleRows().first + 1);
    // The loader's own count must agree, which shows that the loads were cancelled there and not
    // merely forgotten by the delegate.
    QCOMPARE(m_f->images.pendingCount(), grid->cardDelegate()->pendingLoads());
}

// Three ways to fail must end in the same state: an answer that is no image despite its content
// type, a server that cannot be reached, and a project with no image address.
void PortfolioControlsTests::images_failuresShowTheErrorIcon()
{
    HttpsTestServer server(TestCertificateAuthority::serverConfiguration(m_ca->server()));
    QVERIFY(server.start());
    server.setHandler([](const HttpRequest &) {
        HttpAnswer answer;
        answer.contentType = "image/png";
        answer.body = "not an image";
        return answer;
    });
    QList<Project> projects = manyProjects(3);
    projects[0].featuredImage = server.url(u"/broken.png"_qs);
    projects[1].featuredImage = u"https://127.0.0.1:1/unreachable.png"_qs;
    projects[2].featuredImage = QString();
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { projects, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    ProjectGridView *grid = m_f->card.grid();
    ProjectCardDelegate *delegate = grid->cardDelegate();
    const qreal dpr = grid->viewport()->devicePixelRatioF();
    for (int row = 0; row < 3; ++row) {
        // The state is looked up by request, and a request is made from the project, its card
        // rectangle and the pixel ratio, so the grid's real values are passed.
        const ImageRequest request
            = delegate->imageRequest(projects.at(row), grid->cardRect(row), dpr);
        QTRY_COMPARE(
            int(delegate->imageState(request)), int(ProjectCardDelegate::ImageState::Failed));
    }
    // The error icon is white on the card's image area.
    const QImage shot = grid->viewport()->grab().toImage();
    const QRectF image = CardGeometry::of(grid->cardRect(0)).image;
    int white = 0;
    // Scans one line of pixels across the middle of the first card's image area and counts the
    // nearly white ones. More than four means the icon was drawn there.
    for (int x = int(image.left()); x < int(image.right()); ++x)
        white += shot.pixelColor(x, int(image.center().y())).lightness() > 240 ? 1 : 0;
    QVERIFY(white > 4);
}

void PortfolioControlsTests::fonts_areTheDesignedOnes()
{
    QCOMPARE(ProjectCardStyle::nameFont().pixelSize(), 20);
    QCOMPARE(ProjectCardStyle::nameFont().weight(), QFont::Bold);
    QCOMPARE(ProjectCardStyle::descriptionFont().pixelSize(), 12);
    QCOMPARE(ProjectCardStyle::descriptionFont().weight(), QFont::Normal);
    QCOMPARE(FilterStyle::valueFont().pixelSize(), 14);

    // No projects, so that the empty text is on show and its font can be checked with the others.
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { {}, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    // QFontInfo reports the size of the font really in use, which can differ from the one asked
    // for; the weight is taken from the widget's own font.
    const auto effective = [](QWidget *widget, int pixelSize, int weight) {
        return QFontInfo(widget->font()).pixelSize() == pixelSize
            && widget->font().weight() == weight;
    };
    const QList<QLabel *> labels
        = m_f->card.filterBar()->findChildren<QLabel *>(u"selectorLabel"_qs);
    QCOMPARE(labels.size(), 3);
    for (QLabel *label : labels)
        QVERIFY(effective(label, 18, QFont::Bold));
    QVERIFY(effective(m_f->card.filterBar()->searchField(), 18, QFont::Normal));
    QVERIFY(effective(m_f->card.emptyText(), 16, QFont::Normal));
}

void PortfolioControlsTests::accessibleNames()
{
    // The model can be asked without a view: the name gets a capital first letter, and the
    // favourite mark appears both in the description and as a check state.
    ProjectListModel model;
    model.setProjects({ sampleProject(u"online shop"_qs, {}, {}, {}, true) });
    const QModelIndex index = model.index(0);
    QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), u"Online shop"_qs);
    QCOMPARE(index.data(Qt::AccessibleDescriptionRole).toString(), u"Favourite, on"_qs);
    QCOMPARE(index.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectLoaded { {}, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
    QCOMPARE(m_f->card.favouritesToggle()->accessibleName(), u"Favourites only"_qs);
    // This is the widget's own property, with label and value in one text. The accessibility
    // interface gives the two apart, as the next test checks.
    QCOMPARE(m_f->card.filterBar()->domainSelector()->box()->accessibleName(), u"Domains: All"_qs);
    QVERIFY(!m_f->card.filterBar()->searchField()->accessibleName().isEmpty());
    QVERIFY(!m_f->card.grid()->accessibleName().isEmpty());
}

// What a screen reader is told of the three selectors: a combo box (not a panel) named after
// its label, its current value, and its choices with the chosen ones marked.
void PortfolioControlsTests::selectors_areComboBoxesWithTheirValueAndChoices()
{
    m_f->card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
        ProjectFiltered { {}, {}, { u"All"_qs, u"Fintech"_qs, u"Health"_qs },
            { u"All"_qs, u"ios"_qs, u"web"_qs }, { u"All"_qs, u"Qt"_qs }, u"Health"_qs,
            { u"ios"_qs, u"web"_qs }, { u"All"_qs }, false })));
    m_f->card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->card));
    FilterUI *bar = m_f->card.filterBar();
    struct Expected
    {
        FilterSelector *selector;
        QString name;
        QString value;
        QStringList chosen;
        // Rows of the single select are list items; those of the multi-selects are check boxes, as
        // several can be on at once.
        QAccessible::Role choiceRole;
    };
    const QList<Expected> table {
        { bar->domainSelector(), u"Domains"_qs, u"Health"_qs, { u"Health"_qs },
            QAccessible::ListItem },
        { bar->platformSelector(), u"Platforms"_qs, u"Ios, web"_qs, { u"Ios"_qs, u"Web"_qs },
            QAccessible::CheckBox },
        { bar->technologySelector(), u"Technologies"_qs, u"All"_qs, { u"All"_qs },
            QAccessible::CheckBox },
    };
    for (const Expected &expected : table) {
        // Qt owns the interface and keeps it in its cache, so it must not be deleted here.
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(expected.selector->box());
        QVERIFY(box);
        QCOMPARE(box->role(), QAccessible::ComboBox);
        QCOMPARE(box->text(QAccessible::Name), expected.name);
        QCOMPARE(box->text(QAccessible::Value), expected.value);
        QVERIFY(box->state().hasPopup && box->state().focusable && !box->state().expanded);
        // The choices can be read while the list is still closed, so the children cannot depend on
        // an open pop-up.
        QCOMPARE(box->childCount(), int(expected.selector->choices().size()));
        QStringList chosen;
        for (int i = 0; i < box->childCount(); ++i) {
            QAccessibleInterface *choice = box->child(i);
            QCOMPARE(choice->role(), expected.choiceRole);
            QCOMPARE(box->indexOfChild(choice), i);
            if (choice->state().selected)
                chosen << choice->text(QAccessible::Name);
        }
        QCOMPARE(chosen, expected.chosen);
        // The reader's "open" opens the list, as a click does.
        QAccessibleActionInterface *actions = box->actionInterface();
        QVERIFY(actions
            && actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(expected.selector->popup() && expected.selector->popup()->isVisible());
        QVERIFY(box->state().expanded);
        QVERIFY(!box->child(0)->state().invisible);
        // Closes the list so that it does not stay open over the window while the next selector is
        // tried.
        expected.selector->popup()->close();
    }
}

// Makes a main() that creates the application object and runs the slots. The .moc file has to be
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(PortfolioControlsTests)
#include "portfolio_controls_tests.moc"
