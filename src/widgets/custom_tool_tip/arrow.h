#pragma once

#include "widgets/custom_tool_tip/tooltip_position.h"

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QWidget>

namespace vellora {

// The small pointer between the trigger and the bubble. It is drawn in one of two outlines,
// turned and mirrored so that its flat edge faces the bubble and its tip the trigger.
class Arrow final : public QWidget
{
    Q_OBJECT

public:
    enum class Shape { Corner, Triangle };

    // How an outline is laid for a position: clockwise quarter turns, then mirrors.
    struct Orientation
    {
        Shape shape;
        int quarterTurns;
        bool mirrorLeftRight;
        bool mirrorTopBottom;
    };

    // `size` is the unturned size (16 x 10); left and right positions occupy it turned.
    Arrow(QColor color, TooltipPosition position, QSizeF size, QWidget *parent = nullptr);

    // Places the arrow by its top-left corner in its parent's coordinates, keeping any
    // fraction of a pixel for the painting.
    void placeAt(QPointF topLeft);

    static Orientation _getTriangle(TooltipPosition position);
    // The outline in the unturned frame, from (0, 0).
    static QPainterPath outline(Shape shape, QSizeF size);
    // The outline turned and mirrored for the position, with its frame's top-left at (0, 0).
    static QPainterPath _getElement(TooltipPosition position, QSizeF size);
    static QSizeF occupiedSize(TooltipPosition position, QSizeF size);

    TooltipPosition position() const { return m_position; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    TooltipPosition m_position;
    QSizeF m_size;
    QPointF m_offset;
};

} // namespace vellora
