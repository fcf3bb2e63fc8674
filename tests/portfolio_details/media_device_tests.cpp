/*
 * Checks video delivery in three layers: a device that downloads from a web server, a loopback
 * server that passes the device's bytes on to a player, and the screen that plays them. A local
 * test server misbehaves in a chosen way per test, and what arrives is compared byte for byte with
 * the file it was given. readToEnd() drives the device directly, and the loopback test reads it
 * through HTTP requests. The screen tests set the base address first, because it decides which
 * video addresses are accepted.
 */
#include "core/server_config.h"
#include "media/loopback_media_server.h"
#include "media/network_media_device.h"
#include "media/video_player_screen.h"
#include "media_test_server.h"
#include "support/host_process.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

using Mode = MediaTestServer::Mode;

// 4 MiB that tell every offset from its neighbours.
QByteArray fixture()
{
    // Left uninitialised because the loop below writes each byte.
    QByteArray bytes(4 * MediaTestServer::mebibyte, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is well defined and the same in
        // each run. The first step turns 12345 into 3554416254.
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a sequence repeat after very few
        // steps. 3554416254 >> 24 gives 211 as the first byte.
        byte = char(state >> 24);
    }
    return bytes;
}

// Limits well below the 20000 ms the tests allow readToEnd(), so a failing download ends by the
// device's own decision. Fields not set here keep their defaults.
NetworkMediaDevice::Limits quickLimits()
{
    NetworkMediaDevice::Limits limits;
    limits.inactivityMs = 2000;
    limits.stallMs = 1500;
    limits.maxAttempts = 4;
    return limits;
}

// What one readToEnd() call saw. Running out of time on a device that is ready does not set
// failed; it shows only as too few bytes, so callers have to compare those as well.
struct ReadOutcome
{
    QByteArray bytes;
    bool failed = false;
    qint64 elapsedMs = 0;
    // The highest bytesInMemory() seen right after a read.
    qint64 peakMemory = 0;
};

// Reads from `from` to the end the way a player does: what is there, then waits for more.
ReadOutcome readToEnd(NetworkMediaDevice &device, qint64 from, int timeoutMs)
{
    ReadOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    // wait() runs the event loop, which the download needs to make progress. It returns on ready
    // or after 50 ms, so a failure or the time limit is noticed soon after.
    if (!device.isReady()) {
        QSignalSpy ready(&device, &NetworkMediaDevice::ready);
        QSignalSpy failed(&device, &NetworkMediaDevice::failed);
        while (!device.isReady() && failed.isEmpty() && clock.elapsed() < timeoutMs)
            ready.wait(50);
    }
    // Also reached when the device never became ready; the loop below is then skipped and the
    // outcome counts as failed.
    device.seek(from);
    // 64 KiB at a time, so the 4 MiB file takes at least 64 reads.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    while (
        device.isReady() && !device.atEnd() && !device.hasFailed() && clock.elapsed() < timeoutMs) {
        const qint64 read = device.read(piece.data(), piece.size());
        // Sampled in each turn, since the amount held rises and falls as data arrives and is read.
        outcome.peakMemory = qMax(outcome.peakMemory, device.bytesInMemory());
        if (read > 0) {
            outcome.bytes.append(piece.constData(), read);
            continue;
        }
        // A negative result is an error and ends the loop. Zero means that nothing is there yet,
        // so the code goes on to wait.
        if (read < 0)
            break;
        // Again waits 50 ms at most, so a missed signal costs one short turn and not the whole
        // time limit.
        QSignalSpy more(&device, &QIODevice::readyRead);
        more.wait(50);
    }
    outcome.failed = device.hasFailed() || !device.isReady();
    outcome.elapsedMs = clock.elapsed();
    return outcome;
}

} // namespace

class MediaDeviceTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void device_readsEveryServerToTheExactEnd_data();
    void device_readsEveryServerToTheExactEnd();
    void device_dripOrMissingFile_failsWithinItsDeadline_data();
    void device_dripOrMissingFile_failsWithinItsDeadline();
    void loopback_servesRangesAndRefusesOtherPaths();
    void screen_playsAFourMegabyteVideoSentSlowly();
    void screen_failureShowsTheReasonAndRetryAsksAgain();
    void screen_playsOnlyWebAddresses_data();
    void screen_playsOnlyWebAddresses();

private:
    // Made once with the test object and shared by the tests, which only read it.
    QByteArray m_file = fixture();
};

void MediaDeviceTests::initTestCase()
{
    // Runs before the first test, so nothing has used the network or settings yet.
    isolateProcess();
}

void MediaDeviceTests::device_readsEveryServerToTheExactEnd_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("spills");
    QTest::newRow("whole body with the headers") << Mode::Whole << false;
    QTest::newRow("body 300 ms after the headers") << Mode::LateBody << false;
    QTest::newRow("1 MiB 206 parts") << Mode::ShortParts << false;
    QTest::newRow("closed after 1 MiB, resumed with Range") << Mode::CloseEarly << false;
    // These two rows expect a spill file: without ranges the device can't ask for a later part of
    // the file alone.
    QTest::newRow("Range ignored: spilled to disk") << Mode::IgnoreRange << true;
    QTest::newRow("Range ignored and closed early") << Mode::IgnoreRangeCloseEarly << true;
    // The surplus must be dropped. If it reached the reader, the comparison with the original file
    // would fail.
    QTest::newRow("bytes past the declared part") << Mode::ExtraBytes << false;
}

void MediaDeviceTests::device_readsEveryServerToTheExactEnd()
{
    QFETCH(Mode, mode);
    QFETCH(bool, spills);
    MediaTestServer server(m_file, mode);
    QVERIFY(server.listen());
    QNetworkAccessManager network;
    NetworkMediaDevice device(server.url(), &network, quickLimits());
    QVERIFY(device.open(QIODevice::ReadOnly));

    // The tail first, as a demuxer looking for the index at the end does, then the whole.
    const qint64 tail = m_file.size() - 1000;
    // The jump to 1000 bytes before the end, offset 4193304, comes before anything else has been
    // read. The second call then goes back to 0 on the same device, so both directions of seeking
    // are covered.
    const ReadOutcome end = readToEnd(device, tail, 20000);
    QVERIFY2(!end.failed, qPrintable(device.errorString()));
    QCOMPARE(device.size(), m_file.size());
    QVERIFY(end.bytes == m_file.mid(tail));

    const ReadOutcome all = readToEnd(device, 0, 20000);
    QVERIFY2(!all.failed, qPrintable(device.errorString()));
    // Sizes go first, so a short read is reported as two numbers.
    QCOMPARE(all.bytes.size(), m_file.size());
    QVERIFY(all.bytes == m_file);

    // Memory stays a window, whatever the server does; without ranges it is the disk's.
    QVERIFY(all.peakMemory
        <= NetworkMediaDevice::maxAhead + 2 * NetworkMediaDevice::keepBehind + 512 * 1024);
    // The spill file must exist in the rows that expect it and in no others.
    QCOMPARE(!device.spillFileName().isEmpty(), spills);
    // Skipped where permission bits don't decide who can read a file.
    if (spills && test::permissionBitsDecidePrivacy()) {
        QCOMPARE(device.bytesInMemory(), 0);
        const QFile::Permissions permissions = QFileInfo(device.spillFileName()).permissions();
        QVERIFY(permissions & QFile::ReadOwner);
        // The spilled video is for its owner alone: mode 0600 passes, while 0644 fails on the
        // group's read bit.
        QVERIFY(!(permissions
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
    }
}

void MediaDeviceTests::device_dripOrMissingFile_failsWithinItsDeadline_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("one byte every 50 ms") << Mode::Drip;
    QTest::newRow("404") << Mode::NotFound;
    QTest::newRow("nobody listening") << Mode::Refused;
}

void MediaDeviceTests::device_dripOrMissingFile_failsWithinItsDeadline()
{
    QFETCH(Mode, mode);
    MediaTestServer server(m_file, mode);
    QVERIFY(server.listen());
    QUrl url = server.url();
    // The server goes on listening, but the address now points to port 1, where the row counts on
    // nobody answering.
    if (mode == Mode::Refused)
        url.setPort(1);
    QNetworkAccessManager network;
    NetworkMediaDevice device(url, &network, quickLimits());
    // Connected before open(), so a failure reported during the call is counted too.
    QSignalSpy failed(&device, &NetworkMediaDevice::failed);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const ReadOutcome outcome = readToEnd(device, 0, 20000);
    QVERIFY(outcome.failed);
    // One signal in total, however many attempts were made.
    QCOMPARE(failed.size(), 1);
    // The slow row may have delivered something: a byte every 50 ms makes about 400 in 20 seconds,
    // far from the whole file.
    QVERIFY(outcome.bytes.size() < m_file.size());
    char byte;
    // After a failure read() gives -1 and not 0, so a reader does not wait for more.
    QCOMPARE(device.read(&byte, 1), qint64(-1));
}

void MediaDeviceTests::loopback_servesRangesAndRefusesOtherPaths()
{
    MediaTestServer server(m_file, Mode::ShortParts);
    QVERIFY(server.listen());
    QNetworkAccessManager network;
    NetworkMediaDevice device(server.url(), &network, quickLimits());
    // Holds a pointer to the device and is declared after it, so it is destroyed first.
    LoopbackMediaServer stream(&device);
    QVERIFY(stream.listen());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(stream.url().host(), u"127.0.0.1"_qs);

    QNetworkAccessManager player;
    // Sends a request and blocks until it has finished or 20 seconds have passed. An empty range
    // sends no Range header at all.
    const auto get = [&player](const QUrl &url, const QByteArray &range) {
        QNetworkRequest request(url);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = player.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(20000);
        // Deletion waits for the event loop, so the reply can still be read in the return
        // statement.
        reply->deleteLater();
        return std::make_pair(
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    };
    const auto [partStatus, part] = get(stream.url(), "bytes=3000000-");
    // An open range runs to the end of the file: 4194304 - 3000000 leaves 1194304 bytes.
    QCOMPARE(partStatus, 206);
    QVERIFY(part == m_file.mid(3000000));
    const auto [wholeStatus, whole] = get(stream.url(), {});
    QCOMPARE(wholeStatus, 200);
    QVERIFY(whole == m_file);

    // Host and port stay the same, so only the path can be the cause of the 404.
    QUrl other = stream.url();
    other.setPath(u"/guess"_qs);
    QCOMPARE(get(other, {}).first, 404);
}

void MediaDeviceTests::screen_playsAFourMegabyteVideoSentSlowly()
{
    if (runningUnderWine())
        QSKIP("Wine's Media Foundation plays no H.264 video here (\"Failed to load source.\")");
    QFile video(QStringLiteral(VELLORA_TEST_VIDEO));
    if (!video.open(QIODevice::ReadOnly))
        QSKIP("no test video (ffmpeg was not there at build time)");
    const QByteArray bytes = video.readAll();
    QVERIFY(bytes.size() > 3 * MediaTestServer::mebibyte);
    MediaTestServer server(bytes, Mode::Slow);
    QVERIFY(server.listen());
    // An http video is refused under an https base address, as the rows of
    // screen_playsOnlyWebAddresses_data() show, so the base is http here.
    ServerConfig::setBaseUrl(QUrl(u"http://127.0.0.1"_qs));

    VideoPlayerScreen screen(server.url().toString(), nullptr);
    screen.resize(640, 480);
    screen.show();
    QSignalSpy prepared(&screen, &VideoPlayerScreen::prepared);
    QVERIFY2(prepared.wait(30000), qPrintable(screen.errorText()));
    // prepared alone does not show that a picture arrived, so a frame is awaited first and then
    // the end of the video. The longer limit leaves time for it to play through.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.currentFrame().isNull(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(screen.player()->mediaStatus(), QMediaPlayer::EndOfMedia, 60000);
    QVERIFY(screen.errorText().isEmpty());
}

void MediaDeviceTests::screen_failureShowsTheReasonAndRetryAsksAgain()
{
    // Wine's Media Foundation refuses every source at once, before the download has heard
    // the server's answer: there the screen shows the player's reason instead, and the
    // screen may stop the download before its request has even left.
    const bool reasonFromServer = !runningUnderWine();
    MediaTestServer server(m_file, Mode::NotFound);
    QVERIFY(server.listen());
    ServerConfig::setBaseUrl(QUrl(u"http://127.0.0.1"_qs));
    VideoPlayerScreen screen(server.url().toString(), nullptr);
    screen.resize(640, 480);
    screen.show();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.errorText().isEmpty(), 20000);
    QVERIFY(!screen.isSpinnerShown());
    QVERIFY(screen.retryButton()->isVisible());
    QVERIFY(!reasonFromServer || screen.errorText().contains(u"404"_qs));
    // One request for the first failure. The count after the retry is a total, so it has to reach
    // 2.
    if (reasonFromServer)
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, 20000);

    QTest::mouseClick(screen.retryButton(), Qt::LeftButton);
    // Checked directly after the click: the old message goes and the spinner returns before any
    // new answer can have come.
    QVERIFY(screen.errorText().isEmpty());
    QVERIFY(screen.isSpinnerShown());
    if (reasonFromServer)
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 2, 20000);
    // A second failure has to lead back to the same state, with the button on offer again.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.errorText().isEmpty(), 20000);
    QVERIFY(screen.retryButton()->isVisible());
}

void MediaDeviceTests::screen_playsOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("video");
    QTest::addColumn<bool>("played");
    QTest::newRow("https") << "https://p.example"
                           << "https://cdn.example/v.mp4" << true;
    // The same video address is refused here and accepted in the next row; only the scheme of the
    // base address differs.
    QTest::newRow("http from an https server") << "https://p.example"
                                               << "http://cdn.example/v.mp4" << false;
    QTest::newRow("http from an http server") << "http://p.example"
                                              << "http://cdn.example/v.mp4" << true;
    QTest::newRow("a local file") << "https://p.example"
                                  << "file:///dev/zero" << false;
    QTest::newRow("a local file, http server") << "http://p.example"
                                               << "file:///etc/hostname" << false;
    // Three slashes leave the host empty, so https alone is not enough.
    QTest::newRow("no host") << "https://p.example"
                             << "https:///v.mp4" << false;
}

void MediaDeviceTests::screen_playsOnlyWebAddresses()
{
    QFETCH(QString, server);
    QFETCH(QString, video);
    QFETCH(bool, played);
    // The base address is shared by the whole process, so each row sets its own.
    ServerConfig::setBaseUrl(QUrl(server));
    QCOMPARE(VideoPlayerScreen::isPlayableAddress(QUrl(video)), played);
    // A screen is built just for refused addresses, so no row tries to reach the example hosts.
    // Such a screen must have no device and give its player no source, which keeps a file address
    // from being opened by the player itself.
    if (!played) {
        VideoPlayerScreen screen(video, nullptr);
        QVERIFY(screen.device() == nullptr);
        QVERIFY(screen.player()->source().isEmpty());
    }
}

QTEST_MAIN(MediaDeviceTests)
#include "media_device_tests.moc"
