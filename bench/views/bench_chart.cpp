// SPDX-License-Identifier: MIT
// Trend chart repaint at 1000 x 400 with 10k, 100k, 1M, 10M and 20M points: a full repaint (every
// layer stale), an indicator-only repaint and a zoom step (a drag into a range, its repaint, and
// the drag back to the whole curve), beside QCustomPlot's replot of the same data at the same
// size. Like ours, QCustomPlot draws without antialiasing here and shows the value range our
// chart shows (from 0, as ours always starts non-negative data); BM_QCustomPlotReplotDefault is
// its out-of-the-box look (antialiased graph, value axis fitted to the data) for reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QWindow>
#include <qcustomplot.h>

#include <QHash>

#include <memory>

#include "dmmchart.h"

namespace {

const QSize chartSize(1000, 400);

// Shows the widget and waits until its window can be painted.
void showExposed(QWidget& w)
{
    w.show();
    for (int i = 0; i < 1000 && !(w.windowHandle() && w.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

QVector<double> readings(int n)
{
    // A drifting reading with noise, as a meter sends.
    QVector<double> v(n);
    QRandomGenerator rng(42);
    double level = 12.0;
    for (int i = 0; i < n; ++i) {
        level += (rng.generateDouble() - 0.5) * 0.02;
        v[i] = level + (rng.generateDouble() - 0.5) * 0.1;
    }
    return v;
}

// The value range our chart shows for each point count, noted when its chart is filled.
QHash<int, QCPRange>& ranges()
{
    static QHash<int, QCPRange> r;
    return r;
}

// One filled chart at a time, kept for the repetitions: ten million points take a while to add.
// Released before the application ends, since a widget must not outlive it.
std::unique_ptr<DMMChart>& keptChart()
{
    static std::unique_ptr<DMMChart> chart;
    return chart;
}

DMMChart& filledChart(int n)
{
    std::unique_ptr<DMMChart>& chart = keptChart();
    static int filled = -1;
    if (filled == n)
        return *chart;
    chart.reset();
    chart = std::make_unique<DMMChart>();
    chart->setLeftMargin(88);
    chart->setBottomMargin(66);
    chart->setXTitle("Date/Time");
    chart->setYTitle("Value");
    chart->setDecimals(2);
    chart->resize(chartSize);
    const QVector<double> v = readings(n);
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        const QDateTime t = t0.addSecs(i);
        chart->addPoint(new ChartPoint(v[i], t, QStringLiteral("DCV"), QString::number(v[i], 'f', 4), QStringLiteral("V")));
    }
    showExposed(*chart);
    chart->repaint();
    ranges().insert(n, QCPRange(chart->yMin(), chart->yMax()));
    filled = n;
    return *chart;
}

void BM_ChartFullRepaint(benchmark::State& state)
{
    DMMChart* chart = &filledChart(int(state.range(0)));
    for (auto _ : state) {
        chart->setPrefixScaling(false); // marks every layer stale
        chart->repaint();
    }
    if (chart->xPerPoint() != double(chart->plotRect().width()) / state.range(0))
        state.SkipWithError("the chart did not repaint");
    state.SetLabel(QString("points=%1").arg(state.range(0)).toStdString());
}

// A zoom step: the drag into a random range of the curve and back out, each with the full repaint
// that follows; the time is per step, the counter the slowest step seen.
void BM_ChartZoomStep(benchmark::State& state)
{
    DMMChart* chart = &filledChart(int(state.range(0)));
    const QRect plot = chart->plotRect();
    QRandomGenerator rng(7);
    auto drag = [chart](QPoint a, QPoint b) {
        QMouseEvent press(QEvent::MouseButtonPress, a, chart->mapToGlobal(a), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
        QMouseEvent move(QEvent::MouseMove, b, chart->mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, b, chart->mapToGlobal(b), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(chart, &release);
        chart->repaint();
    };
    double slowest = 0;
    bool zoomed = true;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Right and down into the range: from 2 pixels wide (a few hundred thousand points of
        // 20M) to almost the whole plot.
        const int x0 = int(rng.bounded(plot.width() - 3));
        const int x1 = x0 + 2 + int(rng.bounded(plot.width() - x0 - 2));
        drag(plot.topLeft() + QPoint(x0, 1), plot.topLeft() + QPoint(x1, plot.height() - 1));
        zoomed = zoomed && chart->isZoomed();
        slowest = std::max(slowest, double(t.nsecsElapsed()) / 1e6);
        t.start();
        drag(plot.topLeft() + QPoint(plot.width() - 1, 1), plot.topLeft() + QPoint(1, plot.height() - 1));
        slowest = std::max(slowest, double(t.nsecsElapsed()) / 1e6);
    }
    if (!zoomed || chart->isZoomed())
        state.SkipWithError("the drag did not zoom");
    state.counters["slowest_step_ms"] = slowest;
    state.SetLabel(QString("points=%1").arg(state.range(0)).toStdString());
}

void BM_ChartIndicatorRepaint(benchmark::State& state)
{
    DMMChart* chart = &filledChart(int(state.range(0)));
    const int y = chart->height() / 2;
    bool left = false;
    for (auto _ : state) {
        // Alternate between two points so that every move changes the cursor index.
        left = !left;
        const QPoint pos(left ? 300 : 700, y);
        QMouseEvent move(QEvent::MouseMove, pos, chart->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
        chart->repaint();
    }
    if (!chart->isIndicatorVisible())
        state.SkipWithError("the indicator was not shown");
}

QCPRange chartRange(int n)
{
    if (!ranges().contains(n))
        filledChart(n);
    return ranges().value(n);
}

void replot(benchmark::State& state, bool fair)
{
    const int n = int(state.range(0));
    QCustomPlot plot;
    plot.resize(chartSize);
    const QVector<double> v = readings(n);
    QVector<double> keys(n);
    for (int i = 0; i < n; ++i)
        keys[i] = i;
    QCPGraph* graph = plot.addGraph();
    graph->setPen(QPen(QColor(250, 150, 0)));
    graph->setData(keys, v, true);
    plot.xAxis->setRange(0, n - 1);
    if (fair) {
        plot.setNotAntialiasedElements(QCP::aeAll);
        plot.yAxis->setRange(chartRange(n));
    } else {
        bool found = false;
        const QCPRange values = graph->getValueRange(found);
        plot.yAxis->setRange(values.lower, values.upper);
    }
    plot.xAxis->setLabel("Date/Time");
    plot.yAxis->setLabel("Value");
    showExposed(plot);
    plot.replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state)
        plot.replot(QCustomPlot::rpImmediateRefresh);
    state.SetLabel(QString("points=%1").arg(n).toStdString());
}

void BM_QCustomPlotReplot(benchmark::State& state) { replot(state, true); }
void BM_QCustomPlotReplotDefault(benchmark::State& state) { replot(state, false); }

} // namespace

// Ours and theirs side by side at each size.
BENCHMARK(BM_ChartFullRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCustomPlotReplot)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartZoomStep)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCustomPlotReplotDefault)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartIndicatorRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keptChart().reset();
    return 0;
}
