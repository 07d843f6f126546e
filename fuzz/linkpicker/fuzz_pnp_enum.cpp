// SPDX-License-Identifier: MIT
// Device descriptions and device-change messages from the input: the enumerator's hardware-ID
// parsing and string reads over interfaces whose registry properties and HID strings are
// arbitrary, and USBPNPDetector's handling of WM_DEVICECHANGE with arbitrary broadcasts.
//
// Input: up to three device profiles, then messages (raw broadcasts, or a plug or unplug).
#include <QRegularExpression>

#include "enumerator.h"
#include "nativemessage.h"
#include "usbpnpdetector.h"


namespace {

// The bus remembers every instance ever plugged, as Windows does; IDs that repeat from one
// input to the next keep that list, and every removal's walk over it, short.
int serial = 0;

QString qs(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), int(s.size()));
}

// The text up to its first NUL unit.
QString cut(const std::u16string& s)
{
    return qs(s.substr(0, s.find(u'\0')));
}

struct Device {
    devicebus::HidDeviceProfile profile;
    std::shared_ptr<fuzzsupport::ScriptDevice> behaviour = std::make_shared<fuzzsupport::ScriptDevice>();
    devicebus::DeviceId id = 0;
    bool wellFormedId = false;
};

Device deviceFrom(FuzzedDataProvider& in)
{
    Device d;
    devicebus::HidDeviceProfile& p = d.profile;
    // A few IDs of every shape (leading zeros, letters, the extremes), not all 2^32 of them:
    // each becomes an instance the bus keeps for good.
    static const uint16_t shapes[] = {0x0000, 0x0001, 0x00AB, 0x1A86, 0x10C4, 0xE429, 0xEA80, 0xFFFF};
    p.vendorId = shapes[in.ConsumeIntegral<uint8_t>() % 8];
    p.productId = shapes[in.ConsumeIntegral<uint8_t>() % 8];
    char ids[48];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", p.vendorId, p.productId);
    const std::string tail = "\\7&E" + std::to_string(++serial) + "&0&0000";
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: // derived from the instance ID
        p.instanceId = fuzzsupport::wide(std::string("HID\\") + ids + tail);
        break;
    case 1:
        d.wellFormedId = true;
        p.instanceId = fuzzsupport::wide(std::string("HID\\") + ids + "&MI_00" + tail);
        p.hardwareIds = {fuzzsupport::wide(std::string("HID\\") + ids + "&REV_0100"), u"HID_DEVICE"};
        break;
    default:
        p.instanceId = u"HID\\" + fuzzsupport::idText(in, 1) + fuzzsupport::wide(tail);
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
            p.hardwareIds.push_back(fuzzsupport::wideText(in, 80));
        break;
    }
    p.deviceDescription = fuzzsupport::wideText(in, 80);
    p.manufacturer = fuzzsupport::wideText(in, 200);
    p.product = fuzzsupport::wideText(in, 200);
    p.serialNumber = fuzzsupport::wideText(in, 200);
    if (in.ConsumeBool())
        p.physicalDeviceObjectName = fuzzsupport::wideText(in, 40);
    if (in.ConsumeBool())
        p.enumeratorName = fuzzsupport::wideText(in, 20);
    for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n)
        p.indexedStrings.push_back(fuzzsupport::wideText(in, 200));
    p.inputReportLength = in.ConsumeIntegralInRange<uint16_t>(0, 70);
    p.outputReportLength = in.ConsumeIntegralInRange<uint16_t>(0, 70);
    p.featureReportLength = in.ConsumeBool() ? 65 : in.ConsumeIntegral<uint16_t>();
    p.exclusive = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    return d;
}

// What every listing or arrival record of this device must say.
void checkRecord(const HIDDeviceInfo& info, const Device& d)
{
    FUZZ_CHECK(info.path == qs(devicebus::interfacePath(d.id)).toUpper());
    FUZZ_CHECK(!d.profile.exclusive);
    FUZZ_CHECK(info.featureReportLength == d.profile.featureReportLength);
    FUZZ_CHECK(info.description == cut(d.profile.deviceDescription));
    // HID strings are cut to what 260 bytes hold, never garbled.
    for (const auto& pair : {std::make_pair(info.manufacturer, &d.profile.manufacturer),
                             std::make_pair(info.product, &d.profile.product),
                             std::make_pair(info.serialNumber, &d.profile.serialNumber)})
        FUZZ_CHECK(cut(*pair.second).startsWith(pair.first) && pair.first.size() <= 130);
    if (d.wellFormedId) {
        FUZZ_CHECK(info.hardwareId == cut(d.profile.hardwareIds.front()));
        FUZZ_CHECK(info.vid == d.profile.vendorId && info.pid == d.profile.productId);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::app();
    serial = 0;
    FuzzedDataProvider in(data, size);
    std::vector<Device> devices;
    for (int n = in.ConsumeIntegralInRange<int>(1, 3); n > 0; --n) {
        Device d = deviceFrom(in);
        d.id = devicebus::plug(d.profile, d.behaviour);
        if (d.id)
            devices.push_back(d);
    }

    const QList<HIDDeviceInfo> listed = Enumerator::enumerate(&hidInterfaceClassGuid, 1);
    for (const Device& d : devices) {
        const QString path = qs(devicebus::interfacePath(d.id)).toUpper();
        int found = 0;
        for (const HIDDeviceInfo& info : listed) {
            if (info.path != path)
                continue;
            ++found;
            checkRecord(info, d);
        }
        FUZZ_CHECK(found == (d.profile.exclusive ? 0 : 1));
    }

    {
        USBPNPDetector detector(&hidInterfaceClassGuid, 1);
        QList<HIDDeviceInfo> discovered, removed;
        QObject::connect(&detector, &USBPNPDetector::deviceDiscovered,
                         [&discovered](HIDDeviceInfo info) { discovered.append(info); });
        QObject::connect(&detector, &USBPNPDetector::deviceRemoved,
                         [&removed](HIDDeviceInfo info) { removed.append(info); });
        QWindow* window = nullptr;
        for (QWindow* w : QGuiApplication::allWindows())
            if (qobject_cast<RegistrationWidget*>(w))
                window = w;
        FUZZ_CHECK(window != nullptr);

        while (in.remaining_bytes() > 0) {
            const size_t pick = in.ConsumeIntegralInRange<size_t>(0, devices.size() + 1);
            discovered.clear();
            removed.clear();
            if (pick < devices.size()) {
                Device& d = devices[pick];
                const std::u16string name = devicebus::interfacePath(d.id);
                const fuzzsupport::DeviceChangeMessage m = fuzzsupport::deviceChangeFrom(in, name);
                fuzzsupport::deliver(window, m);
                FUZZ_CHECK(discovered.isEmpty() || m.event == DBT_DEVICEARRIVAL);
                FUZZ_CHECK(removed.isEmpty() || m.event == DBT_DEVICEREMOVECOMPLETE);
                for (const HIDDeviceInfo& info : removed)
                    FUZZ_CHECK(!info.path.isEmpty());
            } else if (pick == devices.size()) {
                // A real arrival of a new device: found, and described as a listing describes it.
                Device d = deviceFrom(in);
                d.id = devicebus::plug(d.profile, d.behaviour);
                if (!d.id)
                    continue;
                int mine = 0;
                for (const HIDDeviceInfo& info : discovered)
                    if (info.path == qs(devicebus::interfacePath(d.id)).toUpper()) {
                        checkRecord(info, d);
                        ++mine;
                    }
                FUZZ_CHECK(mine == (d.profile.exclusive ? 0 : 1));
                devices.push_back(d);
            } else if (!devices.empty()) {
                // A real removal: reported with the removed interface's path.
                const Device d = devices.back();
                devices.pop_back();
                const QString path = qs(devicebus::interfacePath(d.id)).toUpper();
                FUZZ_CHECK(devicebus::unplug(d.id));
                bool seen = false;
                for (const HIDDeviceInfo& info : removed)
                    seen = seen || info.path == path;
                FUZZ_CHECK(seen);
            }
        }
    }
    for (const Device& d : devices)
        devicebus::unplug(d.id);
    return 0;
}
