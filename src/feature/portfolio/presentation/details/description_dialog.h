#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace vellora {

// A project's whole description over screen (whatever page asks), on a blurred and
// darkened backdrop; returns at once with the dialog. The text scrolls inside a frame of
// 70 % of the window's width and 80 % of its height. The close icon or Escape closes it.
QWidget *showDescriptionDialog(const QString &text, QWidget *screen);

namespace DialogFonts {
QFont descriptionTitle(); // 26 sp, semi-bold
QFont descriptionText(); // 20 sp, regular
} // namespace DialogFonts

} // namespace vellora
