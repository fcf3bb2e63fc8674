// The project grid with 10,000 (and 100,000) projects at 1920 x 1080, offscreen, with the
// featured images already in the loader's memory cache:
//
// FirstPaint: a new ProjectCard gets the list and draws its whole window (goal: under
// 50 ms). ScrollStep: the grid scrolls by one viewport and draws it (goals: under 4 ms of
// CPU, and at most 4x the list view's step; bench/goals.txt).
// Baselines, measured in the same run: a QListView in icon mode over the same 10,000 names
// (plain text items), made and drawn, and scrolled by one viewport.
#include "core/screen_util.h"
#include "feature/portfolio/presentation/bloc/project_bloc.h"
#include "feature/portfolio/presentation/controls/project_card.h"
#include "feature/portfolio/presentation/controls/project_card_delegate.h"
#include "feature/portfolio/presentation/controls/project_grid_view.h"
#include "widgets/network_image/image_loader.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

constexpr int projectCount = 10'000;
constexpr int largeProjectCount = 100'000;
constexpr int primedRows = 120; // four screens of cards
const QSize windowSize(1920, 1080);

struct Fixture
{
    explicit Fixture(int projectCount)
        : bloc(nullptr, nullptr)
        , images(ImageLoader::Options { cacheDir.path() })
    {
        QStringList choices { u"All"_qs };
        for (int i = 0; i < projectCount; ++i) {
            Project p;
            p.projectName = u"project number "_qs + QString::number(i);
            p.uniqueId = QString::number(i);
            p.description = u"a description long enough to wrap over the three lines a card "
                            "shows, so that eliding is part of what is measured here for "
                            "project "_qs
                + QString::number(i);
            p.featuredImage = u"https://images.example.com/"_qs + QString::number(i) + u".jpg"_qs;
            p.isFavorite = i % 7 == 0;
            projects.append(p);
            names.append(p.projectName);
        }
        state = std::make_shared<const ProjectState>(
            ProjectLoaded { projects, choices, choices, choices, false });
        // Prime the memory cache with an image for every card of the first screens; no more
        // than fit, or the loader's cache would drop the first ones and the benchmark would
        // time download attempts and error icons instead of pictures.
        ProjectCard probe(bloc, images);
        probe.resize(windowSize);
        probe.setInputs(*ProjectCardInputs::from(state));
        probe.grab();
        ProjectGridView *grid = probe.grid();
        QImage picture(QSize(300, 180), QImage::Format_RGB32);
        for (int row = 0; row < primedRows; ++row) {
            picture.fill(QColor::fromHsv(row * 13 % 360, 160, 200));
            const QRectF card = grid->cardRect(row);
            const ImageRequest request = grid->cardDelegate()->imageRequest(
                projects.at(row), card.translated(0, grid->verticalScrollBar()->value()), 1.0);
            images.remember(request, picture.scaled(request.size));
        }
        for (int row = 0; row < primedRows; ++row) {
            const ImageRequest request = grid->cardDelegate()->imageRequest(projects.at(row),
                grid->cardRect(row).translated(0, grid->verticalScrollBar()->value()), 1.0);
            if (!images.cached(request))
                qFatal("grid_bench: the image of card %d is not in the memory cache", row);
        }
    }

    ProjectBloc bloc;
    QTemporaryDir cacheDir;
    ImageLoader images;
    QList<Project> projects;
    QStringList names;
    std::shared_ptr<const ProjectState> state;
};

Fixture *fixture = nullptr;
Fixture *largeFixture = nullptr;

// Arg: the number of projects.
void BM_GridFirstPaint(benchmark::State &state)
{
    Fixture *const data = state.range(0) == largeProjectCount ? largeFixture : fixture;
    for (auto _ : state) {
        ProjectCard card(data->bloc, data->images);
        card.resize(windowSize);
        card.setInputs(*ProjectCardInputs::from(data->state));
        const QPixmap frame = card.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

void BM_BaselineListFirstPaint(benchmark::State &state)
{
    for (auto _ : state) {
        QStringListModel model(fixture->names);
        QListView view;
        view.setViewMode(QListView::IconMode);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(300, 306));
        view.setModel(&model);
        view.resize(windowSize);
        const QPixmap frame = view.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

void BM_GridScrollStep(benchmark::State &state)
{
    Fixture *const data = state.range(0) == largeProjectCount ? largeFixture : fixture;
    ProjectCard card(data->bloc, data->images);
    card.resize(windowSize);
    card.setInputs(*ProjectCardInputs::from(data->state));
    card.grab();
    QScrollBar *bar = card.grid()->verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        // Down one viewport and back, so every frame shows images from the memory cache.
        bar->setValue(bar->value() + direction * bar->pageStep());
        direction = -direction;
        const QPixmap frame = card.grid()->viewport()->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

void BM_BaselineListScrollStep(benchmark::State &state)
{
    QStringListModel model(fixture->names);
    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setUniformItemSizes(true);
    view.setGridSize(QSize(300, 306));
    view.setModel(&model);
    view.resize(windowSize);
    view.grab();
    QScrollBar *bar = view.verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        bar->setValue(bar->value() + direction * bar->pageStep());
        direction = -direction;
        const QPixmap frame = view.viewport()->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

} // namespace

BENCHMARK(BM_GridFirstPaint)
    ->Arg(projectCount)
    ->Arg(largeProjectCount)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineListFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScrollStep)
    ->Arg(projectCount)
    ->Arg(largeProjectCount)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineListScrollStep)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Theme::loadFonts();
    ScreenUtil::instance().setWindowSize(QSizeF(windowSize));
    Fixture data(projectCount);
    Fixture large(largeProjectCount);
    fixture = &data;
    largeFixture = &large;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
