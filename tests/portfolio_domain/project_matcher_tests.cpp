/*
 * Pins down how ProjectMatcher builds its choice lists and filters projects by a ProjectSelection.
 * QtTest runs a test method once for each row that the _data method of the same name adds, and the
 * method fetches the row's columns by name. The filter rows run over one shared list of four
 * projects, the Unicode rows over three projects of their own. Results are compared as lists of
 * names, so a wrong order fails just as a wrong member does.
 */
#include "feature/portfolio/domain/project_matcher.h"

#include <QTest>

// QtTest carries row values as meta types, so addColumn and QFETCH need the selection type
// declared, at global scope and ahead of their use.
Q_DECLARE_METATYPE(vellora::ProjectSelection)

using namespace vellora;

namespace {

Project project(const QString &name, const QString &domain, const QString &category,
    const QString &technologies, bool isFavorite = false)
{
    Project p;
    p.projectName = name;
    p.domain = domain;
    p.category = category;
    p.technologyFrontEnd = technologies;
    p.isFavorite = isFavorite;
    // Every project has "shop" in its description, so a search that also read descriptions would
    // match all of them and fail the "SHOP" row.
    p.description = u"shop shop shop"_qs;
    return p;
}

// Makes one project per value and sets just the field pointed to, so the same texts can be tried
// as categories, as technologies or as domains.
QList<Project> projectsWith(QString Project::*field, const QStringList &values)
{
    QList<Project> projects;
    for (const QString &value : values) {
        Project p;
        p.*field = value;
        projects.append(p);
    }
    return projects;
}

QStringList names(const QList<Project> &projects)
{
    QStringList result;
    for (const Project &p : projects)
        result.append(p.projectName);
    return result;
}

// Four projects that tell every rule apart.
const QList<Project> &fixture()
{
    // Built once, on the first call, and shared by reference. The near misses are deliberate:
    // "Website" contains "web", "Banking, Retail" contains "Banking", and Shop admin has no
    // domain, category or technology, so it drops out as soon as one of these is selected. The
    // expected lists follow this order.
    static const QList<Project> projects {
        project(u"Online shop"_qs, u"Retail"_qs, u"Web, Android"_qs, u"Flutter, Node"_qs),
        project(u"Bank app"_qs, u"Banking"_qs, u"iOS"_qs, u"Swift"_qs, true),
        project(u"Bank portal"_qs, u"Banking, Retail"_qs, u"Website"_qs, u"React"_qs),
        project(u"Shop admin"_qs, QString(), QString(), QString(), true),
    };
    return projects;
}

} // namespace

class ProjectMatcherTests : public QObject
{
    Q_OBJECT

private slots:
    void choices_data();
    void choices();
    void domainChoices_keepWholeTextsInOrder();
    void filter_data();
    void filter();
    void filter_unicode_data();
    void filter_unicode();
    void filter_keepsOrderAndLeavesInputAlone();
    void technologyMatch_looksAtBothFields();
};

void ProjectMatcherTests::choices_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no projects") << QStringList {} << QStringList { u"All"_qs };
    // The second text adds just "ios": its "android" is already there from the first, where it was
    // written "Android".
    QTest::newRow("lower-cased, first occurrence kept") << QStringList { u"Web, Android"_qs,
        u"android,iOS"_qs } << QStringList { u"All"_qs, u"web"_qs, u"android"_qs, u"ios"_qs };
    // The commas cut this text into four pieces, and "Web" is the one that is not empty after
    // trimming.
    QTest::newRow("blank pieces dropped")
        << QStringList { u" , Web ,,"_qs } << QStringList { u"All"_qs, u"web"_qs };
    QTest::newRow("empty fields skipped")
        << QStringList { QString(), u"  "_qs } << QStringList { u"All"_qs };
    // The leading "All" comes from the matcher. The piece is lower-cased to "all", which differs
    // from it and so is not dropped as a duplicate.
    QTest::newRow("a piece named All is its own choice")
        << QStringList { u"All"_qs } << QStringList { u"All"_qs, u"all"_qs };
    // U+FEFF is not a space to QString::trimmed(), so plain trimming would leave it in front of
    // "web"; it has to be stripped as well.
    QTest::newRow("Unicode blanks and byte-order mark trimmed")
        << QStringList { u"\uFEFF Web\u00A0,\u2003Desktop\u3000"_qs }
        << QStringList { u"All"_qs, u"web"_qs, u"desktop"_qs };
    QTest::newRow("full case mapping")
        << QStringList { u"İOS, ÉTÉ"_qs } << QStringList { u"All"_qs, u"i\u0307os"_qs, u"été"_qs };
}

void ProjectMatcherTests::choices()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expected);

    // Both choice lists must give the same result for the same texts, so each row is checked
    // against both fields.
    QCOMPARE(ProjectMatcher::platformChoices(projectsWith(&Project::category, fields)), expected);
    QCOMPARE(ProjectMatcher::technologyChoices(projectsWith(&Project::technologyFrontEnd, fields)),
        expected);
}

void ProjectMatcherTests::domainChoices_keepWholeTextsInOrder()
{
    // Domains are neither split, trimmed nor lower-cased. Of the six texts the empty one and the
    // repeated "Banking, Retail" go; " health" stays beside "Health", and a domain called "All" is
    // listed again after the leading one.
    const QList<Project> projects = projectsWith(&Project::domain,
        { u"Banking, Retail"_qs, QString(), u"Health"_qs, u"Banking, Retail"_qs, u"All"_qs,
            u" health"_qs });
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(ProjectMatcher::domainChoices(projects),
        (QStringList { u"All"_qs, u"Banking, Retail"_qs, u"Health"_qs, u"All"_qs, u" health"_qs }));
    QCOMPARE(ProjectMatcher::domainChoices({}), QStringList { u"All"_qs });
}

void ProjectMatcherTests::filter_data()
{
    QTest::addColumn<ProjectSelection>("selection");
    QTest::addColumn<QStringList>("expected");

    const QStringList all { u"Online shop"_qs, u"Bank app"_qs, u"Bank portal"_qs,
        u"Shop admin"_qs };
    QTest::newRow("nothing selected") << ProjectSelection {} << all;
    QTest::newRow("search is case-blind and looks at names only") << ProjectSelection { .searchText
        = u"SHOP"_qs } << QStringList { u"Online shop"_qs, u"Shop admin"_qs };
    QTest::newRow("search without a match")
        << ProjectSelection { .searchText = u"xyz"_qs } << QStringList {};
    // Bank portal stays out although its "Banking, Retail" contains the word, because domains are
    // not split into pieces.
    QTest::newRow("domain compares the whole text")
        << ProjectSelection { .domain = u"Banking"_qs } << QStringList { u"Bank app"_qs };
    QTest::newRow("domain is case-sensitive")
        << ProjectSelection { .domain = u"banking"_qs } << QStringList {};
    QTest::newRow("domain All") << ProjectSelection { .domain = u"All"_qs } << all;
    // Online shop has the piece "web"; Bank portal's "Website" merely starts with it and must not
    // match.
    QTest::newRow("platform matches a whole piece")
        << ProjectSelection { .platform = { u"web"_qs } } << QStringList { u"Online shop"_qs };
    QTest::newRow("platform value is lower-cased")
        << ProjectSelection { .platform = { u"IOS"_qs } } << QStringList { u"Bank app"_qs };
    // The blank stays in the selected value, so it equals no trimmed piece. Technologies differ,
    // as the row with " NODE" shows.
    QTest::newRow("platform value is not trimmed")
        << ProjectSelection { .platform = { u" web"_qs } } << QStringList {};
    QTest::newRow("any of several platforms") << ProjectSelection { .platform
        = { u"ios"_qs, u"website"_qs } } << QStringList { u"Bank app"_qs, u"Bank portal"_qs };
    QTest::newRow("All among the platforms passes everything")
        << ProjectSelection { .platform = { u"ios"_qs, u"All"_qs } } << all;
    // The value is trimmed of the blank and U+FEFF and lower-cased to "node", which is a piece of
    // "Flutter, Node".
    QTest::newRow("technology value is normalised") << ProjectSelection { .technology
        = { u" NODE\uFEFF"_qs } } << QStringList { u"Online shop"_qs };
    QTest::newRow("All among the technologies passes everything")
        << ProjectSelection { .technology = { u"All"_qs } } << all;
    QTest::newRow("favourites only") << ProjectSelection { .isFavSelected = true }
                                     << QStringList { u"Bank app"_qs, u"Shop admin"_qs };
    // Online shop is the one project whose whole domain is "Retail", and it is no favourite.
    QTest::newRow("favourites only without a favourite among the rest")
        << ProjectSelection { .domain = u"Retail"_qs, .isFavSelected = true } << QStringList {};
    // Values within one criterion are alternatives, the criteria together are not: "bank" leaves
    // two projects, the platforms keep both, and "react" leaves Bank portal.
    QTest::newRow("every criterion must hold") << ProjectSelection { .searchText = u"bank"_qs,
        .platform = { u"ios"_qs, u"website"_qs },
        .technology = { u"react"_qs } } << QStringList { u"Bank portal"_qs };
}

void ProjectMatcherTests::filter()
{
    QFETCH(ProjectSelection, selection);
    QFETCH(QStringList, expected);

    const ProjectMatcher matcher(selection);
    QCOMPARE(names(matcher.filter(fixture())), expected);
    // With the names lower-cased beforehand, as a list filtered at every keystroke has them.
    QStringList lowerNames;
    // One lower-cased name per project, in the order of the projects, so that the two lists can be
    // read side by side. Both overloads must agree on every row.
    for (const Project &p : fixture())
        lowerNames.append(p.projectName.toLower());
    QCOMPARE(names(matcher.filter(fixture(), lowerNames)), expected);
}

void ProjectMatcherTests::filter_unicode_data()
{
    QTest::addColumn<ProjectSelection>("selection");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("search, accented capitals")
        << ProjectSelection { .searchText = u"ÄRZTE"_qs } << QStringList { u"Ärzte Portal"_qs };
    QTest::newRow("search, capital sharp s lower-cases to ß")
        << ProjectSelection { .searchText = u"STRA\u1E9EE"_qs } << QStringList { u"Straße App"_qs };
    // Full case folding would turn ß into "ss" and find Straße App; lower-casing leaves it alone,
    // so nothing is found.
    QTest::newRow("search, ß is not ss")
        << ProjectSelection { .searchText = u"strasse"_qs } << QStringList {};
    QTest::newRow("search, Kelvin sign lower-cases to k")
        << ProjectSelection { .searchText = u"\u212Aiosk"_qs } << QStringList { u"Kiosk"_qs };
    QTest::newRow("platform with accents") << ProjectSelection { .platform = { u"ÖKOSYSTEM"_qs } }
                                           << QStringList { u"Ärzte Portal"_qs };
    // Accents are compared, not stripped, so "wéb" does not find Kiosk's "Web".
    QTest::newRow("accented choice does not match plain text")
        << ProjectSelection { .platform = { u"wéb"_qs } } << QStringList {};
    QTest::newRow("technology with Unicode blanks") << ProjectSelection { .technology
        = { u"\u00A0qt\uFEFF"_qs } } << QStringList { u"Kiosk"_qs, u"Ärzte Portal"_qs };
}

void ProjectMatcherTests::filter_unicode()
{
    QFETCH(ProjectSelection, selection);
    QFETCH(QStringList, expected);

    // The em space before "Ökosystem" and the blank after it test that pieces of a project's own
    // text are trimmed too.
    const QList<Project> projects {
        project(u"Kiosk"_qs, {}, u"Web"_qs, u"Qt"_qs),
        project(u"Ärzte Portal"_qs, {}, u"Web,\u2003Ökosystem "_qs, u"C++, QT"_qs),
        project(u"Straße App"_qs, {}, u"iOS"_qs, u"Swift"_qs),
    };
    QCOMPARE(names(ProjectMatcher(selection).filter(projects)), expected);
}

void ProjectMatcherTests::filter_keepsOrderAndLeavesInputAlone()
{
    const QList<Project> before = fixture();
    // Swift is asked for before Flutter, yet Online shop comes first: the result follows the
    // projects, not the selected values.
    const QList<Project> result
        = ProjectMatcher({ .technology = { u"swift"_qs, u"flutter"_qs } }).filter(before);
    QCOMPARE(names(result), (QStringList { u"Online shop"_qs, u"Bank app"_qs }));
    QCOMPARE(names(before), names(fixture()));
    QCOMPARE(ProjectMatcher({ .isFavSelected = true }).filter({}).size(), 0);
}

void ProjectMatcherTests::technologyMatch_looksAtBothFields()
{
    Project p = project(u"p"_qs, {}, {}, u"Qt"_qs);
    QVERIFY(ProjectMatcher::matchesTechnology({ u"qt"_qs }, p));
    // The back-end field is still empty here, so "go" has nothing to match until the next line
    // fills it.
    QVERIFY(!ProjectMatcher::matchesTechnology({ u"go"_qs }, p));
    p.technologyBackEnd = u"Go, Rust"_qs;
    QVERIFY(ProjectMatcher::matchesTechnology({ u" GO "_qs }, p));
    // The selected "Web" is lower-cased and equals the second piece. The check after it has
    // "Website" alone, where no whole piece is equal.
    QVERIFY(ProjectMatcher::matchesPlatform({ u"Web"_qs }, u"Website, web"_qs));
    QVERIFY(!ProjectMatcher::matchesPlatform({ u"web"_qs }, u"Website"_qs));
}

// Strings and lists need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(ProjectMatcherTests)
#include "project_matcher_tests.moc"
