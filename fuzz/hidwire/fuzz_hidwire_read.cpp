// SPDX-License-Identifier: MIT
// Arbitrary input reports (any length byte, any report size) through CH9329ReadData and
// through the reader thread's queue. The Hidwire sources are compiled into this target, so
// the sanitizers watch every copy they make.
//
// Input: byte 0 the device's input report length, then reports as [size][bytes...], then
// the request sizes used to drain the queue.
#include <algorithm>
#include <chrono>
#include <cstdint>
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

class FuzzDevice : public devicebus::DeviceBehaviour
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
    void send(const std::vector<uint8_t>& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sink)
            sink->sendInputReport(report.data(), report.size());
    }

    std::mutex mutex;
    devicebus::InputReportSink* sink = nullptr;
};

// What the bus hands the host for a report of the device's length: cut or zero-padded.
std::vector<uint8_t> asReceived(const std::vector<uint8_t>& report, size_t length)
{
    std::vector<uint8_t> received(length, 0);
    std::copy_n(report.begin(), std::min(length, report.size()), received.begin());
    return received;
}

std::vector<uint8_t> expectedPayload(const std::vector<uint8_t>& received, size_t limit)
{
    if (received.size() < 2)
        return {};
    const size_t n = std::min<size_t>({size_t(received[1]), received.size() - 2, limit});
    return std::vector<uint8_t>(received.begin() + 2, received.begin() + 2 + long(n));
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint16_t inputLength = data[0];
    size_t pos = 1;
    std::vector<std::vector<uint8_t>> reports;
    // The driver keeps 32 reports per handle; more would drop the oldest.
    while (pos < size && reports.size() < 32) {
        const size_t announced = data[pos++];
        const size_t n = std::min<size_t>(announced, size - pos);
        reports.emplace_back(data + pos, data + pos + n);
        pos += n;
    }
    std::vector<DWORD> requests;
    while (pos < size)
        requests.push_back(1 + data[pos++] % 80);
    if (requests.empty())
        requests.push_back(64);

    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_1A86&PID_E429\\7&FUZZ&0&0000";
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.inputReportLength = inputLength;
    profile.outputReportLength = 65;
    profile.featureReportLength = 65;
    auto device = std::make_shared<FuzzDevice>();
    const devicebus::DeviceId id = devicebus::plug(profile, device);
    const std::u16string widePath = devicebus::interfacePath(id);
    const std::string path(widePath.begin(), widePath.end()); // ASCII
    HANDLE h = CH9329OpenDevicePath(path.c_str());
    if (inputLength > 68) {
        check(h == INVALID_HANDLE_VALUE); // more than the report buffer holds: refused
        devicebus::unplug(id);
        return 0;
    }
    check(h != INVALID_HANDLE_VALUE);
    CH9329SetTimeOut(h, 1, 50);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    const size_t capacity = inputLength >= 2 ? inputLength - 2u : 0u;
    if (inputLength == 0) {
        // No input reports at all: every read fails.
        BYTE buffer[1];
        DWORD length = 0;
        check(CH9329ReadData(h, buffer, &length, event) == FALSE);
        check(CH9329CloseDevice(h) == TRUE);
        CloseHandle(event);
        devicebus::unplug(id);
        return 0;
    }

    // Direct reads into exactly the room a caller must provide.
    for (const auto& report : reports) {
        device->send(report);
        std::unique_ptr<BYTE[]> buffer(new BYTE[capacity ? capacity : 1]);
        DWORD length = 0xFFFF;
        check(CH9329ReadData(h, buffer.get(), &length, event) == TRUE);
        const auto expected = expectedPayload(asReceived(report, inputLength), capacity);
        check(length == expected.size());
        check(std::equal(expected.begin(), expected.end(), buffer.get()));
    }

    // The reader thread and its queue, drained in the requested sizes.
    std::vector<uint8_t> queued;
    for (const auto& report : reports) {
        const auto payload = expectedPayload(asReceived(report, inputLength), 64);
        queued.insert(queued.end(), payload.begin(), payload.end());
    }
    check(CH9329InitThreadData(h) == TRUE);
    for (const auto& report : reports)
        device->send(report);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CH9329GetThreadDataLen(h) != queued.size())
        check(std::chrono::steady_clock::now() < end);
    std::vector<uint8_t> drained;
    for (size_t i = 0; drained.size() < queued.size(); ++i) {
        const DWORD request = requests[i % requests.size()];
        std::unique_ptr<BYTE[]> buffer(new BYTE[request]);
        DWORD length = request;
        check(CH9329ReadThreadData(h, buffer.get(), &length) == TRUE);
        check(length > 0 && length <= request);
        drained.insert(drained.end(), buffer.get(), buffer.get() + length);
    }
    check(drained == queued);
    check(CH9329GetThreadDataLen(h) == 0);

    check(CH9329CloseDevice(h) == TRUE);
    CloseHandle(event);
    devicebus::unplug(id);
    return 0;
}
