#include "core/pinned_media.h"
#include "core/server_config.h"
#include "feature/offline/data/offline_pack.h"
#include "file_test_server.h"
#include "media/video_player_screen.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMediaPlayer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;
using namespace vellora::test;
using vellora::test::FileTestServer;

namespace {

// Gives the same bytes for the same seed on each run. The generator fills whole 32-bit words, so
// the size has to be a multiple of 4 for every byte to be set; the video sizes used here are.
QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A picture of one colour taken from the seed. Seed 101 gives hue 137 and seed 999 gives hue 243,
// so their bytes differ; seeds that are 360 apart give the same picture.
QByteArray picture(int seed)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A server with `count` projects: a logo, two screenshots and a video each.
struct Portfolio
{
    // Must be listening before add() is called, because the addresses built there contain the
    // port.
    FileTestServer server;
    QList<Project> projects;
    // What each address should hold once it is packed, for sameFiles. Entries are only added, so
    // after a project is dropped or changed this still has its old files.
    QHash<QUrl, QByteArray> files;
    // Read when a project is added; a test that wants larger videos sets it first.
    qint64 videoSize = 300 * 1024;

    // Adds project i with four files. The offsets 100 and 200 give its two screenshots other seeds
    // than the logo, so a mix-up between them shows in the bytes.
    void add(int i)
    {
        Project project;
        project.uniqueId = QStringLiteral("p%1").arg(i);
        project.projectName = QStringLiteral("Project %1").arg(i);
        const auto put = [this](const QString &path, const QByteArray &bytes) {
            server.setFile(path, bytes);
            files.insert(server.url(path), bytes);
            return server.url(path).toString();
        };
        project.featuredImage = put(QStringLiteral("/logo%1.png").arg(i), picture(i));
        project.galleryScreenshot = { put(QStringLiteral("/shot%1a.png").arg(i), picture(i + 100)),
            put(QStringLiteral("/shot%1b.png").arg(i), picture(i + 200)) };
        project.galleryVideo
            = put(QStringLiteral("/video%1.mp4").arg(i), noise(videoSize, quint32(i + 1)));
        projects.append(project);
    }
};

// Checks that each expected address has a file in the pack with exactly the served bytes. An
// address the pack does not have gives an empty path, which cannot be opened and so counts as a
// difference.
bool sameFiles(const OfflinePack &pack, const QHash<QUrl, QByteArray> &files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile file(pack.pinnedFile(it.key()));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != it.value()) {
            qWarning() << "differs:" << it.key();
            return false;
        }
    }
    return true;
}

// Call this after start() or resume(). The spy sees only signals sent from now on, so the look at
// missingFiles covers a run that was finished before the spy existed.
bool waitUntilPacked(OfflinePack &pack, int timeoutMs = 30000)
{
    QSignalSpy packed(&pack, &OfflinePack::packed);
    return QTest::qWaitFor(
        [&] { return packed.count() > 0 || pack.missingFiles().isEmpty(); }, timeoutMs);
}

// Retries after 20 ms, so tests that break connections do not spend their time waiting.
PackDownloader::Options quickRetries()
{
    PackDownloader::Options options;
    options.retryDelayMs = 20;
    return options;
}

} // namespace

class OfflinePackTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Points the standard locations at test folders, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // QSignalSpy keeps the arguments of planReady as variants, which the tests turn back into
        // a Plan.
        qRegisterMetaType<OfflinePack::Plan>();
    }

    // The pinned media is global; without this the pack of one test would still be in use in the
    // next.
    void cleanup() { setPinnedMedia(nullptr); }

    void packAll_thenRestartWithoutServer_showsEverythingFromDisk()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        for (int i = 0; i < 3; ++i)
            portfolio.add(i);
        const QString folder = dir.filePath(QStringLiteral("offline"));
        {
            // The block ends the first pack's life before another one opens the same folder.
            OfflinePack pack(folder);
            pack.setProjects(portfolio.projects);
            pack.start(PackScope::everything());
            QVERIFY(waitUntilPacked(pack));
            QCOMPARE(pack.progress().failed, 0);
            QVERIFY(sameFiles(pack, portfolio.files));
        }
        // The restart: a new pack over the same folder, and a server that only counts.
        const int asked = portfolio.server.requests();
        // Shared, because the loader and the global pinned media are both given this pack.
        auto pack = std::make_shared<OfflinePack>(folder);
        pack->setProjects(portfolio.projects);
        for (const Project &project : portfolio.projects)
            QVERIFY(pack->isAvailableOffline(project));

        ImageLoader::Options options;
        options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
        ImageLoader loader(options);
        loader.setPinnedMedia(pack);
        int loaded = 0;
        for (const Project &project : portfolio.projects) {
            for (const QString &address :
                QStringList { project.featuredImage } + project.galleryScreenshot) {
                for (const CachePolicy policy :
                    { CachePolicy::DiskCache, CachePolicy::NoDiskCache }) {
                    loader.load({ QUrl(address), QSize(32, 32), ImageFit::Cover, policy }, this,
                        [&loaded](const ImageResult &result) { loaded += result.ok() ? 1 : 0; });
                }
            }
        }
        // Three projects with three pictures each, loaded under two cache policies: 3 * 3 * 2 =
        // 18. The policy without a disk cache has to find the pinned files as well.
        QTRY_COMPARE_WITH_TIMEOUT(loaded, 18, 10000);

        ServerConfig::setBaseUrl(QUrl(u"http://127.0.0.1"_qs));
        setPinnedMedia(pack);
        VideoPlayerScreen screen(portfolio.projects[1].galleryVideo, nullptr);
        QCOMPARE(screen.localFile(), pack->pinnedFile(QUrl(portfolio.projects[1].galleryVideo)));
        QVERIFY(screen.player()->source().isLocalFile());
        // The player has the local file as its source, so no device is needed to feed it.
        QCOMPARE(screen.device(), nullptr);
        QTest::qWait(50); // let anything that would go out go out
        // The count was taken before the second pack was made, so one request from the pack, the
        // loader or the player would fail this.
        QCOMPARE(portfolio.server.requests(), asked);
    }

    void pack_isPrivate_andItsSizeIsKnownFirst()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        portfolio.add(1);
        // A fresh installation: not even the folders above the pack's exist yet.
        OfflinePack pack(dir.filePath(QStringLiteral("fresh/data/offline")));
        pack.setProjects(portfolio.projects);

        QSignalSpy plans(&pack, &OfflinePack::planReady);
        pack.prepare(PackScope::only(QStringLiteral("p1")));
        QVERIFY(plans.wait(10000));
        auto plan = plans.takeFirst().at(0).value<OfflinePack::Plan>();
        QCOMPARE(plan.files, 4);
        qint64 expected = 0;
        for (const QUrl &url : mediaOf(portfolio.projects[1]))
            expected += portfolio.files.value(url).size();
        QCOMPARE(plan.bytes, expected);
        QCOMPARE(plan.unknownSizes, 0);
        QVERIFY(plan.freeBytes > 0);
        QVERIFY(plan.fits());
        QVERIFY(!QFileInfo::exists(pack.directory())); // nothing fetched or made yet

        pack.setLimitBytes(expected - 1);
        pack.prepare(PackScope::only(QStringLiteral("p1")));
        QVERIFY(plans.wait(10000));
        plan = plans.takeFirst().at(0).value<OfflinePack::Plan>();
        QVERIFY(!plan.fitsLimit());

        pack.start(plan.scope);
        // The measured sizes are the total from the start: the bar never moves back.
        QCOMPARE(pack.progress().bytesTotal, expected);
        QVERIFY(waitUntilPacked(pack));
        QVERIFY(pack.isAvailableOffline(portfolio.projects[1]));
        QVERIFY(!pack.isAvailableOffline(portfolio.projects[0]));
        const auto groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        const bool bitsMatter = test::permissionBitsDecidePrivacy();
        const auto folder = QFileInfo(pack.directory()).permissions();
        QVERIFY(folder.testFlags(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!bitsMatter || !(folder & groupOrOthers));
        QDirIterator files(pack.directory(), QDir::Files);
        int count = 0;
        while (files.hasNext()) {
            ++count;
            const auto file = QFileInfo(files.next()).permissions();
            QVERIFY(!bitsMatter || !(file & (groupOrOthers | QFileDevice::ExeOwner)));
        }
        QCOMPARE(count, 5); // four media and the list
    }

    void theOrganisationsLogo_isPackedWithAnyScope()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        portfolio.add(1);
        portfolio.server.setFile(u"/org-logo.png"_qs, picture(99));
        const QUrl logo = portfolio.server.url(u"/org-logo.png"_qs);
        OfflinePack pack(dir.filePath(QStringLiteral("offline")));
        pack.setAccountFiles({ logo, QUrl(u"file:///etc/hostname"_qs) });
        pack.setProjects(portfolio.projects);
        QVERIFY(pack.missingFiles().isEmpty()); // nothing wanted, not even the logo

        pack.start(PackScope::only(QStringLiteral("p1")));
        QVERIFY(waitUntilPacked(pack));
        QFile packed(pack.pinnedFile(logo));
        QVERIFY(packed.open(QIODevice::ReadOnly));
        QCOMPARE(packed.readAll(), picture(99));
        packed.close(); // Windows deletes no file that is open
        QVERIFY(pack.pinnedFile(QUrl(u"file:///etc/hostname"_qs)).isEmpty());
        // Still there after a sync; gone with the pack.
        pack.setProjects(portfolio.projects);
        QVERIFY(!pack.pinnedFile(logo).isEmpty());
        QVERIFY(pack.clear());
        QVERIFY(pack.pinnedFile(logo).isEmpty());
    }

    void cancelAndResume_endsWithTheSameFiles_data()
    {
        // The same test runs twice, since a server that ignores ranges sends the file from its
        // first byte and the pack must cope with that too.
        QTest::addColumn<bool>("ranges");
        QTest::newRow("server with ranges") << true;
        QTest::newRow("server without ranges") << false;
    }

    void cancelAndResume_endsWithTheSameFiles()
    {
        QFETCH(bool, ranges);
        QTemporaryDir dir;
        Portfolio portfolio;
        portfolio.videoSize = 2 * 1024 * 1024;
        portfolio.server.setRanges(ranges);
        portfolio.server.setPace(16 * 1024);
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        portfolio.add(1);
        const QString folder = dir.filePath(QStringLiteral("offline"));
        {
            OfflinePack pack(folder, quickRetries());
            pack.setProjects(portfolio.projects);
            pack.start(PackScope::everything());
            // Cancelled with the videos part way.
            QTRY_VERIFY_WITH_TIMEOUT(pack.progress().bytesDone > 600 * 1024, 20000);
            pack.cancel();
            QCOMPARE(pack.progress().activity, OfflinePack::Activity::Paused);
            QVERIFY(!pack.missingFiles().isEmpty());
        }
        portfolio.server.setPace(0);
        const int before = int(portfolio.server.rangeHeaders().size());
        OfflinePack pack(folder, quickRetries());
        // A run that was cancelled waits for the user, and says so as it did before.
        pack.setProjects(portfolio.projects);
        QCOMPARE(pack.progress().activity, OfflinePack::Activity::Paused);
        if (ranges) {
            // What the cancelled run holds is not counted again.
            qint64 all = 0;
            for (const QByteArray &bytes : std::as_const(portfolio.files))
                all += bytes.size();
            QSignalSpy plans(&pack, &OfflinePack::planReady);
            pack.prepare(PackScope::everything());
            QVERIFY(plans.wait(10000));
            const auto plan = plans.takeFirst().at(0).value<OfflinePack::Plan>();
            QVERIFY2(plan.bytes <= all - 600 * 1024, qPrintable(QString::number(plan.bytes)));
        }
        pack.resume();
        QVERIFY(waitUntilPacked(pack));
        QCOMPARE(pack.progress().failed, 0);
        QVERIFY(sameFiles(pack, portfolio.files));
        const auto asked = portfolio.server.rangeHeaders().mid(before);
        const bool resumed = std::any_of(asked.begin(), asked.end(),
            [](const QByteArray &range) { return range.startsWith("bytes="); });
        QVERIFY(resumed); // the held bytes were offered; a server without ranges sends all
    }

    void droppedConnections_areResumed()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        // A 300 KiB video then comes in three answers of 102400 bytes, starting at 0, 102400 and
        // 204800. The pictures are far smaller than the cut and arrive whole.
        portfolio.server.setCutAfter(100 * 1024);
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        OfflinePack pack(dir.filePath(QStringLiteral("offline")), quickRetries());
        pack.setProjects(portfolio.projects);
        pack.start(PackScope::everything());
        QVERIFY(waitUntilPacked(pack));
        QCOMPARE(pack.progress().failed, 0);
        QVERIFY(sameFiles(pack, portfolio.files));
        // The second request has to start right after the first 100 KiB, which shows that the
        // video was continued and not fetched from the beginning.
        QVERIFY(portfolio.server.rangeHeaders().contains("bytes=102400-"));
    }

    void aRestartResumesARunThatWasNotCancelled()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        const QString folder = dir.filePath(QStringLiteral("offline"));
        {
            OfflinePack pack(folder);
            pack.setProjects({});
            pack.start(PackScope::everything()); // the list is not there yet: nothing to do
        }
        OfflinePack pack(folder);
        pack.setProjects(portfolio.projects);
        // Giving the projects to the pack is enough to start the download: the scope was kept from
        // the first pack, which was destroyed without a cancel.
        QCOMPARE(pack.progress().activity, OfflinePack::Activity::Downloading);
        QVERIFY(waitUntilPacked(pack));
        QVERIFY(sameFiles(pack, portfolio.files));
    }

    void aSync_updatesThePack()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        for (int i = 0; i < 3; ++i)
            portfolio.add(i);
        OfflinePack pack(dir.filePath(QStringLiteral("offline")));
        pack.setProjects(portfolio.projects);
        pack.start(PackScope::everything());
        QVERIFY(waitUntilPacked(pack));

        // Project 0 leaves the list; project 1 gets a new screenshot; project 3 is new.
        const QStringList goneFiles { pack.pinnedFile(QUrl(portfolio.projects[0].galleryVideo)),
            pack.pinnedFile(QUrl(portfolio.projects[1].galleryScreenshot[0])) };
        // Leaves out project 0, so fresh[0] is project 1 from here on.
        QList<Project> fresh = portfolio.projects.mid(1);
        const QUrl oldShot(fresh[0].galleryScreenshot[0]);
        // The new picture has a new address, and that is how the pack can tell it from the old
        // one.
        portfolio.server.setFile(QStringLiteral("/shot1a-v2.png"), picture(999));
        fresh[0].galleryScreenshot[0]
            = portfolio.server.url(QStringLiteral("/shot1a-v2.png")).toString();
        portfolio.add(3);
        fresh.append(portfolio.projects.last());

        pack.setProjects(fresh);
        // No events run between setProjects and these checks, so the old files must be gone when
        // the call returns, before the new ones are fetched.
        for (const QString &file : goneFiles)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(pack.pinnedFile(oldShot).isEmpty());
        // Project 1 still has its other files, but the new screenshot is missing, and one missing
        // file is enough to make a project unavailable.
        QVERIFY(!pack.isAvailableOffline(fresh[0]));
        QVERIFY(waitUntilPacked(pack));
        // Checked project by project: sameFiles would also ask for the files of project 0 and the
        // old screenshot, which are gone by now.
        for (const Project &project : fresh)
            QVERIFY(pack.isAvailableOffline(project));
        QFile shot(pack.pinnedFile(QUrl(fresh[0].galleryScreenshot[0])));
        QVERIFY(shot.open(QIODevice::ReadOnly));
        QCOMPARE(shot.readAll(), picture(999));
    }

    void aSync_staysWithinThePacksLimit()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        for (int i = 0; i < 2; ++i)
            portfolio.add(i);
        OfflinePack pack(dir.filePath(QStringLiteral("offline")));
        pack.setProjects(portfolio.projects);
        pack.start(PackScope::everything());
        QVERIFY(waitUntilPacked(pack));
        // Taken as the measured use on disk, so the limit set from it leaves no room at all.
        const qint64 packed = pack.usedBytes();

        // The limit is what is packed now: new projects that a sync brings are not fetched.
        pack.setLimitBytes(packed);
        for (int i = 2; i < 6; ++i)
            portfolio.add(i);
        pack.setProjects(portfolio.projects);
        // Waits for the run to leave the downloading state, whatever it turns to; the checks after
        // it say which state and why.
        QTRY_VERIFY(pack.progress().activity != OfflinePack::Activity::Downloading);
        QCOMPARE(pack.usedBytes(), packed);
        QCOMPARE(pack.progress().activity, OfflinePack::Activity::Paused);
        QVERIFY(pack.progress().lastError.contains(QStringLiteral("limit")));

        // Room for about one project more: the run stops once the limit is passed, not
        // after every file of the sync.
        pack.setLimitBytes(packed + portfolio.videoSize);
        // A run that stopped at the limit does not have to go on when the limit is raised, so it
        // is resumed here.
        pack.resume();
        QTRY_VERIFY_WITH_TIMEOUT(
            pack.progress().activity != OfflinePack::Activity::Downloading, 30000);
        QVERIFY(pack.usedBytes() > packed);
        // At least one file has to be left over, or the limit did not stop anything.
        QVERIFY(!pack.missingFiles().isEmpty());
        // An upper bound for the four new projects: a 300 KiB video and 3 KiB for the pictures of
        // each, 4 * 303 = 1212 KiB in all.
        QVERIFY(pack.usedBytes() < packed + 4 * (portfolio.videoSize + 3 * 1024));
    }

    void halfWrittenOrDamagedFiles_neverCountAsPacked()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        const QString folder = dir.filePath(QStringLiteral("offline"));
        // Kept outside the block, because the next pack refuses to give the path of the shortened
        // file.
        QString video;
        {
            OfflinePack pack(folder);
            pack.setProjects(portfolio.projects);
            pack.start(PackScope::everything());
            QVERIFY(waitUntilPacked(pack));
            video = pack.pinnedFile(QUrl(portfolio.projects[0].galleryVideo));
            // Leaves no run for a later pack over this folder to take up by itself.
            pack.cancel();
        }
        // A file cut short behind the pack's back is not served, and is fetched again.
        QFile cut(video);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        // The video was 307200 bytes long; with 1000 left the file still exists, so its presence
        // alone must not count.
        QVERIFY(cut.resize(1000));
        cut.close();
        {
            OfflinePack pack(folder);
            QVERIFY(pack.pinnedFile(QUrl(portfolio.projects[0].galleryVideo)).isEmpty());
            // Only the shortened file is refused. One bad file does not cost the pack its other
            // files.
            QVERIFY(!pack.pinnedFile(QUrl(portfolio.projects[0].featuredImage)).isEmpty());
        }
        // A damaged list is an empty pack, not a crash.
        QFile list(folder + u"/pack.json"_qs);
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text stops before its braces are closed, so it is not valid JSON. The path in it
        // would lead out of the pack's folder if it were used.
        list.write("{\"version\":1,\"files\":{\"x\":{\"file\":\"../../etc/passwd\"");
        list.close();
        // The media files are still on disk, but without a readable list the pack must neither
        // serve them nor keep a scope.
        OfflinePack pack(folder);
        QVERIFY(pack.pinnedFile(QUrl(portfolio.projects[0].featuredImage)).isEmpty());
        QVERIFY(pack.scope().isEmpty());
    }

    void clear_leavesNoFileBehind()
    {
        QTemporaryDir dir;
        Portfolio portfolio;
        // At 8 KiB per tick the 300 KiB video takes 38 ticks, about 190 ms, so clear() is called
        // while it is still coming in.
        portfolio.server.setPace(8 * 1024);
        QVERIFY(portfolio.server.listen());
        portfolio.add(0);
        OfflinePack pack(dir.filePath(QStringLiteral("offline")));
        pack.setProjects(portfolio.projects);
        pack.start(PackScope::everything());
        QTRY_VERIFY(pack.progress().bytesDone > 0); // mid-run, parts on disk
        QVERIFY(pack.clear().has_value());
        QVERIFY(!QFileInfo::exists(pack.directory()));
        // The scope has to go as well, or a later list of projects would start the download again.
        QVERIFY(pack.scope().isEmpty());
        QTest::qWait(100); // a late chunk must not bring the folder back
        QVERIFY(!QFileInfo::exists(pack.directory()));
        QCOMPARE(pack.progress().activity, OfflinePack::Activity::Idle);
    }
};

// The class is declared in a .cpp file, so the code that moc generates for it has to be included
// here, after the class.
QTEST_MAIN(OfflinePackTests)
#include "offline_pack_tests.moc"
