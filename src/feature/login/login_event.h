#pragma once

#include <QString>
#include <variant>

namespace vellora {

// Sent by the sign-in screen's button, both texts trimmed of surrounding blanks.
struct LoginWithAccessCode
{
    QString accessCode;
    QString email;
};

using LoginEvent = std::variant<LoginWithAccessCode>;

} // namespace vellora
