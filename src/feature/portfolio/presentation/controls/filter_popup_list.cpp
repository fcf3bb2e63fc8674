/*
 * Shows a list of text rows, some with check boxes, in a pop-up window and reports the number of
 * the row that was chosen. The constructor copies the rows into a model and a delegate paints
 * them; openBelow then sizes, places and shows the window and gives the list the focus. Mouse
 * clicks and keys end the same way: the window closes first and rowChosen follows. The ticks are
 * only a picture of the selection at creation, so the owner builds a new list for each opening.
 */
#include "feature/portfolio/presentation/controls/filter_popup_list.h"

#include "feature/portfolio/presentation/controls/control_icons.h"
#include "feature/portfolio/presentation/controls/filter_style.h"

#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vellora {

namespace {

class RowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return { option.rect.width(), FilterStyle::popupRowHeight };
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        painter->save();
        const QRect row = option.rect;
        painter->fillRect(row, Qt::white);
        // The row with the keyboard focus is tinted twice as strongly as one under the mouse, and
        // wins when both apply.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus))
            painter->fillRect(
                row, QColor(0, 0, 0, option.state & QStyle::State_HasFocus ? 28 : 14));
        QRect content = row.adjusted(FilterStyle::popupRowInset, 0, -FilterStyle::popupRowInset, 0);
        const QVariant check = index.data(Qt::CheckStateRole);
        // Only rows made with hasCheckBox carry a check state. For them the text moves right by
        // the 18 wide box and a gap of 12, so in a row that starts at 0 it begins at 46 instead of
        // 16.
        if (check.isValid()) {
            const QRectF box(content.left(), row.center().y() - 9 + 0.5, 18, 18);
            paintCheckBox(*painter, box, check.toInt() == Qt::Checked);
            content.setLeft(content.left() + 18 + 12);
        }
        painter->setFont(FilterStyle::rowFont());
        painter->setPen(Qt::black);
        // The row font is set above because the metrics used for shortening are those of the
        // painter's current font.
        const QString text = painter->fontMetrics().elidedText(
            index.data(Qt::DisplayRole).toString(), Qt::ElideRight, content.width());
        painter->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        painter->restore();
    }
};

} // namespace

FilterPopupList::FilterPopupList(const QList<Row> &rows, bool alwaysShowScrollBar, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_list(new QListView(this))
    , m_model(new QStandardItemModel(this))
{
    // The deletion happens later, from the event loop, which is why rowChosen can still be emitted
    // after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(u"filterPopupList"_qs);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    QPalette framePalette = palette();
    framePalette.setColor(QPalette::WindowText, QColor(0xBD, 0xBD, 0xBD));
    framePalette.setColor(QPalette::Window, Qt::white);
    setPalette(framePalette);
    setAutoFillBackground(true);

    for (const Row &row : rows) {
        auto *item = new QStandardItem(row.text);
        item->setEditable(false);
        if (row.hasCheckBox) {
            item->setCheckable(true);
            item->setCheckState(row.ticked ? Qt::Checked : Qt::Unchecked);
        }
        item->setData(row.text, Qt::AccessibleTextRole);
        m_model->appendRow(item);
    }
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setCursor(Qt::PointingHandCursor);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(
        alwaysShowScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    // The size is fixed from the row count here; rows added to the model later would not make the
    // list taller.
    m_list->setFixedSize(FilterStyle::popupWidth, listHeightFor(int(rows.size())));
    // The list has the focus while the pop-up is open, so its keys are caught through eventFilter.
    m_list->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);

    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const int row = index.row();
        // Closing comes before the signal: a receiver that calls setItems on the selector then
        // finds the list hidden and does not open it again. The row number is read before either.
        close();
        emit rowChosen(row);
    });
    // A current row from the start lets Enter or Space work without an arrow key first.
    if (m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0, 0));
    m_list->scrollToTop();
}

// Three rows give 150, six give 300 and eight are still held at 300; a negative count gives 0.
int FilterPopupList::listHeightFor(int rowCount)
{
    return qMin(FilterStyle::popupRowHeight * qMax(0, rowCount), FilterStyle::popupMaxHeight);
}

QRect FilterPopupList::rowRect(int row) const
{
    return m_list->visualRect(m_model->index(row, 0));
}

void FilterPopupList::openBelow(QWidget *anchor)
{
    QWidget *window = anchor->window();
    // The size must be settled before the limits below are worked out from width and height.
    adjustSize();
    const QPoint below = anchor->mapTo(window, QPoint(0, anchor->height()));
    const int x = qBound(0, below.x(), qMax(0, window->width() - width()));
    // In a window 800 high, a pop-up 300 high under an anchor that ends at 700 is moved up to 500.
    // If the pop-up is larger than the window, the limit becomes 0 and it starts at the window's
    // edge.
    const int y = qBound(0, below.y(), qMax(0, window->height() - height()));
    // A pop-up is a top-level window, so its position is given in screen coordinates.
    move(window->mapToGlobal(QPoint(x, y)));
    show();
    m_list->setFocus(Qt::PopupFocusReason);
}

bool FilterPopupList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->key() == Qt::Key_Space) {
            // In an empty list there is no current row and the number is -1. The key is then
            // swallowed without closing or choosing.
            const int row = m_list->currentIndex().row();
            if (row >= 0) {
                close();
                emit rowChosen(row);
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace vellora
