/*
 * Animates moving between routed pages in two ways and tells callers whether such a move is in
 * progress. The container transform changes the route at once and hides the change under an
 * overlay that paints still images taken before and after it. The slides move the live page
 * instead, so a push is routed before its animation and a pop only after it. Both mark the host
 * widget with a shared dynamic property while they run, which the running check looks for along a
 * widget's parents.
 */
#include "feature/portfolio/presentation/details/page_transitions.h"

#include "config/app_route.h"
#include "feature/portfolio/presentation/details/details_style.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace vellora::PageTransitions {

namespace {

const char runningProperty[] = "velloraTransitionRunning";

// Blends position and size separately and linearly: x going from 100 to 0 gives 75 at t = 0.25.
QRectF lerp(const QRectF &a, const QRectF &b, qreal t)
{
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
        a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

// Plays a container transform from snapshots over the host, then removes itself.
class ContainerOverlay final : public QWidget
{
public:
    ContainerOverlay(QWidget *host, QPixmap background, QPixmap tile, QPixmap page,
        QRect closedRect, ContainerLook look, bool opening, std::function<void()> done)
        : QWidget(host)
        , m_background(std::move(background))
        , m_tile(std::move(tile))
        , m_page(std::move(page))
        , m_closed(closedRect)
        , m_look(std::move(look))
        , m_opening(opening)
        , m_done(std::move(done))
    {
        setObjectName(QStringLiteral("containerTransform"));
        // Clicks pass through to the widgets underneath, so the overlay does not block input while
        // it plays.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(host->rect());
        host->setProperty(runningProperty, true);
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(DetailsStyle::transitionMs);
        animation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_t = v.toReal();
            update();
        });
        // The callback, if there is one, runs while the overlay still covers the host. Deletion is
        // deferred because the animation sending this signal is the overlay's own child.
        connect(animation, &QVariantAnimation::finished, this, [this, host] {
            if (host)
                host->setProperty(runningProperty, false);
            if (m_done)
                m_done();
            deleteLater();
        });
        show();
        raise();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Covering the whole host with the still image keeps the route change beneath it out of
        // sight.
        painter.drawPixmap(rect(), m_background);
        // Progress from the closed tile (0) to the open page (1).
        const qreal open = m_opening ? m_t : 1 - m_t;
        const QRectF box = lerp(QRectF(m_closed), QRectF(rect()), open);
        const qreal radius = m_look.closedRadius * (1 - open);
        QPainterPath clip;
        clip.addRoundedRect(box, radius, radius);

        // The open page casts a shadow; the closed tile none.
        if (open > 0) {
            // Four stacked layers, widest first, darken towards the box. For i = 4 the layer is 4
            // px wider on each side, starts 2 px below the box's top and ends 8 px below its
            // bottom, so the shadow falls downwards.
            for (int i = 4; i >= 1; --i) {
                QPainterPath shadow;
                shadow.addRoundedRect(
                    box.translated(0, i).adjusted(-i, -i / 2.0, i, i), radius + i, radius + i);
                painter.fillPath(shadow, QColor(0, 0, 0, int(14 * open)));
            }
        }
        // Set only after the shadow is drawn, since the shadow lies outside the box and would be
        // clipped away.
        painter.setClipPath(clip);
        if (m_look.closedColor.isValid())
            painter.fillPath(clip, m_look.closedColor);
        // Fade mode: the tile's content fades out while the page's fades in over it.
        painter.setOpacity(qBound<qreal>(0, 1 - open / 0.3, 1));
        // The tile is gone by open = 0.3 and the page starts at 0.2, so they overlap briefly: at
        // 0.25 the tile has opacity of about 0.17 and the page about 0.06. Both images are
        // stretched to the current box.
        painter.drawPixmap(box, m_tile, QRectF(m_tile.rect()));
        painter.setOpacity(qBound<qreal>(0, (open - 0.2) / 0.8, 1));
        painter.drawPixmap(box, m_page, QRectF(m_page.rect()));
    }

private:
    QPixmap m_background;
    QPixmap m_tile;
    QPixmap m_page;
    // In host coordinates, which match the overlay's own because it sits at the host's origin.
    QRect m_closed;
    ContainerLook m_look;
    bool m_opening;
    std::function<void()> m_done;
    // Eased time from 0 to 1 in either direction; painting reverses it when closing.
    qreal m_t = 0;
};

QRect toHost(QWidget *host, const QRect &inWindow)
{
    const QPoint topLeft = host->mapFrom(host->window(), inWindow.topLeft());
    return QRect(topLeft, inWindow.size());
}

// Applies pending style and layout work before grabbing, as a page that was just added or resized
// may not have its children in place yet.
QPixmap snapshot(QWidget *widget)
{
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab();
}

} // namespace

// Without a current page, a host or a source rectangle there is nothing to grow from, so the page
// is pushed without animation.
void pushContainer(
    AppRoute &router, QWidget *page, const QRect &fromInWindow, const ContainerLook &look)
{
    QWidget *below = router.currentPage();
    QWidget *host = below ? below->parentWidget() : nullptr;
    if (!host || fromInWindow.isEmpty()) {
        router.push(page);
        return;
    }
    // Must be grabbed before the push, while the old page is still what the host shows.
    const QPixmap background = snapshot(host);
    const QRect closed = toHost(host, fromInWindow);
    // Copying works in device pixels: at a ratio of 2, a 100x50 tile at (10, 20) is cut from (20,
    // 40) as 200x100.
    const QPixmap tile = background.copy(QRect(closed.topLeft() * background.devicePixelRatio(),
        closed.size() * background.devicePixelRatio()));
    router.push(page);
    // The page takes its final size before the grab, so the last frame matches the live page.
    page->setGeometry(host->rect());
    const QPixmap open = snapshot(page);
    new ContainerOverlay(host, background, tile, open, closed, look, true, {});
}

void popContainer(
    AppRoute &router, QWidget *page, const QRect &toInWindow, const ContainerLook &look)
{
    QWidget *host = page ? page->parentWidget() : nullptr;
    if (!host || toInWindow.isEmpty() || router.currentPage() != page) {
        router.pop();
        return;
    }
    // The page is grabbed while still routed. It must outlive pop(), because it is hidden next to
    // keep it out of the background image.
    const QPixmap open = snapshot(page);
    router.pop();
    page->hide();
    const QPixmap background = snapshot(host);
    const QRect closed = toHost(host, toInWindow);
    const QPixmap tile = background.copy(QRect(closed.topLeft() * background.devicePixelRatio(),
        closed.size() * background.devicePixelRatio()));
    new ContainerOverlay(host, background, tile, open, closed, look, false, {});
}

void pushSlideUp(AppRoute &router, QWidget *page)
{
    router.push(page);
    QWidget *host = page->parentWidget();
    if (!host)
        return;
    host->setProperty(runningProperty, true);
    auto *animation = new QVariantAnimation(page);
    animation->setStartValue(qreal(host->height()));
    animation->setEndValue(0.0);
    animation->setDuration(DetailsStyle::transitionMs);
    animation->setEasingCurve(DetailsStyle::ease());
    QPointer<QWidget> guard(page);
    QObject::connect(animation, &QVariantAnimation::valueChanged, page, [guard](const QVariant &v) {
        if (guard)
            guard->move(0, qRound(v.toReal()));
    });
    // Taking the host's rectangle at the end also picks up a resize that happened during the
    // slide.
    QObject::connect(animation, &QVariantAnimation::finished, page, [guard, host] {
        host->setProperty(runningProperty, false);
        if (guard)
            guard->setGeometry(host->rect());
    });
    // Puts the page below the visible area before the first frame.
    page->move(0, host->height());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void popSlideDown(AppRoute &router, QWidget *page)
{
    QWidget *host = page ? page->parentWidget() : nullptr;
    if (!host || router.currentPage() != page) {
        router.pop();
        return;
    }
    // The page stays current until the slide ends, so a repeated call would otherwise start a
    // second animation.
    if (page->property("velloraClosing").toBool())
        return;
    page->setProperty("velloraClosing", true);
    host->setProperty(runningProperty, true);
    auto *animation = new QVariantAnimation(page);
    animation->setStartValue(qreal(page->y()));
    animation->setEndValue(qreal(host->height()));
    animation->setDuration(DetailsStyle::transitionMs);
    animation->setEasingCurve(DetailsStyle::ease());
    QPointer<QWidget> guard(page);
    QPointer<AppRoute> route(&router);
    QObject::connect(animation, &QVariantAnimation::valueChanged, page, [guard](const QVariant &v) {
        if (guard)
            guard->move(0, qRound(v.toReal()));
    });
    QObject::connect(animation, &QVariantAnimation::finished, page, [guard, route, host] {
        host->setProperty(runningProperty, false);
        // Pops only if this page is still on top; a page pushed over it during the slide would be
        // removed instead.
        if (guard && route && route->currentPage() == guard)
            route->pop();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool isRunning(const QWidget *widget)
{
    if (!widget)
        return false;
    // An overlay anywhere in the window counts, whichever host it covers, and does so until its
    // deferred deletion. Slides have no overlay and are found only from the host or widgets inside
    // it.
    const auto overlays
        = widget->window()->findChildren<QWidget *>(QStringLiteral("containerTransform"));
    if (!overlays.isEmpty())
        return true;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(runningProperty).toBool())
            return true;
    }
    return false;
}

} // namespace vellora::PageTransitions
