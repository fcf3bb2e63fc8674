// Every text of the Links page, the offline pack's dialogs and strip, the storage section,
// the pitch lists and the presenter's windows, as drawn: each is grabbed offscreen at two
// window sizes and its contrast against what lies behind it measured from the pixels.

#include "app/logout_steps.h"
#include "core/screen_util.h"
#include "feature/links/links_page.h"
#include "feature/offline/presentation/offline_widgets.h"
#include "feature/portfolio/presentation/pages/logout_dialog.h"
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "feature/presenter/pitch_lists_page.h"
#include "feature/presenter/presenter_windows.h"
#include "feature/presenter/slide_images.h"
#include "feature/presenter/slide_view.h"
#include "file_test_server.h"
#include "portfolio_details/fake_image_source.h"
#include "portfolio_fakes.h"
#include "store/key_value_store.h"
#include "support/test_support.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace vellora;

namespace {

// The limit holds for text of any size here; a ratio of exactly 4.5 passes, since readings are
// compared with "less than".
constexpr double least = 4.5; // WCAG AA for body text

// One region's result. Without strokes the ratio stays at 21, the highest a contrast ratio can be,
// and hasInk stays false, so ask hasInk before trusting ratio or ink.
struct Reading
{
    double ratio = 21;
    QColor ink;
    QColor background;
    bool hasInk = false;
};

// The background is the region's most common colour; the ink is the colour of the text's
// solid core: the one furthest from the background among colours common enough to be
// strokes rather than a stray pixel of an edge.
Reading measure(const QImage &region)
{
    Reading reading;
    QHash<QRgb, int> counts;
    // Each pixel is counted under its opaque colour; the alpha byte is forced to 0xFF so that it
    // cannot split one colour into several keys.
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            ++counts[region.pixel(x, y) | 0xFF000000u];
    // The first key is read just below, so an image without pixels has to leave here.
    if (counts.isEmpty())
        return reading;
    QRgb background = counts.constBegin().key();
    // Only a strictly larger count replaces the candidate; in a tie, the colour met first in the
    // hash's own order stays.
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    reading.background = QColor::fromRgb(background);
    // Strokes: pixels clearly apart from the background, grouped into coarse buckets so that
    // the anti-aliased edges of one colour count together.
    QHash<QRgb, int> buckets;
    QHash<QRgb, QColor> furthest;
    int strokes = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const QColor colour = QColor::fromRgb(it.key());
        const double ratio = Theme::contrastRatio(colour, reading.background);
        // Colours closer than 1.25:1 to the background are taken as part of it and count neither
        // as strokes nor towards the shares below.
        if (ratio < 1.25)
            continue;
        strokes += it.value();
        // The mask keeps the top three bits of each channel, so a bucket spans 32 steps: #3A3D48
        // falls into #202040 together with its near neighbours.
        const QRgb bucket = it.key() & 0xFFE0E0E0u;
        buckets[bucket] += it.value();
        // The real colour is kept beside the bucket, because the masked key is a colour that may
        // not occur in the image. The contains() test comes first, as value() would give an
        // invalid colour for a new bucket.
        if (!furthest.contains(bucket)
            || ratio > Theme::contrastRatio(furthest.value(bucket), reading.background))
            furthest[bucket] = colour;
    }
    // Fewer than six pixels are no text: the reading goes back with its background set, but
    // without ink.
    if (strokes < 6)
        return reading;
    double best = 1;
    for (auto it = buckets.constBegin(); it != buckets.constEnd(); ++it) {
        // With 240 stroke pixels a bucket needs 20 to count: 20 * 12 is not below 240, while 19 *
        // 12 = 228 is.
        if (it.value() * 12 < strokes)
            continue; // under 8 % of the strokes: an edge, a ring, a stray pixel
        const double ratio = Theme::contrastRatio(furthest.value(it.key()), reading.background);
        if (ratio > best) {
            best = ratio;
            reading.ink = furthest.value(it.key());
        }
    }
    // When every bucket was too small, best is still 1 and no ink is reported. The ratio is then 1
    // rather than 21, one more reason to ask hasInk first.
    reading.hasInk = best > 1;
    reading.ratio = best;
    return reading;
}

struct Screen
{
    QString name;
    QWidget *window;
};

// Every text-bearing part of window that is on screen: labels, buttons, lists (cell by
// cell), combo boxes and check boxes; the rectangles inside their edges.
QList<std::pair<QString, QRect>> textRegions(QWidget *window, QWidget *within)
{
    QList<std::pair<QString, QRect>> regions;
    // Takes a rectangle in the widget's own coordinates. Hidden widgets and slivers under 8 pixels
    // either way are dropped, as there is nothing in them to measure.
    const auto add = [&](QWidget *widget, const QString &what, QRect local) {
        if (!widget->isVisibleTo(window) || local.width() < 8 || local.height() < 8)
            return;
        // Mapped to the window, because the regions are later cut out of one picture of the whole
        // window.
        regions.append({ what, QRect(widget->mapTo(window, local.topLeft()), local.size()) });
    };
    // Names the region in a failure message: class, object name and the first 40 characters of the
    // text.
    const auto name = [](QWidget *widget, const QString &text) -> QString {
        return QString::fromLatin1(widget->metaObject()->className()) + u" "_qs
            + widget->objectName() + u" \""_qs + text.left(40) + u'"';
    };
    // The search takes in descendants at every depth. The order of the casts matters: a QCheckBox
    // is also a QAbstractButton and would be cut as a plain button if that branch came first.
    for (QWidget *widget : within->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (!label->text().trimmed().isEmpty())
                add(label, name(label, label->text()), label->contentsRect());
        } else if (auto *check = qobject_cast<QCheckBox *>(widget)) {
            // The 26 pixels on the left leave out the indicator, whose tick and frame would
            // otherwise be measured as strokes.
            add(check, name(check, check->text()), check->rect().adjusted(26, 2, -2, -2));
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (!button->text().trimmed().isEmpty())
                add(button, name(button, button->text()), button->rect().adjusted(5, 5, -5, -5));
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The wide margin is on the right here, where the drop-down arrow sits.
            add(combo, name(combo, combo->currentText()), combo->rect().adjusted(5, 5, -26, -5));
        } else if (auto *tree = qobject_cast<QTreeWidget *>(widget)) {
            // Cells are painted by the view and are no child widgets, so they are found through
            // the model index. Only top-level rows are visited, not their children.
            for (int row = 0; row < tree->topLevelItemCount(); ++row)
                for (int column = 0; column < tree->columnCount(); ++column) {
                    const QModelIndex index = tree->model()->index(row, column);
                    const QRect cell = tree->visualRect(index).adjusted(3, 3, -3, -3);
                    // A cell scrolled partly or wholly out of the viewport is skipped; its
                    // rectangle would cover something else on the window.
                    if (tree->viewport()->rect().contains(cell))
                        add(tree->viewport(), name(tree, index.data().toString()), cell);
                }
            // The header matches none of the casts in this loop, so its sections are added here,
            // through the tree that owns it.
            QHeaderView *header = tree->header();
            for (int section = 0; section < header->count(); ++section)
                add(header,
                    name(header, header->model()->headerData(section, Qt::Horizontal).toString()),
                    QRect(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                        header->height())
                        .adjusted(3, 3, -3, -3));
        } else if (auto *list = qobject_cast<QListWidget *>(widget)) {
            // The same rule as for trees: only rows lying wholly inside the viewport are measured.
            for (int row = 0; row < list->count(); ++row) {
                const QRect cell = list->visualItemRect(list->item(row)).adjusted(3, 3, -3, -3);
                if (list->viewport()->rect().contains(cell))
                    add(list->viewport(), name(list, list->item(row)->text()), cell);
            }
        }
    }
    return regions;
}

// within: the part of the window in front (a dialog over its veil); what the veil covers
// is not for reading.
QStringList faults(QWidget *window, const QString &screen, QWidget *within = nullptr)
{
    // Lets pending layout and paint events run, so that the picture shows the state the test has
    // just brought about.
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStringList found;
    int measured = 0;
    for (const auto &[what, rect] : textRegions(window, within ? within : window)) {
        // Cut to the picture first: QImage::copy() fills whatever lies outside with blank pixels,
        // which could outnumber the true background.
        const Reading reading = measure(shot.copy(rect & shot.rect()));
        // A region without ink is neither a fault nor counted as measured.
        if (!reading.hasInk)
            continue;
        ++measured;
        if (reading.ratio < least)
            found << u"%1: %2 — %3 on %4 (%5:1)"_qs.arg(screen, what, reading.ink.name(),
                reading.background.name(), QString::number(reading.ratio, 'f', 2));
    }
    // Without this, a window that drew nothing at all would pass with an empty list of faults.
    if (measured == 0)
        found << screen + u": no text measured"_qs;
    return found;
}

// Bands of a painted slide, one text line high, each measured alone so that a faint line
// is not hidden by a bright title beside it.
QStringList paintedFaults(QWidget *view, const QRectF &box, qreal band, const QString &screen)
{
    // For views that paint their text themselves and so have no child widgets for textRegions to
    // find. Bands without ink are passed over.
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStringList found;
    // Bands overlap by half, so a line up to half a band high lies whole in at least one of them:
    // with a band of 38.4 they start 19.2 apart. The loop ends before a band would reach past the
    // box.
    for (qreal top = box.top(); top + band <= box.bottom(); top += band / 2) {
        // Rounded outwards to whole pixels, so that a fractional edge cuts no row off.
        const QRect rect = QRectF(box.left(), top, box.width(), band).toAlignedRect();
        const Reading reading = measure(shot.copy(rect & shot.rect()));
        if (reading.hasInk && reading.ratio < least)
            found << u"%1 at y %2: %3 on %4 (%5:1)"_qs.arg(screen).arg(top).arg(reading.ink.name(),
                reading.background.name(), QString::number(reading.ratio, 'f', 2));
    }
    return found;
}

// Answers at once, without a server. The test holds the same object as the page and clears
// reachable to make the next fetch come back with no answer.
class FakeLinksApi final : public LinksApi
{
public:
    bool reachable = true;
    QCoro::Task<std::optional<LinksAnswer>> fetchLinks() override
    {
        if (!reachable)
            co_return std::nullopt;
        LinksAnswer answer;
        for (int i = 0; i < 3; ++i) {
            LinkEntry link;
            link.link = u"https://portfolio.example/portfolio/t%1"_qs.arg(i);
            link.projects = { u"Harbor App"_qs, u"Atlas"_qs };
            link.created = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
            link.views = i;
            // The three links take the State values 0, 1 and 2, so the list is drawn with three
            // different states.
            link.state = LinkEntry::State(i);
            answer.links.append(link);
        }
        co_return answer;
    }
    QCoro::Task<LinkActionResult> revoke(QString) override { co_return LinkActionResult {}; }
    QCoro::Task<LinkActionResult> extend(QString, int) override { co_return LinkActionResult {}; }
};

// Builds a project whose texts are derived from its name and whose logo key comes from its id: id
// "a" gives "logo-a". A test that needs a real download address overwrites featuredImage
// afterwards.
Project project(const QString &id, const QString &name, const QStringList &screenshots)
{
    Project made;
    made.uniqueId = id;
    made.projectName = name;
    made.clientName = u"Client "_qs + name;
    made.domain = u"Fintech"_qs;
    made.category = u"Web app"_qs;
    made.status = u"Completed"_qs;
    made.description = u"A first line about "_qs + name + u".\nA second line.\nA third."_qs;
    made.featuredImage = u"logo-"_qs + id;
    made.galleryScreenshot = screenshots;
    return made;
}

} // namespace

// Each test runs once for every size in the global table: init() takes the row's size, the test
// builds its window at that size, and faults() or paintedFaults() measures the picture. The texts
// of all faults are gathered and checked at the end, so one run names every faint text and not
// just the first.
class LegibilityTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateProcess();
        Theme::apply();
    }

    // Rows added here are global: Qt Test repeats every test function for each of them, without a
    // data function of its own.
    void initTestCase_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1024x768") << QSize(1024, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void init()
    {
        QFETCH_GLOBAL(QSize, size);
        m_size = size;
        // Set before the test body builds any page, so that sizes scaled through ScreenUtil match
        // the window from the start.
        ScreenUtil::instance().setWindowSize(size);
    }

    void measuring_tellsAFaintTextFromAClearOne();
    void linksPage();
    void packDialogsStripAndStorage();
    void pitchLists();
    void presenter();
    void logoutWithThePack();

private:
    // The caller owns the page; strips and dialogs created on it get its raw pointer as parent.
    std::unique_ptr<QWidget> window()
    {
        auto made = std::make_unique<QWidget>();
        made->resize(m_size);
        made->setAutoFillBackground(true);
        return made;
    }
    void show(QWidget *widget)
    {
        // Pages that a test constructs directly have no size yet, so it is set here rather than
        // only in window().
        widget->resize(m_size);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        grab(widget);
    }
    // With VELLORA_GRAB_DIR set, the screen as measured, for a person to look at.
    void grab(QWidget *widget)
    {
        const QString folder = qEnvironmentVariable("VELLORA_GRAB_DIR");
        if (folder.isEmpty())
            return;
        // Names the file after the running test and the size, such as linksPage-1024x768.png. A
        // later grab in the same test and size writes to the same name, so the last one remains.
        QCoreApplication::processEvents();
        widget->grab().save(
            u"%1/%2-%3x%4.png"_qs.arg(folder, QString::fromLatin1(QTest::currentTestFunction()))
                .arg(m_size.width())
                .arg(m_size.height()),
            "PNG");
    }

    // The size of the current row, set by init() before each run.
    QSize m_size;
};

// The measure itself: the expiry list's old grey on near-black is refused, white on the
// same is not, and a label's own edge does not count as its text.
void LegibilityTests::measuring_tellsAFaintTextFromAClearOne()
{
    QWidget page;
    page.resize(400, 120);
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::dark());
    page.setPalette(palette);
    page.setAutoFillBackground(true);
    auto *faint = new QLabel(u"In 30 days"_qs, &page);
    faint->setFont(Theme::font(14));
    faint->setStyleSheet(u"color: #3A3D48;"_qs);
    faint->setGeometry(10, 10, 200, 30);
    auto *clear = new QLabel(u"In 30 days"_qs, &page);
    clear->setFont(Theme::font(14));
    // The border has the faint label's grey. Around 200 by 30 pixels it makes up 456 pixels, far
    // too many to be dropped as an edge; white must win because the bucket with the highest ratio
    // is chosen.
    clear->setStyleSheet(u"color: white; border: 1px solid #3A3D48;"_qs);
    clear->setGeometry(10, 60, 200, 30);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QImage shot = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const Reading low = measure(shot.copy(faint->geometry()));
    // Ink is asked for first, because a reading without it can carry a ratio of 1, which the next
    // check would accept.
    QVERIFY(low.hasInk);
    QVERIFY2(low.ratio < 1.8, qPrintable(QString::number(low.ratio)));
    const Reading high = measure(shot.copy(clear->geometry()));
    QVERIFY2(high.ratio > 15, qPrintable(QString::number(high.ratio)));
    QCOMPARE(high.background.name(), Theme::dark().name());
}

void LegibilityTests::linksPage()
{
    auto api = std::make_shared<FakeLinksApi>();
    LinksPage page(api);
    show(&page);
    // The page fetches its links after it is shown; three rows are what FakeLinksApi hands out.
    QTRY_VERIFY(!page.isBusy() && page.list()->topLevelItemCount() == 3);
    QStringList found = faults(&page, u"list"_qs);
    // The revoke confirmation, then the list as it stays when the server cannot be reached.
    page.list()->setCurrentItem(page.list()->topLevelItem(0));
    // Delete acts on the current row, hence the setCurrentItem() before it.
    QTest::keyClick(&page, Qt::Key_Delete);
    QVERIFY(page.confirmBar()->isVisible());
    grab(&page);
    found << faults(&page, u"confirmation"_qs);
    QTest::keyClick(&page, Qt::Key_Escape);
    // The page holds this same object, so the flag takes effect with the next fetch, which
    // reload() starts.
    api->reachable = false;
    page.reload();
    QTRY_VERIFY(page.isOffline());
    grab(&page);
    found << faults(&page, u"offline"_qs);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

void LegibilityTests::packDialogsStripAndStorage()
{
    QTemporaryDir dir;
    test::FileTestServer server;
    // The file below is a hundred times this pace (400 KiB against 4 KiB), so that the download is
    // still under way while the strip is measured.
    server.setPace(4 * 1024);
    QVERIFY(server.listen());
    server.setFile(u"/shot.png"_qs, QByteArray(400 * 1024, 's'));
    Project p = project(u"p"_qs, u"Atlas"_qs, {});
    // Points the pack at the local server, in place of the logo key that project() filled in.
    p.featuredImage = server.url(u"/shot.png"_qs).toString();
    OfflinePack pack(dir.filePath(u"offline"_qs));
    pack.setProjects({ p });

    // Declared after the pack and so destroyed before it, together with the strip and dialogs that
    // were given the pack.
    auto page = window();
    auto *strip = new PackStatusStrip(pack, page.get());
    strip->setGeometry(0, m_size.height() - 44, m_size.width(), 44);
    show(page.get());
    QStringList found;
    OfflineDialog *dialog = showPackDialog(page.get(), pack, PackScope::everything(),
        u"The pictures and videos of all 1 projects will be kept on this computer."_qs);
    // Waits for the button to be enabled, as click() does nothing on a disabled one.
    QTRY_VERIFY(dialog->findChild<QPushButton *>(u"packDownloadButton"_qs)->isEnabled());
    grab(page.get());
    found << faults(page.get(), u"pack dialog"_qs, dialog);
    dialog->findChild<QPushButton *>(u"packDownloadButton"_qs)->click();
    // Waits for a value above zero, so that the bar is measured with a part of it filled.
    QTRY_VERIFY(strip->isVisible() && strip->bar()->value() > 0);
    grab(page.get());
    found << faults(page.get(), u"strip, downloading"_qs);
    pack.cancel();
    QVERIFY(strip->isVisible());
    found << faults(page.get(), u"strip, paused"_qs);

    // Fixed figures, 12 MB used of 200 MB, with actions that do nothing: the dialog is only looked
    // at here.
    CacheControls cache;
    cache.usedBytes = [] { return qint64(12) * 1024 * 1024; };
    cache.limitBytes = [] { return qint64(200) * 1024 * 1024; };
    cache.setLimitBytes = [](qint64) {};
    cache.clear = [] {};
    OfflineDialog *storage = showStorageDialog(page.get(), pack, cache, [](qint64) {});
    grab(page.get());
    found << faults(page.get(), u"storage"_qs, storage);
    OfflineDialog *confirm = showEmptyPackConfirmation(storage, pack);
    grab(page.get());
    // This dialog is opened over the storage dialog, so only its own texts are measured and not
    // those beneath it.
    found << faults(page.get(), u"empty confirmation"_qs, confirm);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

void LegibilityTests::pitchLists()
{
    QTemporaryDir home;
    KeyValueStore store(home.path());
    auto service = std::make_shared<PitchListStoreService>(*store.openBox(u"pitchlists"_qs));
    auto book = std::make_shared<PitchListBook>(service, [] { return u"ana@example.com"_qs; });
    QList<Project> all { project(u"a"_qs, u"Atlas"_qs, { u"a1"_qs }),
        project(u"b"_qs, u"Beacon"_qs, {}), project(u"c"_qs, u"Cobalt"_qs, {}) };
    // Created while all three projects are still there; removing Beacon afterwards leaves this
    // list with an entry that no longer has a project.
    book->create(u"Bank meeting"_qs, all);
    book->create(u"Empty"_qs, {});
    all.removeAt(1); // one entry gone from the portfolio
    PresenterContext context;
    context.book = book;
    // Captures by reference and so returns the shortened list; all is declared before the page and
    // outlives it.
    context.allProjects = [&all] { return all; };
    context.makeLink = [](const QStringList &, int) {};
    context.availableOffline = [](const Project &p) { return p.uniqueId == u"a"_qs; };
    PitchListsPage page(context);
    show(&page);
    page.listView()->setCurrentRow(0);
    QStringList found = faults(&page, u"pitch lists"_qs);
    page.listView()->setCurrentRow(1);
    grab(&page);
    found << faults(&page, u"empty pitch list"_qs);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

void LegibilityTests::presenter()
{
    auto images = std::make_shared<test::FakeImageSource>();
    SlideImages slideImages(images, m_size);
    const Deck deck = buildDeck({ project(u"a"_qs, u"Atlas"_qs, { u"a1"_qs, u"a2"_qs }),
                                    project(u"g"_qs, u"Gone"_qs, { u"fail-1"_qs }) },
        { true, true });
    AudienceWindow audience(&slideImages);
    show(&audience);
    QStringList found;
    for (const Slide &slide : deck.slides) {
        audience.view()->setSlide(slide, deck.options);
        // Pictures may arrive later, so the slide is measured only once the view reports it
        // complete; otherwise the text could be read against a placeholder.
        audience.view()->prepare(slide);
        QTRY_VERIFY(audience.view()->isComplete());
        const auto boxes = SlideView::boxesFor(slide.kind, audience.view()->size());
        // Project slides are measured in their text box, the other kinds in their caption box.
        const QRectF text = slide.kind == Slide::Kind::Project ? boxes.text : boxes.caption;
        // A band is a twentieth of the window's height: 38.4 pixels at 768 and 54 at 1080.
        found << paintedFaults(audience.view(), text, m_size.height() * 0.05,
            u"audience slide %1 of %2"_qs.arg(slide.projectIndex).arg(int(slide.kind)));
    }
    grab(&audience);
    PresenterConsole console(&slideImages);
    show(&console);
    // The console shows two slides side by side, so the deck has to hold at least two; at() does
    // not allow an index past the end.
    console.currentView()->setSlide(deck.slides.at(0), deck.options);
    console.nextView()->setSlide(deck.slides.at(1), deck.options);
    console.setPosition(u"Slide 1 of 4"_qs, u"Project 1 of 2: Atlas"_qs, u"3"_qs);
    grab(&console);
    found << faults(&console, u"console"_qs);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

void LegibilityTests::logoutWithThePack()
{
    test::PreferencesFixture preferences;
    test::StoreFixture projects;
    auto page = window();
    auto *screen = new QWidget(page.get());
    // The page already has its final size from window(), so the child covers it fully before
    // anything is shown.
    screen->setGeometry(page->rect());
    show(page.get());
    showCustomDialog(screen, logoutSteps(projects.service), 115 * 1024 * 1024);
    grab(page.get());
    // No inner widget is passed, so every text on the page is measured, not just the dialog's.
    const QStringList found = faults(page.get(), u"logout"_qs);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(LegibilityTests)
#include "legibility_tests.moc"
