/*
 * Exercises a ProjectStoreService over a box kept in a temporary directory: what it reports while
 * writes are still under way, which bytes end up in projects.box, and what a second KeyValueStore
 * reads back from the same directory. Whole lists go in as a Json tree or as a ProjectListWrite,
 * single favourite marks through storeFavoriteMark, and both come out merged from
 * getProjectsData() and favorites(). The tests that reopen the file close m_box first, so that
 * what they read comes from disk and not from memory. The tests of failing writes swap in an
 * append function that reports an error.
 */
#include "feature/portfolio/data/project_codec.h"
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/domain/project_data_model.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace vellora;

// Lets QTest carry whole models through a data column and QFETCH. The macro has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(vellora::ProjectDataModel)

namespace {

// Little-endian whatever the byte order of the machine, so the expected bytes are the same
// everywhere: u32(21) gives 15 00 00 00.
QByteArray u32(std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    // The explicit length is needed because most of these bytes are zero; without it the array
    // would be read as a C string and end at the first zero.
    return QByteArray(bytes, 4);
}

// The expected bytes of a text value: tag 04, the length in UTF-8 bytes rather than characters,
// then the bytes. "Atlas" becomes 04 05 00 00 00 and five letters; an empty text is the tag and
// four zero bytes.
QByteArray text(const QByteArray &utf8)
{
    return '\x04' + u32(std::uint32_t(utf8.size())) + utf8;
}

// A file that cannot be opened reads as empty, so the checks after clear() hold whether the file
// has no bytes or is gone.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Project project(const QString &id, const QString &name, bool favorite = false)
{
    Project p;
    p.uniqueId = id;
    p.projectName = name;
    p.isFavorite = favorite;
    return p;
}

// The favourite flags in list order, so that a test can compare them by position. Going through
// fromStored also requires that the stored value still decodes into projects.
QList<bool> marksOf(const Json &stored)
{
    QList<bool> marks;
    for (const Project &p : ProjectDataModel::fromStored(stored).projects)
        marks.append(p.isFavorite);
    return marks;
}

// Builds the three parts of a list write from one model: a function that appends the encoded
// bytes, one that gives the same list as a tree, and the index of its marks. Both functions
// capture the model by value, since they may run after the caller's model is gone.
ProjectListWrite recordsWrite(const ProjectDataModel &model)
{
    FavoriteIndex favorites;
    for (const Project &p : model.projects)
        favorites.add(p.uniqueId, p.projectName, p.isFavorite);
    return { [model](QByteArray &out) -> std::expected<void, QString> {
                encodeProjectList(out, model);
                return {};
            },
        [model] { return model.toJson(); }, favorites };
}

// A list of one project that has no id and is known by its name alone, with isNewDataFound set.
ProjectDataModel model(const QString &name, bool favorite = false)
{
    Project project;
    project.projectName = name;
    project.isFavorite = favorite;
    return ProjectDataModel { { project }, true };
}

} // namespace

class ProjectStoreServiceTests : public QObject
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
    void recordsEncoding_matchesTheTree_data();
    void recordsEncoding_matchesTheTree();
    void mark_isASmallEntryFoldedByTheNextWholeList();
    void mark_fromACrashBetweenListAndRemoval_isLeftAlone();
    void mark_duringAPendingWholeList_keepsBoth();
    void putPutClear_leavesNothing_andFavouritesFollow();
    void mark_thatCannotReachTheDisk_failsAndIsUndone();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KeyValueStore> m_store;
    std::shared_ptr<Box> m_box;
};

void ProjectStoreServiceTests::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<KeyValueStore>(m_dir->path());
    auto box = m_store->openBox(QStringLiteral("projects"));
    // openBox can fail, so its result is checked before it is dereferenced on the next line.
    QVERIFY(box);
    m_box = *box;
}

void ProjectStoreServiceTests::cleanup()
{
    // The box and the store go before the directory, whose destructor deletes the files they work
    // on.
    m_box.reset();
    m_store.reset();
    m_dir.reset();
}

void ProjectStoreServiceTests::emptyBox_yieldsNothing()
{
    ProjectStoreService service(m_box);
    QCOMPARE(service.box(), m_box);
    // Nothing stored gives an empty optional, not a list without projects; callers can tell the
    // two apart.
    QVERIFY(!service.getProjectsData());
    QVERIFY(!service.hasAnyEntry());
}

void ProjectStoreServiceTests::store_isVisibleBeforeItCompletes()
{
    ProjectStoreService service(m_box);
    const Json map = model(QStringLiteral("Atlas")).toJson();
    auto task = service.storeOrUpdateProjects(map);
    // The task has been started but not awaited, so the service must answer from the value it was
    // handed, not from a completed write.
    QCOMPARE(service.getProjectsData(), std::optional<Json>(map));
    QVERIFY(service.hasAnyEntry());
    QVERIFY(QCoro::waitFor(std::move(task)));

    // And it is what a fresh start reads back.
    m_box->close();
    // This store shares no memory with the first one, so whatever it returns was in the file.
    KeyValueStore store(m_dir->path());
    ProjectStoreService reopened(*store.openBox(QStringLiteral("projects")));
    const ProjectDataModel read = ProjectDataModel::fromStored(*reopened.getProjectsData());
    QCOMPARE(read.projects, model(QStringLiteral("Atlas")).projects);
    // The list went in with isNewDataFound set. Read back through fromStored, it no longer counts
    // as new.
    QVERIFY(!read.isNewDataFound);
}

void ProjectStoreServiceTests::store_laterStartedWriteWins()
{
    ProjectStoreService service(m_box);
    {
        // Started by two handlers, awaited by nobody, services gone before they are.
        ProjectStoreService first(service);
        // Copies of a service share its state: a list stored through this one is read below
        // through the service it was copied from.
        ProjectStoreService second(service);
        (void)first.storeOrUpdateProjects(model(QStringLiteral("Old")).toJson());
        (void)second.storeOrUpdateProjects(model(QStringLiteral("New")).toJson());
    }
    QCOMPARE(ProjectDataModel::fromStored(*service.getProjectsData()).projects.front().projectName,
        QStringLiteral("New"));
    // The writer finishes both, in order.
    QTRY_COMPARE(m_box->replacedEntries(), 1);
    // One replaced entry shows that both lists were written under the same key, the second over
    // the first. The length counts keys, so it stays at 1.
    QCOMPARE(m_box->length(), 1);
    QCOMPARE(ProjectDataModel::fromStored(*m_box->get(QStringLiteral("projects")))
                 .projects.front()
                 .projectName,
        QStringLiteral("New"));
}

// The expected bytes are spelled out by hand instead of being produced by the codec, so a change
// of the file format fails here even when encoder and decoder still agree with each other.
void ProjectStoreServiceTests::store_frameLayoutOfTheProjectList()
{
    ProjectStoreService service(m_box);
    Project project;
    project.projectName = QStringLiteral("Atlas");
    project.teamSize = QStringLiteral("5");
    QVERIFY(QCoro::waitFor(
        service.storeOrUpdateProjects(ProjectDataModel { { project }, false }.toJson())));

    // Tag 0b opens a map and 21 is the number of fields named below. Their order is part of the
    // expected bytes, so a field added to Project or moved changes this list and perhaps the
    // count.
    QByteArray projectMap = '\x0b' + u32(21);
    for (const QString &field :
        QStringLiteral("projectName,uniqueId,country,category,clientName,technologyFrontEnd,"
                       "technologyBackEnd,domain,description,teamSize,status,galleryVideo,"
                       "caseStudy,androidUrl,galleryScreenshot,webUrl,iosUrl,featuredImage,"
                       "duration,test,isFavorite")
            .split(u',')) {
        projectMap += text(field.toUtf8());
        // Each value carries its own tag after the field name: 09 with a count for the list of
        // texts, 03 with one byte for the flag (00 is false), and 04 for texts, the unset ones
        // included.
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
    // The outer map has two entries: the projects as a general list (0a) with a count of 1, then
    // the flag, false here.
    const QByteArray value = '\x0b' + u32(2) + text("projects") + '\x0a' + u32(1) + projectMap
        + text("isNewDataFound") + QByteArray::fromHex("0300");
    const QByteArray frame = readFile(m_dir->filePath(QStringLiteral("projects.box")));
    // The frame starts with four bytes of size, then 01 08 and the eight letters of "projects".
    // That is 4 + 10 = 14, where the value begins.
    QCOMPARE(frame.mid(4, 10), QByteArray::fromHex("0108") + "projects");
    // Of the 18 bytes taken off, 14 come before the value and 4 after it; those last four are not
    // compared here.
    QCOMPARE(frame.mid(14, frame.size() - 18).toHex(), value.toHex());
    // The leading number counts the whole frame, its own four bytes included. Being equal to the
    // file size, it also shows that the file holds this one frame and nothing else.
    QCOMPARE(qFromLittleEndian<std::uint32_t>(frame.constData()), std::uint32_t(frame.size()));
}

void ProjectStoreServiceTests::store_emptyProjectListIsAGeneralList()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(ProjectDataModel { {}, true }.toJson())));
    // Without projects the list keeps tag 0a with a count of 0, unlike an empty galleryScreenshot,
    // which is written with 09. The flag is set this time, hence 03 01.
    const QByteArray value = '\x0b' + u32(2) + text("projects") + '\x0a' + u32(0)
        + text("isNewDataFound") + QByteArray::fromHex("0301");
    const QByteArray frame = readFile(m_dir->filePath(QStringLiteral("projects.box")));
    QCOMPARE(frame.mid(14, frame.size() - 18).toHex(), value.toHex());
}

void ProjectStoreServiceTests::store_failedWriteKeepsThePreviousList()
{
    ProjectStoreService service(m_box);
    const Json before = model(QStringLiteral("Kept")).toJson();
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(before)));
    // Replaced only after the first list is stored, so that one is on disk and every later append
    // reports an error.
    m_box->setAppendFunction([](QFileDevice &, QByteArrayView) -> qint64 { return -1; });
    test::LogCapture log;
    QVERIFY(!QCoro::waitFor(
        service.storeOrUpdateProjects(model(QStringLiteral("Lost"), true).toJson())));
    QVERIFY(log.contains(QStringLiteral("Could not store the project list")));
    // While the write was pending, the new list would have been the visible one; its failure has
    // to bring the previous list back in memory too.
    QCOMPARE(service.getProjectsData(), std::optional<Json>(before));
}

// The service does not insist on the shape of a project list: a plain array is stored and handed
// back unchanged.
void ProjectStoreServiceTests::nonMapValue_isReturnedAsIs()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(Json::array({ 1, 2 }))));
    QCOMPARE(*service.getProjectsData(), Json::array({ 1, 2 }));
}

void ProjectStoreServiceTests::clear_emptiesTheBox()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(model(QStringLiteral("Atlas")).toJson())));
    QVERIFY(QCoro::waitFor(service.clear()));
    QVERIFY(!service.hasAnyEntry());
    QVERIFY(!service.getProjectsData());
    // The file itself ends up without bytes; the old list is not left in it behind a note of its
    // removal.
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("projects.box"))), QByteArray());
}

void ProjectStoreServiceTests::recordsEncoding_matchesTheTree_data()
{
    QTest::addColumn<ProjectDataModel>("records");
    Project full = project(QStringLiteral("id-1"), QStringLiteral("Zürich – 東京 🚀"), true);
    // Accented letters take more than one byte in UTF-8, so a length counted in characters would
    // not match the bytes here.
    full.description = QStringLiteral("A café’s résumé, ") + QString(3000, u'x');
    // The empty text in the middle must keep its place in the list.
    full.galleryScreenshot = { QStringLiteral("https://a/1.png"), QString(), QStringLiteral("é") };
    full.teamSize = QStringLiteral("12");
    // Half of a surrogate pair at the end of one text and the other half at the start of another.
    // Neither has its partner, so the conversion to UTF-8 must put something in its place, and
    // both encoders must choose the same bytes.
    Project brokenText = project(QString(), QStringLiteral("cut ") + QChar(0xD83D));
    brokenText.country = QString(QChar(0xDC00)) + QStringLiteral(" lone low");
    QTest::newRow("no projects") << ProjectDataModel { {}, true };
    QTest::newRow("every field, texts beyond ASCII")
        << ProjectDataModel { { full, project({}, {}) }, false };
    QTest::newRow("broken surrogates, as Qt converts them")
        << ProjectDataModel { { brokenText }, true };
}

// The writer's encoding of the records must be the very bytes that the tree would give:
// files written either way are read by the same rules.
void ProjectStoreServiceTests::recordsEncoding_matchesTheTree()
{
    QFETCH(ProjectDataModel, records);
    // Both buffers start with some content because the encoders append: what is already there must
    // stay untouched.
    QByteArray direct("prefix");
    encodeProjectList(direct, records);
    QByteArray viaTree("prefix");
    // The tree alone cannot tell an empty list of texts from any other empty list, so the field
    // has to be named for it to get the tag for texts.
    QVERIFY(frame::appendValue(viaTree, records.toJson(), { { "galleryScreenshot" } }));
    QCOMPARE(direct.toHex(), viaTree.toHex());
}

void ProjectStoreServiceTests::mark_isASmallEntryFoldedByTheNextWholeList()
{
    const QString path = m_dir->filePath(QStringLiteral("projects.box"));
    ProjectStoreService service(m_box);
    // One project with an id, one known only by its name and one that is already a favourite, so
    // that marks are set by id, set by name and taken away.
    const ProjectDataModel list { { project(QStringLiteral("a"), QStringLiteral("A")),
                                      project({}, QStringLiteral("No id")),
                                      project(QStringLiteral("b"), QStringLiteral("B"), true) },
        true };
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(recordsWrite(list))));
    const qint64 listSize = QFileInfo(path).size();

    QVERIFY(
        QCoro::waitFor(service.storeFavoriteMark(QStringLiteral("a"), QStringLiteral("A"), true)));
    QVERIFY(QCoro::waitFor(service.storeFavoriteMark({}, QStringLiteral("No id"), true)));
    QVERIFY(
        QCoro::waitFor(service.storeFavoriteMark(QStringLiteral("b"), QStringLiteral("B"), false)));
    QVERIFY(QFileInfo(path).size() - listSize < 400); // marks only, not the list again
    QCOMPARE(marksOf(*service.getProjectsData()), (QList<bool> { true, true, false }));
    // The list was stored with the flag set; once marks are laid over it, it reads as no longer
    // new.
    QCOMPARE((*service.getProjectsData())["isNewDataFound"], Json(false));
    // The default is the opposite of the expected value, so an id missing from the index fails the
    // check instead of passing as "not a favourite".
    QCOMPARE(service.favorites()->byId().value(QStringLiteral("b"), true), false);

    // A fresh start reads the marks with the list.
    m_box->close();
    {
        KeyValueStore store(m_dir->path());
        auto reopened = *store.openBox(QStringLiteral("projects"));
        ProjectStoreService again(reopened);
        QCOMPARE(marksOf(*again.getProjectsData()), (QList<bool> { true, true, false }));
        // A name on its own finds only projects without an id. "A" has the id "a", so asking for
        // it by name alone finds nothing.
        QVERIFY(again.favorites()->holds({}, QStringLiteral("No id")));
        QVERIFY(!again.favorites()->holds({}, QStringLiteral("A")));

        // The next whole list holds the marks itself; the entry beside it goes.
        ProjectDataModel next = ProjectDataModel::fromStored(*again.getProjectsData());
        // Takes out "No id", the middle one of the three, which leaves a marked and b unmarked:
        // the true, false expected below.
        next.projects.removeAt(1);
        QVERIFY(QCoro::waitFor(again.storeOrUpdateProjects(recordsWrite(next))));
        QCOMPARE(reopened->keys(), QList<BoxKey> { BoxKey(QStringLiteral("projects")) });
        // Reads the box directly, past the merging done by the service, so the marks must be
        // inside the list itself.
        QCOMPARE(
            marksOf(*reopened->get(QStringLiteral("projects"))), (QList<bool> { true, false }));
    }
}

void ProjectStoreServiceTests::mark_fromACrashBetweenListAndRemoval_isLeftAlone()
{
    ProjectStoreService service(m_box);
    const ProjectDataModel list { { project({}, QStringLiteral("No id")) }, false };
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(recordsWrite(list))));
    QVERIFY(QCoro::waitFor(service.storeFavoriteMark({}, QStringLiteral("No id"), true)));
    // What a crash leaves when the next whole list reached the file and the removal of
    // the marks did not: a list that says "not a favourite", marks that say otherwise.
    QVERIFY(m_box->put(QStringLiteral("projects"),
        ProjectDataModel { { project({}, QStringLiteral("No id")) }, true }.toJson(),
        { { "galleryScreenshot" } }));
    m_box->close();

    KeyValueStore store(m_dir->path());
    ProjectStoreService reopened(*store.openBox(QStringLiteral("projects")));
    // The project has the same name in both lists, so a matching name must not be enough to apply
    // marks left over from an older list.
    QCOMPARE(marksOf(*reopened.getProjectsData()), QList<bool> { false });
    // Applying a mark would have cleared this flag, so it shows as well that the leftover marks
    // were not laid over the list.
    QCOMPARE((*reopened.getProjectsData())["isNewDataFound"], Json(true));
}

void ProjectStoreServiceTests::mark_duringAPendingWholeList_keepsBoth()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(
        recordsWrite({ { project(QStringLiteral("old"), QStringLiteral("Old")) }, true }))));
    // A large list still on its way to the file, and a heart right behind it.
    ProjectDataModel large;
    for (int i = 0; i < 20000; ++i)
        large.projects.append(project(QString::number(i), QStringLiteral("P%1").arg(i)));
    auto whole = service.storeOrUpdateProjects(recordsWrite(large));
    // The index changes when the write starts, not when it ends: the last id of the new list is
    // known and the id of the old list is gone while the file may still hold the old one.
    QVERIFY(service.favorites()->holds(QStringLiteral("19999"), {}));
    QVERIFY(!service.favorites()->holds(QStringLiteral("old"), {}));
    auto heart = service.storeFavoriteMark(QStringLiteral("7"), QStringLiteral("P7"), true);
    // The mark is laid over the pending list at once. Ids are the positions in the list, so id 7
    // is found at index 7.
    QCOMPARE(marksOf(*service.getProjectsData()).at(7), true);
    QVERIFY(QCoro::waitFor(std::move(whole)));
    QVERIFY(QCoro::waitFor(std::move(heart)));

    m_box->close();
    KeyValueStore store(m_dir->path());
    ProjectStoreService reopened(*store.openBox(QStringLiteral("projects")));
    const QList<bool> marks = marksOf(*reopened.getProjectsData());
    QCOMPARE(marks.size(), 20000);
    // Exactly one mark: neither lost to the large list written before it nor applied to another
    // project.
    QCOMPARE(marks.count(true), 1);
    QCOMPARE(marks.at(7), true);
}

void ProjectStoreServiceTests::putPutClear_leavesNothing_andFavouritesFollow()
{
    ProjectStoreService service(m_box);
    const quint64 session = service.session();
    // Three operations are started in a row without awaiting any, so that clear() is called while
    // both lists may still be waiting for the writer.
    auto first = service.storeOrUpdateProjects(model(QStringLiteral("One"), true).toJson());
    auto second = service.storeOrUpdateProjects(model(QStringLiteral("Two"), true).toJson());
    auto cleared = service.clear();
    // At once, before the writer got to any of them.
    QVERIFY(service.session() != session);
    QVERIFY(!service.hasAnyEntry());
    QVERIFY(!service.getProjectsData());
    QVERIFY(!service.favorites());
    // The results of the two list writes below are ignored; what counts is that both have ended
    // before the box is looked at.
    QVERIFY(QCoro::waitFor(std::move(cleared)));
    (void)QCoro::waitFor(std::move(first));
    (void)QCoro::waitFor(std::move(second));
    // With all three finished, no late write may have brought a list back after the clear.
    QVERIFY(m_box->isEmpty());
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("projects.box"))), QByteArray());

    // The next account's list brings its own marks.
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(
        recordsWrite({ { project(QStringLiteral("n"), QStringLiteral("New"), true) }, true }))));
    // Compares the whole index, so an id left from before the clear would show up as well.
    QCOMPARE(service.favorites()->byId(), (QHash<QString, bool> { { QStringLiteral("n"), true } }));
}

void ProjectStoreServiceTests::mark_thatCannotReachTheDisk_failsAndIsUndone()
{
    ProjectStoreService service(m_box);
    QVERIFY(QCoro::waitFor(service.storeOrUpdateProjects(
        recordsWrite({ { project(QStringLiteral("a"), QStringLiteral("A")) }, true }))));
    // The list is already on disk, so only the mark fails to be written.
    m_box->setAppendFunction([](QFileDevice &, QByteArrayView) -> qint64 { return -1; });
    test::LogCapture log;
    QVERIFY(
        !QCoro::waitFor(service.storeFavoriteMark(QStringLiteral("a"), QStringLiteral("A"), true)));
    QVERIFY(log.contains(QStringLiteral("Could not store the favourite mark")));
    // The mark has to be taken back in both places that showed it, the merged list and the index.
    QCOMPARE(marksOf(*service.getProjectsData()), QList<bool> { false });
    QCOMPARE(service.favorites()->byId().value(QStringLiteral("a")), false);
}

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code is included below, after
// the full definition.
QTEST_GUILESS_MAIN(ProjectStoreServiceTests)
#include "project_store_service_tests.moc"
