/*
 * Checks pitch lists all the way from the bytes in a box file to the slides of a show.
 * PitchListBook edits the lists of the current account and writes them through
 * PitchListStoreService; PitchLists matches the stored entries with the projects of the day;
 * buildDeck turns projects into slides and SlideNavigator moves through them by key. Tests that
 * store something use a temporary folder of their own, and opening a second Stores on the same
 * folder plays the part of a restart. The tables of stored forms and keys are run row by row.
 */
#include "feature/portfolio/data/project_store_service.h"
#include "feature/portfolio/domain/project_data_model.h"
#include "feature/presenter/pitch_list_book.h"
#include "feature/presenter/pitch_list_store_service.h"
#include "feature/presenter/slide_deck.h"
#include "feature/presenter/slide_navigator.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vellora;

namespace {

Project project(
    const QString &id, const QString &name, QStringList screenshots = {}, const QString &video = {})
{
    Project made;
    made.uniqueId = id;
    made.projectName = name;
    made.clientName = u"Client of "_qs + name;
    made.galleryScreenshot = screenshots;
    made.galleryVideo = video;
    return made;
}

// A documents folder with both boxes open, as the client has it.
struct Stores
{
    explicit Stores(const QString &home)
        : store(home)
    {
        projectsBox = *store.openBox(u"projects"_qs);
        pitchBox = *store.openBox(u"pitchlists"_qs);
        projects = std::make_shared<ProjectStoreService>(projectsBox);
        lists = std::make_shared<PitchListStoreService>(pitchBox);
    }
    // Declared first, so it is built before the boxes and services taken from it and destroyed
    // after them.
    KeyValueStore store;
    std::shared_ptr<Box> projectsBox;
    std::shared_ptr<Box> pitchBox;
    std::shared_ptr<ProjectStoreService> projects;
    std::shared_ptr<PitchListStoreService> lists;
};

// The text shows which source a name came from: a project still present gives its live name, a
// missing one the name kept in the entry, marked as gone.
QStringList names(const QList<ResolvedEntry> &entries)
{
    QStringList shown;
    for (const ResolvedEntry &entry : entries)
        shown.append(
            entry.isGone() ? entry.entry.projectName + u" (gone)"_qs : entry.project->projectName);
    return shown;
}

} // namespace

class PitchListTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateProcess(); }

    void list_survivesASyncThatReordersChangesAndRemoves();
    void oldStoreWithoutPitchLists_opens();
    void storedForm_readsWhatItCan_data();
    void storedForm_readsWhatItCan();
    void lists_arePerAccount_andLogoutClearsThemAll();
    void editing_orderRenameDeleteAndUndo();
    void failedWrite_keepsWhatWasStored();
    void deck_projectThenScreenshotsThenVideo();
    void keys_data();
    void keys();
};

void PitchListTests::list_survivesASyncThatReordersChangesAndRemoves()
{
    QTemporaryDir home;
    const QList<Project> before = { project(u"a"_qs, u"Atlas"_qs), project(u"b"_qs, u"Beacon"_qs),
        project(u"c"_qs, u"Cobalt"_qs) };
    // Lives outside the blocks, because the list is looked up by this id again after each
    // reopening.
    QString id;
    {
        // The block ends the life of these stores, so what the next block finds has come from the
        // disk and not from memory.
        Stores stores(home.path());
        QCoro::waitFor(
            stores.projects->storeOrUpdateProjects(ProjectDataModel { before, true }.toJson()));
        PitchListBook book(stores.lists, [] { return u"ana@example.com"_qs; });
        // The order Cobalt, Atlas, Beacon differs from the order of the projects before and after
        // the sync, so a list that merely followed the portfolio would fail below.
        id = book.create(u"Bank pitch"_qs, { before[2], before[0], before[1] });
        QVERIFY(!id.isEmpty());
    }
    // The sync: a new order, Atlas renamed, Beacon gone, a new project.
    Project renamed = project(u"a"_qs, u"Atlas Two"_qs);
    const QList<Project> after
        = { project(u"d"_qs, u"Delta"_qs), project(u"c"_qs, u"Cobalt"_qs), renamed };
    {
        Stores stores(home.path());
        QCoro::waitFor(
            stores.projects->storeOrUpdateProjects(ProjectDataModel { after, true }.toJson()));
        PitchListBook book(stores.lists, [] { return u"Ana@Example.com "_qs; });
        const auto list = book.list(id);
        QVERIFY(list);
        // The list keeps its own order and takes the live name of Atlas. Delta, new in the
        // portfolio, does not slip in, and Beacon keeps its place although its project is gone.
        QCOMPARE(names(PitchLists::resolve(*list, after)),
            QStringList({ u"Cobalt"_qs, u"Atlas Two"_qs, u"Beacon (gone)"_qs }));
        QCOMPARE(PitchLists::presentProjects(*list, after).size(), 2);
        book.refreshNames(after);
    }
    // Reopened from disk: the latest names are kept, the gone project still by its name.
    Stores stores(home.path());
    PitchListBook book(stores.lists, [] { return u"ana@example.com"_qs; });
    // Resolving against no projects makes each entry count as gone, so the names shown are the
    // stored ones. "Atlas Two" proves that refreshNames() wrote the new name, and "Beacon" that it
    // left a missing project's name alone.
    QCOMPARE(names(PitchLists::resolve(*book.list(id), {})),
        QStringList({ u"Cobalt (gone)"_qs, u"Atlas Two (gone)"_qs, u"Beacon (gone)"_qs }));
}

void PitchListTests::oldStoreWithoutPitchLists_opens()
{
    QTemporaryDir home;
    // The copy comes before Stores opens the folder and takes the file name of the "projects" box,
    // so opening that box reads the old data instead of starting empty.
    QVERIFY(QFile::copy(QStringLiteral(VELLORA_TEST_DATA_DIR "/box_corpus/project_list"),
        home.filePath(u"projects.box"_qs)));
    Stores stores(home.path());
    QVERIFY(stores.projects->getProjectsData().has_value());
    PitchListBook book(stores.lists, [] { return u"ana@example.com"_qs; });
    QVERIFY(book.lists().isEmpty());
    // Neither a name nor projects are required: the list still gets an id, and its name falls back
    // to a numbered one.
    QVERIFY(!book.create({}, {}).isEmpty());
    QCOMPARE(book.lists().first().name, u"Pitch 1"_qs);
}

void PitchListTests::storedForm_readsWhatItCan_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("expected"); // "name: ids"

    QTest::newRow("current") << QByteArray(R"({"version":1,"lists":[{"id":"1","name":"A",
        "showStatus":true,"showClientName":false,"projects":[{"uniqueId":"x","projectName":"X"}]}]})")
                             << QStringList { u"A: x status"_qs };
    // Members the reader does not know are ignored, whatever the version. With both flags absent,
    // the client name is shown and the status is not.
    QTest::newRow("newer version with more members")
        << QByteArray(R"({"version":7,"theme":"dark","lists":[{"id":"1","name":"A","colour":3,
            "projects":[{"uniqueId":"x","pinned":true}]}]})")
        << QStringList { u"A: x client"_qs };
    // One list with one entry is left. The name 5 is no string and becomes "Untitled", "no" is no
    // boolean and so the client flag keeps its default of true, and entries or lists without a
    // usable id are dropped.
    QTest::newRow("bad members take defaults, unreadable items are skipped")
        << QByteArray(R"({"lists":[{"id":"1","name":5,"showClientName":"no","projects":[
            {"uniqueId":"x"},{"uniqueId":""},7,{"projectName":"no id"}]},{"name":"no id"},"junk"]})")
        << QStringList { u"Untitled: x client"_qs };
    QTest::newRow("not a map") << QByteArray("[1,2]") << QStringList {};
    QTest::newRow("lists not a list") << QByteArray(R"({"lists":{}})") << QStringList {};
}

// Boils each list down to one line, name, ids and the flags that are on, and compares it with the
// row. The second half compares whole PitchList values after writing and reading again, so a
// default filled in by the first read must survive being stored.
void PitchListTests::storedForm_readsWhatItCan()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, expected);
    QStringList read;
    for (const PitchList &list : PitchLists::fromJson(Json::parse(stored.toStdString()))) {
        QStringList ids;
        for (const PitchEntry &entry : list.entries)
            ids.append(entry.uniqueId);
        read.append(list.name + u": "_qs + ids.join(u',')
            + (list.showStatus ? u" status"_qs : QString())
            + (list.showClientName ? u" client"_qs : QString()));
    }
    QCOMPARE(read, expected);
    // What is read is written back in the current form and reads the same.
    const QList<PitchList> again = PitchLists::fromJson(
        PitchLists::toJson(PitchLists::fromJson(Json::parse(stored.toStdString()))));
    QCOMPARE(again, PitchLists::fromJson(Json::parse(stored.toStdString())));
}

void PitchListTests::lists_arePerAccount_andLogoutClearsThemAll()
{
    QTemporaryDir home;
    Stores stores(home.path());
    QString account = u"ana@example.com"_qs;
    // Captured by reference: assigning to the string signs another person in while the same book
    // stays in use.
    PitchListBook book(stores.lists, [&account] { return account; });
    book.create(u"Ana's"_qs);
    account = u"ben@example.com"_qs;
    QVERIFY(book.lists().isEmpty());
    book.create(u"Ben's"_qs);
    account = u"ana@example.com"_qs;
    QCOMPARE(book.lists().size(), 1);
    QCOMPARE(book.lists().first().name, u"Ana's"_qs);
    // No e-mail address in the box file.
    QFile file(stores.pitchBox->path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Both accounts share this domain, so one search of the raw bytes covers them both.
    QVERIFY(!file.readAll().contains("example.com"));

    // Emptying the project box (every sign-in) leaves the lists; logout removes them.
    QVERIFY(QCoro::waitFor(stores.projects->clear()));
    QCOMPARE(book.lists().size(), 1);
    QVERIFY(stores.lists->clear());
    account = u"ben@example.com"_qs; // a new sign-in reads the store again
    QVERIFY(book.lists().isEmpty());
    account = u"ana@example.com"_qs;
    QVERIFY(book.lists().isEmpty());
}

void PitchListTests::editing_orderRenameDeleteAndUndo()
{
    QTemporaryDir home;
    Stores stores(home.path());
    PitchListBook book(stores.lists, [] { return u"ana@example.com"_qs; });
    QSignalSpy changed(&book, &PitchListBook::changed);
    // Five projects go in and three entries come out: the second "a" is a duplicate and the
    // project without an id could never be matched again.
    const QString first = book.create(u"First"_qs,
        { project(u"a"_qs, u"A"_qs), project(u"b"_qs, u"B"_qs), project(u"a"_qs, u"A again"_qs),
            project(QString(), u"No id"_qs), project(u"c"_qs, u"C"_qs) });
    // A name of blanks counts as none. The fallback is "Pitch 1" although another list exists, so
    // the number is not simply the count of lists.
    const QString second = book.create(u"  "_qs);
    QCOMPARE(book.list(second)->name, u"Pitch 1"_qs);

    // Reads the book anew on each call, so it shows the order after the latest edit. The list has
    // to exist at that moment, as the result is dereferenced unchecked.
    auto ids = [&book, &first] {
        QStringList out;
        const auto list = book.list(first);
        for (const PitchEntry &entry : list->entries)
            out.append(entry.uniqueId);
        return out.join(u' ');
    };
    QCOMPARE(ids(), u"a b c"_qs);
    // The second index is the place the entry ends up in: moving 0 to 2 turns "a b c" into "b c
    // a". With three entries, 3 is out of range and refused.
    QVERIFY(book.moveEntry(first, 0, 2));
    QCOMPARE(ids(), u"b c a"_qs);
    QVERIFY(!book.moveEntry(first, 0, 3));
    QVERIFY(!book.addProject(first, project(u"c"_qs, u"C"_qs)));
    QVERIFY(book.addProject(first, project(u"d"_qs, u"D"_qs)));
    // After "d" was added the order is "b c a d", so index 1 takes out "c".
    QVERIFY(book.removeEntry(first, 1));
    QCOMPARE(ids(), u"b a d"_qs);
    // Unlike create(), a rename to blanks is refused instead of falling back to a numbered name. A
    // usable name is trimmed.
    QVERIFY(!book.rename(first, u"   "_qs));
    QVERIFY(book.rename(first, u" Bank "_qs));
    QVERIFY(book.setShowStatus(first, true));

    QVERIFY(book.remove(first));
    QCOMPARE(book.lists().size(), 1);
    QVERIFY(book.undoRemove());
    QCOMPARE(book.lists().first().id, first); // back in its place
    QCOMPARE(book.list(first)->name, u"Bank"_qs);
    QVERIFY(book.list(first)->showStatus);
    QCOMPARE(ids(), u"b a d"_qs);
    // One delete can be undone once; a second undo finds nothing to bring back.
    QVERIFY(!book.undoRemove());
    // Nine edits took effect: two creates, a move, an add, a removed entry, a rename, the status
    // flag, the delete and its undo. The four refused calls must not signal a change.
    QCOMPARE(changed.size(), 9);
}

void PitchListTests::failedWrite_keepsWhatWasStored()
{
    QTemporaryDir home;
    Stores stores(home.path());
    PitchListBook book(stores.lists, [] { return u"ana@example.com"_qs; });
    const QString id = book.create(u"Kept"_qs, { project(u"a"_qs, u"A"_qs) });
    // From here on each append to the box reports failure, while the list created above is already
    // stored.
    stores.pitchBox->setAppendFunction([](QFileDevice &, QByteArrayView) { return qint64(-1); });
    QVERIFY(book.create(u"Lost"_qs).isEmpty());
    QVERIFY(!book.rename(id, u"Renamed"_qs));
    QVERIFY(!book.remove(id));
    QCOMPARE(book.lists().size(), 1);
    QCOMPARE(book.list(id)->name, u"Kept"_qs);
    // A delete that could not be written must not offer an undo, since the list never went away.
    QVERIFY(!book.lastRemoved());
}

void PitchListTests::deck_projectThenScreenshotsThenVideo()
{
    const Deck deck
        = buildDeck({ project(u"a"_qs, u"A"_qs, { u"s1"_qs, u""_qs, u"s2"_qs }, u"v"_qs),
                        project(u"b"_qs, u"B"_qs) },
            { true, false });
    QStringList kinds;
    // Packs a slide into kind number, project id and picture: "1as2" is a slide of kind 1 for
    // project "a" with picture "s2". The empty screenshot gets no slide, and the video slide has
    // no picture.
    for (const Slide &slide : deck.slides)
        kinds.append(QString::number(int(slide.kind)) + slide.project.uniqueId + slide.picture);
    // Project slides show the first screenshot large, and the screenshot slides go on
    // from the second (not the first twice in a row); B has no pictures at all.
    QCOMPARE(kinds, QStringList({ u"0as1"_qs, u"1as2"_qs, u"2a"_qs, u"0b"_qs }));
    // Both numbers count from zero: project "b" is the second project and begins at the fourth
    // slide.
    QCOMPARE(deck.firstSlideOf(1), 3);
    QVERIFY(deck.options.showStatus);
    QVERIFY(!deck.options.showClientName);
}

void PitchListTests::keys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("expected"); // 1-based slide, 0: the show was left

    using K = QList<int>;
    QTest::newRow("forward keys") << K { Qt::Key_Right, Qt::Key_Down, Qt::Key_Space,
        Qt::Key_PageDown } << 5;
    QTest::newRow("back keys") << K { Qt::Key_End, Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp } << 7;
    QTest::newRow("stops at the end") << K { Qt::Key_End, Qt::Key_PageDown, Qt::Key_Right } << 10;
    QTest::newRow("stops at the start") << K { Qt::Key_PageUp, Qt::Key_Left } << 1;
    QTest::newRow("home") << K { Qt::Key_Right, Qt::Key_Right, Qt::Key_Home } << 1;
    QTest::newRow("number and Enter") << K { Qt::Key_7, Qt::Key_Return } << 7;
    QTest::newRow("two digits, keypad Enter") << K { Qt::Key_1, Qt::Key_0, Qt::Key_Enter } << 10;
    // 42 is beyond the ten slides, so the jump is held to the last one; zero is likewise held to
    // the first.
    QTest::newRow("number past the end") << K { Qt::Key_4, Qt::Key_2, Qt::Key_Return } << 10;
    QTest::newRow("zero goes to the first") << K { Qt::Key_End, Qt::Key_0, Qt::Key_Return } << 1;
    QTest::newRow("Enter alone stays") << K { Qt::Key_Right, Qt::Key_Return } << 2;
    // The step goes from slide 1 to 2 and drops the typed 5, so Enter has no number left to act
    // on.
    QTest::newRow("a step forgets digits") << K { Qt::Key_5, Qt::Key_Right, Qt::Key_Return } << 2;
    QTest::newRow("Escape forgets digits first")
        << K { Qt::Key_5, Qt::Key_Escape, Qt::Key_Return } << 1;
    QTest::newRow("Escape leaves") << K { Qt::Key_Right, Qt::Key_Escape } << 0;
    QTest::newRow("other keys are not the show's")
        << K { Qt::Key_A, Qt::Key_F1, Qt::Key_Right } << 2;
}

void PitchListTests::keys()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, expected);
    // Ten slides, starting at index 0, which the table calls slide 1.
    SlideNavigator navigator(10, 0);
    for (int key : keys) {
        if (navigator.press(key) == SlideNavigator::Result::Leave) {
            // Leaving is right only for rows that expect 0. A row that expects 0 but never leaves
            // fails further down, because current() + 1 is at least 1.
            QCOMPARE(expected, 0);
            return;
        }
    }
    QCOMPARE(navigator.current() + 1, expected);
    // Keys with Ctrl or Alt belong to the window.
    QCOMPARE(navigator.press(Qt::Key_Right, Qt::ControlModifier), SlideNavigator::Result::Ignored);
}

QTEST_GUILESS_MAIN(PitchListTests)
#include "pitch_list_tests.moc"
