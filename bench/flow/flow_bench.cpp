// What a user of a large organisation (100,000 projects) waits for, through the client's
// real path (LoginBloc, ProjectBloc, the data source and a real box) against the
// reference server over HTTPS on loopback:
//
// SignIn: the sign-in, then the loading screen's load, then the project page's load, as
// the screens send them. Baseline in the same run: the same three steps without the
// sign-in's listing kept for the loads after it (three downloads, as before).
// SyncNothingNew / SyncFull: the user's Sync when the server has nothing new (the request
// names the time of the last sync), and when it sends everything again.
// SyncRefused / ReloadFromStore: the stored list shown again, after a Sync that the server
// refuses and on the reload that follows a new link.
// Heart: one favourite toggled on the loaded list.
// Keystroke: one filter change on the loaded list (CPU); baseline: lower-casing every name.
//
// Every figure that a user waits through also notes the longest step of the event loop
// (a 5 ms timer notes the gaps between its ticks; goal: 100 ms), the listing requests
// sent and resident memory (now and at the peak, goal: under 1 GB).

#include "core/server_config.h"
#include "feature/login/login_api_repository.h"
#include "feature/login/login_bloc.h"
#include "feature/offline/domain/sync_status.h"
#include "feature/portfolio/data/project_api_repository.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/data/project_repository_impl.h"
#include "feature/portfolio/data/sign_in_listing.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/reference_server.h"
#include "support/test_ca.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <ctime>
#include <malloc.h>

using namespace vellora;

namespace {

constexpr int projectCount = 100'000;

const char *const domainPool[] = { "Banking", "Retail", "Health", "Education", "Travel",
    "Logistics", "Media", "Energy", "Insurance", "Food", "Real estate", "Sports" };
const char *const platformPool[] = { "Web", "Android", "iOS", "Desktop", "Watch" };
const char *const technologyPool[] = { "Flutter", "Node.js", "PostgreSQL", "React", "Swift",
    "Kotlin", "Qt", "C++", "Go", "Rust", "Python", "Django", "Vue", "Angular", "MongoDB", "Redis",
    "AWS", "Firebase", "GraphQL", "Java" };

template<typename Pool> Json pick(const Pool &pool, int seed, int count)
{
    const int size = int(std::size(pool));
    Json result = Json::array();
    for (int k = 0; k < count; ++k) {
        const std::string value = pool[(seed * 7 + k * 3) % size];
        if (std::find(result.begin(), result.end(), value) == result.end())
            result.push_back(value);
    }
    return result;
}

// The server's import file: one organisation with count projects.
QByteArray portfolioFile(int count)
{
    Json projects = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Json p;
        p["id"] = "bench-" + n;
        p["name"] = "Project " + n;
        p["logo"] = "https://cdn.example.com/projects/" + n + "/logo.png";
        p["description"] = "A platform that connects patients and clinics, with booking, video "
                           "visits, prescriptions and reminders. Project number "
            + n + ".";
        p["domains"] = pick(domainPool, i, 1 + i % 2);
        p["platforms"] = pick(platformPool, i, 1 + i % 3);
        p["technologies"] = pick(technologyPool, i, 2 + i % 3);
        p["duration"] = std::to_string(3 + i % 20) + " months";
        p["teamSize"] = std::to_string(2 + i % 12);
        p["website"] = "https://www.example.com/" + n;
        p["screenshots"] = Json::array({ "https://cdn.example.com/s/" + n + "-1.png",
            "https://cdn.example.com/s/" + n + "-2.png" });
        p["iosAppStoreLink"] = "https://apps.example.com/ios/" + n;
        p["androidPlayStoreLink"] = "https://apps.example.com/android/" + n;
        p["clientName"] = "Client " + std::to_string(i % 400);
        p["clientCountry"] = "Netherlands";
        p["status"] = "Live";
        projects.push_back(std::move(p));
    }
    const Json file { { "organizations",
        Json::array({ { { "name", "Bench Org" }, { "code", "BENCH" },
            { "logo", "https://cdn.example.com/logo.png" }, { "projects", projects } } }) } };
    return QByteArray::fromStdString(file.dump());
}

// The reference server with the portfolio imported, and the client's service towards it.
struct Environment
{
    test::TestCertificateAuthority ca;
    QTemporaryDir dir;
    std::optional<test::ReferenceServer> server;
    QString code;
    QString error;
    NetworkApiService api;
    int listingRequests = 0;

    bool start();
};
Environment *env = nullptr;

bool Environment::start()
{
    if (!ca.isValid() || !trustAdditionalCertificates(ca.caCertificatePath())) {
        error = u"no test certificate authority"_qs;
        return false;
    }
    api.setConnectivityProbe([] { return true; });
    // The reference server's listing is about 2.6 KB a project; the client's own limit for
    // an answer is not what is measured here.
    api.setMaxBodyBytes(qint64(1) << 30);
    const QString file = dir.filePath(u"portfolio.json"_qs);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(portfolioFile(projectCount));
    out.close();
    server.emplace(ca.server(), dir.filePath(u"data"_qs));
    if (!server->importPortfolio(file)
        || (code = server->addCode({ u"--org"_qs, u"Bench Org"_qs })).isEmpty()
        || !server->start()) {
        error = server->errorString();
        return false;
    }
    ServerConfig::setBaseUrl(QUrl(server->baseUrl()));
    return true;
}

class CountingLoginApi final : public LoginApiRepository
{
public:
    using LoginApiRepository::LoginApiRepository;
    QCoro::Task<std::optional<Json>> authLoginApi(Json body) override
    {
        ++env->listingRequests;
        return LoginApiRepository::authLoginApi(std::move(body));
    }
    QCoro::Task<std::optional<AllProjectsResponse>> authLoginListing(Json body) override
    {
        ++env->listingRequests;
        return LoginApiRepository::authLoginListing(std::move(body));
    }
};

class CountingProjectApi final : public ProjectApiRepository
{
public:
    using ProjectApiRepository::ProjectApiRepository;
    QCoro::Task<std::optional<Json>> fetchDataApi(Json body, QString url) override
    {
        ++env->listingRequests;
        return ProjectApiRepository::fetchDataApi(std::move(body), std::move(url));
    }
    QCoro::Task<std::optional<AllProjectsResponse>> fetchListing(Json body, QString url) override
    {
        ++env->listingRequests;
        return ProjectApiRepository::fetchListing(std::move(body), std::move(url));
    }
};

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"), or -1.
double statusMb(const char *field)
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// Starts the peak of resident memory (VmHWM) afresh from what is resident now.
void resetPeakResident()
{
    malloc_trim(0);
    QFile clearRefs(u"/proc/self/clear_refs"_qs);
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Notes the longest time between two ticks of a 5 ms timer: how long the window would
// have been unable to answer.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { note(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    double stopMs()
    {
        note();
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    void note()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        m_longest = std::max(m_longest, now - m_last);
        // Where the long ones were, and how much of each the UI thread spent working (the
        // rest it waited for a core: the server and the client's workers share two), to
        // tell them apart in the program's output.
        if (now - m_last > 50'000'000)
            std::printf("  step of %lld ms (%lld ms of CPU) at %lld ms\n",
                (now - m_last) / 1'000'000, (cpu - m_lastCpu) / 1'000'000, m_last / 1'000'000);
        m_last = now;
        m_lastCpu = cpu;
    }

    static qint64 threadCpuNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
};

bool runUntil(const std::function<bool()> &done, int timeoutMs = 170000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// The client as start-up wires it, over a store of its own.
struct Client
{
    explicit Client(bool keepSignInListing)
    {
        const auto session = [service = store.service] { return service->session(); };
        listing = std::make_shared<SignInListing>(session);
        login = std::make_unique<LoginBloc>(
            store.service, std::make_shared<CountingLoginApi>(&env->api));
        if (keepSignInListing)
            login->setListingSink([listing = listing](auto answer) { listing->keep(answer); });
        auto source = std::make_shared<ProjectDataSourceImpl>(
            store.service, [] { return std::make_unique<CountingProjectApi>(&env->api); });
        source->setSignInListing(listing);
        source->setSyncReport(ProjectDataSourceImpl::SyncReport::to(SyncTracker::instance()));
        auto repository = std::make_shared<ProjectRepositoryImpl>(source);
        bloc = std::make_unique<ProjectBloc>(std::make_shared<FetchProjectUseCase>(repository),
            std::make_shared<FavoriteProjectUseCase>(repository));
        bloc->setSessionProbe(session);
    }

    // Sends event and runs the loop until a state of kind Wanted answers it.
    template<typename Wanted> std::shared_ptr<const Wanted> send(ProjectEvent event)
    {
        const auto before = bloc->state();
        bloc->add(std::move(event));
        runUntil([&] {
            const auto now = bloc->state();
            return now != before
                && (stateAs<Wanted>(now) || std::holds_alternative<ProjectError>(*now));
        });
        return stateAs<Wanted>(bloc->state());
    }

    test::StoreFixture store;
    std::shared_ptr<SignInListing> listing;
    std::unique_ptr<LoginBloc> login;
    std::unique_ptr<ProjectBloc> bloc;
};

std::unique_ptr<test::PreferencesFixture> preferences;
std::unique_ptr<Client> signedIn; // left by BM_SignIn for the benchmarks after it
double signInBaselineMs = 0;

struct Figures
{
    double longestStepMs = 0;
    int requests = 0;
};

// Sign-in, the loading screen's load, the project page's load.
std::optional<Figures> signInFlow(Client &client, benchmark::State &state)
{
    StallWatch watch;
    const int requestsBefore = env->listingRequests;
    watch.start();
    client.login->add(LoginWithAccessCode { env->code, u"ann@example.com"_qs });
    runUntil([&] {
        return client.login->state()->is<LoginSuccess>()
            || client.login->state()->is<LoginFailure>();
    });
    if (!client.login->state()->is<LoginSuccess>()) {
        state.SkipWithError("the sign-in failed");
        return std::nullopt;
    }
    PreferenceUtils::setString(PreferenceKeys::accessCode, env->code);
    for (const ProjectFetch fetch : { ProjectFetch { false, true }, ProjectFetch { true, true } }) {
        const auto loaded = client.send<ProjectLoaded>(fetch);
        if (!loaded || loaded->projects.size() != projectCount) {
            state.SkipWithError("the list did not load");
            return std::nullopt;
        }
    }
    return Figures { watch.stopMs(), env->listingRequests - requestsBefore };
}

void noteMemory(benchmark::State &state)
{
    state.counters["rss_mb"] = statusMb("VmRSS");
    state.counters["peak_rss_mb"] = statusMb("VmHWM");
    // What is still in use, without what the allocator keeps of the memory freed.
    malloc_trim(0);
    state.counters["rss_in_use_mb"] = statusMb("VmRSS");
    state.counters["goal_rss_mb"] = 1024;
    state.counters["goal_peak_rss_mb"] = 1024;
}

void BM_SignInThreeDownloads(benchmark::State &state)
{
    if (!env) {
        state.SkipWithError("no reference server");
        return;
    }
    for (auto _ : state) {
        Client client(false);
        QElapsedTimer clock;
        clock.start();
        const auto figures = signInFlow(client, state);
        signInBaselineMs = double(clock.nsecsElapsed()) / 1e6;
        if (!figures)
            return;
        state.counters["listing_requests"] = figures->requests;
        state.counters["longest_step_ms"] = figures->longestStepMs;
    }
    state.SetLabel("sign-in and the two loads after it, 100,000 projects, three downloads");
}

void BM_SignIn(benchmark::State &state)
{
    if (!env) {
        state.SkipWithError("no reference server");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        signedIn.reset();
        resetPeakResident();
        state.ResumeTiming();
        auto client = std::make_unique<Client>(true);
        QElapsedTimer clock;
        clock.start();
        const auto figures = signInFlow(*client, state);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!figures)
            return;
        state.counters["sign_in_ms"] = ms;
        if (signInBaselineMs > 0)
            state.counters["vs_baseline"] = ms / signInBaselineMs;
        state.counters["listing_requests"] = figures->requests;
        state.counters["goal_listing_requests"] = 1;
        state.counters["longest_step_ms"] = figures->longestStepMs;
        state.counters["goal_longest_step_ms"] = 100;
        signedIn = std::move(client);
    }
    noteMemory(state);
    state.SetLabel("sign-in and the two loads after it, 100,000 projects, vs three downloads");
}

// The user's Sync from the loaded list; nothingNew: with the time of the last sync.
void sync(benchmark::State &state, bool nothingNew, const char *label)
{
    if (!signedIn) {
        state.SkipWithError("not signed in");
        return;
    }
    double longest = 0;
    int requests = 0;
    bool fresh = false;
    resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        if (!nothingNew)
            QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::lastSyncTime, u"null"_qs));
        const int before = env->listingRequests;
        state.ResumeTiming();
        StallWatch watch;
        watch.start();
        const auto loaded = signedIn->send<ProjectLoaded>(ProjectSync {});
        longest = std::max(longest, watch.stopMs());
        requests = env->listingRequests - before;
        if (!loaded || loaded->projects.size() != projectCount) {
            state.SkipWithError("the sync did not load the list");
            return;
        }
        fresh = loaded->isNewDataFound;
    }
    if (fresh == nothingNew)
        state.SkipWithError(nothingNew ? "the server sent projects" : "the server sent nothing");
    state.counters["listing_requests"] = requests;
    state.counters["longest_step_ms"] = longest;
    state.counters["goal_longest_step_ms"] = 100;
    noteMemory(state);
    state.SetLabel(label);
}

void BM_SyncFull(benchmark::State &state)
{
    sync(state, false, "Sync, 100,000 projects sent again");
}

void BM_SyncNothingNew(benchmark::State &state)
{
    sync(state, true, "Sync with nothing new, 100,000 projects stored");
}

// The list shown again from what is stored: after a Sync that brings no list (here the
// server refuses the access code), or the reload that follows a new link.
void fromStore(benchmark::State &state, ProjectEvent event, bool refused, const char *label)
{
    if (!signedIn) {
        state.SkipWithError("not signed in");
        return;
    }
    const QString code = PreferenceUtils::getString(PreferenceKeys::accessCode).value_or(QString());
    if (refused)
        QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, u"WRONG-CODE"_qs));
    double longest = 0;
    for (auto _ : state) {
        StallWatch watch;
        watch.start();
        const auto loaded = signedIn->send<ProjectLoaded>(event);
        longest = std::max(longest, watch.stopMs());
        if (!loaded || loaded->projects.size() != projectCount) {
            state.SkipWithError("the stored list was not shown");
            break;
        }
        if (refused && !SyncTracker::instance().status().failure) {
            state.SkipWithError("the server did not refuse the Sync");
            break;
        }
    }
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, code));
    state.counters["longest_step_ms"] = longest;
    state.counters["goal_longest_step_ms"] = 100;
    state.SetLabel(label);
}

void BM_SyncRefused(benchmark::State &state)
{
    fromStore(state, ProjectSync {}, true, "Sync refused by the server, 100,000 projects stored");
}

void BM_ReloadFromStore(benchmark::State &state)
{
    fromStore(state, ProjectFetch { false, false }, false,
        "reload from the store (after a new link), 100,000 projects");
}

void BM_Heart(benchmark::State &state)
{
    if (!signedIn) {
        state.SkipWithError("not signed in");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        const auto shown = stateAs<ProjectLoaded>(signedIn->bloc->state());
        if (!shown) {
            state.SkipWithError("no list shown");
            return;
        }
        const Project &project = shown->projects.at(projectCount / 2);
        StallWatch watch;
        watch.start();
        const auto marked = signedIn->send<ProjectLoaded>(
            ProjectFavoriteToggled { project.projectName, project.isFavorite, project.uniqueId });
        longest = std::max(longest, watch.stopMs());
        if (!marked) {
            state.SkipWithError("the heart failed");
            return;
        }
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["goal_longest_step_ms"] = 100;
    state.SetLabel("heart, 100,000 projects");
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void BM_Keystroke(benchmark::State &state)
{
    const auto loaded = signedIn ? stateAs<ProjectLoaded>(signedIn->bloc->state()) : nullptr;
    if (!loaded) {
        state.SkipWithError("no list shown");
        return;
    }
    double baselineMs = 0;
    for (int i = 0; i < 3; ++i) {
        const double start = threadCpuMs();
        for (const Project &p : loaded->projects)
            benchmark::DoNotOptimize(p.projectName.toLower());
        baselineMs += (threadCpuMs() - start) / 3;
    }
    ProjectFilter keystroke { .allProjects = loaded->projects,
        .domains = loaded->domains,
        .platforms = loaded->platforms,
        .technologies = loaded->technologies,
        .searchText = u"project 1"_qs,
        .platform = { u"web"_qs, u"ios"_qs },
        .technology = { u"flutter"_qs, u"qt"_qs } };
    const double start = threadCpuMs();
    for (auto _ : state)
        signedIn->bloc->add(keystroke);
    const double perKeystroke = (threadCpuMs() - start) / double(state.iterations());
    state.counters["cpu_ms"] = perKeystroke;
    state.counters["vs_baseline"] = perKeystroke / baselineMs;
    state.counters["goal_cpu_ms"] = 50;
    state.SetLabel("one filter keystroke, 100,000 projects, vs lower-casing the names");
}

} // namespace

BENCHMARK(BM_SignInThreeDownloads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SyncNothingNew)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SyncRefused)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReloadFromStore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Heart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SyncFull)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::isolateProcess();
    // The wire log would print part of every answer; it is not what is measured.
    QLoggingCategory::setFilterRules(u"vellora.network.http=false\nvellora.*.debug=false"_qs);
    QElapsedTimer setup;
    setup.start();
    Environment environment;
    env = &environment;
    if (!environment.start()) {
        std::printf("flow benchmarks skipped: %s\n", qPrintable(environment.error));
        env = nullptr;
    }
    std::printf(
        "server with %d projects ready in %.1f s\n", projectCount, double(setup.elapsed()) / 1000);
    preferences = std::make_unique<test::PreferencesFixture>();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    signedIn.reset();
    preferences.reset();
    if (environment.server)
        environment.server->stop();
    env = nullptr;
    return 0;
}
