/*
 * Plays one video full screen on black, with a spinner until the media is loaded. The player sends
 * frames to a video sink, each valid frame is kept as an image, and paintEvent() draws the latest
 * one. Web addresses are read through a network device that is handed to the player once it
 * reports ready, while local files go to the player directly. The m_prepared flag, set once in
 * onLoaded(), switches from spinner to picture and enables pausing.
 */
#include "feature/portfolio/presentation/details/video_player_screen.h"

#include "config/app_route.h"
#include "feature/portfolio/presentation/details/details_icons.h"
#include "feature/portfolio/presentation/details/network_media_device.h"
#include "feature/portfolio/presentation/details/page_transitions.h"
#include "feature/portfolio/presentation/details/video_frame_image.h"

#include <QAudioOutput>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QToolButton>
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
        // Without focus the button cannot take the Space key, which would click it; Space stays
        // with the screen, where it pauses.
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
        // Centres the cross in the circle: (48 - 30) / 2 leaves 9 pixels on each side.
        const QRectF icon((width() - closeIconSize) / 2.0, (height() - closeIconSize) / 2.0,
            closeIconSize, closeIconSize);
        DetailsIcons::paintClose(painter, icon, Qt::white);
    }
};
} // namespace

// A null network makes the screen create its own manager as a child. start() comes last, after the
// player's signals are connected, so no early status or error is missed.
VideoPlayerScreen::VideoPlayerScreen(
    const QString &videoUrl, AppRoute *router, QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent)
    , m_videoUrl(videoUrl)
    , m_router(router)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , _controller(new QMediaPlayer(this))
    , m_audio(new QAudioOutput(this))
    , m_sink(new QVideoSink(this))
    , m_close(new CloseButton(this))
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
        // An invalid frame carries no picture; skipping it keeps the last good one on screen.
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
        [this](QMediaPlayer::Error, const QString &text) {
            // The screen keeps its spinner: the user closes it.
            qCWarning(lcMedia).noquote() << "video cannot be played:" << text;
        });

    m_spin.setInterval(30);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Each tick adds 0.04 of a turn, so 25 ticks of 30 ms make one turn in about 750 ms. The
        // remainder keeps the value below 1. The timer stops itself on the first tick after the
        // video is prepared.
        m_turn = std::fmod(m_turn + 0.04, 1.0);
        if (m_prepared)
            m_spin.stop();
        update();
    });
    m_spin.start();
    start();
}

// The child objects are deleted after this body has run, so the player has to be stopped and
// detached here, while the device still exists.
VideoPlayerScreen::~VideoPlayerScreen()
{
    _controller->stop();
    // The player reads from the device until it is told otherwise.
    _controller->setSourceDevice(nullptr);
}

// Chooses the source by address: http or https with a host goes through the device, and a file URL
// goes straight to the player. Anything else, such as a bare path without a scheme, is only logged
// and the spinner stays.
void VideoPlayerScreen::start()
{
    const QUrl url(m_videoUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
        // The player's own HTTP stack would not trust the client's extra authority, and
        // turning its checks off is not an option; the client fetches the bytes itself.
        m_device = new NetworkMediaDevice(url, m_network, this);
        // Connected before open(), so a ready signal sent during opening is not lost. The address
        // goes along with the device because a bare byte stream does not tell the player its name
        // or type.
        connect(m_device, &NetworkMediaDevice::ready, this,
            [this, url] { _controller->setSourceDevice(m_device, url); });
        if (!m_device->open(QIODevice::ReadOnly))
            qCWarning(lcMedia).noquote() << "video address cannot be opened:" << m_videoUrl;
        return;
    }
    if (url.isValid() && url.isLocalFile()) {
        _controller->setSource(url);
        return;
    }
    qCWarning(lcMedia).noquote() << "not a video address:" << m_videoUrl;
}

// Both the loaded and the buffered status lead here, and they can come more than once. The guard
// lets only the first one start playback; otherwise a later status could resume a video the user
// has paused.
void VideoPlayerScreen::onLoaded()
{
    if (m_prepared)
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

// Pausing first silences the video while the screen slides away; the destructor does the final
// stop. Without a router the screen stays and is merely paused.
void VideoPlayerScreen::close()
{
    _controller->pause();
    if (m_router)
        PageTransitions::popSlideDown(*m_router, this);
}

// A centred 16:9 box over the full width. At 1280 by 800 it is 720 high and starts at y = 40; at
// 1920 by 900 the computed 1080 is limited to 900, so the box fills the screen.
QRect VideoPlayerScreen::videoRect() const
{
    const int boxHeight = qMin(qRound(width() * 9.0 / 16.0), height());
    return QRect(0, (height() - boxHeight) / 2, width(), boxHeight);
}

void VideoPlayerScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Frames that arrive before the media is prepared are stored but not drawn, so the spinner is
    // not mixed with a picture. Once prepared, the screen is plain black until there is a frame.
    if (!m_prepared) {
        const QRectF box((width() - spinnerSize) / 2.0, (height() - spinnerSize) / 2.0, spinnerSize,
            spinnerSize);
        DetailsIcons::paintSpinner(painter, box, Qt::white, m_turn);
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
    QWidget::resizeEvent(event);
    m_close->raise();
}

// Other keys go to the base class, which passes them on to the parent.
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
