// SPDX-License-Identifier: MIT
// Frames per second through MyDmm::slotSerialDeviceRead -> handleFrame -> display, rate 0.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "dmmdata.h"
#include "framebuilder.h"
#include "mydmm.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// chunk: bytes per read (0: a whole frame per read), as the bridges deliver them.
// wireLog: the frame dumps are on (formatted for every frame; only the terminal output is left
// out) or off, as by default.
void run(benchmark::State& state, int chunk, bool wireLog = false)
{
    QLoggingCategory::setFilterRules(wireLog ? QStringLiteral("meterview.wire.debug=true") : QString());
    QtMessageHandler previous = qInstallMessageHandler(quiet);
    MyDmm dmm(nullptr, nullptr);
    dmm.setSampleRate(0);
    qint64 shown = 0;
    QObject::connect(&dmm, &Dmm::display, [&shown](const DmmData* d) {
        ++shown;
        delete d;
    });
    const QByteArray frame = testframes::measurement(0x02, 0x31, " 12.34 ");
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
    const int step = chunk > 0 ? chunk : frame.size();
    for (auto _ : state) {
        for (int pos = 0; pos < frame.size(); pos += step)
            dmm.slotSerialDeviceRead(bytes + pos, qMin(step, frame.size() - pos));
    }
    state.SetItemsProcessed(shown);
    state.counters["frames/s"] = benchmark::Counter(double(shown), benchmark::Counter::kIsRate);
    qInstallMessageHandler(previous);
}

void BM_FrameWholeRead(benchmark::State& s) { run(s, 0); }
void BM_FrameIn8ByteReads(benchmark::State& s) { run(s, 8); }
void BM_FrameByteByByte(benchmark::State& s) { run(s, 1); }
void BM_FrameWholeReadWireLogOn(benchmark::State& s) { run(s, 0, true); }

} // namespace

BENCHMARK(BM_FrameWholeRead);
BENCHMARK(BM_FrameIn8ByteReads);
BENCHMARK(BM_FrameByteByByte);
BENCHMARK(BM_FrameWholeReadWireLogOn);
BENCHMARK_MAIN();
