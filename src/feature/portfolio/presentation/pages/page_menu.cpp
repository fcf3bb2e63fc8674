/*
 * Shows a list of entries as a pop-up window, painted and hit-tested by hand without child
 * widgets. sizeHint(), entryRect() and indexAt() share one geometry, so painting and mouse
 * handling agree on where a row lies. Keys and mouse movement both steer m_current, the
 * highlighted row, and both ways of choosing end in choose(), which closes the menu before it
 * reports the value. The menu deletes itself on closing, so it is made anew for each opening.
 */
#include "feature/portfolio/presentation/pages/page_menu.h"

#include "widgets/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

namespace vellora {

namespace {
constexpr int padding = 16;
constexpr int iconGap = 12;
constexpr int border = 1;
constexpr double radius = 8;
constexpr int menuMinimumWidth = 140;
} // namespace

QFont PageMenu::labelFont()
{
    return Theme::font(16, 600);
}

PageMenu::PageMenu(QList<Entry> entries, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_entries(std::move(entries))
{
    setObjectName(QStringLiteral("pageMenu"));
    // Lets the corners outside the rounded frame show what lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, move events arrive only while a mouse button is held, and the highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(labelFont());
    // The first entry starts highlighted, so Enter works at once; -1 stands for an empty menu, and
    // choose() ignores it.
    m_current = m_entries.isEmpty() ? -1 : 0;
    resize(sizeHint());
}

QSize PageMenu::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    int widest = 0;
    for (const Entry &entry : m_entries)
        widest = qMax(widest, metrics.horizontalAdvance(entry.label));
    // A label 100 wide gives 32 + 16 + 12 + 100 + 2 = 162; one of 60 gives 122 and is raised to
    // the minimum of 140. The height of two entries is 2 * 48 + 10 = 106.
    const int width
        = qMax(menuMinimumWidth, 2 * padding + iconSize + iconGap + widest + 2 * border);
    return QSize(width, int(m_entries.size()) * entryHeight + 2 * (border + 4));
}

QRect PageMenu::entryRect(int index) const
{
    // Rows start 5 below the top edge, border plus 4, so row 0 begins at 5 and row 1 at 53.
    // sizeHint() counts the same 5 at both ends; change them together.
    return QRect(border, border + 4 + index * entryHeight, width() - 2 * border, entryHeight);
}

int PageMenu::indexAt(const QPoint &point) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (entryRect(i).contains(point))
            return i;
    }
    return -1;
}

void PageMenu::popup(QWidget *button)
{
    resize(sizeHint());
    // With the button's right edge at 1000 and a menu 140 wide, the right edge is aimed at 995 and
    // the left one at 855.
    const QPoint topRight = button->mapToGlobal(QPoint(button->width(), 0)) + offset;
    QPoint position(topRight.x() - width(), topRight.y());
    // Like the rest of the page, the menu stays inside the window.
    QRect available(button->window()->mapToGlobal(QPoint()), button->window()->size());
    if (QScreen *screen = button->screen())
        available = available.intersected(screen->availableGeometry());
    if (available.width() >= width() && available.height() >= height()) {
        position.setX(std::clamp(position.x(), available.left(), available.right() - width()));
        position.setY(std::clamp(position.y(), available.top(), available.bottom() - height()));
    }
    move(position);
    show();
    setFocus(Qt::PopupFocusReason);
}

void PageMenu::choose(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    // Closing schedules the menu's deletion, so the value and the callback are copied first and no
    // member is touched afterwards.
    const QString value = m_entries[index].value;
    auto selected = onSelected;
    close();
    if (selected)
        selected(value);
}

void PageMenu::keyPressEvent(QKeyEvent *event)
{
    const int count = int(m_entries.size());
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Tab:
        // Both directions wrap: of three entries, Down from 2 gives 0 and Up from 0 gives (0 + 3 -
        // 1) % 3 = 2. An empty menu must not reach the modulo.
        m_current = count ? (m_current + 1) % count : -1;
        update();
        return;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
        m_current = count ? (m_current + count - 1) % count : -1;
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(m_current);
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PageMenu::mouseMoveEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    // Off the rows the highlight stays where it was, so the keyboard still has a starting point.
    if (index >= 0 && index != m_current) {
        m_current = index;
        update();
    }
}

void PageMenu::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    if (index >= 0)
        choose(index);
}

void PageMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Half a pixel inwards, so that the one-pixel border runs along pixel centres and stays crisp.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(frame, Theme::dark());
    painter.setClipPath(frame);
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        const QRect row = entryRect(i);
        if (i == m_current)
            painter.fillRect(row, QColor(255, 255, 255, 28));
        const QRectF icon(
            row.left() + padding, row.center().y() - iconSize / 2.0 + 0.5, iconSize, iconSize);
        entry.icon(painter, icon, entry.iconColor);
        painter.setPen(Qt::white);
        painter.setFont(labelFont());
        painter.drawText(QRect(int(icon.right()) + iconGap, row.top(),
                             row.right() - int(icon.right()) - iconGap, row.height()),
            Qt::AlignLeft | Qt::AlignVCenter, entry.label);
    }
    // The border is centred on the clip path, so with the clip still on its outer half would be
    // cut away.
    painter.setClipping(false);
    painter.setPen(QPen(Qt::white, border));
    painter.drawPath(frame);
}

} // namespace vellora
