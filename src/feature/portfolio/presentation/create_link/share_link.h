#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace vellora {

// Hands a text to the system's share facility. Qt has no share sheet on the desktop, so
// the text goes to the user's e-mail client as the body of a new message (a mailto:
// address); a platform with a share facility in Qt would hand it over here instead.
// Returns false when nothing could take the text.
bool shareText(const QString &text);

// The mailto: address that opens a new message whose body is exactly text.
QUrl shareMailUrl(const QString &text);

// Replaces the system opener used by shareText (tests); an empty function restores it.
void setShareOpenerForTesting(std::function<bool(const QUrl &)> opener);

} // namespace vellora
