#pragma once

#include <QString>

namespace vellora {

// The first character in its full upper-case form ("ß" becomes "SS"), the rest unchanged.
QString capitalize(const QString &text);

} // namespace vellora
