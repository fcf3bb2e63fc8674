#include "core/email_validation.h"

#include <QRegularExpression>

namespace vellora {

bool EmailValidation::isValidEmail(const QString &text)
{
    // \w spelled out as ASCII: Qt's \w would also take letters outside ASCII.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_\\-.]+@([A-Za-z0-9_\\-]+\\.)+[A-Za-z0-9_\\-]{2,4}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

} // namespace vellora
