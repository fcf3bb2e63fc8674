/*
 * Lays out equal cards in columns that follow the window's width, and handles scrolling, painting,
 * clicks, keys and screen readers for them. relayout fixes the columns, cell size and scroll
 * range; cardRect and visibleRows derive positions from these, and painting, hit testing and load
 * pruning build on those two. Painting goes to the delegate, which also starts the picture loads,
 * while scrolling and relayout cancel those no longer on screen. Clicks and keys only emit
 * openRequested or heartRequested with a row. Whatever changes the model, width or window must end
 * in relayout before positions are used again.
 */
#include "feature/portfolio/presentation/controls/project_grid_view.h"

#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "feature/portfolio/presentation/controls/project_list_model.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <cmath>

namespace vellora {

namespace {
// The ring's line runs 4 pixels outside the card. visualRect adds both numbers, 7 on each side, so
// that the whole ring lies within it.
constexpr int focusRingWidth = 3;
constexpr int focusRingOffset = 4;
} // namespace

namespace {

// A card as a screen reader sees it: a list item named after its project. It reads the
// model at every question, so a new list needs no new interfaces.
class CardAccessible final : public QAccessibleInterface
{
public:
    CardAccessible(ProjectGridView *view, int row)
        : m_view(view)
        , m_row(row)
    {
    }

    // The interface can outlive both its row and the view, whose QPointer then turns null. The
    // other questions that need the row ask here first.
    bool isValid() const override { return m_view && m_row < m_view->model()->rowCount(); }
    // Cards are painted and not QObjects of their own, so assistive tools reach them through the
    // parent list only.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = m_view->model()->index(m_row, 0);
        if (t == QAccessible::Name)
            return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect is in viewport coordinates and screen readers want screen ones, so only the
        // corner is mapped; the size stays.
        const QRect local = m_view->visualRect(m_view->model()->index(m_row, 0));
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid())
            return st;
        st.focusable = true;
        st.focused = m_view->hasFocus() && m_view->currentIndex().row() == m_row;
        // A card scrolled out of view still exists in the list, but is reported as invisible.
        st.invisible = !m_view->viewport()->rect().intersects(
            m_view->visualRect(m_view->model()->index(m_row, 0)));
        return st;
    }

private:
    QPointer<ProjectGridView> m_view;
    int m_row;
};

// The grid as a list of cards; the cards' interfaces are made when first asked for.
class GridAccessible final : public QAccessibleWidget
{
public:
    explicit GridAccessible(ProjectGridView *view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~GridAccessible() override
    {
        // The cards' interfaces have no object whose end would remove them, so the list that
        // registered them deletes them.
        for (QAccessible::Id id : std::as_const(m_cards))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return view()->model()->rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A row keeps its first interface for the life of the list, so a screen reader's reference
        // stays the same. If the row goes away the interface reports itself invalid, and it serves
        // again when the list grows back.
        if (const auto found = m_cards.constFind(index); found != m_cards.cend())
            return QAccessible::accessibleInterface(*found);
        auto *card = new CardAccessible(view(), index);
        m_cards.insert(index, QAccessible::registerAccessibleInterface(card));
        return card;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
            // Only cards already handed out can match, so looking through the registered ones is
            // enough; anything else gives -1.
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(local);
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    ProjectGridView *view() const { return static_cast<ProjectGridView *>(widget()); }

    mutable QHash<int, QAccessible::Id> m_cards;
};

QAccessibleInterface *gridAccessibleFactory(const QString &className, QObject *object)
{
    // Qt asks the installed factories about every class, and null leaves the others to their own
    // factories. The name must match the class with its namespace exactly, or the cards vanish
    // from the accessibility tree.
    if (className == u"vellora::ProjectGridView"_qs && object && object->isWidgetType())
        return new GridAccessible(static_cast<ProjectGridView *>(object));
    return nullptr;
}

} // namespace

ProjectGridView::ProjectGridView(ImageLoader &images, QWidget *parent)
    : QAbstractItemView(parent)
    , m_images(images)
    , m_delegate(new ProjectCardDelegate(images, this))
{
    // Before anything asks for this view's interface (setting its name does).
    static const bool factoryInstalled = [] {
        // The static initializer runs once per process, so further grids do not install the
        // factory again.
        QAccessible::installFactory(&gridAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(u"projectGrid"_qs);
    setAccessibleName(tr("Projects"));
    setItemDelegate(m_delegate);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll bar counts in pixels, which lets cardRect subtract its value directly.
    setVerticalScrollMode(ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setAutoScroll(false);
    // Moves without a pressed button have to arrive too, since the pointing hand appears on
    // hovering.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    QPalette background = viewport()->palette();
    background.setColor(QPalette::Base, ProjectCardStyle::background());
    background.setColor(QPalette::Window, ProjectCardStyle::background());
    viewport()->setPalette(background);
    // Painted cards are opaque where they are drawn; the rest is the plain background.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);

    // The signal carries a picture's key and not a row, and several cards may show the same
    // picture, so the whole viewport is repainted.
    connect(m_delegate, &ProjectCardDelegate::imageChanged, this, [this] { viewport()->update(); });
    m_spinnerTimer.setInterval(50);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &ProjectGridView::tickSpinners);
}

ProjectGridView::~ProjectGridView()
{
    // Load callbacks hold a plain pointer to the delegate, so everything pending is cancelled
    // while the delegate still exists.
    m_delegate->keepLoadsOnly({});
}

void ProjectGridView::setProjectModel(ProjectListModel *model)
{
    // Set before setModel, because that call runs reset, which already lays out and counts rows
    // through m_model.
    m_model = model;
    setModel(model);
    relayout();
}

int ProjectGridView::columnsFor(double windowWidth)
{
    // std::lround rounds halves away from zero.
    return qMax(1, int(std::lround(windowWidth / columnWidth)));
}

double ProjectGridView::aspectRatioFor(double windowWidth)
{
    // The ratio comes from the window's width, not the grid's, so padding and gaps shrink a cell
    // in both directions. A cell 285 wide where the window's share is 300 gets 95 percent of
    // cellHeightBase.
    return (windowWidth / columnsFor(windowWidth)) / cellHeightBase;
}

int ProjectGridView::rowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

double ProjectGridView::contentHeight(double gridWidth, int columns, double ratio) const
{
    const int count = rowCount();
    if (count == 0)
        return 0;
    const double cellWidth
        = qMax(1.0, (gridWidth - 2 * sidePadding - gap * (columns - 1)) / columns);
    // Division rounded up: 7 cards in 3 columns need (7 + 2) / 3 = 3 lines. There is one gap fewer
    // than lines.
    const int lines = (count + columns - 1) / columns;
    return 2 * endPadding + lines * (cellWidth / ratio) + (lines - 1) * gap;
}

void ProjectGridView::relayout()
{
    const double windowWidth = window()->width();
    m_columns = columnsFor(windowWidth);
    const double ratio = aspectRatioFor(windowWidth);

    // Lay out for the width the scroll bar leaves, decided once from the full width, so
    // that the bar appearing cannot change the decision back.
    const QSize full = maximumViewportSize();
    double gridWidth = full.width();
    if (contentHeight(gridWidth, m_columns, ratio) > full.height())
        gridWidth -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const double cellWidth
        = qMax(1.0, (gridWidth - 2 * sidePadding - gap * (m_columns - 1)) / m_columns);
    // Qt lays out again on many events that change nothing (a scroll bar's range, a
    // resize to the same size); the cards' texts stay while the width does.
    if (cellWidth != m_cellWidth)
        m_delegate->clearTextCache();
    // Cell size and columns are set before the range, because a shorter range can pull the scroll
    // value down, and scrollContentsBy then already asks for card positions.
    m_cellWidth = cellWidth;
    m_cellHeight = m_cellWidth / ratio;

    const double height = contentHeight(gridWidth, m_columns, ratio);
    const int viewportHeight = full.height();
    // The height is rounded up so that the last fraction of a pixel can be scrolled to; content
    // that fits gives an empty range.
    verticalScrollBar()->setRange(0, qMax(0, int(std::ceil(height)) - viewportHeight));
    verticalScrollBar()->setPageStep(viewportHeight);
    verticalScrollBar()->setSingleStep(40);
    viewport()->update();
    pruneImageLoads();
}

QRectF ProjectGridView::cardRect(int row) const
{
    const int column = row % m_columns;
    const int line = row / m_columns;
    return QRectF(sidePadding + column * (m_cellWidth + gap),
        endPadding + line * (m_cellHeight + gap) - verticalOffset(), m_cellWidth, m_cellHeight);
}

std::pair<int, int> ProjectGridView::visibleRows() const
{
    const int count = rowCount();
    if (count == 0 || m_cellHeight <= 0)
        return { 0, -1 };
    const double top = verticalOffset() - endPadding;
    const double bottom = verticalOffset() + viewport()->height() - endPadding;
    const double pitch = m_cellHeight + gap;
    const int firstLine = qMax(0, int(std::floor(top / pitch)));
    const int lastLine = qMax(0, int(std::floor(bottom / pitch)));
    return { qMin(count - 1, firstLine * m_columns),
        qMin(count - 1, (lastLine + 1) * m_columns - 1) };
}

bool ProjectGridView::showsFocusRing() const
{
    return m_keyboardFocus && hasFocus() && currentIndex().isValid();
}

QRect ProjectGridView::visualRect(const QModelIndex &index) const
{
    // Rows are checked against the current count, as an index may be older than the list.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    return cardRect(index.row())
        .adjusted(-focusRingOffset - focusRingWidth, -focusRingOffset - focusRingWidth,
            focusRingOffset + focusRingWidth, focusRingOffset + focusRingWidth)
        .toAlignedRect();
}

void ProjectGridView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    // The rectangle is relative to the current scroll position, so each case adds a distance to
    // the bar's value; the bar itself keeps the sum within its range.
    const QRectF card = cardRect(index.row());
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(bar->value() + int(card.top() - endPadding));
        break;
    case PositionAtBottom:
        bar->setValue(bar->value() + int(std::ceil(card.bottom() + endPadding - height)));
        break;
    case PositionAtCenter:
        bar->setValue(bar->value() + int(card.center().y() - height / 2.0));
        break;
    case EnsureVisible:
        // A card that is wholly visible does not move the view. One whose bottom is at 650 in a
        // viewport of 600 scrolls by 50 plus the end padding, so that it does not stick to the
        // edge.
        if (card.top() < 0)
            bar->setValue(bar->value() + int(std::floor(card.top() - endPadding)));
        else if (card.bottom() > height)
            bar->setValue(bar->value() + int(std::ceil(card.bottom() + endPadding - height)));
        break;
    }
}

QModelIndex ProjectGridView::indexAt(const QPoint &point) const
{
    const auto [first, last] = visibleRows();
    // Only cards near the viewport are tried, and a point in a gap or in the padding gives an
    // invalid index.
    for (int row = first; row <= last; ++row) {
        if (cardRect(row).contains(QPointF(point)))
            return m_model->index(row);
    }
    return {};
}

void ProjectGridView::reset()
{
    // Read first, because the base class's reset clears the current index. It is restored by
    // position and not by project: row 9 in a new list of 5 becomes row 4.
    const int current = currentIndex().row();
    QAbstractItemView::reset();
    m_delegate->clearTextCache();
    m_delegate->forgetFailures();
    relayout();
    if (current >= 0 && rowCount() > 0)
        selectionModel()->setCurrentIndex(
            m_model->index(qMin(current, rowCount() - 1)), QItemSelectionModel::NoUpdate);
}

void ProjectGridView::dataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // All texts go, not just the changed rows'. The cell size does not depend on the data, so no
    // new layout is needed.
    m_delegate->clearTextCache();
    viewport()->update();
}

void ProjectGridView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // The texts are kept by row, and the rows after the new ones moved.
    m_delegate->clearTextCache();
    relayout();
}

QModelIndex ProjectGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = rowCount();
    if (count == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // With no current card, whatever key was pressed leads to the first one.
    if (current < 0)
        return m_model->index(0);
    const double pitch = m_cellHeight + gap;
    // Only whole lines count, and at least one: a viewport of 700 with a pitch of 300 moves by 2
    // lines.
    const int linesPerPage = qMax(1, int(viewport()->height() / qMax(1.0, pitch)));
    int next = current;
    switch (action) {
    case MoveLeft:
    case MovePrevious:
        // Left and right run through the rows in order, so left from the first column goes to the
        // end of the line above.
        next = current - 1;
        break;
    case MoveRight:
    case MoveNext:
        next = current + 1;
        break;
    case MoveUp:
        next = current - m_columns;
        break;
    case MoveDown:
        next = current + m_columns;
        // From the last full line down to a shorter last line, land on its last card.
        if (next >= count && current / m_columns < (count - 1) / m_columns)
            next = count - 1;
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = count - 1;
        break;
    case MovePageUp:
        next = current - linesPerPage * m_columns;
        // Page up stops in the first line but keeps the column, while page down past the end goes
        // to the last card.
        if (next < 0)
            next = current % m_columns;
        break;
    case MovePageDown:
        next = current + linesPerPage * m_columns;
        if (next >= count)
            next = count - 1;
        break;
    }
    // A step over either end leaves the current card where it is instead of wrapping round.
    if (next < 0 || next >= count)
        return currentIndex();
    return m_model->index(next);
}

int ProjectGridView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

void ProjectGridView::updateGeometries()
{
    QAbstractItemView::updateGeometries();
    relayout();
}

void ProjectGridView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const qreal dpr = viewport()->devicePixelRatioF();
    const auto [first, last] = visibleRows();
    const QRectF dirty = QRectF(event->rect());
    bool loading = false;
    for (int row = first; row <= last; ++row) {
        const QRectF card = cardRect(row);
        // A spinner's tick asks for the picture areas only, so cards outside them are skipped
        // here.
        if (!card.intersects(dirty))
            continue;
        const Project &project = m_model->project(row);
        m_delegate->paintCard(painter, card, project, row, dpr);
        // One loading card is enough to need the timer, so the state is not asked again after the
        // first.
        if (!loading && !project.featuredImage.isEmpty())
            loading = m_delegate->imageState(m_delegate->imageRequest(project, card, dpr))
                == ProjectCardDelegate::ImageState::Loading;
    }
    // Drawn after all the cards, so that no neighbour covers the ring.
    if (showsFocusRing()) {
        const QRectF ring
            = cardRect(currentIndex().row())
                  .adjusted(-focusRingOffset, -focusRingOffset, focusRingOffset, focusRingOffset);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(), focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, 22, 22);
    }
    // Painting starts the timer and tickSpinners stops it, so it runs only from the first spinner
    // painted until none is left in view.
    if (loading && !m_spinnerTimer.isActive())
        m_spinnerTimer.start();
}

void ProjectGridView::tickSpinners()
{
    // A tick every 50 ms adds 0.07 of a turn, which makes about 0.7 seconds for a full one. The
    // remainder is kept: 0.98 goes on to 0.05.
    m_spinnerTurn = std::fmod(m_spinnerTurn + 0.07, 1.0);
    m_delegate->setSpinnerTurn(m_spinnerTurn);
    const qreal dpr = viewport()->devicePixelRatioF();
    const auto [first, last] = visibleRows();
    bool any = false;
    for (int row = first; row <= last; ++row) {
        const QRectF card = cardRect(row);
        const Project &project = m_model->project(row);
        if (project.featuredImage.isEmpty())
            continue;
        if (m_delegate->imageState(m_delegate->imageRequest(project, card, dpr))
            == ProjectCardDelegate::ImageState::Loading) {
            any = true;
            // Only the picture's area is repainted; the texts have not changed.
            viewport()->update(CardGeometry::of(card).image.toAlignedRect());
        }
    }
    if (!any)
        m_spinnerTimer.stop();
}

void ProjectGridView::pruneImageLoads()
{
    if (!m_model)
        return;
    const qreal dpr = viewport()->devicePixelRatioF();
    const auto [first, last] = visibleRows();
    // The keys must come from the same rectangle and pixel ratio as in painting. If they differed,
    // loads of visible cards would be cancelled and started again at each repaint.
    QSet<QString> visible;
    for (int row = first; row <= last; ++row)
        visible.insert(ImageLoader::cacheKey(
            m_delegate->imageRequest(m_model->project(row), cardRect(row), dpr)));
    m_delegate->keepLoadsOnly(visible);
}

void ProjectGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    relayout();
}

void ProjectGridView::showEvent(QShowEvent *event)
{
    QAbstractItemView::showEvent(event);
    // The columns follow the window's width, which can change without this view's.
    if (m_watchedWindow != window()) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    relayout();
}

bool ProjectGridView::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and goes on to the window as usual.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        relayout();
    return QAbstractItemView::eventFilter(watched, event);
}

void ProjectGridView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    pruneImageLoads();
}

void ProjectGridView::mousePressEvent(QMouseEvent *event)
{
    // A click hides the focus ring. Focus taken with the mouse reason does not bring it back in
    // focusInEvent.
    m_keyboardFocus = false;
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    viewport()->update();
    // Cleared before the button is checked, so pressing another button in the middle of a click
    // abandons it.
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    m_pressedRow = index.row();
    // The tap area is used, which is larger than the drawn heart.
    m_pressedOnHeart
        = CardGeometry::of(cardRect(index.row())).heartArea.contains(event->position());
    // The arrow keys continue from the clicked card. NoUpdate moves the current index without
    // selecting anything.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ProjectGridView::mouseReleaseEvent(QMouseEvent *event)
{
    // The pressed row is taken and cleared in one step, before any signal, so a second release
    // without a press does nothing.
    const int pressed = std::exchange(m_pressedRow, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != pressed)
        return;
    const bool onHeart
        = CardGeometry::of(cardRect(index.row())).heartArea.contains(event->position());
    // Press and release must hit the same part of the same card: pressing the heart and letting go
    // on the picture neither toggles nor opens.
    if (onHeart != m_pressedOnHeart)
        return;
    if (onHeart)
        emit heartRequested(pressed);
    else
        emit openRequested(pressed);
}

void ProjectGridView::mouseMoveEvent(QMouseEvent *event)
{
    const bool overCard = indexAt(event->position().toPoint()).isValid();
    viewport()->setCursor(overCard ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ProjectGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is two clicks; the second press starts a click like the first.
    mousePressEvent(event);
}

void ProjectGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // Not asking QAccessible::isActive(): an event nobody listens to costs next to nothing.
    if (!current.isValid() || !hasFocus())
        return;
    // One column: the card's accessible child is its row.
    QAccessibleEvent focus(this, QAccessible::Focus);
    // GridAccessible numbers its children by row, so the row serves directly as the child index.
    focus.setChild(current.row());
    QAccessible::updateAccessibility(&focus);
}

void ProjectGridView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current.isValid()) {
            m_keyboardFocus = true;
            emit openRequested(current.row());
        }
        // These keys end here even without a current card and are not passed to the base class.
        return;
    case Qt::Key_Space:
        if (current.isValid()) {
            m_keyboardFocus = true;
            emit heartRequested(current.row());
        }
        return;
    default:
        break;
    }
    const bool wasShown = m_keyboardFocus;
    QAbstractItemView::keyPressEvent(event);
    // Qt's key codes from Home to PageDown include the four arrows. An arrow pressed at the edge
    // moves nothing but still counts as navigation and shows the ring.
    const bool navigation = currentIndex() != current
        || (event->key() >= Qt::Key_Home && event->key() <= Qt::Key_PageDown);
    if (navigation) {
        m_keyboardFocus = true;
        if (currentIndex().isValid())
            scrollTo(currentIndex());
        // If the current card did not change, nothing else would repaint it, and the newly
        // switched on ring would stay unseen.
        if (!wasShown)
            viewport()->update();
    }
}

void ProjectGridView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Other reasons, such as the window becoming active again, leave m_keyboardFocus as it was, so
    // the ring returns only if it was there before.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason) {
        m_keyboardFocus = true;
        // Someone who tabs into the grid gets the first card at once, so the ring has a place to
        // be drawn.
        if (!currentIndex().isValid() && rowCount() > 0)
            selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::NoUpdate);
    }
    viewport()->update();
}

void ProjectGridView::focusOutEvent(QFocusEvent *event)
{
    QAbstractItemView::focusOutEvent(event);
    // Takes the ring off the screen. m_keyboardFocus is kept, since showsFocusRing asks for the
    // focus as well.
    viewport()->update();
}

} // namespace vellora
