/*
 * Checks how portfolio answers are turned from JSON text into records and back, and how strictly
 * the JSON parser itself reads. A listing is read by two routes, parseJson() followed by
 * fromJson(), and readListing() straight from the text; the tests hold both to the same records
 * and the same error messages. The parser is also compared with Json::parse as a reference and fed
 * malformed texts. Qt Test pairs each slot with the _data slot of the same name and runs it once
 * per row, so a new case is usually just a new row.
 */
#include "core/errors.h"
#include "feature/portfolio/data/listing_reader.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/models/project_link_response.h"
#include "network/json_parser.h"
#include "network/json_reader.h"
#include "support/test_support.h"

#include <QTest>

using namespace vellora;

namespace {

// Json::parse throws on malformed text, so this is for well-formed input only; texts that may be
// broken go through parseJson().
Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

// Keys come in the object's own order, not sorted, which is what lets the tests below check the
// order that toJson() writes.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys << QString::fromStdString(key);
    return keys;
}

} // namespace

class ModelsTests : public QObject
{
    Q_OBJECT

private slots:
    void listingAnswer_readsOrFailsWithKeyPath_data();
    void listingAnswer_readsOrFailsWithKeyPath();
    void listingAnswer_valuesAndDefaults();
    void listingAnswer_longListsOfUnevenProjects();
    void isoDates_data();
    void isoDates();
    void toJson_writesTableOrderAndRoundTrips();
    void linkAnswer_requiresEveryField();
    void parser_agreesWithReferenceReader_data();
    void parser_agreesWithReferenceReader();
    void parser_refusesMalformedText_data();
    void parser_refusesMalformedText();
    void parser_namesTheFirstByteThatIsNotUtf8_data();
    void parser_namesTheFirstByteThatIsNotUtf8();
};

// Each row pairs a text with the exact message expected. The message names the wanted type, the
// path with zero-based list indexes, and what was found instead, so a change in wording breaks
// these rows.
void ModelsTests::listingAnswer_readsOrFailsWithKeyPath_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failure"); // "" when the reading succeeds

    // A project that reads without trouble, put in front of a wrong one so that the reported index
    // is not simply 0.
    const QByteArray fine = R"({"_id":"p","name":"Fine"})";
    QTest::newRow("only organization details") << QByteArray(
        R"({"success":true,"data":{"organizationDetails":{"logo":"l.png","lastSyncTime":17}}})")
                                               << QString();
    // A null list is accepted just like an empty one; neither counts as a wrong type.
    QTest::newRow("projects null") << QByteArray(R"({"data":{"projects":null}})") << QString();
    QTest::newRow("projects empty") << QByteArray(R"({"data":{"projects":[]}})") << QString();
    // Keys the models do not know are skipped, whatever their value.
    QTest::newRow("unknown keys and any organizationId")
        << QByteArray(R"({"extra":1,"data":{"projects":[{"organizationId":"o-1","zzz":[]}]}})")
        << QString();
    // Three good projects come first, so the wrong one has index 3.
    QTest::newRow("teamSize a number")
        << QByteArray(R"({"data":{"projects":[)" + fine + ',' + fine + ',' + fine
               + R"(,{"teamSize":5}]}})")
        << u"Expected text at data.projects[3].teamSize, found a whole number"_qs;
    // Whole numbers and fractions are told apart: 17 was accepted in the first row, 1.5 is not.
    QTest::newRow("lastSyncTime a fraction")
        << QByteArray(R"({"data":{"organizationDetails":{"lastSyncTime":1.5}}})")
        << u"Expected a whole number at data.organizationDetails.lastSyncTime, found a fraction"_qs;
    QTest::newRow("createdDate not a date")
        << QByteArray(R"({"data":{"projects":[{"createdDate":"last Tuesday"}]}})")
        << u"Expected an ISO 8601 date at data.projects[0].createdDate, found \"last Tuesday\""_qs;
    // The first entry is fine, so the path must point at the second, index 1.
    QTest::newRow("domain entry not an object")
        << QByteArray(R"({"data":{"projects":[{"domainId":[{"title":"a"},"b"]}]}})")
        << u"Expected an object at data.projects[0].domainId[1], found text"_qs;
    QTest::newRow("nested date in a domain")
        << QByteArray(R"({"data":{"projects":[{"platformId":[{"updatedDate":12}]}]}})")
        << u"Expected an ISO 8601 date at data.projects[0].platformId[0].updatedDate, found a whole number"_qs;
    // Identical list texts may be shared between projects, so this makes sure that a repeated
    // wrong list is still reported at its first place.
    QTest::newRow("the same wrong list twice: the first is named")
        << QByteArray(
               R"({"data":{"projects":[{"domainId":[{"title":1}]},{"domainId":[{"title":1}]}]}})")
        << u"Expected text at data.projects[0].domainId[0].title, found a whole number"_qs;
    // The list is valid as domainId but not as screenShots, whose entries must be text. Having
    // read the same text before must not let it through here.
    QTest::newRow("a right list, then the same text in the wrong place")
        << QByteArray(
               R"({"data":{"projects":[{"domainId":[{"title":"a"}]},{"screenShots":[{"title":"a"}]}]}})")
        << u"Expected text at data.projects[1].screenShots[0], found an object"_qs;
    QTest::newRow("screenShots an object")
        << QByteArray(R"({"data":{"projects":[{"screenShots":{}}]}})")
        << u"Expected a list at data.projects[0].screenShots, found an object"_qs;
    QTest::newRow("screenShots entry a number")
        << QByteArray(R"({"data":{"projects":[{"screenShots":["a",2]}]}})")
        << u"Expected text at data.projects[0].screenShots[1], found a whole number"_qs;
    QTest::newRow("success a text")
        << QByteArray(R"({"success":"true"})") << u"Expected a boolean at success, found text"_qs;
    QTest::newRow("data a list") << QByteArray(R"({"data":[]})")
                                 << u"Expected an object at data, found a list"_qs;
    // At the top level there is no path, so the message leaves out the "at" part.
    QTest::newRow("no value at all") << QByteArray("null") << u"Expected an object, found null"_qs;
    // Read from the text in one pass, a wrong value must still lose to a later repeat of
    // its key, and to a syntax fault anywhere; of several, the first in reading order wins.
    QTest::newRow("repeated key, wrong then right")
        << QByteArray(R"({"data":{"projects":[{"teamSize":5,"teamSize":"5"}]},"data":null})")
        << QString();
    // The last value of a repeated key is the one that counts, so the good "5" does not help.
    QTest::newRow("repeated key, right then wrong")
        << QByteArray(R"({"data":{"projects":[{"teamSize":"5","teamSize":[]}]}})")
        << u"Expected text at data.projects[0].teamSize, found a list"_qs;
    // Three values are wrong here. message is read before data, so it is the one named although it
    // stands last in the text.
    QTest::newRow("reading order, not text order")
        << QByteArray(R"({"data":{"projects":[{"teamSize":1,"_id":2}]},"message":3})")
        << u"Expected text at message, found a whole number"_qs;
    // Bytes count from 0: the object fills bytes 0 to 16, the blank is 17 and the x is 18. The
    // syntax error is reported instead of the wrong type of success.
    QTest::newRow("wrong type, then a syntax fault")
        << QByteArray(R"({"success":"yes"} x)") << u"unexpected text after the value at byte 18"_qs;
}

// Runs one text through both routes. The tree route reports bad syntax through the returned error
// and a wrong type by throwing TypeError; both are compared with the same column.
void ModelsTests::listingAnswer_readsOrFailsWithKeyPath()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failure);
    const auto tree = parseJson(json.toStdString());
    if (!tree) {
        QCOMPARE(tree.error(), failure);
    } else {
        try {
            AllProjectsResponse::fromJson(*tree);
            // Reached only if fromJson() did not throw, so a row that expects a message fails
            // here.
            QCOMPARE(QString(), failure);
        } catch (const TypeError &error) {
            QCOMPARE(error.text(), failure);
        }
    }
    // The reader from the text fails alike, and tells a text that is no JSON apart.
    const auto read = readListing(json.toStdString());
    QCOMPARE(read ? QString() : read.error().message, failure);
    // A text that is JSON but has a wrong type must not be classed as NotJson, and the tree
    // parser's result decides which of the two it is.
    if (!read)
        QCOMPARE(read.error().kind == ListingFailure::Kind::NotJson, !tree);
}

void ModelsTests::listingAnswer_longListsOfUnevenProjects()
{
    // The list's room is worked out from the first projects' size: short ones first, then
    // long ones, then short again, must all be read, in order.
    QByteArray text = R"({"data":{"projects":[)";
    // Projects 0 to 39 are short, 40 to 199 carry descriptions of 440 to 599 characters, and 200
    // to 299 are short again, so a size guessed from the start is wrong in both directions.
    for (int i = 0; i < 300; ++i) {
        if (i > 0)
            text += ',';
        const bool isLong = i >= 40 && i < 200;
        text += R"({"_id":"p-)" + QByteArray::number(i) + '"';
        if (isLong)
            text += R"(,"description":")" + QByteArray(400 + i, 'd') + '"';
        text += '}';
    }
    text += "]}}";
    const auto fromText = readListing(text.toStdString());
    // Must come before the dereferences below, which need a successful reading.
    QVERIFY(fromText);
    QCOMPARE(fromText->data->projects.size(), 300);
    // The id at the last index shows that nothing was dropped or moved; the dump comparison after
    // it covers every field.
    QCOMPARE(fromText->data->projects.at(299).id, u"p-299"_qs);
    QCOMPARE(
        fromText->toJson().dump(), AllProjectsResponse::fromJson(parsed(text)).toJson().dump());
}

// Reads one rich answer by both routes and checks three things: the values, what absent or null
// fields become, and which strings and lists are shared rather than copied.
void ModelsTests::listingAnswer_valuesAndDefaults()
{
    // A reading that fails half-way must not leave anything behind for the next one.
    {
        // The first project is good and uses the same "live" and "Health" texts as the answer
        // below; the second stops the reading, because 0.5 is no whole number.
        const Json failing = parsed(
            R"({"data":{"projects":[{"status":"live","domainId":[{"title":"Health"}]},{"__v":0.5}]}})");
        QVERIFY_THROWS_EXCEPTION(TypeError, AllProjectsResponse::fromJson(failing));
    }
    // The second project repeats only texts of the first. The third repeats its whole domainId
    // list, once under the same key and once under platformId.
    const QByteArray text = R"({
        "message": "Welcome", "success": true,
        "data": {
          "organizationDetails": {"_id": "o", "name": "Org", "logo": "l.png"},
          "projects": [{
            "_id": "p-1", "name": "Atlas", "teamSize": "5", "deleted": false,
            "deletedAt": {"by": "x"}, "__v": 3, "screenShots": ["s1", "s2"],
            "domainId": [{"title": "Health", "createdDate": "2023-09-01T10:11:12.123Z"}],
            "platformId": null, "createdDate": "2024-02-29T23:59:59Z", "status": "live"
          }, {"status": "live", "technologyId": [{"title": "Health"}]},
          {"platformId": [{"title": "Health", "createdDate": "2023-09-01T10:11:12.123Z"}],
           "domainId": [{"title": "Health", "createdDate": "2023-09-01T10:11:12.123Z"}]}]
        }})";
    const auto fromText = readListing(text.toStdString());
    QVERIFY(fromText);
    // Comparing the dumps checks all written fields at once; the checks after it look at what a
    // dump cannot show.
    QCOMPARE(
        fromText->toJson().dump(), AllProjectsResponse::fromJson(parsed(text)).toJson().dump());
    const ProjectsData &first = fromText->data->projects.at(0);
    // constData() gives the address of the characters, so this passes only if both titles share
    // one buffer; equal text is not enough. The two lists differ, as only one has a createdDate,
    // yet the title is still shared.
    QCOMPARE(first.domainId.value(0).title->constData(),
        fromText->data->projects.at(1).technologyId.value(0).title->constData());
    // A catalogue list whose text came before is that list, wherever it comes again.
    const ProjectsData &third = fromText->data->projects.at(2);
    // Here it is the address of the list's own storage, so the whole list is shared and not just
    // its strings.
    QCOMPARE(third.domainId.constData(), first.domainId.constData());
    // Sharing goes by the text of the list and not by its key: platformId gets the storage first
    // read for domainId.
    QCOMPARE(third.platformId.constData(), first.domainId.constData());
    QVERIFY(first.technologyId.isEmpty());
    // The tree route is checked field by field from here on, including its own sharing of strings.
    const auto answer = AllProjectsResponse::fromJson(parsed(text));
    QCOMPARE(answer.message, u"Welcome"_qs);
    QCOMPARE(answer.success, true);
    QVERIFY(answer.data);
    QCOMPARE(answer.data->organizationDetails->logo, u"l.png"_qs);
    // An absent number stays unset and does not become 0.
    QVERIFY(!answer.data->organizationDetails->lastSyncTime);
    QCOMPARE(answer.data->projects.size(), 3);
    const ProjectsData &project = answer.data->projects.first();
    QCOMPARE(project.id, u"p-1"_qs);
    QCOMPARE(project.teamSize, u"5"_qs);
    QVERIFY(!project.organizationId);
    QVERIFY(!project.description);
    QCOMPARE(project.deleted, false);
    // deletedAt takes any JSON value and keeps it as it came, here an object.
    QCOMPARE(project.deletedAt->dump(), R"({"by":"x"})");
    QCOMPARE(project.version, qint64(3));
    QCOMPARE(project.screenShots, (QStringList { u"s1"_qs, u"s2"_qs }));
    // platformId was null and technologyId was missing; both end up as an empty list.
    QVERIFY(project.platformId.isEmpty());
    QVERIFY(project.technologyId.isEmpty());
    // value(0) gives a default entry when the list is empty, so a lost entry fails the comparison
    // instead of reading out of range.
    QCOMPARE(project.domainId.value(0).title, u"Health"_qs);
    // Repeated catalogue texts share one string.
    const ProjectsData &second = answer.data->projects.at(1);
    QCOMPARE(second.technologyId.value(0).title, u"Health"_qs);
    QCOMPARE(second.status, u"live"_qs);
    // Addresses again: both projects must point at the same "live" characters.
    QCOMPARE(second.status->constData(), project.status->constData());
    // Checked apart from the value, since two QDateTime objects with different time specs can be
    // equal when they mean the same instant.
    QCOMPARE(project.createdDate->timeSpec(), Qt::UTC);
    QCOMPARE(*project.createdDate, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC));
}

// Accepted forms carry the moment they must give, refused ones an invalid QDateTime. A text with a
// zone is expected in UTC, one without a zone in local time.
void ModelsTests::isoDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid when the text is no date

    const QDate day(2023, 9, 1);
    QTest::newRow("UTC with fraction")
        << u"2023-09-01T10:11:12.123Z"_qs << QDateTime(day, QTime(10, 11, 12, 123), Qt::UTC);
    // Digits beyond milliseconds are cut off, not rounded: .98765 gives 987, where rounding would
    // give 988.
    QTest::newRow("long fraction")
        << u"2023-09-01T10:11:12.98765Z"_qs << QDateTime(day, QTime(10, 11, 12, 987), Qt::UTC);
    // The offset is subtracted to reach UTC: 10:11:12 less 5:30 is 04:41:12.
    QTest::newRow("offset") << u"2023-09-01T10:11:12+05:30"_qs
                            << QDateTime(day, QTime(4, 41, 12), Qt::UTC);
    // A negative offset is added: 22:00 plus 3:00 passes midnight, so the UTC date is the next
    // day.
    QTest::newRow("negative offset, no colon")
        << u"2023-09-01T22:00:00-0300"_qs << QDateTime(QDate(2023, 9, 2), QTime(1, 0), Qt::UTC);
    QTest::newRow("basic format") << u"20230901T101112z"_qs
                                  << QDateTime(day, QTime(10, 11, 12), Qt::UTC);
    // A date alone means midnight at the start of that day in local time.
    QTest::newRow("date only, local")
        << u"2023-09-01"_qs << QDateTime(day, QTime(0, 0), Qt::LocalTime);
    QTest::newRow("blank separator, minutes")
        << u"2023-09-01 10:11"_qs << QDateTime(day, QTime(10, 11), Qt::LocalTime);
    QTest::newRow("words") << u"last Tuesday"_qs << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    // 2023 is no leap year, so the date is refused and not moved on to 1 March.
    QTest::newRow("no such day") << u"2023-02-29"_qs << QDateTime();
    QTest::newRow("hour 25") << u"2023-09-01T25:00:00Z"_qs << QDateTime();
    QTest::newRow("dangling colon") << u"2023-09-01T10:"_qs << QDateTime();
    QTest::newRow("empty fraction") << u"2023-09-01T10:11:12.Z"_qs << QDateTime();
    // A blank is allowed when a zone follows it; the next row shows that a blank with nothing
    // after it is refused.
    QTest::newRow("blank before the zone")
        << u"2023-09-01T10:11:12 Z"_qs << QDateTime(day, QTime(10, 11, 12), Qt::UTC);
    QTest::newRow("trailing blank") << u"2023-09-01T10:11 "_qs << QDateTime();
    QTest::newRow("trailing text") << u"2023-09-01T10:11:12Z later"_qs << QDateTime();
}

void ModelsTests::isoDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsedDate = parseIsoDateTime(text.toStdString());
    // Covers both outcomes: a refused text must give no value, an accepted one must give one.
    QCOMPARE(parsedDate.has_value(), expected.isValid());
    if (parsedDate) {
        QCOMPARE(*parsedDate, expected);
        // Equality of QDateTime compares instants, so on a machine set to UTC it could not tell
        // local time from UTC. The time spec can.
        QCOMPARE(parsedDate->timeSpec(), expected.timeSpec());
    }
}

// Checks that the written key order is fixed by the models and does not follow the input, that
// absent fields are still written, and that the result can be read again.
void ModelsTests::toJson_writesTableOrderAndRoundTrips()
{
    // The keys are deliberately out of table order and many are left out, so an order or a default
    // copied from the input would show.
    const Json source = parsed(R"({"data":{"organizationDetails":{"lastSyncTime":9,"logo":"l"},
        "projects":[{"status":"live","__v":1,"createdDate":"2023-09-01T10:11:12Z",
        "organizationId":"o","technologyId":[{"title":"Qt","deletedAt":[1]}]}]},"success":false})");
    const AllProjectsResponse answer = AllProjectsResponse::fromJson(source);
    const Json written = answer.toJson();

    QCOMPARE(keysOf(written), (QStringList { u"message"_qs, u"success"_qs, u"data"_qs }));
    QCOMPARE(keysOf(written["data"]), (QStringList { u"projects"_qs, u"organizationDetails"_qs }));
    // _id and name were not in the source, but their keys are written all the same.
    QCOMPARE(keysOf(written["data"]["organizationDetails"]),
        (QStringList { u"_id"_qs, u"name"_qs, u"logo"_qs, u"lastSyncTime"_qs }));
    const Json &project = written["data"]["projects"][0];
    // Joined to one text, so a missing, extra or misplaced key shows up in a single comparison.
    QCOMPARE(keysOf(project).join(u','),
        u"_id,organizationId,orgCode,name,logo,description,domainId,platformId,technologyId,"
        "duration,teamSize,website,videoLink,screenShots,iosAppStoreLink,androidPlayStoreLink,"
        "clientName,clientCountry,status,createdDate,updatedDate,deleted,deletedAt,__v"_qs);
    QCOMPARE(keysOf(project["technologyId"][0]).join(u','),
        u"_id,title,remark,userId,recordType,createdBy,categoryId,status,createdDate,"
        "updatedDate,deleted,deletedAt,__v"_qs);
    // The source had "o" here, yet null is written: the value of organizationId is not carried
    // through.
    QVERIFY(project["organizationId"].is_null());
    QVERIFY(written["message"].is_null());
    // Milliseconds are written even when the source had none, so :12Z comes back as :12.000Z.
    QCOMPARE(project["createdDate"].get<std::string>(), "2023-09-01T10:11:12.000Z");
    // An absent list is written as an empty list, whereas absent single values such as message
    // become null.
    QCOMPARE(project["domainId"].dump(), "[]");
    QCOMPARE(project["technologyId"][0]["deletedAt"].dump(), "[1]");

    // What toJson writes reads back to the same map form.
    QCOMPARE(AllProjectsResponse::fromJson(written).toJson().dump(), written.dump());
}

// Unlike the listing, where fields may be absent, this answer is refused when data is missing or
// success is null.
void ModelsTests::linkAnswer_requiresEveryField()
{
    const auto link = ProjectLinkResponse::fromJson(
        parsed(R"({"message":"Created","success":true,"data":"https://x.example/p/1"})"));
    QCOMPARE(link.success, true);
    QCOMPARE(link.data, u"https://x.example/p/1"_qs);
    QCOMPARE(link.toJson().dump(),
        R"({"message":"Created","success":true,"data":"https://x.example/p/1"})");

    QVERIFY_THROWS_EXCEPTION(
        TypeError, ProjectLinkResponse::fromJson(parsed(R"({"message":"m","success":true})")));
    // Written out by hand because the message matters as well as the exception type. QFAIL ends
    // the test if nothing was thrown.
    try {
        ProjectLinkResponse::fromJson(parsed(R"({"message":"m","success":null,"data":"d"})"));
        QFAIL("a null success was read");
    } catch (const TypeError &error) {
        QCOMPARE(error.text(), u"Expected a boolean at success, found null"_qs);
    }
}

// Valid texts in which two readers could easily differ: number limits, escapes, repeated keys and
// a byte order mark.
void ModelsTests::parser_agreesWithReferenceReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("nested") << QByteArray(R"( {"b":[1,{"c":null}],"a":{"z":true,"y":false}} )");
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t","\u00e9\u4e2d","\ud83d\ude00"])");
    QTest::newRow("raw UTF-8") << QByteArray("[\"h\xC3\xA9llo \xF0\x9F\x98\x80\"]");
    // The long numbers are the largest and smallest signed 64-bit values and the largest unsigned
    // one, the last that still fit a whole number.
    QTest::newRow("numbers") << QByteArray("[0,-0,12,-7,1.5,-2.5e3,1E2,9223372036854775807,"
                                           "-9223372036854775808,18446744073709551615]");
    // One step beyond those limits on either side. Such numbers must be read the way the reference
    // reads them, not wrapped around or refused.
    QTest::newRow("too big for whole numbers")
        << QByteArray("[18446744073709551616,-9223372036854775809]");
    // Too small for a double, yet accepted, while 1e400 in the malformed rows is refused as too
    // large.
    QTest::newRow("tiny fraction") << QByteArray("[1e-400]");
    QTest::newRow("duplicate keys") << QByteArray(R"({"a":1,"b":2,"a":3})");
    QTest::newRow("empty containers") << QByteArray(R"({"a":{},"b":[],"c":""})");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}");
    QTest::newRow("scalar") << QByteArray(" \"text\" ");
    // The index wraps at 70, so k0 to k29 occur twice, the second time with a value higher by 70.
    // With "end" that leaves 71 distinct keys.
    QByteArray large = "{";
    for (int i = 0; i < 100; ++i)
        large += "\"k" + QByteArray::number(i % 70) + "\":" + QByteArray::number(i) + ',';
    large += "\"end\":true}";
    QTest::newRow("large object with duplicates") << large;
}

void ModelsTests::parser_agreesWithReferenceReader()
{
    QFETCH(QByteArray, text);
    const auto mine = parseJson(text.toStdString());
    // The error is read only on failure, since there is none to ask for when parsing succeeded.
    QVERIFY2(mine, mine ? "" : qPrintable(mine.error()));
    const Json reference = Json::parse(text.toStdString());
    QCOMPARE(mine->dump(), reference.dump());
    // A dump does not show how a number is stored: 12 looks the same signed or unsigned. So the
    // types are compared as well, and below for each direct entry of a list.
    QCOMPARE(mine->type(), reference.type());
    if (reference.is_array()) {
        for (size_t i = 0; i < reference.size(); ++i)
            QCOMPARE((*mine)[i].type(), reference[i].type());
    }
}

// Each text breaks one rule of JSON or UTF-8, or exceeds a limit of the parser.
void ModelsTests::parser_refusesMalformedText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("trailing text") << QByteArray("{} x");
    QTest::newRow("leading zero") << QByteArray("[01]");
    QTest::newRow("bare fraction point") << QByteArray("[1.]");
    QTest::newRow("huge number") << QByteArray("[1e400]");
    QTest::newRow("single quotes") << QByteArray("['a']");
    QTest::newRow("unterminated") << QByteArray(R"({"a":"b)");
    // The \n is a real line feed byte in this literal, which JSON allows in a string only as an
    // escape.
    QTest::newRow("control character") << QByteArray("[\"a\nb\"]");
    QTest::newRow("lone surrogate") << QByteArray(R"(["\ud800"])");
    // In a raw literal the backslash and the x reach the parser as they are, and JSON has no \x
    // escape.
    QTest::newRow("bad escape") << QByteArray(R"(["\x41"])");
    // C0 80 spells the zero character in two bytes where one would do, which UTF-8 forbids.
    QTest::newRow("overlong UTF-8") << QByteArray("[\"\xC0\x80\"]");
    QTest::newRow("UTF-8 surrogate") << QByteArray("[\"\xED\xA0\x80\"]");
    // E2 announces three bytes, but the closing quote comes after two.
    QTest::newRow("cut UTF-8") << QByteArray("[\"\xE2\x82\"]");
    QTest::newRow("bad literal") << QByteArray("[nul]");
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})");
    // A hundred thousand open lists must end in an ordinary error and not use up the stack.
    QTest::newRow("too deep") << QByteArray(100000, '[');
}

// Only asks for a refusal with some message; the wording for bad UTF-8 is checked in the next
// test.
void ModelsTests::parser_refusesMalformedText()
{
    QFETCH(QByteArray, text);
    const auto result = parseJson(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY(!result);
    QVERIFY(!result.error().isEmpty());
}

// The number is the zero-based position of the first byte of the bad sequence, counted in the raw
// text with brackets and quotes included.
void ModelsTests::parser_namesTheFirstByteThatIsNotUtf8_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("byte");
    QTest::newRow("stray continuation") << QByteArray("[\"ab\x80\"]") << 4;
    // The valid two-byte character takes bytes 2 and 3, so the count must be in bytes: counting
    // characters would give 3.
    QTest::newRow("overlong after a good one") << QByteArray("[\"\xC3\xA9\xC0\x80\"]") << 4;
    // The sequence breaks off at the quote, byte 5, but the byte named is 3, where it began.
    QTest::newRow("cut at the quote") << QByteArray("[\"x\xE2\x82\"]") << 3;
    // The escape takes two bytes in the text, 2 and 3, though it yields one character; positions
    // follow the text and not the decoded string.
    QTest::newRow("surrogate after an escape") << QByteArray("[\"\\n\xED\xA0\x80\"]") << 4;
    // F4 90 80 80 would be U+110000, one past the last code point. The six bytes before it are the
    // brace, the quoted key, the colon and the opening quote.
    QTest::newRow("beyond U+10FFFF") << QByteArray("{\"k\":\"\xF4\x90\x80\x80\"}") << 6;
}

void ModelsTests::parser_namesTheFirstByteThatIsNotUtf8()
{
    QFETCH(QByteArray, text);
    QFETCH(int, byte);
    const auto result = parseJson(std::string_view(text.constData(), size_t(text.size())));
    QVERIFY(!result);
    QCOMPARE(result.error(), u"invalid UTF-8 at byte "_qs + QString::number(byte));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include has to stay because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ModelsTests)
#include "models_tests.moc"
