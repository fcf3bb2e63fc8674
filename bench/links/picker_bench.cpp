/*
 * Times a row toggle in a project picker against a bare walk over an equally long list, so the two
 * figures can be read side by side. Both benchmarks get their projects from one generator, and
 * main sets up Qt before running them.
 */
#include "feature/portfolio/presentation/create_link/custom_alert_dialog.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

QList<Project> projects(int count)
{
    QList<Project> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        Project project;
        project.projectName = u"Project "_qs + QString::number(i);
        project.uniqueId = u"p"_qs + QString::number(i);
        result.append(std::move(project));
    }
    return result;
}

// Ticking and unticking one row after "Select All": the click the user waits for.
void BM_PickerTickAfterSelectAll(benchmark::State &state)
{
    CustomAlertDialog dialog(projects(int(state.range(0))));
    dialog.resize(1000, 700);
    // Runs before the timed loop, so neither building the dialog nor selecting everything counts
    // towards the result.
    dialog.toggleSelectAll(true);
    for (auto _ : state) {
        dialog.toggleProject(int(state.range(0) / 2));
        // The second toggle of the same row, 50,000 of 100,000, undoes the first, so iterations
        // start from the same selection; the reported time covers both.
        dialog.toggleProject(int(state.range(0) / 2));
    }
    benchmark::DoNotOptimize(dialog.selectedIndices().size());
    state.SetLabel("tick one row after select all, 100,000 projects");
    state.counters["goal_cpu_ms"] = 50;
}

// The same list walked once: what any handling of a click costs at least.
void BM_BaselineWalkTheList(benchmark::State &state)
{
    const QList<Project> list = projects(int(state.range(0)));
    for (auto _ : state) {
        qsizetype named = 0;
        for (const Project &project : list)
            named += project.projectName.isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(named);
    }
}

} // namespace

BENCHMARK(BM_PickerTickAfterSelectAll)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineWalkTheList)->Arg(100'000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform plugin on construction; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
