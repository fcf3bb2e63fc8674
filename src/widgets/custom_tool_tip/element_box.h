#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace vellora {

// A rectangle in window coordinates: width, height, then the top-left corner. Boxes that
// only carry a size have x and y 0.
struct ElementBox
{
    double w = 0;
    double h = 0;
    double x = 0;
    double y = 0;

    QPointF topLeft() const { return { x, y }; }
    QSizeF size() const { return { w, h }; }
    QRectF rect() const { return { x, y, w, h }; }

    friend bool operator==(const ElementBox &, const ElementBox &) = default;
};

} // namespace vellora
