/*
 * Supplies the look shared by the link dialogs: fonts, colours, icons drawn from vector shapes,
 * and two buttons built on them. Icon coordinates given as fractions use the box's width for both
 * axes, so a square box is expected. Each paint function saves the painter and restores it at the
 * end, which lets callers draw several things in a row without their pens and brushes being
 * changed. LinkIconButton and LinkCheckBox hand their rectangles to these functions and add a
 * focus ring on top.
 */
#include "feature/portfolio/presentation/create_link/link_style.h"

#include "widgets/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellora {

namespace LinkFonts {
QFont pickerTitle()
{
    return Theme::font(20, 700);
}
QFont instruction()
{
    return Theme::font(14, 400);
}
QFont search()
{
    return Theme::font(14, 400);
}
QFont selectAll()
{
    return Theme::font(14, 500);
}
QFont rowName()
{
    return Theme::font(16, 700);
}
QFont noResults()
{
    return Theme::font(16, 400);
}
QFont createLabel()
{
    return Theme::font(16, 700);
}
QFont detailsTitle()
{
    return Theme::font(20, 700);
}
QFont detailsText()
{
    return Theme::font(14, 400);
}
QFont linkText()
{
    return Theme::font(12, 700);
}
QFont topBarButton()
{
    return Theme::font(16, 700);
}
} // namespace LinkFonts

namespace LinkColors {
QColor rowBorder()
{
    QColor grey(0x9E, 0x9E, 0x9E);
    grey.setAlphaF(0.4f);
    return grey;
}
QColor copied()
{
    return QColor(0x2E, 0x9D, 0x48);
}
QColor focusRing()
{
    return Theme::accent();
}
} // namespace LinkColors

void paintLinkCheckBox(QPainter &painter, const QRectF &box, bool checked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The unchecked border is 2 wide and centred on its path, so the path is moved in by 1 to keep
    // the outer edge on box. For a box of 18 the path is 16 wide and the line covers the outermost
    // 2 units.
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(box, 2, 2);
        // The tick thickens with the box: 2 for a box of 18, and never below 1.5, which takes over
        // under 13.5.
        QPen tick(Qt::white, qMax(1.5, box.width() / 9));
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        const double s = box.width();
        QPainterPath path;
        path.moveTo(box.left() + s * 0.22, box.top() + s * 0.52);
        path.lineTo(box.left() + s * 0.42, box.top() + s * 0.72);
        path.lineTo(box.left() + s * 0.78, box.top() + s * 0.30);
        painter.drawPath(path);
    } else {
        painter.setPen(QPen(QColor(0, 0, 0, 0x8A), 2));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(inner, 2, 2);
    }
    painter.restore();
}

void paintLinkCloseDisc(QPainter &painter, const QRectF &disc)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::red());
    painter.drawEllipse(disc);
    QPen cross(Qt::white, qMax(1.5, disc.width() / 12));
    cross.setCapStyle(Qt::RoundCap);
    painter.setPen(cross);
    // The cross spans the middle third of the disc: at a width of 24 the inset is 7.92, which
    // leaves 8.16 for the strokes.
    const double inset = disc.width() * 0.33;
    const QRectF x = disc.adjusted(inset, inset, -inset, -inset);
    painter.drawLine(x.topLeft(), x.bottomRight());
    painter.drawLine(x.topRight(), x.bottomLeft());
    painter.restore();
}

void paintLinkSearchIcon(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    QPen pen(color, s / 10);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF lens(box.left() + s * 0.15, box.top() + s * 0.15, s * 0.5, s * 0.5);
    painter.drawEllipse(lens);
    // The lens has its centre at 0.40 and a radius of 0.25, so its rim on the diagonal lies at
    // about 0.40 + 0.25 * 0.707 = 0.577. The handle starts at 0.58 to touch the rim without
    // entering the lens.
    painter.drawLine(QPointF(box.left() + s * 0.58, box.top() + s * 0.58),
        QPointF(box.left() + s * 0.85, box.top() + s * 0.85));
    painter.restore();
}

void paintLinkCopyIcon(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    QPen pen(color, s / 12);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // Without this a brush set by the caller would fill the open path below as if it were closed.
    painter.setBrush(Qt::NoBrush);
    // The sheet behind, then the sheet in front.
    QPainterPath back;
    // Only the left and top edges of the rear sheet are drawn. They stay left of 0.32 and above
    // 0.28, where the front sheet begins, so no line shows through it.
    back.moveTo(box.left() + s * 0.16, box.top() + s * 0.70);
    back.lineTo(box.left() + s * 0.16, box.top() + s * 0.12);
    back.lineTo(box.left() + s * 0.62, box.top() + s * 0.12);
    painter.drawPath(back);
    painter.drawRoundedRect(QRectF(box.left() + s * 0.32, box.top() + s * 0.28, s * 0.50, s * 0.62),
        s * 0.06, s * 0.06);
    painter.restore();
}

void paintLinkShareIcon(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    const QPointF a(box.left() + s * 0.75, box.top() + s * 0.2);
    const QPointF b(box.left() + s * 0.25, box.top() + s * 0.5);
    const QPointF c(box.left() + s * 0.75, box.top() + s * 0.8);
    painter.setPen(QPen(color, s / 14));
    // The lines go first so that the discs cover their ends.
    painter.drawLine(a, b);
    painter.drawLine(b, c);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double d = s * 0.13;
    // d is a radius here, so each disc is 0.26 of the width across.
    for (const QPointF &p : { a, b, c })
        painter.drawEllipse(p, d, d);
    painter.restore();
}

void paintLinkErrorOutline(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    QPen pen(color, s / 12);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
    painter.drawLine(QPointF(box.center().x(), box.top() + s * 0.3),
        QPointF(box.center().x(), box.top() + s * 0.55));
    // A point takes the shape of the pen's cap; the round cap makes it a dot s / 12 across.
    painter.drawPoint(QPointF(box.center().x(), box.top() + s * 0.7));
    painter.restore();
}

void paintLinkSpinner(QPainter &painter, const QRectF &box, const QColor &color, int angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // drawArc counts in sixteenths of a degree and runs counterclockwise, so the minus sign makes
    // a growing angle turn clockwise. An angle of 12 starts at -192, and the span of 4320 is three
    // quarters of a circle. The inset of 2 leaves room for half of the pen's width of 3.
    painter.drawArc(box.adjusted(2, 2, -2, -2), -angle * 16, 270 * 16);
    painter.restore();
}

LinkIconButton::LinkIconButton(Icon icon, int size, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_size(size)
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Affects the copy and share icons; the close icon is painted in its own fixed colours.
void LinkIconButton::setIconColor(const QColor &color)
{
    m_color = color;
    update();
}

void LinkIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box = rect();
    switch (m_icon) {
    case Icon::Close:
        paintLinkCloseDisc(painter, box);
        break;
    case Icon::Copy:
        paintLinkCopyIcon(painter, box, m_color);
        break;
    case Icon::Share:
        paintLinkShareIcon(painter, box, m_color);
        break;
    }
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LinkColors::focusRing(), 1.5, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width so that the ring is not cut off at the widget's edge.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void LinkIconButton::keyPressEvent(QKeyEvent *event)
{
    // Enter on a focused icon does what a click does, as Space already does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    // Keys the base class has no use for are ignored there, so Escape can travel on to the dialog
    // around the button.
    QAbstractButton::keyPressEvent(event);
}

LinkCheckBox::LinkCheckBox(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(LinkFonts::selectAll());
}

// Must match the layout in paintEvent(): 2 of margin on both sides of the box, then 10 before the
// label. A label 40 wide gives 18 + 4 + 10 + 40 = 72; without a label the width is 22.
QSize LinkCheckBox::sizeHint() const
{
    const int textWidth = text().isEmpty() ? 0 : 10 + fontMetrics().horizontalAdvance(text());
    return QSize(boxSize + 4 + textWidth, qMax(boxSize + 4, fontMetrics().height()));
}

bool LinkCheckBox::hitButton(const QPoint &pos) const
{
    // The label belongs to the target too, so a click on the text toggles the box.
    return rect().contains(pos);
}

void LinkCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box(2, (height() - boxSize) / 2.0, boxSize, boxSize);
    paintLinkCheckBox(painter, box, isChecked());
    if (hasFocus()) {
        // paintLinkCheckBox() restored the painter, so antialiasing has to be turned on again.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LinkColors::focusRing(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 3, 3);
    }
    if (!text().isEmpty()) {
        painter.setPen(Qt::black);
        painter.setFont(font());
        // The box ends at 20, so the text starts at 32, the offset sizeHint() reserves.
        painter.drawText(QRectF(box.right() + 12, 0, width() - box.right() - 12, height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace vellora
