/*
 * Supplies the parts of the app's dialogs: a painted white box, a close button drawn as a cross,
 * centred text labels and a scroll area. The scroll area leaves its background unpainted, so the
 * white of DialogBox shows through it. centredDialogBox() then measures the scrolled content
 * through its layout and returns the rectangle for the box, so the box's layout and the scroll
 * area's content must be in place before it is called.
 */
#include "widgets/dialog_box.h"

#include "core/screen_util.h"
#include "widgets/rounded_card.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QtMath>

namespace vellora {

DialogBox::DialogBox(QWidget *parent)
    : QWidget(parent)
{
}

void DialogBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r(20), r(20));
    painter.fillPath(path, Qt::white);
}

DialogCloseButton::DialogCloseButton(QColor color, double size, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setObjectName(QStringLiteral("closeButton"));
    setAccessibleName(QStringLiteral("Close"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(qCeil(size), qCeil(size));
}

void DialogCloseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(), 2));
        // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole ring
        // inside the widget, where it is not clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // A cross of round-capped lines in the middle half of the square.
    const QRectF square(rect());
    const double s = square.width();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, s * 0.09, Qt::SolidLine, Qt::RoundCap));
    const QRectF cross = square.adjusted(s * 0.25, s * 0.25, -s * 0.25, -s * 0.25);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
}

QLabel *dialogText(const QString &text, const QFont &font, const QColor &color, const QString &name,
    QWidget *parent)
{
    auto *label = plainTextLabel(text, color, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    return label;
}

QScrollArea *dialogScrollArea(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    // The box is white: a light scroll bar, not the dark theme's.
    QPalette light = scroll->verticalScrollBar()->palette();
    light.setColor(QPalette::Window, QColor(0xC4, 0xC7, 0xCE));
    light.setColor(QPalette::Button, QColor(0xF3, 0xF4, 0xF7));
    scroll->verticalScrollBar()->setPalette(light);
    scroll->setWidget(content);
    // setWidget() turns the filled background on; the box paints its own.
    content->setAutoFillBackground(false);
    return scroll;
}

QRect centredDialogBox(QSize area, QWidget *box, QScrollArea *scroll, int boxWidth, int maxHeight)
{
    QWidget *content = scroll->widget();
    const QMargins margins = box->layout()->contentsMargins();
    const int inner = boxWidth - margins.left() - margins.right();
    // Brings the layout up to date first, as the heights asked for next come from it.
    content->layout()->activate();
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(inner)
                                                           : content->sizeHint().height();
    // With boxWidth 400, top and bottom margins of 20 and maxHeight 600, content 300 high gives a
    // box of 340, while content 900 high is held to 600 and scrolls.
    const int height = qMin(maxHeight, contentHeight + margins.top() + margins.bottom());
    return QRect((area.width() - boxWidth) / 2, (area.height() - height) / 2, boxWidth, height);
}

} // namespace vellora
