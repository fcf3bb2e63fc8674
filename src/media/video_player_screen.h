#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QNetworkAccessManager;
class QToolButton;
class QVideoSink;

namespace vellora {

class LoopbackMediaServer;
class NetworkMediaDevice;

// The project's video, full window: a spinner while the player prepares, then the video
// once, with sound, in a box as wide as the window and 9/16 of that high (no higher than
// the window). A close button sits over it; Space pauses and resumes, Escape closes.
//
//   videoUrl ─► pinned on this computer (PinnedMedia): played from that file, no request
//   videoUrl ─► https (http only when the server itself is http): fetched through the
//               client's own network access (same trust as every other request) and
//               streamed to the player over a private loopback stream
//               anything else (file: included) ─► spinner stays; close still works
//   player loaded ─► play()
//   download or player fails ─► the reason and "Try again" in place of the spinner
class VideoPlayerScreen final : public QWidget
{
    Q_OBJECT

public:
    // Asked to take the screen away (its close button, Escape); the screen only pauses.
    using CloseHandler = std::function<void(VideoPlayerScreen *screen)>;

    // network: where https video is fetched; null for the screen's own.
    VideoPlayerScreen(const QString &videoUrl, CloseHandler onClose = {},
        QNetworkAccessManager *network = nullptr, QWidget *parent = nullptr);
    ~VideoPlayerScreen() override;

    QString videoUrl() const { return m_videoUrl; }
    bool isPrepared() const { return m_prepared; }
    bool isSpinnerShown() const { return !m_prepared && m_error.isEmpty(); }
    // Why the video cannot be played; "" while it can.
    QString errorText() const { return m_error; }
    QWidget *retryButton() const { return m_retry; }
    QMediaPlayer *player() const { return _controller; }
    QToolButton *closeButton() const { return m_close; }
    NetworkMediaDevice *device() const { return m_device; }
    // The pinned file being played; "" when the video comes from the network.
    QString localFile() const { return m_localFile; }
    // The box the picture is drawn into.
    QRect videoRect() const;
    QImage currentFrame() const { return m_frame; }

    void close();
    void togglePause();
    // Drops what was fetched and prepares the video again.
    void retry();

    // Whether the screen plays videos from this address at all.
    static bool isPlayableAddress(const QUrl &url);

signals:
    void prepared();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void start();
    void onLoaded();
    void showError(const QString &reason);

    QString m_videoUrl;
    CloseHandler m_onClose;
    QNetworkAccessManager *m_network;
    QMediaPlayer *_controller;
    QAudioOutput *m_audio;
    QVideoSink *m_sink;
    NetworkMediaDevice *m_device = nullptr;
    LoopbackMediaServer *m_stream = nullptr;
    QToolButton *m_close;
    QWidget *m_errorPanel;
    QLabel *m_errorLabel;
    QWidget *m_retry;
    QString m_error;
    QString m_localFile;
    QImage m_frame;
    bool m_prepared = false;
    QTimer m_spin;
    qreal m_turn = 0;
};

} // namespace vellora
