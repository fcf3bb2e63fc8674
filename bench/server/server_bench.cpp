// The listing of one organisation with 10,000 projects, as the reference server answers a
// sign-in or a synchronisation, without the network around it:
//   Built: the first answer after a change (rows read, JSON written); BuiltLarge the same
//     for 100,000 projects (SQLite only), against the 10,000 of the same run;
//   Kept: the next full answers, built from what the first one kept;
//   Unchanged: an answer to a client whose "lastSyncTime" is current;
//   Rows (the baseline): reading the same rows from the database and nothing else.
// Each runs on SQLite and, when PostgreSQL's server programs are installed, on a
// throwaway PostgreSQL cluster reached through a Unix socket.
// Goals on this machine: Built under 150 ms, Unchanged under 5 ms, on either database;
// BuiltLarge at most 12x Built (no worse than linear).
//
// Then the server as clients meet it, a vellora-server process over TLS on loopback:
//   DecodeManyKeys: a 1 MiB request body of many short keys, decoded and refused, in the
//     process (goal: under 100 ms; the baseline is the same request without the keys);
//   ServedListing/<database>/<clients>: the full listing of the 10,000 projects asked for
//     by 1 and by 8 clients at once, each on its own kept connection: requests per second
//     and the 99th percentile (goal: 8 clients get at least 1.6x the throughput of one);
//   PublicPage64: a public page asked for over 64 connections from one address, with the
//     per-address cap off.
//   MediaRange/<database>: a 50 MB video read in 4 MiB Range requests over one kept
//     connection, MB/s: from the data folder (SQLite) and from the database (PostgreSQL,
//     where every server on the database serves it). One run each.
//   PinnedListing/<clients>: the listing for 1 and 8 wrk connections, the server pinned to
//     4 cores and wrk to 4 others (goal: 8 clients at least 3x one);
//   BesideNginx/listing, /healthz: the server, then nginx (Debian's, 4 workers on the same
//     cores) serving the same listing bytes and a 1 KB file over TLS, wrk -t4 -c64 on both
//     (goals: 0.8x and 0.6x nginx's requests per second);
//   ListingUnderBeaconFlood: a small listing on 8 connections while 8 kept connections
//     flood a view beacon with a used proof (goal: 0.8x the listing without the flood).

#include "api/api_handlers.h"
#include "store/media_library.h"
#include "store/portfolio_store.h"
#include "support/throwaway_postgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

using namespace vellora::server;

namespace {

// Prepares a generated portfolio in a database, times the handlers that list it and the server
// process that serves it, then prints a summary against goals. main fills one Environment per
// database and registers the benchmarks with a pointer to it, so the environments must outlive the
// run. The in-process benchmarks make a PortfolioApi on the environment's store; the served ones
// start a ServedServer on the same data folder and drive it with load(), wrk or a socket. Some
// results pass from one benchmark to a later one (builtSqliteMs, oneClientRps, oneClient), so the
// order of registration matters. SummaryReporter collects the times by name for the closing table.
constexpr int projectCount = 10000;
constexpr int largeProjectCount = 100000;

struct Environment
{
    // Declared first and so destroyed last: the store and the media library are gone before the
    // folder that holds their files is removed.
    QTemporaryDir dir;
    std::unique_ptr<PortfolioStore> store;
    std::unique_ptr<MediaLibrary> media;
    QString orgId;
    // A JSON object whose last byte is its closing brace. Benchmarks that need another member chop
    // that byte, append the member and close the object again.
    QByteArray request;
    QString error;
    // Covers making the sample projects in memory as well as importing them, because portfolio()
    // is called inside the timed span. Opening the store is not included.
    double importSeconds = 0;

    bool start(const DatabaseTarget &target, int projects = projectCount);
};
// Null until main has prepared the database behind it. postgres stays null when the PostgreSQL
// programs are missing, and the loops in main then skip that database.
Environment *sqlite = nullptr;
Environment *postgres = nullptr;

// Chooses up to `count` entries by arithmetic alone, so each run imports the same data. Entry i is
// at (seed * 7 + i * 3) % size: seed 1 and count 2 on six domains give indexes 7 % 6 = 1 and 10 %
// 6 = 4, Fintech and Education. The pool must not be empty, since its size is the divisor.
QStringList pick(const QStringList &pool, int seed, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result.append(pool.at((seed * 7 + i * 3) % pool.size()));
    // A step of 3 in a pool of six comes back to its start at the third pick (0, 3, 0), so a
    // larger count there gives fewer entries than asked for. The counts used in portfolio() stay
    // below the point where their pools repeat.
    result.removeDuplicates();
    return result;
}

// Builds one organisation whose project i has the identifier "bench-i", starting at bench-0. The
// link benchmarks name bench-1 to bench-3 directly, so a change to this pattern must be made there
// too.
QList<ImportOrganization> portfolio(int projectCount)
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
        // The list lengths vary with i so that the rows differ in size: one or two domains, one to
        // three platforms and two to four technologies. Project 5, for example, gets 2, 3 and 4.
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
        // Client names repeat every 400 projects, so 10,000 projects share 400 clients with 25
        // projects each.
        p.clientName = u"Client "_qs + QString::number(i % 400);
        p.clientCountry = u"Netherlands"_qs;
        p.status = u"Live"_qs;
        p.fingerprint = n;
        organization.projects.append(p);
    }
    return { organization };
}

// Opens the database, imports the projects, then makes an access code for the organisation and
// puts it into the request the benchmarks send. It must succeed before a benchmark uses the
// environment, because store and media are null until then.
bool Environment::start(const DatabaseTarget &target, int projects)
{
    auto opened = PortfolioStore::open(target);
    if (!opened) {
        error = opened.error().message;
        return false;
    }
    store = std::move(*opened);
    QElapsedTimer timer;
    timer.start();
    if (auto imported = store->portfolio().importOrganizations(portfolio(projects)); !imported) {
        error = imported.error().message;
        return false;
    }
    importSeconds = timer.nsecsElapsed() / 1e9;
    auto organization = store->portfolio().firstOrganization();
    // Two checks for two cases: the query itself failed, or it worked and found no organisation.
    if (!organization || !*organization)
        return false;
    orgId = (**organization).id;
    auto code = store->codes().addAccessCode(orgId, {});
    if (!code)
        return false;
    QDir(dir.path()).mkpath(u"media"_qs);
    media = std::make_unique<MediaLibrary>(dir.filePath(u"media"_qs));
    media->setPublicUrl(QUrl(u"https://localhost:9002"_qs));
    request = "{\"accessCode\":\"" + code->toLatin1() + "\",\"deviceId\":\"bench-machine\"}";
    return true;
}

// Takes the rows and looks at each one's identifier, and nothing else.
class CountingRows final : public ListingRows
{
public:
    // Left empty on purpose: the terms and media names are handed over but cost this baseline
    // nothing further.
    void begin(const Organization &, const QList<Term> &, const MediaNames &, qsizetype) override {
    }
    void project(const ProjectRow &row) override
    {
        ++count;
        // Makes the compiler treat the identifier as used, so the reading of the row cannot be
        // optimised away.
        benchmark::DoNotOptimize(row.id.data());
    }
    int count = 0;
};

// Gives the time the other listing figures are divided by in the summary. The callback returns
// true so that the rows are read, and projectsRead is checked to confirm it.
void BM_ListingRows(benchmark::State &state, Environment *const &environment)
{
    for (auto _ : state) {
        // A fresh counter for each pass, because the check below expects exactly projectCount rows
        // and a reused one would hold 20,000 after the second pass.
        CountingRows rows;
        auto listing = environment->store->portfolio().listing(
            environment->orgId, std::nullopt, [](qint64) { return true; }, rows);
        if (!listing || !listing->projectsRead || rows.count != projectCount)
            state.SkipWithError("no listing");
        benchmark::DoNotOptimize(listing);
    }
}

// Stays 0 when a filter leaves BM_ListingBuilt/sqlite out of the run; BM_ListingBuiltLarge then
// reports no ratio.
double builtSqliteMs = 0; // the 10,000 projects' figure, for the 100,000's

// The answer of a handler that keeps nothing yet, built from the rows; in ms of wall time.
double buildOnce(Environment &environment, double &megabytes)
{
    // The shared state and the handler are made anew in each call. Moving them out of this
    // function would let a later call answer from what an earlier one kept, and the figure would
    // no longer be that of a build.
    ApiShared shared;
    PortfolioApi api(*environment.store, *environment.media, shared);
    QElapsedTimer clock;
    // Started after the handler exists, so the result covers the call to listing() and not the
    // construction.
    clock.start();
    const ApiResponse answer = api.listing(environment.request);
    const double ms = clock.nsecsElapsed() / 1e6;
    // An answer comes in two pieces, body and tail, and its size is the sum of both.
    megabytes = double(answer.body.size() + answer.tail.size()) / 1e6;
    // -1 marks a failed answer; a real duration is not negative, so callers test for ms < 0.
    return answer.status == 200 ? ms : -1;
}

// Adds up buildOnce's own times and reports their mean as build_ms. The library's real time is
// slightly wider, since it also takes in making and destroying the handler and the answer.
void BM_ListingBuilt(benchmark::State &state, Environment *const &environment)
{
    double megabytes = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const double ms = buildOnce(*environment, megabytes);
        if (ms < 0)
            state.SkipWithError("the listing failed");
        totalMs += ms;
    }
    const double perIteration = totalMs / double(state.iterations());
    state.counters["MB"] = megabytes;
    state.counters["build_ms"] = perIteration;
    state.counters["goal_build_ms"] = 150;
    const bool onSqlite = environment == sqlite;
    if (onSqlite)
        builtSqliteMs = perIteration;
    state.SetLabel(onSqlite ? "server: listing of 10,000 projects built from the rows, SQLite"
                            : "server: listing of 10,000 projects built from the rows, PostgreSQL");
}

// 100,000 projects on SQLite, against the 10,000 of the same run: no worse than linear.
// Prepared only when asked for (the import takes a while).
void BM_ListingBuiltLarge(benchmark::State &state)
{
    // Static, because the library may call this function more than once and the import must happen
    // a single time. When the preparation fails, `ready` stays false and the message stays in
    // large.error for each further call.
    static Environment large;
    static bool ready = large.start(*parseDatabaseUrl({}, large.dir.path()), largeProjectCount);
    if (!ready) {
        state.SkipWithError(qPrintable(u"cannot prepare 100,000 projects: "_qs + large.error));
        return;
    }
    double megabytes = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const double ms = buildOnce(large, megabytes);
        if (ms < 0)
            state.SkipWithError("the listing failed");
        totalMs += ms;
    }
    const double perIteration = totalMs / double(state.iterations());
    state.counters["MB"] = megabytes;
    state.counters["build_ms"] = perIteration;
    // Needs the 10,000 figure from earlier in the same run, and the check also avoids a division
    // by zero. With 90 ms for 10,000 and 990 ms for 100,000 projects the ratio is 11, within the
    // goal of 12.
    if (builtSqliteMs > 0) {
        state.counters["vs_baseline"] = perIteration / builtSqliteMs;
        state.counters["goal_vs_baseline"] = 12;
    }
    state.SetLabel("server: listing of 100,000 projects built, vs 10,000, SQLite");
}

// One handler serves the whole loop, and the call before the loop, which is not timed, does the
// building. Making the handler inside the loop would turn this into BM_ListingBuilt.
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

// Takes lastSyncTime from a full answer and sends it back, so nothing has changed since the time
// the client claims. The handler is kept between the calls, as in BM_ListingKept.
void BM_ListingUnchanged(benchmark::State &state, Environment *const &environment)
{
    ApiShared shared;
    PortfolioApi api(*environment->store, *environment->media, shared);
    const ApiResponse first = api.listing(environment->request);
    // Body and tail are joined before parsing, as the document may be spread over both.
    const auto answer = nlohmann::json::parse(QByteArray(first.body + first.tail).toStdString());
    const auto time = answer["data"]["organizationDetails"]["lastSyncTime"].get<qint64>();
    QByteArray request = environment->request;
    // Drops the closing brace so that lastSyncTime can be added as a further member; the text
    // appended next closes the object again.
    request.chop(1);
    request += ",\"lastSyncTime\":\"" + QByteArray::number(time) + "\"}";
    for (auto _ : state) {
        const ApiResponse unchanged = api.listing(request);
        // A list with at least one project begins with "[{" after its key, while an empty list
        // does not. This catches a listing that was sent in full although the time was current.
        if (unchanged.status != 200 || unchanged.body.contains("\"projects\":[{"))
            state.SkipWithError("the listing was not empty");
        benchmark::DoNotOptimize(unchanged.body.data());
    }
}

QByteArray manyKeyBody(const QByteArray &request)
{
    // The request's own members, then about 1 MiB of short keys.
    QByteArray body = request;
    // Takes off the closing brace; it is put back in the return statement after the last key.
    body.chop(1);
    body += ",\"projectIds\":[]";
    // A member with a five-digit number, such as ,"k12345":0, takes 11 bytes, so the limit is
    // reached after roughly 96,000 keys. The last one is added at 1,048,559 bytes at most, which
    // gives 1,048,570 and, with the closing brace, 1,048,571: still below 1 MiB.
    for (int i = 0; body.size() < 1024 * 1024 - 16; ++i)
        body += ",\"k" + QByteArray::number(i) + "\":0";
    return body + '}';
}

// The loop shared by both decoding benchmarks, so that their difference comes from the body alone.
// The expected result is a refusal: a status other than 400 counts as an error here, even 200.
void decode(benchmark::State &state, Environment *environment, const QByteArray &body)
{
    ApiShared shared;
    PortfolioApi api(*environment->store, *environment->media, shared);
    for (auto _ : state) {
        // An empty list of projects is refused once the whole body is read and the code
        // checked.
        const ApiResponse answer = api.addProjectIds(body);
        if (answer.status != 400)
            state.SkipWithError("the request was not refused as expected");
    }
}

void BM_DecodeBaseline(benchmark::State &state, Environment *const &environment)
{
    QByteArray body = environment->request;
    body.chop(1);
    decode(state, environment, body + ",\"projectIds\":[]}");
}

void BM_DecodeManyKeys(benchmark::State &state, Environment *const &environment)
{
    // Built once, outside the timed loop, so that writing the keys is not part of the decoding
    // time.
    const QByteArray body = manyKeyBody(environment->request);
    decode(state, environment, body);
    state.SetLabel("server: decode a 1 MiB body of many short keys");
    state.counters["MB"] = double(body.size()) / 1e6;
    state.counters["goal_real_ms"] = 100;
}

// A vellora-server process on a prepared data folder, with a throwaway certificate.
struct ServedServer
{
    QProcess process;
    // 0 until start() has read the real port from the server's output.
    quint16 port = 0;
    QString error;

    // `cores` (taskset's list, e.g. "0-3"): the cores the server may run on; empty: any.
    bool start(const QString &dataDir, const QString &database, const QStringList &extra,
        const QString &cores = {})
    {
        // BM_BesideNginx opens these two files by the same names to give nginx the same
        // certificate, so the names must stay in step.
        const QString cert = QDir(dataDir).filePath(u"bench-cert.pem"_qs);
        const QString key = QDir(dataDir).filePath(u"bench-key.pem"_qs);
        // The certificate stays in the data folder, and later servers on that folder reuse it
        // instead of running openssl again.
        if (!QFile::exists(cert)) {
            QProcess openssl;
            openssl.start(u"openssl"_qs,
                { u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
                    u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-keyout"_qs, key,
                    u"-out"_qs, cert, u"-subj"_qs, u"/CN=localhost"_qs, u"-days"_qs, u"2"_qs });
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
                error = u"openssl could not make a certificate"_qs;
                return false;
            }
        }
        // Narrows the folder and the files directly in it to their owner, on each start, which
        // includes files that earlier benchmarks wrote there. Subfolders are not entered, so
        // prepareVideo sets the permissions of the media folder and its video itself.
        QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &file : QDir(dataDir).entryList(QDir::Files))
            QFile::setPermissions(
                QDir(dataDir).filePath(file), QFile::ReadOwner | QFile::WriteOwner);
        // Port 0 lets the system choose a free port, so servers do not collide with each other or
        // with other programs. The port chosen is read from the server's output below.
        QStringList arguments { u"--data"_qs, dataDir, u"--listen"_qs, u"127.0.0.1:0"_qs,
            u"--cert"_qs, cert, u"--key"_qs, key, u"--no-sample"_qs };
        if (!database.isEmpty())
            arguments << u"--database"_qs << database;
        process.setStandardErrorFile(QProcess::nullDevice()); // one log line per request
        // taskset replaces itself with the server once the cores are set, so in both branches
        // `process` is the server itself and the destructor's terminate() reaches it.
        if (cores.isEmpty())
            process.start(QStringLiteral(VELLORA_SERVER_EXECUTABLE), arguments + extra);
        else
            process.start(u"taskset"_qs,
                QStringList { u"-c"_qs, cores, QStringLiteral(VELLORA_SERVER_EXECUTABLE) }
                    + arguments + extra);
        static const QRegularExpression ready(u"listening on https://[^:]+:(\\d+)"_qs);
        QString output;
        // Gathers output until the line with the address has come. The wait ends the loop when the
        // process exits or prints nothing for 60 seconds.
        while (!ready.match(output).hasMatch() && process.waitForReadyRead(60000))
            output += QString::fromUtf8(process.readAllStandardOutput());
        // Without a match the captured text is empty and converts to 0, which the check below
        // takes as a failed start.
        port = quint16(ready.match(output).captured(1).toUInt());
        if (port == 0)
            error = u"the server did not start: "_qs + output;
        return port != 0;
    }
    // Waits for the process to end, so that its cores and the data folder are free before the next
    // benchmark. A server still running after ten seconds is killed by QProcess's own destructor.
    ~ServedServer()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

struct LoadFigures
{
    double requestsPerSecond = 0;
    double p99Ms = 0;
    int failures = 0; // connections refused or broken, answers other than 200
};

// `clients` threads, each with its own kept connection, ask for `request` again and again
// for `seconds`; each answer is read whole.
LoadFigures load(quint16 port, const QByteArray &request, int clients, double seconds)
{
    // The client threads share this counter, so it is atomic. The latencies need no lock: each
    // thread appends to its own list, and the outer vector has its full size before the first
    // thread starts.
    std::atomic<int> failures = 0;
    std::vector<std::vector<double>> latencies(clients);
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = qint64(seconds * 1000);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::unique_ptr<QSslSocket> socket;
            QByteArray buffer;
            // The deadline is looked at between requests only. A request begun just before it is
            // still read to the end and counted, which is why the throughput is divided by the
            // time really elapsed and not by `seconds`.
            while (clock.elapsed() < endMs) {
                // The socket is made inside the thread that uses it, since a Qt socket must not be
                // driven from another thread. It is made again after a failure and otherwise kept
                // for the next request.
                if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                    socket = std::make_unique<QSslSocket>();
                    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // a throwaway certificate
                    socket->connectToHostEncrypted(u"127.0.0.1"_qs, port);
                    if (!socket->waitForEncrypted(10000)) {
                        ++failures;
                        socket.reset();
                        continue;
                    }
                    // Bytes left from a broken connection would otherwise be taken for the start
                    // of the next answer.
                    buffer.clear();
                }
                QElapsedTimer one;
                // Starts after the handshake, so a latency covers the request and its answer. Time
                // spent connecting still lowers the throughput.
                one.start();
                socket->write(request);
                // -1 means that the end of the head has not been seen, so the length of the answer
                // is unknown and reading goes on whatever the buffer holds.
                qint64 need = -1;
                qsizetype headEnd = -1;
                bool ok = true;
                while (need < 0 || buffer.size() < need) {
                    // Data already decrypted is taken first; waiting for new data while some lies
                    // ready could stall until the timeout.
                    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(30000)) {
                        ok = false;
                        break;
                    }
                    buffer += socket->readAll();
                    if (headEnd < 0 && (headEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
                        const qsizetype at = buffer.indexOf("Content-Length: ");
                        // The whole answer is the head, the 4 bytes of the blank line and the
                        // body. A head that ends at 150 with "Content-Length: 1000" gives 150 + 4
                        // + 1000 = 1154. The 16 is the length of "Content-Length: ", so the server
                        // must send the header in this spelling.
                        need = headEnd + 4
                            + buffer.mid(at + 16, 20).split('\r').first().toLongLong();
                    }
                }
                if (!ok || !buffer.startsWith("HTTP/1.1 200")) {
                    ++failures;
                    // The connection is dropped after a bad answer too, so that the next request
                    // starts on a fresh one with an empty buffer.
                    socket.reset();
                    continue;
                }
                // Removes this answer alone; the next one on the same connection starts at the
                // front of the buffer.
                buffer.remove(0, need);
                latencies[c].push_back(one.nsecsElapsed() / 1e6);
            }
        });
    }
    // The lists of latencies may be read only after the threads have ended.
    for (std::thread &thread : threads)
        thread.join();
    std::vector<double> all;
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    LoadFigures figures;
    figures.requestsPerSecond = double(all.size()) / (clock.elapsed() / 1000.0);
    // Takes the entry at 99% of the sorted list: of 1000 latencies the one at index 990, with nine
    // at or above it. The test for an empty list is needed because size() - 1 is unsigned and
    // would wrap around.
    figures.p99Ms = all.empty() ? 0 : all.at(std::min(all.size() - 1, size_t(all.size() * 0.99)));
    figures.failures = failures;
    return figures;
}

// A database as the served benchmarks see it. oneClientRps is written by the run with one client
// and read by the one with eight, so the object must live across both calls.
struct ServedBackend
{
    Environment *environment = nullptr;
    QString database; // empty: the SQLite file in the data folder
    double oneClientRps = 0;
};

// Without a "Connection: close" header, HTTP/1.1 keeps the connection open, which load() needs in
// order to send the next request on it. Content-Length counts the bytes of the JSON.
QByteArray listingRequest(const Environment &environment)
{
    return "POST /project/ListingForApp HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
           "application/json\r\nContent-Length: "
        + QByteArray::number(environment.request.size()) + "\r\n\r\n" + environment.request;
}

void BM_ServedListing(benchmark::State &state, ServedBackend *const &backend)
{
    const int clients = int(state.range(0));
    // Each call runs its own server process, which ends when this object goes out of scope.
    ServedServer server;
    if (!server.start(backend->environment->dir.path(), backend->database, {})) {
        state.SkipWithError(qPrintable(server.error));
        return;
    }
    // The first answer builds the listing; every later one is sent from what it kept.
    (void)load(server.port, listingRequest(*backend->environment), 1, 0.5);
    LoadFigures figures;
    // One pass is a load of eight seconds, so the time the library reports is merely the length of
    // the load. The results are in the counters.
    for (auto _ : state)
        figures = load(server.port, listingRequest(*backend->environment), clients, 8);
    state.counters["req_per_s"] = figures.requestsPerSecond;
    state.counters["p99_ms"] = figures.p99Ms;
    state.counters["failures"] = figures.failures;
    const QString name = backend->database.isEmpty() ? u"SQLite"_qs : u"PostgreSQL"_qs;
    // The one-client run comes first, by the order of the Arg calls in main, and leaves its
    // throughput for the next. With 500 requests per second for one client, eight need 800 to
    // reach 1.6. When the first run had no result, the ratio is left out.
    if (clients == 1) {
        backend->oneClientRps = figures.requestsPerSecond;
        state.SetLabel(qPrintable(u"server: listing of 10,000 projects, 1 client, "_qs + name));
    } else if (backend->oneClientRps > 0) {
        state.counters["vs_one_client"] = figures.requestsPerSecond / backend->oneClientRps;
        state.counters["goal_min_vs_one_client"] = 1.6;
        state.SetLabel(qPrintable(u"server: listing of 10,000 projects, "_qs
            + QString::number(clients) + u" clients vs 1, "_qs + name));
    }
}

constexpr qint64 videoSize = 50'000'000;
// 4,194,304 bytes, so the video takes twelve requests: eleven full ones cover 46,137,344 bytes and
// the last one fetches the remaining 3,862,656.
constexpr qint64 rangeSize = 4 * 1024 * 1024;

// Puts a 50 MB video in the environment's media (and, on PostgreSQL, in the database) and
// returns its address's path.
std::expected<QByteArray, QString> prepareVideo(Environment &environment)
{
    const QString folder = QDir(environment.dir.path()).filePath(u"media"_qs);
    QDir().mkpath(folder);
    // ServedServer::start narrows only the files directly in the data folder, so this subfolder is
    // set here.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(QDir(folder).filePath(u"bench-video.mp4"_qs));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(u"cannot write the video"_qs);
    // The bytes may start uninitialised because each pass fills the whole piece with random
    // numbers before writing it.
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < videoSize; written += piece.size()) {
        // fillRange counts 32-bit numbers, hence the division by 4: 262,144 of them fill 1 MiB.
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        // The last piece is cut to size: after 47 full ones (49,283,072 bytes) only 716,928 are
        // written, which makes exactly 50,000,000.
        file.write(piece.constData(), std::min<qint64>(piece.size(), videoSize - written));
    }
    // Closing writes out what is still buffered, so that the steps below find the complete file.
    file.close();
    QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    ImportProject project;
    project.name = u"Clip"_qs;
    project.video = u"bench-video.mp4"_qs;
    project.fingerprint = u"bench-video"_qs;
    ImportOrganization organization;
    organization.name = u"Media Bench"_qs;
    organization.projects = { project };
    // On PostgreSQL the content of the file goes into the database first, and only then is the
    // project that names it imported.
    if (environment.store->isPostgres()) {
        if (auto stored = environment.store->media().storeMediaFiles(folder, { project.video });
            !stored)
            return std::unexpected(stored.error().message);
    }
    if (auto imported = environment.store->portfolio().importOrganizations({ organization });
        !imported)
        return std::unexpected(imported.error().message);
    // This listing is run for its mediaNames, which map the file's name to the one used in its
    // address. The rows themselves are only counted and then dropped.
    CountingRows rows;
    auto listing = environment.store->portfolio().listing(
        environment.orgId, std::nullopt, [](qint64) { return true; }, rows);
    if (!listing)
        return std::unexpected(listing.error().message);
    return "/media/" + listing->mediaNames.value(project.video).toUtf8();
}

void BM_MediaRange(benchmark::State &state, ServedBackend *const &backend)
{
    // The video is put in place before the server starts, so the process finds it when it opens
    // the folder or the database.
    auto path = prepareVideo(*backend->environment);
    if (!path) {
        state.SkipWithError(qPrintable(path.error()));
        return;
    }
    ServedServer server;
    if (!server.start(backend->environment->dir.path(), backend->database, {})) {
        state.SkipWithError(qPrintable(server.error));
        return;
    }
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(u"127.0.0.1"_qs, server.port);
    if (!socket.waitForEncrypted(10000)) {
        state.SkipWithError("no TLS connection");
        return;
    }
    qint64 received = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        QByteArray buffer;
        for (qint64 first = 0; first < videoSize; first += rangeSize) {
            // The end of an HTTP range is inclusive, hence the -1: the first request asks for
            // bytes 0-4194303. The last one begins at 46,137,344 and is cut to 49,999,999, the
            // final byte of the video.
            const qint64 last = std::min(videoSize, first + rangeSize) - 1;
            socket.write("GET " + *path + " HTTP/1.1\r\nHost: localhost\r\nRange: bytes="
                + QByteArray::number(first) + '-' + QByteArray::number(last) + "\r\n\r\n");
            qint64 need = -1;
            while (need < 0 || buffer.size() < need) {
                if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000)) {
                    state.SkipWithError("no answer");
                    return;
                }
                buffer += socket.readAll();
                if (const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                    need < 0 && headEnd >= 0) {
                    // 206 is the status of a partial answer. A 200 would mean that the range was
                    // ignored and the whole video sent, so it is treated as an error, with the
                    // start of the answer as the message.
                    if (!buffer.startsWith("HTTP/1.1 206")) {
                        state.SkipWithError(buffer.left(200).constData());
                        return;
                    }
                    const qsizetype at = buffer.indexOf("Content-Length: ");
                    need = headEnd + 4 + buffer.mid(at + 16, 20).split('\r').first().toLongLong();
                }
            }
            // Counts the bytes of the body, without the head and its blank line, so the MB counter
            // shows what really arrived.
            received += need - buffer.indexOf("\r\n\r\n") - 4;
            buffer.remove(0, need);
        }
    }
    // The clock restarts with each pass, so this is the time of the last one. It fits the single
    // pass that main registers.
    const double seconds = clock.nsecsElapsed() / 1e9;
    state.counters["MB_per_s"] = double(videoSize) / 1e6 / seconds;
    state.counters["MB"] = double(received) / 1e6;
    state.SetLabel(qPrintable(u"server: 50 MB video in 4 MiB ranges, MB/s, "_qs
        + (backend->database.isEmpty() ? u"from disk (SQLite)"_qs : u"from PostgreSQL"_qs)));
}

void BM_PublicPage64(benchmark::State &state, Environment *const &environment)
{
    // A link to a few of the projects.
    auto code = environment->store->codes().addAccessCode(environment->orgId, {});
    // Each step runs only if the one before it succeeded. The double check on `found` tells a
    // failed lookup from a code that does not exist.
    auto found = code ? environment->store->codes().findAccessCode(*code) : std::nullopt;
    if (!code || !found || !*found) {
        state.SkipWithError("no access code");
        return;
    }
    // The link is written to the database by this process and read from it by the server started
    // below.
    auto token = environment->store->links().createLink(
        **found, { u"bench-1"_qs, u"bench-2"_qs, u"bench-3"_qs });
    if (!token) {
        state.SkipWithError("no link");
        return;
    }
    ServedServer server;
    if (!server.start(
            environment->dir.path(), {}, { u"--max-connections-per-address"_qs, u"0"_qs })) {
        state.SkipWithError(qPrintable(server.error));
        return;
    }
    const QByteArray request
        = "GET /portfolio/" + token->toLatin1() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    LoadFigures figures;
    for (auto _ : state)
        figures = load(server.port, request, 64, 8);
    state.counters["req_per_s"] = figures.requestsPerSecond;
    state.counters["p99_ms"] = figures.p99Ms;
    state.counters["failures"] = figures.failures;
    state.counters["goal_failures"] = 0;
    state.SetLabel("server: public page, 64 connections from one address, cap off");
}

// Pinned side by side: the server on 4 cores, nginx from Debian's packages on the same 4
// cores serving the same bytes over TLS, and wrk on 4 others. The figures are only fair
// on a machine with 8 cores or more that nothing else is using.
const QString serverCores = u"0-3"_qs;
const QString clientCores = u"4-7"_qs;
// The three sets do not overlap, so the server, the measured client and the flood do not compete
// for a core. Together they need cores 0 to 11, which is the count pinnedUnavailable() asks for.
const QString floodCores = u"8-11"_qs;
// The number of nginx workers. It must match the number of cores listed in serverCores.
constexpr int pinnedCores = 4;

struct WrkFigures
{
    double requestsPerSecond = 0;
    long failures = 0; // non-2xx answers and socket errors
    // Not empty when the run failed or measured nothing; callers must check it before using the
    // figures.
    QString error;
};

// wrk on `cores` with `threads` threads and `connections` kept connections for `seconds`,
// asking for `path`; with `postBody`, a POST of it as JSON.
WrkFigures runWrk(quint16 port, const QString &path, const QByteArray &postBody, int threads,
    int connections, int seconds, const QString &cores, const QString &scratch)
{
    WrkFigures figures;
    // The first -c is taskset's list of cores, the second is wrk's number of connections; the
    // order of the arguments keeps them apart.
    QStringList arguments { u"-c"_qs, cores, u"wrk"_qs, u"-t"_qs, QString::number(threads),
        u"-c"_qs, QString::number(connections), u"-d"_qs, QString::number(seconds) + u"s"_qs };
    if (!postBody.isEmpty()) {
        // Gives each call its own pair of files, numbered alike, so that a second wrk running at
        // the same time does not overwrite the script or body of the first.
        static int scripts = 0;
        const QString body = QDir(scratch).filePath(u"wrk-body-%1.json"_qs.arg(++scripts));
        const QString script = QDir(scratch).filePath(u"wrk-%1.lua"_qs.arg(scripts));
        // Both files are closed at the end of this block, which writes out their content before
        // wrk is started.
        QFile bodyFile(body);
        QFile scriptFile(script);
        if (!bodyFile.open(QIODevice::WriteOnly) || !scriptFile.open(QIODevice::WriteOnly)) {
            figures.error = u"cannot write wrk's script"_qs;
            return figures;
        }
        bodyFile.write(postBody);
        // Spoken as a browser: an agent text that none would send is a robot's.
        scriptFile.write(
            "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = "
            "\"application/json\"\nwrk.headers[\"User-Agent\"] = \"Mozilla/5.0 "
            "(X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36\"\nlocal f = io.open(\""
            + body.toUtf8() + "\", \"rb\")\nwrk.body = f:read(\"*a\")\nf:close()\n");
        arguments << u"-s"_qs << script;
    }
    arguments << u"https://127.0.0.1:%1%2"_qs.arg(port).arg(path);
    QProcess wrk;
    wrk.start(u"taskset"_qs, arguments);
    // Allows a minute beyond the length of the run for starting up and reporting.
    if (!wrk.waitForFinished((seconds + 60) * 1000) || wrk.exitCode() != 0) {
        figures.error = u"wrk failed: "_qs + QString::fromUtf8(wrk.readAllStandardError());
        return figures;
    }
    const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
    static const QRegularExpression rate(u"Requests/sec:\\s+([0-9.]+)"_qs);
    // wrk prints this line, and the one with the socket errors, only when there were such
    // failures. A missing line gives an empty capture, which counts as 0.
    static const QRegularExpression non2xx(u"Non-2xx or 3xx responses: (\\d+)"_qs);
    static const QRegularExpression sockets(
        u"Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)"_qs);
    figures.requestsPerSecond = rate.match(output).captured(1).toDouble();
    figures.failures = non2xx.match(output).captured(1).toLong();
    if (const auto match = sockets.match(output); match.hasMatch()) {
        // Adds the four kinds of error: "connect 0, read 3, write 0, timeout 2" adds 5 failures.
        for (int i = 1; i <= 4; ++i)
            figures.failures += match.captured(i).toLong();
    }
    if (figures.requestsPerSecond <= 0)
        figures.error = u"wrk measured nothing: "_qs + output;
    return figures;
}

// Whether this machine can run the pinned benchmarks; the reason when not.
QString pinnedUnavailable()
{
    for (const QString &program : { u"taskset"_qs, u"wrk"_qs, u"nginx"_qs }) {
        // The second search covers the system folders, where nginx is often installed and which an
        // ordinary user's PATH may not contain.
        if (QStandardPaths::findExecutable(program).isEmpty()
            && QStandardPaths::findExecutable(program, { u"/usr/sbin"_qs, u"/sbin"_qs }).isEmpty())
            return program + u" is not installed (scripts/setup.sh installs it)"_qs;
    }
    if (QThread::idealThreadCount() < 12)
        return u"fewer than 12 cores"_qs;
    return {};
}

// One whole answer's body, read over a fresh TLS connection.
QByteArray fetchBody(quint16 port, const QByteArray &request)
{
    // Returns an empty array when the connection or the reading fails. The status is not looked
    // at, so the body of an error answer is returned like any other.
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone); // a throwaway certificate
    socket.connectToHostEncrypted(u"127.0.0.1"_qs, port);
    if (!socket.waitForEncrypted(10000))
        return {};
    socket.write(request);
    QByteArray buffer;
    qint64 need = -1;
    qsizetype headEnd = -1;
    while (need < 0 || buffer.size() < need) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
            return {};
        buffer += socket.readAll();
        if (headEnd < 0 && (headEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
            const qsizetype at = buffer.indexOf("Content-Length: ");
            need = headEnd + 4 + buffer.mid(at + 16, 20).split('\r').first().toLongLong();
        }
    }
    // Cuts the head and its blank line off: with the head ending at 150 and need at 1154, these
    // are the 1000 bytes from position 154.
    return buffer.mid(headEnd + 4, need - headEnd - 4);
}

// nginx on its own loopback port and configuration in a temporary folder, with as many
// workers as the server has cores, on the same cores.
struct Nginx
{
    // Holds the configuration, the log and the files to serve. The destructor of Nginx stops the
    // process before this member removes the folder.
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString error;

    // Writes each file under www, so its key becomes its path in the URL, then starts nginx and
    // returns once its port accepts connections.
    bool start(const QString &cert, const QString &key, const QMap<QString, QByteArray> &files)
    {
        QDir root(dir.path());
        root.mkpath(u"www"_qs);
        for (auto file = files.begin(); file != files.end(); ++file) {
            QFile out(root.filePath(u"www/"_qs + file.key()));
            if (!out.open(QIODevice::WriteOnly) || out.write(file.value()) != file.value().size()) {
                error = u"cannot write "_qs + file.key();
                return false;
            }
        }
        {
            // Listening on port 0 makes the system name a free port. The probe is closed at the
            // end of this block, so that nginx can take the port.
            QTcpServer probe; // a free loopback port
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                error = u"no free port"_qs;
                return false;
            }
            port = probe.serverPort();
        }
        const QByteArray folder = dir.path().toUtf8();
        // Started as root, nginx would give its workers another user, who cannot enter this
        // private folder; hence "user root". "daemon off" keeps nginx the process that QProcess
        // watches and stops. The temporary paths keep it from writing to system folders, and the
        // high keepalive_requests keeps it from closing connections during the measurement, which
        // would add handshakes to its figures.
        QByteArray config = QByteArray(geteuid() == 0 ? "user root;\n" : "") + "worker_processes "
            + QByteArray::number(pinnedCores) + ";\ndaemon off;\npid " + folder
            + "/nginx.pid;\nerror_log " + folder
            + "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
              "  client_body_temp_path "
            + folder + "/body;\n  proxy_temp_path " + folder + "/proxy;\n  fastcgi_temp_path "
            + folder + "/fastcgi;\n  uwsgi_temp_path " + folder + "/uwsgi;\n  scgi_temp_path "
            + folder + "/scgi;\n  keepalive_requests 1000000;\n  server {\n    listen 127.0.0.1:"
            + QByteArray::number(port) + " ssl;\n    ssl_certificate " + cert.toUtf8()
            + ";\n    ssl_certificate_key " + key.toUtf8()
            + ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    root " + folder + "/www;\n  }\n}\n";
        QFile file(root.filePath(u"nginx.conf"_qs));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
            error = u"cannot write nginx.conf"_qs;
            return false;
        }
        // Writes out the configuration before nginx reads it.
        file.close();
        const QString nginx = QStandardPaths::findExecutable(u"nginx"_qs).isEmpty()
            ? QStandardPaths::findExecutable(u"nginx"_qs, { u"/usr/sbin"_qs, u"/sbin"_qs })
            : QStandardPaths::findExecutable(u"nginx"_qs);
        // nginx reports errors in its configuration on standard error; merging the channels brings
        // them into the message at the end of this method.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(u"taskset"_qs,
            { u"-c"_qs, serverCores, nginx, u"-p"_qs, dir.path(), u"-c"_qs,
                root.filePath(u"nginx.conf"_qs) });
        QElapsedTimer clock;
        clock.start();
        // Tries to connect until the port answers, for up to ten seconds, and stops early when
        // nginx has already exited.
        while (clock.elapsed() < 10000) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200))
                return true;
            if (process.state() == QProcess::NotRunning)
                break;
            QThread::msleep(100);
        }
        error = u"nginx did not start: "_qs + QString::fromUtf8(process.readAll());
        return false;
    }
    ~Nginx()
    {
        process.terminate(); // nginx's fast shutdown, workers included
        // A process that ignores the request to stop is killed. The second wait collects it, so
        // that it is gone before the folder is removed.
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
};

// The 10,000-project listing asked for by 1 and by 8 clients, the server on 4 cores.
void BM_PinnedListing(benchmark::State &state, Environment *const &environment)
{
    // Static, so that the figure of the one-client run is still there when the library calls this
    // function again for eight clients.
    static double oneClient = 0;
    if (const QString why = pinnedUnavailable(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const int clients = int(state.range(0));
    ServedServer server;
    if (!server.start(environment->dir.path(), {}, {}, serverCores)) {
        state.SkipWithError(qPrintable(server.error));
        return;
    }
    (void)fetchBody(server.port, listingRequest(*environment)); // built once, then kept
    WrkFigures figures;
    // wrk refuses to run with fewer connections than threads, so one client gets one thread and
    // eight clients get four.
    for (auto _ : state)
        figures = runWrk(server.port, u"/project/ListingForApp"_qs, environment->request,
            std::min(clients, 4), clients, 8, clientCores, environment->dir.path());
    if (!figures.error.isEmpty()) {
        state.SkipWithError(qPrintable(figures.error));
        return;
    }
    state.counters["req_per_s"] = figures.requestsPerSecond;
    state.counters["failures"] = double(figures.failures);
    if (clients == 1) {
        oneClient = figures.requestsPerSecond;
        state.SetLabel("server: listing of 10,000 projects on 4 cores, 1 client");
    } else if (oneClient > 0) {
        state.counters["vs_one_client"] = figures.requestsPerSecond / oneClient;
        state.counters["goal_min_vs_one_client"] = 3;
        state.SetLabel(qPrintable(u"server: listing of 10,000 projects on 4 cores, "_qs
            + QString::number(clients) + u" clients vs 1"_qs));
    }
}

// The server and nginx one after the other on the same 4 cores, the same bytes over TLS,
// `wrk -t4 -c64` on 4 others: the 10,000-project listing (nginx: the same bytes as a
// file), and /healthz (nginx: a 1 KB file).
void BM_BesideNginx(benchmark::State &state, Environment *const &environment)
{
    if (const QString why = pinnedUnavailable(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    // The arguments set in main choose the case: 0 is the listing and 1 is /healthz.
    const bool listing = state.range(0) == 0;
    WrkFigures ours;
    WrkFigures theirs;
    for (auto _ : state) {
        // Declared outside the block below, because nginx serves these bytes after the server that
        // produced them has ended.
        QByteArray listingBytes;
        {
            ServedServer server;
            // One address with 64 connections, as a load generator is: the cap is off.
            if (!server.start(environment->dir.path(), {},
                    { u"--max-connections-per-address"_qs, u"0"_qs }, serverCores)) {
                state.SkipWithError(qPrintable(server.error));
                return;
            }
            // Also makes the server build the listing before wrk starts, so that wrk measures the
            // kept answers.
            listingBytes = fetchBody(server.port, listingRequest(*environment));
            ours = listing ? runWrk(server.port, u"/project/ListingForApp"_qs, environment->request,
                       4, 64, 8, clientCores, environment->dir.path())
                           : runWrk(server.port, u"/healthz"_qs, {}, 4, 64, 8, clientCores,
                               environment->dir.path());
        }
        const QDir data(environment->dir.path());
        Nginx nginx;
        // These files were made by ServedServer::start above, so the server has to run before
        // nginx. With the same certificate and key, both face the same TLS work.
        if (!nginx.start(data.filePath(u"bench-cert.pem"_qs), data.filePath(u"bench-key.pem"_qs),
                { { u"listing.json"_qs, listingBytes },
                    { u"healthz.json"_qs, QByteArray(1024, 'x') } })) {
            state.SkipWithError(qPrintable(nginx.error));
            return;
        }
        theirs = runWrk(nginx.port, listing ? u"/listing.json"_qs : u"/healthz.json"_qs, {}, 4, 64,
            8, clientCores, environment->dir.path());
    }
    // A run without a positive rate has its error set, so passing this loop also means that the
    // division by nginx's rate below is not by zero.
    for (const WrkFigures *figures : { &ours, &theirs }) {
        if (!figures->error.isEmpty()) {
            state.SkipWithError(qPrintable(figures->error));
            return;
        }
    }
    state.counters["req_per_s"] = ours.requestsPerSecond;
    state.counters["nginx_req_per_s"] = theirs.requestsPerSecond;
    state.counters["failures"] = double(ours.failures);
    state.counters["vs_nginx"] = ours.requestsPerSecond / theirs.requestsPerSecond;
    state.counters["goal_min_vs_nginx"] = listing ? 0.8 : 0.6;
    state.SetLabel(listing ? "server: listing of 10,000 projects beside nginx, same cores"
                           : "server: /healthz beside nginx's 1 KB file, same cores");
}

// A bystander's small listing (nothing new since its time) on 8 connections, alone and
// while 8 kept connections from one address flood a link's view beacon with a replayed
// proof.
void BM_ListingUnderBeaconFlood(benchmark::State &state, Environment *const &environment)
{
    if (const QString why = pinnedUnavailable(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    auto code = environment->store->codes().addAccessCode(environment->orgId, {});
    auto found = code ? environment->store->codes().findAccessCode(*code) : std::nullopt;
    // A failure in an earlier step becomes an error value here, so the one check below covers the
    // code, the lookup and the link.
    auto token = found && *found
        ? environment->store->links().createLink(**found, { u"bench-1"_qs })
        : std::unexpected(ServerError {});
    if (!token) {
        state.SkipWithError("no link");
        return;
    }
    ServedServer server;
    if (!server.start(environment->dir.path(), {}, {}, serverCores)) {
        state.SkipWithError(qPrintable(server.error));
        return;
    }
    // The page has to be fetched first because the proof that the beacon sends is taken from one
    // of its attributes.
    const QByteArray page = fetchBody(server.port,
        "GET /portfolio/" + token->toLatin1() + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    static const QRegularExpression proofText(u"data-view-proof=\"([^\"]+)\""_qs);
    const QByteArray proof = proofText.match(QString::fromUtf8(page)).captured(1).toLatin1();
    QThread::msleep(2500); // the proof is good from a moment after the page
    const QByteArray beacon = "{\"proof\":\"" + proof + "\"}";
    // Nothing new since the time of a full answer: a small one.
    const QByteArray full = fetchBody(server.port, listingRequest(*environment));
    // Parses without exceptions: an empty or broken answer gives a discarded value, and the
    // request then carries a null time.
    const auto answer = nlohmann::json::parse(full.toStdString(), nullptr, false);
    nlohmann::json small = nlohmann::json::parse(environment->request.toStdString());
    small["lastSyncTime"] = answer.is_discarded()
        ? nlohmann::json()
        : answer["data"]["organizationDetails"]["lastSyncTime"];
    const QByteArray smallListing = QByteArray::fromStdString(small.dump());
    const QString scratch = environment->dir.path();
    WrkFigures alone;
    WrkFigures flooded;
    WrkFigures flood;
    for (auto _ : state) {
        // The measurement without the flood comes first, on the same server, with the same
        // threads, connections and duration as the one during it.
        alone = runWrk(
            server.port, u"/project/ListingForApp"_qs, smallListing, 4, 8, 6, clientCores, scratch);
        std::thread flooder([&] {
            flood = runWrk(server.port, u"/portfolio/"_qs + *token + u"/view"_qs, beacon, 4, 8, 8,
                floodCores, scratch);
        });
        // The flood lasts 8 seconds and gets a head start of one. The measured 6 seconds thus end
        // at about second 7, while the flood is still running.
        QThread::msleep(1000);
        flooded = runWrk(
            server.port, u"/project/ListingForApp"_qs, smallListing, 4, 8, 6, clientCores, scratch);
        // Must come before `flood` is read, as the thread writes it until then.
        flooder.join();
    }
    for (const WrkFigures *figures : { &alone, &flooded, &flood }) {
        if (!figures->error.isEmpty()) {
            state.SkipWithError(qPrintable(figures->error));
            return;
        }
    }
    state.counters["req_per_s"] = flooded.requestsPerSecond;
    state.counters["alone_req_per_s"] = alone.requestsPerSecond;
    // wrk's rate counts each completed answer whatever its status, so refused beacons are
    // included.
    state.counters["beacons_per_s"] = flood.requestsPerSecond;
    state.counters["vs_alone"] = flooded.requestsPerSecond / alone.requestsPerSecond;
    state.counters["goal_min_vs_alone"] = 0.8;
    state.SetLabel("server: small listing during a view beacon flood, vs without");
}

// Prints the library's usual table and also keeps the seconds per iteration of each benchmark,
// from which main builds the summary after the run.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, std::pair<double, double>> seconds; // real, CPU per iteration

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs are left out, so the summary has no line for them; the test for 0
            // iterations also guards the divisions below.
            if (run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.benchmark_name();
            // Cuts the name at its second slash, which removes what the library appends, such as
            // "/min_time:3.000/real_time". A name without a second slash stays whole. Benchmarks
            // that differ only after that point, like the client counts of BM_ServedListing, share
            // one entry, and the last one stays.
            name = name.substr(0, name.find('/', name.find('/') + 1)); // e.g. BM_ListingRows/sqlite
            seconds[name] = { run.real_accumulated_time / double(run.iterations),
                run.cpu_accumulated_time / double(run.iterations) };
        }
    }

    // Prints one row of the summary, with the time relative to BM_ListingRows on the same
    // database. Nothing is printed when either of the two is missing, for instance after a filter.
    // A goal of 0 means none: 120 ms against rows of 60 ms with a goal of 150 prints 2.00x and
    // "[under the goal]".
    void line(const char *what, const std::string &name, double goalMs)
    {
        // Keeps the slash, as in "/sqlite", so that it can be appended to the baseline's name as
        // it is.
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
    // Must exist before the sockets, processes and database drivers used below.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"vellora.server.info=false"_qs);
    // Lives until main returns, so the pointers handed to the benchmarks stay valid for the whole
    // run.
    Environment onSqlite;
    if (!onSqlite.start(*parseDatabaseUrl({}, onSqlite.dir.path()))) {
        std::fprintf(stderr, "cannot prepare the data: %s\n", qPrintable(onSqlite.error));
        return 1;
    }
    sqlite = &onSqlite;

    // Declared before onPostgres and so destroyed after it: the store closes its connections
    // before the cluster goes away.
    vellora::test::ThrowawayPostgres cluster;
    Environment onPostgres;
    // Missing programs only reduce the run to SQLite, whereas a cluster that is installed and does
    // not start ends the run.
    if (vellora::test::ThrowawayPostgres::binaries().isEmpty()) {
        std::printf("PostgreSQL's initdb is not installed: SQLite only\n");
    } else if (!cluster.start()) {
        std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(cluster.errorString()));
        return 1;
    } else {
        {
            // The handle and the query live in a block of their own, because removeDatabase() must
            // be called when nothing uses the connection any more. The connection goes to the
            // "postgres" database, as "bench" does not exist yet.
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
        // The part after the slash has to be the database's name: SummaryReporter and the summary
        // below look the results up as "BM_ListingRows/sqlite" and the like.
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
        // Registered after BM_ListingBuilt/sqlite, whose figure it is compared with. It has two
        // fixed iterations, so the library does not repeat it to fill a minimum time.
        if (environment == sqlite) {
            benchmark::RegisterBenchmark("BM_ListingBuiltLarge/sqlite", BM_ListingBuiltLarge)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
        }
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
    if (sqlite) {
        benchmark::RegisterBenchmark("BM_DecodeBaseline", BM_DecodeBaseline, sqlite)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1);
        benchmark::RegisterBenchmark("BM_DecodeManyKeys", BM_DecodeManyKeys, sqlite)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
    }
    // Shared by the one-client and the eight-client run of a database, which is how the first
    // figure reaches the second.
    static ServedBackend servedSqlite { sqlite, {} };
    static ServedBackend servedPostgres { postgres,
        postgres ? cluster.url(u"bench"_qs) : QString() };
    for (const auto &[name, backend] :
        { std::pair { "sqlite", &servedSqlite }, std::pair { "postgresql", &servedPostgres } }) {
        if (!backend->environment)
            continue;
        // The order of the two arguments matters: the run with one client must come before the one
        // compared with it.
        benchmark::RegisterBenchmark(
            (std::string("BM_ServedListing/") + name).c_str(), BM_ServedListing, backend)
            ->Arg(1)
            ->Arg(8)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (sqlite) {
        benchmark::RegisterBenchmark("BM_PublicPage64", BM_PublicPage64, sqlite)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (sqlite) {
        benchmark::RegisterBenchmark("BM_PinnedListing", BM_PinnedListing, sqlite)
            ->Arg(1)
            ->Arg(8)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BesideNginx/listing", BM_BesideNginx, sqlite)
            ->Arg(0)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BesideNginx/healthz", BM_BesideNginx, sqlite)
            ->Arg(1)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            "BM_ListingUnderBeaconFlood", BM_ListingUnderBeaconFlood, sqlite)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Registered last, so that the organisation and the video added by prepareVideo are not yet in
    // the data folder or the database while the other benchmarks run.
    for (const auto &[name, backend] :
        { std::pair { "sqlite", &servedSqlite }, std::pair { "postgresql", &servedPostgres } }) {
        if (!backend->environment)
            continue;
        benchmark::RegisterBenchmark(
            (std::string("BM_MediaRange/") + name).c_str(), BM_MediaRange, backend)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Reads the library's own options, such as the filter, from the command line. Benchmarks that
    // a filter leaves out have no line in the summary.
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
        reporter.line("  full listing, built", "BM_ListingBuilt" + backend, 150);
        reporter.line("  full listing, kept", "BM_ListingKept" + backend, 500);
        reporter.line("  nothing new since lastSyncTime", "BM_ListingUnchanged" + backend, 5);
    }
    if (sqlite && postgres) {
        // Divides PostgreSQL's time by SQLite's: 180 ms against 120 ms gives 1.50x. It returns 0
        // when either result is missing, so 0.00x stands for "not measured".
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
