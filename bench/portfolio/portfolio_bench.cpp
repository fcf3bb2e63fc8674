// Two costs a large organisation (10,000 projects) puts on the UI thread.
//
// Keystroke: one change of a filter control, as the grid sends it: a ProjectFilter with the
// list and choice lists of the state shown, handled by a ProjectBloc that has loaded that
// list (goal: under 5 ms, and at most the baseline). The choice lists and lower-cased names
// are worked out at the load, so a keystroke only matches. The choice extractions, the
// part a load or synchronisation pays once, are measured on their own. Baseline, measured
// in the same run: a plain loop that only lower-cases every project name.
//
// Sync: a full synchronisation from the reference server over HTTPS on loopback, through
// ProjectDataSourceImpl into a real box, in total and step by step (favourite marks from
// the store, network, decoding, mapping, store write), each step's share of the total.

#include "core/server_config.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "feature/portfolio/data/project_data_source_impl.h"
#include "feature/portfolio/domain/favorite_project_use_case.h"
#include "feature/portfolio/domain/fetch_project_use_case.h"
#include "feature/portfolio/domain/project_repository.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "portfolio_fakes.h"
#include "support/reference_server.h"
#include "support/test_ca.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <malloc.h>

using namespace vellora;

namespace {

constexpr int projectCount = 10000;

const char *const domainPool[] = { "Banking", "Retail", "Health", "Education", "Travel",
    "Logistics", "Media", "Energy", "Insurance", "Food", "Real estate", "Sports" };
const char *const platformPool[] = { "Web", "Android", "iOS", "Desktop", "Watch" };
const char *const technologyPool[] = { "Flutter", "Node.js", "PostgreSQL", "React", "Swift",
    "Kotlin", "Qt", "C++", "Go", "Rust", "Python", "Django", "Vue", "Angular", "MongoDB", "Redis",
    "AWS", "Firebase", "GraphQL", "Java" };

QList<Project> filterData;
double baselineMs = 0;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template<typename Pool> QStringList pick(const Pool &pool, int seed, int count)
{
    const int size = int(std::size(pool));
    QStringList result;
    for (int k = 0; k < count; ++k)
        result.append(QString::fromUtf8(pool[(seed * 7 + k * 3) % size]));
    result.removeDuplicates();
    return result;
}

QList<Project> makeProjects(int count)
{
    static const QStringList words { u"Shop"_qs, u"Pay"_qs, u"Clinic"_qs, u"Route"_qs, u"Learn"_qs,
        u"Stream"_qs, u"Grid"_qs, u"Cover"_qs };
    QList<Project> projects;
    projects.reserve(count);
    for (int i = 0; i < count; ++i) {
        Project p;
        p.uniqueId = u"650a"_qs + QString::number(100000000 + i);
        p.projectName = words.at(i % words.size()) + u" Project "_qs + QString::number(i);
        p.domain = pick(domainPool, i, 1 + i % 2).join(u", "_qs);
        p.category = pick(platformPool, i, 1 + i % 3).join(u", "_qs);
        p.technologyFrontEnd = pick(technologyPool, i, 2 + i % 3).join(u", "_qs);
        p.isFavorite = i % 10 == 0;
        projects.append(p);
    }
    return projects;
}

double measureBaselineMs()
{
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        const double start = threadCpuMs();
        for (const Project &p : std::as_const(filterData))
            benchmark::DoNotOptimize(p.projectName.toLower());
        runs.push_back(threadCpuMs() - start);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void report(benchmark::State &state, double cpuMs)
{
    const double perIteration
        = cpuMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["cpu_ms"] = perIteration;
    state.counters["vs_baseline"] = perIteration / baselineMs;
}

const ProjectSelection keystroke { .searchText = u"shop project 1"_qs,
    .domain = QString(),
    .platform = { u"web"_qs, u"ios"_qs },
    .technology = { u"flutter"_qs, u"qt"_qs },
    .isFavSelected = false };

void BM_BaselineLowerNames(benchmark::State &state)
{
    const double start = threadCpuMs();
    for (auto _ : state)
        for (const Project &p : std::as_const(filterData))
            benchmark::DoNotOptimize(p.projectName.toLower());
    report(state, threadCpuMs() - start);
}

// Arg 0: the keystroke above. Arg 1: no search text, so every project goes through the
// platform and technology tests.
void BM_FilterProjects(benchmark::State &state)
{
    ProjectSelection selection = keystroke;
    if (state.range(0) == 1)
        selection.searchText.clear();
    const double start = threadCpuMs();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectBloc::_filterProjects(filterData, selection));
    report(state, threadCpuMs() - start);
}

// Hands the bloc the benchmark's list, as a load from the store would.
class ListRepository final : public ProjectRepository
{
public:
    QCoro::Task<Result<ProjectDataModel>> fetchProject(bool, bool) override
    {
        co_return ProjectDataModel { filterData, false };
    }
    QCoro::Task<Done> toggleFavorite(QString, QString, bool) override { co_return Done {}; }
};

// The figure with the goal.
void BM_KeystrokeWithChoices(benchmark::State &state)
{
    auto repository = std::make_shared<ListRepository>();
    ProjectBloc bloc(std::make_shared<FetchProjectUseCase>(repository),
        std::make_shared<FavoriteProjectUseCase>(repository));
    bloc.add(ProjectFetch { .isRefresh = false, .isFirstLoad = true });
    QDeadlineTimer deadline(10000);
    while (!stateAs<ProjectLoaded>(bloc.state()) && !deadline.hasExpired())
        QCoreApplication::processEvents();
    const auto loaded = stateAs<ProjectLoaded>(bloc.state());
    if (!loaded) {
        state.SkipWithError("the list did not load");
        return;
    }
    const double start = threadCpuMs();
    for (auto _ : state) {
        bloc.add(ProjectFilter { .allProjects = loaded->projects,
            .domains = loaded->domains,
            .platforms = loaded->platforms,
            .technologies = loaded->technologies,
            .searchText = keystroke.searchText,
            .domain = keystroke.domain,
            .platform = keystroke.platform,
            .technology = keystroke.technology,
            .isFavSelected = keystroke.isFavSelected });
        benchmark::DoNotOptimize(bloc.state());
    }
    report(state, threadCpuMs() - start);
    if (!stateAs<ProjectFiltered>(bloc.state()))
        state.SkipWithError("the keystroke did not filter");
}

// What a keystroke used to pay as well, now paid once per list.
void BM_ExtractChoices(benchmark::State &state)
{
    const double start = threadCpuMs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ProjectBloc::_extractDomains(filterData));
        benchmark::DoNotOptimize(ProjectBloc::_extractPlatforms(filterData));
        benchmark::DoNotOptimize(ProjectBloc::_extractTechnologies(filterData));
    }
    report(state, threadCpuMs() - start);
}

// --- synchronisation -------------------------------------------------------------------

struct SyncEnvironment
{
    test::TestCertificateAuthority ca;
    QTemporaryDir dir;
    std::optional<test::ReferenceServer> server;
    QString code;
    QString error;
    NetworkApiService api;
    std::unique_ptr<test::PreferencesFixture> preferences;
    std::unique_ptr<test::StoreFixture> store;

    bool start();
};
SyncEnvironment *syncEnv = nullptr;

Json portfolioFile(int count)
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
        const auto list = [](const QStringList &values) {
            Json a = Json::array();
            for (const QString &v : values)
                a.push_back(toStdString(v));
            return a;
        };
        p["domains"] = list(pick(domainPool, i, 1 + i % 2));
        p["platforms"] = list(pick(platformPool, i, 1 + i % 3));
        p["technologies"] = list(pick(technologyPool, i, 2 + i % 3));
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
    return { { "organizations",
        Json::array({ { { "name", "Bench Org" }, { "code", "BENCH" },
            { "logo", "https://cdn.example.com/logo.png" }, { "projects", projects } } }) } };
}

bool SyncEnvironment::start()
{
    if (!ca.isValid() || !trustAdditionalCertificates(ca.caCertificatePath())) {
        error = u"no test certificate authority"_qs;
        return false;
    }
    api.setConnectivityProbe([] { return true; });
    const QString file = dir.filePath(u"portfolio.json"_qs);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QByteArray::fromStdString(portfolioFile(projectCount).dump()));
    out.close();
    server.emplace(ca.server(), dir.filePath(u"data"_qs));
    if (!server->importPortfolio(file)
        || (code = server->addCode({ u"--org"_qs, u"Bench Org"_qs })).isEmpty()
        || !server->start()) {
        error = server->errorString();
        return false;
    }
    ServerConfig::setBaseUrl(QUrl(server->baseUrl()));

    preferences = std::make_unique<test::PreferencesFixture>();
    QCoro::waitFor(PreferenceUtils::setString(PreferenceKeys::accessCode, code));
    store = std::make_unique<test::StoreFixture>();
    return true;
}

ProjectDataSourceImpl dataSource()
{
    return ProjectDataSourceImpl(syncEnv->store->service,
        [] { return std::make_unique<ProjectApiRepository>(&syncEnv->api); });
}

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
bool resetPeakResident()
{
    QFile clearRefs(u"/proc/self/clear_refs"_qs);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The listing's size on the wire: its text as the server sends it (not compressed).
double listingMb()
{
    const Json body { { "accessCode", toStdString(syncEnv->code) }, { "deviceId", nullptr } };
    const std::optional<Json> answer = QCoro::waitFor(
        ProjectApiRepository(&syncEnv->api)
            .fetchDataApi(body, ServerConfig::endpoint(u"/project/ListingForApp"_qs)));
    return answer ? double(answer->dump().size()) / 1e6 : -1;
}

// Also the memory a synchronisation takes: the peak of resident memory while it runs,
// above what was resident before, against the listing's size on the wire.
void BM_SyncTotal(benchmark::State &state)
{
    if (!syncEnv) {
        state.SkipWithError("no reference server");
        return;
    }
    ProjectDataSourceImpl source = dataSource();
    const double wireMb = listingMb();
    // Freed memory the allocator still holds would let the sync grow unseen.
    malloc_trim(0);
    const bool peakReset = resetPeakResident();
    const double residentBefore = statusMb("VmRSS");
    for (auto _ : state) {
        const ProjectDataModel model = QCoro::waitFor(source.fetchApiProject(true, true));
        if (model.projects.size() != projectCount)
            state.SkipWithError("wrong project count");
    }
    const double peakMb = statusMb("VmHWM");
    if (!peakReset || wireMb <= 0 || peakMb < 0 || residentBefore < 0) {
        state.SkipWithError("no memory figures");
        return;
    }
    state.counters["listing_mb"] = wireMb;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["sync_peak_mb"] = peakMb - residentBefore;
    state.counters["sync_peak_x_listing"] = (peakMb - residentBefore) / wireMb;
}

// The same work as fetchApiProject, one step at a time, with each step's share.
void BM_SyncSteps(benchmark::State &state)
{
    if (!syncEnv) {
        state.SkipWithError("no reference server");
        return;
    }
    // Something to carry marks from, as after an earlier synchronisation.
    QCoro::waitFor(dataSource().fetchApiProject(false, true));
    const Json body { { "accessCode", toStdString(syncEnv->code) }, { "deviceId", nullptr } };
    const QString url = ServerConfig::endpoint(u"/project/ListingForApp"_qs);
    double favouritesMs = 0, networkMs = 0, decodeMs = 0, mapMs = 0, storeMs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        // Kept in memory by the store since the list was last written.
        const std::optional<FavoriteIndex> stored = syncEnv->store->service->favorites();
        const QHash<QString, bool> favorites = stored ? stored->byId() : QHash<QString, bool>();
        favouritesMs += double(clock.nsecsElapsed()) / 1e6;

        clock.start();
        const std::optional<Json> answer
            = QCoro::waitFor(ProjectApiRepository(&syncEnv->api).fetchDataApi(body, url));
        networkMs += double(clock.nsecsElapsed()) / 1e6;
        if (!answer) {
            state.SkipWithError("no answer");
            return;
        }

        clock.start();
        const AllProjectsResponse response = AllProjectsResponse::fromJson(*answer);
        decodeMs += double(clock.nsecsElapsed()) / 1e6;

        clock.start();
        QList<Project> projects;
        projects.reserve(response.data->projects.size());
        for (const ProjectsData &record : response.data->projects)
            projects.append(ProjectDataSourceImpl::projectFromServer(record, favorites));
        mapMs += double(clock.nsecsElapsed()) / 1e6;

        // The sync only starts the write; the writer thread encodes and writes it. This
        // counts until it reached the file.
        clock.start();
        QCoro::waitFor(ProjectDataSourceImpl::storeProjects(
            *syncEnv->store->service, ProjectDataModel { std::move(projects), true }));
        storeMs += double(clock.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double total = favouritesMs + networkMs + decodeMs + mapMs + storeMs;
    state.counters["total_ms"] = total / n;
    state.counters["favourites_ms"] = favouritesMs / n;
    state.counters["network_ms"] = networkMs / n;
    state.counters["decode_ms"] = decodeMs / n;
    state.counters["map_ms"] = mapMs / n;
    state.counters["store_ms"] = storeMs / n;
    state.counters["favourites_%"] = 100 * favouritesMs / total;
    state.counters["network_%"] = 100 * networkMs / total;
    state.counters["decode_%"] = 100 * decodeMs / total;
    state.counters["map_%"] = 100 * mapMs / total;
    state.counters["store_%"] = 100 * storeMs / total;
}

} // namespace

BENCHMARK(BM_BaselineLowerNames)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FilterProjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KeystrokeWithChoices)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExtractChoices)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SyncTotal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SyncSteps)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The wire log would print part of every answer; it is not what is measured.
    QLoggingCategory::setFilterRules(u"vellora.network.http=false"_qs);
    filterData = makeProjects(projectCount);
    baselineMs = measureBaselineMs();
    std::printf("baseline (lower-case %d names): %.2f ms CPU\n", projectCount, baselineMs);

    SyncEnvironment environment;
    if (environment.start())
        syncEnv = &environment;
    else
        std::printf("sync benchmarks skipped: %s\n", qPrintable(environment.error));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    syncEnv = nullptr;
    if (environment.server)
        environment.server->stop();
    return 0;
}
