// Storing and re-opening the project list in a box against SQLite holding the same list
// as JSON text in one row, and the open of a 100 MB box against crc32 over its bytes.
// Both sides include their serialisation; every figure is printed as a ratio to the
// baseline measured in the same run.

#include "feature/portfolio/data/project_codec.h"
#include "feature/portfolio/domain/project_data_model.h"
#include "store/crc32.h"
#include "store/key_value_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <sqlite3.h>

using namespace vellora;

namespace {

// Deterministic text of about the lengths the server sends.
class Generator
{
public:
    // A linear congruential step that relies on unsigned wrap-around at 32 bits. The low bits of
    // such a state repeat quickly (the lowest just alternates), so the shift drops eight of them
    // and results stay below 2^24. From the initial state the first result is 342300.
    std::uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    QString words(int count)
    {
        static const char *const vocabulary[] = { "platform", "booking", "users", "real-time",
            "dashboard", "payments", "secure", "offline", "native", "café", "’s", "analytics",
            "cloud", "scalable", "journey", "partner", "seamless", "mobile", "résumé", "workflow",
            "insights", "delivery", "api", "team" };
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += u' ';
            // The vocabulary holds non-ASCII words, so it must be decoded as UTF-8. With 24
            // entries, a first draw of 342300 picks index 12, "cloud".
            text += QString::fromUtf8(vocabulary[next() % std::size(vocabulary)]);
        }
        return text;
    }
    QString url(const char *kind)
    {
        return QStringLiteral("https://cdn.vellora.example/%1/%2.png")
            .arg(QLatin1String(kind))
            .arg(next(), 8, 16);
    }

private:
    // The fixed seed makes a new Generator replay the same sequence, so lists built separately for
    // the same count hold the same data.
    std::uint32_t m_state = 12345;
};

// Builds the records from one Generator, so the order of the draws is part of the data: adding,
// removing or moving a gen call changes the values drawn after it. A shorter list equals the start
// of a longer one.
ProjectDataModel projectModel(int count)
{
    Generator gen;
    ProjectDataModel model;
    model.isNewDataFound = true;
    for (int i = 0; i < count; ++i) {
        Project p;
        // The words end in letters, so the appended index keeps names distinct even when the same
        // two words are drawn again.
        p.projectName = gen.words(2) + QString::number(i);
        p.uniqueId = QStringLiteral("%1").arg(uint(gen.next()), 24, 16, QChar(u'0'));
        p.country = QStringLiteral("United Kingdom");
        p.category = QStringLiteral("Web app, Android, iOS");
        p.clientName = gen.words(3);
        p.technologyFrontEnd = QStringLiteral("Flutter, React, Angular");
        p.domain = QStringLiteral("Travel, Fintech");
        // Between 60 and 199 words; this field makes up much of a record's size and varies it from
        // project to project.
        p.description = gen.words(60 + int(gen.next() % 140));
        p.teamSize = QString::number(2 + gen.next() % 12);
        p.status = QStringLiteral("Completed");
        p.galleryVideo = gen.url("video");
        p.androidUrl
            = QStringLiteral("https://play.google.com/store/apps/details?id=com.example.app%1")
                  .arg(i);
        // The bound n is drawn once, in the loop's initialiser, and gives 3 to 8 screenshots.
        for (int s = 0, n = 3 + int(gen.next() % 6); s < n; ++s)
            p.galleryScreenshot << gen.url("screens");
        p.webUrl = QStringLiteral("https://www.example-client-%1.com").arg(i);
        p.iosUrl = QStringLiteral("https://apps.apple.com/app/id%1").arg(gen.next());
        p.featuredImage = gen.url("logo");
        p.duration = QStringLiteral("%1 months").arg(1 + gen.next() % 18);
        p.isFavorite = gen.next() % 5 == 0;
        model.projects.append(p);
    }
    return model;
}

// Builds the tree anew at each call and keeps nothing. LargeBox uses it directly for its 40,000
// projects, so that tree is freed after encoding, whereas listOf would hold it until exit.
Json projectList(int count)
{
    return projectModel(count).toJson();
}

// Builds the model for a count once and keeps it, because the library may call a benchmark
// function several times while it settles the iteration count. The reference stays valid when
// other counts are added, since std::map does not move its elements.
const ProjectDataModel &modelOf(int count)
{
    static std::map<int, ProjectDataModel> models;
    auto it = models.find(count);
    if (it == models.end())
        it = models.emplace(count, projectModel(count)).first;
    return it->second;
}

const Json &listOf(int count)
{
    static std::map<int, Json> lists;
    auto it = lists.find(count);
    if (it == lists.end())
        it = lists.emplace(count, projectList(count)).first;
    return it->second;
}

// Length in bytes of the list's JSON text, cached per count. The box and SQLite benchmarks both
// use it as their bytes processed, so their MB/s compare directly although their stored forms
// differ. They call it after the timed loop, which leaves the dump out of the measurement.
std::int64_t textSize(int count)
{
    static std::map<int, std::int64_t> sizes;
    auto it = sizes.find(count);
    if (it == sizes.end())
        it = sizes.emplace(count, std::int64_t(listOf(count).dump().size())).first;
    return it->second;
}

const BoxKey projectsKey(QStringLiteral("projects"));

// Ends the process on any result other than OK, DONE or ROW, so the SQLite helpers need no error
// paths. The message is read from db, so the connection must still be open.
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Returns a connection the caller must close. With WAL and NORMAL, a commit appends to the log
// without a sync of its own; syncing is left to checkpoints. The synchronous setting belongs to
// the connection and not to the file, so it is set at each open, and BM_SqliteOpen includes that
// in its time.
sqlite3 *openSqlite(const QString &path)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(QFile::encodeName(path).constData(), &db), db);
    check(sqlite3_exec(
              db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr),
        db);
    return db;
}

// Serialises the value and writes it in a transaction of its own, preparing the statement each
// time. The kv table must exist, and its primary key on key is what makes OR REPLACE overwrite the
// one row instead of adding another.
void sqlitePut(sqlite3 *db, const Json &value)
{
    const std::string text = value.dump();
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv(key, value) VALUES('projects', ?1)", -1,
              &statement, nullptr),
        db);
    // SQLITE_STATIC tells SQLite not to copy the text, so the string must stay alive and unchanged
    // until the statement is finalised.
    check(sqlite3_bind_text(statement, 1, text.data(), int(text.size()), SQLITE_STATIC), db);
    check(sqlite3_step(statement), db);
    sqlite3_finalize(statement);
}

// Expects sqlitePut to have stored the row already.
Json sqliteGet(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(
              db, "SELECT value FROM kv WHERE key = 'projects'", -1, &statement, nullptr),
        db);
    check(sqlite3_step(statement), db);
    // The pointer belongs to the statement and dies with it, so parsing has to come before the
    // finalize. Asking for the text before the byte count makes the count that of the UTF-8 form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    Json value = Json::parse(text, text + sqlite3_column_bytes(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

// Times put on a tree that already exists, so building the tree from records is not part of the
// figure.
void BM_BoxStore(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    KeyValueStore store(dir.path());
    auto box = *store.openBox(QStringLiteral("projects"));
    for (auto _ : state) {
        // The move below gives the tree away, so an iteration needs a fresh copy; making it with
        // the clock stopped keeps the copying out of the result.
        state.PauseTiming();
        Json copy = listOf(count); // the caller hands over its own map
        state.ResumeTiming();
        if (!box->put(projectsKey, std::move(copy)))
            state.SkipWithError("put failed");
    }
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// The write the client makes: the records of a synchronisation, encoded straight into the
// stored form on the store's writer thread (no Json tree in between).
void BM_BoxStoreProjects(benchmark::State &state)
{
    const int count = int(state.range(0));
    // The encoder below captures this by reference. It lives in modelOf's static map and so
    // outlasts the store and its writer thread.
    const ProjectDataModel &model = modelOf(count);
    QTemporaryDir dir;
    KeyValueStore store(dir.path());
    auto box = *store.openBox(QStringLiteral("projects"));
    for (auto _ : state) {
        const auto written = box->write(
            { { projectsKey, [&model](QByteArray &out) -> std::expected<void, QString> {
                   encodeProjectList(out, model);
                   // An empty result of this type means the encoding succeeded.
                   return {};
               } } });
        if (!written)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// What the client wrote before: the records turned into a Json tree first, then put.
void BM_BoxStoreProjectsViaJson(benchmark::State &state)
{
    const int count = int(state.range(0));
    const ProjectDataModel &model = modelOf(count);
    QTemporaryDir dir;
    KeyValueStore store(dir.path());
    auto box = *store.openBox(QStringLiteral("projects"));
    for (auto _ : state) {
        // toJson runs inside the timed expression, unlike in BM_BoxStore, so the cost of building
        // the tree counts here.
        if (!box->put(projectsKey, model.toJson(), frame::ListHints { { "galleryScreenshot" } }))
            state.SkipWithError("put failed");
    }
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// The counterpart of BM_BoxStore, with the same paused copy in the loop; the dump to text happens
// inside sqlitePut and is therefore timed.
void BM_SqliteStore(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    sqlite3 *db = openSqlite(dir.filePath(QStringLiteral("projects.db")));
    // The database is new in a fresh temporary folder, so the table has to be created before the
    // first sqlitePut.
    check(sqlite3_exec(
              db, "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr),
        db);
    for (auto _ : state) {
        state.PauseTiming();
        Json copy = listOf(count);
        state.ResumeTiming();
        sqlitePut(db, copy);
    }
    sqlite3_close(db);
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// Times a cold store object: constructing it, opening the box, reading the list back as Json and
// destroying all of these at the end of the iteration.
void BM_BoxOpen(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    {
        // The inner scope destroys the writing store before the timed loop opens the same folder
        // again.
        KeyValueStore store(dir.path());
        (void)(*store.openBox(QStringLiteral("projects")))->put(projectsKey, listOf(count));
    }
    for (auto _ : state) {
        KeyValueStore store(dir.path());
        auto box = *store.openBox(QStringLiteral("projects"));
        std::optional<Json> value = box->get(projectsKey);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// Mirrors BM_BoxOpen: the list is written and the connection closed first, then opening, reading,
// parsing and closing are timed together.
void BM_SqliteOpen(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("projects.db"));
    {
        sqlite3 *db = openSqlite(path);
        check(sqlite3_exec(db, "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT)", nullptr,
                  nullptr, nullptr),
            db);
        sqlitePut(db, listOf(count));
        sqlite3_close(db);
    }
    for (auto _ : state) {
        sqlite3 *db = openSqlite(path);
        Json value = sqliteGet(db);
        benchmark::DoNotOptimize(value);
        sqlite3_close(db);
    }
    state.SetBytesProcessed(state.iterations() * textSize(count));
}

// Boxes of about 100 MB: one large live project list, which opening must check and
// validate in full, and the 1,000-project list written over and over, where only the last
// frame is live and nothing else is decoded.
struct LargeBox
{
    QTemporaryDir dir;
    QByteArray bytes;
    // Encodes one frame and repeats it until the content is near 100 MiB. The bytes are written to
    // the file and also kept in memory for the crc32 baseline.
    explicit LargeBox(bool allLive)
    {
        // The base name must match the box name "large" that BM_LargeBoxOpen opens.
        QFile file(dir.filePath(QStringLiteral("large.box")));
        file.open(QIODevice::WriteOnly);
        const Json list = allLive ? projectList(40000) : listOf(1000);
        // The variable hides the namespace of the same name, but a name before :: is looked up
        // among namespaces and types, so frame::appendFrame still resolves.
        QByteArray frame;
        (void)frame::appendFrame(frame, projectsKey, &list);
        // Stopping half a frame short of the target lands the size within half a frame of it. A 90
        // MiB frame is added once, since 0 is below 55 and 90 is not; a 30 MiB frame is added
        // three times, ending at 90.
        while (bytes.size() < (qsizetype(100) << 20) - frame.size() / 2)
            bytes += frame;
        file.write(bytes);
    }
};

// The first call builds both boxes, whichever is asked for, and they stay in memory and on disk
// until exit. Callers fetch the box before their loop, so this cost is not timed.
LargeBox &largeBox(bool allLive)
{
    static LargeBox live(true);
    static LargeBox replaced(false);
    return allLive ? live : replaced;
}

void BM_LargeBoxOpen(benchmark::State &state)
{
    LargeBox &large = largeBox(state.range(0) != 0);
    for (auto _ : state) {
        KeyValueStore store(large.dir.path());
        auto box = store.openBox(QStringLiteral("large"));
        // Both boxes hold a single key, however many frames repeat it, so any other length means
        // the file was not read as intended.
        if (!box || (*box)->length() != 1)
            state.SkipWithError("open failed");
    }
    // Counts the bytes of the box file, not JSON text, to match BM_LargeBoxCrc32.
    state.SetBytesProcessed(state.iterations() * large.bytes.size());
}

// The baseline is one checksum pass over the same bytes, already in memory, so it includes no file
// access.
void BM_LargeBoxCrc32(benchmark::State &state)
{
    LargeBox &large = largeBox(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(large.bytes));
    state.SetBytesProcessed(state.iterations() * large.bytes.size());
}

// Enough iterations that the first write into a fresh box (buffer growth) and the odd
// compaction or checkpoint average out.
void projectCounts(benchmark::internal::Benchmark *b)
{
    // Wall-clock time is used because the default CPU clock covers just the calling thread, while
    // the store also works on its writer thread. UseRealTime and MinTime both add a part to the
    // benchmark's name, which SummaryReporter and main depend on.
    b->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
}
BENCHMARK(BM_BoxStore)->Apply(projectCounts);
BENCHMARK(BM_BoxStoreProjects)->Apply(projectCounts);
// Has no row in the summary, so its result appears in the library's own table alone.
BENCHMARK(BM_BoxStoreProjectsViaJson)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_SqliteStore)->Apply(projectCounts);
BENCHMARK(BM_BoxOpen)->Apply(projectCounts);
BENCHMARK(BM_SqliteOpen)->Apply(projectCounts);
// Argument 1 selects the all-live box and 0 the replaced one; main's lookups spell out the same
// numbers.
BENCHMARK(BM_LargeBoxOpen)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_LargeBoxCrc32)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// Keeps each run's time per iteration and throughput for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    struct Figure
    {
        double seconds = 0;
        double cpuSeconds = 0;
        double bytesPerSecond = 0;
    };
    std::map<std::string, Figure> figures;

    // Prints the usual table through the base class, then stores the figures under a simplified
    // name. A later run with the same name replaces the earlier figure.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs have no meaningful time, and zero iterations would divide by zero below.
            if (run.error_occurred || run.iterations == 0)
                continue;
            // The library fills this counter from SetBytesProcessed.
            const auto bytes = run.counters.find("bytes_per_second");
            std::string name = run.benchmark_name();
            // Cuts the minimum-time part out of the name, so
            // "BM_BoxStore/100/min_time:2.000/real_time" becomes "BM_BoxStore/100/real_time", the
            // form main looks up. If nothing followed that part, the erase would run to the end of
            // the name.
            if (const auto at = name.find("/min_time:"); at != std::string::npos)
                name.erase(at, name.find('/', at + 1) - at);
            Figure &figure = figures[name];
            figure.seconds = run.real_accumulated_time / double(run.iterations);
            figure.cpuSeconds = run.cpu_accumulated_time / double(run.iterations);
            figure.bytesPerSecond = bytes == run.counters.end() ? 0.0 : double(bytes->second);
        }
    }

    // Prints one summary row. Ratios are baseline time over our time, so above 1 means ours is
    // faster: 2 ms against 5 ms prints 2.50x.
    void compare(const char *what, const std::string &ours, const std::string &baseline,
        const char *baseName)
    {
        const auto a = figures.find(ours);
        const auto b = figures.find(baseline);
        // Prints no row when either side is absent, as after a filtered or failed run.
        if (a == figures.end() || b == figures.end())
            return;
        // On a shared machine the ratio of CPU times is the steadier one.
        std::printf("%-22s %8.2f ms %7.1f MB/s | %-6s %8.2f ms %7.1f MB/s | %5.2fx as fast, %5.2fx "
                    "by CPU\n",
            what, a->second.seconds * 1e3, a->second.bytesPerSecond / 1e6, baseName,
            b->second.seconds * 1e3, b->second.bytesPerSecond / 1e6,
            b->second.seconds / a->second.seconds, b->second.cpuSeconds / a->second.cpuSeconds);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vellora.store.warning=false"));
    // Takes the library's own flags out of argv, so it must come before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (MB/s of the list's JSON text; the 100 MB rows of the box file)\n");
    // These sizes must match the arguments in projectCounts; a size that was not run silently
    // loses its rows.
    for (const char *n : { "100", "1000", "10000" }) {
        const std::string size = n;
        reporter.compare(("store " + size).c_str(), "BM_BoxStore/" + size + "/real_time",
            "BM_SqliteStore/" + size + "/real_time", "sqlite");
        reporter.compare(("records " + size).c_str(), "BM_BoxStoreProjects/" + size + "/real_time",
            "BM_SqliteStore/" + size + "/real_time", "sqlite");
        reporter.compare(("open " + size).c_str(), "BM_BoxOpen/" + size + "/real_time",
            "BM_SqliteOpen/" + size + "/real_time", "sqlite");
    }
    reporter.compare("open 100 MB, all live", "BM_LargeBoxOpen/1/real_time",
        "BM_LargeBoxCrc32/1/real_time", "crc32");
    reporter.compare("open 100 MB, replaced", "BM_LargeBoxOpen/0/real_time",
        "BM_LargeBoxCrc32/0/real_time", "crc32");
    benchmark::Shutdown();
    return 0;
}
