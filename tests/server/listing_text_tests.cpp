// The listing's answer, built in the process from a real database: its text against the
// record-by-record writer it replaced, for values that need escaping, and what a
// synchronisation with "lastSyncTime" gets back. On SQLite, and on PostgreSQL when
// VELLORA_TEST_DATABASE=postgresql.

#include "api/api_handlers.h"
#include "base/json.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"
#include "support/throwaway_postgres.h"
#include "test_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <nlohmann/json.hpp>

using namespace vellora::server;
using vellora::Json;

namespace {

// The listing's projects as the server wrote them from records, before the answer was
// written from the rows: the yardstick for the text that replaced it.
class RecordListingWriter final
{
public:
    // The organisation's record, the media library and the names are kept by reference, so they
    // must outlive the writer. The organisation itself is only read here: its id and code are
    // escaped once, because they recur in each project and term.
    RecordListingWriter(const Organization &organization, const QByteArray &organizationRecord,
        const MediaLibrary &media, const MediaNames &names)
        : m_organizationRecord(organizationRecord)
        , m_media(media)
        , m_names(names)
        , m_orgId(jsonString(organization.id))
        , m_orgCode(jsonString(organization.code))
    {
    }

    // Commas go in front of each project but the first, so an empty list comes out as "[]".
    QByteArray projects(const QList<Project> &projects)
    {
        QByteArray out = "[";
        for (qsizetype i = 0; i < projects.size(); ++i) {
            if (i > 0)
                out += ',';
            project(out, projects.at(i));
        }
        return out + ']';
    }

    // Works on the UTF-8 bytes, not on characters. Each byte of a multi-byte character is 0x80 or
    // above, so it reaches the default case and is copied unchanged; only quotes, backslashes and
    // control bytes are rewritten.
    static QByteArray jsonString(const QString &text)
    {
        QByteArray out = "\"";
        for (const char c : text.toUtf8()) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (uchar(c) < 0x20)
                    out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
                else
                    out += c;
            }
        }
        return out + '"';
    }

private:
    // Returns the time in UTC with its quotes already on: -1 becomes "1969-12-31T23:59:59.999Z"
    // and 951782400000 becomes "2000-02-29T00:00:00.000Z". Qt's ISO format has no text for a year
    // past 9999, so such a time becomes an empty JSON string.
    static QByteArray time(qint64 ms)
    {
        return '"'
            + QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1()
            + '"';
    }

    // Only the id, title, kind and creation time come from the term. The organisation's id stands
    // as both user and creator, and the creation time serves as the update time too.
    QByteArray term(const Term &term) const
    {
        const QByteArray created = time(term.createdMs);
        return "{\"_id\":" + jsonString(term.id) + ",\"title\":" + jsonString(term.title)
            + ",\"remark\":\"\",\"userId\":" + m_orgId + ",\"recordType\":" + jsonString(term.kind)
            + ",\"createdBy\":" + m_orgId + ",\"categoryId\":\"\",\"status\":\"active\","
            + "\"createdDate\":" + created + ",\"updatedDate\":" + created
            + ",\"deleted\":false,\"deletedAt\":null,\"__v\":0}";
    }

    // The brackets are written even for an empty list, so a project without platforms gets "[]"
    // and not null.
    void terms(QByteArray &out, const QList<Term> &list) const
    {
        out += '[';
        for (qsizetype i = 0; i < list.size(); ++i)
            out += (i > 0 ? "," : "") + term(list.at(i));
        out += ']';
    }

    // A reference that resolves to nothing still yields a JSON string, the empty one. Screenshots
    // don't go through here, because an unresolved one is dropped from its array instead.
    QByteArray resolved(const QString &reference) const
    {
        return jsonString(m_media.resolve(reference, m_names));
    }

    // The order of the keys is part of what is compared, so moving a field here makes the
    // comparison fail. The organisation's record is finished JSON and goes in as an object,
    // without escaping.
    void project(QByteArray &out, const Project &project) const
    {
        out += "{\"_id\":" + jsonString(project.id) + ",\"organizationId\":" + m_organizationRecord
            + ",\"orgCode\":" + m_orgCode + ",\"name\":" + jsonString(project.name)
            + ",\"logo\":" + resolved(project.logo)
            + ",\"description\":" + jsonString(project.description) + ",\"domainId\":";
        terms(out, project.domains);
        out += ",\"platformId\":";
        terms(out, project.platforms);
        out += ",\"technologyId\":";
        terms(out, project.technologies);
        out += ",\"duration\":" + jsonString(project.duration) + ",\"teamSize\":"
            + jsonString(project.teamSize) + ",\"website\":" + jsonString(project.website)
            + ",\"videoLink\":" + resolved(project.video) + ",\"screenShots\":[";
        // A flag rather than the index decides on the comma, because screenshots can be skipped:
        // if the first one had no address, a test on the index would leave a comma right after the
        // bracket.
        bool first = true;
        for (const QString &shot : project.screenshots) {
            const QString address = m_media.resolve(shot, m_names);
            if (address.isEmpty())
                continue;
            out += (first ? "" : ",") + jsonString(address);
            first = false;
        }
        out += "],\"iosAppStoreLink\":" + jsonString(project.iosAppStoreLink)
            + ",\"androidPlayStoreLink\":" + jsonString(project.androidPlayStoreLink)
            + ",\"clientName\":" + jsonString(project.clientName) + ",\"clientCountry\":"
            + jsonString(project.clientCountry) + ",\"status\":" + jsonString(project.status)
            + ",\"createdDate\":" + time(project.createdMs) + ",\"updatedDate\":"
            + time(project.updatedMs) + ",\"deleted\":false,\"deletedAt\":null,\"__v\":"
            + QByteArray::number(project.version) + '}';
    }

    const QByteArray &m_organizationRecord;
    const MediaLibrary &m_media;
    const MediaNames &m_names;
    // This and the code below are finished JSON strings, escaped and with their quotes, so they
    // are joined in as they stand.
    const QByteArray m_orgId;
    const QByteArray m_orgCode;
};

// Outside the Basic Multilingual Plane: two UTF-16 units in a QString, four bytes in UTF-8. It
// catches code that treats one unit as one character.
const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // 😀

// One project that reaches the writer's escapes and its cases for missing files. Platforms are
// left unset on purpose: the test expects an empty array for them.
ImportProject awkwardProject()
{
    ImportProject p;
    p.id = u"p-awkward"_qs;
    p.name = u"He said \"hi\" \\ then left"_qs;
    p.logo = u"logo-1.png"_qs; // in the folder
    p.description = u"line one\nline two\r\n\ttabbed \u0001 \u001f \b \f "_qs + emoji
        + u" caf\u00e9 \u4e2d\u6587 \u2028 end"_qs;
    p.domains = { u"Health \"care\""_qs, u"Fin\\tech"_qs };
    p.technologies = { u"Qt"_qs, emoji + u" Emoji"_qs };
    p.duration = u"3\u00bd months"_qs;
    p.teamSize = u"7"_qs;
    p.website = u"https://x.example/?q=\"a\"&b=\\"_qs;
    p.video = u"missing.mp4"_qs; // named, but not in the folder
    // Two of the four survive: shot-1.png, which exists in the folder, and the address with the
    // upper-case scheme. The tests count on that number.
    p.screenshots = { u"shot-1.png"_qs, u"missing.png"_qs, u"HTTPS://Cdn.Example.com/Shot.png"_qs,
        u"https://cdn.example.com/a b.png"_qs };
    p.iosAppStoreLink = u"https://apps.example.com/ios/1"_qs;
    p.clientName = u"Client </script>"_qs;
    p.clientCountry = u"Cura\u00e7ao"_qs;
    p.status = u"Live"_qs;
    p.createdMs = -1; // the last millisecond of 1969
    p.fingerprint = u"1"_qs;
    return p;
}

// The tests pick projects by position: in the first organisation 0 is p-awkward, 1 is p-empty and
// 2 is p-addresses. Reordering or inserting projects here means changing those indexes. Each call
// builds a fresh copy, so a test may alter its own.
QList<ImportOrganization> fixture()
{
    ImportProject empty;
    empty.id = u"p-empty"_qs;
    empty.name = u"Nothing else"_qs;
    empty.createdMs = 951782400000; // 2000-02-29
    empty.fingerprint = u"2"_qs;

    ImportProject addresses;
    addresses.id = u"p-addresses"_qs;
    addresses.name = emoji;
    addresses.logo = u"https://cdn.example.com/logo.png"_qs;
    addresses.video = u"http://example.com:8080/v.mp4?x=1#t"_qs;
    addresses.screenshots = { u"https://xn--bcher-kva.example/b.png"_qs,
        u"https://-bad-.example/c.png"_qs, u"https://cdn.example.com/s/1.png"_qs };
    // The same term as in the first project, so one title is used by two projects of the
    // organisation.
    addresses.domains = { u"Health \"care\""_qs };
    addresses.platforms = { u"Android"_qs, u"iOS"_qs };
    // The first millisecond past the four-digit years, which tests that both writers treat a date
    // outside the ISO format's range alike.
    addresses.createdMs = 253402300800000; // the year 10000
    addresses.fingerprint = u"3"_qs;

    ImportOrganization organization { u"Quote \"Org\" \\ Ltd"_qs, u"Q\"1"_qs, u"org-logo.png"_qs,
        { awkwardProject(), empty, addresses } };
    ImportOrganization other { u"Other"_qs, u"O"_qs, {}, { empty } };
    // The project is a copy of p-empty. Without an id of its own, the update by id in the
    // malformed UTF-8 test could not tell the two apart.
    other.projects[0].id = u"p-other"_qs;
    return { organization, other };
}

} // namespace

// All tests share one store, filled once in initTestCase. A test that changes a row must put it
// back, because the ones after it read the same projects.
class ListingTextTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void answer_meansWhatTheRecordWriterWrote();
    void malformedUtf8_inARow_staysValidJson();
    void webAddresses_areToldApartAsTheUrlParserDoes_data();
    void webAddresses_areToldApartAsTheUrlParserDoes();
    void lastSyncTime_listsOnlyWhenSomethingChanged_data();
    void lastSyncTime_listsOnlyWhenSomethingChanged();

private:
    // The answer to a listing request, parsed, with its status.
    std::pair<int, Json> listing(const Json &extra = Json::object());
    void import(const QList<ImportOrganization> &organizations);

    // The order of these members matters: they are destroyed from last to first, so the store goes
    // before the PostgreSQL server it talks to, and the directory with the database and media goes
    // last.
    QTemporaryDir m_dir;
    std::unique_ptr<vellora::test::ThrowawayPostgres> m_postgres;
    std::unique_ptr<PortfolioStore> m_store;
    std::unique_ptr<MediaLibrary> m_media;
    std::unique_ptr<ApiShared> m_shared;
    std::unique_ptr<PortfolioApi> m_api;
    // The access code belongs to the first organisation of the fixture, so each listing is that
    // organisation's; the second one is there to show that its changes don't count.
    QString m_code;
    QString m_orgId;
};

// The order is database, media files, import, access code, API, as each step uses what the ones
// before it made. On SQLite the url stays empty and the store is placed by the temporary directory
// alone.
void ListingTextTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString url;
    if (qgetenv("VELLORA_TEST_DATABASE") == "postgresql") {
        // A skip in initTestCase skips all the tests of the class, not just this function.
        if (vellora::test::ThrowawayPostgres::binaries().isEmpty())
            QSKIP("PostgreSQL's initdb is not installed; these tests run on SQLite only");
        m_postgres = std::make_unique<vellora::test::ThrowawayPostgres>();
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
        const QString failed = vellora::test::createPostgresDatabase(*m_postgres, u"listing"_qs);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        url = m_postgres->url(u"listing"_qs);
    }
    auto target = parseDatabaseUrl(url, m_dir.path());
    QVERIFY(target);
    auto opened = PortfolioStore::open(*target);
    // The message may be evaluated even when the check passes, and there is no error to read then,
    // hence the conditional. The other checks of this kind do the same.
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().message));
    m_store = std::move(*opened);

    const QString folder = m_dir.filePath(u"media"_qs);
    QVERIFY(QDir().mkpath(folder));
    // Exactly the files that the fixture names and expects to be found. The "missing" ones must
    // not be added here. Their content doesn't matter to these tests.
    for (const QString &name : { u"org-logo.png"_qs, u"logo-1.png"_qs, u"shot-1.png"_qs }) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not really a picture");
    }
    m_media = std::make_unique<MediaLibrary>(folder);
    // The API and the record writer both resolve through this one library, so the address chosen
    // here appears alike on both sides of the comparison.
    m_media->setPublicUrl(QUrl(u"https://localhost:9002"_qs));
    m_media->setFilesInDatabase(m_store->isPostgres());
    if (m_store->isPostgres()) {
        // With PostgreSQL the library is told that files live in the database, so the same three
        // are stored there as well.
        auto stored = m_store->media().storeMediaFiles(
            folder, { u"org-logo.png"_qs, u"logo-1.png"_qs, u"shot-1.png"_qs });
        QVERIFY2(stored, stored ? "" : qPrintable(stored.error().message));
    }
    import(fixture());

    auto organization = m_store->portfolio().organizationByName(u"Quote \"Org\" \\ Ltd"_qs);
    // Two questions in one: whether the query worked, and whether it found an organisation. That
    // is why the value is reached through two dereferences below.
    QVERIFY(organization && *organization);
    m_orgId = (**organization).id;
    auto code = m_store->codes().addAccessCode(m_orgId, {});
    QVERIFY(code);
    m_code = *code;
    m_shared = std::make_unique<ApiShared>();
    m_api = std::make_unique<PortfolioApi>(*m_store, *m_media, *m_shared);
}

void ListingTextTests::cleanupTestCase()
{
    // The API is built on the store, so it goes first. A PostgreSQL server, if there is one, is
    // still held by its member while the store closes.
    m_api.reset();
    m_store.reset();
}

void ListingTextTests::import(const QList<ImportOrganization> &organizations)
{
    auto imported = m_store->portfolio().importOrganizations(organizations);
    QVERIFY2(imported, imported ? "" : qPrintable(imported.error().message));
}

// Calls the handler directly, with no HTTP between. Keys in the extra object are added to the
// request, or replace those already there.
std::pair<int, Json> ListingTextTests::listing(const Json &extra)
{
    Json request { { "accessCode", vellora::toStdString(m_code) }, { "deviceId", nullptr } };
    for (const auto &[key, value] : extra.items())
        request[key] = value;
    const ApiResponse answer = m_api->listing(QByteArray::fromStdString(request.dump()));
    // The handler returns its text in two pieces, and only the two joined make a complete JSON
    // document.
    const QByteArray text = answer.body + answer.tail;
    // The last argument turns exceptions off: text that doesn't parse gives a discarded value,
    // which a test can check for with is_discarded().
    return { answer.status, Json::parse(text.begin(), text.end(), nullptr, false) };
}

// Takes the listing's answer, reads the same projects back as records through a shared link,
// writes those with RecordListingWriter and compares the two after parsing. Differences in how a
// character is escaped therefore don't count, but differences in value or key order do.
void ListingTextTests::answer_meansWhatTheRecordWriterWrote()
{
    const auto [status, answer] = listing();
    QCOMPARE(status, 200);
    QVERIFY(!answer.is_discarded());
    const Json &projects = answer["data"]["projects"];
    QCOMPARE(projects.size(), std::size_t(3));

    // The records of the same projects, through a link to all of them in the listing's
    // order.
    auto code = m_store->codes().findAccessCode(m_code);
    QVERIFY(code && *code);
    QStringList ids;
    for (const Json &project : projects)
        ids.append(vellora::toQString(project["_id"].get<std::string>()));
    auto token = m_store->links().createLink(**code, ids);
    QVERIFY(token);
    auto shared = m_store->links().sharedPortfolio(*token);
    QVERIFY(shared);
    // Used twice: whole, as each project's "organizationId", and reopened at its end as
    // "organizationDetails".
    const QByteArray organization = QByteArray::fromStdString(Json {
        { "_id", vellora::toStdString(shared->organization.id) },
        { "name", vellora::toStdString(shared->organization.name) },
        { "logo",
            vellora::toStdString(m_media->resolve(shared->organization.logo,
                shared->mediaNames)) } }.dump());
    RecordListingWriter writer(shared->organization, organization, *m_media, shared->mediaNames);
    QByteArray expectedText = R"({"message":"Projects fetched successfully","success":true,)"
                              R"("data":{"projects":)"
        + writer.projects(shared->projects) + R"(,"organizationDetails":)";
    // Cutting the last brace lets "lastSyncTime" join the same object. Of the three braces added,
    // the first closes that object, the second "data", the third the answer. The time is copied
    // from the answer itself, since it differs at each run, so this comparison doesn't test it.
    expectedText += organization.chopped(1) + R"(,"lastSyncTime":)"
        + QByteArray::number(answer["data"]["organizationDetails"]["lastSyncTime"].get<qint64>())
        + "}}}";
    const Json expected = Json::parse(expectedText.begin(), expectedText.end(), nullptr, false);
    QVERIFY(!expected.is_discarded());
    // Ordered objects: the keys' order counts too.
    QCOMPARE(QString::fromStdString(answer.dump(1)), QString::fromStdString(expected.dump(1)));

    // What the fixture is there for, in the answer itself.
    const Json &awkward = projects[0];
    // Compared with the fixture and not with the record writer, so that a mistake made alike by
    // both writers would still show.
    QCOMPARE(vellora::toQString(awkward["name"].get<std::string>()), awkwardProject().name);
    QCOMPARE(vellora::toQString(awkward["description"].get<std::string>()),
        awkwardProject().description);
    QCOMPARE(awkward["screenShots"].size(), std::size_t(2)); // the missing file and "a b" left out
    QVERIFY(awkward["videoLink"] == Json(""));
    QVERIFY(awkward["deletedAt"].is_null());
    QVERIFY(awkward["platformId"].is_array() && awkward["platformId"].empty());
    QVERIFY(awkward["createdDate"] == Json("1969-12-31T23:59:59.999Z"));
    QVERIFY(projects[1]["screenShots"].empty());
    QVERIFY(projects[1]["createdDate"] == Json("2000-02-29T00:00:00.000Z"));
}

void ListingTextTests::malformedUtf8_inARow_staysValidJson()
{
    if (m_store->isPostgres())
        QSKIP("PostgreSQL refuses malformed UTF-8 itself");
    // Only a hand-made change to the database can put such bytes there.
    const auto setClient = [&](const char *value) {
        // The connection and the query are local to the lambda, so both are gone when it returns.
        // Only then may removeDatabase be called, which in turn frees the name for the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"listing-by-hand"_qs);
        db.setDatabaseName(QDir(m_dir.path()).filePath(u"portfolio.db"_qs));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        // The value is put in as an SQL expression, not as a quoted string, which lets the caller
        // pass a CAST of raw bytes.
        QVERIFY2(query.exec(u"UPDATE projects SET client_name = "_qs + QString::fromLatin1(value)
                     + u" WHERE id = 'p-empty'"_qs),
            qPrintable(query.lastError().text()));
    };
    setClient("CAST(X'41FF42E282' AS TEXT)"); // "A", a stray byte, "B", a cut sequence
    QSqlDatabase::removeDatabase(u"listing-by-hand"_qs);
    ApiShared shared; // the kept listing does not know of the change
    PortfolioApi api(*m_store, *m_media, shared);
    const ApiResponse answer = api.listing(
        QByteArray::fromStdString(Json { { "accessCode", vellora::toStdString(m_code) } }.dump()));
    // The row is restored before anything is checked, because a failed check leaves the function
    // at once and would leave the bytes to later tests.
    setClient("''");
    QSqlDatabase::removeDatabase(u"listing-by-hand"_qs);
    const QByteArray text = answer.body + answer.tail;
    // The parser rejects malformed UTF-8 inside strings, so a successful parse also shows that the
    // bytes were replaced.
    const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    QVERIFY(!parsed.is_discarded());
    // Index 1 is p-empty. The stray byte becomes one replacement character, and so do the two
    // bytes of the cut sequence together: five bytes in, four characters out.
    QCOMPARE(vellora::toQString(parsed["data"]["projects"][1]["clientName"].get<std::string>()),
        u"A\ufffdB\ufffd"_qs);
}

// Rows carry no expected result, since the test only asks that two functions agree. A new case
// needs nothing but its text, which also serves as the row's name.
void ListingTextTests::webAddresses_areToldApartAsTheUrlParserDoes_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : { "https://cdn.example.com/s/1.png", "HTTP://Example.COM",
             "http://example.com/", "https://a.b-c.example/x_y~z/./..", "https://localhost/x",
             "https://1.2.3.4/x", "https://999.1.1.1/", "https://a..b/", "https://-a.example/",
             "https://a-.example/", "https://example.com./", "https://xn--bcher-kva.example/",
             "https://xn--zz.example/", "https:///path", "https://", "http:example.com",
             "https://example.com:8080/", "https://example.com:99999/", "https://u@example.com/",
             "https://example.com/a b", "https://example.com/%zz", "https://example.com/?q=1",
             "ftp://example.com/", "https\x01://example.com/", "https://exa_mple.com/",
             " https://example.com/", "shot-1.png", "" }) {
        QTest::newRow(text) << QString::fromUtf8(text);
    }
    // One letter over the 63 that DNS allows in a label.
    QTest::newRow("long label") << u"https://"_qs + QString(64, u'a') + u".example/"_qs;
    // Each label is within the limit with 60 letters, but five of them with their dots make 305
    // characters, and "example" brings the host to 312, past the 253 that DNS allows.
    QTest::newRow("long host") << u"https://"_qs + QString(QString(60, u'a') + u'.').repeated(5)
            + u"example/"_qs;
    QTest::newRow("non-ASCII host") << u"https://b\u00fccher.example/"_qs;
}

// Sets the overload for UTF-8 bytes against the one for QString. It fails when they differ,
// whichever of the two is right.
void ListingTextTests::webAddresses_areToldApartAsTheUrlParserDoes()
{
    QFETCH(QString, text);
    // Kept in a variable because the string_view only points into it.
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(MediaLibrary::isWebAddress(std::string_view(utf8.constData(), size_t(utf8.size()))),
        MediaLibrary::isWebAddress(text));
}

void ListingTextTests::lastSyncTime_listsOnlyWhenSomethingChanged_data()
{
    // "same", "add", "edit", "move", "logo" and "other" are words the test acts on; an empty
    // change imports nothing.
    QTest::addColumn<QString>("change"); // made after the first answer, before the second
    QTest::addColumn<QString>("sent"); // what the second request sends as "lastSyncTime"
    QTest::addColumn<bool>("full");

    QTest::newRow("nothing, time as text") << u""_qs << u"text"_qs << false;
    QTest::newRow("nothing, time as number") << u""_qs << u"number"_qs << false;
    QTest::newRow("nothing, no time") << u""_qs << u"none"_qs << true;
    // Other than "text", "number", "future" and "none", what is sent is parsed as JSON, hence the
    // inner quotes: this row sends the string "null", not a null.
    QTest::newRow("nothing, null kept as text") << u""_qs << u"\"null\""_qs << true;
    QTest::newRow("nothing, empty text") << u""_qs << u"\"\""_qs << true;
    QTest::newRow("nothing, negative") << u""_qs << u"-5"_qs << true;
    QTest::newRow("nothing, a time from the future") << u""_qs << u"future"_qs << true;
    QTest::newRow("an import that changes nothing") << u"same"_qs << u"text"_qs << false;
    QTest::newRow("a project added") << u"add"_qs << u"text"_qs << true;
    QTest::newRow("a project edited") << u"edit"_qs << u"number"_qs << true;
    // The projects stay the same and only their order differs, which must still count as a change.
    QTest::newRow("a project moved") << u"move"_qs << u"text"_qs << true;
    QTest::newRow("the organisation's logo") << u"logo"_qs << u"text"_qs << true;
    QTest::newRow("another organisation's project") << u"other"_qs << u"text"_qs << false;
}

// Asks once to learn the server's time, makes the row's change, then asks again with that time or
// what the row puts in its place. The second answer must hold either the full list or none of it.
void ListingTextTests::lastSyncTime_listsOnlyWhenSomethingChanged()
{
    QFETCH(QString, change);
    QFETCH(QString, sent);
    QFETCH(bool, full);

    // A change in the same millisecond as an answer counts as after it, so the fixture's
    // own import must lie in an earlier millisecond than the first answer.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // Polls until the clock has moved on by at least a millisecond.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > started);
    const auto [firstStatus, first] = listing();
    QCOMPARE(firstStatus, 200);
    const qint64 time = first["data"]["organizationDetails"]["lastSyncTime"].get<qint64>();
    // Counted anew in each row rather than assumed to be three, so the expected size doesn't
    // depend on what earlier rows left behind.
    const std::size_t before = first["data"]["projects"].size();
    QVERIFY(before > 0);

    QList<ImportOrganization> organizations = fixture();
    if (change == u"add"_qs) {
        ImportProject added;
        added.id = u"p-added-"_qs + QString::number(QDateTime::currentMSecsSinceEpoch());
        added.name = u"Added"_qs;
        added.fingerprint = u"added"_qs;
        organizations[0].projects.append(added);
    } else if (change == u"edit"_qs) {
        organizations[0].projects[1].description = u"Rewritten"_qs;
        // The time makes the fingerprint differ from the fixture's "2".
        organizations[0].projects[1].fingerprint = u"edited "_qs + QString::number(time);
    } else if (change == u"move"_qs) {
        // Swaps p-empty and p-addresses, leaving their contents alone.
        organizations[0].projects.swapItemsAt(1, 2);
    } else if (change == u"logo"_qs) {
        organizations[0].logo = u"logo-"_qs + QString::number(time) + u".png"_qs;
    } else if (change == u"other"_qs) {
        organizations[1].projects[0].fingerprint = u"other "_qs + QString::number(time);
    }
    if (!change.isEmpty())
        import(organizations);
    // Read after the import and before the second request, so the time in the second answer can't
    // be earlier than this.
    const qint64 afterChange = QDateTime::currentMSecsSinceEpoch();

    Json extra = Json::object();
    if (sent == u"text"_qs)
        extra["lastSyncTime"] = std::to_string(time);
    else if (sent == u"number"_qs)
        extra["lastSyncTime"] = time;
    else if (sent == u"future"_qs)
        extra["lastSyncTime"] = std::to_string(afterChange + 3600000);
    else if (sent != u"none"_qs)
        extra["lastSyncTime"] = Json::parse(sent.toStdString());
    const auto [status, second] = listing(extra);
    QCOMPARE(status, 200);
    QVERIFY(second["success"] == Json(true));
    QCOMPARE(QString::fromStdString(second["message"].get<std::string>()),
        full ? u"Projects fetched successfully"_qs : u"No changes since the last sync"_qs);
    const Json &projects = second["data"]["projects"];
    QVERIFY(projects.is_array());
    // The whole list or nothing, never only what changed.
    QCOMPARE(projects.size(), full ? before + (change == u"add"_qs ? 1 : 0) : std::size_t(0));
    // Either way the organisation comes with the time of this answer.
    const Json &organization = second["data"]["organizationDetails"];
    QVERIFY(organization["lastSyncTime"].is_number_integer());
    // If the time were older than the change, a client sending it back would be given the same
    // change again.
    QVERIFY(organization["lastSyncTime"].get<qint64>() >= afterChange);
    QVERIFY(organization["logo"].is_string());

    // Put back: the next row starts from the fixture.
    if (!change.isEmpty() && change != u"same"_qs)
        import(fixture());
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ListingTextTests)
#include "listing_text_tests.moc"
