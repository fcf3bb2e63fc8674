/*
 * Uses Qt's hit test at a widget's centre and its focus chain to tell whether a widget is
 * uncovered and to step the keyboard within a box.
 */
#include "widgets/reachable.h"

#include <QApplication>
#include <QWidget>

namespace vellora {

bool isReachable(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return false;
    QWidget *window = widget->window();
    if (window == widget)
        return true;
    // childAt() returns the deepest child there, so a hit on something inside the widget counts as
    // well.
    QWidget *top = window->childAt(widget->mapTo(window, widget->rect().center()));
    return top && (top == widget || widget->isAncestorOf(top));
}

bool moveFocusWithin(QWidget *box, bool next)
{
    QWidget *current = QApplication::focusWidget();
    if (!current || !box->isAncestorOf(current))
        current = box;
    QWidget *candidate = current;
    // The focus chain is a ring through the whole window, so widgets outside the box are stepped
    // over and the walk ends back at its start.
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != box && box->isAncestorOf(candidate) && candidate->isVisibleTo(box)
            && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != current);
    return false;
}

} // namespace vellora
