// SPDX-License-Identifier: MIT
// The combined view's repaint at 1200 x 600 with four curves of 10k, 100k and 1M readings each,
// two units (left and right axes) and four (stacked charts), into an image as the widget paints.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <memory>

#include "combinedchart.h"
#include "timeline.h"

namespace {

struct Filled
{
    int points = 0;
    int units = 0;
    std::unique_ptr<watch::Timeline> timeline;
    std::unique_ptr<CombinedChart> chart;
};

Filled& kept()
{
    static Filled f;
    return f;
}

// Four meters read at slightly different rates, drifting with noise; one filled set kept at a time.
Filled& filled(int points, int units)
{
    Filled& f = kept();
    if (f.points == points && f.units == units)
        return f;
    f.chart.reset();
    f.timeline = std::make_unique<watch::Timeline>();
    const char* const unitNames[] = {"V", "A", "Ω", "Hz"};
    QRandomGenerator rng(42);
    const qint64 t0 = 1790000000000;
    for (int c = 0; c < 4; ++c) {
        const int id = f.timeline->addSession(QStringLiteral("meter %1").arg(c), unitNames[c % units]);
        std::vector<watch::Sample> samples(static_cast<size_t>(points));
        double level = 1.0 + c;
        for (int i = 0; i < points; ++i) {
            level += (rng.generateDouble() - 0.5) * 0.02;
            samples[size_t(i)] = watch::Sample{t0 + qint64(i) * (100 + c * 7) + c * 13, 0,
                                               level + (rng.generateDouble() - 0.5) * 0.1, true};
        }
        f.timeline->append(id, samples);
    }
    f.chart = std::make_unique<CombinedChart>();
    f.chart->setTimeline(f.timeline.get());
    f.points = points;
    f.units = units;
    return f;
}

void BM_CombinedRepaint(benchmark::State& state)
{
    Filled& f = filled(int(state.range(0)), int(state.range(1)));
    QImage image(1200, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&image);
        f.chart->render(p, image.rect());
    }
    int drawn = 0;
    for (const auto& d : f.chart->drawnPoints())
        drawn += d.second;
    state.counters["drawn"] = drawn;
}
BENCHMARK(BM_CombinedRepaint)
    ->ArgsProduct({{10000, 100000, 1000000}, {2, 4}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Widgets go before the application.
    kept().chart.reset();
    return 0;
}
