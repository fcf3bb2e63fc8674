/*
 * Drives the loading screen by hand: a test fires the ticks, answers the waiting download itself,
 * and reads back the percentage, the cards and the paths given to the navigator. ScreenFixture
 * builds repository, bloc and screen in a shown window, with tickers that Tickers keeps watching.
 * The usual order is started(), then fire(n) and answer(), because the ticker is made only after
 * the first frame. While loading, one tick is worth 1 %, so 100 ticks fill the bar. One test runs
 * on the real timer instead, and another builds its parts without the fixture.
 */
#include "controlled_repository.h"
#include "core/screen_util.h"
#include "feature/portfolio/presentation/loading/loading_screen.h"
#include "feature/portfolio/presentation/loading/segmented_progress_bar.h"
#include "support/recording_navigator.h"
#include "widgets/custom_button.h"

#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace vellora;
using namespace vellora::test;

namespace {

// Ticks only when the test fires it.
class ManualTicker final : public ProgressTicker
{
    Q_OBJECT

public:
    void start() override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void fire() { emit tick(); }

private:
    bool m_active = false;
};

// Hands out tickers but keeps only weak pointers to them, so a test can tell a stopped ticker from
// a deleted one: active() counts those that run, alive() those that still exist. The factory
// captures this, so the object must stay in place and outlive the screen that calls it.
struct Tickers
{
    QList<QPointer<ManualTicker>> made;

    ProgressTickerFactory factory()
    {
        return [this] {
            auto ticker = std::make_unique<ManualTicker>();
            // Noted before the return, because ownership then passes to the caller; the QPointer
            // turns null once the ticker is deleted.
            made << ticker.get();
            return ticker;
        };
    }
    int active() const
    {
        return int(std::count_if(made.cbegin(), made.cend(),
            [](const QPointer<ManualTicker> &t) { return t && t->isActive(); }));
    }
    int alive() const
    {
        return int(std::count_if(made.cbegin(), made.cend(),
            [](const QPointer<ManualTicker> &t) { return !t.isNull(); }));
    }
    // Fires every running ticker n times, as the clock would.
    void fire(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            for (const QPointer<ManualTicker> &ticker : std::as_const(made)) {
                // Asked again before each tick, since a tick can make the screen stop its ticker;
                // the rest of a longer run then does nothing.
                if (ticker && ticker->isActive())
                    ticker->fire();
            }
        }
    }
};

// Members are destroyed in reverse order, so window takes the screen down while tickers, bloc and
// repository still exist. Keep window declared below them.
struct ScreenFixture
{
    explicit ScreenFixture(QSize size = QSize(1024, 768), ProgressTickerFactory factory = {})
        : repository(std::make_shared<ControlledRepository>())
        , bloc(blocOver(repository))
    {
        // Comes before the screen is built, so that the screen finds the size its fonts and bar
        // are scaled by.
        ScreenUtil::instance().setWindowSize(size);
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // When a factory is passed in, tickers stays empty, so started() and fire() have nothing
        // to work on.
        screen = new LoadingScreen(bloc, factory ? factory : tickers.factory(), &window);
        layout->addWidget(screen);
        window.show();
        // QVERIFY would only return from the constructor and let the test go on, so a window that
        // does not show ends the whole run.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not shown");
    }

    // Some tests never answer their last download. The body runs before any member is destroyed,
    // so the bloc and the screen's window still exist at this point.
    ~ScreenFixture() { repository->releaseWaiting(); }

    // Waits for the first frame's download request and ticker.
    bool started()
    {
        return QTest::qWaitFor([this] { return tickers.active() == 1; });
    }

    template<typename T> T *child(const char *name) const
    {
        // Null when the screen has no child of that name and type, so the object names used in
        // these tests must match the ones the screen sets.
        return screen->findChild<T *>(QString::fromLatin1(name));
    }
    // isVisible() also needs every parent to be shown, so the answer means something only once the
    // window is up.
    bool showsError() const { return child<QWidget>("errorContent")->isVisible(); }
    bool showsCounting() const { return child<QWidget>("countingContent")->isVisible(); }

    // Answers the waiting download and waits until the state holder has taken it in.
    template<typename Answer> bool answer(Answer result)
    {
        repository->answer(std::move(result));
        // Any state other than ProjectLoading ends the wait, so success and failure both return
        // true; the test checks which one came.
        return QTest::qWaitFor(
            [this] { return !std::holds_alternative<ProjectLoading>(*bloc->state()); });
    }

    RecordingNavigator navigator;
    std::shared_ptr<ControlledRepository> repository;
    std::shared_ptr<ProjectBloc> bloc;
    Tickers tickers;
    QWidget window;
    // A QPointer, because the screen can be deleted before the window, as closedByTheRouter does.
    QPointer<LoadingScreen> screen;
};

const Failure downloadFailed { QStringLiteral("Failed to fetch data") };

} // namespace

class LoadingScreenTests : public QObject
{
    Q_OBJECT

private slots:
    void startsTheFirstDownloadAfterTheFirstFrame();
    void downloadDoneEarly_leavesOnTheTenthSecond();
    void downloadStillRunningAtTenSeconds_leavesOnTheFirstTickAfter();
    void errorMidway_showsErrorCardAndRetryCountsFromZero();
    void errorOfTheSessionBefore_isNeverShown();
    void errorAfterTenSeconds_staysOnTheScreen();
    void retryPressedTwiceWhileTheTimerRuns_leavesOneTimer();
    void closedByTheRouter_noTimerOutlivesTheScreen();
    void realTimer_runsToHome();
    void segmentFill_data();
    void segmentFill();
    void barAtHalfway_fillsTwoAndAHalfSegments();
    void texts_useTheirScaledFonts();
};

void LoadingScreenTests::startsTheFirstDownloadAfterTheFirstFrame()
{
    ScreenFixture f;
    QVERIFY(f.started());
    QCOMPARE(f.repository->fetches, (QList<std::pair<bool, bool>> { { false, true } }));
    QCOMPARE(f.screen->percentageText(), u"0%"_qs);
    QVERIFY(f.showsCounting());
    QVERIFY(!f.showsError());
}

void LoadingScreenTests::downloadDoneEarly_leavesOnTheTenthSecond()
{
    ScreenFixture f;
    QVERIFY(f.started());
    f.tickers.fire(20);
    QVERIFY(f.answer(model({ u"Atlas"_qs })));
    QVERIFY(std::holds_alternative<ProjectLoaded>(*f.bloc->state()));
    // 20 + 79 ticks make 99 %: the early answer neither speeds up the count nor leaves the screen.
    // The 100th tick goes home.
    f.tickers.fire(79);
    QCOMPARE(f.screen->percentageText(), u"99%"_qs);
    QVERIFY(f.navigator.paths.isEmpty());
    f.tickers.fire();
    QCOMPARE(f.screen->progress(), 1.0);
    QCOMPARE(f.screen->percentageText(), u"100%"_qs);
    QCOMPARE(f.navigator.paths, QStringList { u"/home"_qs });
    QCOMPARE(f.tickers.active(), 0);
}

void LoadingScreenTests::downloadStillRunningAtTenSeconds_leavesOnTheFirstTickAfter()
{
    ScreenFixture f;
    QVERIFY(f.started());
    // 50 ticks more than the bar needs: the figure stays at 100 %, and the ticker keeps running
    // because a later tick has to notice the answer.
    f.tickers.fire(150);
    QCOMPARE(f.screen->percentageText(), u"100%"_qs);
    QCOMPARE(f.child<SegmentedProgressBar>("segmentedProgressBar")->progress(), 1.0);
    QVERIFY(f.navigator.paths.isEmpty());
    QCOMPARE(f.tickers.active(), 1);

    QVERIFY(f.answer(model({ u"Atlas"_qs })));
    QVERIFY(f.navigator.paths.isEmpty()); // the tick decides, not the state change
    f.tickers.fire();
    QCOMPARE(f.navigator.paths, QStringList { u"/home"_qs });
    QCOMPARE(f.tickers.active(), 0);
}

void LoadingScreenTests::errorMidway_showsErrorCardAndRetryCountsFromZero()
{
    ScreenFixture f;
    QVERIFY(f.started());
    f.tickers.fire(40);
    QVERIFY(f.answer(downloadFailed));
    // The card changes with the state, before any tick.
    QVERIFY(f.showsError());
    QVERIFY(!f.showsCounting());
    QCOMPARE(f.child<QLabel>("errorTitle")->text(), u"Something went wrong ! "_qs);
    QCOMPARE(f.child<QLabel>("errorText")->text(), u"Please try again.. "_qs);
    // The 40 ticks still show; changing the card leaves the figure alone until the next tick.
    QCOMPARE(f.screen->percentageText(), u"40%"_qs);

    // After an error a tick adds 3 % instead of 1 %, so 0.40 becomes 0.43. Being past 0.3, it sets
    // the progress to 0 and stops the ticker.
    f.tickers.fire(); // 0.43 passes 0.3
    QCOMPARE(f.screen->progress(), 0.0);
    QCOMPARE(f.tickers.active(), 0);
    QVERIFY(f.showsError());

    QTest::mouseClick(f.child<CustomButton>("retryButton"), Qt::LeftButton);
    // The click only schedules the retry, so the second fetch has to be waited for.
    QTRY_COMPARE(f.repository->fetches.size(), 2);
    QCOMPARE(f.repository->fetches.last(), (std::pair<bool, bool> { false, true }));
    QCOMPARE(f.tickers.active(), 1);
    QVERIFY(f.showsCounting()); // ProjectLoading again
    QCOMPARE(f.screen->percentageText(), u"0%"_qs);
    // The count starts at zero because the tick above had already reset it, not because of the
    // button; the double-press test shows the other case.
    f.tickers.fire(5);
    QCOMPARE(f.screen->percentageText(), u"5%"_qs);
    QVERIFY(f.navigator.paths.isEmpty());
}

// At the next sign-in the state holder may still hold the error the last session ended
// with; the new screen must not flash it before its own download starts.
void LoadingScreenTests::errorOfTheSessionBefore_isNeverShown()
{
    // Built without the fixture, because the bloc must already hold the error when the screen is
    // constructed.
    RecordingNavigator navigator;
    auto repository = std::make_shared<ControlledRepository>();
    auto bloc = blocOver(repository);
    bloc->add(ProjectFetch {});
    repository->answer(downloadFailed);
    QTRY_VERIFY(std::holds_alternative<ProjectError>(*bloc->state()));

    Tickers tickers;
    QWidget window;
    window.resize(1024, 768);
    auto *screen = new LoadingScreen(bloc, tickers.factory(), &window);
    screen->resize(window.size());
    auto *error = screen->findChild<QWidget *>(u"errorContent"_qs);
    // In a window not yet shown isVisible() is false for everything, so isVisibleTo() asks whether
    // the card would appear together with the screen.
    QVERIFY(!error->isVisibleTo(screen));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!error->isVisible());
    QTRY_COMPARE(tickers.active(), 1);
    QVERIFY(!error->isVisible());
    repository->releaseWaiting();
}

void LoadingScreenTests::errorAfterTenSeconds_staysOnTheScreen()
{
    ScreenFixture f;
    QVERIFY(f.started());
    // The bar is full when the error arrives. The next tick must take the error path and reset, so
    // a full bar alone does not lead home.
    f.tickers.fire(100);
    QVERIFY(f.answer(downloadFailed));
    f.tickers.fire();
    QCOMPARE(f.screen->progress(), 0.0);
    QCOMPARE(f.tickers.active(), 0);
    QVERIFY(f.navigator.paths.isEmpty());
    QVERIFY(f.showsError());
}

void LoadingScreenTests::retryPressedTwiceWhileTheTimerRuns_leavesOneTimer()
{
    ScreenFixture f;
    QVERIFY(f.started());
    // 1 % plus three error ticks of 3 % makes 10 %, still below 0.3, so both clicks meet a running
    // ticker.
    f.tickers.fire(1);
    QVERIFY(f.answer(downloadFailed));
    f.tickers.fire(3); // 10 %: the first timer still runs for a while
    QCOMPARE(f.tickers.active(), 1);

    auto *retry = f.child<CustomButton>("retryButton");
    QTest::mouseClick(retry, Qt::LeftButton);
    QTest::mouseClick(retry, Qt::LeftButton);
    // One fetch from the start and one for the two clicks together.
    QTRY_COMPARE(f.repository->fetches.size(), 2);
    QTest::qWait(20); // a second scheduled retry would have run by now
    QCOMPARE(f.repository->fetches.size(), 2);
    QCOMPARE(f.tickers.active(), 1);
    // Retry resets nothing itself: the figure goes on from where it was.
    f.tickers.fire();
    // Loading again, so the tick is worth 1 %: 10 % becomes 11 %.
    QCOMPARE(f.screen->percentageText(), u"11%"_qs);
    QTRY_COMPARE(f.tickers.alive(), 1); // the replaced ticker is gone
}

void LoadingScreenTests::closedByTheRouter_noTimerOutlivesTheScreen()
{
    ScreenFixture f;
    QVERIFY(f.started());
    f.tickers.fire(30);
    // The router hides the page it replaces and deletes it a little later; a tick in
    // between must not move anywhere.
    f.screen->hide();
    // Checked without returning to the event loop, so hiding has to stop the ticker at once.
    QCOMPARE(f.tickers.active(), 0);
    QVERIFY(f.answer(model({ u"Atlas"_qs })));
    // fire() skips stopped tickers, so this would only move the screen if the answer had started
    // one again.
    f.tickers.fire(100);
    QVERIFY(f.navigator.paths.isEmpty());
    f.screen->deleteLater();
    QTRY_VERIFY(f.screen.isNull());
    QTRY_COMPARE(f.tickers.alive(), 0);
}

void LoadingScreenTests::realTimer_runsToHome()
{
    // At 1 ms a tick the 100 steps take a fraction of a second; the ten-second limit below leaves
    // room for a slow machine.
    ScreenFixture f(QSize(1024, 768), timerTickers(std::chrono::milliseconds(1)));
    QVERIFY(f.answer(model({ u"Atlas"_qs })));
    QTRY_COMPARE_WITH_TIMEOUT(f.navigator.paths, QStringList { u"/home"_qs }, 10000);
    QCOMPARE(f.screen->percentageText(), u"100%"_qs);
    QVERIFY(!f.screen->isTicking());
}

void LoadingScreenTests::segmentFill_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QList<double>>("fills");
    // Five segments cover 20 % each, so a fill is progress * 5 minus the index, held between 0 and
    // 1. 0.99 gives 4.95: four full segments and 0.95 in the last. 0.6 gives 3, which must leave
    // the fourth segment empty.
    QTest::newRow("0%") << 0.0 << QList<double> { 0, 0, 0, 0, 0 };
    QTest::newRow("50%") << 0.5 << QList<double> { 1, 1, 0.5, 0, 0 };
    QTest::newRow("60% on an edge") << 0.6 << QList<double> { 1, 1, 1, 0, 0 };
    QTest::newRow("99%") << 0.99 << QList<double> { 1, 1, 1, 1, 0.95 };
    QTest::newRow("100%") << 1.0 << QList<double> { 1, 1, 1, 1, 1 };
}

void LoadingScreenTests::segmentFill()
{
    QFETCH(double, progress);
    QFETCH(QList<double>, fills);
    // Each row lists five fills, so a different segmentCount needs new rows. The tolerance absorbs
    // floating-point rounding.
    for (int i = 0; i < SegmentedProgressBar::segmentCount; ++i)
        QVERIFY2(qAbs(SegmentedProgressBar::segmentFill(progress, i) - fills[i]) < 1e-9,
            qPrintable(u"segment %1"_qs.arg(i)));
}

void LoadingScreenTests::barAtHalfway_fillsTwoAndAHalfSegments()
{
    ScreenFixture f;
    QVERIFY(f.started());
    f.tickers.fire(50);
    QCOMPARE(f.screen->percentageText(), u"50%"_qs);
    auto *bar = f.child<SegmentedProgressBar>("segmentedProgressBar");
    QCOMPARE(bar->progress(), 0.5);
    // Sample the drawn bar: the middle of each segment, and the two halves of segment 2.
    const QImage image = bar->grab().toImage();
    const QList<QRectF> rects = bar->segmentRects();
    const auto colourAt = [&](double x, const QRectF &rect) {
        return QColor(image.pixel(QPointF(x, rect.center().y()).toPoint()));
    };
    const QColor fill = SegmentedProgressBar::fillColor();
    const QColor track = SegmentedProgressBar::trackColor();
    QCOMPARE(colourAt(rects[0].center().x(), rects[0]), fill);
    QCOMPARE(colourAt(rects[1].center().x(), rects[1]), fill);
    // 0.5 * 5 is 2.5, so segment 2 is half full. Its quarter points stay clear of the edge in the
    // middle, where the colours may blend.
    QCOMPARE(colourAt(rects[2].left() + rects[2].width() * 0.25, rects[2]), fill);
    QCOMPARE(colourAt(rects[2].left() + rects[2].width() * 0.75, rects[2]), track);
    QCOMPARE(colourAt(rects[3].center().x(), rects[3]), track);
    QCOMPARE(colourAt(rects[4].center().x(), rects[4]), track);
    QVERIFY(qAbs(rects[0].width() - 68.0) < 0.01); // 68 sp at a 1024-wide window
}

void LoadingScreenTests::texts_useTheirScaledFonts()
{
    ScreenFixture f(QSize(1920, 1080));
    QVERIFY(f.started());
    // The scale is 1.875: 24 becomes 45, 18 becomes 33.75 and rounds to 34, and the 500 wide card
    // becomes 937.5 and rounds to 938. The height plays no part in these values.
    const double scale = 1920.0 / 1024.0;
    // A failed check returns from the lambda only: the test is marked as failed, but the checks
    // after it still run.
    const auto check = [&](const char *name, double designSize, int weight) {
        auto *label = f.child<QLabel>(name);
        QVERIFY2(label, name);
        // QFontInfo reports the font really in use, not just the size that was asked for.
        QCOMPARE(QFontInfo(label->font()).pixelSize(), qRound(designSize * scale));
        QCOMPARE(label->font().weight(), QFont::Weight(weight));
    };
    check("waitTitle", 24, 600);
    check("waitText", 18, 400);
    check("percentage", 18, 400);
    QCOMPARE(
        f.child<QLabel>("percentage")->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(f.child<QWidget>("loadingCard")->width(), qRound(500 * scale));
    QVERIFY(f.answer(downloadFailed));
    check("errorTitle", 24, 600);
    check("errorText", 18, 400);
}

// Widgets need the QApplication this main creates. The .moc include below is needed because the
// Q_OBJECT classes are defined in a .cpp file.
QTEST_MAIN(LoadingScreenTests)
#include "loading_screen_tests.moc"
