#pragma once

#include <QColor>
#include <QFont>

namespace vellora::FilterStyle {

QFont labelFont(); // a selector's label: 18, bold
QFont valueFont(); // the current value in a selector's box: 14, regular
QFont searchFont(); // the search text and its hint: 18, regular
QFont rowFont(); // a row of a pop-up list
QColor boxColor(); // the boxes' translucent grey
constexpr int boxHeight = 45;
constexpr int popupRowHeight = 50;
constexpr int popupWidth = 200;
constexpr int popupMaxHeight = 300;
constexpr int popupRowInset = 16;

} // namespace vellora::FilterStyle
