#pragma once

#include <QAbstractItemView>
#include <QPointer>
#include <QTimer>

namespace vellora {

class ImageLoader;
class ProjectCardDelegate;
class ProjectListModel;

// The scrolling grid of project cards. Only the cards on screen are painted and only
// their images load, so the number of projects costs memory for the list alone.
//
// Geometry, from the window's width W (not the grid's own):
//   columns = W / 305 rounded half away from zero, at least 1
//   cell aspect ratio = (W / columns) / 306
//   gaps 20, padding 10 left and right and 20 top and bottom; a cell is the grid's width
//   less padding and gaps, shared by the columns, and as high as the ratio makes it.
//
// Mouse: a click on a card's heart asks for a favourite toggle, anywhere else on the card
// for opening it. Keyboard: arrows, Home/End and Page keys move a focus ring; Enter opens
// the focused card, Space toggles its heart.
class ProjectGridView final : public QAbstractItemView
{
    Q_OBJECT

public:
    static constexpr double columnWidth = 305;
    static constexpr double cellHeightBase = 306;
    static constexpr double gap = 20;
    static constexpr double sidePadding = 10;
    static constexpr double endPadding = 20;

    ProjectGridView(ImageLoader &images, QWidget *parent = nullptr);
    ~ProjectGridView() override;

    void setProjectModel(ProjectListModel *model);
    ProjectListModel *projectModel() const { return m_model; }
    ProjectCardDelegate *cardDelegate() const { return m_delegate; }

    static int columnsFor(double windowWidth);
    static double aspectRatioFor(double windowWidth);

    int columns() const { return m_columns; }
    QSizeF cellSize() const { return { m_cellWidth, m_cellHeight }; }
    // The card of that row in viewport coordinates (scrolled).
    QRectF cardRect(int row) const;
    // Rows whose cards intersect the viewport.
    std::pair<int, int> visibleRows() const;
    // Whether the focus ring is shown (the grid has focus from the keyboard).
    bool showsFocusRing() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;

signals:
    void openRequested(int row);
    void heartRequested(int row);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override { }
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void updateGeometries() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
        const QList<int> &roles = {}) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    // Tells a screen reader which card the keyboard is on, by the project's name.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void pruneImageLoads();
    void tickSpinners();
    double contentHeight(double gridWidth, int columns, double ratio) const;
    int rowCount() const;

    ImageLoader &m_images;
    ProjectListModel *m_model = nullptr;
    ProjectCardDelegate *m_delegate;
    QPointer<QWidget> m_watchedWindow;
    QTimer m_spinnerTimer;
    double m_spinnerTurn = 0;
    int m_columns = 1;
    double m_cellWidth = 0;
    double m_cellHeight = 0;
    int m_pressedRow = -1;
    bool m_pressedOnHeart = false;
    bool m_keyboardFocus = false;
};

} // namespace vellora
