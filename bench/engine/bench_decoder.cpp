// decodeFrame per frame, for a plain reading, an overload and a frame with no row.
#include <benchmark/benchmark.h>

#include "dmmdata.h"
#include "framedecoder.h"
#include "modetable.h"

namespace {

QByteArray measurement(int mode, int range, const char* display)
{
    QByteArray f;
    f.append(char(0xAB)).append(char(0xCD)).append(char(16));
    f.append(char(mode)).append(char(range)).append(display, 7);
    f.append(QByteArray(5, '\0'));
    quint16 sum = 0;
    for (char c : f)
        sum = quint16(sum + quint8(c));
    f.append(char(sum >> 8)).append(char(sum & 0xFF));
    return f;
}

struct Tables
{
    ModeTable t1, t2;
    Tables() { buildModeTables(t1, t2); }
    ~Tables()
    {
        deleteModeTable(t1);
        deleteModeTable(t2);
    }
};

void run(benchmark::State& state, const QByteArray& frame, bool secondTable)
{
    static Tables tables;
    const ModeTable& t = secondTable ? tables.t2 : tables.t1;
    for (auto _ : state) {
        DmmData* d = decodeFrame(frame, t);
        benchmark::DoNotOptimize(d);
        delete d;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeDcv(benchmark::State& s) { run(s, measurement(0x02, 0x31, " 12.34 "), false); }
void BM_DecodeOverloadRes(benchmark::State& s) { run(s, measurement(0x06, 0x35, "  O.L  "), false); }
void BM_DecodeAcDcLastRow(benchmark::State& s) { run(s, measurement(25, 0x33, "-123.4 "), true); }
void BM_DecodeNoRow(benchmark::State& s) { run(s, measurement(26, 0x30, " 12.34 "), true); }

} // namespace

BENCHMARK(BM_DecodeDcv);
BENCHMARK(BM_DecodeOverloadRes);
BENCHMARK(BM_DecodeAcDcLastRow);
BENCHMARK(BM_DecodeNoRow);
BENCHMARK_MAIN();
