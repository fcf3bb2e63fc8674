#include "media/video_player_screen.h"

#include "core/pinned_media.h"
#include "core/server_config.h"
#include "media/loopback_media_server.h"
#include "media/media_icons.h"
#include "media/network_media_device.h"
#include "media/video_frame_image.h"
#include "widgets/custom_button.h"
#include "widgets/theme.h"

#include <QAudioOutput>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)

namespace vellora {

namespace {
constexpr int closeLeft = 20;
constexpr int closeTop = 50;
constexpr int closeIconSize = 30;
constexpr int closeButtonSize = 48;
constexpr int spinnerSize = 36;

// The close control: a white cross on a black circle.
class CloseButton final : public QToolButton
{
public:
    explicit CloseButton(QWidget *parent)
        : QToolButton(parent)
    {
        setObjectName(QStringLiteral("videoCloseButton"));
        setAccessibleName(QStringLiteral("Close video"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(closeButtonSize, closeButtonSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(rect());
        const QRectF icon((width() - closeIconSize) / 2.0, (height() - closeIconSize) / 2.0,
            closeIconSize, closeIconSize);
        MediaIcons::paintClose(painter, icon, Qt::white);
    }
};
} // namespace

VideoPlayerScreen::VideoPlayerScreen(
    const QString &videoUrl, CloseHandler onClose, QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent)
    , m_videoUrl(videoUrl)
    , m_onClose(std::move(onClose))
    , m_network(network ? network : new QNetworkAccessManager(this))
    , _controller(new QMediaPlayer(this))
    , m_audio(new QAudioOutput(this))
    , m_sink(new QVideoSink(this))
    , m_close(new CloseButton(this))
    , m_errorPanel(new QWidget(this))
    , m_errorLabel(new QLabel(m_errorPanel))
{
    setObjectName(QStringLiteral("videoPlayerScreen"));
    setAccessibleName(QStringLiteral("Project video"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_close->move(closeLeft, closeTop);
    connect(m_close, &QToolButton::clicked, this, &VideoPlayerScreen::close);

    _controller->setAudioOutput(m_audio);
    _controller->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        if (!frame.isValid())
            return;
        m_frame = videoFrameImage(frame);
        update(videoRect());
    });
    connect(_controller, &QMediaPlayer::mediaStatusChanged, this,
        [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                onLoaded();
        });
    connect(_controller, &QMediaPlayer::errorOccurred, this,
        [this](QMediaPlayer::Error error, const QString &text) {
            if (error == QMediaPlayer::NoError)
                return;
            qCWarning(lcMedia).noquote() << "video cannot be played:" << text;
            // The download's own reason says more than the player's view of a cut stream.
            showError(m_device && m_device->hasFailed() ? m_device->errorString() : text);
        });

    auto *title = new QLabel(tr("This video cannot be played."), m_errorPanel);
    title->setFont(Theme::font(18, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    title->setAlignment(Qt::AlignCenter);
    m_errorLabel->setObjectName(QStringLiteral("videoErrorReason"));
    m_errorLabel->setFont(Theme::font(14));
    m_errorLabel->setStyleSheet(QStringLiteral("color: #b0b0b0;"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    auto *retryButton = new CustomButton(
        tr("Try again"), Qt::white, Theme::dark(), 160, [this] { retry(); }, m_errorPanel);
    retryButton->setObjectName(QStringLiteral("videoRetryButton"));
    retryButton->setAccessibleName(tr("Try the video again"));
    m_retry = retryButton;
    auto *layout = new QVBoxLayout(m_errorPanel);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_errorLabel);
    layout->addSpacing(8);
    layout->addWidget(retryButton, 0, Qt::AlignHCenter);
    m_errorPanel->hide();

    m_spin.setInterval(30);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_turn = std::fmod(m_turn + 0.04, 1.0);
        if (m_prepared)
            m_spin.stop();
        update();
    });
    m_spin.start();
    start();
}

VideoPlayerScreen::~VideoPlayerScreen()
{
    _controller->stop();
    // The player reads from the stream until it is told otherwise.
    _controller->setSource(QUrl());
}

bool VideoPlayerScreen::isPlayableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // Addresses come from the server: only web addresses, and plain http only from a server
    // that is itself reached over plain http. Never a file of this computer.
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"
        || (scheme == u"http" && ServerConfig::baseUrl().scheme().toLower() == u"http");
}

void VideoPlayerScreen::start()
{
    const QUrl url(m_videoUrl.trimmed(), QUrl::StrictMode);
    // A copy the user pinned on this computer plays from disk; the address itself still
    // has to be one the screen would fetch, so the server never names a local file.
    if (const auto pinned = pinnedMedia(); pinned && isPlayableAddress(url)) {
        if (const QString file = pinned->pinnedFile(url); !file.isEmpty()) {
            m_localFile = file;
            _controller->setSource(QUrl::fromLocalFile(file));
            return;
        }
    }
    if (!isPlayableAddress(url)) {
        qCWarning(lcMedia).noquote() << "not a video address:" << m_videoUrl;
        // Said at once rather than spinning: trying again cannot make it one.
        showError(tr("The video's address is not a web address this client plays."));
        m_retry->hide();
        return;
    }
    // The player's own HTTP stack would not trust the client's extra authority, and turning
    // its checks off is not an option: the client fetches the bytes itself and the player
    // reads them from a stream on this computer.
    m_device = new NetworkMediaDevice(url, m_network, this);
    m_stream = new LoopbackMediaServer(m_device, this);
    connect(m_device, &NetworkMediaDevice::failed, this, [this](const QString &error) {
        if (!m_prepared)
            showError(error);
    });
    if (!m_stream->listen() || !m_device->open(QIODevice::ReadOnly)) {
        qCWarning(lcMedia).noquote() << "video address cannot be opened:" << m_videoUrl;
        showError(tr("The video stream could not be opened."));
        return;
    }
    _controller->setSource(m_stream->url());
}

void VideoPlayerScreen::retry()
{
    _controller->stop();
    _controller->setSource(QUrl());
    delete m_stream;
    m_stream = nullptr;
    delete m_device;
    m_device = nullptr;
    m_error.clear();
    m_errorPanel->hide();
    m_retry->show();
    m_prepared = false;
    m_frame = QImage();
    m_localFile.clear();
    m_spin.start();
    setFocus();
    update();
    start();
}

void VideoPlayerScreen::showError(const QString &reason)
{
    if (!m_error.isEmpty())
        return;
    m_error = reason.isEmpty() ? tr("The video could not be loaded.") : reason;
    m_prepared = false;
    m_spin.stop();
    // The screen has given up: the download stops and its temporary copy goes now, not when
    // the screen is closed. Queued, as this may run inside the player's or the device's
    // own signal.
    QTimer::singleShot(0, this, [this] {
        if (m_error.isEmpty())
            return;
        _controller->stop();
        _controller->setSource(QUrl());
        if (m_device)
            m_device->close();
    });
    m_errorLabel->setText(m_error);
    m_errorPanel->show();
    m_errorPanel->raise();
    m_close->raise();
    resizeEvent(nullptr);
    update();
}

void VideoPlayerScreen::onLoaded()
{
    if (m_prepared || !m_error.isEmpty())
        return;
    m_prepared = true;
    update();
    _controller->play();
    emit prepared();
}

void VideoPlayerScreen::togglePause()
{
    if (!m_prepared)
        return;
    if (_controller->playbackState() == QMediaPlayer::PlayingState)
        _controller->pause();
    else
        _controller->play();
}

void VideoPlayerScreen::close()
{
    _controller->pause();
    if (m_onClose)
        m_onClose(this);
}

QRect VideoPlayerScreen::videoRect() const
{
    const int boxHeight = qMin(qRound(width() * 9.0 / 16.0), height());
    return QRect(0, (height() - boxHeight) / 2, width(), boxHeight);
}

void VideoPlayerScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_error.isEmpty())
        return;
    if (!m_prepared) {
        const QRectF box((width() - spinnerSize) / 2.0, (height() - spinnerSize) / 2.0, spinnerSize,
            spinnerSize);
        MediaIcons::paintSpinner(painter, box, Qt::white, m_turn);
        return;
    }
    if (!m_frame.isNull()) {
        // Stretched into the box whatever the picture's own proportions.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(videoRect(), m_frame);
    }
}

void VideoPlayerScreen::resizeEvent(QResizeEvent *event)
{
    if (event)
        QWidget::resizeEvent(event);
    const int panelWidth = qMin(width() - 40, 520);
    const int panelHeight = m_errorPanel->sizeHint().height();
    m_errorPanel->setGeometry(
        (width() - panelWidth) / 2, (height() - panelHeight) / 2, panelWidth, panelHeight);
    m_close->raise();
}

void VideoPlayerScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space)
        togglePause();
    else if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

} // namespace vellora
