#pragma once

#include <QString>
#include <expected>
#include <functional>

class QUrl;

namespace vellora {

// Hands a web address to the system's default handler. The empty text does nothing. Only
// http and https addresses with a host are opened; anything else, or an address the
// system cannot open, fails with "Could not launch <address>", which also goes to the
// console since callers do not wait for it. An address refused for its kind is also told
// to the user in a notice, which names it.
std::expected<void, QString> launchURL(const QString &address);

// Whether an address that came from outside may be handed to the desktop's opener: a
// valid https address with a host, or http when allowHttp. file:, smb:, javascript:,
// custom schemes and local paths never are.
bool isOpenableWebAddress(const QUrl &url, bool allowHttp = true);

// Replaces the system opener (tests); an empty function restores it.
void setUrlOpenerForTesting(std::function<bool(const QUrl &)> opener);

} // namespace vellora
