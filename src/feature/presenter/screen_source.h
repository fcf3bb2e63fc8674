#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>

namespace vellora {

struct PresenterScreen
{
    QString name;
    QRect geometry;
    QPointer<QScreen> screen; // null for screens a test makes up
};

// Where the presenter's windows go: with two screens or more the audience gets one that
// is not the presenter's and the console goes on the presenter's; with one, the slide
// alone goes there.
struct PresenterLayout
{
    int audience = -1;
    int console = -1; // -1: no console
};

// presenterScreen: the index of the screen that holds the main window.
PresenterLayout planLayout(const QList<PresenterScreen> &screens, int presenterScreen);

// The screens the presenter may use, and news of screens plugged in or out.
class ScreenSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<PresenterScreen> screens() const = 0;
    // Made-up screens cannot take a full-screen window; their windows get the geometry.
    virtual bool showsFullScreen() const { return true; }

signals:
    void screensChanged();
};

// The machine's own screens.
class SystemScreens final : public ScreenSource
{
    Q_OBJECT

public:
    explicit SystemScreens(QObject *parent = nullptr);

    QList<PresenterScreen> screens() const override;

private:
    void watch(QScreen *screen);
};

} // namespace vellora
