/*
 * Drives the carousel, the full-size photo viewer and the video screen as a user would, with
 * swipes, clicks and keys, and checks the picture conversion of video frames. The picture tests
 * get their images from a fake source that records each requested address and can hold its answers
 * back, so loading states can be checked step by step. Tests about opening and closing push a page
 * on a fixture's router; the others build the widget with a null router. Animated results are
 * polled with the QTRY macros, which keep the event loop running, while plain compares demand that
 * a result is there at once.
 */
#include "fake_image_source.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/full_photo_page.h"
#include "feature/portfolio/presentation/details/image_page_view.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/paged_image_view.h"
#include "media/network_media_device.h"
#include "media/video_frame_image.h"
#include "media/video_player_screen.h"
#include "router_fixture.h"
#include "support/host_process.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVideoFrame>
#include <QVideoFrameFormat>

using namespace vellora;
using namespace vellora::test;

namespace {
const QStringList three { u"https://img/1.png"_qs, u"https://img/2.png"_qs,
    u"https://img/3.png"_qs };

// Drags from the centre of the widget in four equal steps, so that the view sees a gradual drag
// and not one jump. A negative dx pulls towards later pages: with -800 the moves end 200, 400, 600
// and 800 pixels left of the centre.
void swipe(QWidget *pages, int dx)
{
    const QPoint start(pages->width() / 2, pages->height() / 2);
    QTest::mousePress(pages, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step) {
        // A move changes no button, hence NoButton as the cause; the held LeftButton in the next
        // argument is what marks it as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx * step / 4, 0)),
            pages->mapToGlobal(QPointF(start + QPoint(dx * step / 4, 0))), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pages, &move);
    }
    // The 400 is a delay in milliseconds before the release, so the drag ends at rest and not as a
    // fast flick. The event loop runs during that wait, so timers of the widget can fire in it.
    QTest::mouseRelease(pages, Qt::LeftButton, {}, start + QPoint(dx, 0), 400);
}
} // namespace

// Qt Test runs init() before and cleanup() after every test and every data row, so no test sees
// the pages or recorded requests of another. A slot ending in _data fills the table for the slot
// of the same name.
class MediaViewerTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateProcess(); }
    void init();
    // Runs after a failed test too. The image source is left alone here, because init() replaces
    // it before the next test.
    void cleanup() { m_fixture.reset(); }

    void carousel_turnsThroughThePagesAndWrapsAround();
    void carousel_swipeThenNextAutomaticStep();
    void carousel_oneImageAndNone_data();
    void carousel_oneImageAndNone();
    void carousel_preparesTheNeighbours();
    void carousel_decodesAtItsSizeAndLetsFarPagesGo();
    void carousel_tapOpensTheViewerOnThatImage();
    void dots_wormStretchesThenContracts_data();
    void dots_wormStretchesThenContracts();
    void viewer_arrowsAtBothEnds();
    void viewer_keysPageAndEscapeCloses();
    void viewer_oneImage_bothArrowsGrey();
    void cleanImageAddress_data();
    void cleanImageAddress();
    void viewerAndCarousel_loadCleanedAddresses();
    void failedImage_showsTheErrorMark();
    void video_failures_areShownAndClose_data();
    void video_failures_areShownAndClose();
    void videoFrame_convertedOnTheProcessor_data();
    void videoFrame_convertedOnTheProcessor();

private:
    std::unique_ptr<RouterFixture> m_fixture;
    // Shared with the views under test. While holding is set, answers wait for release();
    // requested lists the addresses in the order they were asked for.
    std::shared_ptr<FakeImageSource> m_images;
};

void MediaViewerTests::init()
{
    m_fixture = std::make_unique<RouterFixture>();
    m_images = std::make_shared<FakeImageSource>();
}

void MediaViewerTests::carousel_turnsThroughThePagesAndWrapsAround()
{
    // A period a little longer than the 500 ms step, so that each step ends before the next.
    ImagePageView carousel(three, nullptr, m_images, 650);
    carousel.resize(400, 350);
    carousel.show();
    QCOMPARE(carousel.timer().interval(), 650);
    QList<int> steps;
    QList<qreal> settled;
    // Slots run in the order they were connected, so this one comes after the carousel's own
    // handler: currentPage() already names the page being turned to, while position() still shows
    // where the last step came to rest. The first tick therefore records step 1, and the second
    // records position 1 with step 2.
    connect(&carousel.timer(), &QTimer::timeout, &carousel, [&] {
        settled.append(carousel.pages()->position());
        steps.append(carousel.currentPage());
    });
    // Four ticks of 650 ms take 2.6 s; the rest of the 10 s is room for a slow machine. A further
    // tick may slip in before the check, which is why only the first four entries are compared.
    QTRY_VERIFY_WITH_TIMEOUT(steps.size() >= 4, 10000);
    QCOMPARE(steps.mid(0, 4), (QList<int> { 1, 2, 0, 1 }));
    // Each step had come to rest on its page before the next one started.
    QCOMPARE(settled.mid(1, 3), (QList<qreal> { 1, 2, 0 }));
    QCOMPARE(carousel.pages()->animation()->duration(), DetailsStyle::carouselStepMs);
    QCOMPARE(carousel.pages()->animation()->easingCurve(), DetailsStyle::easeInOut());
}

void MediaViewerTests::carousel_swipeThenNextAutomaticStep()
{
    // The period has to be clearly longer than the 400 ms that swipe() waits before its release,
    // or a tick could turn the page in the middle of the drag.
    ImagePageView carousel(three, nullptr, m_images, 1000);
    carousel.resize(400, 350);
    carousel.show();
    // One long swipe to the left, across two pages, lands on the third image.
    swipe(carousel.pages(), -800);
    QTRY_COMPARE(carousel.pages()->position(), 2.0);
    QCOMPARE(carousel.currentPage(), 2);
    // The next tick goes on from the page in view: back to the first.
    QTRY_COMPARE_WITH_TIMEOUT(carousel.currentPage(), 0, 5000);
    // The wrap runs back to position 0 and not on to a position 3, so position() stays within the
    // range of real pages.
    QCOMPARE(carousel.pages()->animation()->endValue().toReal(), 0.0);
}

void MediaViewerTests::carousel_oneImageAndNone_data()
{
    QTest::addColumn<QStringList>("images");
    QTest::newRow("one") << QStringList { u"https://img/1.png"_qs };
    QTest::newRow("none") << QStringList {};
}

void MediaViewerTests::carousel_oneImageAndNone()
{
    QFETCH(QStringList, images);
    ImagePageView carousel(images, nullptr, m_images, 20);
    carousel.resize(400, 350);
    carousel.show();
    QCOMPARE(carousel.dots()->count(), images.size());
    QCOMPARE(carousel.pages()->count(), images.size());
    // Watching starts after the first layout, so position changes caused by showing the widget are
    // not counted.
    QSignalSpy moved(carousel.pages(), &PagedImageView::positionChanged);
    // Several ticks pass; the timer keeps running and nothing moves.
    QTRY_VERIFY(carousel.timer().isActive());
    // With a period of 20 ms about six ticks fit into this wait, enough to show that a tick with
    // nowhere to go is ignored and does not stop the timer.
    QTest::qWait(120);
    QVERIFY(carousel.timer().isActive());
    QCOMPARE(moved.count(), 0);
    // This holds for the empty list as well, so a current page of 0 does not by itself mean that
    // there is a page.
    QCOMPARE(carousel.currentPage(), 0);
}

void MediaViewerTests::carousel_preparesTheNeighbours()
{
    const QStringList five { u"https://a/0"_qs, u"https://a/1"_qs, u"https://a/2"_qs,
        u"https://a/3"_qs, u"https://a/4"_qs };
    // A period of 100 s keeps the automatic step out of the test, so only jumpTo() changes the
    // page.
    ImagePageView carousel(five, nullptr, m_images, 100000);
    carousel.resize(400, 350);
    carousel.show();
    // The page in view is asked for first, then its neighbour. The last image is not fetched
    // ahead, although an automatic step wraps around.
    QCOMPARE(m_images->requested, (QStringList { five[0], five[1] }));
    carousel.pages()->jumpTo(2);
    // Page 2 needs pages 1, 2 and 3, but page 1 was prepared before and is not asked for again, so
    // just two addresses are added.
    QCOMPARE(m_images->requested, (QStringList { five[0], five[1], five[2], five[3] }));
}

void MediaViewerTests::carousel_decodesAtItsSizeAndLetsFarPagesGo()
{
    const QStringList six { u"https://a/0"_qs, u"https://a/1"_qs, u"https://a/2"_qs,
        u"https://a/3"_qs, u"https://a/4"_qs, u"https://a/5"_qs };
    // Set before the carousel exists, so that its first request is still open when the page is
    // resized below.
    m_images->holding = true;
    ImagePageView carousel(six, nullptr, m_images, 100000);
    PagedImageView *pages = carousel.pages();
    const qreal ratio = pages->devicePixelRatioF();
    // Pictures are asked for in device pixels: on a screen with a ratio of 1.5, a page 400 wide
    // asks for 600.
    QCOMPARE(pages->requestedSize(0), (QSizeF(pages->size()) * ratio).toSize());
    // A layout pass grows the page while its picture is on the way: once it arrives, it is
    // asked for again at the size the page has now.
    pages->resize(pages->size() * 4);
    m_images->release();
    QCOMPARE(pages->requestedSize(0), (QSizeF(pages->size()) * ratio).toSize());
    m_images->release();
    QCOMPARE(pages->pageState(0), PagedImageView::PageState::Loaded);

    // Far from the page in view, pictures are let go: an autoplay through every page does
    // not end up holding them all.
    for (int page = 1; page < six.size(); ++page) {
        pages->jumpTo(page);
        m_images->release();
        // The limit is the page in view plus keptNeighbours on each side. With a value of 1, for
        // example, no more than 3 of the 6 pages could hold a picture.
        QVERIFY(pages->heldPageCount() <= 2 * PagedImageView::keptNeighbours + 1);
    }
    // A page that was let go returns to Idle, as if it had never been asked for, and not to
    // Failed.
    QCOMPARE(pages->pageState(0), PagedImageView::PageState::Idle);
    QCOMPARE(pages->pageState(5), PagedImageView::PageState::Loaded);
}

void MediaViewerTests::carousel_tapOpensTheViewerOnThatImage()
{
    auto *carousel = new ImagePageView(three, m_fixture->router.get(), m_images, 100000);
    m_fixture->router->push(carousel);
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
    // Start from a page other than the first; a viewer that ignored the tapped page and opened at
    // 0 would otherwise pass.
    carousel->pages()->jumpTo(1);
    // Press and release at the same point, so there is no movement that could be taken for a
    // swipe.
    QTest::mouseClick(carousel->pages(), Qt::LeftButton, {}, QPoint(50, 50));
    auto *viewer = qobject_cast<FullPhotoPage *>(m_fixture->router->currentPage());
    QVERIFY(viewer);
    QCOMPARE(viewer->currentIndex(), 1);
    QCOMPARE(viewer->pages()->position(), 1.0);
    // The carousel keeps turning under the viewer.
    QVERIFY(carousel->timer().isActive());
    QTest::mouseClick(viewer->closeButton(), Qt::LeftButton);
    // Checked without waiting: the router has to name the carousel as its current page as soon as
    // the viewer is closed.
    QCOMPARE(m_fixture->router->currentPage(), carousel);
}

void MediaViewerTests::dots_wormStretchesThenContracts_data()
{
    QTest::addColumn<qreal>("position");
    QTest::addColumn<qreal>("left");
    QTest::addColumn<qreal>("right");
    // Dots 8 across, 5 apart: a step of 13.
    QTest::newRow("on the first dot") << 0.0 << 0.0 << 8.0;
    // In the first half of a step only the right edge moves, at twice the pace: 8 + 2 * 0.25 * 13
    // = 14.5.
    QTest::newRow("a quarter: right edge runs ahead") << 0.25 << 0.0 << 14.5;
    QTest::newRow("half: spans both dots") << 0.5 << 0.0 << 21.0;
    // In the second half the right edge rests at 21 and the left edge catches up: (2 * 0.75 - 1) *
    // 13 = 6.5.
    QTest::newRow("three quarters: left edge follows") << 0.75 << 6.5 << 21.0;
    QTest::newRow("on the second dot") << 1.0 << 13.0 << 21.0;
}

void MediaViewerTests::dots_wormStretchesThenContracts()
{
    QFETCH(qreal, position);
    QFETCH(qreal, left);
    QFETCH(qreal, right);
    const auto span = DotIndicator::markSpan(position, 5);
    // QCOMPARE allows a small relative error between floating-point numbers, but none when one
    // side is 0, so a resting left edge has to be exactly 0.
    QCOMPARE(span.first, left);
    QCOMPARE(span.second, right);
}

void MediaViewerTests::viewer_arrowsAtBothEnds()
{
    FullPhotoPage viewer(three, 2, nullptr, m_images);
    viewer.resize(1024, 768);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QCOMPARE(viewer.currentIndex(), 2);
    QVERIFY(!viewer.forwardArrow()->isEnabled());
    QVERIFY(viewer.backArrow()->isEnabled());
    // Placed 16 from the edges, vertically centred over the pages.
    const QRect pages(viewer.pages()->mapTo(&viewer, QPoint()), viewer.pages()->size());
    QCOMPARE(viewer.backArrow()->mapTo(&viewer, QPoint()).x(), 16);
    QCOMPARE(viewer.forwardArrow()->mapTo(&viewer, QPoint()).x() + viewer.forwardArrow()->width(),
        viewer.width() - 16);
    // One pixel of slack, because QRect::center() rounds: a height of 768 gives 383, not 384.
    QVERIFY(qAbs(viewer.backArrow()->mapTo(&viewer, viewer.backArrow()->rect().center()).y()
                - pages.center().y())
        <= 1);

    // Pressing the grey forward arrow does nothing.
    QTest::mouseClick(viewer.forwardArrow(), Qt::LeftButton);
    QCOMPARE(viewer.pages()->animation()->state(), QAbstractAnimation::Stopped);

    QTest::mouseClick(viewer.backArrow(), Qt::LeftButton);
    QCOMPARE(viewer.pages()->animation()->duration(), DetailsStyle::transitionMs);
    QCOMPARE(viewer.pages()->animation()->easingCurve(), DetailsStyle::ease());
    QTRY_COMPARE(viewer.currentIndex(), 1);
    QVERIFY(viewer.forwardArrow()->isEnabled());
    // The index can change while the page is still sliding. Waiting for the position as well lets
    // the next click start from a page at rest.
    QTRY_COMPARE(viewer.pages()->position(), 1.0);
    QTest::mouseClick(viewer.backArrow(), Qt::LeftButton);
    QTRY_COMPARE(viewer.currentIndex(), 0);
    QVERIFY(!viewer.backArrow()->isEnabled());
    QTRY_COMPARE(viewer.pages()->position(), 0.0);
    // No wrap-around at the first image.
    viewer._goToPreviousPage();
    // The method was called directly, since the disabled arrow would swallow a click; the stopped
    // animation shows that the method itself refuses to go below 0.
    QCOMPARE(viewer.pages()->animation()->state(), QAbstractAnimation::Stopped);
    QCOMPARE(viewer.currentIndex(), 0);
}

void MediaViewerTests::viewer_keysPageAndEscapeCloses()
{
    auto *viewer = new FullPhotoPage(three, 0, m_fixture->router.get(), m_images);
    m_fixture->router->push(viewer);
    QTest::keyClick(viewer, Qt::Key_Right);
    // Wait for the index before the next key, so that Left starts from image 1 and not from the
    // first image, where it would do nothing.
    QTRY_COMPARE(viewer->currentIndex(), 1);
    QTest::keyClick(viewer, Qt::Key_Left);
    QTRY_COMPARE(viewer->currentIndex(), 0);
    QTest::keyClick(viewer, Qt::Key_Escape);
    // One push and one Escape cancel out, leaving the single page the router held before.
    QCOMPARE(m_fixture->router->depth(), 1);
}

void MediaViewerTests::viewer_oneImage_bothArrowsGrey()
{
    FullPhotoPage viewer({ u"https://img/1.png"_qs }, 0, nullptr, m_images);
    viewer.show();
    // With one image, index 0 is the first and the last at once, so the conditions for both ends
    // hold together.
    QVERIFY(!viewer.backArrow()->isEnabled());
    QVERIFY(!viewer.forwardArrow()->isEnabled());
    QVERIFY(!viewer.backArrow()->accessibleName().isEmpty());
    QVERIFY(!viewer.forwardArrow()->accessibleName().isEmpty());
}

void MediaViewerTests::cleanImageAddress_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("plain") << "https://a/b.png"
                           << "https://a/b.png";
    QTest::newRow("bracketed and quoted") << "[\"https://a/b.png\"]"
                                          << "https://a/b.png";
    // Brackets and quotes are taken out wherever they stand, not only around the address; the
    // letters between them stay.
    QTest::newRow("inside the address") << "https://a/[x]\"y\".png"
                                        << "https://a/xy.png";
    QTest::newRow("only marks") << "[\"\"]"
                                << "";
}

void MediaViewerTests::cleanImageAddress()
{
    QFETCH(QString, stored);
    QFETCH(QString, cleaned);
    // The namespace has to be spelled out: inside this class the bare name finds the test slot,
    // which takes no argument.
    QCOMPARE(vellora::cleanImageAddress(stored), cleaned);
}

void MediaViewerTests::viewerAndCarousel_loadCleanedAddresses()
{
    // A bracketed, quoted address shows in the carousel as it does in the viewer.
    const QStringList stored { u"[\"https://img/1.png\"]"_qs };
    ImagePageView carousel(stored, nullptr, m_images, 100000);
    carousel.resize(400, 300);
    QCOMPARE(m_images->requested, QStringList { u"https://img/1.png"_qs });
    // Without this the viewer's request would be appended to the carousel's, and the compare below
    // would see two addresses.
    m_images->requested.clear();
    FullPhotoPage viewer(stored, 0, nullptr, m_images);
    viewer.resize(800, 600);
    QCOMPARE(m_images->requested, QStringList { u"https://img/1.png"_qs });
}

void MediaViewerTests::failedImage_showsTheErrorMark()
{
    // Has to come before the viewer is built, or the answer could arrive before the Loading state
    // is checked.
    m_images->holding = true;
    FullPhotoPage viewer({ u"https://img/1.png"_qs, u"fail://x"_qs }, 1, nullptr, m_images);
    viewer.resize(800, 600);
    viewer.show();
    QCOMPARE(viewer.pages()->pageState(1), PagedImageView::PageState::Loading);
    m_images->release();
    QCOMPARE(viewer.pages()->pageState(1), PagedImageView::PageState::Failed);
    // The neighbour was fetched alongside and is not affected: a failure belongs to its own page.
    QCOMPARE(viewer.pages()->pageState(0), PagedImageView::PageState::Loaded);
    QCOMPARE(viewer.pages()->errorIconSize(), 180);
    // The arrows keep working around a broken page.
    QTest::mouseClick(viewer.backArrow(), Qt::LeftButton);
    QTRY_COMPARE(viewer.currentIndex(), 0);

    // The source is still holding, so this carousel needs a release() of its own before its page
    // can fail.
    ImagePageView carousel({ u"fail://y"_qs }, nullptr, m_images, 100000);
    m_images->release();
    QCOMPARE(carousel.pages()->pageState(0), PagedImageView::PageState::Failed);
    QCOMPARE(carousel.pages()->errorIconSize(), 30);
}

void MediaViewerTests::video_failures_areShownAndClose_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("nobody listening") << "https://127.0.0.1:1/video.mp4";
    QTest::newRow("not an address") << "::not a url";
    QTest::newRow("unsupported scheme") << "ftp://example.com/video.mp4";
    QTest::newRow("empty host") << "https:///video.mp4";
}

// Follows one of two paths, chosen by whether the screen made a device. Without one the address
// was turned down before any download, so the error has to be there at once and no retry is
// offered; with one the failure arrives later and has to be waited for.
void MediaViewerTests::video_failures_areShownAndClose()
{
    QFETCH(QString, address);
    // The callback copies the raw router pointer, so it must not be called once cleanup() has
    // destroyed the fixture.
    auto *screen
        = new VideoPlayerScreen(address, [router = m_fixture->router.get()](QWidget *video) {
              PageTransitions::popSlideDown(*router, video);
          });
    m_fixture->router->push(screen);
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
    if (screen->device()) {
        // A download that cannot start says so, with a way to try again. (Wine's Media
        // Foundation refuses the stream first, and the screen then stops the download.)
        QTRY_VERIFY(runningUnderWine() || screen->device()->hasFailed());
        // Waited for on its own: under Wine the check above passes at once, before there need be
        // an error text.
        QTRY_VERIFY(!screen->errorText().isEmpty());
        QVERIFY(!screen->isSpinnerShown());
        QVERIFY(screen->retryButton()->isVisible());
        // Given up: nothing more is fetched, and no copy of the video stays behind.
        QTRY_VERIFY(!screen->device()->isOpen());
        QVERIFY(screen->device()->spillFileName().isEmpty());
    } else {
        // Nothing was ever fetched, and it is said at once rather than spinning; trying
        // again could not help.
        QVERIFY(!screen->isSpinnerShown());
        QVERIFY(!screen->errorText().isEmpty());
        QVERIFY(!screen->retryButton()->isVisible());
    }
    // Space on an unprepared video changes nothing.
    const bool spinner = screen->isSpinnerShown();
    QTest::keyClick(screen, Qt::Key_Space);
    QCOMPARE(screen->isSpinnerShown(), spinner);
    const QRect close(screen->closeButton()->geometry());
    QCOMPARE(close.topLeft(), QPoint(20, 50));
    QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(m_fixture->router->depth(), 1);
}

// The macro needs only the class declaration, so test functions may still be defined below it.
QTEST_MAIN(MediaViewerTests)
void MediaViewerTests::videoFrame_convertedOnTheProcessor_data()
{
    QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
    QTest::addColumn<QVideoFrameFormat::ColorRange>("range");
    // Always in the order Y, U, V, whatever order the format stores them in; the test sorts them
    // into the planes.
    QTest::addColumn<QList<int>>("yuv");
    QTest::addColumn<QColor>("expected");

    using F = QVideoFrameFormat;
    const auto video = F::ColorRange_Video;
    // In video range Y runs from 16 to 235 and 128 means no colour, so white is (235 - 16) * 255 /
    // 219 = 255.
    QTest::newRow("I420 white") << F::Format_YUV420P << video << QList { 235, 128, 128 }
                                << QColor(255, 255, 255);
    QTest::newRow("I420 black") << F::Format_YUV420P << video << QList { 16, 128, 128 }
                                << QColor(0, 0, 0);
    // By BT.601, red is 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254; green and blue come
    // out just below 0 and are clamped.
    QTest::newRow("I420 red") << F::Format_YUV420P << video << QList { 81, 90, 240 }
                              << QColor(255, 0, 0);
    QTest::newRow("YV12 red") << F::Format_YV12 << video << QList { 81, 90, 240 }
                              << QColor(255, 0, 0);
    QTest::newRow("NV12 blue") << F::Format_NV12 << video << QList { 41, 240, 110 }
                               << QColor(0, 0, 255);
    QTest::newRow("NV21 blue") << F::Format_NV21 << video << QList { 41, 240, 110 }
                               << QColor(0, 0, 255);
    // Full range uses Y unscaled, so 128 stays 128.
    QTest::newRow("I420 full-range grey") << F::Format_YUV420P << F::ColorRange_Full
                                          << QList { 128, 128, 128 } << QColor(128, 128, 128);
}

// Each row paints a whole 4x2 frame in one colour and reads the picture back.
void MediaViewerTests::videoFrame_convertedOnTheProcessor()
{
    QFETCH(QVideoFrameFormat::PixelFormat, format);
    QFETCH(QVideoFrameFormat::ColorRange, range);
    QFETCH(QList<int>, yuv);
    QFETCH(QColor, expected);

    QVideoFrameFormat surface(QSize(4, 2), format);
    // The expected colours are worked out with the BT.601 matrix; another colour space would turn
    // the same bytes into other colours.
    surface.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    surface.setColorRange(range);
    QVideoFrame frame(surface);
    QVERIFY(frame.map(QVideoFrame::WriteOnly));
    // mappedBytes() covers the padding at the end of each line too, so the fill is right for any
    // stride.
    std::memset(frame.bits(0), yuv[0], frame.mappedBytes(0));
    const bool semiPlanar
        = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (semiPlanar) {
        const bool uFirst = format == QVideoFrameFormat::Format_NV12;
        // One interleaved plane: NV12 stores U then V, NV21 V then U. The blue rows thus begin
        // with 240 in NV12 and with 110 in NV21.
        for (int i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
            frame.bits(1)[i] = uchar(uFirst ? yuv[1] : yuv[2]);
            frame.bits(1)[i + 1] = uchar(uFirst ? yuv[2] : yuv[1]);
        }
    } else {
        // Planar formats differ in the same way: plane 1 is U in YUV420P and V in YV12, so the
        // YV12 red row puts 240 in plane 1 and 90 in plane 2.
        const bool uFirst = format == QVideoFrameFormat::Format_YUV420P;
        std::memset(frame.bits(1), uFirst ? yuv[1] : yuv[2], frame.mappedBytes(1));
        std::memset(frame.bits(2), uFirst ? yuv[2] : yuv[1], frame.mappedBytes(2));
    }
    // The write mapping has to end before the frame can be mapped for reading.
    frame.unmap();

    const QImage image = videoFrameImage(frame);
    QCOMPARE(image.size(), QSize(4, 2));
    // The first and the last pixel: they lie on different lines and use different chroma samples,
    // so a wrong stride or a line cut short shows up.
    for (const QPoint at : { QPoint(0, 0), QPoint(3, 1) }) {
        const QColor got = image.pixelColor(at);
        // A difference of 3 per channel allows for rounding in the conversion; the red row, for
        // instance, works out at about 254 and not 255.
        QVERIFY2(std::abs(got.red() - expected.red()) <= 3
                && std::abs(got.green() - expected.green()) <= 3
                && std::abs(got.blue() - expected.blue()) <= 3,
            qPrintable(got.name()));
    }
}

#include "media_viewer_tests.moc"
