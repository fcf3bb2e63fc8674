/*
 * Checks the tooltip's geometry as plain calculation, without showing a window. Placement is
 * tested in two steps: first the position chosen among the candidates that fit, then the exact
 * coordinates of each of the twelve candidates. After that come the outlines of arrow and bubble,
 * probed with points inside and outside the path, and the measuring of text against a width limit.
 * The expected numbers are written out by hand in the tables, so a change in rounding or in the
 * order of candidates shows up as a failed row.
 */
#include "widgets/custom_tool_tip/arrow.h"
#include "widgets/custom_tool_tip/bubble.h"
#include "widgets/custom_tool_tip/position_manager.h"

#include <QTest>
#include <cmath>

using namespace vellora;

// Makes the types known to Qt's meta-type system, which test columns build on. The macro
// specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(vellora::TooltipPosition)
Q_DECLARE_METATYPE(vellora::BubbleCorners)

namespace {
// The size of the arrow when it points up or down: 16 along the bubble's edge and 10 from bubble
// to trigger. Beside the trigger the two change places.
constexpr ElementBox arrowBox { 16, 10 };

// ElementBox takes the size first and the position after it, the reverse of QRectF. Bubble and
// window are given by size alone.
PositionManager manager(QRectF trigger, QSizeF bubble, QSizeF window, double distance = 2)
{
    return PositionManager(arrowBox,
        ElementBox { trigger.width(), trigger.height(), trigger.x(), trigger.y() },
        ElementBox { bubble.width(), bubble.height() },
        ElementBox { window.width(), window.height() }, distance, 10);
}

bool near(double a, double b)
{
    // Sums such as 100.3 + 12.5 are not exact in binary, so coordinates may differ in the last
    // digits. The limit is far below a pixel and still catches a missing or extra rounding step.
    return std::abs(a - b) < 1e-9;
}

// Describe an expected arrow without using its code: the side of its frame that is flat, and where
// along that side the tip lies.
enum class Side { top, right, bottom, left };
enum class Along { start, center, end };
} // namespace

// Has to follow the definitions above and come before the first use as a column.
Q_DECLARE_METATYPE(Side)
Q_DECLARE_METATYPE(Along)

class TooltipPlacementTests : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void candidates_data();
    void candidates();
    void fitTest_isStrictAndChecksTheWholeBubble();
    void positionText();
    void arrowOutline_data();
    void arrowOutline();
    void bubbleOutline_squaresOnlyTheNamedCorner();
    void bubbleMeasure_wrapsAtFortyPercentOfTheWindow();
};

void TooltipPlacementTests::load_data()
{
    QTest::addColumn<QRectF>("trigger");
    QTest::addColumn<QSizeF>("bubble");
    QTest::addColumn<TooltipPosition>("position");
    QTest::addColumn<QPointF>("bubbleAt");
    QTest::addColumn<QPointF>("arrowAt");

    const QSizeF bubble(200, 80);
    // The centre is x = 110, and the bubble starts there. Below the trigger come gap and arrow:
    // 100 + 20 + 2 = 122 for the arrow, 122 + 10 = 132 for the bubble.
    QTest::newRow("room below: preferred bottomStart")
        << QRectF(100, 100, 20, 20) << bubble << TooltipPosition::bottomStart << QPointF(110, 132)
        << QPointF(110, 122);
    // From the centre at 910 the bubble would end at 1110, beyond 1024. Centred it spans 810 to
    // 1010, and above the trigger y = 100 - 2 - 10 - 80 = 8. Below would fit as well, so this row
    // fixes that above is tried first.
    QTest::newRow("near the right edge: first fit is topCenter, not bottomCenter") << QRectF(900,
        100, 20, 20) << bubble << TooltipPosition::topCenter << QPointF(810, 8) << QPointF(902, 88);
    // Above, the bubble would start at 40 - 92 = -52, so the next centred place is taken: y = 40 +
    // 20 + 2 + 10 = 72.
    QTest::newRow("near the right edge and the top: bottomCenter")
        << QRectF(900, 40, 20, 20) << bubble << TooltipPosition::bottomCenter << QPointF(810, 72)
        << QPointF(902, 62);
    // 814 + 20 / 2 + 200 == 1024: touching the edge is not inside.
    QTest::newRow("bubble exactly at the right edge")
        << QRectF(814, 100, 20, 20) << bubble << TooltipPosition::topCenter << QPointF(724, 8)
        << QPointF(816, 88);
    // No position can hold a bubble of 1100 by 800 in a window of 1024 by 768. The fall back is
    // placed by the usual sums and not pushed into view: x = 510 - 550 = -40.
    QTest::newRow("bubble larger than the window: topCenter anyway")
        << QRectF(500, 380, 20, 20) << QSizeF(1100, 800) << TooltipPosition::topCenter
        << QPointF(-40, 380 - 800 - 12) << QPointF(502, 368);
}

void TooltipPlacementTests::load()
{
    QFETCH(QRectF, trigger);
    QFETCH(QSizeF, bubble);
    QFETCH(TooltipPosition, position);
    QFETCH(QPointF, bubbleAt);
    QFETCH(QPointF, arrowAt);

    // The preferred position is passed in, and the rows show when load() departs from it.
    const ToolTipElementsDisplay placement
        = manager(trigger, bubble, QSizeF(1024, 768)).load(TooltipPosition::bottomStart);
    QCOMPARE(toString(placement.position), toString(position));
    QCOMPARE(placement.bubble.topLeft(), bubbleAt);
    // Placing never shrinks the bubble, not even one larger than the window.
    QCOMPARE(placement.bubble.size(), bubble);
    QCOMPARE(placement.arrow.topLeft(), arrowAt);
}

void TooltipPlacementTests::candidates_data()
{
    QTest::addColumn<TooltipPosition>("position");
    QTest::addColumn<QPointF>("arrowAt");
    QTest::addColumn<QPointF>("bubbleAt");
    // The zero in a row marks the squared corner, the one next to the trigger. The centred
    // positions have none.
    QTest::addColumn<BubbleCorners>("corners");

    // Trigger at (100.3, 200.3), 25 x 25: centre (112.8, 212.8). Bubble 120 x 60, gap 2.
    using P = TooltipPosition;
    // The fractions in the trigger's position are there to bring out rounding. The arrow is mostly
    // moved to whole numbers and the bubble mostly not, but this differs from row to row, so each
    // row has to be read by itself.
    const double r = 10;
    // Arrow y is 200.3 - 2 - 10 = 188.3, rounded down to 188, and x 112.8 becomes 112. The bubble
    // keeps its fraction: 200.3 - 12 - 60 = 128.3.
    QTest::newRow("topStart") << P::topStart << QPointF(112, 188) << QPointF(112.8, 128.3)
                              << BubbleCorners { r, r, 0, r };
    QTest::newRow("topCenter") << P::topCenter << QPointF(104, 188) << QPointF(52.8, 128.3)
                               << BubbleCorners::all(r);
    QTest::newRow("topEnd") << P::topEnd << QPointF(96, 188) << QPointF(-7.2, 128.3)
                            << BubbleCorners { r, r, r, 0 };
    // Below the trigger the arrow is rounded up instead: 200.3 + 25 + 2 = 227.3 becomes 228, and
    // 112.8 becomes 113.
    QTest::newRow("bottomStart") << P::bottomStart << QPointF(113, 228) << QPointF(112.8, 237.3)
                                 << BubbleCorners { 0, r, r, r };
    QTest::newRow("bottomCenter") << P::bottomCenter << QPointF(105, 228) << QPointF(52.8, 237.3)
                                  << BubbleCorners::all(r);
    // Here x keeps its fraction, 112.8 - 16 = 96.8, while y is rounded up as in the two rows
    // above.
    QTest::newRow("bottomEnd") << P::bottomEnd << QPointF(96.8, 228) << QPointF(-7.2, 237.3)
                               << BubbleCorners { r, 0, r, r };
    // Beside the trigger the arrow's depth of 10 counts across: x = 100.3 - 2 - 10 = 88.3, rounded
    // down to 88. Its y stays at 212.8.
    QTest::newRow("leftStart") << P::leftStart << QPointF(88, 212.8) << QPointF(-31.7, 212.8)
                               << BubbleCorners { r, 0, r, r };
    QTest::newRow("leftCenter") << P::leftCenter << QPointF(88, 204) << QPointF(-31.7, 182.8)
                                << BubbleCorners::all(r);
    QTest::newRow("leftEnd") << P::leftEnd << QPointF(88, 196) << QPointF(-31.7, 152.8)
                             << BubbleCorners { r, r, r, 0 };
    // In this row the bubble is rounded down too: 137.3 becomes 137 and 212.8 becomes 212. The
    // other two rows on the right keep the bubble's fractions.
    QTest::newRow("rightStart") << P::rightStart << QPointF(127, 212) << QPointF(137, 212)
                                << BubbleCorners { 0, r, r, r };
    QTest::newRow("rightCenter") << P::rightCenter << QPointF(127, 204) << QPointF(137.3, 182.8)
                                 << BubbleCorners::all(r);
    QTest::newRow("rightEnd") << P::rightEnd << QPointF(127, 196.8) << QPointF(137.3, 152.8)
                              << BubbleCorners { r, r, 0, r };
}

void TooltipPlacementTests::candidates()
{
    QFETCH(TooltipPosition, position);
    QFETCH(QPointF, arrowAt);
    QFETCH(QPointF, bubbleAt);
    QFETCH(BubbleCorners, corners);

    // The window plays no part in the coordinates: topEnd is expected at x = -7.2, outside the
    // window. Judging that is left to fits().
    const PositionManager m
        = manager(QRectF(100.3, 200.3, 25, 25), QSizeF(120, 60), QSizeF(1024, 768));
    const ToolTipElementsDisplay placement = m.candidate(position);
    QCOMPARE(toString(placement.position), toString(position));
    QVERIFY2(near(placement.arrow.x, arrowAt.x()) && near(placement.arrow.y, arrowAt.y()),
        qPrintable(
            QStringLiteral("arrow at %1, %2").arg(placement.arrow.x).arg(placement.arrow.y)));
    QVERIFY2(near(placement.bubble.x, bubbleAt.x()) && near(placement.bubble.y, bubbleAt.y()),
        qPrintable(
            QStringLiteral("bubble at %1, %2").arg(placement.bubble.x).arg(placement.bubble.y)));
    QCOMPARE(placement.bubble.size(), QSizeF(120, 60));
    QVERIFY(placement.corners == corners);
    // Computing a candidate again gives the same result.
    const ToolTipElementsDisplay again = m.candidate(position);
    // Guards against a calculation that changes the stored boxes, since a second call would then
    // start from moved values.
    QCOMPARE(again.bubble, placement.bubble);
    QCOMPARE(again.arrow, placement.arrow);
}

void TooltipPlacementTests::fitTest_isStrictAndChecksTheWholeBubble()
{
    // Centre at x = 110: topEnd would start at 110 - 200 < 0, so it is refused although its
    // arrow lies inside the window.
    const PositionManager m = manager(QRectF(100, 300, 20, 20), QSizeF(200, 80), QSizeF(1024, 768));
    QVERIFY(!m.fits(m.candidate(TooltipPosition::topEnd)));
    // Starting from the centre the bubble spans x 110 to 310 and y 208 to 288, well inside the
    // window.
    QVERIFY(m.fits(m.candidate(TooltipPosition::topStart)));

    // A bubble touching the top edge (y == 0) does not fit.
    const PositionManager top
        = manager(QRectF(400, 92, 20, 20), QSizeF(200, 80), QSizeF(1024, 768));
    // 92 - 2 - 10 - 80 = 0 exactly, the border case for the check below.
    QCOMPARE(top.candidate(TooltipPosition::topCenter).bubble.y, 0.0);
    QVERIFY(!top.fits(top.candidate(TooltipPosition::topCenter)));
    // Called without a preference, load() settles on bottomStart here, where the bubble spans y
    // 124 to 204.
    QCOMPARE(toString(top.load().position), toString(TooltipPosition::bottomStart));
}

void TooltipPlacementTests::positionText()
{
    // The text carries the type's name in front of the value. The placement tests compare
    // positions through this text, so two positions with the same text would hide a wrong choice.
    QCOMPARE(toString(TooltipPosition::bottomStart), QStringLiteral("TooltipPosition.bottomStart"));
    QCOMPARE(toString(TooltipPosition::leftEnd), QStringLiteral("TooltipPosition.leftEnd"));
}

void TooltipPlacementTests::arrowOutline_data()
{
    QTest::addColumn<TooltipPosition>("position");
    QTest::addColumn<Arrow::Shape>("shape");
    QTest::addColumn<Side>("flatSide");
    QTest::addColumn<Along>("tip");

    using P = TooltipPosition;
    using S = Arrow::Shape;
    // The flat edge faces the bubble, the tip the trigger; start is left or top.
    QTest::newRow("topStart") << P::topStart << S::Corner << Side::top << Along::start;
    // Centred positions have a triangle with its tip in the middle. The others have a corner shape
    // with the tip at one end.
    QTest::newRow("topCenter") << P::topCenter << S::Triangle << Side::top << Along::center;
    QTest::newRow("topEnd") << P::topEnd << S::Corner << Side::top << Along::end;
    // For positions beside the trigger the outline is turned, and start and end are then top and
    // bottom.
    QTest::newRow("rightStart") << P::rightStart << S::Corner << Side::right << Along::start;
    QTest::newRow("rightCenter") << P::rightCenter << S::Triangle << Side::right << Along::center;
    QTest::newRow("rightEnd") << P::rightEnd << S::Corner << Side::right << Along::end;
    QTest::newRow("bottomStart") << P::bottomStart << S::Corner << Side::bottom << Along::start;
    QTest::newRow("bottomCenter") << P::bottomCenter << S::Triangle << Side::bottom
                                  << Along::center;
    QTest::newRow("bottomEnd") << P::bottomEnd << S::Corner << Side::bottom << Along::end;
    QTest::newRow("leftStart") << P::leftStart << S::Corner << Side::left << Along::start;
    QTest::newRow("leftCenter") << P::leftCenter << S::Triangle << Side::left << Along::center;
    QTest::newRow("leftEnd") << P::leftEnd << S::Corner << Side::left << Along::end;
}

void TooltipPlacementTests::arrowOutline()
{
    QFETCH(TooltipPosition, position);
    QFETCH(Arrow::Shape, shape);
    QFETCH(Side, flatSide);
    QFETCH(Along, tip);

    // Always the upright size, whatever the position. The expected frame is turned by hand below
    // and compared with what Arrow itself says.
    const QSizeF size(16, 10);
    QCOMPARE(Arrow::_getTriangle(position).shape, shape);
    const QPainterPath path = Arrow::_getElement(position, size);
    const bool vertical = flatSide == Side::left || flatSide == Side::right;
    const QSizeF occupied = vertical ? QSizeF(10, 16) : QSizeF(16, 10);
    QCOMPARE(Arrow::occupiedSize(position, size), occupied);

    const QRectF bounds = path.boundingRect();
    QVERIFY2(bounds.left() > -0.1 && bounds.top() > -0.1 && bounds.right() < occupied.width() + 0.1
            && bounds.bottom() < occupied.height() + 0.1,
        "the outline stays inside its frame (the rounded tip may bulge by a hair)");

    // The whole flat edge is filled, just inside the frame.
    const double length = vertical ? occupied.height() : occupied.width();
    // Three points along the edge, for a length of 16 at 1.6, 8 and 14.4, each 0.3 inside the
    // frame. A gap or a wrongly turned outline would miss at least one of them.
    for (const double t : { 0.1, 0.5, 0.9 }) {
        QPointF p;
        switch (flatSide) {
        case Side::top:
            p = { t * length, 0.3 };
            break;
        case Side::bottom:
            p = { t * length, occupied.height() - 0.3 };
            break;
        case Side::left:
            p = { 0.3, t * length };
            break;
        case Side::right:
            p = { occupied.width() - 0.3, t * length };
            break;
        }
        QVERIFY2(path.contains(p), qPrintable(QStringLiteral("flat edge at %1").arg(t)));
    }

    // The tip: the outline's point farthest from the flat edge, reaching across the frame.
    QPointF tipPoint;
    // Below any real depth, so that even a point on the flat edge is taken as a first candidate.
    double farthest = -1;
    const double depthOf = vertical ? occupied.width() : occupied.height();
    // Flattens the curves into polygons, so that the rounded tip can be searched point by point.
    for (const QPolygonF &polygon : path.toFillPolygons()) {
        for (const QPointF &p : polygon) {
            double depth = 0;
            switch (flatSide) {
            case Side::top:
                depth = p.y();
                break;
            case Side::bottom:
                depth = occupied.height() - p.y();
                break;
            case Side::left:
                depth = p.x();
                break;
            case Side::right:
                depth = occupied.width() - p.x();
                break;
            }
            // Among points of equal depth the first one stays.
            if (depth > farthest) {
                farthest = depth;
                tipPoint = p;
            }
        }
    }
    // The tip is rounded, so it need not touch the frame, but it has to cover more than 9 of the
    // 10 units of depth.
    QVERIFY(farthest > 0.9 * depthOf);
    // Turns the tip's place into a share of the edge, 0 at the left or top and 1 at the other end,
    // so that one set of limits serves upright and turned arrows.
    const double along = (vertical ? tipPoint.y() : tipPoint.x()) / length;
    switch (tip) {
    case Along::start:
        QVERIFY2(along < 0.35, qPrintable(QString::number(along)));
        break;
    case Along::center:
        QVERIFY2(along > 0.4 && along < 0.6, qPrintable(QString::number(along)));
        break;
    case Along::end:
        QVERIFY2(along > 0.65, qPrintable(QString::number(along)));
        break;
    }
}

void TooltipPlacementTests::bubbleOutline_squaresOnlyTheNamedCorner()
{
    const QSizeF size(100, 40);
    // The first value belongs to the top left corner, as the four corner points below show.
    const QPainterPath path = Bubble::outline(size, BubbleCorners { 0, 10, 10, 10 });
    QVERIFY(path.contains(QPointF(0.5, 0.5)));
    // With a radius of 10 the arc's centre lies 9.5 away in both directions. That makes about
    // 13.4, more than the radius, so the point is outside a rounded corner.
    QVERIFY(!path.contains(QPointF(99.5, 0.5)));
    QVERIFY(!path.contains(QPointF(0.5, 39.5)));
    QVERIFY(!path.contains(QPointF(99.5, 39.5)));
    QVERIFY(path.contains(QPointF(50, 20)));
    // Rounding cuts corners off but must not shrink the outline: the straight edges still reach
    // the full size.
    QCOMPARE(path.boundingRect(), QRectF(QPointF(), size));

    // Corners left at their defaults are not rounded.
    const QPainterPath square = Bubble::outline(size, BubbleCorners {});
    QVERIFY(square.contains(QPointF(99.5, 39.5)));
}

void TooltipPlacementTests::bubbleMeasure_wrapsAtFortyPercentOfTheWindow()
{
    TooltipContent content { QStringLiteral("Short"), Qt::white, QFont() };
    content.font.setPixelSize(16);
    const QMarginsF padding(10, 10, 10, 10);
    // Forty percent of the window's width, here 409.6, padding included.
    const double maxWidth = Bubble::maxWidthFactor * 1024;

    const QSizeF small = Bubble::measure(content, padding, maxWidth);
    QVERIFY(small.width() < maxWidth);
    // 20 is the padding on the left and right alone, so the text itself must add to the width.
    QVERIFY(small.width() > 20);
    const double oneLine = small.height();

    content.text
        = QStringLiteral("Your Email and Access Code provided by your organization. If you "
                         "do not have one, please contact your administrator.");
    const QSizeF wrapped = Bubble::measure(content, padding, maxWidth);
    QVERIFY(wrapped.width() <= maxWidth);
    // The wrapped text has to make use of the room it is given. A result far below the limit would
    // mean that lines break too early.
    QVERIFY(wrapped.width() > maxWidth * 0.8);
    // The padding counts once however many lines there are, so two lines do not double the height.
    // Hence 1.5 and not 2.
    QVERIFY(wrapped.height() > 1.5 * oneLine);

    // With a limit of 1600 the same long text fits on one line, so its height must equal that of
    // the short text. The line breaks thus come from the limit and not from the text.
    const QSizeF wide = Bubble::measure(content, padding, Bubble::maxWidthFactor * 4000);
    QCOMPARE(wide.height(), oneLine);
}

// Measuring text needs fonts, and so a GUI application, although no window is opened here.
QTEST_MAIN(TooltipPlacementTests)
#include "tooltip_placement_tests.moc"
