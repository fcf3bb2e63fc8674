#include "base/email_validation.h"

#include <QRegularExpression>

namespace vellora {

bool EmailValidation::isValidEmail(const QString &text)
{
    // \w spelled out as ASCII: Qt's \w would also take letters outside ASCII. No
    // case-insensitive option: with it, [A-Za-z] also matches the Kelvin sign and the long
    // s. The last label is a top-level domain: up to 63 characters, so that addresses at
    // .example, .studio or .agency pass.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_\\-.]+@([A-Za-z0-9_\\-]+\\.)+[A-Za-z0-9\\-]{2,63}$"));
    return pattern.match(text).hasMatch();
}

} // namespace vellora
