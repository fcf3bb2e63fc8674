/*
 * Runs the vellora-box executable as a separate process on box files in a fresh temporary
 * directory, and checks its exit code, its output and what it leaves on disk. Data-driven tests do
 * so once per row. Input and expected bytes come from frameBytes, so what put writes must match
 * the frame format byte for byte. One test holds a box open in this process to make the tool meet
 * its lock.
 */
#include "store/crc32.h"
#include "store/frame_codec.h"
#include "store/key_value_store.h"
#include "support/box_frames.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace vellora;
using vellora::test::frameBytes;
using vellora::test::rawFrame;

namespace {

struct Run
{
    // None of the tool's own codes is -1, so a run that never finished cannot match an expected
    // one.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VELLORA_BOX_EXE), arguments);
    // False when the program cannot start or takes over 30 seconds. The empty Run then fails the
    // caller's exit code check, and the QProcess destructor kills a process still running.
    if (!process.waitForFinished(30000))
        return {};
    Run run { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        process.readAllStandardOutput(), process.readAllStandardError() };
    // A Windows console program ends its lines with CR LF.
    run.out.replace("\r\n", "\n");
    run.err.replace("\r\n", "\n");
    return run;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because QVERIFY needs that; a failure is recorded but leaves only this helper, not
// the calling test. The file is flushed and closed on return, before the tool reads it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class VelloraBoxTests : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void dump_liveEntriesInFileOrder();
    void dump_damagedTailIsReadOnly();
    void check_exitCodes_data();
    void check_exitCodes();
    void badInput_isOneLineAndExitTwo_data();
    void badInput_isOneLineAndExitTwo();
    void put_writesLikeTheClientAndCompacts();
    void put_refusedWhileAnotherProcessHoldsTheBox();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name = QStringLiteral("projects.box")) const
    {
        return m_dir->filePath(name);
    }
};

void VelloraBoxTests::init()
{
    // Done before each test and each data row; replacing the pointer deletes the previous
    // directory with its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void VelloraBoxTests::dump_liveEntriesInFileOrder()
{
    // The later b replaces the first and takes its own place in the file, so the live order is a,
    // b rather than b, a. Within a, z stays ahead of y because objects keep insertion order.
    writeFile(path(),
        frameBytes(QStringLiteral("b"), 1)
            + frameBytes(QStringLiteral("a"), Json { { "z", 1.5 }, { "y", 5 } })
            + frameBytes(QStringLiteral("b"), Json::array({ "x" })));
    const Run run = runTool({ QStringLiteral("dump"), path() });
    QCOMPARE(run.exitCode, 0);
    const Json printed = Json::parse(run.out.toStdString());
    QCOMPARE(printed.dump(), std::string(R"({"a":{"z":1.5,"y":5},"b":["x"]})"));
}

void VelloraBoxTests::dump_damagedTailIsReadOnly()
{
    // The whole frame takes 16 bytes and the second is cut to 9, so the scan stops at offset 16.
    // dump reports that on stderr and still exits 0, where check would return 1.
    const QByteArray bytes = frameBytes(QStringLiteral("kept"), true)
        + frameBytes(QStringLiteral("torn"), "x").left(9);
    writeFile(path(), bytes);
    const Run run = runTool({ QStringLiteral("dump"), path() });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Json::parse(run.out.toStdString()), Json({ { "kept", true } }));
    QVERIFY(run.err.contains("offset 16"));
    QCOMPARE(readFile(path()), bytes);
    // No lock file may appear, since dump reads the file directly and does not open it through the
    // store.
    QVERIFY(!QFile::exists(path(QStringLiteral("projects.lock"))));
}

void VelloraBoxTests::check_exitCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray a = frameBytes(QStringLiteral("a"), 1);
    const QByteArray a2 = frameBytes(QStringLiteral("a"), 2);
    QTest::newRow("whole") << a + a2 << 0
                           << QByteArray("frames read: 2\nlive keys: 1\nreplaced entries: 1\n");
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray("frames read: 0\n");
    // Each frame here is 20 bytes long, so the cut second one is reported at offset 20.
    QTest::newRow("torn tail") << a + a2.left(5) << 1
                               << QByteArray("frames read: 1\nlive keys: 1\nreplaced entries: 0\n"
                                             "first invalid frame at offset: 20\n");
    // Cut in the middle of the first write: shown as the client opens it, empty.
    QTest::newRow("torn first frame")
        << a.left(9) << 1
        << QByteArray("frames read: 0\nlive keys: 0\nreplaced entries: 0\n"
                      "first invalid frame at offset: 0\n");
    QTest::newRow("torn first frame, whole frames after it")
        << a.left(9) + a2 << 1
        << QByteArray("frames read: 0\nlive keys: 0\nreplaced entries: 0\n"
                      "first invalid frame at offset: 0\n");
    // The frame itself is accepted but its value is not, which gives exit code 2 rather than the 1
    // of a damaged tail.
    QTest::newRow("undecodable") << a
            + rawFrame(QByteArray::fromHex("010162") + QByteArray::fromHex("0c"))
                                 << 2
                                 << QByteArray("cannot be decoded: Value of \"b\" at offset 20");
}

void VelloraBoxTests::check_exitCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);
    writeFile(path(), bytes);
    const Run run = runTool({ QStringLiteral("check"), path() });
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.out.contains(expected), run.out.constData());
    QCOMPARE(readFile(path()), bytes);
}

void VelloraBoxTests::badInput_isOneLineAndExitTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file");
    const QString box = QStringLiteral("projects.box");
    QTest::newRow("no command") << QStringList() << QByteArray();
    QTest::newRow("unknown command") << QStringList { QStringLiteral("frob"), box } << QByteArray();
    QTest::newRow("missing file") << QStringList { QStringLiteral("dump"),
        QStringLiteral("absent.box") }
                                  << QByteArray();
    // The first four bytes, read as a little-endian length, give about 1.8 billion, which passes
    // the minimum. It is the failed key decoding from byte 4 on that marks this text as no box.
    QTest::newRow("not a box (dump)")
        << QStringList { QStringLiteral("dump"), box } << QByteArray("hello, world\n");
    QTest::newRow("not a box (check)")
        << QStringList { QStringLiteral("check"), box } << QByteArray("hello, world\n");
    QTest::newRow("not a box (put)")
        << QStringList { QStringLiteral("put"), box, QStringLiteral("k"), QStringLiteral("1") }
        << QByteArray("hello, world\n");
    QTest::newRow("invalid JSON") << QStringList { QStringLiteral("put"), box, QStringLiteral("k"),
        QStringLiteral("{x") } << QByteArray();
    QTest::newRow("not a .box name") << QStringList { QStringLiteral("put"),
        QStringLiteral("notes.txt"), QStringLiteral("k"), QStringLiteral("1") }
                                     << QByteArray();
    QTest::newRow("put missing JSON")
        << QStringList { QStringLiteral("put"), box, QStringLiteral("k") } << QByteArray();
}

void VelloraBoxTests::badInput_isOneLineAndExitTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    if (!file.isEmpty())
        writeFile(path(), file);
    // File names are told apart by their dot and moved into the temporary directory; a JSON value
    // such as 1.5 in a row would be rewritten too.
    for (QString &argument : arguments) {
        if (argument.contains(u'.'))
            argument = path(argument);
    }
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("vellora-box: "));
    QCOMPARE(run.err.count('\n'), 1);
    if (!file.isEmpty())
        QCOMPARE(readFile(path()), file);
}

void VelloraBoxTests::put_writesLikeTheClientAndCompacts()
{
    const QString json = QStringLiteral(
        R"({"projects":[{"projectName":"Atlas","galleryScreenshot":[]}],"n":[1,300],"f":0.5})");
    const Run first = runTool({ QStringLiteral("put"), path(), QStringLiteral("projects"), json });
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(
        readFile(path()), frameBytes(QStringLiteral("projects"), Json::parse(json.toStdString())));

    // With the first put, 62 values go to one key, each from a new process. The file must end as
    // the one frame for 62, with the 61 replaced ones gone.
    for (int i = 2; i <= 62; ++i)
        QCOMPARE(runTool({ QStringLiteral("put"), path(), QStringLiteral("projects"),
                             QString::number(i) })
                     .exitCode,
            0);
    QCOMPARE(readFile(path()), frameBytes(QStringLiteral("projects"), 62));
}

void VelloraBoxTests::put_refusedWhileAnotherProcessHoldsTheBox()
{
    test::isolateProcess();
    KeyValueStore store(m_dir->path());
    auto held = store.openBox(QStringLiteral("projects"));
    QVERIFY(held);
    QVERIFY((*held)->put(QStringLiteral("k"), "mine"));
    const QByteArray before = readFile(path());
    // Written after the box is opened, so that a change to it would point to the refused run.
    writeFile(path(QStringLiteral("projects.boxc")), "leftover");

    const Run run = runTool(
        { QStringLiteral("put"), path(), QStringLiteral("k"), QStringLiteral("\"theirs\"") });
    // The tool's own read of the file succeeds; only opening the store meets the lock, which gives
    // 3 instead of 2.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("another process"), run.err.constData());
    QCOMPARE(readFile(path()), before);
    QCOMPARE(readFile(path(QStringLiteral("projects.boxc"))), QByteArray("leftover"));

    (*held)->close();
    QCOMPARE(runTool({ QStringLiteral("put"), path(), QStringLiteral("k"),
                         QStringLiteral("\"theirs\"") })
                 .exitCode,
        0);
}

QTEST_GUILESS_MAIN(VelloraBoxTests)
#include "vellora_box_tests.moc"
