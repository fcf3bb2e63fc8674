#include "feature/portfolio/presentation/pages/logout_dialog.h"

#include "core/navigation.h"
#include "core/screen_util.h"
#include "core/text_utils.h"
#include "feature/portfolio/presentation/pages/pages_logging.h"
#include "widgets/app_assets.h"
#include "widgets/custom_button.h"
#include "widgets/dialog_box.h"
#include "widgets/modal_overlay.h"
#include "widgets/rounded_card.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vellora {

namespace DialogFonts {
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
} // namespace DialogFonts

namespace {

const QString loginRoute = QStringLiteral("/login");

QCoro::Task<void> logOut(
    QPointer<ModalOverlay> overlay, QPointer<QWidget> logoutButton, LogoutSteps steps)
{
    // The account's own data (its pitch lists) goes first: when it cannot be erased,
    // nothing else is, and the user is still signed in to try again.
    if (steps.eraseAccountData && !steps.eraseAccountData()) {
        qCWarning(lcPages) << "Logout stopped: the account's data could not be erased.";
        if (logoutButton)
            logoutButton->setEnabled(true);
        co_return;
    }
    const bool emptied = steps.emptyProjects ? co_await steps.emptyProjects() : true;
    if (!emptied) {
        qCWarning(lcPages) << "Logout stopped: the project store could not be emptied.";
        if (logoutButton)
            logoutButton->setEnabled(true);
        co_return;
    }
    // Every value is gone from memory at once; the keychain answers later.
    std::optional<QCoro::Task<bool>> cleared;
    if (steps.forgetSignIn)
        cleared.emplace(steps.forgetSignIn());
    if (steps.forgetImages)
        steps.forgetImages();
    if (overlay) {
        overlay->dismiss();
        if (Navigator *navigator = currentContext())
            navigator->go(loginRoute);
    }
    if (cleared && !co_await std::move(*cleared))
        showSnackBar(currentContext(),
            QStringLiteral("You are logged out, but the access code could not be deleted from "
                           "the system keychain. It will not be used to sign in again."),
            Theme::red());
}

} // namespace

QWidget *showCustomDialog(QWidget *screen, LogoutSteps steps, qint64 offlineBytes)
{
    auto *overlay = new ModalOverlay(screen, { QColor(0, 0, 0, 138), 0 }, true);
    overlay->setObjectName(QStringLiteral("logoutDialog"));
    overlay->setAccessibleName(QStringLiteral("Logout"));
    const double windowWidth = screen->window()->width();

    auto *box = new DialogBox;
    box->setObjectName(QStringLiteral("logoutBox"));
    auto *content = new QWidget;
    auto *scroll = dialogScrollArea(content, box);
    auto *boxLayout = new QVBoxLayout(box);
    // The two buttons take 36 % of the window's width in a box of 40 %: what is left is
    // the box's side padding.
    const int side = qRound(windowWidth * 0.015);
    const int ends = qRound(sp(20));
    boxLayout->setContentsMargins(side, ends, side, ends);
    boxLayout->addWidget(scroll);

    auto *close = new DialogCloseButton(Theme::red(), sp(30), content);
    auto *image = new QLabel(content);
    image->setObjectName(QStringLiteral("logoutImage"));
    image->setAlignment(Qt::AlignCenter);
    const int imageSize = qRound(sp(102));
    image->setFixedSize(imageSize, imageSize);
    const QPixmap picture = appAsset(QStringLiteral("assets/images/logout.png"));
    if (!picture.isNull())
        image->setPixmap(
            picture.scaled(imageSize, imageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *title = dialogText(QStringLiteral("Logout"), DialogFonts::logoutTitle(), Theme::dark(),
        QStringLiteral("dialogTitle"), content);
    auto *message = dialogText(QStringLiteral("Are you sure you want to \n Logout ?"),
        DialogFonts::logoutMessage(), Theme::dark(), QStringLiteral("dialogMessage"), content);
    QLabel *packNotice = nullptr;
    if (offlineBytes > 0) {
        // The pictures and video kept for offline use are the account's too: the user
        // must know they go before choosing, above all before a trip.
        packNotice = dialogText(
            QStringLiteral("Your offline pack (%1) will be removed from this computer.")
                .arg(formatMegabytes(offlineBytes)),
            DialogFonts::logoutNotice(), Theme::darkGrey(), QStringLiteral("dialogPackNotice"),
            content);
        packNotice->setWordWrap(true);
    }

    QPointer<ModalOverlay> guard(overlay);
    const double buttonWidth = windowWidth * 0.18;
    auto *cancel = new CustomButton(
        QStringLiteral("Cancel"), Theme::dark(), Qt::white, buttonWidth,
        [guard] {
            if (guard)
                guard->dismiss();
        },
        content);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *logout = new CustomButton(
        QStringLiteral("Logout"), Theme::red(), Qt::white, buttonWidth, nullptr, content);
    logout->setObjectName(QStringLiteral("logoutButton"));
    QObject::connect(
        logout, &QAbstractButton::clicked, logout, [guard, logout, steps = std::move(steps)] {
            // One logout at a time, however often the button is pressed meanwhile.
            logout->setEnabled(false);
            logOut(guard, logout, steps);
        });
    QObject::connect(close, &QAbstractButton::clicked, overlay, &ModalOverlay::dismiss);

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

    QWidget::setTabOrder(cancel, logout);
    QWidget::setTabOrder(logout, close);
    overlay->setDialog(box, [box, scroll, screen](QSize area) {
        const int width = qRound(screen->window()->width() * 0.4);
        return centredDialogBox(area, box, scroll, width, area.height() - qRound(sp(48)));
    });
    // The safe choice has the focus, so that Enter or Space on a stray key press does not
    // log out.
    cancel->setFocus(Qt::OtherFocusReason);
    return overlay;
}

bool isDialogOpen(const QWidget *screen)
{
    return ModalOverlay::openOver(screen) != nullptr;
}

} // namespace vellora
