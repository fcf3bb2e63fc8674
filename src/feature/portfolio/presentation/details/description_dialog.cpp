/*
 * Builds the description dialog as a tree of widgets: an overlay over the page, a box inside it,
 * and a scroll area whose content holds a title row above the text. The overlay is given a
 * function that works out the box's place from the available area, and the close button is wired
 * to the overlay's dismissal.
 */
#include "feature/portfolio/presentation/details/description_dialog.h"

#include "core/screen_util.h"
#include "widgets/dialog_box.h"
#include "widgets/modal_overlay.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vellora {

namespace DialogFonts {
QFont descriptionTitle()
{
    return Theme::font(sp(26), 600);
}
QFont descriptionText()
{
    return Theme::font(sp(20), 400);
}
} // namespace DialogFonts

QWidget *showDescriptionDialog(const QString &text, QWidget *screen)
{
    auto *overlay = new ModalOverlay(screen, { QColor(0, 0, 0, 51), sp(10) }, false);
    overlay->setObjectName(QStringLiteral("descriptionDialog"));
    overlay->setAccessibleName(QStringLiteral("Project Description"));

    auto *box = new DialogBox;
    box->setObjectName(QStringLiteral("descriptionBox"));
    auto *content = new QWidget;
    auto *scroll = dialogScrollArea(content, box);
    scroll->setObjectName(QStringLiteral("descriptionScroll"));
    auto *boxLayout = new QVBoxLayout(box);
    const int padding = qRound(sp(20));
    boxLayout->setContentsMargins(padding, padding, padding, padding);
    boxLayout->addWidget(scroll);

    const int iconSize = qRound(sp(30));
    // An invisible twin of the close icon's width on the left, so that the title's space is
    // centred in the row instead of shifted left by the icon.
    auto *spacer = new QWidget(content);
    spacer->setFixedSize(iconSize, 1);
    auto *title = dialogText(QStringLiteral("Project Description"), DialogFonts::descriptionTitle(),
        Theme::darkGrey(), QStringLiteral("descriptionTitle"), content);
    title->setWordWrap(true);
    auto *close = new DialogCloseButton(Theme::darkGrey(), sp(30), content);
    QObject::connect(close, &QAbstractButton::clicked, overlay, &ModalOverlay::dismiss);
    auto *row = new QHBoxLayout;
    row->addWidget(spacer, 0, Qt::AlignTop);
    row->addWidget(title, 1);
    row->addWidget(close, 0, Qt::AlignTop);

    auto *body = new QLabel(text, content);
    body->setObjectName(QStringLiteral("descriptionText"));
    // QLabel would otherwise detect markup by itself; a description containing tags is shown as
    // typed.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setFont(DialogFonts::descriptionText());
    QPalette palette = body->palette();
    palette.setColor(QPalette::WindowText, Theme::grey());
    body->setPalette(palette);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(sp(16)));
    column->addLayout(row);
    column->addWidget(body);
    // Takes up the spare height, so a short description stays directly under the title.
    column->addStretch(1);

    // The fractions are of the window, not of the area, and the height is capped by the area: a
    // 1000x800 window with an area 600 high gives 700x600, because 640 would not fit. The raw
    // pointers captured here must still be valid whenever the function runs.
    overlay->setDialog(box, [box, scroll, screen](QSize area) {
        const QSize window = screen->window()->size();
        return centredDialogBox(area, box, scroll, qRound(window.width() * 0.7),
            qMin(area.height(), qRound(window.height() * 0.8)));
    });
    // Moves keyboard input from the page into the dialog.
    close->setFocus(Qt::OtherFocusReason);
    return overlay;
}

} // namespace vellora
