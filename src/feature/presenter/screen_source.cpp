/*
 * Decides which screen takes which window and reports the machine's screens. planLayout() works on
 * the list alone, so made-up screens do as well as real ones. SystemScreens folds added, removed,
 * resized and primary-screen changes into one signal, after which listeners read screens() again
 * for a fresh list.
 */
#include "feature/presenter/screen_source.h"

#include <QGuiApplication>

namespace vellora {

PresenterLayout planLayout(const QList<PresenterScreen> &screens, int presenterScreen)
{
    if (screens.isEmpty())
        return {};
    const int own = qBound(0, presenterScreen, int(screens.size()) - 1);
    if (screens.size() == 1)
        return { own, -1 };
    // The first other screen gets the audience: with three screens and own 1, that is 0.
    for (int i = 0; i < screens.size(); ++i)
        if (i != own)
            return { i, own };
    return { own, -1 };
}

SystemScreens::SystemScreens(QObject *parent)
    : ScreenSource(parent)
{
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        emit screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenSource::screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &ScreenSource::screensChanged);
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
}

void SystemScreens::watch(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenSource::screensChanged);
}

QList<PresenterScreen> SystemScreens::screens() const
{
    QList<PresenterScreen> all;
    for (QScreen *screen : QGuiApplication::screens())
        all.append({ screen->name(), screen->geometry(), screen });
    return all;
}

} // namespace vellora
