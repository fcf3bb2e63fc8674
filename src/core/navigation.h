#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>

namespace vellora {

// The root navigator, as code without a screen of its own sees it: it shows notices and
// changes the route. The router of the window implements it.
class Navigator : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Replaces the whole page stack (dialogs and pages above close with it).
    virtual void go(const QString &path) = 0;
    // Shows a notice along the bottom of the window, replacing the one shown.
    virtual void showNotice(const QString &text, const QColor &backgroundColor) = 0;
};

// Holds the root navigator once the window exists (null before that and after it is gone).
class NavigatorKey final
{
public:
    Navigator *currentState() const { return m_navigator.data(); }
    void attach(Navigator *navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

NavigatorKey &navigatorKey();

// The root navigator's position, for code that has no screen: null before the first
// screen exists.
inline Navigator *currentContext()
{
    return navigatorKey().currentState();
}

inline const QColor noticeGrey { 0x61, 0x61, 0x61 };
inline const QColor noticeRed { 0xD3, 0x2F, 0x2F };

// How long a notice stays: 1500 ms plus 40 ms for every character.
std::chrono::milliseconds snackBarDuration(const QString &text);

// Shows a notice at the given navigator (usually currentContext()); nothing when null.
void showSnackBar(
    Navigator *position, const QString &text, const QColor &backgroundColor = noticeGrey);

// Runs after the current frame has been drawn.
void afterCurrentFrame(QObject *context, std::function<void()> step);

} // namespace vellora
