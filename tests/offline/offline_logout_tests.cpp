/*
 * Starts the real application services on temporary folders, fills the offline pack and the image
 * cache from a local server, then clears the account and checks that both are empty. The one test
 * runs twice, once for each way of leaving. It clears nothing in the pack or the cache itself: it
 * calls PreferenceUtils alone, so the services set up by startUp() have to react to that.
 */
#include "app/my_app.h"
#include "app/start_up.h"
#include "core/pinned_media.h"
#include "core/service_locator.h"
#include "feature/offline/data/offline_pack.h"
#include "file_test_server.h"
#include "local_store/credential_store.h"
#include "local_store/preference_utils.h"
#include "support/test_support.h"
#include "widgets/network_image/image_loader.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

// Leaving the account (the logout, or a refused code that sends the user back to sign-in)
// must leave none of its media on this computer.
class OfflineLogoutTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }

    void clearingTheAccount_removesThePackAndTheCaches_data()
    {
        QTest::addColumn<bool>("logout");
        // The server's sign-out clears the settings alone; the logout clears the code in
        // the keychain with them.
        QTest::newRow("sent back to sign-in") << false;
        QTest::newRow("logout") << true;
    }

    void clearingTheAccount_removesThePackAndTheCaches()
    {
        QFETCH(bool, logout);
        QTemporaryDir dir;
        const QString offline = dir.filePath(u"offline"_qs);
        // The folders and the settings backend are redirected before startUp(), so that the
        // services are built on the temporary folder from the beginning.
        qputenv("VELLORA_DOCUMENTS_DIR", dir.filePath(u"documents"_qs).toUtf8());
        qputenv("VELLORA_OFFLINE_DIR", offline.toUtf8());
        PreferenceUtils::reset();
        // The factory opens the same ini file at each call, so separate QSettings objects share
        // their values through it. Codes are kept in memory and not in the system keychain.
        PreferenceUtils::setBackend({ [path = dir.filePath(u"prefs.ini"_qs)] {
                                         return std::make_unique<QSettings>(
                                             path, QSettings::IniFormat);
                                     },
            std::make_shared<MemoryCredentialStore>() });
        StartUpResult started = QCoro::waitFor(startUp());
        QVERIFY2(started.window, qPrintable(started.error));

        test::FileTestServer server;
        QVERIFY(server.listen());
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // One picture goes into the pack through the project, the other into the loader's disk
        // cache, so each store has content of its own to lose.
        server.setFile(u"/logo.png"_qs, png);
        server.setFile(u"/seen.png"_qs, png);
        Project project;
        project.uniqueId = u"p1"_qs;
        project.featuredImage = server.url(u"/logo.png"_qs).toString();

        auto pack = serviceLocator().get<OfflinePack>();
        auto images = serviceLocator().get<ImageLoader>();
        pack->setProjects({ project });
        pack->start(PackScope::everything());
        // The server works on this thread, so the download moves on just while the test waits
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(pack->isAvailableOffline(project), 10000);
        bool loaded = false;
        images->load({ server.url(u"/seen.png"_qs), {}, ImageFit::Cover, CachePolicy::DiskCache },
            this, [&loaded](const ImageResult &result) { loaded = result.ok(); });
        QTRY_VERIFY(loaded);
        // Without this check the comparison with 0 after the clearing would also pass if nothing
        // had ever been cached.
        QVERIFY(images->diskCacheSize() > 0);

        QCoro::waitFor(PreferenceUtils::init());
        if (logout)
            QVERIFY(QCoro::waitFor(PreferenceUtils::clearPreferencesAndCode()));
        else
            PreferenceUtils::clearPreferences();

        QVERIFY(!QFileInfo::exists(offline));
        QVERIFY(pinnedMedia()->pinnedFile(QUrl(project.featuredImage)).isEmpty());
        QCOMPARE(images->diskCacheSize(), 0);
        // Asks with the same address, size, fit and policy as the load above, so a picture left in
        // the cache would be found.
        QVERIFY(!images->cached(
            { server.url(u"/seen.png"_qs), {}, ImageFit::Cover, CachePolicy::DiskCache }));
        QVERIFY(pack->scope().isEmpty());

        // Undoes the process-wide state for the next data row. The window goes first, before the
        // services it was started with.
        started.window.reset();
        serviceLocator().reset();
        setPinnedMedia(nullptr);
        PreferenceUtils::reset();
        qunsetenv("VELLORA_DOCUMENTS_DIR");
        qunsetenv("VELLORA_OFFLINE_DIR");
    }
};

QTEST_MAIN(OfflineLogoutTests)
#include "offline_logout_tests.moc"
