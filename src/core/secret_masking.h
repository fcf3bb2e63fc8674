#pragma once

#include <QString>

namespace vellora {

// Access codes this run has seen (typed, stored or read back), so that any text a server
// sends can be cleared of them before it reaches the window or the log: a server whose
// refusal echoes the request would otherwise put the code on screen.
//
//   rememberSecret(code)  from then on, maskSecrets() hides it wherever it appears
//   maskSecrets(text)     every remembered code, and the value of any "accessCode" field
//                         written as JSON or as a form field, becomes ********
void rememberSecret(const QString &secret);
QString maskSecrets(const QString &text);

// Tests: forgets every remembered code.
void forgetSecretsForTesting();

inline constexpr QStringView maskedSecret = u"********";

} // namespace vellora
