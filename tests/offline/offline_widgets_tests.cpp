#include "feature/offline/presentation/offline_widgets.h"
#include "feature/offline/presentation/sync_status_line.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/offline_toggle.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "file_test_server.h"
#include "widgets/network_image/image_loader.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

namespace {

// Answers from a plain set of project ids. The set is public so that a test can fill it before a
// card is attached without any signal being sent; set() is for changes the card must notice.
class FakeAvailability final : public OfflineAvailability
{
public:
    QSet<QString> packed;
    bool isAvailableOffline(const Project &project) const override
    {
        return packed.contains(project.uniqueId);
    }
    void set(QSet<QString> ids)
    {
        // The new set is in place before the signal goes out, because a directly connected
        // listener asks isAvailableOffline() again from inside the emit.
        packed = std::move(ids);
        emit availabilityChanged();
    }
};

// The id doubles as the end of the name, so "a" gives "Project a"; fields not set here keep their
// defaults.
Project project(const QString &id, bool favourite = false)
{
    Project p;
    p.uniqueId = id;
    p.projectName = u"Project "_qs + id;
    p.isFavorite = favourite;
    return p;
}

} // namespace

class OfflineWidgetsTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Redirects the standard paths to test locations, so a run does not touch the user's own
        // settings and caches.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<OfflinePack::Plan>();
    }

    void offlineChoice_narrowsTheGridWithoutAFilterEvent()
    {
        // Declared before the loader that uses its path, so the directory is removed only after
        // the loader is gone.
        QTemporaryDir cache;
        ImageLoader images(ImageLoader::Options { cache.path() });
        ProjectBloc bloc(nullptr, nullptr);
        ProjectCard card(bloc, images);
        QList<ProjectEvent> sent;
        // Records what the card sends to the outside. The list staying empty shows that the
        // offline choice is applied inside the card.
        card.setEventSink([&sent](ProjectEvent event) { sent.append(std::move(event)); });
        const QList<Project> all { project(u"a"_qs), project(u"b"_qs, true), project(u"c"_qs) };
        card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
            ProjectLoaded { all, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, false })));
        QVERIFY(!card.offlineToggle()); // no pack, no choice

        FakeAvailability offline;
        // Filled without a signal: the card has to ask for the availability itself once it is
        // attached.
        offline.packed = { u"b"_qs };
        card.setOfflineAvailability(&offline);
        card.resize(1024, 700);
        card.show();
        QVERIFY(card.offlineToggle());
        QTest::mouseClick(card.offlineToggle(), Qt::LeftButton);
        QVERIFY(card.isOfflineOnly());
        QCOMPARE(card.shownProjects().size(), 1);
        QCOMPARE(card.shownProjects().first().uniqueId, u"b"_qs);
        QVERIFY(sent.isEmpty());

        // Only the signal tells the card about this; the offline choice is still on, so the grid
        // has to go from one project to none.
        offline.set({}); // the pack was emptied meanwhile
        QVERIFY(card.shownProjects().isEmpty());
        QCOMPARE(card.emptyText()->text(), u"No projects available offline."_qs);

        // With favourites only, the favourites text stays as it is.
        card.setInputs(
            *ProjectCardInputs::from(std::make_shared<const ProjectState>(ProjectFiltered {
                all, { all[1] }, { u"All"_qs }, { u"All"_qs }, { u"All"_qs }, {}, {}, {}, true })));
        QCOMPARE(card.emptyText()->text(), u"No favorite projects found."_qs);

        // Now "a" and "b" are packed but only "b" is a favourite, so the two selections together
        // leave one project.
        offline.set({ u"a"_qs, u"b"_qs });
        QCOMPARE(card.shownProjects().size(), 1); // the favourites selection still applies
        QTest::mouseClick(card.offlineToggle(), Qt::LeftButton);
        QVERIFY(!card.isOfflineOnly());
        // Still one project, but now from the favourites selection alone.
        QCOMPARE(card.shownProjects().size(), 1);
        QVERIFY(sent.isEmpty());
    }

    void detailsBadge_offersToPack_thenSaysAvailable()
    {
        QTemporaryDir dir;
        test::FileTestServer server;
        QVERIFY(server.listen());
        server.setFile(u"/logo.png"_qs, QByteArray(5000, 'x'));
        server.setFile(u"/video.mp4"_qs, QByteArray(70000, 'v'));
        Project p = project(u"p"_qs);
        p.featuredImage = server.url(u"/logo.png"_qs).toString();
        p.galleryVideo = server.url(u"/video.mp4"_qs).toString();
        OfflinePack pack(dir.filePath(u"offline"_qs));
        pack.setProjects({ p, project(u"q"_qs) });

        QWidget window;
        window.resize(1024, 768);
        auto *badge = new OfflineDetailsBadge(pack, p, &window);
        window.show();
        QVERIFY(badge->button()->isVisible());
        QVERIFY(!badge->label()->isVisible());

        QTest::mouseClick(badge->button(), Qt::LeftButton);
        auto *dialog = window.findChild<OfflineDialog *>();
        QVERIFY(dialog);
        auto *download = dialog->findChild<QPushButton *>(u"packDownloadButton"_qs);
        QTRY_VERIFY(download->isEnabled());
        const QString plan = dialog->findChild<QLabel *>(u"packPlanText"_qs)->text();
        QVERIFY2(plan.startsWith(u"2 files, 0.1 MB to download."_qs), qPrintable(plan));
        QVERIFY(pack.scope().isEmpty()); // nothing decided before Download

        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_COMPARE(badge->label()->text(), u"✓ Available offline"_qs);
        QVERIFY(badge->label()->isVisible());
        QVERIFY(!badge->button()->isVisible());
        QCOMPARE(pack.scope(), PackScope::only(u"p"_qs));
    }

    void statusStrip_cancelsAndResumes()
    {
        QTemporaryDir dir;
        test::FileTestServer server;
        // A slow pace against a file of 614400 bytes keeps the download unfinished while the
        // running state is checked and Cancel is clicked.
        server.setPace(8 * 1024);
        QVERIFY(server.listen());
        server.setFile(u"/video.mp4"_qs, QByteArray(600 * 1024, 'v'));
        Project p = project(u"p"_qs);
        p.galleryVideo = server.url(u"/video.mp4"_qs).toString();
        OfflinePack pack(dir.filePath(u"offline"_qs));
        pack.setProjects({ p });

        QWidget window;
        auto *strip = new PackStatusStrip(pack, &window);
        window.show();
        QVERIFY(!strip->isVisible()); // nothing to do
        pack.start(PackScope::everything());
        // The bar moves while the text still says 0 of 1 files, so it has to follow something
        // finer than finished files.
        QTRY_VERIFY(strip->bar()->value() > 0);
        QVERIFY(strip->isVisible());
        QVERIFY(strip->text()->text().startsWith(
            u"Making projects available offline: 0 of 1 files"_qs));
        QCOMPARE(strip->actionButton()->text(), u"Cancel"_qs);

        QTest::mouseClick(strip->actionButton(), Qt::LeftButton);
        // Checked without waiting: cancelling must switch the strip to its paused state within the
        // click itself.
        QCOMPARE(strip->actionButton()->text(), u"Resume"_qs);
        QCOMPARE(strip->text()->text(), u"Offline pack paused: 1 file left to fetch."_qs);
        // The pace is changed before resuming so that the rest arrives within the five seconds
        // QTRY_VERIFY waits by default.
        server.setPace(0);
        QTest::mouseClick(strip->actionButton(), Qt::LeftButton);
        QTRY_VERIFY(!strip->isVisible());
        QVERIFY(pack.isAvailableOffline(p));
    }

    void storage_asksBeforeEmptyingThePack_andShowsTheCacheLimit()
    {
        QTemporaryDir dir;
        test::FileTestServer server;
        QVERIFY(server.listen());
        server.setFile(u"/shot.png"_qs, QByteArray(300 * 1024, 's'));
        Project p = project(u"p"_qs);
        p.featuredImage = server.url(u"/shot.png"_qs).toString();
        OfflinePack pack(dir.filePath(u"offline"_qs));
        pack.setProjects({ p });
        pack.start(PackScope::everything());
        QTRY_VERIFY(pack.isAvailableOffline(p));

        QWidget window;
        window.resize(1024, 768);
        window.show();
        CacheControls cache;
        cache.usedBytes = [] { return qint64(3) * 1024 * 1024; };
        cache.limitBytes = [] { return qint64(200) * 1024 * 1024; };
        cache.setLimitBytes = [](qint64) {};
        cache.clear = [] {};
        OfflineDialog *storage = showStorageDialog(&window, pack, cache, [](qint64) {});
        auto *cacheLimit = storage->findChild<QSpinBox *>(u"cacheLimit"_qs);
        QCOMPARE(cacheLimit->text(), u"200 MB"_qs);
        QCOMPARE(
            storage->findChild<QLabel *>(u"cacheSize"_qs)->text(), u"Picture cache: 3.0 MB"_qs);

        const auto confirmation
            = [&window] { return window.findChild<OfflineDialog *>(u"emptyPackDialog"_qs); };
        // Cancel (or Escape) keeps every file.
        QTest::mouseClick(storage->findChild<QPushButton *>(u"packEmpty"_qs), Qt::LeftButton);
        QVERIFY(confirmation());
        QVERIFY(confirmation()
                    ->findChild<QLabel *>(u"emptyPackText"_qs)
                    ->text()
                    .contains(u"(0.3 MB)"_qs));
        QTRY_COMPARE(
            window.focusWidget(), confirmation()->findChild<QPushButton *>(u"emptyPackCancel"_qs));
        QTest::mouseClick(
            confirmation()->findChild<QPushButton *>(u"emptyPackCancel"_qs), Qt::LeftButton);
        QTRY_VERIFY(!confirmation());
        QVERIFY(pack.isAvailableOffline(p));

        QTest::mouseClick(storage->findChild<QPushButton *>(u"packEmpty"_qs), Qt::LeftButton);
        QTest::mouseClick(
            confirmation()->findChild<QPushButton *>(u"emptyPackConfirm"_qs), Qt::LeftButton);
        QTRY_VERIFY(!confirmation());
        QVERIFY(!pack.isAvailableOffline(p));
        QVERIFY(!QFileInfo::exists(pack.directory()));
        QCOMPARE(storage->findChild<QLabel *>(u"packSize"_qs)->text(), u"Offline pack: 0 MB"_qs);
    }

    void syncStatusLine_followsTheTracker_andRetries()
    {
        SyncTracker tracker;
        int retries = 0;
        SyncStatusLine line(tracker, [&retries] { ++retries; });
        line.show();
        QCOMPARE(line.text()->text(), u"Not synced yet"_qs);
        QVERIFY(!line.retryButton()->isVisible());

        const QDateTime success = QDateTime::currentDateTime().addSecs(-5 * 60 - 10);
        tracker.reportSuccess(success);
        QCOMPARE(line.text()->text(), u"Synced 5 minutes ago"_qs);
        QVERIFY(line.toolTip().contains(QLocale().toString(success, QLocale::LongFormat)));

        tracker.reportFailure(u"This computer has no network connection."_qs);
        QCOMPARE(line.text()->text(), u"Offline · synced 5 minutes ago"_qs);
        QCOMPARE(line.level(), SyncStatus::Level::Offline);
        QVERIFY(line.retryButton()->isVisible());
        QTest::mouseClick(line.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);

        // The server's Retry-After brings the next try without a click, after the shortest
        // back-off however little the server asked to wait.
        tracker.reportFailure(u"The server is busy. Please try again later."_qs, 0);
        QTRY_COMPARE_WITH_TIMEOUT(retries, 2, (SyncStatus::shortestRetrySeconds + 3) * 1000);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(OfflineWidgetsTests)
#include "offline_widgets_tests.moc"
