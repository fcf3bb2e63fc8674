/*
 * A checkable button that shows whether the list is limited to offline projects, drawn by hand
 * instead of by the style. The paint event picks one of two static painters by the checked state,
 * then adds a focus ring. Both painters scale with the box they are given and restore the painter,
 * so other widgets can use them too.
 */
#include "feature/portfolio/presentation/controls/offline_toggle.h"

#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

OfflineToggle::OfflineToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"offlineToggle"_qs);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Available offline"));
    setToolTip(tr("Show only projects available offline"));
    // No state has been set yet, so the hook is called by hand to give the button its first
    // description, "Off".
    checkStateSet();
}

QColor OfflineToggle::green()
{
    return QColor(0x2e, 0x9e, 0x5b);
}

void OfflineToggle::checkStateSet()
{
    setAccessibleDescription(isChecked() ? tr("On") : tr("Off"));
    update();
}

// Every offset, vertical ones included, is a share of the box's width, so the box must be square.
// A 26-pixel box gets a 2.6-pixel pen; below 15 pixels the pen stays at 1.5.
void OfflineToggle::paintGlyph(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    QPen pen(color, qMax(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double cx = box.center().x();
    // The arrow.
    painter.drawLine(QPointF(cx, box.top() + s * 0.15), QPointF(cx, box.top() + s * 0.6));
    QPainterPath head;
    head.moveTo(cx - s * 0.2, box.top() + s * 0.42);
    head.lineTo(cx, box.top() + s * 0.62);
    head.lineTo(cx + s * 0.2, box.top() + s * 0.42);
    painter.drawPath(head);
    // The tray.
    QPainterPath tray;
    tray.moveTo(box.left() + s * 0.15, box.top() + s * 0.62);
    tray.lineTo(box.left() + s * 0.15, box.top() + s * 0.85);
    tray.lineTo(box.right() - s * 0.15, box.top() + s * 0.85);
    tray.lineTo(box.right() - s * 0.15, box.top() + s * 0.62);
    painter.drawPath(tray);
    painter.restore();
}

// The white outline is centred on the box's edge, so 0.75 pixels of it fall outside the box;
// callers need to leave that margin.
void OfflineToggle::paintMark(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(green());
    painter.drawEllipse(box);
    // A tick, not the download arrow: the mark says "ready without a network", where the
    // arrow of the download actions says "fetch this".
    const double s = box.width();
    QPen tick(Qt::white, qMax(1.5, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(tick);
    painter.setBrush(Qt::NoBrush);
    const QPointF points[] = { box.topLeft() + QPointF(s * 0.28, s * 0.52),
        box.topLeft() + QPointF(s * 0.44, s * 0.68), box.topLeft() + QPointF(s * 0.73, s * 0.36) };
    painter.drawPolyline(points, 3);
    painter.restore();
}

void OfflineToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // At the size hint of 42 by 42 the icon starts at (4, 4).
    const QRectF icon((width() - iconSize) / 2.0, (height() - iconSize) / 2.0, iconSize, iconSize);
    if (isChecked())
        paintMark(painter, icon);
    else
        paintGlyph(painter, icon.adjusted(4, 4, -4, -4), Qt::white);
    // The painters above restored the painter, so antialiasing must be switched on again, and with
    // no brush set the ring leaves the icon uncovered.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(), 2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

} // namespace vellora
