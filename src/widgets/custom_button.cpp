/*
 * Paints a rounded, filled button and runs a callback when it is clicked. Colours are read at
 * paint time, so changing one needs just a repaint. The width and the screen metrics affect the
 * layout, so a change to either goes through applyScale, which renews the font and the size.
 */
#include "widgets/custom_button.h"

#include "core/screen_util.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

CustomButton::CustomButton(const QString &text, const QColor &backgroundColor,
    const QColor &textColor, double width, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , m_background(backgroundColor)
    , m_textColor(textColor)
    , m_width(width)
    , m_onTap(std::move(onTap))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a button without a callback ignores the
        // click.
        if (m_onTap)
            m_onTap();
    });
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, &CustomButton::applyScale);
    applyScale();
}

void CustomButton::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void CustomButton::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

void CustomButton::setFixedButtonWidth(double width)
{
    m_width = width;
    applyScale();
}

void CustomButton::applyScale()
{
    // The font must be set before sizeHint is called, because the height is measured from the
    // current font.
    setFont(Theme::font(sp(16), 500));
    const int height = sizeHint().height();
    setFixedHeight(height);
    if (m_width > 0)
        setFixedWidth(qRound(m_width));
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QSize CustomButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 2 * qRound(sp(15));
    // Without a set width, a label 80 pixels wide with sp(24) equal to 24 asks for 128.
    const int width
        = m_width > 0 ? qRound(m_width) : metrics.horizontalAdvance(text()) + 2 * qRound(sp(24));
    return { width, height };
}

QSize CustomButton::minimumSizeHint() const
{
    return sizeHint();
}

void CustomButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_background;
    // Pressed is tested first because the pointer is usually over the button then too, and the
    // hover shade would win otherwise.
    if (isDown())
        fill = fill.darker(120);
    else if (underMouse())
        fill = fill.lighter(112);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, r(10), r(10));
    painter.fillPath(path, fill);
    if (hasFocus()) {
        // The painter has no brush, so drawPath strokes the focus outline and leaves the fill as
        // it is.
        painter.setPen(QPen(Theme::accent(), 2));
        painter.drawPath(path);
    }
    painter.setPen(m_textColor);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace vellora
