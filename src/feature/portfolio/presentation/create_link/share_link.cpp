#include "feature/portfolio/presentation/create_link/share_link.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcShare, "vellora.portfolio.links")

std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> current;
    return current;
}

} // namespace

void setShareOpenerForTesting(std::function<bool(const QUrl &)> replacement)
{
    opener() = std::move(replacement);
}

QUrl shareMailUrl(const QString &text)
{
    // Everything but the unreserved characters is escaped, so that "&", "#", "+" and
    // blanks in the text reach the message body unchanged and cannot start another field.
    return QUrl::fromEncoded("mailto:?body=" + QUrl::toPercentEncoding(text), QUrl::StrictMode);
}

bool shareText(const QString &text)
{
    const QUrl url = shareMailUrl(text);
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcShare) << "No e-mail client took the shared link";
    return opened;
}

} // namespace vellora
