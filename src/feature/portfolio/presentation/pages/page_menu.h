#pragma once

#include "feature/portfolio/presentation/pages/page_icons.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QWidget>
#include <functional>

namespace vellora {

// A pop-up menu of icon-and-label entries with rounded corners and a thin white border.
// Arrow keys move, Enter or Space chooses, Escape or a click outside closes it.
class PageMenu final : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        QString value;
        PageIcons::Painter icon;
        QColor iconColor;
        QString label;
    };

    static constexpr int entryHeight = 48;
    static constexpr int iconSize = 16;
    // Where the menu opens, from the button's top-right corner: 5 to the left, 30 down.
    static constexpr QPoint offset { -5, 30 };
    static QFont labelFont(); // 16, semi-bold

    explicit PageMenu(QList<Entry> entries, QWidget *parent = nullptr);

    // Opens below the button, extending to the left, kept inside the window.
    void popup(QWidget *button);
    int currentIndex() const { return m_current; }
    const QList<Entry> &entries() const { return m_entries; }
    // The entry's rectangle in the menu.
    QRect entryRect(int index) const;

    // Runs after the menu has closed, with the value of the chosen entry.
    std::function<void(const QString &value)> onSelected;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void choose(int index);
    int indexAt(const QPoint &point) const;

    QList<Entry> m_entries;
    int m_current = -1;
};

} // namespace vellora
