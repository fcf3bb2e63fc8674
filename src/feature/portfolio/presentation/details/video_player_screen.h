#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QNetworkAccessManager;
class QToolButton;
class QVideoSink;

namespace vellora {

class AppRoute;
class NetworkMediaDevice;

// The project's video, full window: a spinner while the player prepares, then the video
// once, with sound, in a box as wide as the window and 9/16 of that high (no higher than
// the window). A close button sits over it; Space pauses and resumes, Escape closes.
//
//   videoUrl ─► http(s): fetched through the client's own network access (same trust as
//                         every other request) and fed to the player as a device
//               file:    handed to the player directly
//               other / unreadable ─► spinner stays; close still works
//   player loaded ─► play();  player error ─► spinner stays
class VideoPlayerScreen final : public QWidget
{
    Q_OBJECT

public:
    // network: where https video is fetched; null for the screen's own.
    VideoPlayerScreen(const QString &videoUrl, AppRoute *router,
        QNetworkAccessManager *network = nullptr, QWidget *parent = nullptr);
    ~VideoPlayerScreen() override;

    QString videoUrl() const { return m_videoUrl; }
    bool isPrepared() const { return m_prepared; }
    bool isSpinnerShown() const { return !m_prepared; }
    QMediaPlayer *player() const { return _controller; }
    QToolButton *closeButton() const { return m_close; }
    NetworkMediaDevice *device() const { return m_device; }
    // The box the picture is drawn into.
    QRect videoRect() const;
    QImage currentFrame() const { return m_frame; }

    void close();
    void togglePause();

signals:
    void prepared();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void start();
    void onLoaded();

    QString m_videoUrl;
    QPointer<AppRoute> m_router;
    QNetworkAccessManager *m_network;
    QMediaPlayer *_controller;
    QAudioOutput *m_audio;
    QVideoSink *m_sink;
    NetworkMediaDevice *m_device = nullptr;
    QToolButton *m_close;
    QImage m_frame;
    bool m_prepared = false;
    QTimer m_spin;
    qreal m_turn = 0;
};

} // namespace vellora
