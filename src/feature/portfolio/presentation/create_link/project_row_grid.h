#pragma once

#include "feature/portfolio/domain/project.h"
#include "feature/portfolio/presentation/create_link/thumbnail_loader.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <functional>

class QTimer;

namespace vellora {

// The rows of the link picker: a grid that scrolls vertically and paints only the rows in
// view. Columns follow the window's width (one per 500 pixels, rounded, at least one);
// each cell is (window width / columns) / 100 times as wide as high, with gaps of 10.
//
// Rows are addressed by the index of their project in the picker's input list, so that
// two projects with the same name stay two rows. The grid shows and reports; the picker
// decides what is selected.
class ProjectRowGrid final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int gap = 10;
    static constexpr int thumbnailSize = 50;
    static constexpr int checkBoxSize = 18;

    explicit ProjectRowGrid(QWidget *parent = nullptr);

    // projects: the input list; rows: indices into it, in display order.
    void setProjects(const QList<Project> *projects);
    void setRows(QList<int> rows);
    QList<int> rows() const { return m_rows; }
    void setIsChecked(std::function<bool(int)> isChecked);
    void setThumbnailLoader(ThumbnailLoader loader);
    // The window's logical width, which sets the columns.
    void setWindowWidth(int width);

    static int columnsFor(int windowWidth);
    static double aspectRatioFor(int windowWidth);
    int columns() const { return columnsFor(m_windowWidth); }
    // The cell of the row at position (in display order), in viewport coordinates.
    QRect cellRect(int position) const;
    // Where a row's check box sits inside its cell.
    static QRect checkBoxRect(const QRect &cell);
    QSize cellSize() const;

    int currentPosition() const { return m_current; }
    void setCurrentPosition(int position);

    enum class Thumbnail { Loading, Loaded, Failed };
    Thumbnail thumbnailState(int inputIndex) const;

signals:
    void rowTapped(int inputIndex);
    void checkBoxToggled(int inputIndex, bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateScrollRange();
    int positionAt(const QPoint &viewportPoint) const;
    void ensureVisible(int position);
    void paintRow(QPainter &painter, const QRect &cell, int position);
    void requestThumbnail(int inputIndex);
    int contentHeight() const;

    const QList<Project> *m_projects = nullptr;
    QList<int> m_rows;
    std::function<bool(int)> m_isChecked;
    ThumbnailLoader m_loader;
    int m_windowWidth = 1024;
    int m_current = 0;
    int m_pressed = -1;

    QHash<int, QImage> m_images;
    QSet<int> m_requested;
    QSet<int> m_failed;
    QTimer *m_spin;
    int m_spinAngle = 0;
};

// The project name as the row shows it: at most two lines of the given width, the second
// cut with an ellipsis when the name is longer.
QStringList rowNameLines(const QString &name, const QFont &font, int width);

} // namespace vellora
