// A sign-in of a large organisation (98,000 projects), from the answer in memory to
// LoginSuccess, with the client's console lines on as they are by default. The baseline,
// measured in the same run, is reading the answer as a listing: what the sign-in cannot
// avoid. Before, the whole listing went to the console twice at info level (lines of
// 62.6 MB and 148 MB, about 11 s of frozen window).

#include "core/errors.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/portfolio/data/listing_reader.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/project_store_service.h"
#include "portfolio_fakes.h"
#include "store/key_value_store.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

constexpr int projectCount = 98000;

Json bigListing()
{
    Json projects = Json::array();
    for (int i = 0; i < projectCount; ++i)
        projects.push_back(
            test::serverProject(u"p"_qs + QString::number(i), u"Project "_qs + QString::number(i),
                { u"Banking"_qs }, { u"Web"_qs, u"iOS"_qs }, { u"Qt"_qs }));
    return test::listingAnswer(projects);
}

// Hands over an answer's text received beforehand, read into records as the repository
// reads it.
class AnsweringApi final : public LoginApiRepository
{
public:
    explicit AnsweringApi(const std::string &answer)
        : m_answer(answer)
    {
    }
    QCoro::Task<std::optional<AllProjectsResponse>> authLoginListing(Json) override
    {
        auto records = readListing(m_answer);
        if (!records)
            throw TypeError(records.error().message);
        co_return std::move(*records);
    }

private:
    const std::string &m_answer;
};

// What a console costs: every line formatted and handed over, then dropped here.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

void BM_SignInAnswer(benchmark::State &state)
{
    static const std::string answer = bigListing().dump();
    QTemporaryDir dir;
    KeyValueStore store(dir.path());
    auto projects = std::make_shared<ProjectStoreService>(*store.openBox(u"projects"_qs));
    test::PreferencesFixture preferences;
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);
    double signInMs = 0;
    double readMs = 0;
    for (auto _ : state) {
        auto api = std::make_shared<AnsweringApi>(answer);
        QElapsedTimer clock;
        clock.start();
        LoginBloc bloc(projects, api);
        bloc.add(LoginWithAccessCode { u"CODE"_qs, u"ann@example.com"_qs });
        while (!bloc.state()->is<LoginSuccess>() && !bloc.state()->is<LoginFailure>())
            QCoreApplication::processEvents();
        signInMs += double(clock.nsecsElapsed()) / 1e6;
        if (!bloc.state()->is<LoginSuccess>())
            state.SkipWithError("the sign-in did not succeed");
        clock.restart();
        benchmark::DoNotOptimize(readListing(answer));
        readMs += double(clock.nsecsElapsed()) / 1e6;
    }
    qInstallMessageHandler(previous);
    state.SetLabel("sign-in of 98,000 projects, answer to LoginSuccess, vs reading it");
    state.counters["sign_in_ms"] = signInMs / double(state.iterations());
    state.counters["read_ms"] = readMs / double(state.iterations());
    state.counters["vs_baseline"] = signInMs / readMs;
    state.counters["goal_vs_baseline"] = 1.5;
}

} // namespace

BENCHMARK(BM_SignInAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::isolateProcess();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
