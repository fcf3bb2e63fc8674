#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace vellora::MediaIcons {

// The icons of the details screens, drawn with paths so that they stay sharp at any size.
void paintSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal turn);
void paintErrorOutline(QPainter &painter, const QRectF &box, const QColor &color);
void paintPlayCircle(QPainter &painter, const QRectF &box, const QColor &color);
void paintClose(QPainter &painter, const QRectF &box, const QColor &color);
void paintArrow(QPainter &painter, const QRectF &box, const QColor &color, bool forward);

enum class Kind { Back, Forward, Close };
QIcon icon(Kind kind, const QColor &color, const QColor &disabledColor = QColor());

} // namespace vellora::MediaIcons
