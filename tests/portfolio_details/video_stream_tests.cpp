#include "feature/portfolio/presentation/details/network_media_device.h"
#include "feature/portfolio/presentation/details/video_player_screen.h"
#include "network/tls_trust.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QApplication>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

// The sample video of the reference server, over HTTPS signed by an authority that only
// the client's own network access trusts.
class VideoStreamTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void device_readsTheWholeFileInPiecesAndAfterSeeks();
    void device_untrustedServer_failsAndNeverServesBytes();
    void screen_playsTheSampleVideoToItsEnd();

private:
    QUrl videoUrl() const { return QUrl(m_server.baseUrl() + u"/media/sample-video.mp4"_qs); }
    QByteArray fileOnDisk() const;

    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    ReferenceServer m_server { m_ca.server(), m_dir.filePath(u"data"_qs) };
};

void VideoStreamTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    if (fileOnDisk().isEmpty())
        QSKIP("the server was built without its sample video (no ffmpeg)");
}

void VideoStreamTests::cleanupTestCase()
{
    m_server.stop();
}

QByteArray VideoStreamTests::fileOnDisk() const
{
    QFile file(m_server.dataDirectory() + u"/media/sample-video.mp4"_qs);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void VideoStreamTests::device_readsTheWholeFileInPiecesAndAfterSeeks()
{
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    QNetworkAccessManager network;
    NetworkMediaDevice device(videoUrl(), &network);
    QSignalSpy ready(&device, &NetworkMediaDevice::ready);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(ready.wait(10000));
    const QByteArray expected = fileOnDisk();
    QCOMPARE(device.size(), expected.size());

    // Read the tail first, as a demuxer looking for an index would, then from the start.
    const qint64 tail = expected.size() - 1000;
    QVERIFY(device.seek(tail));
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT(
        (got += device.read(4096), got.size() == 1000 || device.hasFailed()), 10000);
    QVERIFY(!device.hasFailed());
    QCOMPARE(got, expected.mid(tail));
    QVERIFY(device.atEnd());

    QVERIFY(device.seek(0));
    got.clear();
    QTRY_VERIFY_WITH_TIMEOUT((got += device.read(65536), got.size() == expected.size()), 10000);
    QCOMPARE(got, expected);
}

void VideoStreamTests::device_untrustedServer_failsAndNeverServesBytes()
{
    // A second server whose certificate nobody here signed.
    TestCertificateAuthority other;
    QTemporaryDir dir;
    ReferenceServer stranger(other.untrusted(), dir.filePath(u"data"_qs));
    QVERIFY2(stranger.start(), qPrintable(stranger.errorString()));
    QNetworkAccessManager network;
    NetworkMediaDevice device(QUrl(stranger.baseUrl() + u"/media/sample-video.mp4"_qs), &network);
    QSignalSpy failed(&device, &NetworkMediaDevice::failed);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(failed.wait(10000));
    QVERIFY(!device.isReady());
    char byte;
    QCOMPARE(device.read(&byte, 1), qint64(-1));
    stranger.stop();
}

void VideoStreamTests::screen_playsTheSampleVideoToItsEnd()
{
    VideoPlayerScreen screen(videoUrl().toString(), nullptr);
    screen.resize(800, 600);
    screen.show();
    QVERIFY(screen.isSpinnerShown());
    QSignalSpy prepared(&screen, &VideoPlayerScreen::prepared);
    QVERIFY2(prepared.wait(20000), qPrintable(screen.player()->errorString()));
    QVERIFY(!screen.isSpinnerShown());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.currentFrame().isNull(), 20000);
    QCOMPARE(screen.videoRect(), QRect(0, (600 - 450) / 2, 800, 450));
    QTRY_COMPARE_WITH_TIMEOUT(screen.player()->mediaStatus(), QMediaPlayer::EndOfMedia, 60000);
}

QTEST_MAIN(VideoStreamTests)
#include "video_stream_tests.moc"
