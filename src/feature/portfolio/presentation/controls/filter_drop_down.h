#pragma once

#include "feature/portfolio/presentation/controls/filter_popup_list.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;

namespace vellora {

class SelectorBox;

// A selector's face: its label above a rounded box with the current value and an arrow. A
// click on the box (or Space, Enter, Alt+Down while it has focus) opens the pop-up list.
class FilterSelector : public QWidget
{
    Q_OBJECT

public:
    QString label() const;
    virtual QString currentValue() const = 0;

    FilterPopupList *openPopup();
    FilterPopupList *popup() const { return m_popup; }
    QWidget *box() const;

    // The choices as the pop-up list shows them, each with whether it is chosen now; for
    // assistive technology, which reads them without opening the list.
    struct Choice
    {
        QString text;
        bool chosen = false;
    };
    virtual QList<Choice> choices() const = 0;
    virtual bool allowsSeveral() const = 0;

protected:
    FilterSelector(const QString &label, QWidget *parent);
    void refresh();
    virtual FilterPopupList *makePopup() = 0;

private:
    void applyScale();

    QLabel *m_label;
    SelectorBox *m_box;
    QPointer<FilterPopupList> m_popup;
};

// One choice out of `items`; keeps nothing: the face shows the selectedItem passed in.
class FilterSingleSelectDropDown final : public FilterSelector
{
    Q_OBJECT

public:
    explicit FilterSingleSelectDropDown(const QString &label, QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    void setSelectedItem(const QString &selectedItem);
    QStringList items() const { return m_items; }
    QString currentValue() const override;
    QList<Choice> choices() const override;
    bool allowsSeveral() const override { return false; }

    std::function<void(const QString &)> onChanged;

protected:
    FilterPopupList *makePopup() override;

private:
    QStringList m_items;
    QString m_selectedItem;
};

// Any number of `items`. The selection (_selectedItems) starts as a copy of the one given
// at creation and then follows only the user's choices. "All" and the other items exclude
// one another; an empty selection reads "All".
class FilterMultiSelectDropDown final : public FilterSelector
{
    Q_OBJECT

public:
    FilterMultiSelectDropDown(
        const QString &label, const QStringList &selectedItems, QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    QStringList items() const { return m_items; }
    QStringList selectedItems() const { return _selectedItems; }
    QString currentValue() const override;
    QList<Choice> choices() const override;
    bool allowsSeveral() const override { return true; }

    // A tap on the row of shownItems()[row] (its check box does the same for these rows).
    void chooseRow(int row);
    // The rows of the list: the items, then any chosen item that is no longer among them
    // (after a sync, say), so that it can still be unticked.
    QStringList shownItems() const;

    std::function<void(const QStringList &)> onChanged;

protected:
    FilterPopupList *makePopup() override;

private:
    void chooseItem(const QString &item);

    QStringList m_items;
    QStringList _selectedItems;
};

} // namespace vellora
