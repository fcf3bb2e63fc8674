/*
 * Shows images one at a time in a carousel that turns itself, with a row of dots beneath. The
 * timer and the arrow keys ask the pager to animate; the pager reports back through signals, its
 * fractional position moving the dot mark and its rounded page setting _currentPage, from which
 * the next tick or key press counts. A tap emits openRequested and, when there is a router, pushes
 * the photo viewer.
 */
#include "feature/portfolio/presentation/details/image_page_view.h"

#include "config/app_route.h"
#include "core/screen_util.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/full_photo_page.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/paged_image_view.h"
#include "media/image_source.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace vellora {

DotIndicator::DotIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dotIndicator"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The gap between dots is in scaled units, so new screen metrics change both the size hint and
    // the drawing.
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, [this] {
        updateGeometry();
        update();
    });
}

qreal DotIndicator::spacing()
{
    return sp(5);
}

void DotIndicator::setCount(int count)
{
    m_count = count;
    setAccessibleName(QStringLiteral("Page %1 of %2").arg(qRound(m_position) + 1).arg(count));
    updateGeometry();
    update();
}

void DotIndicator::setPosition(qreal position)
{
    m_position = position;
    setAccessibleName(QStringLiteral("Page %1 of %2").arg(qRound(position) + 1).arg(m_count));
    update();
}

// With a spacing of 5 the step is 13. Position 1.25 gives left 13 and right 21 + 6.5 = 27.5;
// position 1.75 gives left 13 + 6.5 = 19.5 and right 34. At 1.5 both branches give 13 to 34, so
// the mark does not jump between the halves.
QPair<qreal, qreal> DotIndicator::markSpan(qreal position, qreal spacing)
{
    const qreal step = dotSize + spacing;
    const int index = int(std::floor(position));
    const qreal progress = position - index;
    qreal left = index * step;
    qreal right = left + dotSize;
    // First half: the right edge runs ahead to the next dot; second half: the left edge
    // catches up with it.
    if (progress <= 0.5) {
        right += step * progress * 2;
    } else {
        right += step;
        left += step * (progress - 0.5) * 2;
    }
    return { left, right };
}

QSize DotIndicator::sizeHint() const
{
    // Without the check, a count of zero would give a negative width of minus one gap.
    const int width = m_count > 0 ? qCeil(m_count * dotSize + (m_count - 1) * spacing()) : 0;
    return { width, dotSize + 20 };
}

void DotIndicator::paintEvent(QPaintEvent *)
{
    if (m_count <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal step = dotSize + spacing();
    const qreal total = m_count * dotSize + (m_count - 1) * spacing();
    const qreal x0 = (width() - total) / 2.0;
    const qreal y0 = (height() - dotSize) / 2.0;
    painter.setBrush(Qt::white);
    for (int i = 0; i < m_count; ++i)
        painter.drawEllipse(QRectF(x0 + i * step, y0, dotSize, dotSize));
    // The stored position is not clamped, so it is held to the row here; at the last page the mark
    // covers exactly the last dot.
    const auto [left, right] = markSpan(qBound<qreal>(0, m_position, m_count - 1), spacing());
    painter.setBrush(DetailsStyle::dotActive());
    painter.drawRoundedRect(
        QRectF(x0 + left, y0, right - left, dotSize), dotSize / 2.0, dotSize / 2.0);
}

// Members are initialised in declaration order, so m_imageSource has already fallen back to the
// default source when m_pages is built from it.
ImagePageView::ImagePageView(const QStringList &images, AppRoute *router,
    std::shared_ptr<ImageSource> imageSource, int periodMs, QWidget *parent)
    : QWidget(parent)
    , m_images(images)
    , m_router(router)
    , m_imageSource(imageSource ? std::move(imageSource) : defaultImageSource())
    // Cleaned as the viewer cleans them, so that an address the viewer shows shows here too.
    , m_pages(new PagedImageView(cleanImageAddresses(images), m_imageSource, 30, this))
    , m_dots(new DotIndicator(this))
{
    setObjectName(QStringLiteral("imagePageView"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Screenshots"));
    m_pages->setAccessibleName(QStringLiteral("Screenshot, tap to enlarge"));
    m_dots->setCount(int(images.size()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pages, 1);
    layout->addWidget(m_dots);

    connect(m_pages, &PagedImageView::positionChanged, m_dots, &DotIndicator::setPosition);
    // Every page change, by the timer or by a swipe, is where the next tick goes on from.
    connect(m_pages, &PagedImageView::pageChanged, this, [this](int page) { _currentPage = page; });
    connect(m_pages, &PagedImageView::tapped, this, &ImagePageView::open);
    _startAutoPlay(periodMs > 0 ? periodMs : DetailsStyle::carouselPeriodMs);
}

ImagePageView::~ImagePageView()
{
    _timer.stop();
}

// With three images the ticks go 0, 1, 2, 0. The wrap is an ordinary animation, so it runs back
// across page 1. With no images _currentPage stays 0 and animateTo() returns at once.
void ImagePageView::_startAutoPlay(int periodMs)
{
    _timer.setInterval(periodMs);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_currentPage < int(m_images.size()) - 1)
            ++_currentPage;
        else
            _currentPage = 0;
        m_pages->animateTo(_currentPage, DetailsStyle::carouselStepMs, DetailsStyle::easeInOut());
    });
    _timer.start();
}

// _currentPage is not touched here; it follows through pageChanged once the pager's position
// rounds to the new page.
void ImagePageView::showPrevious()
{
    if (_currentPage > 0)
        m_pages->animateTo(_currentPage - 1, DetailsStyle::transitionMs, DetailsStyle::ease());
}

void ImagePageView::showNext()
{
    if (_currentPage < int(m_images.size()) - 1)
        m_pages->animateTo(_currentPage + 1, DetailsStyle::transitionMs, DetailsStyle::ease());
}

void ImagePageView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        showPrevious();
    else if (event->key() == Qt::Key_Right)
        showNext();
    else
        QWidget::keyPressEvent(event);
}

// The signal goes out before the router check, so listeners hear of a tap even when nothing can be
// pushed. m_router is a QPointer and reads as null once the router is destroyed.
void ImagePageView::open(int index)
{
    emit openRequested(index);
    if (!m_router)
        return;
    auto *viewer = new FullPhotoPage(m_images, index, m_router, m_imageSource);
    // pushContainer() expects window coordinates, hence the mapping of the pager's corner to the
    // window.
    const QRect tile(m_pages->mapTo(window(), QPoint(0, 0)), m_pages->size());
    viewer->setOpenedFrom(tile);
    PageTransitions::pushContainer(*m_router, viewer, tile, { 0, DetailsStyle::carouselPanel() });
}

} // namespace vellora
