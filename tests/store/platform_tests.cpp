// The store's platform layer (box_file.h), on whichever platform this is built for: the
// lock, durable writes and the replace, each against the faults a user's machine has; and
// a box whose bytes are the same whichever platform wrote it.
#include "store/box_file.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>

using namespace vellora;
using namespace vellora::fileops;

namespace {

constexpr char holdLockArgument[] = "--hold-lock";

// The child's part: takes the lock, says so, and waits to be killed.
int holdLock(const QString &path)
{
    auto lock = FileLock::acquire(path);
    std::puts(lock ? "held" : "refused");
    std::fflush(stdout);
    if (!lock)
        return 1;
    for (;;)
        QThread::sleep(1);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a user's machine does to a file while the store replaces it.
enum class ReplaceFault { None, NoTarget, NoSource, TargetOpenElsewhere, TargetReadOnly };

} // namespace

Q_DECLARE_METATYPE(ReplaceFault)

class PlatformTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }

    void lock_isExclusive_andGoesWithItsHolder();
    void lock_inAMissingFolder_isAnIoError();
    void replace_data();
    void replace();
    void sync_writtenFileAndDirectory();
    void box_bytesAreTheSameOnEveryPlatform();
};

void PlatformTests::lock_isExclusive_andGoesWithItsHolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"projects.lock"_qs);

    auto first = FileLock::acquire(path);
    QVERIFY2(first, qPrintable(first ? QString() : first.error().message));
    auto second = FileLock::acquire(path);
    QVERIFY(!second);
    QCOMPARE(second.error().kind, StoreErrorKind::AlreadyLocked);
    first->release();
    QVERIFY(FileLock::acquire(path));

    // Another process holds it, then dies without letting go: the system drops the lock.
    QProcess holder;
    holder.start(
        QCoreApplication::applicationFilePath(), { QString::fromLatin1(holdLockArgument), path });
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() != QProcess::Running, 30000);
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    auto whileHeld = FileLock::acquire(path);
    QVERIFY(!whileHeld);
    QCOMPARE(whileHeld.error().kind, StoreErrorKind::AlreadyLocked);

    holder.kill();
    QVERIFY(holder.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(FileLock::acquire(path).has_value(), 10000);
}

void PlatformTests::lock_inAMissingFolder_isAnIoError()
{
    QTemporaryDir dir;
    auto lock = FileLock::acquire(dir.filePath(u"gone/projects.lock"_qs));
    QVERIFY(!lock);
    QCOMPARE(lock.error().kind, StoreErrorKind::Io);
    QVERIFY(!lock.error().message.isEmpty());
}

void PlatformTests::replace_data()
{
    QTest::addColumn<ReplaceFault>("fault");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("over the old file") << ReplaceFault::None << true;
    QTest::newRow("no old file") << ReplaceFault::NoTarget << true;
    QTest::newRow("no new file") << ReplaceFault::NoSource << false;
    // Windows refuses to replace a file another program has open (a backup tool, a virus
    // scanner); Linux replaces the name and the other program keeps the old file.
#ifdef Q_OS_WIN
    QTest::newRow("old file open elsewhere") << ReplaceFault::TargetOpenElsewhere << false;
#else
    QTest::newRow("old file open elsewhere") << ReplaceFault::TargetOpenElsewhere << true;
#endif
    // A read-only old file is replaced on both: it is the folder's entry that changes.
    QTest::newRow("old file read-only") << ReplaceFault::TargetReadOnly << true;
}

// Whatever happens, one of the two versions is whole under the box's name, and a refusal
// says why.
void PlatformTests::replace()
{
    QFETCH(ReplaceFault, fault);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const QString from = dir.filePath(u"projects.boxc"_qs);
    const QString to = dir.filePath(u"projects.box"_qs);
    if (fault != ReplaceFault::NoSource)
        writeFile(from, "new");
    if (fault != ReplaceFault::NoTarget)
        writeFile(to, "old");
    QFile other(to);
    if (fault == ReplaceFault::TargetOpenElsewhere)
        QVERIFY(other.open(QIODevice::ReadOnly));
    if (fault == ReplaceFault::TargetReadOnly)
        QVERIFY(QFile::setPermissions(to, QFileDevice::ReadOwner));

    QString error;
    QCOMPARE(replaceFile(from, to, &error), replaced);
    if (replaced) {
        QCOMPARE(readAll(to), QByteArray("new"));
        QVERIFY(!QFile::exists(from));
    } else {
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(to), QByteArray("old"));
        if (fault != ReplaceFault::NoSource)
            QCOMPARE(readAll(from), QByteArray("new"));
    }
    other.close();
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void PlatformTests::sync_writtenFileAndDirectory()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"projects.box"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("frame"), 5);
    QVERIFY(syncFile(file));
    QVERIFY(syncDirectory(dir.path()));
    file.close();
    // A file that is not open has nothing to force to the disk: that is a failure.
    QVERIFY(!syncFile(file));
}

// The same puts give the same bytes on every platform, so that a box copied from one
// computer to another opens there: the file below was written on Linux.
void PlatformTests::box_bytesAreTheSameOnEveryPlatform()
{
    const QString fixture = QStringLiteral(VELLORA_TEST_DATA_DIR "/box/every_platform.box");
    QTemporaryDir dir;
    {
        KeyValueStore store(dir.path());
        auto box = store.openBox(u"projects"_qs);
        QVERIFY(box);
        QVERIFY((*box)->put(BoxKey(u"projects"_qs),
            Json::parse(R"({"name":"Zürich tram","year":2024,"rating":4.5,"tags":["web","ios"],)"
                        R"("open":true,"none":null,"nested":{"a":[1,2,3]}})")));
        QVERIFY((*box)->put(BoxKey::number(7), Json("seven")));
        QVERIFY((*box)->put(BoxKey(u"projects"_qs), Json::array({ "replaced" })));
    }
    const QByteArray written = readAll(dir.filePath(u"projects.box"_qs));
    if (qEnvironmentVariableIsSet("VELLORA_WRITE_FIXTURES"))
        writeFile(fixture, written);
    QCOMPARE(written.toHex(), readAll(fixture).toHex());

    // And the fixture opens here with its values.
    QVERIFY(QFile::remove(dir.filePath(u"projects.box"_qs)));
    QVERIFY(QFile::copy(fixture, dir.filePath(u"projects.box"_qs)));
    QFile::setPermissions(
        dir.filePath(u"projects.box"_qs), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    KeyValueStore store(dir.path());
    auto box = store.openBox(u"projects"_qs);
    QVERIFY(box);
    QCOMPARE((*box)->get(BoxKey(u"projects"_qs)), Json::array({ "replaced" }));
    QCOMPARE((*box)->get(BoxKey::number(7)), Json("seven"));
    QCOMPARE((*box)->length(), 2);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], holdLockArgument) == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    PlatformTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "platform_tests.moc"
