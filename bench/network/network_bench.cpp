// Receiving and decoding a listing of 10,000 projects (about 15 MB), as a large
// organisation's sign-in or synchronisation does. Decoding runs on the UI thread, so it
// has to stay well under the time a user notices (goal: 100 ms).
//
// Baseline, measured in the same run: Json::parse of the same bytes, the general-purpose
// reader. Each benchmark reports its time as a ratio to it.
//
// The yardstick: simdjson, through its DOM and its On-Demand reader, building the same
// Json (member order kept) that the rest of the client reads.

#include "feature/portfolio/data/listing_reader.h"
#include "feature/portfolio/data/models/all_projects_response.h"
#include "https_test_server.h"
#include "network/json_parser.h"
#include "network/network_api_service.h"
#include "network/tls_trust.h"
#include "support/test_ca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <simdjson.h>

using namespace vellora;

namespace {

QByteArray listing;
double baselineMs = 0; // CPU time of one Json::parse of the listing

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

Json idEntry(int project, int n, const char *kind)
{
    Json entry;
    entry["_id"] = "64f1c2a9e4b0a1b2c3d4" + std::to_string(1000 + (project + n) % 9000);
    entry["title"] = std::string(kind) + " " + std::to_string(n);
    entry["remark"] = "";
    entry["userId"] = "64f1c2a9e4b0a1b2c3d4e5ab";
    entry["recordType"] = kind;
    entry["status"] = "active";
    entry["createdDate"] = "2023-09-01T10:11:12.123Z";
    entry["deleted"] = false;
    entry["__v"] = 0;
    return entry;
}

QByteArray makeListing(int count)
{
    Json projects = Json::array();
    for (int i = 0; i < count; ++i) {
        Json p;
        p["_id"] = "650a" + std::to_string(100000000 + i);
        p["organizationId"] = "64f1c2a9e4b0a1b2c3d4e000";
        p["orgCode"] = "ORG-7";
        p["name"] = "Project " + std::to_string(i);
        p["logo"] = "https://cdn.example.com/projects/" + std::to_string(i) + "/logo.png";
        p["description"] = "Booking, video visits and reminders for clinics, built in "
            + std::to_string(6 + i % 18) + " months.";
        p["domainId"] = Json::array({ idEntry(i, 0, "domain") });
        p["platformId"] = Json::array({ idEntry(i, 1, "platform") });
        p["technologyId"] = Json::array({ idEntry(i, 3, "technology") });
        p["duration"] = "8 months";
        p["teamSize"] = std::to_string(3 + i % 9);
        p["website"] = "https://www.example.com/" + std::to_string(i);
        p["videoLink"] = "https://cdn.example.com/projects/" + std::to_string(i) + "/demo.mp4";
        p["screenShots"]
            = Json::array({ "https://cdn.example.com/s/" + std::to_string(i) + "-1.png",
                "https://cdn.example.com/s/" + std::to_string(i) + "-2.png" });
        p["iosAppStoreLink"] = "https://apps.apple.com/app/id" + std::to_string(1000000 + i);
        p["androidPlayStoreLink"]
            = "https://play.google.com/store/apps/details?id=com.x.a" + std::to_string(i);
        p["clientName"] = "Client " + std::to_string(i % 400);
        p["clientCountry"] = "Netherlands";
        p["status"] = "live";
        p["createdDate"] = "2023-09-01T10:11:12.123Z";
        p["updatedDate"] = "2024-01-15T16:17:18Z";
        p["deleted"] = false;
        p["deletedAt"] = nullptr;
        p["__v"] = 0;
        projects.push_back(std::move(p));
    }
    Json root;
    root["message"] = "Projects fetched";
    root["success"] = true;
    root["data"]["projects"] = std::move(projects);
    root["data"]["organizationDetails"]
        = { { "_id", "64f1c2a9e4b0a1b2c3d4e000" }, { "name", "Example" },
              { "logo", "https://cdn.example.com/logo.png" }, { "lastSyncTime", 1700000000000 } };
    return QByteArray::fromStdString(root.dump());
}

std::string_view listingView()
{
    return { listing.constData(), size_t(listing.size()) };
}

double measureBaselineMs()
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(Json::parse(listingView()));
        runs.push_back(threadCpuMs() - start);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// CPU time per iteration of this thread, alone and as a ratio to the baseline. The machine
// is shared, so CPU time is the steadier figure; wall time is in the table.
void report(benchmark::State &state, double cpuMs)
{
    const double perIteration
        = cpuMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["cpu_ms"] = perIteration;
    state.counters["vs_baseline"] = perIteration / baselineMs;
}

void BM_BaselineJsonParse(benchmark::State &state)
{
    const double start = threadCpuMs();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(listingView()));
    report(state, threadCpuMs() - start);
}

void BM_ParseOnly(benchmark::State &state)
{
    double parseMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        auto json = std::make_unique<Json>(*parseJson(listingView()));
        parseMs += threadCpuMs() - start;
        state.PauseTiming();
        json.reset();
        state.ResumeTiming();
    }
    report(state, parseMs);
}

void BM_ReadRecordsOnly(benchmark::State &state)
{
    const auto json = parseJson(listingView());
    double readMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        auto answer = std::make_unique<AllProjectsResponse>(AllProjectsResponse::fromJson(*json));
        readMs += threadCpuMs() - start;
        state.PauseTiming();
        answer.reset();
        state.ResumeTiming();
    }
    report(state, readMs);
}

// Members as our parser and Json::parse keep them: a repeated key keeps its first
// position and takes the last value.
void addMember(Json::object_t &members, std::string key, Json value)
{
    for (auto &member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return;
        }
    }
    members.emplace_back(std::move(key), std::move(value));
}

Json fromDom(simdjson::dom::element element)
{
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: {
        const simdjson::dom::array items(element);
        Json list = Json::array();
        list.get_ref<Json::array_t &>().reserve(items.size());
        for (simdjson::dom::element item : items)
            list.push_back(fromDom(item));
        return list;
    }
    case Type::OBJECT: {
        const simdjson::dom::object fields(element);
        Json map = Json::object();
        auto &members = map.get_ref<Json::object_t &>();
        members.reserve(fields.size());
        for (simdjson::dom::key_value_pair field : fields)
            addMember(members, std::string(field.key), fromDom(field.value));
        return map;
    }
    case Type::INT64:
        return std::int64_t(element);
    case Type::UINT64:
        return std::uint64_t(element);
    case Type::DOUBLE:
        return double(element);
    case Type::STRING:
        return std::string(std::string_view(element));
    case Type::BOOL:
        return bool(element);
    case Type::NULL_VALUE:
        return nullptr;
    }
    return nullptr;
}

Json fromOnDemand(simdjson::ondemand::value value)
{
    using Type = simdjson::ondemand::json_type;
    switch (value.type().value()) {
    case Type::array: {
        auto items = value.get_array().value();
        Json list = Json::array();
        list.get_ref<Json::array_t &>().reserve(items.count_elements().value());
        for (auto item : items)
            list.push_back(fromOnDemand(item.value()));
        return list;
    }
    case Type::object: {
        auto fields = value.get_object().value();
        Json map = Json::object();
        auto &members = map.get_ref<Json::object_t &>();
        members.reserve(fields.count_fields().value());
        for (auto field : fields) {
            std::string key(field.unescaped_key().value());
            addMember(members, std::move(key), fromOnDemand(field.value().value()));
        }
        return map;
    }
    case Type::number:
        switch (value.get_number_type().value()) {
        case simdjson::ondemand::number_type::signed_integer:
            return value.get_int64().value();
        case simdjson::ondemand::number_type::unsigned_integer:
            return value.get_uint64().value();
        default:
            return value.get_double().value();
        }
    case Type::string:
        return std::string(value.get_string().value());
    case Type::boolean:
        return value.get_bool().value();
    case Type::null:
        return nullptr;
    }
    return nullptr;
}

void BM_SimdjsonDom(benchmark::State &state)
{
    simdjson::dom::parser parser;
    double parseMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        // The answer arrives without simdjson's padding: the copy is part of the cost.
        const simdjson::padded_string padded(listingView());
        auto json = std::make_unique<Json>(fromDom(parser.parse(padded).value()));
        parseMs += threadCpuMs() - start;
        state.PauseTiming();
        json.reset();
        state.ResumeTiming();
    }
    report(state, parseMs);
}

void BM_SimdjsonOnDemand(benchmark::State &state)
{
    simdjson::ondemand::parser parser;
    double parseMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        const simdjson::padded_string padded(listingView());
        auto document = parser.iterate(padded);
        auto json = std::make_unique<Json>(fromOnDemand(document.get_value().value()));
        parseMs += threadCpuMs() - start;
        state.PauseTiming();
        json.reset();
        state.ResumeTiming();
    }
    report(state, parseMs);
}

// A decoded listing: the records, and the tree they were read from when there is one.
struct Decoded
{
    std::unique_ptr<Json> tree;
    std::unique_ptr<AllProjectsResponse> answer;
};

// Times decode() on the listing, and freeing what it made (the records first, as a caller
// lets go of them) as a figure of its own.
template<typename Decode> void measureDecodeAndFree(benchmark::State &state, Decode decode)
{
    double decodeMs = 0;
    double freeMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        Decoded decoded = decode();
        decodeMs += threadCpuMs() - start;
        if (decoded.answer->data->projects.size() != state.range(0))
            state.SkipWithError("wrong project count");
        benchmark::DoNotOptimize(decoded.answer.get());
        state.PauseTiming();
        const double freeStart = threadCpuMs();
        decoded.answer.reset();
        decoded.tree.reset();
        freeMs += threadCpuMs() - freeStart;
        state.ResumeTiming();
    }
    report(state, decodeMs);
    state.counters["free_ms"]
        = freeMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// The figure with the goal: from the answer's text to the records, in one pass. Freeing
// the records happens later, when the caller lets go of them, and is reported on its own.
void BM_Decode(benchmark::State &state)
{
    measureDecodeAndFree(state, [] {
        return Decoded { nullptr,
            std::make_unique<AllProjectsResponse>(*readListing(listingView())) };
    });
}

// The way it replaced, for comparison in the same run: JSON parse into a tree, then
// reading the records from the tree; freeing both.
void BM_DecodeThroughTree(benchmark::State &state)
{
    measureDecodeAndFree(state, [] {
        auto tree = std::make_unique<Json>(*parseJson(listingView()));
        auto answer = std::make_unique<AllProjectsResponse>(AllProjectsResponse::fromJson(*tree));
        return Decoded { std::move(tree), std::move(answer) };
    });
}

// The whole way: TLS on loopback, the API service, reading the records from the text.
void BM_ReceiveAndDecode(benchmark::State &state)
{
    test::TestCertificateAuthority ca;
    if (!ca.isValid() || !trustAdditionalCertificates(ca.caCertificatePath())) {
        state.SkipWithError("no test certificate authority");
        return;
    }
    test::HttpsTestServer server(test::TestCertificateAuthority::serverConfiguration(ca.server()));
    server.setHandler(
        [](const test::HttpRequest &) { return test::HttpAnswer::json(200, listing); });
    if (!server.start()) {
        state.SkipWithError("no server");
        return;
    }
    NetworkApiService service;
    service.setConnectivityProbe([] { return true; });
    const QString url = server.url(u"/project/ListingForApp"_qs);
    const double start = threadCpuMs();
    for (auto _ : state) {
        const auto answer = QCoro::waitFor(service.callPostApiBytes(
            Json { { "accessCode", "code" } }, url, NetworkApiService::listingMaxBodyBytes));
        if (!answer) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(
            readListing(std::string_view(answer->bytes.constData(), size_t(answer->bytes.size()))));
    }
    report(state, threadCpuMs() - start);
}

} // namespace

BENCHMARK(BM_BaselineJsonParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonOnDemand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadRecordsOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeThroughTree)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReceiveAndDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The wire log would cut and print part of every 15 MB answer; it is not what is measured.
    QLoggingCategory::setFilterRules(u"vellora.network.http=false"_qs);
    listing = makeListing(10000);
    baselineMs = measureBaselineMs();
    std::printf(
        "simdjson implementation: %s\n", simdjson::get_active_implementation()->name().c_str());
    std::printf("listing: %.1f MB, baseline Json::parse: %.1f ms CPU\n",
        double(listing.size()) / 1e6, baselineMs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
