#pragma once

class QWidget;

namespace vellora {

// Whether the user can see and reach the widget: shown and enabled, and not covered at
// its centre by a page pushed over it or a dialog. Shortcuts of a screen that is covered
// must not act behind what covers it.
bool isReachable(const QWidget *widget);

// Moves the keyboard to the next (or previous) control inside `box`, going round at its
// ends, so that Tab never leaves a dialog for the screen behind it. False when the box
// holds nothing that takes Tab.
bool moveFocusWithin(QWidget *box, bool next);

} // namespace vellora
