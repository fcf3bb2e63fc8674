#pragma once

#include <QString>
#include <Qt>

namespace vellora {

// The presenter's keys, as presentation clickers send them:
//
//   Right, Down, Space, Page Down   next slide
//   Left, Up, Page Up               previous slide
//   Home, End                       first, last slide
//   digits then Enter               that slide (1-based); out of range goes to the nearest
//   Escape                          forgets typed digits; with none typed, leaves
//
// Stepping stops at the first and the last slide.
class SlideNavigator final
{
public:
    enum class Result { Ignored, Moved, Stayed, Leave };

    explicit SlideNavigator(int count = 0, int current = 0);

    void reset(int count, int current);
    int count() const { return m_count; }
    int current() const { return m_current; }
    // The digits typed so far, "" when none.
    QString typed() const { return m_typed; }

    Result press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    Result goTo(int index);

private:
    int m_count = 0;
    int m_current = 0;
    QString m_typed;
};

} // namespace vellora
