#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vellora::server {

// Bytes from the system's secure random source, for tokens, salts, keys and one-off numbers.
QByteArray randomBytes(qsizetype count);

// Whether two secrets are equal, in a time that does not tell how much of them matched.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

} // namespace vellora::server
