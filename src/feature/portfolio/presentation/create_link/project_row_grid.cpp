/*
 * Shows projects as a scrolling grid of painted rows, each with a thumbnail, a name and a check
 * box. A position counts the rows on display; m_rows maps it to an input index into the project
 * list, and thumbnails, checked state and signals use that index, so filtering or reordering the
 * rows leaves them valid. Painting a row is what requests its thumbnail, and the answer triggers
 * another paint. cellRect() is the one source of geometry for painting, hit testing and keyboard
 * scrolling. Checked state is held outside: the grid asks for it and reports taps.
 */
#include "feature/portfolio/presentation/create_link/project_row_grid.h"

#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/create_link/link_style.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <cmath>

namespace vellora {

namespace {
// Keeps the thumbnail off the row's left edge and the check box off its right edge by the same
// amount.
constexpr int horizontalPadding = 10;
constexpr int nameSpacing = 8;
constexpr int nameToCheckBox = 20;
// Taps this close to the check box count as taps on it, as on a touch target.
constexpr int checkBoxReach = 11;
} // namespace

// Breaks a name into at most two lines, preferring word boundaries and cutting inside a word where
// one is too long. No width gives no lines, which paintRow() relies on when a narrow cell leaves
// no room for the name.
QStringList rowNameLines(const QString &name, const QFont &font, int width)
{
    if (width <= 0)
        return {};
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line has no extent until it gets a width; textLength() below depends on this.
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest of the name, cut to the width.
            const QString rest = name.mid(line.textStart());
            // The rest is taken from the whole name and not from the laid-out line, so the
            // ellipsis appears when text remains beyond the second line. Blanks are collapsed
            // first so that a line break in the name does not end up in the drawn line.
            lines.append(QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(name.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

ProjectRowGrid::ProjectRowGrid(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_spin(new QTimer(this))
{
    setObjectName(QStringLiteral("projectRowGrid"));
    setAccessibleName(QStringLiteral("Projects"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(20);
    // 12 degrees every 40 ms makes 30 steps, or 1.2 seconds, for a full turn. The timer runs only
    // from a thumbnail request until the answers are in.
    m_spin->setInterval(40);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 12) % 360;
        viewport()->update();
    });
}

// Keeps the pointer and copies nothing, so the list must outlive its use here. It has to be set
// before rows are painted, because paintRow() reads through it unchecked.
void ProjectRowGrid::setProjects(const QList<Project> *projects)
{
    m_projects = projects;
    viewport()->update();
}

void ProjectRowGrid::setRows(QList<int> rows)
{
    m_rows = std::move(rows);
    // Keeps the current position inside the new rows: position 7 becomes 2 when three rows are
    // left, and 0 when there are none.
    m_current = qBound(0, m_current, qMax(0, int(m_rows.size()) - 1));
    updateScrollRange();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

// The callable gets an input index, not a position. It is asked again at each paint and each check
// box tap, so it must stay callable while the grid is in use; without one, rows count as
// unchecked.
void ProjectRowGrid::setIsChecked(std::function<bool(int)> isChecked)
{
    m_isChecked = std::move(isChecked);
    viewport()->update();
}

void ProjectRowGrid::setThumbnailLoader(ThumbnailLoader loader)
{
    m_loader = std::move(loader);
}

void ProjectRowGrid::setWindowWidth(int width)
{
    if (width == m_windowWidth)
        return;
    m_windowWidth = width;
    updateScrollRange();
    viewport()->update();
}

int ProjectRowGrid::columnsFor(int windowWidth)
{
    // Rounded half away from zero; a window narrower than 250 still gets one column.
    return qMax(1, int(std::lround(windowWidth / 500.0)));
}

// Width divided by height of a cell, chosen so that a column of the full window would be 100 high.
// A window of 1000 has two columns and a ratio of 5; where the viewport leaves only 450 per
// column, the row becomes 90 high.
double ProjectRowGrid::aspectRatioFor(int windowWidth)
{
    return (double(qMax(1, windowWidth)) / columnsFor(windowWidth)) / 100.0;
}

QSize ProjectRowGrid::cellSize() const
{
    const int columns = this->columns();
    const double width = double(viewport()->width() - gap * (columns - 1)) / columns;
    const double height = width / aspectRatioFor(m_windowWidth);
    // Rounding down keeps the columns within the viewport. The minimum of 1 keeps the size usable
    // when the viewport is narrower than the gaps.
    return QSize(qMax(1, int(std::floor(width))), qMax(1, int(std::floor(height))));
}

QRect ProjectRowGrid::cellRect(int position) const
{
    const int columns = this->columns();
    const QSize cell = cellSize();
    const int row = position / columns;
    const int column = position % columns;
    const double columnWidth = double(viewport()->width() - gap * (columns - 1)) / columns;
    // Computed from the unrounded column width, so that rounding errors do not add up across the
    // columns.
    const int x = int(std::round(column * (columnWidth + gap)));
    // Subtracting the scroll value gives viewport coordinates: rows scrolled off the top have a
    // negative y.
    const int y = row * (cell.height() + gap) - verticalScrollBar()->value();
    return QRect(x, y, cell.width(), cell.height());
}

QRect ProjectRowGrid::checkBoxRect(const QRect &cell)
{
    // QRect::right() is the last pixel inside the cell, hence the + 1. With the last pixel at 399
    // the box ends at 389, which leaves exactly 10 pixels free.
    return QRect(cell.right() - horizontalPadding - checkBoxSize + 1,
        cell.top() + (cell.height() - checkBoxSize) / 2, checkBoxSize, checkBoxSize);
}

int ProjectRowGrid::contentHeight() const
{
    if (m_rows.isEmpty())
        return 0;
    // Rounds up so that a partly filled last row counts: 5 projects in 2 columns make (5 + 1) / 2
    // = 3 rows with 2 gaps between them.
    const int rowsOfCells = int((m_rows.size() + columns() - 1) / columns());
    return rowsOfCells * cellSize().height() + (rowsOfCells - 1) * gap;
}

void ProjectRowGrid::updateScrollRange()
{
    // The bar's width changes the cells' height, so settle the range twice.
    for (int pass = 0; pass < 2; ++pass) {
        verticalScrollBar()->setRange(0, qMax(0, contentHeight() - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    }
}

void ProjectRowGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// Returns -1 for a point in a gap or below the last row.
int ProjectRowGrid::positionAt(const QPoint &point) const
{
    for (int position = 0; position < m_rows.size(); ++position) {
        if (cellRect(position).contains(point))
            return position;
    }
    return -1;
}

void ProjectRowGrid::setCurrentPosition(int position)
{
    if (m_rows.isEmpty())
        return;
    m_current = qBound(0, position, int(m_rows.size()) - 1);
    ensureVisible(m_current);
    viewport()->update();
}

void ProjectRowGrid::ensureVisible(int position)
{
    // Scrolls by the smallest amount that shows the cell. In a viewport 400 high, a cell whose
    // last pixel is at 419 needs 419 - 400 + 1 = 20, which puts that pixel at 399.
    const QRect cell = cellRect(position);
    QScrollBar *bar = verticalScrollBar();
    if (cell.top() < 0)
        bar->setValue(bar->value() + cell.top());
    else if (cell.bottom() >= viewport()->height())
        bar->setValue(bar->value() + cell.bottom() - viewport()->height() + 1);
}

ProjectRowGrid::Thumbnail ProjectRowGrid::thumbnailState(int inputIndex) const
{
    if (m_failed.contains(inputIndex))
        return Thumbnail::Failed;
    if (m_images.contains(inputIndex))
        return Thumbnail::Loaded;
    // Also covers an index that has not been requested yet.
    return Thumbnail::Loading;
}

void ProjectRowGrid::requestThumbnail(int inputIndex)
{
    if (m_requested.contains(inputIndex) || !m_projects)
        return;
    // Marked before anything else can fail, so that repeated paints ask once per project and a
    // failed thumbnail is not tried again.
    m_requested.insert(inputIndex);
    const QString address = m_projects->at(inputIndex).featuredImage;
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || !m_loader) {
        m_failed.insert(inputIndex);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Asked for in device pixels so that the image stays sharp on dense screens: a ratio of 2
    // doubles both sides.
    const QSize pixels(qRound(thumbnailSize * ratio), qRound(thumbnailSize * ratio));
    // Started before the loader runs, so that an answer given during the call can still stop it.
    m_spin->start();
    // The callback uses this grid, so the loader must not call it once the grid is gone.
    m_loader(url, pixels, this, [this, inputIndex, ratio](QImage image) {
        if (image.isNull()) {
            m_failed.insert(inputIndex);
        } else {
            image.setDevicePixelRatio(ratio);
            m_images.insert(inputIndex, image);
        }
        // Failures count as answers too: with 5 requested, 3 loaded and 2 failed the spinner has
        // nothing left to animate. A later request starts it again.
        if (m_images.size() + m_failed.size() >= m_requested.size())
            m_spin->stop();
        viewport()->update();
    });
}

void ProjectRowGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    for (int position = 0; position < m_rows.size(); ++position) {
        const QRect cell = cellRect(position);
        // Row tops never decrease with the position, so nothing after this one can be visible.
        // Rows further down are not painted and so do not load their thumbnails yet.
        if (cell.top() > viewport()->height())
            break;
        if (cell.intersects(dirty))
            paintRow(painter, cell, position);
    }
}

void ProjectRowGrid::paintRow(QPainter &painter, const QRect &cell, int position)
{
    const int inputIndex = m_rows.at(position);
    const Project &project = m_projects->at(inputIndex);
    // Comes before the state is read below, so a project without a usable address shows the error
    // outline in this same paint.
    requestThumbnail(inputIndex);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool focused = hasFocus() && position == m_current;
    painter.setPen(focused ? QPen(LinkColors::focusRing(), 2) : QPen(LinkColors::rowBorder(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 10, 10);

    const QRectF thumb(cell.left() + horizontalPadding,
        cell.top() + (cell.height() - thumbnailSize) / 2.0, thumbnailSize, thumbnailSize);
    switch (thumbnailState(inputIndex)) {
    case Thumbnail::Loaded: {
        QPainterPath clip;
        const double radius = r(20);
        clip.addRoundedRect(thumb, radius, radius);
        painter.setClipPath(clip, Qt::IntersectClip);
        painter.drawImage(thumb, m_images.value(inputIndex));
        // The rounded clip is for the image alone; left on, it would hide the check box and the
        // name.
        painter.setClipping(false);
        break;
    }
    case Thumbnail::Failed:
        paintLinkErrorOutline(painter, thumb, QColor(0, 0, 0, 0xDD));
        break;
    case Thumbnail::Loading: {
        // A faint plate under the white spinner, which would not show on the white row.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 0x1A));
        painter.drawRoundedRect(thumb, r(20), r(20));
        paintLinkSpinner(painter, thumb.adjusted(13, 13, -13, -13), Qt::white, m_spinAngle);
        break;
    }
    }

    const QRect box = checkBoxRect(cell);
    const bool checked = m_isChecked && m_isChecked(inputIndex);
    paintLinkCheckBox(painter, box, checked);

    const int nameLeft = int(thumb.right()) + nameSpacing;
    // Can be zero or negative in a narrow cell; rowNameLines() then returns nothing and the loop
    // below draws no text.
    const int nameWidth = box.left() - nameToCheckBox - nameSpacing - nameLeft;
    const QFont font = LinkFonts::rowName();
    const QStringList lines = rowNameLines(capitalize(project.projectName), font, nameWidth);
    const QFontMetrics metrics(font);
    const int textHeight = int(lines.size()) * metrics.lineSpacing();
    // Centres the lines as one block, so a name on one line sits in the middle of the row.
    int y = cell.top() + (cell.height() - textHeight) / 2;
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setClipRect(cell);
    for (const QString &line : lines) {
        painter.drawText(QRect(nameLeft, y, nameWidth, metrics.lineSpacing()),
            Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
    painter.restore();
}

void ProjectRowGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? positionAt(event->position().toPoint()) : -1;
    if (m_pressed >= 0) {
        setFocus(Qt::MouseFocusReason);
        m_current = m_pressed;
        viewport()->update();
    }
}

void ProjectRowGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared on each release, so a press counts once at most.
    const int pressed = std::exchange(m_pressed, -1);
    if (event->button() != Qt::LeftButton || pressed < 0
        || positionAt(event->position().toPoint()) != pressed)
        return;
    const int inputIndex = m_rows.at(pressed);
    const QRect box = checkBoxRect(cellRect(pressed))
                          .adjusted(-checkBoxReach, -checkBoxReach, checkBoxReach, checkBoxReach);
    // Sends the wanted state, the opposite of the present one; the grid itself changes nothing.
    if (box.contains(event->position().toPoint()))
        emit checkBoxToggled(inputIndex, !(m_isChecked && m_isChecked(inputIndex)));
    else
        emit rowTapped(inputIndex);
}

void ProjectRowGrid::keyPressEvent(QKeyEvent *event)
{
    // Shortcuts with Ctrl or Alt are left to the widgets around the grid.
    if (m_rows.isEmpty() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        event->ignore();
        return;
    }
    const int columns = this->columns();
    const int last = int(m_rows.size()) - 1;
    // Whole rows that fit, times the columns: a viewport of 400 with 110 per row and gap gives 3
    // rows, so 6 positions in 2 columns. At least one row is moved.
    const int perPage = qMax(1, viewport()->height() / (cellSize().height() + gap)) * columns;
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentPosition(m_current - 1);
        break;
    case Qt::Key_Right:
        setCurrentPosition(m_current + 1);
        break;
    case Qt::Key_Up:
        if (m_current < columns) {
            // Above the first row: back to whatever is above the grid.
            event->ignore();
            return;
        }
        setCurrentPosition(m_current - columns);
        break;
    case Qt::Key_Down:
        if (m_current + columns <= last)
            setCurrentPosition(m_current + columns);
        else if (m_current / columns < last / columns)
            setCurrentPosition(last);
        break;
    case Qt::Key_Home:
        setCurrentPosition(0);
        break;
    case Qt::Key_End:
        setCurrentPosition(last);
        break;
    case Qt::Key_PageUp:
        // Stops in the first row of the same column: from position 5 with 2 columns and a page of
        // 6, the result is 1.
        setCurrentPosition(qMax(m_current % columns, m_current - perPage));
        break;
    case Qt::Key_PageDown:
        setCurrentPosition(qMin(last, m_current + perPage));
        break;
    case Qt::Key_Space:
        // Holding Space down acts once; the repeats are still accepted so that they go no further.
        if (!event->isAutoRepeat())
            emit rowTapped(m_rows.at(m_current));
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void ProjectRowGrid::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (!m_rows.isEmpty())
        ensureVisible(m_current);
    viewport()->update();
}

void ProjectRowGrid::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The ring around the current row is painted only with focus, so it has to be cleared.
    viewport()->update();
}

} // namespace vellora
