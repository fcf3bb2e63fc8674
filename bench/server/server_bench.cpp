// The listing of one organisation with 10,000 projects, as the reference server answers a
// sign-in or a synchronisation, without the network around it:
//   Built: the first answer after a change (rows read, JSON written);
//   Kept: the next full answers, built from what the first one kept;
//   Unchanged: an answer to a client whose "lastSyncTime" is current;
//   Rows (the baseline): reading the same rows from the database and nothing else.
// Each runs on SQLite and, when PostgreSQL's server programs are installed, on a
// throwaway PostgreSQL cluster reached through a Unix socket.
// Goals on this machine: Built under 500 ms, Unchanged under 5 ms, on either database.

#include "api/api_handlers.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"
#include "support/throwaway_postgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

using namespace vellora::server;

namespace {

constexpr int projectCount = 10000;

struct Environment
{
    QTemporaryDir dir;
    std::unique_ptr<PortfolioStore> store;
    std::unique_ptr<MediaLibrary> media;
    QString orgId;
    QByteArray request;
    QString error;
    double importSeconds = 0;

    bool start(const DatabaseTarget &target);
};
Environment *sqlite = nullptr;
Environment *postgres = nullptr;

QStringList pick(const QStringList &pool, int seed, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result.append(pool.at((seed * 7 + i * 3) % pool.size()));
    result.removeDuplicates();
    return result;
}

QList<ImportOrganization> portfolio()
{
    const QStringList domains { u"Health"_qs, u"Fintech"_qs, u"Travel"_qs, u"Retail"_qs,
        u"Education"_qs, u"Logistics"_qs };
    const QStringList platforms { u"Android"_qs, u"iOS"_qs, u"Web app"_qs, u"Desktop"_qs };
    const QStringList technologies { u"Flutter"_qs, u"Kotlin"_qs, u"Swift"_qs, u"React"_qs,
        u"Node.js"_qs, u"PostgreSQL"_qs, u"Go"_qs, u"Qt"_qs };
    ImportOrganization organization { u"Bench Org"_qs, u"BENCH"_qs,
        u"https://cdn.example.com/logo.png"_qs, {} };
    for (int i = 0; i < projectCount; ++i) {
        const QString n = QString::number(i);
        ImportProject p;
        p.id = u"bench-"_qs + n;
        p.name = u"Project "_qs + n;
        p.logo = u"https://cdn.example.com/projects/"_qs + n + u"/logo.png"_qs;
        p.description = u"A platform that connects patients and clinics, with booking, video "
                        "visits, prescriptions and reminders. Project number "_qs
            + n + u"."_qs;
        p.domains = pick(domains, i, 1 + i % 2);
        p.platforms = pick(platforms, i, 1 + i % 3);
        p.technologies = pick(technologies, i, 2 + i % 3);
        p.duration = QString::number(3 + i % 20) + u" months"_qs;
        p.teamSize = QString::number(2 + i % 12);
        p.website = u"https://www.example.com/"_qs + n;
        p.screenshots = { u"https://cdn.example.com/s/"_qs + n + u"-1.png"_qs,
            u"https://cdn.example.com/s/"_qs + n + u"-2.png"_qs };
        p.iosAppStoreLink = u"https://apps.example.com/ios/"_qs + n;
        p.androidPlayStoreLink = u"https://apps.example.com/android/"_qs + n;
        p.clientName = u"Client "_qs + QString::number(i % 400);
        p.clientCountry = u"Netherlands"_qs;
        p.status = u"Live"_qs;
        p.fingerprint = n;
        organization.projects.append(p);
    }
    return { organization };
}

bool Environment::start(const DatabaseTarget &target)
{
    auto opened = PortfolioStore::open(target);
    if (!opened) {
        error = opened.error().message;
        return false;
    }
    store = std::move(*opened);
    QElapsedTimer timer;
    timer.start();
    if (auto imported = store->importOrganizations(portfolio()); !imported) {
        error = imported.error().message;
        return false;
    }
    importSeconds = timer.nsecsElapsed() / 1e9;
    auto organization = store->firstOrganization();
    if (!organization || !*organization)
        return false;
    orgId = (**organization).id;
    auto code = store->addAccessCode(orgId, {});
    if (!code)
        return false;
    QDir(dir.path()).mkpath(u"media"_qs);
    media = std::make_unique<MediaLibrary>(dir.filePath(u"media"_qs));
    media->setPublicUrl(QUrl(u"https://localhost:9002"_qs));
    request = "{\"accessCode\":\"" + code->toLatin1() + "\",\"deviceId\":\"bench-machine\"}";
    return true;
}

void BM_ListingRows(benchmark::State &state, Environment *const &environment)
{
    for (auto _ : state) {
        auto listing = environment->store->listing(
            environment->orgId, std::nullopt, [](qint64) { return true; });
        if (!listing || !listing->projects || listing->projects->size() != projectCount)
            state.SkipWithError("no listing");
        benchmark::DoNotOptimize(listing);
    }
}

void BM_ListingBuilt(benchmark::State &state, Environment *const &environment)
{
    for (auto _ : state) {
        // A new handler keeps nothing yet: every answer is built from the rows.
        ApiShared shared;
        PortfolioApi api(*environment->store, *environment->media, shared);
        const ApiResponse answer = api.listing(environment->request);
        if (answer.status != 200)
            state.SkipWithError("the listing failed");
        state.counters["MB"] = double(answer.body.size()) / 1e6;
    }
}

void BM_ListingKept(benchmark::State &state, Environment *const &environment)
{
    ApiShared shared;
    PortfolioApi api(*environment->store, *environment->media, shared);
    (void)api.listing(environment->request);
    for (auto _ : state) {
        const ApiResponse answer = api.listing(environment->request);
        if (answer.status != 200)
            state.SkipWithError("the listing failed");
        benchmark::DoNotOptimize(answer.body.data());
    }
}

void BM_ListingUnchanged(benchmark::State &state, Environment *const &environment)
{
    ApiShared shared;
    PortfolioApi api(*environment->store, *environment->media, shared);
    const ApiResponse first = api.listing(environment->request);
    const auto answer = nlohmann::json::parse(first.body.toStdString());
    const auto time = answer["data"]["organizationDetails"]["lastSyncTime"].get<qint64>();
    QByteArray request = environment->request;
    request.chop(1);
    request += ",\"lastSyncTime\":\"" + QByteArray::number(time) + "\"}";
    for (auto _ : state) {
        const ApiResponse unchanged = api.listing(request);
        if (unchanged.status != 200 || unchanged.body.contains("\"projects\":[{"))
            state.SkipWithError("the listing was not empty");
        benchmark::DoNotOptimize(unchanged.body.data());
    }
}

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, std::pair<double, double>> seconds; // real, CPU per iteration

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find('/', name.find('/') + 1)); // e.g. BM_ListingRows/sqlite
            seconds[name] = { run.real_accumulated_time / double(run.iterations),
                run.cpu_accumulated_time / double(run.iterations) };
        }
    }

    void line(const char *what, const std::string &name, double goalMs)
    {
        const std::string backend = name.substr(name.find('/'));
        const auto found = seconds.find(name);
        const auto rows = seconds.find("BM_ListingRows" + backend);
        if (found == seconds.end() || rows == seconds.end())
            return;
        std::printf("%-32s %9.2f ms (CPU %9.2f ms) %6.2fx the rows' time%s\n", what,
            found->second.first * 1e3, found->second.second * 1e3,
            found->second.first / rows->second.first,
            goalMs <= 0                              ? ""
                : found->second.first * 1e3 < goalMs ? "  [under the goal]"
                                                     : "  [OVER THE GOAL]");
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"vellora.server.info=false"_qs);
    Environment onSqlite;
    if (!onSqlite.start(*parseDatabaseUrl({}, onSqlite.dir.path()))) {
        std::fprintf(stderr, "cannot prepare the data: %s\n", qPrintable(onSqlite.error));
        return 1;
    }
    sqlite = &onSqlite;

    vellora::test::ThrowawayPostgres cluster;
    Environment onPostgres;
    if (vellora::test::ThrowawayPostgres::binaries().isEmpty()) {
        std::printf("PostgreSQL's initdb is not installed: SQLite only\n");
    } else if (!cluster.start()) {
        std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(cluster.errorString()));
        return 1;
    } else {
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(u"QPSQL"_qs, u"bench-admin"_qs);
            admin.setHostName(cluster.socketFolder());
            admin.setUserName(QString::fromLatin1(vellora::test::ThrowawayPostgres::user));
            admin.setDatabaseName(u"postgres"_qs);
            QSqlQuery create(admin);
            if (!admin.open() || !create.exec(u"CREATE DATABASE bench"_qs)) {
                std::fprintf(
                    stderr, "cannot make the database: %s\n", qPrintable(admin.lastError().text()));
                return 1;
            }
        }
        QSqlDatabase::removeDatabase(u"bench-admin"_qs);
        if (!onPostgres.start(*parseDatabaseUrl(cluster.url(u"bench"_qs), {}))) {
            std::fprintf(stderr, "cannot prepare the data: %s\n", qPrintable(onPostgres.error));
            return 1;
        }
        postgres = &onPostgres;
    }

    for (const auto &[name, environment] :
        { std::pair { "sqlite", sqlite }, std::pair { "postgresql", postgres } }) {
        if (!environment)
            continue;
        benchmark::RegisterBenchmark(
            (std::string("BM_ListingRows/") + name).c_str(), BM_ListingRows, environment)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3);
        benchmark::RegisterBenchmark(
            (std::string("BM_ListingBuilt/") + name).c_str(), BM_ListingBuilt, environment)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3);
        benchmark::RegisterBenchmark(
            (std::string("BM_ListingKept/") + name).c_str(), BM_ListingKept, environment)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
        benchmark::RegisterBenchmark(
            (std::string("BM_ListingUnchanged/") + name).c_str(), BM_ListingUnchanged, environment)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary: one organisation with %d projects\n", projectCount);
    for (const auto &[name, environment] :
        { std::pair { "sqlite", sqlite }, std::pair { "postgresql", postgres } }) {
        if (!environment)
            continue;
        const std::string backend = std::string("/") + name;
        std::printf(
            "%s (the import of the projects took %.1f s):\n", name, environment->importSeconds);
        reporter.line("  rows (baseline)", "BM_ListingRows" + backend, 0);
        reporter.line("  full listing, built", "BM_ListingBuilt" + backend, 500);
        reporter.line("  full listing, kept", "BM_ListingKept" + backend, 500);
        reporter.line("  nothing new since lastSyncTime", "BM_ListingUnchanged" + backend, 5);
    }
    if (sqlite && postgres) {
        const auto ratio = [&](const std::string &name) {
            const auto a = reporter.seconds.find(name + "/postgresql");
            const auto b = reporter.seconds.find(name + "/sqlite");
            return a == reporter.seconds.end() || b == reporter.seconds.end()
                ? 0.0
                : a->second.first / b->second.first;
        };
        std::printf("PostgreSQL / SQLite: built %.2fx, unchanged %.2fx\n", ratio("BM_ListingBuilt"),
            ratio("BM_ListingUnchanged"));
    }
    benchmark::Shutdown();
    return 0;
}
