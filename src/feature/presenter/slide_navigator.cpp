/*
 * Turns key presses into a slide index and tells the caller what came of each one. press() either
 * collects digits or picks a target, and it passes each target to goTo(), which clamps it and
 * answers Moved only when the index changes.
 */
#include "feature/presenter/slide_navigator.h"

#include <QtGlobal>

namespace vellora {

SlideNavigator::SlideNavigator(int count, int current)
{
    reset(count, current);
}

void SlideNavigator::reset(int count, int current)
{
    m_count = qMax(0, count);
    // An empty deck keeps index 0, since qBound() would otherwise get an upper bound of -1.
    m_current = m_count == 0 ? 0 : qBound(0, current, m_count - 1);
    m_typed.clear();
}

SlideNavigator::Result SlideNavigator::goTo(int index)
{
    if (m_count == 0)
        return Result::Stayed;
    // With 5 slides, 9 becomes 4 and -1 becomes 0, so press() can pass a step past either end
    // unchecked.
    const int next = qBound(0, index, m_count - 1);
    if (next == m_current)
        return Result::Stayed;
    m_current = next;
    return Result::Moved;
}

SlideNavigator::Result SlideNavigator::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Shortcuts with Ctrl or Alt belong to the window, not to the slides.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return Result::Ignored;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Six digits stay well inside int's range for toInt(); further ones are dropped.
        if (m_typed.size() < 6)
            m_typed.append(QChar(u'0' + (key - Qt::Key_0)));
        return Result::Stayed;
    }
    if (key == Qt::Key_Escape) {
        if (!m_typed.isEmpty()) {
            m_typed.clear();
            return Result::Stayed;
        }
        return Result::Leave;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_typed.isEmpty())
            return Result::Stayed;
        const int number = m_typed.toInt();
        m_typed.clear();
        // Typing 0 gives -1, which goTo() clamps to the first slide.
        return goTo(number - 1);
    }
    // A step forgets a half-typed number; other keys (a lone Shift) keep it.
    const QString typed = std::exchange(m_typed, QString());
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Space:
    case Qt::Key_PageDown:
        return goTo(m_current + 1);
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        return goTo(m_current - 1);
    case Qt::Key_Home:
        return goTo(0);
    case Qt::Key_End:
        return goTo(m_count - 1);
    default:
        m_typed = typed;
        return Result::Ignored;
    }
}

} // namespace vellora
