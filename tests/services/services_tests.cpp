/*
 * Runs ProjectStoreService against a real box file and checks what a caller sees while a write is
 * pending, what reaches the disk, and what is left after a failure or a clear. init() opens a new
 * "projects" box in a temporary folder for each test, and the services in a test share that box,
 * so a value written through one can be read through another. The byte-level tests build the
 * expected frame by hand with u32() and text() instead of asking the encoder, so a change of
 * format shows up as a difference.
 */
#include "feature/portfolio/domain/project_data_model.h"
#include "services/project_store_service.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace vellora;

namespace {

QByteArray u32(std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray text(const QByteArray &utf8)
{
    // Type byte 4, the count in bytes rather than characters, then the UTF-8: text("5") is 04 01
    // 00 00 00 35.
    return '\x04' + u32(std::uint32_t(utf8.size())) + utf8;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives empty bytes, just as an empty file does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ProjectDataModel model(const QString &name, bool favorite = false)
{
    Project project;
    project.projectName = name;
    project.isFavorite = favorite;
    // The second member is isNewDataFound, set to true here; it is encoded as 03 01.
    return ProjectDataModel { { project }, true };
}

} // namespace

class ServicesTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }
    void init();
    void cleanup();

    void emptyBox_yieldsNothing();
    void store_isVisibleBeforeItCompletes();
    void store_laterStartedWriteWins();
    void store_frameLayoutOfTheProjectList();
    void store_emptyProjectListIsAGeneralList();
    void store_failedWriteKeepsThePreviousList();
    void nonMapValue_isReturnedAsIs();
    void clear_emptiesTheBox();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KeyValueStore> m_store;
    std::shared_ptr<Box> m_box;
};

void ServicesTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<KeyValueStore>(m_dir->path());
    auto box = m_store->openBox(QStringLiteral("projects"));
    QVERIFY(box);
    // Reached only when the box opened, because a failed QVERIFY returns from init() first.
    m_box = *box;
}

void ServicesTests::cleanup()
{
    // Reverse order of init(): the box and the store let go of their files before QTemporaryDir
    // deletes the folder, since Windows does not delete a file that is still open.
    m_box.reset();
    m_store.reset();
    m_dir.reset();
}

void ServicesTests::emptyBox_yieldsNothing()
{
    ProjectStoreService service(m_box);
    QCOMPARE(service.box(), m_box);
    QVERIFY(!service.getProjectsData());
    QVERIFY(!service.hasAnyEntry());
}

void ServicesTests::store_isVisibleBeforeItCompletes()
{
    ProjectStoreService service(m_box);
    const Json map = model(QStringLiteral("Atlas")).toJson();
    // The task is kept without waiting for it, so the next two checks see the service while nobody
    // has yet awaited the write.
    auto task = service.storeOrUpdateProjects(map);
    QCOMPARE(service.getProjectsData(), std::optional<Json>(map));
    QVERIFY(service.hasAnyEntry());
    QVERIFY(QCoro::waitFor(std::move(task)));

    // And it is what a fresh start reads back.
    m_box->close();
    // The lock goes with close() above; while the box was open, a second store on this folder
    // would be refused.
    KeyValueStore store(m_dir->path());
    ProjectStoreService reopened(*store.openBox(QStringLiteral("projects")));
    const ProjectDataModel read = ProjectDataModel::fromStored(*reopened.getProjectsData());
    QCOMPARE(read.projects, model(QStringLiteral("Atlas")).projects);
    // The list was stored with the flag true, yet fromStored() gives it back as false: data read
    // from the box does not count as new.
    QVERIFY(!read.isNewDataFound);
}

void ServicesTests::store_laterStartedWriteWins()
{
    {
        // Started by two handlers, awaited by nobody, service gone before they are.
        ProjectStoreService first(m_box);
        // Two services over one box: the order of the calls decides the result, not which service
        // made them.
        ProjectStoreService second(m_box);
        (void)first.storeOrUpdateProjects(model(QStringLiteral("Old")).toJson());
        (void)second.storeOrUpdateProjects(model(QStringLiteral("New")).toJson());
    }
    // This service has written nothing itself, so "New" must reach it through what the services on
    // this box share.
    ProjectStoreService service(m_box);
    QCOMPARE(ProjectDataModel::fromStored(*service.getProjectsData()).projects.front().projectName,
        QStringLiteral("New"));
    // The writer finishes both, in order.
    QTRY_COMPARE(m_box->replacedEntries(), 1);
    // Both lists went under the one key "projects": two frames were written, "Old" is the replaced
    // one and "New" the single live entry.
    QCOMPARE(m_box->length(), 1);
    QCOMPARE(ProjectDataModel::fromStored(*m_box->get(QStringLiteral("projects")))
                 .projects.front()
                 .projectName,
        QStringLiteral("New"));
}

void ServicesTests::store_frameLayoutOfTheProjectList()
{
    ProjectStoreService service(m_box);
    Project project;
    project.projectName = QStringLiteral("Atlas");
    project.teamSize = QStringLiteral("5");
    QVERIFY(QCoro::waitFor(
        service.storeOrUpdateProjects(ProjectDataModel { { project }, false }.toJson())));

    // A map is type 0b and a member count, then each name as a text followed by its value; 21 is
    // the number of names listed below and must change with them.
    QByteArray projectMap = '\x0b' + u32(21);
    for (const QString &field :
        QStringLiteral("projectName,uniqueId,country,category,clientName,technologyFrontEnd,"
                       "technologyBackEnd,domain,description,teamSize,status,galleryVideo,"
                       "caseStudy,androidUrl,galleryScreenshot,webUrl,iosUrl,featuredImage,"
                       "duration,test,isFavorite")
            .split(u',')) {
        projectMap += text(field.toUtf8());
        // A field that was not set is still written, as the empty text 04 00 00 00 00; the fields
        // tested for here are those with other bytes.
        if (field == QStringLiteral("galleryScreenshot"))
            projectMap += '\x09' + u32(0); // a list of texts, also when empty
        else if (field == QStringLiteral("isFavorite"))
            projectMap += QByteArray::fromHex("0300");
        else if (field == QStringLiteral("projectName"))
            projectMap += text("Atlas");
        else if (field == QStringLiteral("teamSize"))
            projectMap += text("5");
        else
            projectMap += text({});
    }
    // The outer map has two members: a general list (0a) holding the one project, and the flag,
    // which is false in this test.
    const QByteArray value = '\x0b' + u32(2) + text("projects") + '\x0a' + u32(1) + projectMap
        + text("isNewDataFound") + QByteArray::fromHex("0300");
    const QByteArray frame = readFile(m_dir->filePath(QStringLiteral("projects.box")));
    // The first four bytes are the frame length. Then come key kind 01, key length 08 and the
    // eight letters, so the value starts at 4 + 2 + 8 = 14.
    QCOMPARE(frame.mid(4, 10), QByteArray::fromHex("0108") + "projects");
    // 18 is the 14 bytes before the value plus the 4 bytes of checksum after it.
    QCOMPARE(frame.mid(14, frame.size() - 18).toHex(), value.toHex());
    // The length counts the whole frame, its own four bytes and the checksum included.
    QCOMPARE(qFromLittleEndian<std::uint32_t>(frame.constData()), std::uint32_t(frame.size()));
}

void ServicesTests::store_emptyProjectListIsAGeneralList()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(ProjectDataModel { {}, true }.toJson())));
    // With no project in it the list still has type 0a, now with count 0, unlike the empty
    // galleryScreenshot list above, which is 09.
    const QByteArray value = '\x0b' + u32(2) + text("projects") + '\x0a' + u32(0)
        + text("isNewDataFound") + QByteArray::fromHex("0301");
    const QByteArray frame = readFile(m_dir->filePath(QStringLiteral("projects.box")));
    QCOMPARE(frame.mid(14, frame.size() - 18).toHex(), value.toHex());
}

void ServicesTests::store_failedWriteKeepsThePreviousList()
{
    ProjectStoreService service(m_box);
    const Json before = model(QStringLiteral("Kept")).toJson();
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(before)));
    // Each append now fails without writing a byte, as a broken disk would.
    m_box->setAppendFunction([](QFileDevice &, QByteArrayView) -> qint64 { return -1; });
    test::LogCapture log;
    QVERIFY(!QCoro::waitFor(
        service.storeOrUpdateProjects(model(QStringLiteral("Lost"), true).toJson())));
    QVERIFY(log.contains(QStringLiteral("Could not store the project list")));
    // The pending "Lost" list must be dropped again, so that readers get what the box still holds.
    // Both sides of the comparison need the same type, hence the optional around the expected
    // value.
    QCOMPARE(service.getProjectsData(), std::optional<Json>(before));
}

void ServicesTests::nonMapValue_isReturnedAsIs()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(Json::array({ 1, 2 }))));
    QCOMPARE(*service.getProjectsData(), Json::array({ 1, 2 }));
}

void ServicesTests::clear_emptiesTheBox()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(model(QStringLiteral("Atlas")).toJson())));
    QVERIFY(QCoro::waitFor(service.clear()));
    QVERIFY(!service.hasAnyEntry());
    QVERIFY(!service.getProjectsData());
    // Clearing cuts the file to zero bytes; it does not append a deletion frame.
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("projects.box"))), QByteArray());
}

// Provides a main() with a QCoreApplication, whose event loop the awaited tasks and QTRY_COMPARE
// depend on.
QTEST_GUILESS_MAIN(ServicesTests)
#include "services_tests.moc"
