#include "feature/links/links_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

using namespace vellora;

namespace {

class ListedLinks final : public LinksApi
{
public:
    explicit ListedLinks(int count)
    {
        LinksAnswer listed;
        for (int i = 0; i < count; ++i) {
            LinkEntry entry;
            entry.link = u"https://portfolio.example/portfolio/"_qs + QString::number(i);
            entry.projects = { u"Project "_qs + QString::number(i), u"Atlas"_qs };
            entry.created = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
            entry.views = i % 17;
            listed.links.append(std::move(entry));
        }
        answer = std::move(listed);
    }
    QCoro::Task<std::optional<LinksAnswer>> fetchLinks() override
    {
        co_return std::optional<LinksAnswer>(answer);
    }
    QCoro::Task<LinkActionResult> revoke(QString) override { co_return LinkActionResult {}; }
    QCoro::Task<LinkActionResult> extend(QString, int) override { co_return LinkActionResult {}; }

    std::optional<LinksAnswer> answer;
};

// The page opened on a list of that many links, up to its first drawn frame: one step of
// the window's, as the list is put in whole.
void BM_LinksPageShow(benchmark::State &state)
{
    const auto api = std::make_shared<ListedLinks>(int(state.range(0)));
    qint64 longest = 0;
    for (auto _ : state) {
        // The longest the window goes without a turn of its event loop: what a user feels.
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            longest = qMax(longest, sinceTurn.nsecsElapsed());
            sinceTurn.restart();
        });
        turns.start();
        {
            LinksPage page(api);
            page.resize(1024, 768);
            page.show();
            while (page.isBusy() || page.list()->topLevelItemCount() == 0)
                QCoreApplication::processEvents();
            benchmark::DoNotOptimize(page.grab());
            QCoreApplication::processEvents();
        }
        turns.stop();
    }
    state.counters["longest_step_ms"] = double(longest) / 1e6;
    state.SetLabel("open the Links page on 100,000 links, to its first frame");
}

// Making the same number of list rows with their six texts: what any list costs at least.
void BM_BaselineMakeRows(benchmark::State &state)
{
    for (auto _ : state) {
        QList<QTreeWidgetItem *> rows;
        for (int i = 0; i < state.range(0); ++i) {
            auto *row = new QTreeWidgetItem;
            for (int column = 0; column < 6; ++column)
                row->setText(column, QString::number(i));
            rows.append(row);
        }
        qDeleteAll(rows);
    }
}

} // namespace

BENCHMARK(BM_LinksPageShow)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BaselineMakeRows)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
