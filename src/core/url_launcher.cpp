#include "core/url_launcher.h"

#include "core/logging.h"
#include "core/navigation.h"

#include <QDesktopServices>
#include <QUrl>

namespace vellora {

namespace {
std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> current;
    return current;
}

} // namespace

// Addresses come from the server. Handing a file:, smb: or custom-scheme address to the
// system's handler could open local files, network shares or other applications, so only
// web addresses with a host go through.
bool isOpenableWebAddress(const QUrl &url, bool allowHttp)
{
    const QString scheme = url.scheme(); // QUrl keeps schemes lower-cased
    return url.isValid() && (scheme == u"https" || (allowHttp && scheme == u"http"))
        && !url.host().isEmpty();
}

void setUrlOpenerForTesting(std::function<bool(const QUrl &)> replacement)
{
    opener() = std::move(replacement);
}

std::expected<void, QString> launchURL(const QString &address)
{
    if (address.isEmpty())
        return {};
    const QUrl url(address, QUrl::StrictMode);
    const bool openable = isOpenableWebAddress(url);
    if (!openable) {
        // Said to the user: the badge or link they chose did nothing, and why.
        showSnackBar(currentContext(),
            QStringLiteral("Not opened: \"%1\" is not a web address.")
                .arg(address.size() > 120 ? address.left(117) + QStringLiteral("...") : address));
    }
    const bool opened = openable && (opener() ? opener()(url) : QDesktopServices::openUrl(url));
    if (!opened) {
        const QString error = QStringLiteral("Could not launch ") + address;
        qCWarning(lcCore).noquote() << error;
        return std::unexpected(error);
    }
    return {};
}

} // namespace vellora
