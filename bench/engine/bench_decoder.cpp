// SPDX-License-Identifier: MIT
// decodeFrame per frame, for a plain reading, an overload and a frame with no row.
#include <benchmark/benchmark.h>

#include "dmmdata.h"
#include "framedecoder.h"
#include "framebuilder.h"
#include "modetable.h"

namespace {

void run(benchmark::State& state, const QByteArray& frame, bool secondTable)
{
    static testframes::ModeTables tables;
    const ModeTable& t = secondTable ? tables.t2 : tables.t1;
    for (auto _ : state) {
        DmmData* d = decodeFrame(frame, t);
        benchmark::DoNotOptimize(d);
        delete d;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeDcv(benchmark::State& s) { run(s, testframes::measurement(0x02, 0x31, " 12.34 "), false); }
void BM_DecodeOverloadRes(benchmark::State& s) { run(s, testframes::measurement(0x06, 0x35, "  O.L  "), false); }
void BM_DecodeAcDcLastRow(benchmark::State& s) { run(s, testframes::measurement(25, 0x33, "-123.4 "), true); }
void BM_DecodeNoRow(benchmark::State& s) { run(s, testframes::measurement(26, 0x30, " 12.34 "), true); }

} // namespace

BENCHMARK(BM_DecodeDcv);
BENCHMARK(BM_DecodeOverloadRes);
BENCHMARK(BM_DecodeAcDcLastRow);
BENCHMARK(BM_DecodeNoRow);
BENCHMARK_MAIN();
