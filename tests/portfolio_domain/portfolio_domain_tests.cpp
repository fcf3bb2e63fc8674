/*
 * Checks how projects turn into JSON and back, and how strictly stored data is read. The tests
 * start from one fully filled project, write it, read it again and compare the result with what
 * should survive. Absent or null project fields fall back to defaults, while values of a wrong
 * type must throw TypeError. The last test covers the list around the projects, whose flag for new
 * data is written but comes back as false.
 */
#include "core/errors.h"
#include "feature/portfolio/domain/project_data_model.h"

#include <QFloat16>
#include <QTest>

using namespace vellora;

// Test data columns and QFETCH carry their values by metatype, so Json needs to be one.
Q_DECLARE_METATYPE(vellora::Json)

namespace {

// Fills each text field with a value of its own, so that a mix-up of two fields shows in a
// comparison. isFavorite is left at its default, false. Back-end technology, case study and test
// hold text that is written but not read back.
Project sample()
{
    Project project;
    project.projectName = QStringLiteral("Atlas");
    project.uniqueId = QStringLiteral("64b7f0c2a1");
    project.country = QStringLiteral("Norway");
    project.category = QStringLiteral("Web app, iOS");
    project.clientName = QStringLiteral("Fjord AS");
    project.technologyFrontEnd = QStringLiteral("Flutter, React");
    project.technologyBackEnd = QStringLiteral("ignored on reading");
    project.domain = QStringLiteral("Travel");
    project.description = QStringLiteral("Bookings – with “quotes” and ü");
    project.teamSize = QStringLiteral("7");
    project.status = QStringLiteral("Completed");
    project.galleryVideo = QStringLiteral("https://cdn.example/v.mp4");
    project.caseStudy = QStringLiteral("ignored too");
    project.androidUrl = QStringLiteral("https://play.example/atlas");
    project.galleryScreenshot = { QStringLiteral("https://cdn.example/1.png"),
        QStringLiteral("https://cdn.example/2.png") };
    project.webUrl = QStringLiteral("https://atlas.example");
    project.iosUrl = QStringLiteral("https://apps.example/atlas");
    project.featuredImage = QStringLiteral("https://cdn.example/logo.png");
    project.duration = QStringLiteral("6 months");
    project.test = QStringLiteral("and this");
    return project;
}

} // namespace

class PortfolioDomainTests : public QObject
{
    Q_OBJECT

private slots:
    void toJson_allFieldsInOrder();
    void copyWith_changesOnlyTheMark();
    void fromJson_roundTripDropsTheUnreadFields();
    void fromJson_defaults_data();
    void fromJson_defaults();
    void fromJson_wrongTypes_data();
    void fromJson_wrongTypes();
    void fromStored_readsTheList();
};

void PortfolioDomainTests::toJson_allFieldsInOrder()
{
    const Json map = sample().toJson();
    QStringList keys;
    // Collects the keys in iteration order, so the comparison also fixes the order in which they
    // are written. A map sorted by key would fail here, as androidUrl would come first.
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys,
        QStringLiteral(
            "projectName,uniqueId,country,category,clientName,technologyFrontEnd,"
            "technologyBackEnd,domain,description,teamSize,status,galleryVideo,caseStudy,"
            "androidUrl,galleryScreenshot,webUrl,iosUrl,featuredImage,duration,test,isFavorite")
            .split(u','));
    QCOMPARE(map["galleryScreenshot"],
        Json::array({ "https://cdn.example/1.png", "https://cdn.example/2.png" }));
    QCOMPARE(map["isFavorite"], Json(false));
    // The dash, the curly quotes and the umlaut must pass through the conversion to UTF-8
    // unharmed.
    QCOMPARE(map["description"], Json("Bookings – with “quotes” and ü"));
}

void PortfolioDomainTests::copyWith_changesOnlyTheMark()
{
    const Project original = sample();
    const Project marked = original.copyWith(true);
    QVERIFY(marked.isFavorite);
    QVERIFY(!original.isFavorite);
    // Undoing the mark by hand must give the original again, which proves that copyWith() touched
    // no other field.
    Project unmarked = marked;
    unmarked.isFavorite = false;
    QCOMPARE(unmarked, original);
    QCOMPARE(
        marked.toJson().dump().size(), original.toJson().dump().size() - 1); // "false" -> "true"
}

void PortfolioDomainTests::fromJson_roundTripDropsTheUnreadFields()
{
    // Marked as favourite, so that the flag differs from its default and a reader that ignored it
    // would be noticed.
    Project expected = sample().copyWith(true);
    const Project read = Project::fromJson(expected.toJson());
    // These are cleared after the JSON was made, so the written text did contain them and it is
    // the reader that leaves them out.
    expected.technologyBackEnd.clear();
    expected.caseStudy.clear();
    expected.test.clear();
    QCOMPARE(read, expected);
}

// Each row gives a map and the three values expected from it. Null counts as absent, and a number
// for teamSize becomes text without padding: 12 gives "12" and 2.5 gives "2.5".
void PortfolioDomainTests::fromJson_defaults_data()
{
    QTest::addColumn<Json>("map");
    QTest::addColumn<QString>("teamSize");
    QTest::addColumn<QStringList>("screenshots");
    QTest::addColumn<bool>("isFavorite");
    QTest::newRow("empty map") << Json::object() << QString() << QStringList() << false;
    QTest::newRow("nulls") << Json { { "teamSize", nullptr }, { "galleryScreenshot", nullptr },
        { "isFavorite", nullptr } }
                           << QString() << QStringList() << false;
    QTest::newRow("teamSize 12") << Json { { "teamSize", 12 } } << QStringLiteral("12")
                                 << QStringList() << false;
    QTest::newRow("teamSize 2.5") << Json { { "teamSize", 2.5 } } << QStringLiteral("2.5")
                                  << QStringList() << false;
    QTest::newRow("no isFavorite, screenshots")
        << Json { { "galleryScreenshot", { "a" } } } << QString()
        << QStringList { QStringLiteral("a") } << false;
    QTest::newRow("no galleryScreenshot, favourite")
        << Json { { "isFavorite", true } } << QString() << QStringList() << true;
}

void PortfolioDomainTests::fromJson_defaults()
{
    QFETCH(Json, map);
    QFETCH(QString, teamSize);
    QFETCH(QStringList, screenshots);
    QFETCH(bool, isFavorite);
    const Project project = Project::fromJson(map);
    // No row sets projectName, so this covers the default of a plain text field each time.
    QCOMPARE(project.projectName, QString());
    QCOMPARE(project.teamSize, teamSize);
    QCOMPARE(project.galleryScreenshot, screenshots);
    QCOMPARE(project.isFavorite, isFavorite);
}

// Rows go from the outside in: the stored value, the list, one project, then single fields. Unlike
// teamSize, projectName does not accept a number, and the text "true" is no substitute for a
// boolean.
void PortfolioDomainTests::fromJson_wrongTypes_data()
{
    QTest::addColumn<Json>("stored");
    // Wraps one project in an otherwise valid stored value, so the fault under test is the sole
    // cause of the exception.
    const auto withProject = [](const Json &project) {
        return Json { { "projects", Json::array({ project }) }, { "isNewDataFound", false } };
    };
    QTest::newRow("stored value not a map") << Json::array();
    // The list itself has no default: without it reading fails, although an empty list is accepted
    // in fromStored_readsTheList().
    QTest::newRow("projects absent") << Json { { "isNewDataFound", true } };
    QTest::newRow("projects not a list") << Json { { "projects", Json::object() } };
    QTest::newRow("project not a map") << withProject("Atlas");
    QTest::newRow("text field a number") << withProject(Json { { "projectName", 5 } });
    QTest::newRow("screenshots a text") << withProject(Json { { "galleryScreenshot", "a.png" } });
    QTest::newRow("screenshot not a text")
        << withProject(Json { { "galleryScreenshot", { "a.png", 3 } } });
    QTest::newRow("isFavorite a text") << withProject(Json { { "isFavorite", "true" } });
}

void PortfolioDomainTests::fromJson_wrongTypes()
{
    QFETCH(Json, stored);
    QVERIFY_THROWS_EXCEPTION(TypeError, ProjectDataModel::fromStored(stored));
}

void PortfolioDomainTests::fromStored_readsTheList()
{
    // Both records share name and id and differ in the mark alone, which shows whether reading
    // keeps them apart and in order.
    ProjectDataModel model { { sample(), sample().copyWith(true) }, true };
    const Json stored = model.toJson();
    QCOMPARE(stored["isNewDataFound"], Json(true));

    const ProjectDataModel read = ProjectDataModel::fromStored(stored);
    // The model was written with true, so false here shows that the stored flag is not taken over.
    QVERIFY(!read.isNewDataFound);
    QCOMPARE(read.projects.size(), 2); // the same name twice: two records
    QVERIFY(!read.projects[0].isFavorite);
    QVERIFY(read.projects[1].isFavorite);
    QCOMPARE(read.projects[0].projectName, read.projects[1].projectName);

    const ProjectDataModel empty
        = ProjectDataModel::fromStored(Json { { "projects", Json::array() } });
    QVERIFY(empty.projects.isEmpty());

    // Replacing the projects keeps the flag of the model that was copied.
    const ProjectDataModel copy = model.copyWith({ sample() });
    QVERIFY(copy.isNewDataFound);
    QCOMPARE(copy.projects.size(), 1);
}

// Runs without an application object, so tests added here can't use an event loop or widgets.
QTEST_APPLESS_MAIN(PortfolioDomainTests)
#include "portfolio_domain_tests.moc"
