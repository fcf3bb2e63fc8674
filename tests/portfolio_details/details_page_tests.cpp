/*
 * Builds the project details page from made-up projects and checks what its widgets show and do,
 * from row texts and fonts to taps and page changes. Most tests take the project of everything(),
 * change the fields they are about, and only then build the page. Before each test init() makes a
 * new router fixture and image source and redirects opened addresses into a list; cleanup() undoes
 * the redirect. Some tests show the page as a window of its own, while those about dialogs,
 * notices and navigation put it on the fixture's router. Changes that need the event loop are
 * polled with the QTRY macros.
 */
#include "core/url_launcher.h"
#include "fake_image_source.h"
#include "feature/portfolio/presentation/details/details_parts.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/image_page_view.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/paragraph_widget.h"
#include "feature/portfolio/presentation/details/project_details_page.h"
#include "feature/portfolio/presentation/details/rich_text_widget.h"
#include "media/video_player_screen.h"
#include "router_fixture.h"
#include "support/font_check.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace vellora;
using namespace vellora::test;

namespace {

// Fills all the text facts, images and addresses, so a test needs to set just the field it is
// about. Names and most other texts start in lower case, which makes the page's capitalising
// visible in the expected strings.
Project everything()
{
    Project p;
    p.projectName = u"harborline pay"_qs;
    p.webUrl = u"https://harborline.example.com"_qs;
    p.domain = u"banking, fintech"_qs;
    p.category = u"android, iOS"_qs;
    p.technologyFrontEnd = u"flutter, Node.js"_qs;
    p.duration = u"9 months"_qs;
    p.teamSize = u"8"_qs;
    p.clientName = u"acme corp"_qs;
    p.country = u"canada"_qs;
    p.description = u"a mobile wallet."_qs;
    p.galleryScreenshot = { u"https://img/1.png"_qs, u"https://img/2.png"_qs };
    p.galleryVideo = u"https://127.0.0.1:1/video.mp4"_qs;
    p.featuredImage = u"https://img/featured.png"_qs;
    p.iosUrl = u"https://apps.example.com/ios"_qs;
    p.androidUrl = u"https://apps.example.com/android"_qs;
    return p;
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, and a slot named after
// another with _data appended supplies its rows. init() and cleanup() run around each row, so no
// row sees the pages or opened addresses of the one before.
class DetailsPageTests : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test and so before any page or router exists.
    void initTestCase() { isolateProcess(); }
    void init();
    void cleanup();

    void factRows_data();
    void factRows();
    void website_isALinkOnlyWhenSet();
    void description_data();
    void description();
    void paragraph_cutLastLineEndsItsOwnParagraph();
    void showMore_opensTheWholeText();
    void videoTile_withoutAddress_showsANotice();
    void videoTile_slidesTheVideoScreenUpAndItClosesDown();
    void badges_data();
    void badges();
    void tabs_tapOnClientShowsItsRows();
    void openFromCard_growsAndBackClosesIntoTheCard();
    void fonts_areTheGivenSizesAndWeights();

private:
    // Owns the router, its window and the snack bar. Pages get the router as a raw pointer, so a
    // page built on the stack has to be gone before cleanup() resets this, which the end of the
    // test function ensures.
    std::unique_ptr<RouterFixture> m_fixture;
    std::shared_ptr<FakeImageSource> m_images;
    // Addresses the page asked to open, oldest first, caught in place of starting a browser.
    QList<QUrl> m_opened;
};

void DetailsPageTests::init()
{
    m_fixture = std::make_unique<RouterFixture>();
    m_images = std::make_shared<FakeImageSource>();
    m_opened.clear();
    // The opener captures this and outlives the call, so it must be taken out again in cleanup().
    setUrlOpenerForTesting([this](const QUrl &url) {
        m_opened.append(url);
        return true;
    });
}

void DetailsPageTests::cleanup()
{
    // An empty function replaces the capturing one. Qt Test calls cleanup() after a failed row
    // too, so the redirect does not leak into the next one.
    setUrlOpenerForTesting({});
    m_fixture.reset();
}

void DetailsPageTests::factRows_data()
{
    // Each row names a field of Project, the value to put there, the index of the row to look at
    // and its full text.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("row"); // projectRows 0..6, clientRows 7..8
    QTest::addColumn<QString>("expected");

    QTest::newRow("name capitalised") << "projectName"
                                      << "harborline" << 0 << "Project : Harborline";
    // The address keeps its lower-case start, unlike the name above.
    QTest::newRow("website unchanged") << "webUrl"
                                       << "https://x.example" << 1 << "Website : https://x.example";
    QTest::newRow("website empty") << "webUrl"
                                   << "" << 1 << "Website : N/A";
    // The space after the value is part of the expected text: "banking" becomes "Banking ".
    QTest::newRow("department with space") << "domain"
                                           << "banking" << 2 << "Department : Banking ";
    // An empty value leaves two spaces after the colon, one from the label and one that otherwise
    // follows the value. The website, duration and client rows show N/A instead.
    QTest::newRow("department empty is blank") << "domain"
                                               << "" << 2 << "Department :  ";
    // Just the first letter of the whole value is raised, so "iOS, web" gives "IOS, web " and the
    // second entry stays in lower case.
    QTest::newRow("platform iOS") << "category"
                                  << "iOS, web" << 3 << "Platform : IOS, web ";
    QTest::newRow("technology empty") << "technologyFrontEnd"
                                      << "" << 4 << "Technology :  ";
    QTest::newRow("technology") << "technologyFrontEnd"
                                << "flutter" << 4 << "Technology : Flutter ";
    QTest::newRow("duration empty") << "duration"
                                    << "" << 5 << "Duration : N/A";
    QTest::newRow("team size unchanged") << "teamSize"
                                         << "eight" << 6 << "Team Size : eight";
    QTest::newRow("client") << "clientName"
                            << "acme corp" << 7 << "Client : Acme corp";
    QTest::newRow("client empty") << "clientName"
                                  << "" << 7 << "Client : N/A";
    // This label has no space before its colon, unlike the others.
    QTest::newRow("country") << "country"
                             << "canada" << 8 << "Client Country: Canada";
}

void DetailsPageTests::factRows()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, row);
    QFETCH(QString, expected);
    Project p = everything();
    // Maps field names to pointers into p, so a data row can pick a member by its name. A name
    // that is not in the table gives a null pointer, which the assignment below would dereference;
    // a new field has to be added in both places.
    const QHash<QString, QString *> fields { { u"projectName"_qs, &p.projectName },
        { u"webUrl"_qs, &p.webUrl }, { u"domain"_qs, &p.domain }, { u"category"_qs, &p.category },
        { u"technologyFrontEnd"_qs, &p.technologyFrontEnd }, { u"duration"_qs, &p.duration },
        { u"teamSize"_qs, &p.teamSize }, { u"clientName"_qs, &p.clientName },
        { u"country"_qs, &p.country } };
    *fields.value(field) = value;
    // Built after the assignment, so that the page starts out with the changed value.
    ProjectDetailsPage page(p, m_fixture->router.get(), m_images);
    // The two sizes are checked first because they fix the joined index: 7 + 2 rows make 0..8, so
    // row 7 is the first client row and row 8 the second. A failed check returns before at() can
    // go out of range.
    QCOMPARE(page.projectRows().size(), 7);
    QCOMPARE(page.clientRows().size(), 2);
    const auto rows = page.projectRows() + page.clientRows();
    QCOMPARE(rows.at(row)->text(), expected);
}

void DetailsPageTests::website_isALinkOnlyWhenSet()
{
    // The size and show() give the row a real layout, which the clicks at pixel positions below
    // depend on.
    ProjectDetailsPage page(everything(), m_fixture->router.get(), m_images);
    page.resize(1024, 768);
    page.show();
    RichTextWidget *website = page.projectRows().at(1);
    QVERIFY(website->showsLink());
    QCOMPARE(website->maxLines(), 1);
    // The row's text is made of spans, and the address is the last one. Link flag, colour and
    // underline belong to that span and not to the whole row.
    QVERIFY(website->paragraph()->spans().last().link);
    QCOMPARE(website->paragraph()->spans().last().color, DetailsStyle::link());
    QVERIFY(website->paragraph()->spans().last().font.underline());
    // A tap on the address (past the label) opens it.
    const int x = QFontMetrics(DetailsStyle::fact()).horizontalAdvance(u"Website : "_qs) + 10;
    // x is the label's width in the fact font plus 10 pixels, so it lands inside the address
    // whatever font is in use. The y of 8 lies in the single line the row may have.
    QTest::mouseClick(website->paragraph(), Qt::LeftButton, {}, QPoint(x, 8));
    QCOMPARE(m_opened, QList<QUrl> { QUrl(u"https://harborline.example.com"_qs) });
    // A tap on the label does nothing.
    QTest::mouseClick(website->paragraph(), Qt::LeftButton, {}, QPoint(5, 8));
    // Still the one entry from the first tap; a link covering the whole row would make it two.
    QCOMPARE(m_opened.size(), 1);

    Project noSite = everything();
    // Without an address the same row remains, at the same index, but as plain text.
    noSite.webUrl.clear();
    ProjectDetailsPage plain(noSite, m_fixture->router.get(), m_images);
    QVERIFY(!plain.projectRows().at(1)->showsLink());
    QVERIFY(!plain.projectRows().at(1)->paragraph()->spans().last().link);
}

void DetailsPageTests::description_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("isLong");
    QTest::addColumn<QString>("shown");

    QTest::newRow("three short lines") << "one\ntwo\nthree" << false << "One\ntwo\nthree";
    // Five of the eight lines are kept and three full stops are added to the string itself,
    // straight after "l5".
    QTest::newRow("eight lines") << "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8" << true
                                 << "L1\nl2\nl3\nl4\nl5...";
    // 400 times "word " is 2000 characters, 1999 after trimming, without a line break. The
    // expected text is the entire paragraph plus "...": here the string is not shortened, and the
    // cut to five lines happens when it is drawn.
    const QString paragraph = QString(u"word "_qs).repeated(400).trimmed();
    QTest::newRow("one long paragraph")
        << paragraph << true << (u"W"_qs + paragraph.mid(1) + u"..."_qs);
    // Empty stays empty: no N/A, no dots and no link to more text.
    QTest::newRow("empty") << "" << false << "";
}

void DetailsPageTests::description()
{
    QFETCH(QString, description);
    QFETCH(bool, isLong);
    QFETCH(QString, shown);
    Project p = everything();
    p.description = description;
    ProjectDetailsPage page(p, m_fixture->router.get(), m_images);
    page.resize(1024, 768);
    page.show();
    // isVisible() is true only when the parents are shown as well, so the link can't be judged
    // before the page is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The same result is checked in three places: the page's computed description, the text handed
    // to the widget, and the link that appears just for long texts.
    QCOMPARE(page.currentDescription().isLong, isLong);
    QCOMPARE(page.currentDescription().shown, shown);
    QCOMPARE(page.descriptionText()->plainText(), shown);
    QCOMPARE(page.showMoreLink()->isVisible(), isLong);
    // Drawn at most five lines; a cut last line ends with an ellipsis.
    const QStringList lines = page.descriptionText()->visibleLines(page.descriptionText()->width());
    QVERIFY(lines.size() <= 5);
    // This applies to the row without line breaks, whose wrapped text runs past five lines. The
    // eight-line row already fits in five after its shortening and ends in three full stops, not
    // in the single ellipsis character looked for here.
    if (isLong && !description.contains(u'\n'))
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
}

void DetailsPageTests::paragraph_cutLastLineEndsItsOwnParagraph()
{
    ParagraphWidget paragraph;
    // Two line breaks in a row make four lines: "one", a blank one, "three" and "four".
    paragraph.setSpans({ { u"one\n\nthree\nfour"_qs, DetailsStyle::description(), Qt::white } });
    paragraph.setMaxLines(2);
    paragraph.setElide(true);
    // The second line is the blank one: it shows only the ellipsis, not "three" pulled up.
    QCOMPARE(paragraph.visibleLines(400), (QStringList { u"one"_qs, QString(QChar(0x2026)) }));
    // With three lines the blank one stays blank, and the ellipsis moves to "three", now the last
    // line shown.
    paragraph.setMaxLines(3);
    QCOMPARE(
        paragraph.visibleLines(400), (QStringList { u"one"_qs, QString(), u"three\u2026"_qs }));
    // Zero means no limit, so all four lines come back, the blank one included.
    paragraph.setMaxLines(0);
    QCOMPARE(paragraph.visibleLines(400).size(), 4);
}

void DetailsPageTests::showMore_opensTheWholeText()
{
    Project p = everything();
    // Eight lines, so the page shortens the text and shows the link that is clicked below.
    p.description = u"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8"_qs;
    auto *page = new ProjectDetailsPage(p, m_fixture->router.get(), m_images);
    m_fixture->router->push(page);
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
    QVERIFY(page->showMoreLink()->isVisible());
    QTest::mouseClick(page->showMoreLink(), Qt::LeftButton);
    // The description dialog opens over the details page.
    auto *dialog = page->findChild<QWidget *>(u"descriptionDialog"_qs);
    QVERIFY(dialog);
    // Polled, since the dialog need not be visible in the same turn as the click.
    QTRY_VERIFY(dialog->isVisible());
    const auto labels = dialog->findChildren<QLabel *>();
    // The label has to hold all eight lines with the first letter raised and no dots at the end,
    // which tells it from the shortened text on the page.
    const bool found = std::any_of(labels.begin(), labels.end(),
        [](QLabel *label) { return label->text() == u"L1\nl2\nl3\nl4\nl5\nl6\nl7\nl8"_qs; });
    QVERIFY(found);
}

void DetailsPageTests::videoTile_withoutAddress_showsANotice()
{
    Project p = everything();
    p.galleryVideo.clear();
    auto *page = new ProjectDetailsPage(p, m_fixture->router.get(), m_images);
    m_fixture->router->push(page);
    // An empty address is answered with a message in the snack bar, and the details page stays the
    // current one.
    QTest::mouseClick(page->videoTile(), Qt::LeftButton);
    QCOMPARE(m_fixture->snackBar->currentText(), u"No Video URL"_qs);
    QCOMPARE(m_fixture->router->currentPage(), page);
}

void DetailsPageTests::videoTile_slidesTheVideoScreenUpAndItClosesDown()
{
    Project p = everything();
    // With text that is no web address the player screen can be opened and closed without any
    // server, and its error message is certain to come.
    p.galleryVideo = u"not a web address"_qs;
    auto *page = new ProjectDetailsPage(p, m_fixture->router.get(), m_images);
    m_fixture->router->push(page);
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
    // A double click, or a second click while the screen slides in, opens one screen.
    const int depth = m_fixture->router->depth();
    // No wait separates these clicks, so the later ones arrive while the screen is still coming
    // up. The depth is compared with the value from before them: one more means a single screen
    // was pushed.
    QTest::mouseDClick(page->videoTile(), Qt::LeftButton);
    QTest::mouseClick(page->videoTile(), Qt::LeftButton);
    QCOMPARE(m_fixture->router->depth(), depth + 1);
    // Gives null when the current page is of another type, which the next line turns into a
    // failure.
    auto *screen = qobject_cast<VideoPlayerScreen *>(m_fixture->router->currentPage());
    QVERIFY(screen);
    QCOMPARE(screen->videoUrl(), p.galleryVideo);
    // It starts one screen height down and comes up to the top.
    QVERIFY(screen->y() > 0);
    QTRY_COMPARE(screen->y(), 0);
    QVERIFY(!screen->errorText().isEmpty()); // not a web address: said, not spun
    QTest::keyClick(screen, Qt::Key_Escape);
    // The page becomes current and the depth drops, each polled on its own. The next click waits
    // for both, as a tile tapped while the old screen is still leaving would test something else.
    QTRY_COMPARE(m_fixture->router->currentPage(), page);
    // Once it has gone, the tile opens it again.
    QTRY_COMPARE(m_fixture->router->depth(), depth);
    QTest::mouseClick(page->videoTile(), Qt::LeftButton);
    QTRY_COMPARE(m_fixture->router->depth(), depth + 1);
}

void DetailsPageTests::badges_data()
{
    QTest::addColumn<QString>("ios");
    QTest::addColumn<QString>("android");
    QTest::addColumn<bool>("caption");

    // The caption is expected as soon as one of the two addresses is set.
    QTest::newRow("both") << "https://ios"
                          << "https://android" << true;
    QTest::newRow("only android") << ""
                                  << "https://android" << true;
    QTest::newRow("only ios") << "https://ios"
                              << "" << true;
    QTest::newRow("none") << ""
                          << "" << false;
}

void DetailsPageTests::badges()
{
    QFETCH(QString, ios);
    QFETCH(QString, android);
    QFETCH(bool, caption);
    Project p = everything();
    p.iosUrl = ios;
    p.androidUrl = android;
    ProjectDetailsPage page(p, m_fixture->router.get(), m_images);
    page.resize(1024, 768);
    page.show();
    // The caption widget exists in all four rows and is merely hidden without addresses, so its
    // text and font can be checked each time.
    QCOMPARE(page.downloadCaption()->isVisible(), caption);
    QCOMPARE(page.downloadCaption()->text(), u"Download Now"_qs);
    QCOMPARE(page.downloadCaption()->font().capitalization(), QFont::AllUppercase);
    // A badge without an address is not created at all, so its getter returns null and callers
    // must test it first.
    QCOMPARE(page.appStoreBadge() != nullptr, !ios.isEmpty());
    QCOMPARE(page.playStoreBadge() != nullptr, !android.isEmpty());
    if (page.appStoreBadge() && page.playStoreBadge())
        QVERIFY(page.appStoreBadge()->x() < page.playStoreBadge()->x());
    if (page.playStoreBadge()) {
        QCOMPARE(page.playStoreBadge()->width(), 200);
        QTest::mouseClick(page.playStoreBadge(), Qt::LeftButton);
        // With both badges the list grows to two entries, Play Store first, so last() is always
        // the address of the latest click.
        QCOMPARE(m_opened.last(), QUrl(android));
    }
    if (page.appStoreBadge()) {
        QTest::mouseClick(page.appStoreBadge(), Qt::LeftButton);
        QCOMPARE(m_opened.last(), QUrl(ios));
    }
}

void DetailsPageTests::tabs_tapOnClientShowsItsRows()
{
    ProjectDetailsPage page(everything(), m_fixture->router.get(), m_images);
    page.resize(1024, 768);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.currentTab(), 0);
    QVERIFY(page.projectRows().first()->isVisible());
    auto *bar = page.findChild<DetailsTabBar *>();
    // tabRect() is in the bar's own coordinates, as the click position must be. Tab 0 holds the
    // project rows, tab 1 the client rows.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(page.currentTab(), 1);
    QVERIFY(page.clientRows().first()->isVisible());
    QVERIFY(!page.projectRows().first()->isVisible());
}

void DetailsPageTests::openFromCard_growsAndBackClosesIntoTheCard()
{
    const QRect card(40, 120, 300, 306);
    // The router gets the page, so the pointer is only borrowed and must not be used once the page
    // has been closed.
    ProjectDetailsPage *page = openProjectDetails(*m_fixture->router, everything(), card, m_images);
    QCOMPARE(m_fixture->router->currentPage(), page);
    QCOMPARE(page->openedFrom(), card);
    QVERIFY(PageTransitions::isRunning(page));
    QTRY_VERIFY(!PageTransitions::isRunning(page));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // The depth is down to 1 as soon as the click returns, while the closing may still be running;
    // the next line waits for that to end before a second page is opened.
    QCOMPARE(m_fixture->router->depth(), 1);
    QTRY_VERIFY(!PageTransitions::isRunning(m_fixture->router->currentPage()));

    // Escape closes it as well.
    page = openProjectDetails(*m_fixture->router, everything(), card, m_images);
    // Sent without waiting for the opening to finish, unlike the button above, so Escape has to
    // work during the transition too.
    QTest::keyClick(page, Qt::Key_Escape);
    QCOMPARE(m_fixture->router->depth(), 1);
}

void DetailsPageTests::fonts_areTheGivenSizesAndWeights()
{
    // With the application's own theme in place, as in the running client.
    Theme::apply();
    Project p = everything();
    // Six lines, one more than the page shows.
    p.description = u"l1\nl2\nl3\nl4\nl5\nl6"_qs;
    ProjectDetailsPage page(p, m_fixture->router.get(), m_images);
    page.resize(1024, 768);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    for (const RichTextWidget *row : page.projectRows() + page.clientRows()) {
        // The numbers are the pixel size and the weight.
        VELLORA_COMPARE_FONT(row->paragraph(), 14, 600);
        // Spans carry fonts of their own, which the widget's font says nothing about. QFontInfo
        // reports the font really in use, not the one asked for.
        for (const TextSpan &span : row->paragraph()->spans())
            QCOMPARE(QFontInfo(span.font).pixelSize(), 14);
    }
    VELLORA_COMPARE_FONT(page.findChild<DetailsTabBar *>(), 18, 700);
    VELLORA_COMPARE_FONT(page.findChild<QLabel *>(u"descriptionTitle"_qs), 24, 700);
    VELLORA_COMPARE_FONT(page.descriptionText(), 14, 400);
    VELLORA_COMPARE_FONT(page.showMoreLink(), 14, 400);
    QVERIFY(page.showMoreLink()->font().underline());
    VELLORA_COMPARE_FONT(page.downloadCaption(), 26, 600);
    // The measuring font is 18 pixels while the description is drawn at 14, so the two must not be
    // merged into one.
    QCOMPARE(QFontInfo(DetailsStyle::descriptionMeasure()).pixelSize(), 18);
    QCOMPARE(DetailsStyle::descriptionMeasure().weight(), QFont::Normal);
    QCOMPARE(DetailsStyle::descriptionMeasure().family(), Theme::fontFamily());
}

// The class with Q_OBJECT is declared in this source file, so its moc file has to be included
// here, below the class.
QTEST_MAIN(DetailsPageTests)
#include "details_page_tests.moc"
