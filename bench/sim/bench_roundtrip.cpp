// SPDX-License-Identifier: MIT
// What the simulated cables cost a benchmark that runs the system over them: one poll
// answered by the meter model alone, through a CH9329's HID reports, and through
// SLABHIDtoUART, with the wire time off.
#include <benchmark/benchmark.h>

#include <cstring>

#include "SLABHIDtoUART.h"
#include "sim/sim.h"
#include "winapi.h"

namespace {

uint8_t kPoll[] = {0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9};

void MeterAlone(benchmark::State& state)
{
    sim::Meter meter;
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.receive(kPoll, sizeof kPoll));
}
BENCHMARK(MeterAlone);

void Ch9329Reports(benchmark::State& state)
{
    sim::CableOptions o(sim::Bridge::Ch9329);
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    const std::u16string path = cable->interfacePath();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    uint8_t out[65] = {0x00, 0x06};
    std::memcpy(out + 2, kPoll, sizeof kPoll);
    uint8_t in[65];
    for (auto _ : state) {
        DWORD n = 0;
        if (!WriteFile(h, out, sizeof out, &n, nullptr) || !ReadFile(h, in, sizeof in, &n, nullptr) || in[1] != 19) {
            state.SkipWithError("no answer");
            break;
        }
    }
    CloseHandle(h);
}
BENCHMARK(Ch9329Reports);

void UartBridgeLibrary(benchmark::State& state)
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    HID_UART_DEVICE d = nullptr;
    if (HidUart_Open(&d, 0, 0x10C4, 0xEA80) != HID_UART_SUCCESS) {
        state.SkipWithError("cannot open");
        return;
    }
    HidUart_SetTimeouts(d, 100, 100);
    BYTE buffer[19];
    for (auto _ : state) {
        DWORD n = 0;
        if (HidUart_Write(d, kPoll, sizeof kPoll, &n) != HID_UART_SUCCESS
            || HidUart_Read(d, buffer, sizeof buffer, &n) != HID_UART_SUCCESS) {
            state.SkipWithError("no answer");
            break;
        }
    }
    HidUart_Close(d);
}
BENCHMARK(UartBridgeLibrary);

} // namespace

BENCHMARK_MAIN();
