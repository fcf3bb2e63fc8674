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
