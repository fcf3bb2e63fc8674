/*
 * Draws a frame over a target widget while that widget has the focus, by watching the target's
 * events and copying its geometry; it never consumes those events.
 */
#include "widgets/focus_ring.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QPainter>

namespace vellora {

FocusRing::FocusRing(QWidget *target)
    : QWidget(target->parentWidget())
    , m_target(target)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    hide();
}

bool FocusRing::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        setGeometry(m_target->geometry());
        raise();
        show();
        break;
    case QEvent::FocusOut:
    case QEvent::Hide:
        hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        setGeometry(m_target->geometry());
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(Theme::accent(), 2));
    // The pen is centred on the path, so insetting by 1, half its width, keeps the whole 2-pixel
    // stroke inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

} // namespace vellora
