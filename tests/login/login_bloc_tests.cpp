/*
 * Runs the sign-in bloc against a fake API and checks its states, the request body, the two
 * preferences it writes, the project store and the log lines. A test builds a LoginFixture, queues
 * answers in the fake, creates the bloc and adds an event. The bloc answers asynchronously, so
 * tests wait with the QTRY macros before they read preferences, store or log. Preferences and
 * logging rules belong to the whole process, so the fixture renews the former and the log tests
 * put the latter back.
 */
#include "core/device_id.h"
#include "fake_login_api.h"
#include "feature/login/login_bloc.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "login_fixture.h"
#include "network/http_logger.h"
#include "support/test_support.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {
// "Loading", "Success: Welcome", "Failure: ..."
QString describe(const LoginState &state)
{
    // With no default label, a compiler can warn here when LoginState gains a kind.
    switch (state.kind()) {
    case LoginState::Kind::initial:
        return QStringLiteral("Initial");
    case LoginState::Kind::loading:
        return QStringLiteral("Loading");
    case LoginState::Kind::success:
        return QStringLiteral("Success: ") + state.message();
    case LoginState::Kind::failure:
        return QStringLiteral("Failure: ") + state.message();
    }
    // Reached only for a kind outside the four; a test then sees an empty string in its list.
    return {};
}

// Lists the states a bloc passes on, in order, as text that QCOMPARE can print. Build it before
// the first event: the state the bloc already has is not in the list, and a Loading sent earlier
// would be missed.
struct Recorder
{
    explicit Recorder(LoginBloc &bloc)
    {
        // The lambda holds the recorder's address, so a recorder must stay where it was built. The
        // connection lives as long as the bloc, so no state may change once the recorder is gone.
        QObject::connect(&bloc, &BlocBase::stateChanged, &bloc,
            [this, &bloc] { seen << describe(*bloc.state()); });
    }
    QStringList seen;
};

// Expected where an attempt must leave a preference unwritten. It differs from the "<not open>"
// that the fixture returns when getString() has no value.
const QString noPreference = QString();
} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data supplies the rows
// for the slot of the same name, which then runs once for each row.
class LoginBlocTests : public QObject
{
    Q_OBJECT

private slots:
    // Runs once ahead of the tests, so that no fixture touches the preferences before it.
    void initTestCase() { isolateProcess(); }
    void startsInitial();
    void success_sendsTheBodyAndWritesTheTwoPreferences();
    void answers_data();
    void answers();
    void attempt_emptiesTheStoreWithoutWaiting();
    void twoFailuresInARow_areBothShown();
    void equalStates_areNotPassedOn();
    void console_summarisesTheAnswer_andNeverHoldsTheCode();
    void console_bodyLine_isTheWholeAnswerCut_data();
    void console_bodyLine_isTheWholeAnswerCut();
};

void LoginBlocTests::startsInitial()
{
    LoginFixture f;
    LoginBloc bloc(f.projects, std::make_shared<FakeLoginApi>());
    QVERIFY(bloc.state()->is<LoginInitial>());
    QVERIFY(*bloc.state() == LoginInitial());
    // Equality covers both kind and text: the first pair differs only in kind, the second only in
    // message. The bloc drops a state equal to the current one, so a looser comparison would hide
    // a real change.
    QVERIFY(!(LoginSuccess(QStringLiteral("a")) == LoginFailure(QStringLiteral("a"))));
    QVERIFY(!(LoginFailure(QStringLiteral("a")) == LoginFailure(QStringLiteral("b"))));
}

void LoginBlocTests::success_sendsTheBodyAndWritesTheTwoPreferences()
{
    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    api->answers << acceptedAnswer(QStringLiteral("Welcome"));
    LoginBloc bloc(f.projects, api);
    Recorder recorder(bloc);

    bloc.add(LoginWithAccessCode { QStringLiteral("CODE-1"), QStringLiteral("ann@example.com") });
    QTRY_COMPARE(recorder.seen,
        (QStringList { QStringLiteral("Loading"), QStringLiteral("Success: Welcome") }));

    QCOMPARE(api->bodies.size(), 1);
    const Json &body = api->bodies.first();
    QStringList keys;
    for (const auto &item : body.items())
        keys << toQString(item.key());
    // The order counts too: keys sorted by name would read accessCode, deviceId, email. This check
    // also makes sure that the lookups below find their keys.
    QCOMPARE(keys,
        (QStringList {
            QStringLiteral("accessCode"), QStringLiteral("email"), QStringLiteral("deviceId") }));
    // jsonText() keeps the JSON quotes, so this also shows that the value went out as a string.
    QCOMPARE(jsonText(body["accessCode"]), QStringLiteral("\"CODE-1\""));
    QCOMPARE(jsonText(body["email"]), QStringLiteral("\"ann@example.com\""));
    // A machine may give no device id. The key must then still be sent, with null as its value.
    const std::optional<QString> deviceId = QCoro::waitFor(getUniqueDeviceId());
    QVERIFY(body["deviceId"] == (deviceId ? Json(toStdString(*deviceId)) : Json(nullptr)));

    // The answer holds this time as a number; the preference keeps it as decimal text.
    QCOMPARE(f.preference(PreferenceKeys::lastSyncTime), QStringLiteral("1700000000123"));
    QCOMPARE(
        f.preference(PreferenceKeys::orgLogo), QStringLiteral("https://cdn.example.com/acme.png"));
    // The screen stores these, not the bloc.
    QCOMPARE(f.preference(PreferenceKeys::accessCode), QString());
    QCOMPARE(f.preference(PreferenceKeys::email), QString());
}

// An answer starting with "reason: " is not JSON: answers() hands the rest to the fake as its
// failure reason and queues nothing. The last two columns hold the preferences expected after the
// final state, which a failure may have written as well.
void LoginBlocTests::answers_data()
{
    QTest::addColumn<QString>("answer"); // JSON text, or empty for no value
    QTest::addColumn<QString>("outcome"); // the last state; "Failure: *" means any message
    QTest::addColumn<QString>("lastSyncTime");
    QTest::addColumn<QString>("orgLogo");

    // A member without its outer braces, so that a row can put it after other members of an
    // object.
    const QString org
        = QStringLiteral(R"("data": {"organizationDetails": {"logo": "L", "lastSyncTime": 42}})");
    QTest::newRow("refused with a message")
        << QStringLiteral(R"({"message": "Invalid access code", "success": false})")
        << QStringLiteral("Failure: Invalid access code") << noPreference << noPreference;
    QTest::newRow("refused without a message")
        << QStringLiteral(R"({"success": false})")
        << QStringLiteral("Failure: Something went wrong") << noPreference << noPreference;
    QTest::newRow("success missing")
        << QStringLiteral(R"({"message": null})") << QStringLiteral("Failure: Something went wrong")
        << noPreference << noPreference;
    // Here organizationDetails is missing altogether, which is a failure that writes nothing. The
    // row with an empty organizationDetails object, further down, succeeds.
    QTest::newRow("success true without organizationDetails")
        << QStringLiteral(R"({"message": "Hi", "success": true, "data": {"projects": []}})")
        << QStringLiteral("Failure: *") << noPreference << noPreference;
    QTest::newRow("success true without data")
        << QStringLiteral(R"({"message": "Hi", "success": true})") << QStringLiteral("Failure: *")
        << noPreference << noPreference;
    // Both members are absent, yet both preferences are written, with the text "null". Code that
    // reads them has to expect that word as well as a number or an address.
    QTest::newRow("organisation without lastSyncTime or logo")
        << QStringLiteral(
               R"({"message": "Hi", "success": true, "data": {"organizationDetails": {}}})")
        << QStringLiteral("Success: Hi") << QStringLiteral("null") << QStringLiteral("null");
    // The preferences are written before the missing message turns the attempt into a failure, so
    // 42 and "L" stay behind. Moving the writes after the message would break this row.
    QTest::newRow("success true without a message: failure after the preferences")
        << QStringLiteral(R"({"success": true, )") + org + QStringLiteral("}")
        << QStringLiteral("Failure: *") << QStringLiteral("42") << QStringLiteral("L");
    QTest::newRow("no answer") << QString() << QStringLiteral("Failure: *") << noPreference
                               << noPreference;
    // The screen's sentence stays; what the user can act on follows it.
    QTest::newRow("no answer, with its reason")
        << u"reason: The server's certificate is not trusted."_qs
        << u"Failure: No answer from the server. Please check your connection and try again. "
           "The server's certificate is not trusted."_qs
        << noPreference << noPreference;
    // The text is valid JSON and answers() parses it without trouble, so the failure has to come
    // from reading the array as an answer.
    QTest::newRow("not an object") << QStringLiteral(R"(["success"])")
                                   << QStringLiteral("Failure: *") << noPreference << noPreference;
    // A refusal with a usable message would show that message; a number in its place must still
    // end in a failure with some text.
    QTest::newRow("wrong type") << QStringLiteral(R"({"message": 5, "success": false})")
                                << QStringLiteral("Failure: *") << noPreference << noPreference;
}

// Plays one row: queues its answer, signs in once and compares the last state and both
// preferences.
void LoginBlocTests::answers()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    QFETCH(QString, lastSyncTime);
    QFETCH(QString, orgLogo);

    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    // The prefix is 8 characters long, so mid(8) leaves the sentence alone. With nothing queued,
    // the fake returns no value, as it does for an empty answer.
    if (answer.startsWith(u"reason: "_qs))
        api->failureReason = answer.mid(8);
    else if (!answer.isEmpty())
        api->answers << Json::parse(toStdString(answer));
    LoginBloc bloc(f.projects, api);
    Recorder recorder(bloc);

    bloc.add(LoginWithAccessCode { QStringLiteral("code"), QStringLiteral("ann@example.com") });
    // Two states make up one whole attempt, Loading and the result. Waiting for the second ensures
    // that the preferences are read after the attempt has settled.
    QTRY_COMPARE(recorder.seen.size(), 2);
    QCOMPARE(recorder.seen.first(), QStringLiteral("Loading"));
    // Rows ending in "*" leave the wording open, but the text must go beyond the 9 characters of
    // "Failure: ", so an empty message does not pass.
    if (outcome.endsWith(u'*')) {
        QVERIFY2(recorder.seen.last().startsWith(QStringLiteral("Failure: ")),
            qPrintable(recorder.seen.last()));
        QVERIFY(recorder.seen.last().size() > QStringLiteral("Failure: ").size());
    } else {
        QCOMPARE(recorder.seen.last(), outcome);
    }
    QCOMPARE(f.preference(PreferenceKeys::lastSyncTime), lastSyncTime);
    QCOMPARE(f.preference(PreferenceKeys::orgLogo), orgLogo);
}

void LoginBlocTests::attempt_emptiesTheStoreWithoutWaiting()
{
    LoginFixture f;
    // The fixture stored one list. Without this check, an empty store later on would prove
    // nothing.
    QVERIFY(f.projects->hasAnyEntry());
    auto api = std::make_shared<FakeLoginApi>();
    api->gated = true;
    api->answers << Json::parse(R"({"message": "Invalid access code", "success": false})");
    LoginBloc bloc(f.projects, api);

    bloc.add(LoginWithAccessCode { QStringLiteral("code"), QStringLiteral("ann@example.com") });
    // The fake records the body just before it waits at its gate, so one body means that the
    // request is out and unanswered. It also means that release() has a listener: a signal sent
    // earlier would be lost and the attempt would hang.
    QTRY_COMPARE(api->bodies.size(), 1);
    // Emptied while the request is still out.
    QVERIFY(!f.projects->hasAnyEntry());
    QVERIFY(bloc.state()->is<LoginLoading>());

    api->release();
    QTRY_VERIFY(bloc.state()->is<LoginFailure>());
    // A refusal does not bring the old projects back.
    QVERIFY(!f.projects->hasAnyEntry());
    QVERIFY(!f.projects->getProjectsData());
}

// The Loading between the two failures makes the second differ from the state before it, so it is
// passed on although its text is the same.
void LoginBlocTests::twoFailuresInARow_areBothShown()
{
    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    const Json refused = Json::parse(R"({"message": "Invalid access code", "success": false})");
    api->answers << refused << refused;
    LoginBloc bloc(f.projects, api);
    Recorder recorder(bloc);

    const LoginWithAccessCode event { QStringLiteral("code"), QStringLiteral("ann@example.com") };
    bloc.add(event);
    // The first attempt must end before the second starts; overlapping attempts give the shorter
    // list that equalStates_areNotPassedOn() expects.
    QTRY_COMPARE(recorder.seen.size(), 2);
    bloc.add(event);
    const QString failure = QStringLiteral("Failure: Invalid access code");
    QTRY_COMPARE(recorder.seen,
        (QStringList { QStringLiteral("Loading"), failure, QStringLiteral("Loading"), failure }));
}

void LoginBlocTests::equalStates_areNotPassedOn()
{
    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    api->gated = true;
    const Json refused = Json::parse(R"({"message": "Invalid access code", "success": false})");
    api->answers << refused << refused;
    LoginBloc bloc(f.projects, api);
    Recorder recorder(bloc);

    // Two attempts in flight at once: the second Loading and the second, equal Failure are
    // not passed on.
    const LoginWithAccessCode event { QStringLiteral("code"), QStringLiteral("ann@example.com") };
    bloc.add(event);
    bloc.add(event);
    // Both requests now wait on the same signal, so the single release() below answers both.
    QTRY_COMPARE(api->bodies.size(), 2);
    api->release();
    QTRY_VERIFY(api->answers.isEmpty());
    QTRY_COMPARE(recorder.seen,
        (QStringList {
            QStringLiteral("Loading"), QStringLiteral("Failure: Invalid access code") }));
}

// A listing can be huge: info lines summarise it, and no line, debug ones included,
// holds an access code that a server echoes.
void LoginBlocTests::console_summarisesTheAnswer_andNeverHoldsTheCode()
{
    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    Json answer = acceptedAnswer();
    // Two entries, to match the "2 projects" expected in the summary line.
    answer["data"]["projects"]
        = Json::array({ Json { { "_id", "p1" } }, Json { { "_id", "p2" } } });
    // Puts the code in a member that has nothing to do with the sign-in data, as a server echoing
    // its request might.
    answer["echo"] = Json { { "accessCode", "SECRET-CODE" } };
    api->answers << answer;
    LoginBloc bloc(f.projects, api);
    // Debug lines must be switched on, or the check for the hidden code would pass without looking
    // at the body line.
    QLoggingCategory::setFilterRules(u"vellora.login.debug=true"_qs);
    LogCapture log;

    bloc.add(
        LoginWithAccessCode { QStringLiteral("SECRET-CODE"), QStringLiteral("ann@example.com") });
    QTRY_VERIFY(bloc.state()->is<LoginSuccess>());
    // The rules hold for the whole process, and a failed QVERIFY returns at once, so they are
    // cleared before the checks that follow.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(log.contains(u"response success true, 2 projects"_qs));
    QVERIFY(log.contains(u"\"lastSyncTime\":1700000000123"_qs)); // the body, at debug level
    QVERIFY(!log.contains(QStringLiteral("SECRET-CODE")));
}

void LoginBlocTests::console_bodyLine_isTheWholeAnswerCut_data()
{
    QTest::addColumn<int>("projects");
    // None, a body shorter than the cut, around the first batch of projects the line is
    // made of, and a listing far longer than the line.
    for (const int count : { 0, 3, 40, 64, 65, 300, 5000 })
        QTest::addRow("%d projects", count) << count;
}

// The body line of a large listing is made of its first projects: it must read exactly as
// the whole answer's masked text, cut, would.
void LoginBlocTests::console_bodyLine_isTheWholeAnswerCut()
{
    QFETCH(int, projects);
    LoginFixture f;
    auto api = std::make_shared<FakeLoginApi>();
    Json answer = acceptedAnswer();
    Json list = Json::array();
    // The accented letter takes more than one byte in UTF-8, so a cut counted in bytes and one
    // counted in characters fall at different places.
    for (int i = 0; i < projects; ++i)
        list.push_back(Json { { "_id", "p" + std::to_string(i) }, { "name", "Project é" } });
    answer["data"]["projects"] = std::move(list);
    api->answers << answer;
    LoginBloc bloc(f.projects, api);
    QLoggingCategory::setFilterRules(u"vellora.login.debug=true"_qs);
    LogCapture log;

    bloc.add(LoginWithAccessCode { QStringLiteral("CODE"), QStringLiteral("ann@example.com") });
    QTRY_VERIFY(bloc.state()->is<LoginSuccess>());
    QLoggingCategory::setFilterRules(QString());
    // The expected text is the answer read into records and written out again, not the raw JSON,
    // because that is the form the log line shows. Masking and cutting are left to HttpLogger, so
    // its limit is not repeated here.
    const QString expected = u"response body "_qs
        + HttpLogger::maskedJson(AllProjectsResponse::fromJson(answer).toJson());
    QVERIFY(log.lines().contains(expected));
}

QTEST_GUILESS_MAIN(LoginBlocTests)
#include "login_bloc_tests.moc"
