// SPDX-License-Identifier: MIT
// Bytes per second through Hidwire's reader thread and queue while a device sends full
// reports as fast as it can, and the heap allocations the library makes per report.
//
//   bench_hidwire_reader [seconds]
//
// HeapAlloc and HeapFree are wrapped here (the executable's definitions come first for
// the library's calls), so every allocation of the library's private heap is counted.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicebus.h"
#include "hidwire.h"

namespace {

std::atomic<unsigned long long> heapAllocs{0};
std::atomic<unsigned long long> heapFrees{0};

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

template <typename Fn>
Fn next(const char* name)
{
    static_assert(sizeof(Fn) == sizeof(void*), "function pointer");
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "no %s after this executable\n", name);
        std::abort();
    }
    Fn fn;
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

class Sink : public devicebus::DeviceBehaviour
{
public:
    void attached(devicebus::InputReportSink* sink) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->sink = sink;
    }
    void detached() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = nullptr;
    }
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return true; }
    bool send(const uint8_t* report, size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sink)
            return false;
        sink->sendInputReport(report, length);
        return true;
    }

    std::mutex mutex;
    devicebus::InputReportSink* sink = nullptr;
};

} // namespace

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    static const HeapAllocFn real = next<HeapAllocFn>("HeapAlloc");
    ++heapAllocs;
    return real(heap, flags, bytes);
}

extern "C" BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory)
{
    static const HeapFreeFn real = next<HeapFreeFn>("HeapFree");
    ++heapFrees;
    return real(heap, flags, memory);
}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;

    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_1A86&PID_E429\\7&BENCH&0&0000";
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.inputReportLength = 65;
    profile.outputReportLength = 65;
    profile.featureReportLength = 65;
    auto device = std::make_shared<Sink>();
    const devicebus::DeviceId id = devicebus::plug(profile, device);
    const std::u16string widePath = devicebus::interfacePath(id);
    const std::string path(widePath.begin(), widePath.end());
    HANDLE h = CH9329OpenDevicePath(path.c_str());
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the bench device\n");
        return 1;
    }
    CH9329SetTimeOut(h, 100, 100);

    // Full reports (63 payload bytes) as fast as the device side can hand them over; the
    // driver's queue drops the oldest when the host falls behind, as a real one does.
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> reportsSent{0};
    std::thread producer([&] {
        uint8_t report[65] = {0, 63};
        while (!stop) {
            std::memset(report + 2, int(reportsSent & 0xFF), 63);
            if (!device->send(report, sizeof report))
                return;
            ++reportsSent;
        }
    });

    if (!CH9329InitThreadData(h)) {
        std::fprintf(stderr, "cannot start the reader thread\n");
        return 1;
    }
    // Let the reader reach its steady state before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    BYTE buffer[4096];
    DWORD length = sizeof buffer;
    while (CH9329ReadThreadData(h, buffer, &length) && length == sizeof buffer)
        length = sizeof buffer;

    const unsigned long long allocsBefore = heapAllocs;
    const unsigned long long freesBefore = heapFrees;
    const unsigned long long sentBefore = reportsSent;
    unsigned long long bytes = 0;
    unsigned long long reads = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        length = sizeof buffer;
        if (!CH9329ReadThreadData(h, buffer, &length))
            break;
        bytes += length;
        ++reads;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long allocs = heapAllocs - allocsBefore;
    const unsigned long long frees = heapFrees - freesBefore;
    const unsigned long long sent = reportsSent - sentBefore;

    // For comparison: the same stream read report by report with CH9329ReadData, no thread.
    CH9329StopThread(h);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    const unsigned long long directAllocsBefore = heapAllocs;
    unsigned long long directBytes = 0;
    const auto directStart = std::chrono::steady_clock::now();
    const auto directEnd = directStart + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < directEnd) {
        length = 0;
        if (!CH9329ReadData(h, buffer, &length, event))
            break;
        directBytes += length;
    }
    const double directElapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - directStart).count();
    const unsigned long long directAllocs = heapAllocs - directAllocsBefore;
    CloseHandle(event);

    stop = true;
    producer.join();
    CH9329CloseDevice(h);
    devicebus::unplug(id);

    const double reports = double(bytes) / 63.0;
    std::printf("reader thread + queue, 65-byte reports with 63 payload bytes, %.2f s\n", elapsed);
    std::printf("  delivered     %12.0f bytes/s  (%.2f MiB/s)\n", double(bytes) / elapsed,
                double(bytes) / elapsed / (1024.0 * 1024.0));
    std::printf("  reports       %12.0f /s queued and taken; device sent %.0f /s\n", reports / elapsed,
                double(sent) / elapsed);
    std::printf("  consumer      %12.0f ReadThreadData calls/s (4096-byte requests)\n", double(reads) / elapsed);
    std::printf("  HeapAlloc     %12.3f per report (%llu)\n", reports > 0 ? double(allocs) / reports : 0.0, allocs);
    std::printf("  HeapFree      %12.3f per report (%llu)\n", reports > 0 ? double(frees) / reports : 0.0, frees);
    std::printf("CH9329ReadData on the calling thread, %.2f s\n", directElapsed);
    std::printf("  delivered     %12.0f bytes/s  (%.2f MiB/s), %.0f reports/s\n", double(directBytes) / directElapsed,
                double(directBytes) / directElapsed / (1024.0 * 1024.0), double(directBytes) / 63.0 / directElapsed);
    std::printf("  HeapAlloc     %12llu in all\n", directAllocs);
    return 0;
}
