#include "feature/offline/data/pack_downloader.h"
#include "https_test_server.h"
#include "media/network_media_device.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "support/host_process.h"
#include "support/test_ca.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

enum class Path { Pack, Video, Image, Listing };
enum class Answer {
    RangeFromElsewhere, // 206 whatever was asked, starting at another byte
    ClaimsHugeIgnoresRange, // 200, "50 GB", and the bytes keep coming
    NoLengthEndless, // 200 without a length, the bytes keep coming
    DropsEveryTime, // 200, a length, then the connection closes after a few bytes
};

// The cap every path is given here; the server would send eight times as much.
constexpr qint64 cap = 8 * 1024 * 1024;
constexpr qint64 streamed = 64 * 1024 * 1024;
// What may sit in the socket buffers of both ends beyond what the client took in.
constexpr qint64 inTransit = 16 * 1024 * 1024;

HttpAnswer misbehave(Answer answer)
{
    HttpAnswer result;
    result.contentType = "application/octet-stream";
    switch (answer) {
    case Answer::RangeFromElsewhere:
        result.status = 206;
        result.body = QByteArray(1000, 'r');
        result.headers.append(
            qMakePair(QByteArray("Content-Range"), QByteArray("bytes 7-1006/5000")));
        break;
    case Answer::ClaimsHugeIgnoresRange:
        result.claimedLength = "53687091200";
        result.streamBytes = streamed;
        break;
    case Answer::NoLengthEndless:
        result.declareLength = false;
        result.streamBytes = streamed;
        break;
    case Answer::DropsEveryTime:
        result.claimedLength = "1000000";
        result.body = QByteArray(1000, 'd');
        result.closeAfterBody = true;
        break;
    }
    return result;
}

QStringList leftSpills()
{
    return QDir(QDir::tempPath()).entryList({ NetworkMediaDevice::spillPattern() + u'*' });
}

} // namespace

class MisbehavingAnswersTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyDownload_endsBoundedWhateverTheServerSends_data();
    void everyDownload_endsBoundedWhateverTheServerSends();
    void videoCopiesLeftByAnEarlierRun_goAtStart();
    void pictures_carryNoCookieNorCredentials();

private:
    // Runs one download to its end; false when it ended well.
    bool runPack(const QUrl &url, qint64 &onDisk);
    bool runVideo(const QUrl &url, qint64 &held);
    bool runImage(const QUrl &url);
    bool runListing(const QUrl &url);

    TestCertificateAuthority m_ca;
    QTemporaryDir m_temp;
    std::unique_ptr<HttpsTestServer> m_server;
};

void MisbehavingAnswersTests::initTestCase()
{
    isolateProcess();
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY(trustAdditionalCertificates(m_ca.caCertificatePath()));
    // The video's temporary copies go to a folder of this test's own, to be counted.
    QVERIFY(m_temp.isValid());
    QVERIFY(QDir(m_temp.path()).mkpath(u"tmp"_qs));
    qputenv("TMPDIR", QFile::encodeName(m_temp.filePath(u"tmp"_qs)));
    // Windows takes its temporary folder from TMP.
    qputenv("TMP", QFile::encodeName(QDir::toNativeSeparators(m_temp.filePath(u"tmp"_qs))));
    QCOMPARE(QDir::tempPath(), QDir(m_temp.filePath(u"tmp"_qs)).canonicalPath());
}

void MisbehavingAnswersTests::init()
{
    m_server = std::make_unique<HttpsTestServer>(
        TestCertificateAuthority::serverConfiguration(m_ca.server()));
    QVERIFY(m_server->start());
}

void MisbehavingAnswersTests::everyDownload_endsBoundedWhateverTheServerSends_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Path>("path");
    // Requests one download may make before it gives up, retries included.
    QTest::addColumn<int>("maxRequests");
    const QList<std::pair<const char *, Answer>> answers {
        { "range from elsewhere", Answer::RangeFromElsewhere },
        { "claims 50 GB, ignores Range", Answer::ClaimsHugeIgnoresRange },
        { "no length, endless", Answer::NoLengthEndless },
        { "drops every time", Answer::DropsEveryTime },
    };
    const QList<std::tuple<const char *, Path, int>> paths {
        { "pack", Path::Pack, 10 },
        { "video", Path::Video, 5 },
        { "image", Path::Image, 1 },
        { "listing", Path::Listing, 1 },
    };
    for (const auto &[answerName, answer] : answers) {
        for (const auto &[pathName, path, maxRequests] : paths)
            QTest::addRow("%s, %s", answerName, pathName) << answer << path << maxRequests;
    }
}

void MisbehavingAnswersTests::everyDownload_endsBoundedWhateverTheServerSends()
{
    QFETCH(Answer, answer);
    QFETCH(Path, path);
    QFETCH(int, maxRequests);
    m_server->setHandler([answer](const HttpRequest &) { return misbehave(answer); });
    const QUrl url(m_server->url(u"/media/file.bin"_qs));

    qint64 kept = 0;
    bool ok = true;
    switch (path) {
    case Path::Pack:
        ok = runPack(url, kept);
        break;
    case Path::Video:
        ok = runVideo(url, kept);
        break;
    case Path::Image:
        ok = runImage(url);
        break;
    case Path::Listing:
        ok = runListing(url);
        break;
    }
    QVERIFY2(!ok, "a misbehaving answer must not pass as a download");
    QVERIFY2(m_server->requests().size() <= maxRequests,
        qPrintable(QStringLiteral("%1 requests").arg(m_server->requests().size())));
    QVERIFY2(kept <= cap, qPrintable(QStringLiteral("%1 bytes kept").arg(kept)));
    // Under Wine the answers go through a TLS front (https_test_server.h): two more
    // connections' buffers hold bytes on their way.
    const qint64 frontBuffers = test::runningUnderWine() ? 32 * 1024 * 1024 : 0;
    QVERIFY2(m_server->bytesStreamed() <= cap + inTransit + frontBuffers,
        qPrintable(QStringLiteral("%1 bytes sent").arg(m_server->bytesStreamed())));
    QVERIFY2(leftSpills().isEmpty(), qPrintable(leftSpills().join(u", "_qs)));
}

void MisbehavingAnswersTests::videoCopiesLeftByAnEarlierRun_goAtStart()
{
    // An earlier run that ended without closing its video.
    QFile left(QDir(QDir::tempPath()).filePath(NetworkMediaDevice::spillPattern() + u"Ab12Cd"_qs));
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.write(QByteArray(4096, 'x'));
    left.close();
    // A video this run is playing, spilled because its server takes no ranges.
    m_server->setHandler([](const HttpRequest &) {
        HttpAnswer answer;
        answer.contentType = "video/mp4";
        answer.body = QByteArray(200 * 1024, 'v');
        return answer;
    });
    QNetworkAccessManager network;
    NetworkMediaDevice playing(QUrl(m_server->url(u"/video.mp4"_qs)), &network);
    QVERIFY(playing.open(QIODevice::ReadOnly));
    // (Generous: under Wine, with many tests at once, a handshake alone can take seconds.)
    QTRY_VERIFY_WITH_TIMEOUT(!playing.spillFileName().isEmpty(), 30000);
    QCOMPARE(leftSpills().size(), 2);

    QCOMPARE(NetworkMediaDevice::removeLeftSpills(), 1);
    QCOMPARE(leftSpills(), QStringList { QFileInfo(playing.spillFileName()).fileName() });
    playing.close();
    QVERIFY(leftSpills().isEmpty());
}

void MisbehavingAnswersTests::pictures_carryNoCookieNorCredentials()
{
    // A host that names the pictures of a listing may be anyone's: whatever it sets, it
    // gets back neither a cookie nor credentials of any kind.
    m_server->setHandler([](const HttpRequest &) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        HttpAnswer answer;
        answer.contentType = "image/png";
        answer.body = png;
        answer.headers.append(
            qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/; Secure")));
        return answer;
    });
    ImageLoader loader(ImageLoader::Options { m_temp.filePath(u"cookie-images"_qs) });
    int delivered = 0;
    for (const QString &path : { u"/a.png"_qs, u"/b.png"_qs }) {
        loader.load(
            { QUrl(m_server->url(path)), QSize(4, 4), ImageFit::Cover, CachePolicy::NoDiskCache },
            &loader, [&delivered](const ImageResult &result) { delivered += result.ok(); });
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), path == u"/a.png" ? 1 : 2, 30000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, 30000);
    for (const HttpRequest &request : m_server->requests()) {
        QVERIFY(request.header("Cookie").isEmpty());
        QVERIFY(request.header("Authorization").isEmpty());
        QVERIFY(!request.target.contains("accessCode"));
    }
}

bool MisbehavingAnswersTests::runPack(const QUrl &url, qint64 &onDisk)
{
    PackDownloader::Options options;
    options.parallel = 1;
    options.maxAttempts = 3;
    options.retryDelayMs = 20;
    options.transferTimeoutMs = 5000;
    options.maxRequests = 10;
    options.maxFileBytes = cap;
    PackDownloader downloader(options);
    QSignalSpy finished(&downloader, &PackDownloader::finished);
    QSignalSpy failed(&downloader, &PackDownloader::failed);
    const QString part = m_temp.filePath(u"file.bin.part"_qs);
    QFile::remove(part);
    downloader.download({ { url, part } });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() == 1, 30000); }();
    onDisk = QFileInfo(part).size();
    // A file refused for its size leaves nothing; one that ran out of tries keeps its part
    // for a later resume, never more than the cap.
    const bool refusedForSize
        = failed.count() == 1 && failed.first().at(1).toString().contains(u"larger than"_qs);
    if (refusedForSize && QFileInfo::exists(part))
        onDisk = cap + 1;
    return finished.count() == 1;
}

bool MisbehavingAnswersTests::runVideo(const QUrl &url, qint64 &held)
{
    NetworkMediaDevice::Limits limits;
    limits.inactivityMs = 3000;
    limits.stallMs = 8000;
    limits.maxAttempts = 3;
    limits.maxSpillBytes = cap;
    QNetworkAccessManager network;
    auto device = std::make_unique<NetworkMediaDevice>(url, &network, limits);
    // A reader as the player is: it takes whatever has come.
    connect(device.get(), &QIODevice::readyRead, device.get(), [&device] {
        char buffer[64 * 1024];
        while (device->read(buffer, sizeof buffer) > 0) { }
    });
    if (!device->open(QIODevice::ReadOnly))
        return false;
    const auto ended
        = [&] { return device->hasFailed() || (device->isReady() && device->atEnd()); };
    [&] { QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000); }();
    held = device->bytesInMemory();
    if (const QString spill = device->spillFileName(); !spill.isEmpty())
        held += QFileInfo(spill).size();
    const bool ok = !device->hasFailed();
    device.reset();
    return ok;
}

bool MisbehavingAnswersTests::runImage(const QUrl &url)
{
    ImageLoader::Options options { m_temp.filePath(u"images"_qs) };
    options.maxImageBytes = cap;
    options.downloadDeadlineMs = 20000;
    ImageLoader loader(options);
    std::optional<ImageResult> result;
    loader.load({ url, QSize(10, 10) }, &loader, [&result](const ImageResult &r) { result = r; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000); }();
    return result && result->ok();
}

bool MisbehavingAnswersTests::runListing(const QUrl &url)
{
    NetworkApiService api;
    api.setConnectivityProbe([] { return true; });
    // The listing's own call, with this test's cap in place of the listing's.
    const auto answer = QCoro::waitFor(api.callPostApiBytes(Json::object(), url.toString(), cap));
    return answer.has_value();
}

QTEST_MAIN(MisbehavingAnswersTests)
#include "misbehaving_answers_tests.moc"
