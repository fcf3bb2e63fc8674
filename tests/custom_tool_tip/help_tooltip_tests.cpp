/*
 * Drives a help tooltip inside a real window and checks what the user would meet: where the bubble
 * opens, what closes it, and which widget gets a tap. A test builds its own window through the
 * fixture, in most cases waits until the bubble has been measured, then clicks, presses keys or
 * calls the controller. It reads the result from the overlay's geometry and the controller's
 * status. Closing often finishes only after events have run, so such checks poll. No window or
 * status passes from one test to the next.
 */
#include "widgets/custom_tool_tip/arrow.h"
#include "widgets/custom_tool_tip/bubble.h"
#include "widgets/custom_tool_tip/help_tooltip.h"
#include "widgets/custom_tool_tip/help_tooltip_controller.h"
#include "widgets/custom_tool_tip/help_tooltip_overlay.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace vellora;

namespace {
const QString helpText
    = QStringLiteral("Your Email and Access Code provided by your organization. "
                     "If you do not have one, please contact your administrator.");

// A window with a tooltip whose trigger sits at `triggerAt`, and a button beneath the place
// where the bubble opens below it.
struct Fixture
{
    // With the default trigger the button covers x 100 to 699 and y 160 to 199. The bubble opens
    // at y 132, so it overlaps the button while leaving part of it free on the right.
    explicit Fixture(QPoint triggerAt = QPoint(100, 100), QSize windowSize = QSize(1024, 768))
    {
        window.resize(windowSize);
        controller = new HelpTooltipController(TooltipStatus::hidden, &window);
        beneath = new QPushButton(QStringLiteral("beneath"), &window);
        beneath->setGeometry(triggerAt.x(), triggerAt.y() + 60, 600, 40);

        HelpTooltipConfiguration configuration;
        // A function rather than a widget, so that an icon can be made on demand. Each call
        // returns a new label.
        configuration.child = [] {
            auto *icon = new QLabel(QStringLiteral("i"));
            icon->setFixedSize(20, 20);
            return icon;
        };
        configuration.content = TooltipContent { helpText, Qt::white, QFont() };
        // A size in pixels keeps the text independent of the screen's resolution, and the
        // measuring test builds its own content with the same size.
        configuration.content.font.setPixelSize(16);
        configuration.distance = 2;
        configuration.controller = controller;
        tooltip = new HelpTooltip(configuration, &window);
        // The trigger has the icon's 20 by 20, so its centre lies 10 right of and below
        // `triggerAt`.
        tooltip->setGeometry(QRect(triggerAt, QSize(20, 20)));
    }

    // Measuring needs a drawn frame, so this waits first for the window and then for the size. A
    // tap before that is placed with a bubble of size zero, as
    // tapBeforeMeasuring_placesAsZeroSize() shows.
    void showAndMeasure()
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(tooltip->isMeasured());
    }

    // The click goes straight to the tooltip widget, even while the open overlay lies above it.
    // The point is in the tooltip's own coordinates.
    void tapTrigger() { QTest::mouseClick(tooltip, Qt::LeftButton, {}, QPoint(10, 10)); }

    // Owns the widgets and the controller as their parent. The guarded pointers below turn null
    // when their object is deleted, which a test may do before the window goes.
    QWidget window;
    QPointer<HelpTooltipController> controller;
    QPushButton *beneath = nullptr;
    QPointer<HelpTooltip> tooltip;
};

} // namespace

class HelpTooltipTests : public QObject
{
    Q_OBJECT

private slots:
    void measuresTheBubbleOnceAfterTheFirstFrame();
    void twoTapsOpenAndClose();
    void tapOnTheTriggerAboveTheOverlayCloses();
    void resizingTheWindowCloses();
    void changeOfScale_closesAndMeasuresAgain();
    void keyboard_opensAndClosesTheBubble();
    void controllerHide_closesAndAlwaysNotifies();
    void controllerHide_beforeAttachingFails();
    void tapsElsewhereReachTheScreenAndLeaveTheBubbleOpen();
    void nearTheRightEdge_opensAboveWithATriangle();
    void tapBeforeMeasuring_placesAsZeroSize();
    void discardingTheTooltip_removesTheBubble();
};

void HelpTooltipTests::measuresTheBubbleOnceAfterTheFirstFrame()
{
    Fixture f;
    QCOMPARE(f.tooltip->measuredBubbleSize(), QSizeF(0, 0));
    f.showAndMeasure();
    TooltipContent content { helpText, Qt::white, QFont() };
    content.font.setPixelSize(16);
    // Width is limited to 0.4 * 1024 = 409.6, with a margin of 10 on each side, for the same text
    // and font as in the fixture.
    const QSizeF expected = Bubble::measure(content, QMarginsF(10, 10, 10, 10), 0.4 * 1024);
    QCOMPARE(f.tooltip->measuredBubbleSize(), expected);
    // The bubble used for measuring must not stay behind as a child of the window.
    QVERIFY(!f.window.findChild<Bubble *>(QStringLiteral("helpTooltipMeasuringBubble")));

    // Not measured again after the window changes.
    f.window.resize(1600, 900);
    QTest::qWait(20);
    // A second measuring would have had 0.4 * 1600 = 640 to work with. The old size must still
    // stand after events have had time to run.
    QCOMPARE(f.tooltip->measuredBubbleSize(), expected);
}

void HelpTooltipTests::twoTapsOpenAndClose()
{
    Fixture f;
    f.showAndMeasure();
    QStringList seen;
    connect(f.controller, &HelpTooltipController::changed, this,
        [&] { seen << toString(f.controller->status()); });

    f.tapTrigger();
    QVERIFY(f.tooltip->isShowing());
    HelpTooltipOverlay *overlay = f.tooltip->overlay();
    // Comparing the text form makes a failed check print the names of the positions.
    QCOMPARE(toString(overlay->placement().position), toString(TooltipPosition::bottomStart));
    // The bubble starts at the trigger's centre, x = 100 + 10. Below the trigger come the gap and
    // the arrow: y = 100 + 20 + 2 + 10 = 132. The arrow itself sits after the gap, at 122.
    QCOMPARE(overlay->bubble()->pos(), QPoint(110, 132));
    QCOMPARE(overlay->arrow()->pos(), QPoint(110, 122));
    QCOMPARE(overlay->triggerCopy()->geometry(), QRect(100, 100, 20, 20));
    // The overlay fades in, so full opacity is reached only after a while.
    QTRY_COMPARE(overlay->opacity(), 1.0);

    f.tapTrigger();
    // The tooltip counts as closed at once, but the overlay widget may live a little longer, so
    // the next check polls.
    QVERIFY(!f.tooltip->isShowing());
    QTRY_VERIFY(!f.window.findChild<HelpTooltipOverlay *>());
    // One signal for each tap, with the new status already set when it arrives.
    QCOMPARE(
        seen, (QStringList { toString(TooltipStatus::showing), toString(TooltipStatus::hidden) }));
}

void HelpTooltipTests::tapOnTheTriggerAboveTheOverlayCloses()
{
    Fixture f;
    f.showAndMeasure();
    f.tapTrigger();
    QVERIFY(f.tooltip->isShowing());
    // The copy lies above the real trigger, so a tap at the trigger's place lands on the
    // overlay, which owns the copy's taps.
    QCOMPARE(f.window.childAt(110, 110), f.tooltip->overlay());
    QCOMPARE(f.tooltip->overlay()->triggerCopy()->geometry(), f.tooltip->geometry());
    // Sent to the overlay, the way a real tap would go, whereas tapTrigger() passes it by. The
    // trigger's centre has the same coordinates in the window and in the overlay.
    QTest::mouseClick(f.tooltip->overlay(), Qt::LeftButton, {}, QPoint(110, 110));
    QVERIFY(!f.tooltip->isShowing());
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
}

void HelpTooltipTests::resizingTheWindowCloses()
{
    Fixture f;
    f.showAndMeasure();
    f.tapTrigger();
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::showing));
    f.window.resize(900, 700);
    // Polled, because the tooltip may learn of the new size only when events are handled.
    QTRY_VERIFY(!f.tooltip->isShowing());
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
}

// A change of scale without a change of the window's size (another screen's scale, say):
// the screen re-applies its sizes, and the bubble must not stay where the old scale put it.
void HelpTooltipTests::changeOfScale_closesAndMeasuresAgain()
{
    Fixture f;
    f.showAndMeasure();
    f.tapTrigger();
    QVERIFY(f.tooltip->isShowing());
    // Changing the gap is how a re-applied size reaches the tooltip here. The window keeps its
    // size, so closing cannot come from a resize.
    f.tooltip->setDistance(4);
    QTRY_VERIFY(!f.tooltip->isShowing());
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
    // The old size is dropped together with the closing. The new one arrives only once events have
    // run, hence the polling below, and then the tooltip opens again as before.
    QVERIFY(!f.tooltip->isMeasured());
    QTRY_VERIFY(f.tooltip->isMeasured());
    f.tapTrigger();
    QVERIFY(f.tooltip->isShowing());
}

void HelpTooltipTests::keyboard_opensAndClosesTheBubble()
{
    Fixture f;
    f.showAndMeasure();
    // The tooltip must be reachable with the Tab key and have a name for screen readers, or it
    // would be closed to anyone without a mouse.
    QVERIFY(f.tooltip->focusPolicy() & Qt::TabFocus);
    QVERIFY(!f.tooltip->accessibleName().isEmpty());
    f.tooltip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.tooltip, Qt::Key_Space);
    QVERIFY(f.tooltip->isShowing());
    // Escape only closes, while Return, tried next, both opens and closes.
    QTest::keyClick(f.tooltip, Qt::Key_Escape);
    QTRY_VERIFY(!f.tooltip->isShowing());
    QTest::keyClick(f.tooltip, Qt::Key_Return);
    QVERIFY(f.tooltip->isShowing());
    QTest::keyClick(f.tooltip, Qt::Key_Return);
    QTRY_VERIFY(!f.tooltip->isShowing());
}

void HelpTooltipTests::controllerHide_closesAndAlwaysNotifies()
{
    Fixture f;
    f.showAndMeasure();
    QSignalSpy changed(f.controller, &HelpTooltipController::changed);

    QCoro::waitFor(f.controller->hide());
    // Already hidden, and still one signal: hide() reports even when the status stays the same.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
    QVERIFY(!f.window.findChild<HelpTooltipOverlay *>());

    f.tapTrigger();
    QCOMPARE(changed.count(), 2);
    QCoro::waitFor(f.controller->hide());
    QVERIFY(!f.tooltip->isShowing());
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
    // hidden once by the tooltip itself, once more by the controller
    QCOMPARE(changed.count(), 4);
    QCOMPARE(toString(f.controller->status()), QStringLiteral("TooltipStatus.hidden"));

    // notify() only reports changes.
    f.controller->notify(TooltipStatus::hidden);
    // Unlike hide(), notify() with the current status sends nothing, so the count stays at 4.
    QCOMPARE(changed.count(), 4);
}

void HelpTooltipTests::controllerHide_beforeAttachingFails()
{
    HelpTooltipController controller;
    QVERIFY(!controller.isAttached());
    try {
        // The call itself has to throw. An exception raised inside a coroutine would be kept in
        // the task until awaited, and the QFAIL below would be reached.
        auto task = controller.hide();
        QFAIL("hide() without a tooltip should fail");
    } catch (const std::logic_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
            QStringLiteral("Attach the controller to a HelpTooltip"));
    }
    QCOMPARE(toString(controller.status()), toString(TooltipStatus::hidden));
}

void HelpTooltipTests::tapsElsewhereReachTheScreenAndLeaveTheBubbleOpen()
{
    Fixture f;
    f.showAndMeasure();
    f.tapTrigger();
    HelpTooltipOverlay *overlay = f.tooltip->overlay();
    QSignalSpy clicked(f.beneath, &QPushButton::clicked);

    // Beside the bubble, over the button: the tap reaches the button.
    const QPoint besideBubble(overlay->bubble()->geometry().right() + 20, 180);
    QVERIFY(f.beneath->geometry().contains(besideBubble));
    // The click below is sent straight to the button, so this is the check that shows a real tap
    // would find the button through the open overlay.
    QCOMPARE(f.window.childAt(besideBubble), f.beneath);
    QTest::mouseClick(f.beneath, Qt::LeftButton, {}, f.beneath->mapFrom(&f.window, besideBubble));
    QCOMPARE(clicked.count(), 1);

    // On the bubble: taken by the bubble, the button beneath stays untouched.
    const QPoint onBubble = overlay->bubble()->geometry().center();
    QVERIFY(f.beneath->geometry().contains(QPoint(onBubble.x(), 180)));
    // Holds as long as the wrapped text makes the bubble more than 48 high, since it starts at 132
    // and the point lies at 180.
    QCOMPARE(f.window.childAt(QPoint(onBubble.x(), 180)), overlay->bubble());
    QVERIFY(f.tooltip->isShowing());
}

void HelpTooltipTests::nearTheRightEdge_opensAboveWithATriangle()
{
    // The trigger's centre is at x = 710. A bubble starting there would pass the right edge at
    // 1024, but one centred on it has room on both sides.
    Fixture f(QPoint(700, 400));
    f.showAndMeasure();
    f.tapTrigger();
    HelpTooltipOverlay *overlay = f.tooltip->overlay();
    QCOMPARE(toString(overlay->placement().position), toString(TooltipPosition::topCenter));
    const QRect bubble = overlay->bubble()->geometry();
    QVERIFY(bubble.bottom() < 400);
    // Widget positions are whole pixels and QRect::center() rounds as well, so one pixel of
    // difference is allowed.
    QVERIFY(std::abs(bubble.center().x() - 710) <= 1);
    QCOMPARE(Arrow::_getTriangle(overlay->arrow()->position()).shape, Arrow::Shape::Triangle);
    QCOMPARE(overlay->arrow()->size(), QSize(16, 10));
    QVERIFY(f.window.rect().contains(bubble));
}

void HelpTooltipTests::tapBeforeMeasuring_placesAsZeroSize()
{
    Fixture f;
    // Not shown yet as a window, so no frame has been drawn and nothing measured.
    f.window.setAttribute(Qt::WA_DontShowOnScreen);
    f.window.show();
    QVERIFY(!f.tooltip->isMeasured());
    f.tapTrigger();
    QVERIFY(f.tooltip->isShowing());
    const ToolTipElementsDisplay placement = f.tooltip->overlay()->placement();
    QCOMPARE(placement.bubble.size(), QSizeF(0, 0));
    // The same place as for a measured bubble, because bottomStart is reckoned from the bubble's
    // top left corner and does not need its size.
    QCOMPARE(placement.bubble.topLeft(), QPointF(110, 132));
    // Drawn at that place with its real size.
    QVERIFY(f.tooltip->overlay()->bubble()->width() > 100);
}

void HelpTooltipTests::discardingTheTooltip_removesTheBubble()
{
    Fixture f;
    f.showAndMeasure();
    f.tapTrigger();
    QVERIFY(f.window.findChild<HelpTooltipOverlay *>());
    // The guarded pointer in the fixture turns null here, and the window no longer counts the
    // tooltip among its children, so it is not deleted twice.
    delete f.tooltip;
    // Not polled: the overlay has to be gone as soon as the tooltip is.
    QVERIFY(!f.window.findChild<HelpTooltipOverlay *>());
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
    // A controller whose tooltip is gone has nothing left to hide.
    QCoro::waitFor(f.controller->hide());
    // The hide() above ends without an exception, unlike that of a controller that never had a
    // tooltip.
    QCOMPARE(toString(f.controller->status()), toString(TooltipStatus::hidden));
}

// Widgets and fonts need a full QApplication, which this macro sets up.
QTEST_MAIN(HelpTooltipTests)
#include "help_tooltip_tests.moc"
