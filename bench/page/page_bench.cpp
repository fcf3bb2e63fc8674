// What a prospect's browser fetches of a 50-project page (three 540x960 screenshots a
// project): by the load event and once scrolled to the end, at 1280 px (1x) and 390 px
// (3x), and when the load event comes on a slow mobile link (150 ms, 1.6 Mbit/s, the
// browser's own emulation). The baseline is the same page in the same run with the copies
// removed, so that it shows the pictures themselves, as pages did before.
#include "server/large_portfolio.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

struct Weighed
{
    vellora::Json copies;
    vellora::Json originals;
    QString error;
};
Weighed weighed;

vellora::Json weigh(bool withCopies)
{
    vellora::test::LargePortfolioLink link;
    if (!link.start(50)) {
        weighed.error = link.errorString;
        return {};
    }
    if (!withCopies) {
        QDirIterator copies(link.server().dataDirectory() + u"/media"_qs,
            { u"*.h220.*"_qs, u"*.h440.*"_qs, u"*.full.*"_qs, u"*.s64.*"_qs, u"*.s128.*"_qs },
            QDir::Files);
        while (copies.hasNext())
            QFile::remove(copies.next());
    }
    const auto check
        = vellora::test::runPageCheck(QStringLiteral(VELLORA_PAGE_CHECK), u"weight"_qs, link.link);
    if (!check.skipped.isEmpty() || !check.error.isEmpty()) {
        weighed.error = check.skipped + check.error;
        return {};
    }
    return check.result;
}

// One figure of the page with the copies, or with the pictures themselves (the baseline).
void BM_PageFigure(benchmark::State &state, bool copies, const char *screen, const char *figure)
{
    for (auto _ : state) { }
    if (!weighed.error.isEmpty()) {
        state.SkipWithError(qPrintable(weighed.error));
        return;
    }
    const vellora::Json &run = copies ? weighed.copies : weighed.originals;
    if (std::string_view(figure) == "loadMs")
        state.counters["ms"] = run[screen][figure].get<double>();
    else
        state.counters["kb"] = run[screen][figure].get<double>() / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    weighed.copies = weigh(true);
    if (weighed.error.isEmpty())
        weighed.originals = weigh(false);
    if (!weighed.error.isEmpty())
        std::fprintf(stderr, "page_bench: %s\n", qPrintable(weighed.error));
    // Their goals and baselines are in bench/goals.txt.
    const std::pair<const char *, const char *> figures[] = {
        { "desktop", "loadBytes" },
        { "desktop", "scrolledBytes" },
        { "phone", "loadBytes" },
        { "phone", "scrolledBytes" },
        { "slowPhone", "loadMs" },
    };
    for (const bool copies : { true, false }) {
        for (const auto &[screen, figure] : figures) {
            const std::string name
                = std::string(copies ? "BM_Page/" : "BM_PagePictures/") + screen + '/' + figure;
            benchmark::RegisterBenchmark(name.c_str(), BM_PageFigure, copies, screen, figure)
                ->Iterations(1);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
