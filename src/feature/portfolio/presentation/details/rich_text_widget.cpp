/*
 * Builds one fact as a single paragraph of two spans, the title and then the value, so that both
 * wrap as one text. The constructor fixes everything: whether the value is a link, the line limit
 * and the accessible name, which is read back from the finished paragraph.
 */
#include "feature/portfolio/presentation/details/rich_text_widget.h"

#include "core/url_launcher.h"
#include "feature/portfolio/presentation/details/details_style.h"
#include "feature/portfolio/presentation/details/paragraph_widget.h"

#include <QVBoxLayout>

namespace vellora {

RichTextWidget::RichTextWidget(
    const QString &title, const QString &value, int maxLines, bool isLink, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_value(value)
    , m_maxLines(maxLines)
    , m_isLink(isLink)
    , m_paragraph(new ParagraphWidget(this))
{
    setObjectName(QStringLiteral("richTextWidget"));
    const QFont font = DetailsStyle::fact();
    QList<TextSpan> spans { { title, font, Qt::white, false } };
    if (showsLink()) {
        QFont linkFont = font;
        linkFont.setUnderline(true);
        spans.append({ value, linkFont, DetailsStyle::link(), true });
        // Callers start the launch and do not wait; a failure goes to the console.
        connect(m_paragraph, &ParagraphWidget::linkActivated, this,
            [address = value] { (void)launchURL(address); });
    } else {
        // An empty value lands here even when isLink is set, because showsLink() needs both, so
        // "N/A" can never be tapped.
        spans.append({ value.isEmpty() ? QStringLiteral("N/A") : value, font, Qt::white, false });
    }
    m_paragraph->setSpans(spans);
    m_paragraph->setMaxLines(maxLines);
    // text() reads the paragraph, so this has to come after setSpans().
    m_paragraph->setAccessibleName(text());
    setFont(font);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_paragraph);
}

QString RichTextWidget::text() const
{
    return m_paragraph->plainText();
}

} // namespace vellora
