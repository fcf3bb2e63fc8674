/*
 * Paints a checkable heart button and keeps its accessible description in step with its checked
 * state. A click alone leaves the state as it is; when setChecked changes it, Qt calls
 * checkStateSet, which renews the description and schedules a repaint.
 */
#include "feature/portfolio/presentation/controls/favourites_toggle.h"

#include "feature/portfolio/presentation/controls/control_icons.h"
#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "widgets/theme.h"

#include <QPainter>

namespace vellora {

FavouritesToggle::FavouritesToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"favouritesToggle"_qs);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Favourites only"));
    setToolTip(tr("Show favourites only"));
    // No state change has happened yet, so the initial description is set by hand.
    checkStateSet();
}

void FavouritesToggle::checkStateSet()
{
    setAccessibleDescription(isChecked() ? tr("On") : tr("Off"));
    update();
}

void FavouritesToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF heart(
        (width() - heartSize) / 2.0, (height() - heartSize) / 2.0, heartSize, heartSize);
    paintHeart(painter, heart, isChecked(),
        isChecked() ? ProjectCardStyle::heartRed() : QColor(Qt::white));
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(), 2));
        // The inset of 1 keeps the 2-pixel focus ring inside the widget, where it is not clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

} // namespace vellora
