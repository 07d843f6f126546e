// SPDX-License-Identifier: MIT
// Input reports of either cable kind through Linkpicker's worker: readOnce, deliver, the
// controller's copy across threads and readyRead on the GUI thread. The CH9329 kind also
// answers the configuration reads of open() from the input.
//
// Input: a kind byte, then (CH9329) eight configuration replies, then the input reports.
// CH9329 deliveries must be exactly the payloads the reports announce; the bridge's must be
// exactly what the bridge library reads from the same reports on its own.
#include <QByteArray>

#include "SLABHIDtoUART.h"
#include "fuzzsupport.h"
#include "linkpicker.h"

using Reports = std::vector<std::vector<uint8_t>>;

namespace {

constexpr uint16_t ch9329Vid = 0x1A86, ch9329Pid = 0xE429;
constexpr uint16_t bridgeVid = 0x10C4, bridgePid = 0xEA80;

// The bus remembers every instance ever plugged, as Windows does; IDs that repeat from one
// input to the next keep that list, and every removal's walk over it, short.
int serial = 0;

struct Plugged {
    std::shared_ptr<fuzzsupport::ScriptDevice> device = std::make_shared<fuzzsupport::ScriptDevice>();
    devicebus::DeviceId id = 0;
    ~Plugged()
    {
        if (id)
            devicebus::unplug(id);
    }
};

void plug(Plugged& p, bool bridge)
{
    devicebus::HidDeviceProfile profile;
    const std::string tail = std::to_string(++serial);
    if (bridge) {
        profile.instanceId = fuzzsupport::wide("HID\\VID_10C4&PID_EA80\\7&F" + tail + "&0&0000");
        profile.vendorId = bridgeVid;
        profile.productId = bridgePid;
        profile.serialNumber = fuzzsupport::wide("F" + tail);
        profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 64;
    } else {
        profile.instanceId = fuzzsupport::wide("HID\\VID_1A86&PID_E429\\7&F" + tail + "&0&0000");
        profile.vendorId = ch9329Vid;
        profile.productId = ch9329Pid;
        profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
    }
    p.id = devicebus::plug(profile, p.device);
    FUZZ_CHECK(p.id != 0);
}

std::vector<uint8_t> ch9329Payloads(const Reports& reports)
{
    std::vector<uint8_t> out;
    for (const auto& sent : reports) {
        std::vector<uint8_t> r(65, 0); // cut or zero-padded to the report length
        std::copy_n(sent.begin(), std::min<size_t>(65, sent.size()), r.begin());
        const size_t n = std::min<size_t>(r[1], 63);
        out.insert(out.end(), r.begin() + 2, r.begin() + 2 + long(n));
    }
    return out;
}

// What the bridge library itself makes of the reports, read through its own entry points.
std::vector<uint8_t> bridgeReference(const Reports& reports)
{
    Plugged p;
    plug(p, true);
    DWORD count = 0;
    FUZZ_CHECK(HidUart_GetNumDevices(&count, bridgeVid, bridgePid) == HID_UART_SUCCESS && count == 1);
    HID_UART_DEVICE h = nullptr;
    FUZZ_CHECK(HidUart_Open(&h, 0, bridgeVid, bridgePid) == HID_UART_SUCCESS);
    FUZZ_CHECK(HidUart_SetTimeouts(h, 0, 100) == HID_UART_SUCCESS);
    for (const auto& r : reports)
        FUZZ_CHECK(p.device->send(r));
    std::vector<uint8_t> out;
    for (;;) {
        BYTE buffer[1024];
        DWORD got = 0;
        const HID_UART_STATUS status = HidUart_Read(h, buffer, sizeof buffer, &got);
        FUZZ_CHECK(status == HID_UART_SUCCESS || status == HID_UART_READ_TIMED_OUT);
        FUZZ_CHECK(got <= sizeof buffer);
        out.insert(out.end(), buffer, buffer + got);
        if (got == 0)
            break;
    }
    HidUart_Close(h);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::app();
    serial = 0;
    FuzzedDataProvider in(data, size);
    const bool bridge = in.ConsumeBool();

    Plugged p;
    if (!bridge)
        for (int i = 0; i < 8; ++i)
            p.device->inputAnswers.push_back(fuzzsupport::answerFrom(in, 70));
    // The driver queues 32 reports per handle; more could drop the oldest before a read.
    Reports reports;
    while (in.remaining_bytes() > 0 && reports.size() < 32)
        reports.push_back(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 70)));

    const std::vector<uint8_t> expected = bridge ? bridgeReference(reports) : ch9329Payloads(reports);
    plug(p, bridge);

    Linkpicker link;
    link.setCh9329VID(ch9329Vid);
    link.setCh9329PID(ch9329Pid);
    link.setUartbridgeVID(bridgeVid);
    link.setUartbridgePID(bridgePid);
    link.setReadTimeout(2);
    std::vector<uint8_t> received;
    QObject::connect(&link, &Linkpicker::readyRead, [&received](const byte* bytes, int len) {
        FUZZ_CHECK(len > 0);
        received.insert(received.end(), bytes, bytes + len);
    });
    if (!link.open())
        return 0; // a bridge whose configuration is refused stays closed
    FUZZ_CHECK(link.isActived());
    for (const auto& r : reports)
        FUZZ_CHECK(p.device->send(r));
    FUZZ_CHECK(fuzzsupport::waitUntil([&] { return received.size() >= expected.size(); }));
    FUZZ_CHECK(received == expected);
    link.close();
    return 0;
}
