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

// Loads the bundled Poppins files when the build has them; safe to call more than once.
void loadFonts();
// "Poppins" when it is loaded, else the system sans-serif.
QString fontFamily();
// A font of the given pixel size and CSS weight (400 regular, 500 medium, 600 semi-bold).
QFont font(double pixelSize, int weight = 400);

// The application-wide palette and style sheet of the dark theme.
void apply();

} // namespace vellora::Theme
