/*
 * Upper-cases a text's first character and words byte counts for display, counting 1024 * 1024
 * bytes to the megabyte; both size functions pick their unit through one shared test, so they
 * switch at the same size.
 */
#include "core/text_utils.h"

namespace vellora {

QString capitalize(const QString &text)
{
    if (text.isEmpty())
        return text;
    // A surrogate pair is one character; QString::toUpper applies the full mapping.
    const qsizetype firstLength = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(firstLength).toUpper() + text.mid(firstLength);
}

} // namespace vellora

namespace vellora {

namespace {
constexpr double megabyte = 1024.0 * 1024.0;
constexpr double gigabyte = megabyte * 1024.0;

bool inGigabytes(qint64 bytes)
{
    // At 1,000 MB, or 1,048,576,000 bytes, the quotient is 0.977, which one decimal shows as "1.0
    // GB".
    return bytes >= qint64(1000 * megabyte);
}

QString number(double value)
{
    return QString::number(value, 'f', 1);
}
} // namespace

QString formatMegabytes(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 MB");
    if (inGigabytes(bytes))
        return number(bytes / gigabyte) + u" GB"_qs;
    if (bytes < qint64(0.05 * megabyte))
        return QStringLiteral("< 0.1 MB");
    return number(bytes / megabyte) + u" MB"_qs;
}

QString formatMegabytesOf(qint64 done, qint64 total)
{
    // A count past the total shows as the total; a negative count, or a negative total, gives 0.
    done = qMax<qint64>(0, qMin(done, total));
    if (inGigabytes(total))
        return number(done / gigabyte) + u" of "_qs + number(total / gigabyte) + u" GB"_qs;
    return number(done / megabyte) + u" of "_qs + number(qMax<qint64>(0, total) / megabyte)
        + u" MB"_qs;
}

} // namespace vellora
