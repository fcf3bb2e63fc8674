#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>

namespace vellora::DetailsStyle {

// The page's colours.
QColor pageColor(); // the screens' dark colour
QColor descriptionPanel(); // the darker panel behind the description
QColor carouselPanel(); // the grey of the carousel panel and of the photo viewer
QColor link(); // blue of links
QColor tabIndicator(); // deep orange under the selected tab
QColor dotActive(); // indigo mark of the carousel's dots

// The texts' fonts (logical pixels; these sizes are not scaled with the window).
QFont fact(); // a fact row: 14, semi-bold
QFont tabLabel(); // "Project" / "Client": 18, bold
QFont descriptionTitle(); // "Project Description": 24, bold
QFont description(); // the description text: 14, regular
QFont descriptionMeasure(); // the description's length test: 18, regular
QFont showMore(); // "Show More": 14, regular
QFont downloadCaption(); // "DOWNLOAD NOW": 26, semi-bold

// Motion.
QEasingCurve ease(); // cubic (0.25, 0.1), (0.25, 1.0)
QEasingCurve easeInOut(); // cubic (0.42, 0.0), (0.58, 1.0)
inline constexpr int transitionMs = 300;
inline constexpr int carouselStepMs = 500;
inline constexpr int carouselPeriodMs = 3000;

} // namespace vellora::DetailsStyle
