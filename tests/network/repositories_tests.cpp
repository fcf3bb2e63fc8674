/*
 * Checks how the repositories turn calls into posts and failures into empty values, without a
 * network. Both tests go through callRepository, which builds the repository for an operation over
 * a FakeApi, and runCall, which waits for the result. The fake then shows which addresses and
 * bodies were posted, and a LogCapture made before the call shows what was logged.
 */
#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "network_test_support.h"
#include "support/test_support.h"

#include <QLoggingCategory>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

// Lets a QVariant hold a Failure, which the data column and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(vellora::Failure)

namespace {

// Answers every post with a fixed value, or fails as it is told to.
class FakeApi final : public BaseApiServices
{
public:
    QCoro::Task<Result<JsonAnswer>> callGetApiResponse(QString) override
    {
        // A repository that used GET would get this failure and not the fixed answer, so the
        // success test would notice.
        co_return std::unexpected(Failure {});
    }

    QCoro::Task<Result<JsonAnswer>> callPostApiResponse(Json data, QString url) override
    {
        // Recorded before the failure is looked at, so a refused post leaves its body and address
        // as well.
        bodies << data;
        urls << url;
        if (failure)
            co_return std::unexpected(*failure);
        co_return JsonAnswer { answer };
    }

    std::optional<Failure> failure;
    Json answer;
    QList<Json> bodies;
    QStringList urls;
};

enum class Operation { AuthLogin, FetchData, GetLink };

QCoro::Task<std::optional<Json>> callRepository(Operation operation, FakeApi *api, Json body)
{
    switch (operation) {
    case Operation::AuthLogin:
        return LoginApiRepository(api).authLoginApi(std::move(body));
    case Operation::FetchData:
        return ProjectApiRepository(api).fetchDataApi(
            std::move(body), u"https://h.example:9002/sync"_qs);
    case Operation::GetLink:
        break;
    }
    // GetLink leaves the switch to arrive here, so the function ends in a return on every path.
    return ProjectApiRepository(api).getLinkApi(std::move(body));
}

} // namespace

class RepositoriesTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void calls_postToTheirEndpoints();
    void failures_becomeNoValue_data();
    void failures_becomeNoValue();
};

void RepositoriesTests::initTestCase()
{
    isolateProcess();
    QLoggingCategory::setFilterRules(u"vellora.network.debug=true"_qs);
    ServerConfig::setBaseUrl(QUrl(u"https://portfolio.example:9002"_qs));
}

void RepositoriesTests::calls_postToTheirEndpoints()
{
    FakeApi api;
    api.answer = Json { { "success", true } };
    LogCapture log;
    const Json body { { "accessCode", "c" } };
    for (const Operation operation :
        { Operation::AuthLogin, Operation::FetchData, Operation::GetLink }) {
        const CallOutcome outcome = runCall(callRepository(operation, &api, body));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->dump(), api.answer.dump());
    }
    // The first and third addresses start with the base set in initTestCase; the second is the
    // full address that callRepository passes to fetchDataApi.
    QCOMPARE(api.urls,
        (QStringList { u"https://portfolio.example:9002/project/ListingForApp"_qs,
            u"https://h.example:9002/sync"_qs,
            u"https://portfolio.example:9002/project/addProjectIds/"_qs }));
    // Posts are recorded in loop order, so index 2 is the body of getLinkApi.
    QVERIFY(api.bodies.value(2) == body);
    QVERIFY(log.contains(
        u"authLoginApi url : https://portfolio.example:9002/project/ListingForApp"_qs));
}

void RepositoriesTests::failures_becomeNoValue_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<Failure>("failure");

    const struct
    {
        const char *name;
        Operation operation;
    } operations[] = { { "authLoginApi", Operation::AuthLogin },
        { "fetchDataApi", Operation::FetchData }, { "getLinkApi", Operation::GetLink } };
    for (const auto &[name, operation] : operations) {
        // Carried as an int, which Qt Test can store without a declaration; the test casts it back
        // to Operation.
        const int op = int(operation);
        QTest::addRow("%s, bad request", name)
            << op << Failure { u"Unknown project: p9"_qs, Failure::Kind::BadRequest };
        QTest::addRow("%s, time-out", name)
            << op << Failure { u"The server did not answer in time."_qs, Failure::Kind::Timeout };
        QTest::addRow("%s, no words", name) << op << Failure {};
    }
}

void RepositoriesTests::failures_becomeNoValue()
{
    QFETCH(int, operation);
    QFETCH(Failure, failure);
    FakeApi api;
    api.failure = failure;
    LogCapture log;
    const CallOutcome outcome = runCall(callRepository(Operation(operation), &api, Json::object()));
    // A failure has to arrive as an empty optional and not as an exception, so both are checked.
    QCOMPARE(outcome.error, QString());
    QVERIFY(!outcome.value);
    // The same prefix is expected for all three operations: a time-out row looks for
    // "authLoginApiError: The server did not answer in time." whichever call was made.
    const QString logged = u"authLoginApiError: "_qs + failure.message;
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
}

QTEST_GUILESS_MAIN(RepositoriesTests)
#include "repositories_tests.moc"
