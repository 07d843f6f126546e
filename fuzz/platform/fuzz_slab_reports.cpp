// SPDX-License-Identifier: MIT
// The bridge library against a bridge whose strings, report lengths, feature replies and
// interrupt reports come from the input, through the library's own entry points.
//
// Input: the profile (report lengths, strings), then operations, each a byte that picks the
// call and the bytes it needs.
#include <cstring>

#include "SLABHIDtoUART.h"
#include "fuzzsupport.h"


namespace {

constexpr WORD vid = 0x10C4, pid = 0xEA80;

// Exactly the room the library may use, so that ASan sees a byte written past it.
struct StringBuffer {
    std::unique_ptr<char[]> bytes{new char[HID_UART_DEVICE_STRLEN]};
    StringBuffer() { std::memset(bytes.get(), 0x7F, HID_UART_DEVICE_STRLEN); }
    bool terminated() const { return std::memchr(bytes.get(), 0, HID_UART_DEVICE_STRLEN) != nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    devicebus::HidDeviceProfile profile;
    profile.instanceId = u"HID\\VID_10C4&PID_EA80\\7&" + fuzzsupport::idText(in, 2) + u"&0&0000";
    profile.vendorId = vid;
    profile.productId = pid;
    profile.versionNumber = in.ConsumeIntegral<uint16_t>();
    const bool oddLengths = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    profile.inputReportLength = oddLengths ? in.ConsumeIntegralInRange<uint16_t>(0, 80) : 64;
    profile.outputReportLength = oddLengths ? in.ConsumeIntegralInRange<uint16_t>(0, 80) : 64;
    profile.featureReportLength = oddLengths ? in.ConsumeIntegralInRange<uint16_t>(0, 80) : 64;
    profile.serialNumber = fuzzsupport::wideText(in, 300);
    profile.manufacturer = fuzzsupport::wideText(in, 40);
    profile.product = fuzzsupport::wideText(in, 40);
    for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; --i)
        profile.indexedStrings.push_back(fuzzsupport::wideText(in, 300));

    auto device = std::make_shared<fuzzsupport::ScriptDevice>();
    const devicebus::DeviceId id = devicebus::plug(profile, device);
    if (id == 0)
        return 0; // an instance ID the bus refuses
    struct Unplug {
        devicebus::DeviceId id;
        ~Unplug() { devicebus::unplug(id); }
    } unplugAtEnd{id};

    DWORD count = 0;
    FUZZ_CHECK(HidUart_GetNumDevices(&count, vid, pid) == HID_UART_SUCCESS && count == 1);
    for (DWORD option = 0; option <= 7; ++option) {
        StringBuffer text;
        const HID_UART_STATUS status = HidUart_GetString(0, vid, pid, text.bytes.get(), option);
        FUZZ_CHECK(status != HID_UART_SUCCESS || text.terminated());
    }
    {
        StringBuffer text;
        const HID_UART_STATUS status =
            HidUart_GetIndexedString(0, vid, pid, in.ConsumeIntegralInRange<DWORD>(0, 5), text.bytes.get());
        FUZZ_CHECK(status != HID_UART_SUCCESS || text.terminated());
    }
    WORD v = 0, p = 0, release = 0;
    FUZZ_CHECK(HidUart_GetAttributes(0, vid, pid, &v, &p, &release) == HID_UART_SUCCESS);
    FUZZ_CHECK(v == vid && p == pid && release == profile.versionNumber);

    HID_UART_DEVICE h = nullptr;
    if (HidUart_Open(&h, 0, vid, pid) != HID_UART_SUCCESS) {
        FUZZ_CHECK(h == nullptr);
        return 0;
    }
    // Short timeouts, set while the feature replies still read as zeros.
    const bool timeoutsSet = HidUart_SetTimeouts(h, 0, 5) == HID_UART_SUCCESS;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 12)) {
        case 0:
            device->featureAnswers.push_back(fuzzsupport::answerFrom(in, 80));
            break;
        case 1:
            device->send(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80)));
            break;
        case 2: {
            if (!timeoutsSet)
                break;
            const DWORD want = in.ConsumeIntegralInRange<DWORD>(0, 300);
            std::unique_ptr<BYTE[]> buffer(new BYTE[want ? want : 1]);
            DWORD got = 12345;
            const HID_UART_STATUS status = HidUart_Read(h, buffer.get(), want, &got);
            if (want == 0) {
                FUZZ_CHECK(status == HID_UART_INVALID_REQUEST_LENGTH);
                break;
            }
            FUZZ_CHECK(got <= want);
            FUZZ_CHECK((status == HID_UART_SUCCESS) == (got == want) || status == HID_UART_READ_ERROR);
            break;
        }
        case 3: {
            DWORD baud = 0;
            BYTE bits = 0, parity = 0, stop = 0, flow = 0;
            HidUart_GetUartConfig(h, &baud, &bits, &parity, &stop, &flow);
            break;
        }
        case 4: {
            WORD tx = 0, rx = 0;
            BYTE errors = 0, lineBreak = 0;
            HidUart_GetUartStatus(h, &tx, &rx, &errors, &lineBreak);
            break;
        }
        case 5: {
            BYTE part = 0, version = 0;
            HidUart_GetPartNumber_T(h, &part, &version);
            WORD latch = 0;
            HidUart_ReadLatch(h, &latch);
            BOOL enabled = FALSE;
            HidUart_GetUartEnable(h, &enabled);
            break;
        }
        case 6:
            HidUart_SetUartConfig(h, in.ConsumeIntegral<DWORD>(), in.ConsumeIntegral<BYTE>(), in.ConsumeIntegral<BYTE>(),
                                  in.ConsumeIntegral<BYTE>(), in.ConsumeIntegral<BYTE>());
            break;
        case 7: {
            std::vector<BYTE> bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 200));
            DWORD written = 12345;
            const HID_UART_STATUS status =
                HidUart_Write(h, bytes.empty() ? nullptr : bytes.data(), DWORD(bytes.size()), &written);
            FUZZ_CHECK(status != HID_UART_SUCCESS || written == bytes.size());
            FUZZ_CHECK(written == 12345 || written <= bytes.size());
            break;
        }
        case 8:
            HidUart_FlushBuffers(h, in.ConsumeBool(), in.ConsumeBool());
            break;
        case 9: {
            StringBuffer text;
            const HID_UART_STATUS status =
                HidUart_GetOpenedString(h, text.bytes.get(), in.ConsumeIntegralInRange<DWORD>(0, 7));
            FUZZ_CHECK(status != HID_UART_SUCCESS || text.terminated());
            break;
        }
        case 10:
            HidUart_WriteLatch(h, in.ConsumeIntegral<WORD>(), in.ConsumeIntegral<WORD>());
            break;
        case 11:
            device->setFeatureOk = in.ConsumeBool();
            break;
        case 12: {
            DWORD readMs = 0, writeMs = 0;
            FUZZ_CHECK(HidUart_GetTimeouts(h, &readMs, &writeMs) == HID_UART_SUCCESS);
            FUZZ_CHECK(!timeoutsSet || (readMs == 0 && writeMs == 5));
            break;
        }
        }
    }
    FUZZ_CHECK(HidUart_Close(h) == HID_UART_SUCCESS);
    BOOL opened = TRUE;
    HidUart_IsOpened(h, &opened);
    FUZZ_CHECK(!opened);
    return 0;
}
