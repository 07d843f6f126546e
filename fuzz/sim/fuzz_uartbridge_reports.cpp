// SPDX-License-Identifier: MIT
// Arbitrary reports on both sides of the HID-to-UART bridge's wire:
// - a host sends the simulated bridge any feature and data reports; whatever it takes, its
//   answers stay well formed (the UART config it reports is always one it accepts);
// - the bridge library talks to a bridge that answers anything; whatever it answers, a call
//   that succeeds gives codes the library has names for, and reads give only data bytes.
//
// Input: byte 0 picks the side (even: simulated bridge, odd: library). Then records of
// [kind][length][bytes...].
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SLABHIDtoUART.h"
#include "bridgereports.h"
#include "devicebus.h"
#include "sim/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    Bytes bytes(size_t n)
    {
        n = std::min(n, size - at);
        Bytes b(data + at, data + at + n);
        at += n;
        return b;
    }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

HANDLE openPath(const std::u16string& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void hostAgainstSimulatedBridge(Reader& in)
{
    // One cable for every run (plugging one costs more than a run); each run starts it from
    // its power-up state.
    static std::shared_ptr<sim::Cable> cable = [] {
        sim::CableOptions o(sim::Bridge::Uartbridge);
        o.realisticTiming = false;
        return sim::plugCable(o);
    }();
    static HANDLE h = openPath(cable->interfacePath());
    if (h == INVALID_HANDLE_VALUE)
        fail("open");
    uint8_t start[64] = {hidtouart::ResetDevice};
    const uint8_t latch[64] = {hidtouart::SetLatch, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!HidD_SetFeature(h, start, sizeof start) || !HidD_SetFeature(h, const_cast<uint8_t*>(latch), sizeof latch))
        fail("reset");
    cable->uartBridge()->clearHostReports();
    cable->uartBridge()->clearBytesWritten();
    while (in.more()) {
        const uint8_t kind = in.byte() % 3;
        Bytes report(64, 0);
        const Bytes given = in.bytes(std::min<size_t>(in.byte(), 64));
        std::copy(given.begin(), given.end(), report.begin());
        if (kind == 0) {
            // A timed break leaves an event on the simulation's clock after the run, which
            // makes libFuzzer's per-run leak check stop the world every time: breaks here
            // last until stopped (the timed end has its own tests).
            if (report[0] == hidtouart::StartBreak)
                report[1] = 0;
            HidD_SetFeature(h, report.data(), ULONG(report.size()));
        } else if (kind == 1) {
            const uint8_t id = report[0];
            if (!HidD_GetFeature(h, report.data(), ULONG(report.size())))
                continue;
            if (report[0] != id || !hidtouart::featureGets(id))
                fail("answer to a report the bridge has no answer for");
            for (size_t i = 1 + hidtouart::featurePayload(id); i < report.size(); ++i)
                if (report[i] != 0)
                    fail("bytes after the answer");
            if (id == hidtouart::UartConfig && !hidtouart::validUartFormat(hidtouart::getUartFormat(report.data())))
                fail("a UART config the bridge itself would refuse");
        } else {
            DWORD n = 0;
            WriteFile(h, report.data(), DWORD(report.size()), &n, nullptr);
        }
    }
    HidD_FlushQueue(h); // the meter's answers, if any
}

// A bridge whose every answer comes from the input.
class AnyBridge final : public devicebus::DeviceBehaviour
{
public:
    void attached(devicebus::InputReportSink* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = s;
    }
    void detached() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = nullptr;
    }
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return true; }
    bool setFeature(const uint8_t*, size_t) override { return true; }
    bool getFeature(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t id = report[0];
        const Bytes& a = answers[id];
        std::memcpy(report, a.data(), std::min(a.size(), length));
        report[0] = id;
        return true;
    }
    void send(const Bytes& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sink)
            sink->sendInputReport(report.data(), report.size());
    }

    std::mutex mutex;
    devicebus::InputReportSink* sink = nullptr;
    std::map<uint8_t, Bytes> answers;
};

void libraryAgainstAnyBridge(Reader& in)
{
    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_10C4&PID_EA80\\7&F022&0&0000";
    profile.vendorId = 0x10C4;
    profile.productId = 0xEA80;
    profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 64;
    auto bridge = std::make_shared<AnyBridge>();
    const devicebus::DeviceId id = devicebus::plug(profile, bridge);
    HID_UART_DEVICE d = nullptr;
    if (!id || HidUart_Open(&d, 0, 0x10C4, 0xEA80) != HID_UART_SUCCESS)
        fail("open");
    HidUart_SetTimeouts(d, 0, 100);
    Bytes expected; // the data bytes of the input reports sent so far
    while (in.more()) {
        const uint8_t kind = in.byte();
        const Bytes bytes = in.bytes(std::min<size_t>(in.byte(), 64));
        if (kind & 1) {
            // An input report; the bus pads it to 64 bytes.
            Bytes report(64, 0);
            std::copy(bytes.begin(), bytes.end(), report.begin());
            if (report[0] >= 1 && report[0] <= hidtouart::kMaxDataId)
                expected.insert(expected.end(), report.begin() + 1, report.begin() + 1 + report[0]);
            bridge->send(report);
            continue;
        }
        if (!bytes.empty()) {
            std::lock_guard<std::mutex> lock(bridge->mutex);
            bridge->answers[bytes[0]] = bytes;
        }
        DWORD baud;
        BYTE dataBits, parity, stopBits, flow, b1, b2;
        WORD w1, w2;
        BOOL flag;
        if (HidUart_GetUartConfig(d, &baud, &dataBits, &parity, &stopBits, &flow) == HID_UART_SUCCESS) {
            if (dataBits > HID_UART_EIGHT_DATA_BITS || parity > HID_UART_SPACE_PARITY
                || stopBits > HID_UART_LONG_STOP_BIT || flow > HID_UART_RTS_CTS_FLOW_CONTROL)
                fail("a UART code the library has no name for");
        }
        if (HidUart_GetUartStatus(d, &w1, &w2, &b1, &b2) == HID_UART_SUCCESS) {
            if ((b1 & ~(HID_UART_PARITY_ERROR | HID_UART_OVERRUN_ERROR)) != 0 || b2 > HID_UART_LINE_BREAK_ACTIVE)
                fail("status outside the library's codes");
        }
        HidUart_GetUartEnable(d, &flag);
        HidUart_ReadLatch(d, &w1);
        HidUart_GetPartNumber_T(d, &b1, &b2);
    }
    // The ring of the handle keeps the newest reports; what a read gives must end the data sent.
    BYTE buffer[HID_UART_MAX_READ_SIZE];
    DWORD n = 0;
    HidUart_Read(d, buffer, sizeof buffer, &n);
    // Nothing sent and nothing read: no bytes to compare (and no buffer behind expected).
    if (n > expected.size() || (n && std::memcmp(buffer, expected.data() + (expected.size() - n), n) != 0))
        fail("read gave bytes that were not data");
    HidUart_Close(d);
    devicebus::unplug(id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Reader in{data + 1, size - 1};
    if (data[0] % 2 == 0)
        hostAgainstSimulatedBridge(in);
    else
        libraryAgainstAnyBridge(in);
    return 0;
}
