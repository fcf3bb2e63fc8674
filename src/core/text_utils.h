#pragma once

#include <QString>

namespace vellora {

// The first character in its full upper-case form ("ß" becomes "SS"), the rest unchanged.
QString capitalize(const QString &text);

} // namespace vellora

namespace vellora {

// A size as people read it on a storage screen: megabytes with one decimal ("25.7 MB"),
// gigabytes from 1,000 MB on ("1.2 GB"), so that sizes side by side share their unit; a
// size above nothing that would round to "0.0 MB" reads "< 0.1 MB".
QString formatMegabytes(qint64 bytes);
// Done and total in the unit of the total ("3.1 of 64.3 MB", "0.8 of 1.2 GB").
QString formatMegabytesOf(qint64 done, qint64 total);

} // namespace vellora
