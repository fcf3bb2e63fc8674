/*
 * Shows a finished link in a modal panel, where it can be copied or shared. The link is drawn by a
 * box that wraps it to the width it is given and derives its height from the same line breaking,
 * so a long link makes the whole dialog taller. That height passes up through the layout to
 * showLinkDetailsDialog, which sizes the panel from it. The dialog does not close itself: it emits
 * closeRequested, and the overlay acts on it.
 */
#include "feature/portfolio/presentation/create_link/link_details_dialog.h"

#include "feature/portfolio/presentation/create_link/link_style.h"
#include "feature/portfolio/presentation/create_link/share_link.h"
#include "widgets/modal_overlay.h"
#include "widgets/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace vellora {

namespace {
constexpr int iconSize = 24;
} // namespace

LinkTextBox::LinkTextBox(const QString &link, QWidget *parent)
    : QWidget(parent)
    , m_text(link)
{
    setObjectName(QStringLiteral("linkTextBox"));
    setFont(LinkFonts::linkText());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag layouts would ignore heightForWidth(), and a link that wraps would be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(link);
}

// Breaks the link into the pieces that are drawn one per row. heightForWidth() and paintEvent()
// both use it, so the reserved height and the drawn rows agree for the same width.
QStringList LinkTextBox::lines(int width) const
{
    // At least 1, so that a box narrower than its padding still gives the layout a positive width.
    const int textWidth = qMax(1, width - 2 * padding);
    QTextLayout layout(m_text, font());
    QTextOption option;
    // A link has few places to break between words, so a break inside a word is allowed where
    // nothing else fits.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList result;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how many characters the line takes, so it must be set before the start
        // and length are read, and before the next line is created.
        line.setLineWidth(textWidth);
        result.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // An empty link still counts as one row, which keeps the box one line high.
    if (result.isEmpty())
        result.append(QString());
    return result;
}

// Three rows with a line spacing of 18 give 54 plus the padding above and below.
int LinkTextBox::heightForWidth(int width) const
{
    return int(lines(width).size()) * QFontMetrics(font()).lineSpacing() + 2 * padding;
}

QSize LinkTextBox::sizeHint() const
{
    return QSize(200, heightForWidth(200));
}

// Room for one row and 20 pixels of text, so a layout may make the box much narrower than its hint
// and let the link wrap.
QSize LinkTextBox::minimumSizeHint() const
{
    return QSize(2 * padding + 20, QFontMetrics(font()).lineSpacing() + 2 * padding);
}

void LinkTextBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(0x9E, 0x9E, 0x9E);
    fill.setAlphaF(0.1f);
    painter.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1));
    painter.setBrush(fill);
    // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels and is not
    // clipped at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(Qt::black);
    painter.setFont(font());
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    int y = padding;
    for (const QString &line : lines(width())) {
        painter.drawText(QRect(padding, y, width() - 2 * padding, lineSpacing),
            Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineSpacing;
    }
}

LinkDetailsDialog::LinkDetailsDialog(QString link, QWidget *parent)
    : QWidget(parent)
    , m_link(std::move(link))
{
    setObjectName(QStringLiteral("linkDetailsDialog"));
    setAccessibleName(QStringLiteral("Your Project Link is Ready!"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Your Project Link is Ready!"), this);
    m_title->setObjectName(QStringLiteral("linkDialogTitle"));
    m_title->setFont(LinkFonts::detailsTitle());
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    m_close = new LinkIconButton(LinkIconButton::Icon::Close, 30, this);
    m_close->setObjectName(QStringLiteral("linkDialogCloseButton"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setToolTip(QStringLiteral("Close"));
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    layout->addSpacing(5);
    m_message = new QLabel(QStringLiteral("Below is the public portfolio link for the projects "
                                          "you selected. You can copy it using the icon or share "
                                          "it directly on social platforms."),
        this);
    m_message->setObjectName(QStringLiteral("linkDialogMessage"));
    m_message->setFont(LinkFonts::detailsText());
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    layout->addSpacing(20);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // Uses the member, as the link parameter has already been moved from.
    m_linkBox = new LinkTextBox(m_link, this);
    row->addWidget(m_linkBox, 1);
    m_copy = new LinkIconButton(LinkIconButton::Icon::Copy, iconSize, this);
    m_copy->setObjectName(QStringLiteral("copyLinkButton"));
    m_copy->setAccessibleName(QStringLiteral("Copy link"));
    m_copy->setToolTip(QStringLiteral("Copy"));
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    m_share = new LinkIconButton(LinkIconButton::Icon::Share, iconSize, this);
    m_share->setObjectName(QStringLiteral("shareLinkButton"));
    m_share->setAccessibleName(QStringLiteral("Share link"));
    m_share->setToolTip(QStringLiteral("Share"));
    row->addWidget(m_share, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    // Taken after the dialog's palette is set and given to the label itself, so the message keeps
    // its grey while the other labels inherit black.
    QPalette grey = m_message->palette();
    grey.setColor(QPalette::WindowText, QColor(0x75, 0x75, 0x75));
    m_message->setPalette(grey);

    connect(m_close, &QAbstractButton::clicked, this, &LinkDetailsDialog::closeRequested);
    connect(m_copy, &QAbstractButton::clicked, this, &LinkDetailsDialog::copyLink);
    connect(m_share, &QAbstractButton::clicked, this, &LinkDetailsDialog::shareLink);
    setFocusPolicy(Qt::StrongFocus);
    // The copy button takes the focus meant for the dialog, so the keyboard can copy the link
    // straight away.
    setFocusProxy(m_copy);
}

// Reached from the copy button and from the copy shortcut. The icon's new colour is the only sign
// to the user that the link was copied; copying again just repeats the same steps.
void LinkDetailsDialog::copyLink()
{
    QGuiApplication::clipboard()->setText(m_link, QClipboard::Clipboard);
    m_isCopied = true;
    m_copy->setIconColor(LinkColors::copied());
}

void LinkDetailsDialog::shareLink()
{
    shareText(m_link);
}

// Asks the layout, which includes the wrapped link and message, so the answer grows as the width
// shrinks.
int LinkDetailsDialog::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

void LinkDetailsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyLink();
        return;
    }
    // Everything but the copy shortcut goes on to the parent, so keys meant for the overlay still
    // reach it.
    event->ignore();
}

void LinkDetailsDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

LinkDetailsDialog *showLinkDetailsDialog(QWidget *screen, const QString &link)
{
    auto *dialog = new LinkDetailsDialog(link);
    auto *overlay = new ModalOverlay(screen);
    overlay->setObjectName(QStringLiteral("linkDialogOverlay"));
    overlay->setDialog(dialog, ModalOverlay::centred(screen, [dialog](QSize window) {
        // The usual width, or the window's when that is smaller, and never below 1. The height
        // must be worked out from this final width, since it decides how the texts wrap.
        const int width = qMin(LinkDetailsDialog::dialogWidth, qMax(1, window.width()));
        return QSize(width, dialog->heightForWidth(width));
    }));
    QObject::connect(dialog, &LinkDetailsDialog::closeRequested, overlay, &ModalOverlay::close);
    return dialog;
}

} // namespace vellora
