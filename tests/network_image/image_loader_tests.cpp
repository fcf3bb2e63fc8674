/*
 * Tests ImageLoader against a local HTTPS server whose certificate comes from a test authority
 * trusted for the whole run. Each test gets a new server, cache folder and loader, asks for
 * pictures through the load() helper, and lets the QTRY macros spin the event loop until the
 * callback has filled an Outcome. The number of GET requests the server saw then tells a download
 * from an answer out of memory or disk. The decode tests skip the server and call
 * ImageLoader::decode directly.
 */
#include "https_test_server.h"
#include "network/tls_trust.h"
#include "support/test_ca.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// The same size and colour give the same bytes, which the damaged-entry test relies on to work out
// how long the stored picture is.
QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // A marker in the top-left quarter, so that a crop can be seen.
    for (int y = 0; y < size.height() / 2; ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The counter lets a test tell no callback from one or several; result holds the latest one.
struct Outcome
{
    int calls = 0;
    ImageResult result;
};

} // namespace

class ImageLoaderTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void load_decodesAndCovers_thenServesFromMemoryAndDisk();
    void failures_data();
    void failures();
    void sameImageTwice_sharesOneDownload();
    void cancel_dropsCallbackAndAbortsUnwantedDownload();
    void destroyedContext_dropsCallback();
    void noDiskCache_keepsNothingOnDisk();
    void decode_fitsToTarget_data();
    void decode_fitsToTarget();
    void limits_refuseLargeAndSlowAnswers_data();
    void limits_refuseLargeAndSlowAnswers();
    void damagedDiskEntry_isFetchedOnceMore_data();
    void damagedDiskEntry_isFetchedOnceMore();
    void decode_largePhotoWithinTheAppLimit();

private:
    ImageLoader::Ticket load(ImageLoader &loader, const ImageRequest &request, Outcome &outcome,
        QObject *context = nullptr);
    int imageRequests() const;

    std::unique_ptr<TestCertificateAuthority> m_ca;
    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    std::unique_ptr<ImageLoader> m_loader;
    // Context for loads that name none. It lives as long as the test object, so its destruction
    // cannot drop a callback in the middle of a test.
    QObject m_context;
};

void ImageLoaderTests::initTestCase()
{
    isolateProcess();
    m_ca = std::make_unique<TestCertificateAuthority>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    // Must be in the environment before configureTrustFromEnvironment runs, and both must precede
    // the first HTTPS request.
    qputenv(caBundleVariable, m_ca->caCertificatePath().toLocal8Bit());
    const auto trusted = configureTrustFromEnvironment();
    QVERIFY2(trusted, trusted ? "" : qPrintable(trusted.error()));
}

// Runs before each test and each data row, so request counts start at zero and the cache folder
// starts empty.
void ImageLoaderTests::init()
{
    m_server = std::make_unique<HttpsTestServer>(
        TestCertificateAuthority::serverConfiguration(m_ca->server()));
    QVERIFY(m_server->start());
    m_server->setHandler([](const HttpRequest &request) {
        HttpAnswer answer;
        // Matched by prefix, so a test can add a query such as "?x" to get an address of its own
        // with the same picture. Exact matches such as /silent.png would answer 404 with a query
        // added.
        if (request.target.startsWith("/red.png")) {
            answer.contentType = "image/png";
            answer.body = png({ 400, 200 }, Qt::red);
        } else if (request.target == "/garbage.png") {
            answer.contentType = "image/png";
            answer.body = "this is not an image";
        } else if (request.target == "/silent.png") {
            answer.silent = true;
        } else if (request.target.startsWith("/large.png")) {
            answer.contentType = "image/png";
            answer.body = QByteArray(200 * 1024, 'p');
            // The 200 KiB body comes with its length unless the target ends in "chunked", which
            // covers both ways of meeting the size cap.
            answer.declareLength = !request.target.endsWith("chunked");
        } else if (request.target == "/drip.png") {
            answer = HttpAnswer::drip(png({ 4, 4 }, Qt::red), 300);
        } else {
            answer.status = 404;
            answer.contentType = "text/plain";
            answer.body = "missing";
        }
        return answer;
    });
    m_cacheDir = std::make_unique<QTemporaryDir>();
    m_loader = std::make_unique<ImageLoader>(ImageLoader::Options { m_cacheDir->path() });
}

void ImageLoaderTests::cleanup()
{
    // The loader goes first, while the server and the folder it works with still exist;
    // QTemporaryDir deletes its folder when destroyed.
    m_loader.reset();
    m_server.reset();
    m_cacheDir.reset();
}

// The callback keeps a reference to outcome, so outcome must outlive the request or the request
// must be cancelled first. A null context falls back to m_context.
ImageLoader::Ticket ImageLoaderTests::load(
    ImageLoader &loader, const ImageRequest &request, Outcome &outcome, QObject *context)
{
    return loader.load(request, context ? context : &m_context, [&outcome](const ImageResult &r) {
        ++outcome.calls;
        outcome.result = r;
    });
}

int ImageLoaderTests::imageRequests() const
{
    int count = 0;
    for (const HttpRequest &request : m_server->requests())
        count += request.method == "GET" ? 1 : 0;
    return count;
}

void ImageLoaderTests::load_decodesAndCovers_thenServesFromMemoryAndDisk()
{
    const ImageRequest request { QUrl(m_server->url(u"/red.png"_qs)), QSize(100, 100) };
    Outcome first;
    load(*m_loader, request, first);
    QTRY_COMPARE(first.calls, 1);
    QVERIFY2(first.result.ok(), qPrintable(first.result.error));
    QCOMPARE(first.result.image.size(), QSize(100, 100));
    // 400 x 200 covered into 100 x 100: scaled to 200 x 100, the middle kept.
    QCOMPARE(first.result.image.pixelColor(10, 10), QColor(Qt::black));
    // The crop starts at x = 50 of the scaled 200 x 100 picture. Point (10, 10) is therefore (60,
    // 10) there, inside the black marker that ends at x = 100 and y = 50, while (90, 90) is (140,
    // 90), outside it.
    QCOMPARE(first.result.image.pixelColor(90, 90), QColor(Qt::red));
    QCOMPARE(imageRequests(), 1);
    QVERIFY(m_loader->cached(request));

    Outcome fromMemory;
    load(*m_loader, request, fromMemory);
    QCOMPARE(fromMemory.calls, 0); // never inside load()
    QTRY_COMPARE(fromMemory.calls, 1);
    QVERIFY(fromMemory.result.ok());

    // Another loader over the same folder finds the bytes on disk.
    ImageLoader other(ImageLoader::Options { m_cacheDir->path() });
    Outcome fromDisk;
    load(other, request, fromDisk);
    QTRY_COMPARE(fromDisk.calls, 1);
    QVERIFY(fromDisk.result.ok());
    // Still the one GET of the first load, so neither the memory nor the disk answer went to the
    // server.
    QCOMPARE(imageRequests(), 1);
}

void ImageLoaderTests::failures_data()
{
    QTest::addColumn<QString>("address");
    // A leading "/" is a path on the test server.
    QTest::newRow("undecodable") << u"/garbage.png"_qs;
    QTest::newRow("not found") << u"/missing.png"_qs;
    QTest::newRow("unreachable") << u"https://127.0.0.1:1/a.png"_qs;
    QTest::newRow("empty") << QString();
    QTest::newRow("local file") << u"file:///etc/hostname"_qs;
}

void ImageLoaderTests::failures()
{
    QFETCH(QString, address);
    // Other addresses, the empty one included, go to the loader unchanged.
    if (address.startsWith(u'/'))
        address = m_server->url(address);
    Outcome outcome;
    load(*m_loader, ImageRequest { QUrl(address), QSize(50, 50) }, outcome);
    // A failure has to arrive through the callback as well, once, with an error text and with
    // nothing left pending.
    QTRY_COMPARE(outcome.calls, 1);
    QVERIFY(!outcome.result.ok());
    QVERIFY(!outcome.result.error.isEmpty());
    QCOMPARE(m_loader->pendingCount(), 0);
}

void ImageLoaderTests::sameImageTwice_sharesOneDownload()
{
    Outcome small;
    Outcome large;
    load(*m_loader, { QUrl(m_server->url(u"/red.png?x"_qs)), QSize(10, 10) }, small);
    // Asked for before the event loop runs again, so the first download cannot have finished yet.
    // The sizes differ, so the two requests share the bytes but not the final picture.
    load(*m_loader, { QUrl(m_server->url(u"/red.png?x"_qs)), QSize(40, 20) }, large);
    // The sum alone could be two calls for one request; the size checks below fail if either
    // outcome stayed empty.
    QTRY_COMPARE(small.calls + large.calls, 2);
    QCOMPARE(small.result.image.size(), QSize(10, 10));
    QCOMPARE(large.result.image.size(), QSize(40, 20));
    QCOMPARE(imageRequests(), 1);
}

void ImageLoaderTests::cancel_dropsCallbackAndAbortsUnwantedDownload()
{
    Outcome silent;
    const auto ticket = load(*m_loader, { QUrl(m_server->url(u"/silent.png"_qs)), {} }, silent);
    // Waits until the server has the request, so that cancel() meets a download already under way.
    QTRY_COMPARE(imageRequests(), 1);
    QCOMPARE(m_loader->pendingCount(), 1);
    m_loader->cancel(ticket);
    QCOMPARE(m_loader->pendingCount(), 0);

    // A second load of the same address starts a new download: the first one was dropped.
    Outcome again;
    const auto second = load(*m_loader, { QUrl(m_server->url(u"/silent.png"_qs)), {} }, again);
    QTRY_COMPARE(imageRequests(), 2);
    m_loader->cancel(second);

    // A cancelled ticket of a finished image never calls back either.
    Outcome red;
    const auto third = load(*m_loader, { QUrl(m_server->url(u"/red.png"_qs)), {} }, red);
    m_loader->cancel(third);
    // Uses another address and is left to finish: by then the event loop has run long enough for a
    // stray callback to show up in the sum below.
    Outcome witness;
    load(*m_loader, { QUrl(m_server->url(u"/red.png?w"_qs)), {} }, witness);
    QTRY_COMPARE(witness.calls, 1);
    QCOMPARE(silent.calls + again.calls + red.calls, 0);
}

void ImageLoaderTests::destroyedContext_dropsCallback()
{
    Outcome outcome;
    auto context = std::make_unique<QObject>();
    load(*m_loader, { QUrl(m_server->url(u"/red.png"_qs)), {} }, outcome, context.get());
    // Destroyed before the event loop runs again; the pending count must drop at once, without
    // waiting for the download.
    context.reset();
    QCOMPARE(m_loader->pendingCount(), 0);
    Outcome witness;
    load(*m_loader, { QUrl(m_server->url(u"/red.png?later"_qs)), {} }, witness);
    QTRY_COMPARE(witness.calls, 1);
    QCOMPARE(outcome.calls, 0);
}

void ImageLoaderTests::noDiskCache_keepsNothingOnDisk()
{
    const ImageRequest request { QUrl(m_server->url(u"/red.png?logo"_qs)), {}, ImageFit::Contain,
        CachePolicy::NoDiskCache };
    Outcome first;
    load(*m_loader, request, first);
    QTRY_COMPARE(first.calls, 1);
    QVERIFY(first.result.ok());
    // A new loader has nothing in memory, so with the same folder only a disk entry could spare
    // the second GET.
    ImageLoader other(ImageLoader::Options { m_cacheDir->path() });
    Outcome second;
    load(other, request, second);
    QTRY_COMPARE(second.calls, 1);
    QCOMPARE(imageRequests(), 2);
}

void ImageLoaderTests::decode_fitsToTarget_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<int>("fit");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("cover wide") << QSize(400, 200) << QSize(100, 100) << int(ImageFit::Cover)
                                << QSize(100, 100);
    // Cover takes the larger factor: 300 / 40 = 7.5 and 180 / 20 = 9, so the picture grows to 360
    // x 180 and loses 60 pixels of width.
    QTest::newRow("cover up") << QSize(40, 20) << QSize(300, 180) << int(ImageFit::Cover)
                              << QSize(300, 180);
    // Contain takes the smaller factor: 100 / 400 = 0.25 gives 100 x 50, with no padding up to the
    // target.
    QTest::newRow("contain wide") << QSize(400, 200) << QSize(100, 100) << int(ImageFit::Contain)
                                  << QSize(100, 50);
    // A default QSize is invalid and means no target, so the picture keeps its own size.
    QTest::newRow("own size") << QSize(40, 20) << QSize() << int(ImageFit::Cover) << QSize(40, 20);
}

void ImageLoaderTests::decode_fitsToTarget()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(int, fit);
    QFETCH(QSize, expected);
    const ImageResult result = ImageLoader::decode(png(source, Qt::red), target, ImageFit(fit));
    QVERIFY(result.ok());
    QCOMPARE(result.image.size(), expected);
}

void ImageLoaderTests::limits_refuseLargeAndSlowAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("over the cap, with its length") << u"/large.png"_qs;
    // With no length announced, the excess can only be noticed while the body arrives.
    QTest::newRow("over the cap, no length") << u"/large.png?chunked"_qs;
    QTest::newRow("a drip past the deadline") << u"/drip.png"_qs;
}

void ImageLoaderTests::limits_refuseLargeAndSlowAnswers()
{
    QFETCH(QString, path);
    ImageLoader::Options options { m_cacheDir->path() };
    // Half of the 200 KiB that /large.png sends. The 1.5 s deadline below is for the drip, which
    // keeps sending and so never looks silent.
    options.maxImageBytes = 100 * 1024;
    options.downloadDeadlineMs = 1500;
    ImageLoader loader(options);
    Outcome outcome;
    load(loader, { QUrl(m_server->url(path)), QSize(10, 10) }, outcome);
    // Well inside the drip's own length (about 30 s) and the silence time-out.
    QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
    QVERIFY(!outcome.result.ok());
    QVERIFY(!outcome.result.error.isEmpty());
    QCOMPARE(loader.pendingCount(), 0);
}

void ImageLoaderTests::damagedDiskEntry_isFetchedOnceMore_data()
{
    QTest::addColumn<bool>("truncate");
    QTest::newRow("cut short") << true;
    QTest::newRow("zeroed") << false;
}

void ImageLoaderTests::damagedDiskEntry_isFetchedOnceMore()
{
    QFETCH(bool, truncate);
    const ImageRequest request { QUrl(m_server->url(u"/red.png?kept"_qs)), QSize(100, 100) };
    Outcome first;
    load(*m_loader, request, first);
    QTRY_COMPARE(first.calls, 1);
    QVERIFY(first.result.ok());
    // Drops the pictures held in memory and ends this loader's use of the folder before the file
    // is changed by hand.
    m_loader.reset();

    // The one entry on disk: its picture is the last bytes of the file.
    QStringList entries;
    QDirIterator files(m_cacheDir->path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        entries.append(files.next());
    QCOMPARE(entries.size(), 1);
    QFile entry(entries.first());
    QVERIFY(entry.open(QIODevice::ReadWrite));
    // Encoding the server's picture again gives its exact length, and so where it begins, counted
    // from the end of the file.
    const qint64 picture = png({ 400, 200 }, Qt::red).size();
    if (truncate) {
        QVERIFY(entry.resize(entry.size() - picture / 2));
    } else {
        QVERIFY(entry.seek(entry.size() - picture));
        // Overwrites the picture but keeps the file length and whatever precedes the picture, so a
        // check of the size alone would not notice.
        entry.write(QByteArray(picture, '\0'));
    }
    entry.close();

    for (int run = 0; run < 2; ++run) {
        // The first loader finds the damage and fetches again; the next one is served the
        // mended entry from disk.
        ImageLoader loader(ImageLoader::Options { m_cacheDir->path() });
        Outcome again;
        load(loader, request, again);
        QTRY_COMPARE(again.calls, 1);
        QVERIFY2(again.result.ok(), qPrintable(again.result.error));
        QCOMPARE(again.result.image.pixelColor(90, 90), QColor(Qt::red));
        // The first run raises the count from 1 to 2; the second must leave it at 2, which shows
        // that the new download replaced the damaged entry.
        QCOMPARE(imageRequests(), 2);
    }
}

void ImageLoaderTests::decode_largePhotoWithinTheAppLimit()
{
    // 8000 x 6000 takes 183 MiB decoded: over Qt's own default, within the app's limit.
    QImage photo(8000, 6000, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(photo.save(&buffer, "PNG"));
    // Frees the 183 MiB of pixels before decode() needs as much again.
    photo = QImage();
    ImageLoader loader(ImageLoader::Options { m_cacheDir->path() });
    const ImageResult shown = ImageLoader::decode(bytes, QSize(800, 600), ImageFit::Contain);
    QVERIFY2(shown.ok(), qPrintable(shown.error));
    // Source and target are both 4:3, so Contain scales by exactly 1/10 and fills the target.
    QCOMPARE(shown.image.size(), QSize(800, 600));
}

// Needs no display: QImage can be drawn, encoded and decoded without a QGuiApplication.
QTEST_GUILESS_MAIN(ImageLoaderTests)
#include "image_loader_tests.moc"
