#include "feature/portfolio/data/favorite_marks_overlay.h"

#include <QTest>

using namespace vellora;

namespace {

// A stored list of three: "a" (a favourite), "b", and one without an id named "Loose".
Json storedList()
{
    const auto project = [](const char *id, const char *name, bool favorite) {
        return Json { { "projectName", name }, { "uniqueId", id }, { "isFavorite", favorite } };
    };
    return Json { { "projects",
                      Json::array({ project("a", "A", true), project("b", "B", false),
                          project("", "Loose", false) }) },
        { "isNewDataFound", true } };
}

QList<bool> marksOf(const Json &map)
{
    QList<bool> marks;
    for (const Json &project : map["projects"])
        marks.append(project["isFavorite"].get<bool>());
    return marks;
}

// The overlay after reading the stored list, as the store service leaves it.
FavoriteMarksOverlay readFromStore()
{
    FavoriteMarksOverlay overlay;
    overlay.rememberIndex(FavoriteIndex::fromStored(storedList()));
    overlay.rememberMarks({});
    return overlay;
}

// Marks one project, from what the overlay knows.
void mark(FavoriteMarksOverlay &overlay, const QString &id, const QString &name, bool favorite)
{
    overlay.markStarted(id, name, favorite, *overlay.index(), *overlay.marks());
}

Json withOverlay(const FavoriteMarksOverlay &overlay)
{
    Json map = storedList();
    overlay.marks()->applyTo(map);
    return map;
}

} // namespace

class FavoriteMarksOverlayTests : public QObject
{
    Q_OBJECT

private slots:
    void marks_lastOneWins_data();
    void marks_lastOneWins();
    void wholeListWritten_foldsTheMarks();
    void failedWrite_forgetsEverything_untilTheOthersAreDone();
    void cleared_knowsThereIsNoList();
};

void FavoriteMarksOverlayTests::marks_lastOneWins_data()
{
    QTest::addColumn<QStringList>("steps"); // "id:name:0|1", in order
    QTest::addColumn<QList<bool>>("expected");

    QTest::newRow("set") << QStringList { u"b:B:1"_qs } << QList<bool> { true, true, false };
    QTest::newRow("unset") << QStringList { u"a:A:0"_qs } << QList<bool> { false, false, false };
    QTest::newRow("set, unset, set again") << QStringList { u"b:B:1"_qs, u"b:B:0"_qs, u"b:B:1"_qs }
                                           << QList<bool> { true, true, false };
    QTest::newRow("by name without an id")
        << QStringList { u":Loose:1"_qs } << QList<bool> { true, false, true };
    QTest::newRow("a name does not reach a project with an id")
        << QStringList { u":B:1"_qs } << QList<bool> { true, false, false };
}

void FavoriteMarksOverlayTests::marks_lastOneWins()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, expected);

    FavoriteMarksOverlay overlay = readFromStore();
    const quint64 version = overlay.listVersion();
    for (const QString &step : steps) {
        const QStringList parts = step.split(u':');
        mark(overlay, parts[0], parts[1], parts[2] == u"1"_qs);
    }
    const Json read = withOverlay(overlay);
    QCOMPARE(marksOf(read), expected);
    QCOMPARE(read.at("isNewDataFound").get<bool>(), false);
    // Marks change no version: a copy of the list read before them is still good with them.
    QCOMPARE(overlay.listVersion(), version);
    const QString last = steps.last();
    QCOMPARE(overlay.index()->holds(last.section(u':', 0, 0), last.section(u':', 1, 1)),
        last != u":B:1"_qs);
}

void FavoriteMarksOverlayTests::wholeListWritten_foldsTheMarks()
{
    FavoriteMarksOverlay overlay = readFromStore();
    QVERIFY(!overlay.listWriteDropsMarks()); // none made, none stored beside the list
    mark(overlay, u"b"_qs, u"B"_qs, true);
    QVERIFY(overlay.listWriteDropsMarks());
    const quint64 version = overlay.listVersion();

    FavoriteIndex next;
    next.add(u"c"_qs, u"C"_qs, true);
    overlay.listStarted(next);
    QVERIFY(overlay.listVersion() != version);
    QVERIFY(overlay.marks()->isEmpty());
    QVERIFY(!overlay.listWriteDropsMarks());
    QCOMPARE(overlay.index()->byId(), (QHash<QString, bool> { { u"c"_qs, true } }));

    // A list whose writer made no index is read for one when first asked.
    overlay.listStarted(std::nullopt);
    QVERIFY(!overlay.knowsIndex());
    overlay.writeSettled(true, false);
    overlay.rememberIndex(next);
    QVERIFY(overlay.knowsIndex());
}

void FavoriteMarksOverlayTests::failedWrite_forgetsEverything_untilTheOthersAreDone()
{
    FavoriteMarksOverlay overlay = readFromStore();
    mark(overlay, u"b"_qs, u"B"_qs, true);
    const quint64 version = overlay.listVersion();

    // The mark did not reach the file, and another write is still on its way: what is read
    // meanwhile may be that one's value and is not kept.
    overlay.writeSettled(false, true);
    QVERIFY(overlay.listVersion() != version);
    QVERIFY(!overlay.knowsIndex());
    QVERIFY(!overlay.marks());
    QVERIFY(overlay.listWriteDropsMarks());
    overlay.rememberIndex(FavoriteIndex::fromStored(storedList()));
    overlay.rememberMarks({});
    QVERIFY(!overlay.knowsIndex());
    QVERIFY(!overlay.marks());

    // Once the rest are done, the box is the truth again.
    overlay.writeSettled(true, false);
    overlay.rememberIndex(FavoriteIndex::fromStored(storedList()));
    overlay.rememberMarks({});
    QVERIFY(overlay.knowsIndex());
    QCOMPARE(marksOf(withOverlay(overlay)), (QList<bool> { true, false, false }));
}

void FavoriteMarksOverlayTests::cleared_knowsThereIsNoList()
{
    FavoriteMarksOverlay overlay = readFromStore();
    mark(overlay, u"a"_qs, u"A"_qs, false);
    overlay.writeSettled(false, true);
    const quint64 version = overlay.listVersion();

    overlay.cleared();
    QVERIFY(overlay.listVersion() != version);
    QVERIFY(overlay.knowsIndex());
    QVERIFY(!overlay.index());
    QVERIFY(overlay.marks()->isEmpty());
    // No longer unsure: what is read now is kept.
    overlay.rememberMarks({});
    QVERIFY(overlay.marks());
}

QTEST_GUILESS_MAIN(FavoriteMarksOverlayTests)
#include "favorite_marks_overlay_tests.moc"
