/*
 * Wraps a frameless, transparent line edit and an icon in a box that this widget paints itself.
 * Focus and typing belong to the inner edit; the outer widget watches its focus changes to repaint
 * the outline and passes on clicks that land beside it.
 */
#include "feature/login/outlined_field.h"

#include "core/screen_util.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace vellora {

OutlinedField::OutlinedField(IconPainter icon, const QString &hint, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_iconLabel(new QLabel(this))
    , m_edit(new QLineEdit(this))
{
    m_edit->setPlaceholderText(hint);
    m_edit->setFrame(false);
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::dark());
    palette.setColor(QPalette::PlaceholderText, Theme::grey());
    m_edit->setPalette(palette);
    // The focus events go to the inner edit, so without this filter the outline would not follow
    // them.
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    setCursor(Qt::IBeamCursor);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_edit, 1);
    // Comes last, since it reads layout(), which is null until the row above exists.
    applyScale();
}

void OutlinedField::applyScale()
{
    const int iconSize = qRound(sp(22));
    // Drawn anew at the new size, as stretching the old pixmap would blur it.
    m_iconLabel->setPixmap(m_icon(Theme::grey(), iconSize).pixmap(iconSize, iconSize));
    m_iconLabel->setFixedSize(iconSize, iconSize);
    m_edit->setFont(Theme::font(sp(16)));
    auto *row = static_cast<QHBoxLayout *>(layout());
    const int vertical = qRound(sp(14));
    row->setContentsMargins(qRound(sp(14)), vertical, qRound(sp(14)), vertical);
    row->setSpacing(qRound(sp(12)));
    update();
}

bool OutlinedField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void OutlinedField::mousePressEvent(QMouseEvent *)
{
    m_edit->setFocus(Qt::MouseFocusReason);
}

void OutlinedField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = m_edit->hasFocus();
    const double pen = focused ? 2 : 1;
    QPainterPath outline;
    // A stroke is centred on its path, so the box shrinks by half the pen: 1 pixel for the focused
    // pen of 2, keeping the outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    outline.addRoundedRect(box, r(10), r(10));
    painter.fillPath(outline, Qt::white);
    painter.setPen(QPen(focused ? Theme::dark() : Theme::grey(), pen));
    painter.drawPath(outline);
}

} // namespace vellora
