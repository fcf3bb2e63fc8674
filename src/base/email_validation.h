#pragma once

#include <QString>

namespace vellora {

struct EmailValidation
{
    // The whole text must match ^[\w-\.]+@([\w-]+\.)+[\w-]{2,4}$ (ASCII word characters,
    // compared without regard to case).
    static bool isValidEmail(const QString &text);
};

} // namespace vellora
