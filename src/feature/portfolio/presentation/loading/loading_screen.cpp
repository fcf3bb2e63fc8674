/*
 * Runs the waiting card between sign-in and "/home". The first show sends the download event and
 * starts a ticker; from then on tick() moves one shared figure, reads the bloc's state and decides
 * whether to go on, wait or fall back to zero. render() is the one place that turns that figure
 * and state into visible content, and it runs both on ticks and on state changes. Starting,
 * retrying and leaving all go through stopTicker(), so an old ticker never runs beside a new one.
 */
#include "feature/portfolio/presentation/loading/loading_screen.h"

#include "core/navigation.h"
#include "core/screen_util.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/loading/segmented_progress_bar.h"
#include "widgets/app_assets.h"
#include "widgets/custom_button.h"
#include "widgets/rounded_card.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vellora {

namespace {
const QString homeRoute = QStringLiteral("/home");

QLabel *textLabel(const QString &text, const QColor &color, const QString &name, QWidget *parent)
{
    auto *label = plainTextLabel(text, color, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The state is a variant behind a pointer, which is dereferenced unchecked, so the bloc must hold
// a state.
bool isError(const ProjectBloc &bloc)
{
    return std::holds_alternative<ProjectError>(*bloc.state());
}
} // namespace

LoadingScreen::LoadingScreen(
    std::shared_ptr<ProjectBloc> bloc, ProgressTickerFactory tickers, QWidget *parent)
    : QWidget(parent)
    , m_bloc(std::move(bloc))
    , m_tickers(tickers ? std::move(tickers) : timerTickers(tickPeriod))
{
    // The layout comes first because applyScale() and render() dereference the widgets it creates.
    // The signals are connected last for the same reason.
    setObjectName(QStringLiteral("loadingScreen"));
    buildLayout();
    applyScale();
    render();
    connect(m_bloc.get(), &BlocBase::stateChanged, this, &LoadingScreen::render);
    connect(&ScreenUtil::instance(), &ScreenUtil::metricsChanged, this, &LoadingScreen::applyScale);
}

LoadingScreen::~LoadingScreen() = default;

void LoadingScreen::buildLayout()
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::dark());
    setPalette(background);

    m_card = new RoundedCard(this);
    m_card->setObjectName(QStringLiteral("loadingCard"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(m_card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    m_logo = new QLabel(m_card);
    m_logo->setObjectName(QStringLiteral("loadingLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    const QPixmap logo = appAsset(QStringLiteral("assets/icons/app-logo.png"));
    // The label stays empty when the picture cannot be loaded. The width of 100 does not go
    // through sp(), so applyScale() leaves the logo alone.
    if (!logo.isNull())
        m_logo->setPixmap(logo.scaledToWidth(100, Qt::SmoothTransformation));

    m_counting = new QWidget(m_card);
    m_counting->setObjectName(QStringLiteral("countingContent"));
    m_waitTitle = textLabel(
        QStringLiteral("Please wait"), Theme::dark(), QStringLiteral("waitTitle"), m_counting);
    m_waitText = textLabel(QStringLiteral("While your data is being synchronized..."),
        Theme::dark(), QStringLiteral("waitText"), m_counting);
    m_bar = new SegmentedProgressBar(m_counting);
    m_percentage = textLabel(QString(), Qt::black, QStringLiteral("percentage"), m_counting);
    // Undoes the wrapping and centring from textLabel(): the figure stays on one line against the
    // right edge of its reserved width.
    m_percentage->setWordWrap(false);
    m_percentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_bar, 1);
    row->addWidget(m_percentage);
    auto *counting = new QVBoxLayout(m_counting);
    counting->setContentsMargins(0, 0, 0, 0);
    counting->addWidget(m_waitTitle);
    counting->addWidget(m_waitText);
    counting->addLayout(row);

    m_error = new QWidget(m_card);
    m_error->setObjectName(QStringLiteral("errorContent"));
    m_errorTitle = textLabel(QStringLiteral("Something went wrong ! "), Theme::dark(),
        QStringLiteral("errorTitle"), m_error);
    m_errorText = textLabel(
        QStringLiteral("Please try again.. "), Theme::dark(), QStringLiteral("errorText"), m_error);
    // The width of 0 is a placeholder that applyScale() replaces before the screen is shown.
    m_retry = new CustomButton(
        QStringLiteral("Retry"), Theme::dark(), Qt::white, 0, [this] { onRetry(); }, m_error);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    auto *error = new QVBoxLayout(m_error);
    error->setContentsMargins(0, 0, 0, 0);
    error->addWidget(m_errorTitle);
    error->addWidget(m_errorText);
    error->addWidget(m_retry, 0, Qt::AlignHCenter);

    // Both contents sit in the same column. A hidden widget takes no room in a layout, so showing
    // one and hiding the other swaps them in place.
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_cardLayout->addWidget(m_counting);
    m_cardLayout->addWidget(m_error);
}

void LoadingScreen::applyScale()
{
    // Each size is computed afresh from its base value, so repeated metrics changes do not add up.
    m_card->setFixedWidth(qRound(sp(500)));
    const int side = qRound(sp(32));
    m_cardLayout->setContentsMargins(side, qRound(sp(32)), side, qRound(sp(32)));
    m_cardLayout->setSpacing(qRound(sp(16)));
    for (QWidget *content : { m_counting, m_error })
        content->layout()->setSpacing(qRound(sp(12)));
    for (QLabel *title : { m_waitTitle, m_errorTitle })
        title->setFont(Theme::font(sp(24), 600));
    for (QLabel *text : { m_waitText, m_errorText, m_percentage })
        text->setFont(Theme::font(sp(18), 400));
    // Room for "100%" so that the bar does not move while the figure grows.
    m_percentage->setMinimumWidth(
        QFontMetrics(m_percentage->font()).horizontalAdvance(QStringLiteral("100%")));
    m_retry->setFixedButtonWidth(sp(160));
    updateGeometry();
}

QString LoadingScreen::percentageText() const
{
    return QString::number(m_hundredths) + u'%';
}

// False before the first start and after stopTicker(), which leaves the pointer empty, as well as
// while a hidden screen has its ticker paused.
bool LoadingScreen::isTicking() const
{
    return _timer && _timer->isActive();
}

void LoadingScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show starts the download. Later ones at most resume a ticker that hideEvent()
    // paused, with the figure where it stood.
    if (!m_started) {
        m_started = true;
        afterCurrentFrame(this, [this] {
            sendFirstDownload();
            startLoading();
        });
    } else if (m_pausedWhileHidden && !event->spontaneous()) {
        m_pausedWhileHidden = false;
        if (_timer)
            _timer->start();
    }
}

void LoadingScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The router hides a screen it replaces and deletes it a little later; a tick in
    // between must not move to "/home" over the new route. A minimised window keeps
    // counting.
    if (!event->spontaneous() && isTicking()) {
        // The ticker is stopped but kept, unlike in stopTicker(), so that showEvent() can start
        // the same one again.
        _timer->stop();
        m_pausedWhileHidden = true;
    }
}

void LoadingScreen::sendFirstDownload()
{
    // Set before the event goes out, so that an error raised while add() runs already counts as
    // this download's own.
    m_downloadSent = true;
    m_bloc->add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
}

void LoadingScreen::startLoading()
{
    stopTicker();
    // A new ticker runs at once, so an earlier pause no longer has anything to resume. The figure
    // is not reset here: after a retry at 12 % it goes on from 12.
    m_pausedWhileHidden = false;
    _timer = m_tickers();
    connect(_timer.get(), &ProgressTicker::tick, this, &LoadingScreen::tick);
    _timer->start();
}

void LoadingScreen::stopTicker()
{
    if (_timer) {
        _timer->stop();
        // This may run inside the ticker's own tick, so it goes once that has returned.
        _timer.release()->deleteLater();
    }
}

void LoadingScreen::onRetry()
{
    if (m_retryScheduled)
        return;
    m_retryScheduled = true;
    afterCurrentFrame(this, [this] {
        // Cleared first, so that a later press can schedule another retry.
        m_retryScheduled = false;
        sendFirstDownload();
        startLoading();
    });
}

void LoadingScreen::tick()
{
    // One reading of the state serves the whole tick, so both checks below judge the same one.
    const auto state = m_bloc->state();
    if (std::holds_alternative<ProjectError>(*state)) {
        // From 0 the figure reaches 30 on the tenth tick and falls back to 0. If the error arrives
        // at 40, the first tick makes 43 and resets at once.
        m_hundredths += 3;
        if (m_hundredths >= 30) {
            m_hundredths = 0;
            stopTicker();
        }
        render();
        return;
    }
    // The figure is held at 100 while the download is still loading, and the ticker runs on, so
    // the first tick after loading ends leaves the screen. A download that ends at 60 still waits
    // for the other 40 ticks.
    m_hundredths = qMin(m_hundredths + 1, 100);
    if (m_hundredths >= 100 && !std::holds_alternative<ProjectLoading>(*state)) {
        stopTicker();
        render();
        // Going on replaces this screen, so nothing may touch it afterwards.
        if (Navigator *navigator = currentContext())
            navigator->go(homeRoute);
        return;
    }
    render();
}

void LoadingScreen::render()
{
    // The state holder outlives a logout: until this screen's own download is sent, an
    // error it still holds belongs to the session before and is not shown.
    const bool error = m_downloadSent && isError(*m_bloc);
    m_counting->setVisible(!error);
    m_error->setVisible(error);
    m_bar->setProgress(progress());
    m_percentage->setText(percentageText());
}

} // namespace vellora
