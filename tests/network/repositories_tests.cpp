#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "network/app_exception.h"
#include "network_test_support.h"
#include "support/test_support.h"

#include <QLoggingCategory>
#include <QTest>

using namespace vellora;
using namespace vellora::test;

namespace {

// Answers every post with a fixed value, or raises what it is told to.
class FakeApi final : public BaseApiServices
{
public:
    QCoro::Task<std::optional<Json>> callGetApiResponse(QString) override
    {
        co_return std::nullopt;
    }

    QCoro::Task<std::optional<Json>> callPostApiResponse(Json data, QString url) override
    {
        bodies << data;
        urls << url;
        if (raise)
            raise();
        // QCoro moves from an lvalue handed to co_return; hand it a copy.
        std::optional<Json> copy = answer;
        co_return copy;
    }

    std::function<void()> raise;
    std::optional<Json> answer;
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
    return ProjectApiRepository(api).getLinkApi(std::move(body));
}

} // namespace

class RepositoriesTests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void calls_postToTheirEndpoints();
    void raisedErrors_becomeNoValue_data();
    void raisedErrors_becomeNoValue();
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
        QCOMPARE(outcome.value->dump(), api.answer->dump());
    }
    QCOMPARE(api.urls,
        (QStringList { u"https://portfolio.example:9002/project/ListingForApp"_qs,
            u"https://h.example:9002/sync"_qs,
            u"https://portfolio.example:9002/project/addProjectIds/"_qs }));
    QVERIFY(api.bodies.value(2) == body);
    QVERIFY(log.contains(
        u"authLoginApi url : https://portfolio.example:9002/project/ListingForApp"_qs));
}

void RepositoriesTests::raisedErrors_becomeNoValue_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("logged");

    const std::function<void()> badRequest
        = [] { throw BadRequestException(u"{\"message\":\"m\"}"_qs); };
    const std::function<void()> timeout = [] { throw ConnectionTimeoutException(); };
    const std::function<void()> other = [] { throw std::runtime_error("disk full"); };
    const std::function<void()> unknown = [] { throw 42; };
    const struct
    {
        const char *name;
        Operation operation;
    } operations[] = { { "authLoginApi", Operation::AuthLogin },
        { "fetchDataApi", Operation::FetchData }, { "getLinkApi", Operation::GetLink } };
    for (const auto &[name, operation] : operations) {
        const int op = int(operation);
        QTest::addRow("%s, bad request", name)
            << op << badRequest << u"authLoginApiError: Invalid request{\"message\":\"m\"}"_qs;
        QTest::addRow("%s, time-out", name)
            << op << timeout << u"authLoginApiError: Connection Timeout Exception"_qs;
        QTest::addRow("%s, other error", name) << op << other << u"authLoginApiError: disk full"_qs;
        QTest::addRow("%s, not an exception", name)
            << op << unknown << u"authLoginApiError: unknown error"_qs;
    }
}

void RepositoriesTests::raisedErrors_becomeNoValue()
{
    QFETCH(int, operation);
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, logged);
    FakeApi api;
    api.answer = Json::object();
    api.raise = raise;
    LogCapture log;
    const CallOutcome outcome = runCall(callRepository(Operation(operation), &api, Json::object()));
    QCOMPARE(outcome.error, QString());
    QVERIFY(!outcome.value);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
}

QTEST_GUILESS_MAIN(RepositoriesTests)
#include "repositories_tests.moc"
