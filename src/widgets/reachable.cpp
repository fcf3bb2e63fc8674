#include "widgets/reachable.h"

#include <QWidget>

namespace vellora {

bool isReachable(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return false;
    QWidget *window = widget->window();
    if (window == widget)
        return true;
    QWidget *top = window->childAt(widget->mapTo(window, widget->rect().center()));
    return top && (top == widget || widget->isAncestorOf(top));
}

} // namespace vellora
