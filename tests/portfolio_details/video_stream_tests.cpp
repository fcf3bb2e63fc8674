/*
 * Streams one sample video over real HTTPS, first through the network device alone and then
 * through the whole player screen. Everything rests on initTestCase(): it starts the server, adds
 * its authority to the trusted ones and asks the listing for the video's address, which the
 * reading and playing tests then use. The bytes the device delivers are compared with the server's
 * file on disk. One test sets up a second server with an unknown certificate to see the connection
 * refused.
 */
#include "media/network_media_device.h"
#include "media/video_player_screen.h"
#include "network/tls_trust.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {
// The first non-empty "videoLink" anywhere in a listing answer.
QString firstVideoLink(const QJsonValue &value)
{
    // Searches depth first, and an object's own link wins over those nested in it. A link that is
    // missing, empty or not a string counts as none, and the search goes on.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (const QString link = object.value(u"videoLink"_qs).toString(); !link.isEmpty())
            return link;
        // This loop meets the videoLink member again, but a plain string is neither object nor
        // array and yields an empty result.
        for (const QJsonValue &member : object) {
            if (const QString link = firstVideoLink(member); !link.isEmpty())
                return link;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (const QString link = firstVideoLink(item); !link.isEmpty())
                return link;
        }
    }
    return {};
}
} // namespace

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
    QUrl videoUrl() const { return m_videoUrl; }
    QUrl m_videoUrl;
    QByteArray fileOnDisk() const;

    TestCertificateAuthority m_ca;
    QTemporaryDir m_dir;
    // Built from m_ca and m_dir, so it has to be declared after them; it is then also destroyed
    // before them.
    ReferenceServer m_server { m_ca.server(), m_dir.filePath(u"data"_qs) };
};

void VideoStreamTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    const QString code = m_server.addCode({ u"--email"_qs, u"ann@example.com"_qs });
    QVERIFY2(!code.isEmpty(), qPrintable(m_server.errorString()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // Skipping here skips every test of the class, as none can run without the video.
    if (fileOnDisk().isEmpty())
        QSKIP("the server was built without its sample video (no ffmpeg)");
    // Has to happen before the first HTTPS request, which is the listing call below.
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));

    // The video's address comes from the listing, as the client gets it.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_server.baseUrl() + u"/project/ListingForApp"_qs));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_qs);
    const QJsonObject body { { u"accessCode"_qs, code }, { u"email"_qs, u"ann@example.com"_qs },
        { u"deviceId"_qs, u"video-test"_qs } };
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    // An answer that is not JSON becomes an empty object and so an empty link; the check below
    // then prints the start of the answer.
    const QString video = firstVideoLink(QJsonDocument::fromJson(answer).object());
    QVERIFY2(!video.isEmpty(), answer.left(300).constData());
    m_videoUrl = QUrl(video);
}

void VideoStreamTests::cleanupTestCase()
{
    m_server.stop();
}

// Returns an empty array when the file cannot be opened, which initTestCase() takes as "no sample
// video".
QByteArray VideoStreamTests::fileOnDisk() const
{
    // The sample projects share one video file.
    QFile file(m_server.dataDirectory() + u"/media/sample-video.mp4"_qs);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void VideoStreamTests::device_readsTheWholeFileInPiecesAndAfterSeeks()
{
    QNetworkAccessManager network;
    NetworkMediaDevice device(m_videoUrl, &network);
    // Connected before open(), so that the signal cannot be missed.
    QSignalSpy ready(&device, &NetworkMediaDevice::ready);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(ready.wait(10000));
    const QByteArray expected = fileOnDisk();
    QCOMPARE(device.size(), expected.size());
    QVERIFY(device.usesRanges());

    // Read the tail first, as a demuxer looking for an index would, then from the start.
    const qint64 tail = expected.size() - 1000;
    QVERIFY(device.seek(tail));
    QByteArray got;
    // Each poll appends whatever has arrived, since a read may return less than asked for or
    // nothing. A failure also ends the wait, and the next line reports it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (got += device.read(4096), got.size() == 1000 || device.hasFailed()), 10000);
    QVERIFY(!device.hasFailed());
    QCOMPARE(got, expected.mid(tail));
    QVERIFY(device.atEnd());

    QVERIFY(device.seek(0));
    got.clear();
    // The earlier seek must leave no gap: every byte from 0 on has to arrive, in portions of at
    // most 64 KiB per poll.
    QTRY_VERIFY_WITH_TIMEOUT((got += device.read(65536), got.size() == expected.size()), 10000);
    QVERIFY(got == expected);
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
    // Opening succeeds even here, because the certificate is only checked once the connection is
    // made; the refusal comes later, as a signal.
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(failed.wait(10000));
    QVERIFY(!device.isReady());
    char byte;
    // The answer is -1, an error, and not 0, which a reader could take for "no data yet".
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
    // A 16:9 picture 800 wide is 450 high, which leaves (600 - 450) / 2 = 75 above and below it.
    QCOMPARE(screen.videoRect(), QRect(0, (600 - 450) / 2, 800, 450));
    // The video plays in real time, so this limit has to exceed its length.
    QTRY_COMPARE_WITH_TIMEOUT(screen.player()->mediaStatus(), QMediaPlayer::EndOfMedia, 60000);
}

QTEST_MAIN(VideoStreamTests)
#include "video_stream_tests.moc"
