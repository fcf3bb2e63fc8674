/*
 * Shows a timed message strip across the bottom of its parent window. Showing a notice sets the
 * colour and text, places the strip and starts a single-shot timer that hides it again. While a
 * notice is up, an event filter on the window keeps the strip in place and on top.
 */
#include "widgets/snack_bar.h"

#include "core/navigation.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vellora {

SnackBarHost::SnackBarHost(QWidget *window)
    : QWidget(window)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setWordWrap(true);
    // A server's message is shown as it came, never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(palette);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the notice stays its whole time.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SnackBarHost::dismiss);
    window->installEventFilter(this);
    hide();
}

void SnackBarHost::showNotice(const QString &text, const QColor &backgroundColor)
{
    m_color = backgroundColor;
    // The font and text are set before relayout(), which measures the label's wrapped height from
    // them.
    m_label->setFont(Theme::font(14));
    m_label->setText(text);
    m_visible = true;
    relayout();
    show();
    raise();
    m_timer.start(snackBarDuration(text));
    update();
}

QString SnackBarHost::currentText() const
{
    // The label keeps its old text after a notice ends, so the flag decides.
    return m_visible ? m_label->text() : QString();
}

void SnackBarHost::dismiss()
{
    m_visible = false;
    hide();
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()
        && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        // A child added later would be stacked above the strip, hence the raise.
        if (m_visible) {
            relayout();
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::relayout()
{
    const QWidget *window = parentWidget();
    const int width = window->width();
    // The margins take 24 pixels on either side and 14 above and below: a 400 pixel window gives a
    // 352 pixel label.
    m_label->setFixedWidth(width - 48);
    const int height = m_label->heightForWidth(width - 48) + 28;
    setGeometry(0, window->height() - height, width, height);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
}

} // namespace vellora
