#pragma once

#include <QColor>
#include <QIcon>

namespace vellora {

// The leading icons of the sign-in fields, drawn rather than shipped as files.
QIcon envelopeIcon(QColor color, int size);
QIcon padlockIcon(QColor color, int size);

} // namespace vellora
