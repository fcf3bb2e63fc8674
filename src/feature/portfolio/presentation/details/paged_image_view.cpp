/*
 * Pages images sideways and fetches them as they come near. Drags, jumps and animations all move
 * through setPosition(), which clamps the position, works out the rounded page and emits the
 * signals. A page change runs prepareAround(), which releases distant slots and loads the new page
 * and its direct neighbours. Results land in m_slots under their page number, and paintEvent()
 * draws from there the one or two pages in view. Growing the widget asks for sharper copies.
 */
#include "feature/portfolio/presentation/details/paged_image_view.h"

#include "feature/portfolio/presentation/details/details_style.h"
#include "media/image_source.h"
#include "media/media_icons.h"

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace vellora {

namespace {
constexpr int spinnerSize = 36;
constexpr int settleMs = 300;
} // namespace

PagedImageView::PagedImageView(
    QStringList addresses, std::shared_ptr<ImageSource> images, int errorIconSize, QWidget *parent)
    : QWidget(parent)
    , m_addresses(std::move(addresses))
    , m_images(std::move(images))
    , m_errorIconSize(errorIconSize)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("pagedImageView"));
    setFocusPolicy(Qt::NoFocus);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { setPosition(value.toReal()); });
    m_spin.setInterval(30);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Adding 0.04 every 30 ms brings m_turn round in 25 ticks, about 750 ms. The timer stops
        // itself once no page in view is loading, and load() starts it again.
        m_turn = std::fmod(m_turn + 0.04, 1.0);
        if (anyVisibleLoading())
            update();
        else
            m_spin.stop();
    });
    prepareAround(0);
}

PagedImageView::~PagedImageView()
{
    // The callbacks write to m_slots, which is destroyed before the QObject part that serves as
    // their context, so pending loads are cancelled here.
    for (const Slot &slot : std::as_const(m_slots)) {
        if (slot.state == PageState::Loading)
            m_images->cancel(slot.ticket);
    }
}

PagedImageView::PageState PagedImageView::pageState(int page) const
{
    // A page showing its picture while a sharper copy loads counts as loaded.
    const Slot slot = m_slots.value(page);
    return slot.state == PageState::Loading && !slot.image.isNull() ? PageState::Loaded
                                                                    : slot.state;
}

void PagedImageView::jumpTo(int page)
{
    if (count() == 0)
        return;
    // A running animation would overwrite the new position on its next step.
    m_animation->stop();
    setPosition(qBound(0, page, count() - 1));
}

// Starts from the current position, even in mid-motion: going to page 2 while at 1.4 runs from
// 1.4. The end is converted to qreal because QVariantAnimation interpolates only between values of
// the same type.
void PagedImageView::animateTo(int page, int durationMs, const QEasingCurve &curve)
{
    if (count() == 0)
        return;
    m_animation->stop();
    {
        // A stopped animation re-evaluates its value when its ends change; that value must
        // not move the pages before the new motion starts from where they are.
        const QSignalBlocker quiet(m_animation);
        m_animation->setStartValue(m_position);
        m_animation->setEndValue(qreal(qBound(0, page, count() - 1)));
        m_animation->setDuration(qMax(1, durationMs));
        m_animation->setEasingCurve(curve);
    }
    m_animation->start();
}

void PagedImageView::setPosition(qreal position)
{
    if (count() == 0)
        return;
    position = qBound<qreal>(0, position, count() - 1);
    // qFuzzyCompare() is of no use against zero, so both sides are shifted by one; positions start
    // at 0.
    const bool moved = !qFuzzyCompare(position + 1, m_position + 1);
    m_position = position;
    const int page = qRound(position);
    if (page != m_page) {
        // m_page is set before the signal, so a listener that asks page() sees the new one. Going
        // from 0.4 to 0.6 turns page 0 into page 1.
        m_page = page;
        prepareAround(page);
        emit pageChanged(page);
    }
    if (moved) {
        emit positionChanged(position);
        update();
    }
}

QSize PagedImageView::pixelSize() const
{
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

// At page 5 the slots outside 3 to 7 are released and 4 to 6 are loaded. Keeping one page more
// than is loaded means that stepping back and forth does not fetch again. The keys are copied
// because release() erases from the hash.
void PagedImageView::prepareAround(int page)
{
    // Pages far from the one in view give their pictures back: a long autoplay must not
    // end up holding every screenshot.
    const QList<int> held = m_slots.keys();
    for (int i : held) {
        if (std::abs(i - page) > keptNeighbours)
            release(i);
    }
    // The page in view and both neighbours, so that a swipe shows them at once.
    for (int i = page - 1; i <= page + 1; ++i)
        load(i);
}

void PagedImageView::release(int page)
{
    const auto slot = m_slots.constFind(page);
    if (slot == m_slots.constEnd())
        return;
    // An uncancelled callback would look up its page in m_slots and so create the released slot
    // anew.
    if (slot->state == PageState::Loading)
        m_images->cancel(slot->ticket);
    m_slots.erase(slot);
}

void PagedImageView::load(int page)
{
    // Nothing is asked for before the page has a size: the picture is decoded for it.
    const QSize wanted = pixelSize();
    if (page < 0 || page >= count() || wanted.isEmpty())
        return;
    Slot &slot = m_slots[page];
    // The 15 percent margin keeps small resizes from fetching again: a copy asked for at 600
    // pixels wide is replaced only above 690, or when the height has grown likewise.
    const bool sharper = slot.state == PageState::Loaded
        && (wanted.width() > slot.requested.width() * 1.15
            || wanted.height() > slot.requested.height() * 1.15);
    // A loading page is not asked for twice, and a failed one is not retried until its slot has
    // been released and made again.
    if (slot.state != PageState::Idle && !sharper)
        return;
    // State and requested size are set before the call, and slot is still used after it; this
    // relies on the source never running the callback inside load().
    slot.state = PageState::Loading;
    slot.requested = wanted;
    slot.ticket
        = m_images->load(m_addresses.at(page), wanted, this, [this, page](const QImage &image) {
              // Looked up again by page number, because a reference into the hash may not survive
              // the insertions and removals made meanwhile.
              Slot &done = m_slots[page];
              if (image.isNull() && !done.image.isNull()) {
                  done.state = PageState::Loaded; // the sharper copy failed; keep what shows
              } else {
                  done.state = image.isNull() ? PageState::Failed : PageState::Loaded;
                  done.image = image;
                  done.scaled = QPixmap();
              }
              update();
              // The page may have grown while the picture was on its way (a first layout
              // pass): ask again at the size it has now.
              if (!image.isNull())
                  load(page);
          });
    if (!m_spin.isActive())
        m_spin.start();
}

bool PagedImageView::anyVisibleLoading() const
{
    // Between two whole positions both the page at the floor and the next one are in view. Asking
    // for a page past the end gives Idle, so it does not count as loading.
    const int first = int(std::floor(m_position));
    return pageState(first) == PageState::Loading || pageState(first + 1) == PageState::Loading;
}

void PagedImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int first = int(std::floor(m_position));
    for (int i = first; i <= first + 1 && i < count(); ++i) {
        if (i < 0)
            continue;
        // At position 1.25 and width 400, page 1 starts at -100 and page 2 at 300.
        const QRectF pageRect((i - m_position) * width(), 0, width(), height());
        if (!pageRect.intersects(QRectF(rect())))
            continue;
        // find() is used so that painting adds no slots; a page without one is drawn from the
        // empty local slot, as a spinner.
        const auto found = m_slots.find(i);
        Slot idle;
        Slot &slot = found == m_slots.end() ? idle : *found;
        const PageState shown = slot.state == PageState::Loading && !slot.image.isNull()
            ? PageState::Loaded
            : slot.state;
        switch (shown) {
        case PageState::Loaded: {
            const qreal ratio = devicePixelRatioF();
            // The picture is fitted in logical pixels and scaled in device pixels: 1600 by 1200 in
            // a 400 by 400 page gives 400 by 300, held as 800 by 600 at ratio 2. The scaled copy
            // is kept until the fitted size changes or it is cleared.
            const QSize target = slot.image.size().scaled(size(), Qt::KeepAspectRatio);
            if (slot.scaled.isNull() || slot.scaled.deviceIndependentSize().toSize() != target) {
                slot.scaled = QPixmap::fromImage(slot.image.scaled(
                    target * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                slot.scaled.setDevicePixelRatio(ratio);
            }
            const QPointF topLeft(pageRect.x() + (width() - target.width()) / 2.0,
                (height() - target.height()) / 2.0);
            painter.drawPixmap(topLeft, slot.scaled);
            break;
        }
        case PageState::Failed: {
            const QRectF box(pageRect.center().x() - m_errorIconSize / 2.0,
                pageRect.center().y() - m_errorIconSize / 2.0, m_errorIconSize, m_errorIconSize);
            MediaIcons::paintErrorOutline(painter, box, Qt::white);
            break;
        }
        case PageState::Idle:
        case PageState::Loading: {
            const QRectF box(pageRect.center().x() - spinnerSize / 2.0,
                pageRect.center().y() - spinnerSize / 2.0, spinnerSize, spinnerSize);
            MediaIcons::paintSpinner(painter, box, Qt::white, m_turn);
            break;
        }
        }
    }
}

// Scaled copies go because the fit depends on the widget's size. Held pages are offered a sharper
// copy, and prepareAround() then picks up pages that could not be asked for while the size was
// empty.
void PagedImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (Slot &slot : m_slots)
        slot.scaled = QPixmap();
    // Pictures are asked for once the page has a size, and again sharper when it grows.
    const QList<int> held = m_slots.keys();
    for (int i : held)
        load(i);
    prepareAround(m_page);
}

void PagedImageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPoint = event->position();
    m_pressTime = QDateTime::currentMSecsSinceEpoch();
    if (m_animation->state() == QAbstractAnimation::Running) {
        // Catching a moving page starts a drag from where it is.
        m_animation->stop();
        // Counted as a drag even if the pointer does not move, so the release settles the page
        // instead of emitting tapped.
        m_dragging = true;
    }
    m_pressPosition = m_position;
}

void PagedImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || width() == 0)
        return;
    // The distance is measured from the press, not from the last move, so rounding does not add
    // up. Dragging 100 pixels left from page 1 at width 400 gives position 1.25.
    const qreal dx = event->position().x() - m_pressPoint.x();
    if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging)
        setPosition(m_pressPosition - dx / width());
}

void PagedImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (!m_dragging) {
        if (count() > 0)
            emit tapped(m_page);
        return;
    }
    m_dragging = false;
    // A quick flick turns the page even when it moved less than half of it.
    const qreal dx = event->position().x() - m_pressPoint.x();
    // At least one millisecond, so that a press and release within the same one does not divide by
    // zero.
    const qint64 elapsed = qMax<qint64>(1, QDateTime::currentMSecsSinceEpoch() - m_pressTime);
    const qreal speed = dx / elapsed; // pixels per millisecond
    int target = qRound(m_position);
    // A flick of 80 pixels left in 100 ms has speed -0.8. From page 1 at width 400 it reaches 1.2,
    // which rounds to 1, but the flick takes the ceiling and goes on to page 2.
    if (std::abs(speed) > 0.4 && std::abs(dx) > QApplication::startDragDistance())
        target = speed < 0 ? int(std::ceil(m_position)) : int(std::floor(m_position));
    animateTo(target, settleMs, DetailsStyle::ease());
}

} // namespace vellora
