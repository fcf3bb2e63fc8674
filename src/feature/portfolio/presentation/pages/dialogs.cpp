/*
 * Builds the logout confirmation and the project description as white boxes on a DialogOverlay,
 * and carries out the logout itself. Both dialogs put their content in a scroll area and give the
 * overlay a placing function, which sizes the box through centredBox() again on each resize.
 * Confirming a logout starts a coroutine that erases data step by step and returns to the login
 * route only after the steps that can stop it have succeeded. Since the dialog can disappear while
 * that coroutine waits, it reaches the widgets through guarded pointers.
 */
#include "feature/portfolio/presentation/pages/dialogs.h"

#include "core/navigation.h"
#include "core/screen_util.h"
#include "core/service_locator.h"
#include "core/text_utils.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/presentation/links/thumbnail_loader.h"
#include "feature/portfolio/presentation/pages/dialog_overlay.h"
#include "feature/portfolio/presentation/pages/page_icons.h"
#include "feature/portfolio/presentation/pages/pages_logging.h"
#include "local_store/preference_utils.h"
#include "widgets/app_assets.h"
#include "widgets/custom_button.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/rounded_card.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QAbstractNetworkCache>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vellora {

namespace DialogFonts {
// These fonts are computed on each call, so a dialog gets the scale in force when it is built.
QFont logoutTitle()
{
    return Theme::font(sp(24), 600);
}
QFont logoutMessage()
{
    return Theme::font(sp(18), 400);
}
QFont logoutNotice()
{
    return Theme::font(sp(15), 400);
}
QFont descriptionTitle()
{
    return Theme::font(sp(26), 600);
}
QFont descriptionText()
{
    return Theme::font(sp(20), 400);
}
} // namespace DialogFonts

namespace {

const QString loginRoute = QStringLiteral("/login");

// The white box of a dialog.
class DialogBox final : public QWidget
{
public:
    explicit DialogBox(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Only the rounded shape is filled. The corners outside it stay unpainted and show the
        // overlay behind.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r(20), r(20));
        painter.fillPath(path, Qt::white);
    }
};

// A close icon that is a button: Tab reaches it and Space presses it.
class CloseIcon final : public QAbstractButton
{
public:
    CloseIcon(QColor color, double size, QWidget *parent)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setObjectName(QStringLiteral("closeButton"));
        setAccessibleName(QStringLiteral("Close"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Rounded up so that a fractional size does not cut the icon: 30.4 gives a square of 31.
        setFixedSize(qCeil(size), qCeil(size));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // QAbstractButton draws nothing itself, so keyboard focus needs its own mark. The ellipse
        // is inset by 1 because half of the 2 pixel pen falls outside its outline.
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Theme::accent(), 2));
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        PageIcons::paintClose(painter, QRectF(rect()), m_color);
    }

private:
    QColor m_color;
};

QLabel *centredText(const QString &text, const QFont &font, const QColor &color,
    const QString &name, QWidget *parent)
{
    auto *label = plainTextLabel(text, color, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    return label;
}

// Wraps the content so that a dialog taller than its limit scrolls. The scroll area takes
// ownership of the content.
QScrollArea *scrollingContent(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped text reflows and only the height can
    // overflow, which is why no horizontal bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab skips the scroll area itself and goes to the buttons inside it.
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

// The box of width boxWidth centred in the area, as high as its content wants up to
// maxHeight.
QRect centredBox(QSize area, QWidget *box, QScrollArea *scroll, int boxWidth, int maxHeight)
{
    // The box must already have its layout and the scroll area its content, as both are read here
    // without a check.
    QWidget *content = scroll->widget();
    const QMargins margins = box->layout()->contentsMargins();
    const int inner = boxWidth - margins.left() - margins.right();
    // Pending layout changes are applied first, otherwise the heights asked for below could be out
    // of date.
    content->layout()->activate();
    // Wrapped text gets taller as the box gets narrower, so its height is asked for the width that
    // remains inside the margins. Without such text the size hint is enough.
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(inner)
                                                           : content->sizeHint().height();
    // With 20 above and below and a limit of 600, content of 500 gives a box of 540, while content
    // of 700 gives 600 and scrolls.
    const int height = qMin(maxHeight, contentHeight + margins.top() + margins.bottom());
    // A box of 400 by 540 in an area of 1000 by 800 lands at 300, 130.
    return QRect((area.width() - boxWidth) / 2, (area.height() - height) / 2, boxWidth, height);
}

// No picture of the account may stay behind: the shared loader's disk and memory caches,
// and the link picker's thumbnails.
void forgetAccountImages()
{
    // An application without a registered loader has nothing to clear here, and the thumbnails are
    // still dropped below.
    if (serviceLocator().isRegistered<ImageLoader>()) {
        const std::shared_ptr<ImageLoader> images = serviceLocator().get<ImageLoader>();
        // The access manager returns null when no cache was set on it.
        if (QAbstractNetworkCache *cache = images->networkAccessManager()->cache())
            cache->clear();
        images->clearMemoryCache();
    }
    clearThumbnailCache();
}

// The arguments are taken by value because the coroutine outlives the click that starts it:
// references would dangle after the first wait. The order matters, as each step that can fail
// comes before those that cannot be taken back by trying again.
QCoro::Task<void> logOut(QPointer<DialogOverlay> overlay, QPointer<QWidget> logoutButton,
    std::shared_ptr<ProjectStoreService> projects, std::function<bool()> eraseAccountData)
{
    // The account's own data (its pitch lists) goes first: when it cannot be erased,
    // nothing else is, and the user is still signed in to try again.
    if (eraseAccountData && !eraseAccountData()) {
        qCWarning(lcPages) << "Logout stopped: the account's data could not be erased.";
        // The click handler disabled the button; it comes back so that the user can try again. The
        // pointer is null if the dialog has been deleted meanwhile.
        if (logoutButton)
            logoutButton->setEnabled(true);
        co_return;
    }
    // Control returns to the event loop during this wait, so the overlay and the button may be
    // gone afterwards and are tested before each use.
    const bool emptied = co_await projects->clear();
    if (!emptied) {
        qCWarning(lcPages) << "Logout stopped: the project store could not be emptied.";
        if (logoutButton)
            logoutButton->setEnabled(true);
        co_return;
    }
    // Every value is gone from memory at once; the keychain answers later.
    QCoro::Task<bool> cleared = PreferenceUtils::clearPreferencesAndCode();
    forgetAccountImages();
    if (overlay) {
        // The dialog goes before the route change, which replaces the screen it belongs to.
        overlay->dismiss();
        if (Navigator *navigator = currentContext())
            navigator->go(loginRoute);
    }
    // Awaited last, so that a slow keychain does not delay the move to the login screen. A failure
    // can therefore only be reported, on whichever navigator is current by then.
    if (!co_await std::move(cleared))
        showSnackBar(currentContext(),
            QStringLiteral("You are logged out, but the access code could not be deleted from "
                           "the system keychain. It will not be used to sign in again."),
            Theme::red());
}

} // namespace

// Nothing is erased here: the dialog only passes the store and the callback on to logOut() when
// its Logout button is clicked. The returned overlay belongs to the screen.
QWidget *showCustomDialog(QWidget *screen, std::shared_ptr<ProjectStoreService> projects,
    std::function<bool()> eraseAccountData, qint64 offlineBytes)
{
    // The veil is black at 138 of 255, about 54 %, without blur. A tap beside the box closes this
    // dialog, which amounts to cancelling.
    auto *overlay = new DialogOverlay(screen, { QColor(0, 0, 0, 138), 0 }, true);
    overlay->setObjectName(QStringLiteral("logoutDialog"));
    overlay->setAccessibleName(QStringLiteral("Logout"));
    const double windowWidth = screen->window()->width();

    auto *box = new DialogBox;
    box->setObjectName(QStringLiteral("logoutBox"));
    auto *content = new QWidget;
    auto *scroll = scrollingContent(content, box);
    auto *boxLayout = new QVBoxLayout(box);
    // The two buttons take 36 % of the window's width in a box of 40 %: what is left is
    // the box's side padding.
    const int side = qRound(windowWidth * 0.015);
    const int ends = qRound(sp(20));
    boxLayout->setContentsMargins(side, ends, side, ends);
    boxLayout->addWidget(scroll);

    auto *close = new CloseIcon(Theme::red(), sp(30), content);
    auto *image = new QLabel(content);
    image->setObjectName(QStringLiteral("logoutImage"));
    image->setAlignment(Qt::AlignCenter);
    const int imageSize = qRound(sp(102));
    image->setFixedSize(imageSize, imageSize);
    const QPixmap picture = appAsset(QStringLiteral("assets/images/logout.png"));
    // Without the picture the label keeps its fixed square, so the layout stays the same.
    if (!picture.isNull())
        image->setPixmap(
            picture.scaled(imageSize, imageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *title = centredText(QStringLiteral("Logout"), DialogFonts::logoutTitle(), Theme::dark(),
        QStringLiteral("dialogTitle"), content);
    auto *message = centredText(QStringLiteral("Are you sure you want to \n Logout ?"),
        DialogFonts::logoutMessage(), Theme::dark(), QStringLiteral("dialogMessage"), content);
    // Stays null when nothing is kept offline, and the column below then leaves the line out.
    QLabel *packNotice = nullptr;
    if (offlineBytes > 0) {
        // The pictures and video kept for offline use are the account's too: the user
        // must know they go before choosing, above all before a trip.
        packNotice = centredText(
            QStringLiteral("Your offline pack (%1) will be removed from this computer.")
                .arg(formatMegabytes(offlineBytes)),
            DialogFonts::logoutNotice(), Theme::darkGrey(), QStringLiteral("dialogPackNotice"),
            content);
        packNotice->setWordWrap(true);
    }

    // Turns null once the overlay is deleted, so the callbacks and the logout can tell that the
    // dialog is gone.
    QPointer<DialogOverlay> guard(overlay);
    // In a window 1000 wide the box is 400 and its side margins are 15 each, which leaves 370. Two
    // buttons of 180 take 360 of that, and the stretch between them gets the last 10.
    const double buttonWidth = windowWidth * 0.18;
    auto *cancel = new CustomButton(
        QStringLiteral("Cancel"), Theme::dark(), Qt::white, buttonWidth,
        [guard] {
            if (guard)
                guard->dismiss();
        },
        content);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // No callback is passed because the handler needs the button itself, which exists only after
    // this call. It is connected to clicked below instead.
    auto *logout = new CustomButton(
        QStringLiteral("Logout"), Theme::red(), Qt::white, buttonWidth, nullptr, content);
    logout->setObjectName(QStringLiteral("logoutButton"));
    // The handler holds its own share of the store and a copy of the callback, so both last as
    // long as the button does.
    QObject::connect(
        logout, &QAbstractButton::clicked, logout, [guard, logout, projects, eraseAccountData] {
            // One logout at a time, however often the button is pressed meanwhile.
            logout->setEnabled(false);
            // The returned task is dropped on purpose: a QCoro coroutine runs to its end without
            // anyone holding its task.
            logOut(guard, logout, projects, eraseAccountData);
        });
    QObject::connect(close, &QAbstractButton::clicked, overlay, &DialogOverlay::dismiss);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(logout);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(sp(12)));
    column->addWidget(close, 0, Qt::AlignRight);
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(message);
    if (packNotice)
        column->addWidget(packNotice);
    column->addSpacing(qRound(sp(8)));
    column->addLayout(buttons);

    // Tab goes from Cancel to Logout and then to the close icon, although the icon stands at the
    // top and was created first.
    QWidget::setTabOrder(cancel, logout);
    QWidget::setTabOrder(logout, close);
    overlay->setDialog(box, [box, scroll, screen](QSize area) {
        // The window's width is read on each call, so the box stays at 40 % after a resize. The
        // limit leaves at least sp(24) free above and below the box.
        const int width = qRound(screen->window()->width() * 0.4);
        return centredBox(area, box, scroll, width, area.height() - qRound(sp(48)));
    });
    // The safe choice has the focus, so that Enter or Space on a stray key press does not
    // log out.
    cancel->setFocus(Qt::OtherFocusReason);
    return overlay;
}

// Shows the whole text over a blurred screen. As the overlay is not dismissible, a tap beside the
// box does nothing; the icon or Escape closes it.
QWidget *showDescriptionDialog(const QString &text, QWidget *screen)
{
    // The veil is black at 51 of 255, which is 20 %: the blur does most of the separating.
    auto *overlay = new DialogOverlay(screen, { QColor(0, 0, 0, 51), sp(10) }, false);
    overlay->setObjectName(QStringLiteral("descriptionDialog"));
    overlay->setAccessibleName(QStringLiteral("Project Description"));

    auto *box = new DialogBox;
    box->setObjectName(QStringLiteral("descriptionBox"));
    auto *content = new QWidget;
    auto *scroll = scrollingContent(content, box);
    scroll->setObjectName(QStringLiteral("descriptionScroll"));
    auto *boxLayout = new QVBoxLayout(box);
    const int padding = qRound(sp(20));
    boxLayout->setContentsMargins(padding, padding, padding, padding);
    boxLayout->addWidget(scroll);

    const int iconSize = qRound(sp(30));
    // Balances the close icon on the other side, so that the title is centred in the box and not
    // just in the space left of the icon. At a height of 1 it does not make the row taller.
    auto *spacer = new QWidget(content);
    spacer->setFixedSize(iconSize, 1);
    auto *title
        = centredText(QStringLiteral("Project Description"), DialogFonts::descriptionTitle(),
            Theme::darkGrey(), QStringLiteral("descriptionTitle"), content);
    title->setWordWrap(true);
    auto *close = new CloseIcon(Theme::darkGrey(), sp(30), content);
    QObject::connect(close, &QAbstractButton::clicked, overlay, &DialogOverlay::dismiss);
    auto *row = new QHBoxLayout;
    row->addWidget(spacer, 0, Qt::AlignTop);
    row->addWidget(title, 1);
    row->addWidget(close, 0, Qt::AlignTop);

    auto *body = new QLabel(text, content);
    body->setObjectName(QStringLiteral("descriptionText"));
    // Markup in the text is shown as typed: "<b>" appears as three characters instead of turning
    // the rest bold.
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
    // Takes up spare height, so that a short text stays directly under the title.
    column->addStretch(1);

    overlay->setDialog(box, [box, scroll, screen](QSize area) {
        // In a window of 1000 by 800 the box is 700 wide and at most 640 high. The area's own
        // height also limits it, so the box never runs past a screen that is lower than that.
        const QSize window = screen->window()->size();
        return centredBox(area, box, scroll, qRound(window.width() * 0.7),
            qMin(area.height(), qRound(window.height() * 0.8)));
    });
    // Space closes the dialog straight away, without tabbing to the icon first.
    close->setFocus(Qt::OtherFocusReason);
    return overlay;
}

// Looks the overlay up on each call instead of keeping a flag, so there is no second record to
// keep in step when a dialog closes.
bool isDialogOpen(const QWidget *screen)
{
    return DialogOverlay::openOver(screen) != nullptr;
}

} // namespace vellora
