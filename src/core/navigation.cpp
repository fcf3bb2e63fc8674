#include "core/navigation.h"

#include "core/secret_masking.h"

#include <QTimer>

namespace vellora {

NavigatorKey &navigatorKey()
{
    static NavigatorKey key;
    return key;
}

std::chrono::milliseconds snackBarDuration(const QString &text)
{
    return std::chrono::milliseconds(1500 + 40 * text.toUcs4().size());
}

void showSnackBar(Navigator *position, const QString &text, const QColor &backgroundColor)
{
    // Notices carry the server's words more often than not.
    if (position)
        position->showNotice(maskSecrets(text), backgroundColor);
}

void afterCurrentFrame(QObject *context, std::function<void()> step)
{
    // A queued call runs once the event loop has finished the current round, which is
    // where the pending paint of the current frame happens.
    QTimer::singleShot(0, context, std::move(step));
}

} // namespace vellora
