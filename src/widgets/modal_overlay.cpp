/*
 * Covers a screen with a child widget that holds a dialog box and keeps input from the screen
 * below. The constructor notes the focus and, if asked, takes a blurred picture of the screen;
 * setDialog() then places the box, shows everything and moves the focus in. Resizes of the screen
 * or its window lead to relayout(), which asks the stored placement again. Escape and outside
 * presses go through dismiss(), which relies on close() to restore the focus and schedule
 * deletion.
 */
#include "widgets/modal_overlay.h"

#include "widgets/reachable.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <array>

namespace vellora {

namespace {

// One box-blur pass along rows (horizontal) or columns of a premultiplied ARGB image.
void boxPass(const QImage &source, QImage &target, int radius, bool horizontal)
{
    const int width = source.width();
    const int height = source.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) {
            // Positions past either end read the nearest edge pixel, so the borders do not fade
            // out.
            i = std::clamp(i, 0, length - 1);
            return horizontal ? reinterpret_cast<const QRgb *>(source.constScanLine(line))[i]
                              : reinterpret_cast<const QRgb *>(source.constScanLine(i))[line];
        };
        std::array<int, 4> sum {};
        for (int i = -radius; i <= radius; ++i) {
            const QRgb p = at(i);
            sum[0] += qAlpha(p);
            sum[1] += qRed(p);
            sum[2] += qGreen(p);
            sum[3] += qBlue(p);
        }
        // A running sum makes the cost per pixel independent of the radius: each step drops the
        // pixel leaving the window and adds the one entering. With radius 2, moving from i = 0 to
        // 1 drops position -2 and adds position 3. Source and target must be different images,
        // because the pixels dropped lie where results have already been written.
        for (int i = 0; i < length; ++i) {
            const QRgb value
                = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            if (horizontal)
                reinterpret_cast<QRgb *>(target.scanLine(line))[i] = value;
            else
                reinterpret_cast<QRgb *>(target.scanLine(i))[line] = value;
            const QRgb out = at(i - radius);
            const QRgb in = at(i + radius + 1);
            sum[0] += qAlpha(in) - qAlpha(out);
            sum[1] += qRed(in) - qRed(out);
            sum[2] += qGreen(in) - qGreen(out);
            sum[3] += qBlue(in) - qBlue(out);
        }
    }
}

} // namespace

QImage gaussianBlur(const QImage &image, double sigma)
{
    if (image.isNull() || sigma <= 0)
        return image;
    // Three box blurs of well-chosen widths come within a few per cent of a Gaussian.
    constexpr int passes = 3;
    // The ideal box width is seldom an odd whole number, so the passes mix the odd widths around
    // it. For sigma 2 it is about 4.12, which gives lower 3 and upper 5; m is 1.5 and rounds to 2,
    // so two passes use width 3 (radius 1) and one uses width 5 (radius 2).
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes)
        / (-4 * lower - 4);
    const int lowerCount = qRound(m);

    QImage a = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage b(a.size(), a.format());
    for (int pass = 0; pass < passes; ++pass) {
        const int radius = ((pass < lowerCount ? lower : upper) - 1) / 2;
        boxPass(a, b, radius, true);
        boxPass(b, a, radius, false);
    }
    a.setDevicePixelRatio(image.devicePixelRatio());
    return a;
}

ModalOverlay::ModalOverlay(QWidget *screen)
    : ModalOverlay(screen, Backdrop {}, true)
{
}

ModalOverlay::ModalOverlay(QWidget *screen, Backdrop backdrop, bool dismissible)
    : QWidget(screen)
    , m_screen(screen)
    , m_backdrop(backdrop)
    , m_dismissible(dismissible)
    , m_focusBefore(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("modalOverlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    if (m_backdrop.blurSigma > 0) {
        // The screen stays still below a modal dialog, so one picture of it is enough.
        // It is blurred at half size: the result is the same to the eye at a quarter of
        // the work.
        const QImage shot = screen->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const QImage small
            = shot.scaled(shot.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Converts sigma from logical pixels to those of the half-size image: at a device pixel
        // ratio of 2 a sigma of 8 stays 8, at a ratio of 1 it becomes 4.
        m_blurred = gaussianBlur(small, m_backdrop.blurSigma * ratio / 2);
        m_blurred.setDevicePixelRatio(ratio / 2);
    }
    screen->installEventFilter(this);
    // The window is watched as well, since a placement from centred() depends on its size and not
    // just on the screen's.
    if (QWidget *window = screen->window(); window != screen)
        window->installEventFilter(this);
    setGeometry(screen->rect());
}

void ModalOverlay::setDialog(QWidget *box, Placement place)
{
    m_box = box;
    m_place = std::move(place);
    box->setParent(this);
    relayout();
    show();
    raise();
    box->show();
    // Focus goes into the dialog so that keys reach it and not the screen below.
    QWidget *first = box->focusProxy() ? box->focusProxy() : box->nextInFocusChain();
    // If the next widget in the focus chain lies outside the box or takes no focus, the overlay
    // holds the focus itself, so that Escape still reaches keyPressEvent().
    if (first && box->isAncestorOf(first) && first->focusPolicy() != Qt::NoFocus)
        first->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

ModalOverlay::Placement ModalOverlay::centred(
    const QWidget *screen, std::function<QSize(QSize window)> size)
{
    // The screen is held weakly, as the placement may outlive it. A box of 400 by 300 in an
    // overlay of 800 by 600 lands at (200, 150).
    return [screen = QPointer<const QWidget>(screen), size = std::move(size)](QSize overlay) {
        const QSize box = size(windowSizeOf(screen)).boundedTo(overlay);
        return QRect(
            QPoint((overlay.width() - box.width()) / 2, (overlay.height() - box.height()) / 2),
            box);
    };
}

QSize ModalOverlay::windowSizeOf(const QWidget *screen)
{
    return screen ? screen->window()->size() : QSize();
}

ModalOverlay *ModalOverlay::openOver(const QWidget *screen)
{
    const auto overlays = screen->findChildren<ModalOverlay *>();
    for (ModalOverlay *overlay : overlays) {
        // A closed overlay stays a child of the screen until its deferred deletion runs, so it has
        // to be skipped.
        if (!overlay->m_closed)
            return overlay;
    }
    return nullptr;
}

void ModalOverlay::close()
{
    if (m_closed)
        return;
    // Set before anything else, so that a close() or dismiss() set off by the hiding or the focus
    // change below returns at once.
    m_closed = true;
    if (m_screen) {
        m_screen->removeEventFilter(this);
        m_screen->window()->removeEventFilter(this);
    }
    hide();
    if (m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    else if (m_screen)
        m_screen->setFocus(Qt::OtherFocusReason);
    // Deferred because this may run inside the overlay's own key or mouse handler, which still
    // needs the object afterwards.
    deleteLater();
}

void ModalOverlay::dismiss()
{
    if (m_closed)
        return;
    // Closing comes first, so listeners find isClosed() true and the focus already handed back.
    close();
    emit dismissed();
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && !m_closed)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::relayout()
{
    if (!m_screen)
        return;
    setGeometry(m_screen->rect());
    if (m_box && m_place)
        m_box->setGeometry(m_place(size()));
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog; the screen below stays out of reach while it is up.
    if (m_box)
        moveFocusWithin(m_box, next);
    return true;
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Keys the dialog did not use stop here: the screen below is not to act on them.
    event->accept();
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // Taps beside the box stop here, so that nothing below the dialog reacts to them.
    if (m_dismissible && m_box && !m_box->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_blurred.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_blurred);
    }
    painter.fillRect(rect(), m_backdrop.veil);
}

} // namespace vellora
