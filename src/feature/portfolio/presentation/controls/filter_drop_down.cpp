/*
 * Builds labelled selector boxes that open a list of choices, in a single-choice and a
 * multiple-choice form, and describes both to screen readers. The base class owns the label and
 * the painted box; a click, a key or an accessibility action on the box ends in openPopup(), which
 * asks the subclass for a fresh list. The box and the accessibility objects keep no copy of the
 * value but ask the selector whenever they need it, so a subclass calls refresh() after changing
 * its selection. A chosen row leaves through onChanged: the single form only reports it and waits
 * for setSelectedItem(), while the multiple form updates its own selection first.
 */
#include "feature/portfolio/presentation/controls/filter_drop_down.h"

#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/controls/control_icons.h"
#include "feature/portfolio/presentation/controls/filter_popup_list.h"
#include "feature/portfolio/presentation/controls/filter_style.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Stands for "no restriction": shown in place of an empty value, and in the multiple form the item
// that replaces all others.
const QString allItem = u"All"_qs;
} // namespace

// The rounded box of a selector: the current value and a drop-down arrow.
class SelectorBox final : public QWidget
{
public:
    // The selector must also be the parent widget, because selectorAccessibleFactory finds the
    // selector through parentWidget().
    SelectorBox(FilterSelector *selector, QWidget *parent)
        : QWidget(parent)
        , m_selector(selector)
    {
        setFixedHeight(FilterStyle::boxHeight);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // selectorAccessibleFactory recognises the box by this exact name; with another one the
        // box would lose its combo box description.
        setObjectName(u"selectorBox"_qs);
        setFont(FilterStyle::valueFont());
        // The box may shrink from its hinted 150 pixels down to 40; paintEvent then shortens the
        // text.
        setMinimumWidth(40);
    }

    QSize sizeHint() const override { return { 150, FilterStyle::boxHeight }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        // Capped at half the height, where the ends become half circles: a scaled radius of 30 on
        // a box 48 high would give 24.
        const double radius = qMin(r(30), box.height() / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(FilterStyle::boxColor());
        painter.drawRoundedRect(box, radius, radius);
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent(), 2));
            painter.setBrush(Qt::NoBrush);
            // A 2-pixel pen is centred on its path, so the ring is inset by 1 to keep the whole
            // stroke inside the widget; the radius shrinks by the same 1 to stay parallel to the
            // edge.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        const double left = w(10);
        const double arrowSide = 24;
        const QRectF arrow(
            box.right() - left - arrowSide, box.center().y() - arrowSide / 2, arrowSide, arrowSide);
        paintDropDownArrow(painter, arrow, Qt::white);
        // With w(10) at 10, a box 150 wide puts the arrow at 116 and leaves 116 - 10 - 4 = 102 for
        // the text. At 40 wide the sum is -8, which the lower bound turns into 0.
        const QRectF text(left, 0, qMax(0.0, arrow.left() - left - 4), box.height());
        painter.setFont(FilterStyle::valueFont());
        painter.setPen(Qt::white);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(
                m_selector->currentValue(), Qt::ElideRight, int(text.width())));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the box and released outside it opens nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_selector->openPopup();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Down counts only together with Alt, the binding SelectorAccessible announces. Plain Down
        // and other keys go to QWidget, which leaves them for the parent.
        const bool open = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter
            || (event->key() == Qt::Key_Down && event->modifiers() & Qt::AltModifier);
        if (open)
            m_selector->openPopup();
        else
            QWidget::keyPressEvent(event);
    }

private:
    // A plain pointer is enough here, since the selector is the parent that deletes the box.
    FilterSelector *m_selector;
};

namespace {

// One choice of a selector's list, read from the selector at every question.
class ChoiceAccessible final : public QAccessibleInterface
{
public:
    ChoiceAccessible(FilterSelector *selector, int row)
        : m_selector(selector)
        , m_row(row)
    {
    }

    // A row can outlive its choice: row 4 turns invalid when the list shrinks to 3, and text() and
    // state() then answer with empty values.
    bool isValid() const override { return m_selector && m_row < m_selector->choices().size(); }
    // A choice has no QObject behind it, so Qt cannot look it up by object;
    // SelectorAccessible::child() registers it by id instead.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_selector ? QAccessible::queryAccessibleInterface(m_selector->box()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return m_selector->choices().at(m_row).text;
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override
    {
        return m_selector && m_selector->allowsSeveral() ? QAccessible::CheckBox
                                                         : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid())
            return st;
        const bool chosen = m_selector->choices().at(m_row).chosen;
        // Not on screen until the list is open; a reader lists them from the closed box.
        st.invisible = !(m_selector->popup() && m_selector->popup()->isVisible());
        st.selectable = true;
        st.selected = chosen;
        if (m_selector->allowsSeveral()) {
            st.checkable = true;
            st.checked = chosen;
        }
        return st;
    }

private:
    // Guarded, because this object lives in Qt's accessibility cache and may still be asked after
    // the selector is gone.
    QPointer<FilterSelector> m_selector;
    int m_row;
};

// A selector's box as what it is: a combo box named after its label, whose value is the
// current choice and whose children are the choices; it can be opened by an action.
class SelectorAccessible final : public QAccessibleWidget
{
public:
    SelectorAccessible(QWidget *box, FilterSelector *selector)
        : QAccessibleWidget(box, QAccessible::ComboBox)
        , m_selector(selector)
    {
    }
    // Registered choices belong to Qt's accessibility cache, not to this object, so they have to
    // be removed there by id or they would outlive the box they describe.
    ~SelectorAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_choices))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (!m_selector)
            return QAccessibleWidget::text(t);
        if (t == QAccessible::Name)
            return m_selector->label();
        if (t == QAccessible::Value)
            return m_selector->currentValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.hasPopup = true;
        st.expandable = true;
        st.expanded = m_selector && m_selector->popup() && m_selector->popup()->isVisible();
        st.collapsed = !st.expanded;
        if (m_selector && m_selector->allowsSeveral())
            st.multiSelectable = true;
        return st;
    }

    int childCount() const override { return m_selector ? int(m_selector->choices().size()) : 0; }
    // Creates a choice at the first request and remembers its id, so later requests for that index
    // return the same object. An entry whose index lies beyond a shortened list stays stored, but
    // the range check keeps it from being handed out until the list is long enough again.
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto found = m_choices.constFind(index); found != m_choices.cend())
            return QAccessible::accessibleInterface(*found);
        auto *choice = new ChoiceAccessible(m_selector.data(), index);
        m_choices.insert(index, QAccessible::registerAccessibleInterface(choice));
        return choice;
    }
    // Searches only the choices child() has already created; for anything else the answer is -1.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }

    QStringList actionNames() const override { return { showMenuAction(), pressAction() }; }
    void doAction(const QString &name) override
    {
        if (m_selector && (name == showMenuAction() || name == pressAction()))
            m_selector->openPopup();
    }
    QStringList keyBindingsForAction(const QString &) const override
    {
        return { QStringLiteral("Alt+Down") };
    }

private:
    QPointer<FilterSelector> m_selector;
    // From choice index to registered id; mutable because the const child() fills it on demand.
    mutable QHash<int, QAccessible::Id> m_choices;
};

// Qt offers objects of many kinds to an installed factory, so null is the answer for whatever is
// not a selector's box and leaves it to the other factories.
QAccessibleInterface *selectorAccessibleFactory(const QString &className, QObject *object)
{
    // The box has no meta-object of its own: it is known by its name and its selector.
    if (className != u"QWidget"_qs || !object || !object->isWidgetType()
        || object->objectName() != u"selectorBox"_qs)
        return nullptr;
    auto *box = static_cast<QWidget *>(object);
    auto *selector = qobject_cast<FilterSelector *>(box->parentWidget());
    return selector ? new SelectorAccessible(box, selector) : nullptr;
}

} // namespace

FilterSelector::FilterSelector(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_box(new SelectorBox(this, this))
{
    // The initialiser of a static runs a single time, so the factory is installed with the first
    // selector and not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(selectorAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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
    // Has to follow the creation of the layout, which applyScale() reads back and casts.
    applyScale();
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, [this] { applyScale(); });
}

// The cast relies on the constructor having installed a QVBoxLayout. The box is repainted because
// its corner radius and side padding are computed from the scale while painting.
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

// Brings the box in line with the selection, giving it a name such as "Domain: All". It needs the
// subclass's currentValue(), which a base constructor cannot reach, so each subclass constructor
// calls it instead.
void FilterSelector::refresh()
{
    m_box->setAccessibleName(label() + u": "_qs + currentValue());
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(m_box, QAccessible::ValueChanged);
        QAccessible::updateAccessibility(&changed);
    }
    m_box->update();
}

// Closes a list that is still there and builds a new one from the present items, which is why
// setItems() can use it to renew an open list.
FilterPopupList *FilterSelector::openPopup()
{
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

// An unchanged list returns early, so repeated inputs do not close and reopen a list the user is
// looking at. The shown value does not depend on the items, hence no refresh().
void FilterSingleSelectDropDown::setItems(const QStringList &items)
{
    if (items == m_items)
        return;
    m_items = items;
    // An open list shows the new choices; a row chosen in it must mean what it shows.
    if (popup() && popup()->isVisible())
        openPopup();
}

// Does not call onChanged, so setting the value from outside cannot echo back as a user's choice.
void FilterSingleSelectDropDown::setSelectedItem(const QString &selectedItem)
{
    m_selectedItem = selectedItem;
    refresh();
}

QString FilterSingleSelectDropDown::currentValue() const
{
    return m_selectedItem.isEmpty() ? allItem : m_selectedItem;
}

// Compares the shown texts rather than the stored ones, so an empty item and an empty selection
// meet as "All".
QList<FilterSelector::Choice> FilterSingleSelectDropDown::choices() const
{
    QList<Choice> result;
    for (const QString &item : m_items) {
        const QString text = item.isEmpty() ? allItem : item;
        result.append({ text, text == currentValue() });
    }
    return result;
}

FilterPopupList *FilterSingleSelectDropDown::makePopup()
{
    QList<FilterPopupList::Row> rows;
    for (const QString &item : std::as_const(m_items))
        rows.append({ item.isEmpty() ? allItem : item, false, false });
    auto *popup = new FilterPopupList(rows, false, window());
    // The items are copied into the handler so that a row number keeps meaning what this list
    // showed, even if m_items is replaced meanwhile.
    connect(popup, &FilterPopupList::rowChosen, this, [this, items = m_items](int row) {
        if (row < 0 || row >= items.size())
            return;
        // The first row is always sent as "All", whatever its stored text.
        const QString chosen = row == 0 && items.at(row).isEmpty() ? allItem : items.at(row);
        // The choice is not stored here; the box keeps its old value until setSelectedItem() is
        // called.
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
    if (popup() && popup()->isVisible())
        openPopup();
}

// Appends selected items that the choice list lacks, so they can still be seen and unticked. Items
// All, Web, iOS with iOS and Android selected give All, Web, iOS, Android. Testing against the
// growing result also keeps a repeated selection from appearing twice.
QStringList FilterMultiSelectDropDown::shownItems() const
{
    QStringList shown = m_items;
    for (const QString &item : _selectedItems) {
        if (item != allItem && !shown.contains(item))
            shown.append(item);
    }
    return shown;
}

QString FilterMultiSelectDropDown::currentValue() const
{
    return _selectedItems.isEmpty() ? allItem : capitalize(_selectedItems.join(u", "_qs));
}

// The row counts in shownItems() as it is now, the same order choices() reports; a row out of
// range is ignored.
void FilterMultiSelectDropDown::chooseRow(int row)
{
    const QStringList shown = shownItems();
    if (row >= 0 && row < shown.size())
        chooseItem(shown.at(row));
}

// Choosing "All" drops every other item; choosing another item drops "All" and toggles that item.
// From All, choosing Web gives Web, then iOS gives Web and iOS, then Web again leaves iOS.
// Choosing iOS once more leaves an empty list, which is what onChanged receives, while the box
// shows "All".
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
    // Comes before onChanged, so the box already holds the new value when the listener runs.
    refresh();
    if (onChanged)
        onChanged(_selectedItems);
}

QList<FilterSelector::Choice> FilterMultiSelectDropDown::choices() const
{
    QList<Choice> result;
    for (const QString &item : shownItems()) {
        const bool isAll = item == allItem;
        // An empty selection means no restriction, so "All" is then reported as chosen although it
        // is not in the list.
        const bool chosen = _selectedItems.contains(item) || (isAll && _selectedItems.isEmpty());
        result.append({ isAll ? item : capitalize(item), chosen });
    }
    return result;
}

FilterPopupList *FilterMultiSelectDropDown::makePopup()
{
    const QStringList shown = shownItems();
    QList<FilterPopupList::Row> rows;
    for (const QString &item : shown) {
        const bool isAll = item == allItem;
        rows.append({ isAll ? item : capitalize(item), !isAll, _selectedItems.contains(item) });
    }
    auto *popup = new FilterPopupList(rows, true, window());
    // Works on the items as listed at opening, uncapitalised, since the selection holds the raw
    // texts. The copy also keeps rows steady: if Android is in row 3 only because it was selected,
    // unticking it shortens shownItems(), yet row 3 of this list still means Android.
    connect(popup, &FilterPopupList::rowChosen, this, [this, shown](int row) {
        if (row >= 0 && row < shown.size())
            chooseItem(shown.at(row));
    });
    return popup;
}

} // namespace vellora
