#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vellora {

// Icons the portfolio controls draw themselves, each fitted into a square box.
void paintHeart(QPainter &painter, const QRectF &box, bool filled, const QColor &color);
void paintErrorOutline(QPainter &painter, const QRectF &box, const QColor &color);
void paintDropDownArrow(QPainter &painter, const QRectF &box, const QColor &color);
// A quarter-circle arc turned by `turn` (0..1) of a full circle.
void paintSpinner(QPainter &painter, const QRectF &box, double turn, const QColor &color);
void paintCheckBox(QPainter &painter, const QRectF &box, bool ticked);

} // namespace vellora
