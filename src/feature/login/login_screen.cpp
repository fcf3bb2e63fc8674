#include "feature/login/login_screen.h"

#include "base/email_validation.h"
#include "core/navigation.h"
#include "core/screen_util.h"
#include "feature/login/field_icons.h"
#include "feature/login/info_icon.h"
#include "feature/login/login_bloc.h"
#include "feature/login/outlined_field.h"
#include "local_store/preference_utils.h"
#include "widgets/app_assets.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/custom_button.h"
#include "widgets/custom_tool_tip/help_tooltip.h"
#include "widgets/custom_tool_tip/help_tooltip_controller.h"
#include "widgets/rounded_card.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace vellora {

namespace {
const QString helpText
    = QStringLiteral("Your Email and Access Code provided by your organization. "
                     "If you do not have one, please contact your administrator.");
const QString loadingRoute = QStringLiteral("/loadingScreen");

void notify(const QString &text)
{
    showSnackBar(currentContext(), text, noticeRed);
}
} // namespace

LoginScreen::LoginScreen(std::shared_ptr<LoginBloc> bloc, QWidget *parent)
    : QWidget(parent)
    , m_bloc(std::move(bloc))
    , m_tooltipController(new HelpTooltipController(TooltipStatus::hidden, this))
{
    setObjectName(QStringLiteral("loginScreen"));
    // Must come first: the focus proxy, applyScale() and renderSignInControl() all use widgets
    // created here.
    buildLayout();
    // Whoever focuses the screen (the router does, when it shows it) focuses the e-mail
    // field, so that typing starts there after every return to sign-in.
    setFocusProxy(m_email);
    applyScale();
    // The bloc is shared and comes from outside, so its present state decides what is shown from
    // the start.
    renderSignInControl();

    connect(m_bloc.get(), &BlocBase::stateChanged, this, &LoginScreen::onStateChanged);
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, &LoginScreen::applyScale);
    // Any tap on the screen closes the help bubble; the fields and the button take their
    // taps for themselves, so the screen watches the presses on their way to them.
    qApp->installEventFilter(this);
}

LoginScreen::~LoginScreen()
{
    qApp->removeEventFilter(this);
}

void LoginScreen::addGap(double designHeight)
{
    // The spacer starts at zero height and is remembered with its design height; applyScale()
    // gives it its real one, so a gap of 24 becomes h(24), rounded.
    auto *item = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_cardLayout->addSpacerItem(item);
    m_gaps.append({ item, designHeight });
}

void LoginScreen::buildLayout()
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::dark());
    setPalette(background);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("loginScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    // Has no parent yet; setWidget() at the end of this method hands it to the scroll area.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("loginContent"));
    content->setAutoFillBackground(false);
    auto *contentLayout = new QVBoxLayout(content);
    auto *centred = new QHBoxLayout;
    // Equal stretches above and below, and left and right further down, keep the card centred when
    // the window is larger than the card.
    contentLayout->addStretch(1);
    contentLayout->addLayout(centred);
    contentLayout->addStretch(1);

    m_card = new RoundedCard(content);
    m_card->setObjectName(QStringLiteral("loginCard"));
    centred->addStretch(1);
    centred->addWidget(m_card);
    centred->addStretch(1);

    m_logo = new QLabel(m_card);
    m_logo->setObjectName(QStringLiteral("loginLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    const QPixmap logo = appAsset(QStringLiteral("assets/icons/app-logo.png"));
    // Without the image the label simply stays empty. The logo keeps its width of 100 at every
    // scale, as applyScale() does not touch it.
    if (!logo.isNull())
        m_logo->setPixmap(logo.scaledToWidth(100, Qt::SmoothTransformation));

    m_title = plainTextLabel(QStringLiteral("Login"), Theme::dark(), m_card);
    m_title->setObjectName(QStringLiteral("loginTitle"));
    m_instructions = plainTextLabel(
        QStringLiteral("To access, Please enter your Email and"), Theme::dark(), m_card);
    m_instructionsEnd = plainTextLabel(QStringLiteral("Access Code."), Theme::dark(), m_card);
    m_instructions->setObjectName(QStringLiteral("loginInstructions"));
    m_instructionsEnd->setObjectName(QStringLiteral("loginInstructionsEnd"));

    HelpTooltipConfiguration help;
    // The icon is made through this factory, so the screen holds no pointer to it here;
    // applyScale() reaches it through the tooltip's trigger().
    help.child = [] { return new InfoIcon(Theme::grey(), sp(25)); };
    help.content = TooltipContent { helpText, Qt::white, Theme::font(16, 400) };
    help.color = Qt::black;
    help.distance = sp(2);
    help.padding = QMarginsF(10, 10, 10, 10);
    help.position = TooltipPosition::bottomStart;
    help.radius = 10;
    // The same controller the screen holds, which lets hideHelpBubble() close the bubble from
    // outside the tooltip.
    help.controller = m_tooltipController;
    m_tooltip = new HelpTooltip(help, m_card);

    m_emailLabel = plainTextLabel(QStringLiteral("Email"), Theme::grey(), m_card);
    m_accessCodeLabel = plainTextLabel(QStringLiteral("Access Code"), Theme::grey(), m_card);

    // The drawing function is passed, not a finished icon, so that the field can draw it anew at
    // each scale.
    m_emailField = new OutlinedField(&envelopeIcon, QStringLiteral("Enter email"), m_card);
    m_email = m_emailField->lineEdit();
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_accessCodeField
        = new OutlinedField(&padlockIcon, QStringLiteral("Enter access code"), m_card);
    m_accessCode = m_accessCodeField->lineEdit();
    m_accessCode->setObjectName(QStringLiteral("accessCodeField"));
    m_accessCode->setAccessibleName(QStringLiteral("Access Code"));
    m_accessCode->setEchoMode(QLineEdit::Password);

    m_loginButton = new CustomButton(
        QStringLiteral("Login"), Theme::dark(), Qt::white, 0, [this] { onLoginPressed(); }, m_card);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_progress = new CircularProgressIndicator(Theme::dark(), m_card);
    m_progress->setObjectName(QStringLiteral("loginProgress"));
    m_progress->setAccessibleName(QStringLiteral("Signing in"));

    connect(m_email, &QLineEdit::returnPressed, this, &LoginScreen::onLoginPressed);
    connect(m_accessCode, &QLineEdit::returnPressed, this, &LoginScreen::onLoginPressed);
    // Chained in pairs, which gives the order help icon, e-mail, access code, button.
    setTabOrder(m_tooltip, m_email);
    setTabOrder(m_email, m_accessCode);
    setTabOrder(m_accessCode, m_loginButton);

    auto *accessRow = new QHBoxLayout;
    accessRow->setSpacing(0);
    accessRow->addWidget(m_instructionsEnd, 0, Qt::AlignBottom);
    accessRow->addWidget(m_tooltip, 0, Qt::AlignBottom);
    accessRow->addStretch(1);

    // Button and indicator share one row, and renderSignInControl() shows just one of them at a
    // time.
    auto *control = new QHBoxLayout;
    control->setContentsMargins(0, 0, 0, 0);
    control->addWidget(m_loginButton, 1);
    control->addWidget(m_progress, 0, Qt::AlignHCenter);

    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setSpacing(0);
    m_cardLayout->addWidget(m_logo, 0, Qt::AlignHCenter);
    addGap(24);
    m_cardLayout->addWidget(m_title);
    addGap(12);
    m_cardLayout->addWidget(m_instructions);
    m_cardLayout->addLayout(accessRow);
    addGap(32);
    m_cardLayout->addWidget(m_emailLabel);
    addGap(8);
    m_cardLayout->addWidget(m_emailField);
    addGap(20);
    m_cardLayout->addWidget(m_accessCodeLabel);
    addGap(8);
    m_cardLayout->addWidget(m_accessCodeField);
    addGap(36);
    m_cardLayout->addLayout(control);

    // Done last, when the content has its layout. The scroll area owns the content from here, and
    // applyScale() gets it back through widget().
    m_scroll->setWidget(content);
}

// Works from the design sizes each time and not from the current ones, so running it again and
// again does not add up rounding errors. It needs the finished layout of buildLayout().
void LoginScreen::applyScale()
{
    m_card->setFixedWidth(qRound(sp(500)));
    const int sideMargin = qRound(w(40));
    const int endMargin = qRound(h(40));
    m_cardLayout->setContentsMargins(sideMargin, endMargin, sideMargin, endMargin);
    for (const auto &[item, design] : std::as_const(m_gaps))
        item->changeSize(0, qRound(h(design)), QSizePolicy::Minimum, QSizePolicy::Fixed);

    m_title->setFont(Theme::font(sp(24), 700));
    for (QLabel *label : { m_instructions, m_instructionsEnd, m_emailLabel, m_accessCodeLabel })
        label->setFont(Theme::font(sp(18), 400));
    // The cast yields null if the trigger is some other widget, and then there is no icon to
    // resize.
    if (auto *icon = qobject_cast<InfoIcon *>(m_tooltip->trigger()))
        icon->setIconSize(sp(25));
    m_tooltip->setDistance(sp(2));
    m_emailField->applyScale();
    m_accessCodeField->applyScale();

    auto *content = m_scroll->widget();
    const int around = qRound(w(24));
    content->layout()->setContentsMargins(around, qRound(h(40)), around, qRound(h(40)));
    // A spacer's changeSize() does not tell its layout, so without this the old gap heights could
    // stay on screen.
    m_cardLayout->invalidate();
    updateGeometry();
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs at each show event, not just the first, so a screen that was hidden and comes back is
    // ready for typing.
    m_email->setFocus(Qt::OtherFocusReason);
}

bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees the events of its other widgets too. Testing the
    // type first keeps that cheap, and isWidgetType() makes the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // The trigger toggles the bubble itself; the bubble lives above the screen.
        if (isAncestorOf(widget) && widget != m_tooltip && !m_tooltip->isAncestorOf(widget))
            hideHelpBubble();
    }
    // The base class returns false, so the press still reaches the widget it was meant for.
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::hideHelpBubble()
{
    if (m_tooltipController->isAttached())
        m_tooltipController->hide();
}

void LoginScreen::onLoginPressed()
{
    hideHelpBubble();
    // The button is replaced by the progress indicator while an attempt runs; Enter in a
    // field must not start a second one either.
    if (m_bloc->state()->is<LoginLoading>())
        return;

    // Trimmed before the checks, so a field holding nothing but blanks counts as empty.
    const QString email = m_email->text().trimmed();
    const QString accessCode = m_accessCode->text().trimmed();
    // The first check that fails ends the press with a single notice: with both fields empty, only
    // the e-mail is asked for.
    if (email.isEmpty()) {
        notify(QStringLiteral("Please enter email."));
        return;
    }
    if (!EmailValidation::isValidEmail(email)) {
        notify(QStringLiteral("Please enter valid email address."));
        return;
    }
    if (accessCode.isEmpty()) {
        notify(QStringLiteral("Please enter access code."));
        return;
    }
    // The trimmed copies go out while the line edits keep their text, which onStateChanged() reads
    // again on success.
    m_bloc->add(LoginWithAccessCode { accessCode, email });
}

void LoginScreen::renderSignInControl()
{
    // Taken from the bloc's state alone, so there is no flag here that could drift from it.
    // Loading shows the indicator; initial, success and failure show the button.
    const bool loading = m_bloc->state()->is<LoginLoading>();
    m_loginButton->setVisible(!loading);
    m_progress->setVisible(loading);
}

void LoginScreen::onStateChanged()
{
    // Done before anything else, because the success branch below may replace this screen.
    renderSignInControl();
    const auto state = m_bloc->state();
    if (state->is<LoginSuccess>()) {
        // Stored exactly as typed; the request carried them trimmed.
        PreferenceUtils::setString(PreferenceKeys::accessCode, m_accessCode->text());
        PreferenceUtils::setString(PreferenceKeys::email, m_email->text());
        // Going on replaces this screen, so nothing may touch it afterwards.
        if (Navigator *navigator = currentContext())
            navigator->go(loadingRoute);
    } else if (state->is<LoginFailure>()) {
        // The bloc has already chosen the wording. The fields are left as they are, so the user
        // can correct them and try again.
        notify(state->message());
    }
}

} // namespace vellora
