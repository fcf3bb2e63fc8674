#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace vellora::Theme {

QColor dark(); // the screens' dark colour (backgrounds, primary buttons)
QColor surface(); // cards and dialogs
QColor grey(); // labels and secondary text
QColor darkGrey(); // titles on light surfaces
QColor red(); // errors, destructive actions
QColor accent(); // focus rings, selections

// Text colours that keep a contrast of 4.5:1 or more (WCAG AA) on their surfaces.
QColor mutedOnLight(); // secondary text on white (grey() is too faint there)
QColor mutedOnDark(); // secondary text on dark() and panel()
QColor redOnDark(); // warnings and errors written on dark() or panel()
QColor panel(); // raised areas on dark(): lists, fields, secondary buttons
QColor selection(); // a selected row, with white text
QColor destructive(); // the fill of buttons that delete or revoke, with white text
QColor disabledFill(); // disabled controls: a pale fill ...
QColor disabledText(); // ... with this text and a dashed edge

// The contrast ratio of two colours as WCAG defines it, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Loads the bundled Poppins files when the build has them; safe to call more than once.
void loadFonts();
// "Poppins" when it is loaded, else the system sans-serif.
QString fontFamily();
// A font of the given pixel size and CSS weight (400 regular, 500 medium, 600 semi-bold).
QFont font(double pixelSize, int weight = 400);

// The application-wide palette and style sheet of the dark theme.
void apply();

} // namespace vellora::Theme
