/*
 * Builds the fonts and the half-transparent grey shared by the selector boxes, the search field
 * and the pop-up rows, so their look changes together.
 */
#include "feature/portfolio/presentation/controls/filter_style.h"

#include "widgets/theme.h"

namespace vellora::FilterStyle {

QFont labelFont()
{
    return Theme::font(18, 700);
}
QFont valueFont()
{
    return Theme::font(14, 400);
}
QFont searchFont()
{
    return Theme::font(18, 400);
}
QFont rowFont()
{
    return Theme::font(14, 400);
}
QColor boxColor()
{
    QColor grey(0x9E, 0x9E, 0x9E);
    grey.setAlphaF(0.5);
    return grey;
}

} // namespace vellora::FilterStyle
