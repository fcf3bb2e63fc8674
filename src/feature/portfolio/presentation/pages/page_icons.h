#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace vellora::PageIcons {

// The page's line icons, drawn rather than shipped so that they stay sharp at every
// scale. Each paints into the given square.
void paintSync(QPainter &painter, const QRectF &box, const QColor &color);
void paintLinks(QPainter &painter, const QRectF &box, const QColor &color);
void paintMoreVertical(QPainter &painter, const QRectF &box, const QColor &color);
void paintLogout(QPainter &painter, const QRectF &box, const QColor &color);

using Painter = void (*)(QPainter &, const QRectF &, const QColor &);
// A square pixmap of the icon at the given logical size, sharp on the screen's pixel ratio.
QPixmap pixmap(Painter paint, double size, const QColor &color, double devicePixelRatio = 2);

} // namespace vellora::PageIcons
