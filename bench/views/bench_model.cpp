// SPDX-License-Identifier: MIT
// Memory per recorded reading (the reading in the record model plus its point in the chart) and
// the record model's append cost as the table grows to 1,000,000 rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <malloc.h>

#include <memory>

#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "framedecoder.h"
#include "framebuilder.h"
#include "modetable.h"
#include "tablecolumn.h"

namespace {

const int kReadings = 1000000;

QList<TableColumn*> columns()
{
    static const QList<TableColumn*> list{new TableColumn("No.", 1),   new TableColumn("Date/Time", 3),
                                          new TableColumn("Function", 3), new TableColumn("Range", 2),
                                          new TableColumn("Value", 2), new TableColumn("Unit", 2)};
    return list;
}

// Readings from real frames, each with a different value text, as the decoder makes them.
QVector<QByteArray> frames()
{
    QVector<QByteArray> f;
    for (int i = 0; i < 1000; ++i)
        f.append(testframes::measurement(0x03, 0x31, QString(" %1 ").arg(100.0 + i * 0.01, 6, 'f', 2).toLatin1()));
    return f;
}

// Heap in use, the large blocks malloc maps on their own (the lists' arrays) included.
size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What the reading intake does for one recorded reading: the reading goes to the model, a point
// with the parts of its indicator text to the chart.
void record(DataModel& model, DMMChart& chart, DmmData* d)
{
    model.appendRecord(d);
    chart.addPoint(new ChartPoint(d->value(), d->dateTime(), d->function(), d->valueText(), d->unit()), 0);
}

void BM_MemoryPerReading(benchmark::State& state)
{
    testframes::ModeTables tables;
    const QVector<QByteArray> fs = frames();
    for (auto _ : state) {
        const size_t before = heapInUse();
        {
            auto model = std::make_unique<DataModel>(columns());
            auto chart = std::make_unique<DMMChart>();
            for (int i = 0; i < kReadings; ++i)
                record(*model, *chart, decodeFrame(fs[i % fs.size()], tables.t1));
            const size_t after = heapInUse();
            state.counters["bytes_per_reading"] = double(after - before) / kReadings;
            state.counters["rows"] = model->rowCount();
        }
    }
}

// Append cost per row, in windows of 10,000 rows at 0, 500,000 and 990,000 rows: flat means equal.
void appendCost(benchmark::State& state, bool withView)
{
    testframes::ModeTables tables;
    const QVector<QByteArray> fs = frames();
    // Readings are made ahead so that only the append is timed.
    QVector<DmmData*> readings(kReadings);
    for (int i = 0; i < kReadings; ++i)
        readings[i] = decodeFrame(fs[i % fs.size()], tables.t1);
    for (auto _ : state) {
        DataModel model(columns());
        std::unique_ptr<QTableView> view;
        if (withView) {
            view = std::make_unique<QTableView>();
            view->setModel(&model);
        }
        QElapsedTimer timer;
        qint64 window = 0;
        for (int i = 0; i < kReadings; ++i) {
            if (i == 0 || i == 500000 || i == 990000)
                timer.start();
            model.appendRecord(readings[i]);
            if (i == 9999 || i == 509999 || i == 999999) {
                const double ns = double(timer.nsecsElapsed()) / 10000;
                state.counters[window == 0 ? "ns_at_0" : window == 1 ? "ns_at_500k" : "ns_at_990k"] = ns;
                ++window;
            }
        }
        readings.clear(); // the model destroys them
    }
}

void BM_ModelAppend(benchmark::State& state) { appendCost(state, false); }
void BM_ModelAppendWithTableView(benchmark::State& state) { appendCost(state, true); }

} // namespace

BENCHMARK(BM_MemoryPerReading)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelAppend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelAppendWithTableView)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
