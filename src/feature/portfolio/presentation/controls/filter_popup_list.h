#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class QListView;
class QStandardItemModel;

namespace vellora {

// The pop-up list of a filter selector: 200 wide, 50 per row, at most 300 high (longer
// lists scroll). Opens under its anchor, kept inside the anchor's window; a click outside
// closes it without a choice. It deletes itself once closed.
class FilterPopupList final : public QFrame
{
    Q_OBJECT

public:
    struct Row
    {
        QString text;
        bool hasCheckBox = false;
        bool ticked = false;
    };

    FilterPopupList(const QList<Row> &rows, bool alwaysShowScrollBar, QWidget *parent);

    static int listHeightFor(int rowCount);

    // Top edge at the anchor's bottom edge, left edge at its left edge (window
    // coordinates), then moved as needed to stay inside the window.
    void openBelow(QWidget *anchor);

    QListView *list() const { return m_list; }
    // The row's rectangle in the list's viewport; for tests and accessibility.
    QRect rowRect(int row) const;

signals:
    void rowChosen(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *m_list;
    QStandardItemModel *m_model;
};

} // namespace vellora
