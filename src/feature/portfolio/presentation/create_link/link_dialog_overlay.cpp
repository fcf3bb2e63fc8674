/*
 * Covers a screen with a dimmed layer and centres one dialog box on it. Construction takes over
 * the box, watches the screen and its window for resizes, and moves focus inside; Escape or a
 * press beside the box then goes through dismiss() to close(). m_closed makes the ending happen
 * once, whichever path comes first.
 */
#include "feature/portfolio/presentation/create_link/link_dialog_overlay.h"

#include "widgets/reachable.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace vellora {

LinkDialogOverlay::LinkDialogOverlay(
    QWidget *screen, QWidget *box, std::function<QSize(QSize)> size)
    : QWidget(screen)
    , m_screen(screen)
    , m_box(box)
    , m_size(std::move(size))
{
    setObjectName(QStringLiteral("linkDialogOverlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    // Read before any focus moves, so that close() can give focus back to the widget that had it.
    m_focusBefore = QApplication::focusWidget();
    box->setParent(this);
    screen->installEventFilter(this);
    if (QWidget *window = screen->window(); window != screen)
        window->installEventFilter(this);
    relayout();
    show();
    raise();
    box->show();
    // Focus goes into the dialog so that keys reach it and not the screen below.
    QWidget *first = box->focusProxy() ? box->focusProxy() : box->nextInFocusChain();
    if (first && box->isAncestorOf(first))
        first->setFocus(Qt::PopupFocusReason);
    else
        box->setFocus(Qt::PopupFocusReason);
}

QSize LinkDialogOverlay::windowSizeOf(const QWidget *screen)
{
    return screen ? screen->window()->size() : QSize();
}

void LinkDialogOverlay::close()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    // Deleted later because close() may run inside one of this widget's own event handlers.
    deleteLater();
}

void LinkDialogOverlay::dismiss()
{
    if (m_closed)
        return;
    close();
    emit dismissed();
}

bool LinkDialogOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && !m_closed)
        relayout();
    return QWidget::eventFilter(watched, event);
}

bool LinkDialogOverlay::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog; the screen below stays out of reach while it is up.
    return moveFocusWithin(m_box, next);
}

void LinkDialogOverlay::relayout()
{
    if (!m_screen)
        return;
    setGeometry(m_screen->rect());
    // The size is asked for the window but capped to the overlay: 400 by 900 over a 1000 by 700
    // screen becomes 400 by 700.
    const QSize size = m_size(windowSizeOf(m_screen)).boundedTo(this->size());
    m_box->setGeometry(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void LinkDialogOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Keys the dialog did not use stop here: the screen below is not to act on them.
    event->accept();
}

void LinkDialogOverlay::mousePressEvent(QMouseEvent *event)
{
    // The box is a child of the overlay, so its geometry and the event's position share one
    // coordinate system.
    if (!m_box->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void LinkDialogOverlay::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

} // namespace vellora
