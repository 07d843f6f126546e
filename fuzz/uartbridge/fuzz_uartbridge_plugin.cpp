// SPDX-License-Identifier: MIT
// The plug-in's read path and its device-change window against input bytes: interrupt
// reports of a bridge reach readData through the bridge library and the reader thread, and
// WM_DEVICECHANGE messages with arbitrary broadcasts reach USBNotification::nativeEvent.
//
// Input: the bridge's serial number, the interrupt reports, then device-change messages.
// What readData hands out must be exactly what the library reads from the same reports.
#include <QApplication>
#include <QWidget>

#include "SLABHIDtoUART.h"
#include "nativemessage.h"
#include "uartbridge.h"
#include "usbnotification.h"

using Reports = std::vector<std::vector<uint8_t>>;

namespace {

// The bus remembers every instance ever plugged, as Windows does; IDs that repeat from one
// input to the next keep that list, and every removal's walk over it, short.
int serial = 0;

devicebus::HidDeviceProfile bridgeProfile(const std::u16string& serialNumber)
{
    devicebus::HidDeviceProfile profile;
    profile.instanceId = fuzzsupport::wide("HID\\VID_10C4&PID_EA80\\7&P" + std::to_string(++serial) + "&0&0000");
    profile.vendorId = Uartbridge::BridgeVid;
    profile.productId = Uartbridge::BridgePid;
    profile.serialNumber = serialNumber;
    profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 64;
    return profile;
}

std::vector<uint8_t> reference(const Reports& reports)
{
    auto device = std::make_shared<fuzzsupport::ScriptDevice>();
    const devicebus::DeviceId id = devicebus::plug(bridgeProfile(u"REF"), device);
    FUZZ_CHECK(id != 0);
    HID_UART_DEVICE h = nullptr;
    FUZZ_CHECK(HidUart_Open(&h, 0, Uartbridge::BridgeVid, Uartbridge::BridgePid) == HID_UART_SUCCESS);
    FUZZ_CHECK(HidUart_SetTimeouts(h, 0, 100) == HID_UART_SUCCESS);
    for (const auto& r : reports)
        FUZZ_CHECK(device->send(r));
    std::vector<uint8_t> out;
    for (DWORD got = 1; got > 0;) {
        BYTE buffer[1024];
        got = 0;
        HidUart_Read(h, buffer, sizeof buffer, &got);
        out.insert(out.end(), buffer, buffer + got);
    }
    HidUart_Close(h);
    devicebus::unplug(id);
    return out;
}

QString libraryFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/libSLABHIDtoUART.so");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::app();
    serial = 0;
    FuzzedDataProvider in(data, size);
    std::u16string serialNumber = fuzzsupport::wideText(in, 24);
    Reports reports;
    for (int n = in.ConsumeIntegralInRange<int>(0, 32); n > 0; --n)
        reports.push_back(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 70)));
    const std::vector<uint8_t> expected = reference(reports);

    auto device = std::make_shared<fuzzsupport::ScriptDevice>();
    const devicebus::DeviceId id = devicebus::plug(bridgeProfile(serialNumber), device);
    FUZZ_CHECK(id != 0);
    const std::u16string path = devicebus::interfacePath(id);

    int removals = 0;
    {
        Uartbridge bridge;
        bridge.setLibrary(libraryFile());
        QObject::connect(&bridge, &Uartbridge::removed, [&removals] { ++removals; });
        std::vector<uint8_t> received;
        QObject::connect(&bridge, &SerialDevice::read, [&received](const QByteArray& bytes) {
            FUZZ_CHECK(!bytes.isEmpty());
            received.insert(received.end(), bytes.begin(), bytes.end());
        });
        // A serial number that reads as empty lists no bridge.
        if (bridge.deviceCount() == 1) {
            bridge.selectDevice(bridge.devices().first());
            FUZZ_CHECK(bridge.open());
            for (const auto& r : reports)
                FUZZ_CHECK(device->send(r));
            FUZZ_CHECK(fuzzsupport::waitUntil([&] { return received.size() >= expected.size(); }));
            FUZZ_CHECK(received == expected);
        }

        USBNotification* notifier = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* n = qobject_cast<USBNotification*>(w))
                notifier = n;
        FUZZ_CHECK(notifier && notifier->windowHandle());
        while (in.remaining_bytes() > 0) {
            const bool wasOpen = bridge.isOpen();
            const fuzzsupport::DeviceChangeMessage m = fuzzsupport::deviceChangeFrom(in, path);
            const int before = removals;
            fuzzsupport::deliver(notifier->windowHandle(), m);
            // Only the removal of the open bridge's own interface is reported as its removal.
            if (removals != before) {
                FUZZ_CHECK(wasOpen && m.event == DBT_DEVICEREMOVECOMPLETE);
                bridge.close();
            }
        }
        bridge.close();
    }
    devicebus::unplug(id);
    return 0;
}
