/*
 * Checks how PreferenceUtils loads, writes and clears its values, with an INI file in a temporary
 * folder and a credential store chosen by the test. The access code goes to the credential store,
 * the other keys to the file. PreferenceUtils keeps static state, so init() installs a fresh
 * backend before each test and cleanup() resets it afterwards. Within a test, reset() followed by
 * PreferenceUtils::init() plays a restart: what is in memory goes, while the file and the
 * credential store stay. The calls are coroutines, and QCoro::waitFor() runs the event loop until
 * they finish.
 */
#include "core/navigation.h"
#include "local_store/credential_store.h"
#include "local_store/preference_utils.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

namespace {

// A keychain that cannot be reached, as on a headless machine without a secret service.
class UnavailableCredentials final : public CredentialStore
{
public:
    // An error, not an empty optional: "cannot be asked" has to stay distinct from "holds no
    // code".
    QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString) override
    {
        co_return std::unexpected(u"no secret service"_qs);
    }
    QCoro::Task<bool> write(QString, QString) override
    {
        // Counted so that a test can prove the store is not even tried after a failed read.
        ++writes;
        co_return false;
    }
    QCoro::Task<bool> remove(QString) override { co_return false; }
    int writes = 0;
};

// A keychain that can be reached but refuses to store or delete: a locked keyring that
// cannot ask for its password.
class LockedCredentials final : public CredentialStore
{
public:
    QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString key) override
    {
        // A missing key comes back as an optional holding a null string, not as nullopt, so the
        // tests ask holds() whether an entry is really there.
        co_return std::optional<QString>(m_values.value(key));
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        if (refuseWrites)
            co_return false;
        m_values.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        if (refuseRemovals)
            co_return false;
        m_values.remove(key);
        co_return true;
    }
    bool holds(const QString &key) const { return m_values.contains(key); }

    // Switched separately, so a test can store a code first and refuse only its deletion later.
    bool refuseWrites = false;
    bool refuseRemovals = false;

private:
    QHash<QString, QString> m_values;
};

// Collects the notices meant for the user so that they can be counted; navigation is ignored.
class NoticeRecorder final : public Navigator
{
public:
    void go(const QString &) override { }
    void showNotice(const QString &text, const QColor &) override { notices << text; }
    QStringList notices;
};

} // namespace

class PreferenceTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }
    void init();
    // Qt Test calls this after a failed test as well, so no store opened on one test's folder
    // reaches the next.
    void cleanup() { PreferenceUtils::reset(); }

    void beforeOpen_readsYieldNoValueAndClearDoesNothing();
    void afterOpen_missingKeyReadsEmpty();
    void write_isVisibleAndPersists();
    void accessCode_livesInTheCredentialStoreWithItsBlanks();
    void clear_removesEveryKeyAndTwiceIsHarmless();
    void concurrentInit_sharesOneLoad();
    void setString_opensTheStoreFirst();
    void noKeychain_keepsTheCodeInMemoryAndSaysSoOnce();
    void lockedKeychain_saysOnceInTheWindowThatTheCodeIsNotKept();
    void logout_codeTheKeychainKeeps_isReported_andNotUsedAtTheNextStart();
    void systemKeychain_keepsTheCodeUntilLogout();
    void malformedLine_keepsTheReadableKeys();
    void unreadableFile_startsEmptyAndWritesOnceItCan();

private:
    QString settingsPath() const { return m_dir->filePath(u"prefs.ini"_qs); }
    void useBackend(std::shared_ptr<CredentialStore> credentials);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    // Counts how often the backend opened the settings file, which shows whether a call loaded
    // anything and whether two loads were shared.
    int m_opens = 0;
};

void PreferenceTests::init()
{
    // Replacing the pointer deletes the previous test's folder, so each test begins without a
    // settings file.
    m_dir = std::make_unique<QTemporaryDir>();
    m_credentials = std::make_shared<MemoryCredentialStore>();
    m_opens = 0;
    useBackend(m_credentials);
}

void PreferenceTests::useBackend(std::shared_ptr<CredentialStore> credentials)
{
    // The reset makes the next load go through the new backend. m_dir is left alone, so calling
    // this in the middle of a test works as a restart on the same file.
    PreferenceUtils::reset();
    // Runs when the store is opened, not here, so a test can still prepare the file after this
    // call.
    PreferenceUtils::setBackend({ [this] {
                                     ++m_opens;
                                     return std::make_unique<QSettings>(
                                         settingsPath(), QSettings::IniFormat);
                                 },
        std::move(credentials) });
}

void PreferenceTests::beforeOpen_readsYieldNoValueAndClearDoesNothing()
{
    QVERIFY(!PreferenceUtils::isOpen());
    // nullopt means "not loaded yet"; once the store is open, a missing key reads as an empty
    // string instead.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), std::nullopt);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), std::nullopt);
    PreferenceUtils::clearPreferences();
    // Neither reading nor clearing may open the store as a side effect.
    QCOMPARE(m_opens, 0);
}

void PreferenceTests::afterOpen_missingKeyReadsEmpty()
{
    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), std::optional<QString>(u""_qs));
}

void PreferenceTests::write_isVisibleAndPersists()
{
    QCoro::waitFor(PreferenceUtils::init());
    // The task is kept and not yet awaited, so the next line shows that the new value can be read
    // before the write has finished.
    auto write = PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"1712345678901"_qs);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"1712345678901"_qs);
    QVERIFY(QCoro::waitFor(std::move(write)));
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"42"_qs));

    // Drops the values in memory, so the 42 below can only come from the file, and the later of
    // the two writes has won.
    PreferenceUtils::reset(); // a new run
    QCoro::waitFor(PreferenceUtils::init());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"42"_qs);
}

void PreferenceTests::accessCode_livesInTheCredentialStoreWithItsBlanks()
{
    QCoro::waitFor(PreferenceUtils::init());
    // The trailing blank is part of the code; trimming it anywhere on the way would fail the
    // comparisons below.
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"ABC-123 "_qs)));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"ABC-123 "_qs);

    QFile file(settingsPath());
    // The file may not exist at all, which is just as good: the code must not be in it.
    QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("ABC-123"));
    const auto stored = QCoro::waitFor(m_credentials->read(PreferenceKeys::accessCode));
    QCOMPARE(stored.value(), std::optional<QString>(u"ABC-123 "_qs));

    PreferenceUtils::reset();
    QCoro::waitFor(PreferenceUtils::init());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"ABC-123 "_qs);
}

void PreferenceTests::clear_removesEveryKeyAndTwiceIsHarmless()
{
    QCoro::waitFor(PreferenceUtils::init());
    // Mixes the access code with keys kept in the file, so both places have to be emptied.
    const QStringList keys { PreferenceKeys::accessCode, PreferenceKeys::email,
        PreferenceKeys::lastSyncTime, PreferenceKeys::orgLogo };
    for (const QString &key : keys)
        QCoro::waitFor(PreferenceUtils::setString(key, key + u"-value"_qs));
    PreferenceUtils::clearPreferences();
    PreferenceUtils::clearPreferences();
    for (const QString &key : keys)
        QCOMPARE(PreferenceUtils::getString(key), std::optional<QString>(u""_qs));

    // clearPreferences() gives nothing to wait for, so the deletion in the credential store is
    // polled until it has happened.
    QTRY_VERIFY(
        !QCoro::waitFor(m_credentials->read(PreferenceKeys::accessCode)).value().has_value());
    // Loads again from the file and the credential store, so a value cleared only in memory would
    // come back here.
    PreferenceUtils::reset();
    QCoro::waitFor(PreferenceUtils::init());
    for (const QString &key : keys)
        QCOMPARE(PreferenceUtils::getString(key), std::optional<QString>(u""_qs));
}

void PreferenceTests::concurrentInit_sharesOneLoad()
{
    // A credential store that answers later makes the load take a while.
    class SlowCredentials final : public CredentialStore
    {
    public:
        QCoro::Task<std::expected<std::optional<QString>, QString>> read(QString) override
        {
            // Holds the first load open for 20 ms, so the second init() arrives while it is still
            // under way.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return std::optional<QString> { u"code"_qs };
        }
        QCoro::Task<bool> write(QString, QString) override { co_return true; }
        QCoro::Task<bool> remove(QString) override { co_return true; }
    };
    useBackend(std::make_shared<SlowCredentials>());
    auto first = PreferenceUtils::init();
    auto second = PreferenceUtils::init();
    // Still closed after both calls, which proves the loads really overlap.
    QVERIFY(!PreferenceUtils::isOpen());
    PreferenceStore *a = QCoro::waitFor(std::move(first));
    PreferenceStore *b = QCoro::waitFor(std::move(second));
    QVERIFY(a);
    // Both callers get the same store, and the file was opened once.
    QCOMPARE(a, b);
    QCOMPARE(m_opens, 1);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"code"_qs);
}

void PreferenceTests::setString_opensTheStoreFirst()
{
    // No init() before this: the write has to load the store itself. The leading blank must
    // survive too.
    QVERIFY(
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::email, u" ada@example.com"_qs)));
    QVERIFY(PreferenceUtils::isOpen());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u" ada@example.com"_qs);
}

void PreferenceTests::noKeychain_keepsTheCodeInMemoryAndSaysSoOnce()
{
    auto unavailable = std::make_shared<UnavailableCredentials>();
    useBackend(unavailable);
    test::LogCapture log;
    QCoro::waitFor(PreferenceUtils::init());
    // Succeeds although nothing is stored for good: without a keychain, memory is the agreed place
    // for the code.
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"SECRET-1"_qs)));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"SECRET-1"_qs);
    // The failed read during init() settles it for this run; write() is not called.
    QCOMPARE(unavailable->writes, 0);

    int notes = 0;
    // Counts over both the load and the write, so a message repeated by either would make it two.
    for (const QString &line : log.lines())
        notes += line.contains(u"kept in memory for this run only"_qs) ? 1 : 0;
    QCOMPARE(notes, 1);
    QFile file(settingsPath());
    QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("SECRET-1"));
}

void PreferenceTests::lockedKeychain_saysOnceInTheWindowThatTheCodeIsNotKept()
{
    auto locked = std::make_shared<LockedCredentials>();
    locked->refuseWrites = true;
    useBackend(locked);
    NoticeRecorder window;
    // The navigator key is global and the recorder is a local, so it has to be detached again
    // before this function returns.
    navigatorKey().attach(&window);
    test::LogCapture log;

    // False here, unlike with no keychain at all: the store answered but refused, so the caller
    // learns that the code was not kept.
    QVERIFY(!QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"C-1"_qs)));
    QVERIFY(!QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"C-2"_qs)));
    navigatorKey().attach(nullptr);

    // This run still works with the code; the user knows it will not be remembered.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"C-2"_qs);
    // Two refused writes, one notice: the user is not told again for each attempt.
    QCOMPARE(window.notices.size(), 1);
    QVERIFY(window.notices.first().contains(u"will not be remembered on this computer"_qs));
    QVERIFY(log.contains(u"the keychain refused to store it"_qs));
    // The log may name the problem but must not contain the code itself.
    QVERIFY(!log.contains(u"C-2"_qs));
}

void PreferenceTests::logout_codeTheKeychainKeeps_isReported_andNotUsedAtTheNextStart()
{
    auto keychain = std::make_shared<LockedCredentials>();
    useBackend(keychain);
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"C-1"_qs)));
    // Only from here on, so the code above was really stored before the deletion fails.
    keychain->refuseRemovals = true;
    test::LogCapture log;

    QVERIFY(!QCoro::waitFor(PreferenceUtils::clearPreferencesAndCode()));
    // Signed out in this run all the same, while the keychain entry is still there.
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u""_qs);
    QVERIFY(keychain->holds(PreferenceKeys::accessCode));
    QVERIFY(log.contains(u"The keychain did not delete the access code"_qs));

    // The next start must not sign in with it, and tries the deletion again.
    PreferenceUtils::reset();
    QCoro::waitFor(PreferenceUtils::init());
    // The keychain still returns C-1 at this start, so the fact that it was logged out must have
    // outlived reset().
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u""_qs);
    // With deletion allowed again, merely starting is enough to remove the leftover entry.
    keychain->refuseRemovals = false;
    PreferenceUtils::reset();
    QCoro::waitFor(PreferenceUtils::init());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u""_qs);
    QVERIFY(!keychain->holds(PreferenceKeys::accessCode));

    // A new sign-in's code is used again from the next start on.
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"C-2"_qs)));
    PreferenceUtils::reset();
    QCoro::waitFor(PreferenceUtils::init());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"C-2"_qs);
}

// The platform's own keychain (the Credential Manager on Windows, the secret service on
// Linux): the code is stored, comes back at the next start, and goes at logout.
void PreferenceTests::systemKeychain_keepsTheCodeUntilLogout()
{
    // A random service name keeps the entries apart from those of other runs on the same machine.
    const QString service
        = u"VelloraTests-"_qs + QString::number(QRandomGenerator::global()->generate(), 16);
    auto keychain = std::make_shared<KeychainCredentialStore>(service);
    // A trial write shows whether a keychain is there. On Windows it is expected, so a refusal
    // fails the test; elsewhere the test is skipped.
    if (!QCoro::waitFor(keychain->write(u"probe"_qs, u"1"_qs))) {
#ifdef Q_OS_WIN
        QFAIL("The Credential Manager refused to store a credential");
#else
        QSKIP("No secret service in this session; the in-memory path is tested above");
#endif
    }
    QVERIFY(QCoro::waitFor(keychain->remove(u"probe"_qs)));

    useBackend(keychain);
    QCoro::waitFor(PreferenceUtils::init());
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"XY-42 "_qs)));
    QCOMPARE(QCoro::waitFor(keychain->read(PreferenceKeys::accessCode)).value(),
        std::optional<QString>(u"XY-42 "_qs));
    QFile file(settingsPath());
    QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("XY-42"));

    // The settings file and the keychain stay, so the code has to come back from the keychain.
    useBackend(keychain); // a new run
    QCoro::waitFor(PreferenceUtils::init());
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::accessCode), u"XY-42 "_qs);

    // Awaited, so the entry must be gone as soon as this returns; no polling is needed as after
    // clearPreferences().
    QVERIFY(QCoro::waitFor(PreferenceUtils::clearPreferencesAndCode()));
    QCOMPARE(QCoro::waitFor(keychain->read(PreferenceKeys::accessCode)).value(),
        std::optional<QString>());
}

void PreferenceTests::malformedLine_keepsTheReadableKeys()
{
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "[broken" lacks its closing bracket. The email in front of it has to survive; the line after
    // it is not checked.
    file.write("[General]\nemail=ann@example.com\n[broken\norgLogo=https://x/logo.png\n");
    file.close();

    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u"ann@example.com"_qs);
    // A file with a bad line must still accept writes, and the next load has to find both the old
    // and the new key.
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"7"_qs)));

    PreferenceUtils::reset();
    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u"ann@example.com"_qs);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"7"_qs);
}

void PreferenceTests::unreadableFile_startsEmptyAndWritesOnceItCan()
{
    // A folder where the file should be: it can be neither read nor written.
    QVERIFY(QDir().mkpath(settingsPath()));
    // Opening succeeds even so; the app starts with empty values rather than failing.
    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u""_qs);
    // False because nothing reached the disk, yet the value can be read for the rest of the run.
    QVERIFY(!QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::email, u"ann@x.org"_qs)));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u"ann@x.org"_qs);

    QVERIFY(QDir(settingsPath()).removeRecursively());
    // Writes another key on purpose: the email refused earlier has to reach the file along with
    // it, as the reload below shows.
    QVERIFY(QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"9"_qs)));
    PreferenceUtils::reset();
    QVERIFY(QCoro::waitFor(PreferenceUtils::init()));
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::email), u"ann@x.org"_qs);
    QCOMPARE(PreferenceUtils::getString(PreferenceKeys::lastSyncTime), u"9"_qs);
}

// Nothing here needs a window, so a plain QCoreApplication is enough for the event loop and the
// tests run without a display.
QTEST_GUILESS_MAIN(PreferenceTests)
#include "preference_tests.moc"
