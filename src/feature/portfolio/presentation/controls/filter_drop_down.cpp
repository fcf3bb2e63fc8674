/*
 * Draws a labelled box that shows the current filter value and opens a list of choices under it.
 * The box forwards clicks and keys to its selector, whose openPopup asks the subclass for a list
 * through makePopup, places it and keeps a guarded pointer to it. A chosen row comes back by
 * number and is turned into an item text, which goes out through onChanged. The single-choice
 * selector leaves its own value alone and waits for setSelectedItem; the multiple-choice one
 * updates its selection first and then reports it.
 */
#include "feature/portfolio/presentation/controls/filter_drop_down.h"

#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/controls/control_icons.h"
#include "feature/portfolio/presentation/controls/filter_popup_list.h"
#include "feature/portfolio/presentation/controls/filter_style.h"
#include "widgets/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellora {

namespace {
const QString allItem = u"All"_qs;
} // namespace

// The rounded box of a selector: the current value and a drop-down arrow.
class SelectorBox final : public QWidget
{
public:
    SelectorBox(FilterSelector *selector, QWidget *parent)
        : QWidget(parent)
        , m_selector(selector)
    {
        setFixedHeight(FilterStyle::boxHeight);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(u"selectorBox"_qs);
        setFont(FilterStyle::valueFont());
        setMinimumWidth(40);
    }

    QSize sizeHint() const override { return { 150, FilterStyle::boxHeight }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        // The cap at half the height gives round ends: at 45 high the radius is at most 22.5, even
        // when r(30) is larger.
        const double radius = qMin(r(30), box.height() / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(FilterStyle::boxColor());
        painter.drawRoundedRect(box, radius, radius);
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent(), 2));
            painter.setBrush(Qt::NoBrush);
            // The 2 wide pen is centred on its path, so the ring is drawn 1 inside the edge to
            // stay within the widget; the radius shrinks by the same 1 to follow the fill.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        const double left = w(10);
        const double arrowSide = 24;
        const QRectF arrow(
            box.right() - left - arrowSide, box.center().y() - arrowSide / 2, arrowSide, arrowSide);
        paintDropDownArrow(painter, arrow, Qt::white);
        // The text gets what the arrow leaves. In a box 150 wide with w(10) at 10 the arrow starts
        // at 116 and the text is 102 wide; at the minimum width of 40 the sum is -8, so it is held
        // at 0.
        const QRectF text(left, 0, qMax(0.0, arrow.left() - left - 4), box.height());
        painter.setFont(FilterStyle::valueFont());
        painter.setPen(Qt::white);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(
                m_selector->currentValue(), Qt::ElideRight, int(text.width())));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must also fall inside the box, so a press that is dragged off it opens
        // nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_selector->openPopup();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool open = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter
            || (event->key() == Qt::Key_Down && event->modifiers() & Qt::AltModifier);
        if (open)
            m_selector->openPopup();
        else
            QWidget::keyPressEvent(event);
    }

private:
    FilterSelector *m_selector;
};

// currentValue is still pure virtual while this constructor runs, so refresh must not be called
// here; each subclass calls it at the end of its own constructor. The layout has to be in place
// before applyScale, which casts and uses it.
FilterSelector::FilterSelector(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_box(new SelectorBox(this, this))
{
    m_label->setFont(FilterStyle::labelFont());
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(labelPalette);
    m_label->setObjectName(u"selectorLabel"_qs);
    // A narrow window cuts the label rather than growing the bar.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setMinimumWidth(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_box);
    applyScale();
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, [this] { applyScale(); });
}

void FilterSelector::applyScale()
{
    static_cast<QVBoxLayout *>(layout())->setSpacing(qRound(h(5)));
    m_box->update();
}

QString FilterSelector::label() const
{
    return m_label->text();
}

QWidget *FilterSelector::box() const
{
    return m_box;
}

// To be called after each change of the value: it renews both the drawn text and the name given to
// screen readers, such as "Domains: All".
void FilterSelector::refresh()
{
    m_box->setAccessibleName(label() + u": "_qs + currentValue());
    m_box->update();
}

FilterPopupList *FilterSelector::openPopup()
{
    // A list from an earlier opening is closed first, so that at most one is up for this selector.
    // The pointer clears itself when the closed list is deleted.
    if (m_popup)
        m_popup->close();
    m_popup = makePopup();
    m_popup->setAccessibleName(label());
    m_popup->openBelow(m_box);
    return m_popup;
}

// ---- single choice ----

FilterSingleSelectDropDown::FilterSingleSelectDropDown(const QString &label, QWidget *parent)
    : FilterSelector(label, parent)
{
    refresh();
}

void FilterSingleSelectDropDown::setItems(const QStringList &items)
{
    // Equal items leave an open list undisturbed, with its current row and scroll position.
    if (items == m_items)
        return;
    m_items = items;
    // An open list shows the new choices; a row chosen in it must mean what it shows.
    if (popup() && popup()->isVisible())
        openPopup();
}

void FilterSingleSelectDropDown::setSelectedItem(const QString &selectedItem)
{
    m_selectedItem = selectedItem;
    refresh();
}

QString FilterSingleSelectDropDown::currentValue() const
{
    // An empty selection and the text "All" look the same on the face.
    return m_selectedItem.isEmpty() ? allItem : m_selectedItem;
}

FilterPopupList *FilterSingleSelectDropDown::makePopup()
{
    QList<FilterPopupList::Row> rows;
    for (const QString &item : std::as_const(m_items))
        rows.append({ item.isEmpty() ? allItem : item, false, false });
    auto *popup = new FilterPopupList(rows, false, window());
    // The handler keeps a copy of the items this list was built from, so a row number still finds
    // the text the user saw if m_items changes meanwhile.
    connect(popup, &FilterPopupList::rowChosen, this, [this, items = m_items](int row) {
        if (row < 0 || row >= items.size())
            return;
        // The first row is always sent as "All", whatever its stored text.
        const QString chosen = row == 0 && items.at(row).isEmpty() ? allItem : items.at(row);
        if (onChanged)
            onChanged(chosen);
    });
    return popup;
}

// ---- multiple choice ----

FilterMultiSelectDropDown::FilterMultiSelectDropDown(
    const QString &label, const QStringList &selectedItems, QWidget *parent)
    : FilterSelector(label, parent)
    , _selectedItems(selectedItems)
{
    refresh();
}

void FilterMultiSelectDropDown::setItems(const QStringList &items)
{
    if (items == m_items)
        return;
    m_items = items;
    // A closed list may exist for a moment until it is deleted, so visibility is tested as well as
    // the pointer.
    if (popup() && popup()->isVisible())
        openPopup();
}

QStringList FilterMultiSelectDropDown::shownItems() const
{
    // With items All, A and B and a selection of A and C, the rows are All, A, B, C. "All" itself
    // is never added here; it is a row only when the items contain it.
    QStringList shown = m_items;
    for (const QString &item : _selectedItems) {
        if (item != allItem && !shown.contains(item))
            shown.append(item);
    }
    return shown;
}

QString FilterMultiSelectDropDown::currentValue() const
{
    // The texts are joined first, so capitalize gets the whole line and not one item at a time.
    return _selectedItems.isEmpty() ? allItem : capitalize(_selectedItems.join(u", "_qs));
}

void FilterMultiSelectDropDown::chooseRow(int row)
{
    const QStringList shown = shownItems();
    if (row >= 0 && row < shown.size())
        chooseItem(shown.at(row));
}

// Starting from All, choosing A gives A, then B gives A and B, then A again gives B, and B again
// gives an empty selection, which the face shows as All. The face is refreshed before onChanged
// runs, so the callback finds it up to date.
void FilterMultiSelectDropDown::chooseItem(const QString &item)
{
    if (item == allItem) {
        _selectedItems = { allItem };
    } else {
        _selectedItems.removeAll(allItem);
        if (_selectedItems.contains(item))
            _selectedItems.removeAll(item);
        else
            _selectedItems.append(item);
    }
    refresh();
    if (onChanged)
        onChanged(_selectedItems);
}

FilterPopupList *FilterMultiSelectDropDown::makePopup()
{
    // The handler below looks rows up in this same copy. It holds the items as they were given,
    // while the rows show them capitalized, so the selection is compared and stored in the
    // original spelling.
    const QStringList shown = shownItems();
    QList<FilterPopupList::Row> rows;
    for (const QString &item : shown) {
        // "All" gets no check box; choosing it replaces the whole selection instead of ticking one
        // more item.
        const bool isAll = item == allItem;
        rows.append({ isAll ? item : capitalize(item), !isAll, _selectedItems.contains(item) });
    }
    auto *popup = new FilterPopupList(rows, true, window());
    connect(popup, &FilterPopupList::rowChosen, this, [this, shown](int row) {
        if (row >= 0 && row < shown.size())
            chooseItem(shown.at(row));
    });
    return popup;
}

} // namespace vellora
