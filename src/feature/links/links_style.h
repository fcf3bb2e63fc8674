#pragma once

class QWidget;

namespace vellora {

// The Links page in the client's dark theme: the dark page and top bar of the project
// page, the list on a raised panel, and buttons whose three kinds read apart at a glance:
// ordinary (outlined), destructive (filled red, property "role" = "destructive") and
// disabled (dashed edge, no fill). Every text keeps a contrast of 4.5:1 or more.
void applyLinksPageStyle(QWidget *page);

} // namespace vellora
