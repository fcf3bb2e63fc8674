// The offline pack, offscreen, against a plain HTTP server on 127.0.0.1 that runs on a
// thread of its own:
//
// Pack100Projects: an empty pack of 100 projects (a logo, three screenshots and a video
// each, 165 MB in all) packed whole; figure MB/s. Baseline: curl fetching the same 500
// files, three at a time as the pack does, into a folder (goal: at least half curl's rate).
// GridScrollStepWhilePacking: the grid of those 100 projects scrolls by one viewport and
// draws it while a pack downloads beside it (goal: under 8 ms, as without a pack; the
// figure against the same step with no download is the ratio).
#include "core/screen_util.h"
#include "feature/offline/data/offline_pack.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "file_test_server.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

constexpr int projectCount = 100;
const QSize windowSize(1920, 1080);

QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The server and its files live on their own thread, so that neither the client's
// window nor curl waits on a busy test thread.
struct ServedPortfolio
{
    QThread thread;
    QObject *home = nullptr;
    test::FileTestServer *server = nullptr;
    QList<Project> projects;
    QStringList urls;
    qint64 bytes = 0;

    ServedPortfolio()
    {
        thread.start();
        home = new QObject;
        home->moveToThread(&thread);
        QMetaObject::invokeMethod(
            home,
            [this] {
                server = new test::FileTestServer;
                server->listen();
                for (int i = 0; i < projectCount; ++i) {
                    const auto put = [this](const QString &path, qint64 size, quint32 seed) {
                        server->setFile(path, noise(size, seed));
                        bytes += size;
                        urls.append(server->url(path).toString());
                        return urls.last();
                    };
                    Project p;
                    p.uniqueId = QString::number(i);
                    p.projectName = u"project "_qs + QString::number(i);
                    p.featuredImage = put(u"/logo%1.png"_qs.arg(i), 50 * 1024, i);
                    for (int s = 0; s < 3; ++s)
                        p.galleryScreenshot.append(
                            put(u"/shot%1-%2.png"_qs.arg(i).arg(s), 200 * 1024, i * 10 + s));
                    p.galleryVideo = put(u"/video%1.mp4"_qs.arg(i), 1024 * 1024, i + 5000);
                    projects.append(p);
                }
            },
            Qt::BlockingQueuedConnection);
    }

    void setPace(qint64 bytesPerTick)
    {
        QMetaObject::invokeMethod(
            home, [this, bytesPerTick] { server->setPace(bytesPerTick); },
            Qt::BlockingQueuedConnection);
    }

    ~ServedPortfolio()
    {
        QMetaObject::invokeMethod(
            home, [this] { delete server; }, Qt::BlockingQueuedConnection);
        home->deleteLater();
        thread.quit();
        thread.wait();
    }
};

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

ServedPortfolio *portfolio = nullptr;
double curlMegabytesPerSecond = 0;

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void BM_CurlFetch100Projects(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QStringList arguments { u"--silent"_qs, u"--fail"_qs, u"--parallel"_qs,
            u"--parallel-max"_qs, u"3"_qs };
        for (int i = 0; i < portfolio->urls.size(); ++i)
            arguments << u"-o"_qs << dir.filePath(QString::number(i)) << portfolio->urls[i];
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start(u"curl"_qs, arguments);
        if (!curl.waitForFinished(300'000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        seconds += clock.nsecsElapsed() / 1e9;
    }
    curlMegabytesPerSecond = megabytes(portfolio->bytes) * double(state.iterations()) / seconds;
    state.counters["MB_per_s"] = curlMegabytesPerSecond;
    state.SetLabel("curl: 100 projects (500 files), 3 at a time");
}

void BM_Pack100Projects(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        OfflinePack pack(dir.filePath(u"offline"_qs));
        pack.setProjects(portfolio->projects);
        QElapsedTimer clock;
        clock.start();
        pack.start(PackScope::everything());
        if (!waitFor([&] { return pack.missingFiles().isEmpty(); }, 300'000)
            || pack.progress().failed > 0) {
            state.SkipWithError("the pack did not complete");
            return;
        }
        seconds += clock.nsecsElapsed() / 1e9;
    }
    const double rate = megabytes(portfolio->bytes) * double(state.iterations()) / seconds;
    state.counters["MB_per_s"] = rate;
    if (curlMegabytesPerSecond > 0) {
        // Higher is better here: the ratio is curl's time over ours, so ≥ 0.5 means at
        // least half curl's rate.
        state.counters["vs_baseline"] = rate / curlMegabytesPerSecond;
        state.counters["goal_min_vs_baseline"] = 0.5;
    }
    state.SetLabel("pack 100 projects (165 MB) from a local server, MB/s vs curl");
}

struct Grid
{
    ProjectBloc bloc { nullptr, nullptr };
    QTemporaryDir cache;
    ImageLoader images { ImageLoader::Options { cache.path() } };
    ProjectCard card { bloc, images };

    Grid()
    {
        ScreenUtil::instance().setWindowSize(QSizeF(windowSize));
        const QStringList choices { u"All"_qs };
        card.resize(windowSize);
        card.setInputs(*ProjectCardInputs::from(std::make_shared<const ProjectState>(
            ProjectLoaded { portfolio->projects, choices, choices, choices, false })));
        card.grab();
    }

    double step(int &direction)
    {
        QScrollBar *bar = card.grid()->verticalScrollBar();
        QElapsedTimer clock;
        clock.start();
        bar->setValue(bar->value() + direction * bar->pageStep());
        direction = -direction;
        const QPixmap frame = card.grid()->viewport()->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        return clock.nsecsElapsed() / 1e6;
    }
};

double plainStepMs = 0;

void BM_GridScrollStep(benchmark::State &state)
{
    Grid grid;
    int direction = 1;
    double total = 0;
    for (auto _ : state)
        total += grid.step(direction);
    plainStepMs = total / double(state.iterations());
    state.counters["step_ms"] = plainStepMs;
    state.SetLabel("grid scroll step, 100 projects, no download (baseline)");
}

void BM_GridScrollStepWhilePacking(benchmark::State &state)
{
    Grid grid;
    grid.card.setOfflineAvailability(nullptr);
    QTemporaryDir dir;
    portfolio->setPace(32 * 1024); // ~6 MB/s a file: the pack runs the whole time
    OfflinePack pack(dir.filePath(u"offline"_qs));
    pack.setProjects(portfolio->projects);
    grid.card.setOfflineAvailability(&pack);
    pack.start(PackScope::everything());
    waitFor([&] { return pack.progress().bytesDone > 0; }, 10'000); // downloads under way
    int direction = 1;
    double total = 0;
    for (auto _ : state) {
        // The pack's progress reaches the window between frames, as it would.
        QCoreApplication::processEvents();
        total += grid.step(direction);
    }
    const bool running = pack.progress().activity == OfflinePack::Activity::Downloading;
    pack.cancel();
    portfolio->setPace(0);
    if (!running) {
        state.SkipWithError("the pack ended before the measurement did");
        return;
    }
    const double stepMs = total / double(state.iterations());
    state.counters["step_ms"] = stepMs;
    state.counters["goal_step_ms"] = 8;
    if (plainStepMs > 0)
        state.counters["vs_baseline"] = stepMs / plainStepMs;
    state.SetLabel("grid scroll step while a pack downloads, vs none");
}

} // namespace

BENCHMARK(BM_CurlFetch100Projects)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Pack100Projects)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GridScrollStep)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_GridScrollStepWhilePacking)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Theme::loadFonts();
    qRegisterMetaType<OfflinePack::Plan>();
    ServedPortfolio served;
    portfolio = &served;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    portfolio = nullptr;
    return 0;
}
