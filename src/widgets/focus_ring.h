#pragma once

#include <QWidget>

namespace vellora {

// The focus colour round a widget that has the keyboard, drawn over it so that it takes no
// space from the widget's content (the details' scroll area, which scrolls by keyboard).
class FocusRing final : public QWidget
{
public:
    // Lives beside the target, in its parent, and goes with it.
    explicit FocusRing(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_target;
};

} // namespace vellora
