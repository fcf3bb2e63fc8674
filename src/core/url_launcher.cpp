#include "core/url_launcher.h"

#include "core/logging.h"

#include <QDesktopServices>
#include <QUrl>

namespace vellora {

namespace {
std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> current;
    return current;
}

bool canOpen(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty()
        && (!url.host().isEmpty() || url.scheme() == u"mailto");
}
} // namespace

void setUrlOpenerForTesting(std::function<bool(const QUrl &)> replacement)
{
    opener() = std::move(replacement);
}

std::expected<void, QString> launchURL(const QString &address)
{
    if (address.isEmpty())
        return {};
    const QUrl url(address, QUrl::StrictMode);
    const bool opened = canOpen(url) && (opener() ? opener()(url) : QDesktopServices::openUrl(url));
    if (!opened) {
        const QString error = QStringLiteral("Could not launch ") + address;
        qCWarning(lcCore).noquote() << error;
        return std::unexpected(error);
    }
    return {};
}

} // namespace vellora
