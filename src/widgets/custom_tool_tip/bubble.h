#pragma once

#include "widgets/custom_tool_tip/tool_tip_elements_display.h"
#include "widgets/custom_tool_tip/tooltip_content.h"

#include <QMarginsF>
#include <QPainterPath>
#include <QWidget>

namespace vellora {

// The box of help text: filled, with its own radius for each corner, as large as the text
// needs within `maxWidth` (which includes the padding); the text wraps at that limit.
class Bubble final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double maxWidthFactor = 0.4;

    Bubble(TooltipContent content, QMarginsF padding, QColor color, BubbleCorners corners,
        double maxWidth, QWidget *parent = nullptr);

    // The size with the padding, in fractional pixels.
    QSizeF bubbleSize() const { return m_size; }
    QSize sizeHint() const override;

    // Places the bubble by its top-left corner in its parent's coordinates, keeping any
    // fraction of a pixel for the painting.
    void placeAt(QPointF topLeft);

    const TooltipContent &content() const { return m_content; }
    BubbleCorners corners() const { return m_corners; }

    static QSizeF measure(const TooltipContent &content, QMarginsF padding, double maxWidth);
    static QPainterPath outline(QSizeF size, BubbleCorners corners);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TooltipContent m_content;
    QMarginsF m_padding;
    QColor m_color;
    BubbleCorners m_corners;
    QSizeF m_size;
    QPointF m_offset;
};

} // namespace vellora
