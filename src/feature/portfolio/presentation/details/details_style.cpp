/*
 * Supplies the details screens with colours, fonts and animation curves, each built anew and
 * returned by value, so a caller may change its copy without touching anyone else's.
 */
#include "feature/portfolio/presentation/details/details_style.h"

#include "widgets/theme.h"

#include <QPointF>

namespace vellora::DetailsStyle {

namespace {
// Takes just the two inner control points: Qt starts the spline at (0, 0) and the end is fixed at
// (1, 1), so progress runs from 0 to 1 over the whole animation.
QEasingCurve cubic(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

QColor pageColor()
{
    return Theme::dark();
}
QColor descriptionPanel()
{
    return QColor(0x11, 0x12, 0x1B);
}
QColor carouselPanel()
{
    return QColor(0x9E, 0x9E, 0x9E);
}
QColor link()
{
    return QColor(0x21, 0x96, 0xF3);
}
QColor tabIndicator()
{
    return QColor(0xFF, 0x57, 0x22);
}
QColor dotActive()
{
    return QColor(0x3F, 0x51, 0xB5);
}

QFont fact()
{
    return Theme::font(14, 600);
}
QFont tabLabel()
{
    return Theme::font(18, 700);
}
QFont descriptionTitle()
{
    return Theme::font(24, 700);
}
QFont description()
{
    return Theme::font(14, 400);
}
QFont descriptionMeasure()
{
    return Theme::font(18, 400);
}
QFont showMore()
{
    QFont font = Theme::font(14, 400);
    font.setUnderline(true);
    return font;
}
QFont downloadCaption()
{
    return Theme::font(26, 600);
}

QEasingCurve ease()
{
    return cubic({ 0.25, 0.1 }, { 0.25, 1.0 });
}
QEasingCurve easeInOut()
{
    return cubic({ 0.42, 0.0 }, { 0.58, 1.0 });
}

} // namespace vellora::DetailsStyle
