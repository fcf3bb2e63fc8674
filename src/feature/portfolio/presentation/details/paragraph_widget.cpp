/*
 * Wraps styled runs of text to a width, measures them and draws them, with an optional line limit
 * and ellipsis. No layout is kept between calls: measuring, painting and link tests each build a
 * fresh one through layoutLines(), so their results agree when the width is the same. Offsets into
 * the joined text are found by adding up run lengths in order, which ties prepare() and linkAt()
 * to the order of m_spans. The mouse handlers ask linkAt() both at the press and at the release.
 */
#include "feature/portfolio/presentation/details/paragraph_widget.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace vellora {

ParagraphWidget::ParagraphWidget(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Moves must arrive without a button held, or the cursor would not change on hover.
    setMouseTracking(true);
}

void ParagraphWidget::setSpans(QList<TextSpan> spans)
{
    m_spans = std::move(spans);
    // An empty list leaves the widget's earlier font in place.
    if (!m_spans.isEmpty())
        setFont(m_spans.first().font);
    updateGeometry();
    update();
}

QString ParagraphWidget::plainText() const
{
    QString text;
    for (const TextSpan &span : m_spans)
        text += span.text;
    return text;
}

void ParagraphWidget::setMaxLines(int maxLines)
{
    m_maxLines = qMax(0, maxLines);
    updateGeometry();
    update();
}

void ParagraphWidget::setElide(bool elide)
{
    // The ellipsis changes the last line's text but not the number of lines, so the geometry stays
    // valid.
    m_elide = elide;
    update();
}

void ParagraphWidget::prepare(QTextLayout &layout) const
{
    QString text = plainText();
    // QTextLayout breaks lines at U+2028; a plain "\n" would only be drawn as a blank.
    text.replace(u'\n', QChar::LineSeparator);
    layout.setText(text);
    QList<QTextLayout::FormatRange> formats;
    // Runs of 6 and 3 characters get the ranges 0 to 5 and 6 to 8. The line separator above
    // replaces one character by one, so these offsets still fit.
    int start = 0;
    for (const TextSpan &span : m_spans) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = int(span.text.size());
        range.format.setFont(span.font);
        range.format.setForeground(span.color);
        if (span.link)
            range.format.setFontUnderline(true);
        formats.append(range);
        start += range.length;
    }
    layout.setFormats(formats);
    if (!m_spans.isEmpty())
        layout.setFont(m_spans.first().font);
    QTextOption option;
    // A word wider than the whole line is broken inside instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
}

// Returns the number of lines to show, which callers must use in place of the layout's own count.
// With a limit of 5 and a text of 7 lines, the layout holds 6, cut is true and 5 is returned.
int ParagraphWidget::layoutLines(QTextLayout &layout, int width, bool *cut) const
{
    prepare(layout);
    layout.beginLayout();
    qreal y = 0;
    int count = 0;
    *cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (m_maxLines > 0 && count == m_maxLines) {
            *cut = true;
            // A line was made beyond the limit; give it no room so that it draws nothing.
            line.setLineWidth(0);
            break;
        }
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++count;
    }
    layout.endLayout();
    return count;
}

QStringList ParagraphWidget::visibleLines(int width) const
{
    QTextLayout layout;
    bool cut = false;
    const int count = layoutLines(layout, width, &cut);
    const QString text = layout.text();
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        QString piece = text.mid(line.textStart(), line.textLength());
        // The separator belongs to the line it ends and is not text to show.
        piece.remove(QChar::LineSeparator);
        lines.append(piece);
    }
    if (cut && m_elide && !lines.isEmpty() && !m_spans.isEmpty()) {
        // The last line shown takes the rest of its own paragraph and ends with an ellipsis;
        // text after the next hard break is not pulled up into it.
        const QTextLine last = layout.lineAt(count - 1);
        QString rest = text.mid(last.textStart());
        const qsizetype paragraphEnd = rest.indexOf(QChar::LineSeparator);
        if (paragraphEnd >= 0)
            rest.truncate(paragraphEnd);
        const QFontMetricsF metrics(m_spans.last().font);
        // The ellipsis is added before measuring, so it also appears when the rest fits. With a
        // limit of one line, "one" followed by a hard break and "two" shows "one" and the
        // ellipsis.
        QString shown = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
        if (!shown.endsWith(QChar(0x2026)))
            shown += QChar(0x2026);
        lines.last() = shown;
    }
    return lines;
}

int ParagraphWidget::heightForWidth(int width) const
{
    QTextLayout layout;
    bool cut = false;
    const int count = layoutLines(layout, width, &cut);
    qreal height = 0;
    for (int i = 0; i < count; ++i)
        height += layout.lineAt(i).height();
    return qCeil(height);
}

QSize ParagraphWidget::sizeHint() const
{
    // Before a layout has given a useful width, 100 stands in, so the hint is not a tall column of
    // tiny lines.
    const int width = qMax(100, this->width());
    return { width, heightForWidth(width) };
}

QSize ParagraphWidget::minimumSizeHint() const
{
    // Layouts ask heightForWidth() for the real height; the minimum is one line, not the
    // height the text would take at no width at all.
    const QFontMetrics metrics(m_spans.isEmpty() ? font() : m_spans.first().font);
    return { 0, metrics.height() };
}

void ParagraphWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QTextLayout layout;
    bool cut = false;
    const int count = layoutLines(layout, width(), &cut);
    if (!(cut && m_elide) || count == 0) {
        for (int i = 0; i < count; ++i)
            layout.lineAt(i).draw(&painter, QPointF(0, 0));
        return;
    }
    // With an ellipsis the last line is drawn as plain text of the last run's style.
    for (int i = 0; i < count - 1; ++i)
        layout.lineAt(i).draw(&painter, QPointF(0, 0));
    const QTextLine last = layout.lineAt(count - 1);
    // Text that was cut has at least one run, so last() is valid here.
    const TextSpan &style = m_spans.last();
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QFontMetricsF metrics(style.font);
    // drawText() takes the baseline, hence the ascent. visibleLines() lays the text out again at
    // the same width, so its last entry belongs to this line.
    painter.drawText(QPointF(0, last.y() + metrics.ascent()), visibleLines(width()).last());
}

bool ParagraphWidget::linkAt(QPoint position) const
{
    QTextLayout layout;
    bool cut = false;
    const int count = layoutLines(layout, width(), &cut);
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (!line.rect().contains(position))
            continue;
        // The blank space to the right of a short line is no link, although the line's rectangle
        // covers it.
        if (position.x() > line.naturalTextWidth())
            return false;
        // This mode gives the character under the pointer, not the nearest gap between two
        // characters. With runs of 6 and 3, index 6 belongs to the second run.
        const int index = line.xToCursor(position.x(), QTextLine::CursorOnCharacter);
        int start = 0;
        for (const TextSpan &span : m_spans) {
            if (index >= start && index < start + span.text.size())
                return span.link;
            start += int(span.text.size());
        }
    }
    return false;
}

void ParagraphWidget::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(linkAt(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void ParagraphWidget::mousePressEvent(QMouseEvent *event)
{
    // A press on a link is kept here; other presses go to the base class, which lets the parent
    // have them.
    m_pressedOnLink = event->button() == Qt::LeftButton && linkAt(event->position().toPoint());
    if (!m_pressedOnLink)
        QWidget::mousePressEvent(event);
}

void ParagraphWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const bool activate = m_pressedOnLink && linkAt(event->position().toPoint());
    // Cleared before the signal, so the handlers of linkActivated() find no press pending.
    m_pressedOnLink = false;
    if (activate)
        emit linkActivated();
    else
        QWidget::mouseReleaseEvent(event);
}

} // namespace vellora
