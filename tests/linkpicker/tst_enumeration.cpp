// SPDX-License-Identifier: MIT
// HID enumeration and hot-plug detection against HID interfaces on the stand-in bus.
#include <QSignalSpy>
#include <QtTest>

#include "devicebus.h"
#include "enumerator.h"
#include "linkfixture.h"
#include "usbpnpdetector.h"

using namespace fixture;

namespace {

// A HID interface that answers no reports: enough to be listed.
class QuietInterface : public devicebus::DeviceBehaviour
{
public:
    bool outputReport(devicebus::OutputChannel, const uint8_t*, size_t) override { return false; }
};

devicebus::HidDeviceProfile profileWith(const std::u16string& instanceId)
{
    devicebus::HidDeviceProfile profile;
    profile.instanceId = instanceId;
    profile.vendorId = 0x1A86;
    profile.productId = 0xE429;
    profile.manufacturer = u"Maker";
    profile.product = u"Bridge";
    profile.serialNumber = u"0042";
    profile.deviceDescription = u"HID-compliant vendor-defined device";
    profile.physicalDeviceObjectName = u"\\Device\\00000077";
    profile.enumeratorName = u"HID";
    profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
    return profile;
}

devicebus::DeviceId plugProfile(const devicebus::HidDeviceProfile& profile)
{
    return devicebus::plug(profile, std::make_shared<QuietInterface>());
}

QString text(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), int(s.size()));
}

QList<HIDDeviceInfo> listAll()
{
    return Enumerator::enumerate(&hidInterfaceClassGuid, 1);
}

} // namespace

class TestEnumeration : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { devicebus::unplugAll(); }

    void emptyBus();
    void fieldsOfAListedInterface();
    void idsFromHardwareId_data();
    void idsFromHardwareId();
    void exclusiveAndSerialless();
    void discoveryOrderAndGuidCount();
    void arrivalRecord();
    void removalRecord();
    void exclusiveArrivalIsSilent();
    void otherMessagesIgnored();
    void destroyedDetectorHearsNothing();
};

void TestEnumeration::emptyBus()
{
    QVERIFY(listAll().isEmpty());
    QVERIFY(Enumerator::enumerate(&hidInterfaceClassGuid, 0).isEmpty());
    QVERIFY(Enumerator::enumerate(&hidInterfaceClassGuid, -1).isEmpty());
    // A class nobody exposes lists nothing either.
    plugProfile(profileWith(u"HID\\VID_1A86&PID_E429\\1&0001"));
    const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    QVERIFY(Enumerator::enumerate(&other, 1).isEmpty());
}

void TestEnumeration::fieldsOfAListedInterface()
{
    const auto id = plugProfile(profileWith(u"HID\\VID_1A86&PID_E429&MI_00\\7&1A2B3C4D&0&0000"));
    const QList<HIDDeviceInfo> all = listAll();
    QCOMPARE(all.size(), 1);
    const HIDDeviceInfo& info = all[0];
    QCOMPARE(info.path, text(devicebus::interfacePath(id)).toUpper());
    QVERIFY(info.path.startsWith("\\\\?\\HID#VID_1A86&PID_E429&MI_00#7&1A2B3C4D&0&0000#"));
    QCOMPARE(info.description, QString("HID-compliant vendor-defined device"));
    QVERIFY(info.hardwareId.toUpper().startsWith("HID\\VID_1A86&PID_E429"));
    QCOMPARE(info.deviceObjectName, QString("\\Device\\00000077"));
    QCOMPARE(info.manufacturer, QString("Maker"));
    QCOMPARE(info.product, QString("Bridge"));
    QCOMPARE(info.serialNumber, QString("0042"));
    QCOMPARE(info.enumeratorName, QString("HID"));
    QCOMPARE(info.vid, quint16(0x1A86));
    QCOMPARE(info.pid, quint16(0xE429));
    QCOMPARE(info.featureReportLength, quint16(65));
    QCOMPARE(info.model, ModelCh9329);
}

void TestEnumeration::idsFromHardwareId_data()
{
    QTest::addColumn<QStringList>("hardwareIds");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::newRow("interface of a composite device") << QStringList{"HID\\VID_1A86&PID_E429&MI_00"} << 0x1A86 << 0xE429;
    QTest::newRow("lower case") << QStringList{"hid\\vid_10c4&pid_ea80"} << 0x10C4 << 0xEA80;
    QTest::newRow("first of several") << QStringList{"HID\\VID_1111&PID_2222", "HID\\VID_3333&PID_4444"} << 0x1111
                                      << 0x2222;
    QTest::newRow("no VID_") << QStringList{"HID\\VENDOR_0001&PRODUCT_0002"} << 0 << 0;
    QTest::newRow("not hexadecimal") << QStringList{"HID\\VID_XYZ1&PID_0002"} << 0 << 2;
    QTest::newRow("too wide") << QStringList{"HID\\VID_123456&PID_0003"} << 0 << 3;
}

void TestEnumeration::idsFromHardwareId()
{
    QFETCH(QStringList, hardwareIds);
    QFETCH(int, vid);
    QFETCH(int, pid);
    devicebus::HidDeviceProfile profile = profileWith(u"HID\\VENDOR_0001\\1&0002");
    for (const QString& id : hardwareIds)
        profile.hardwareIds.push_back(id.toStdU16String());
    plugProfile(profile);
    const QList<HIDDeviceInfo> all = listAll();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].hardwareId, hardwareIds.first());
    QCOMPARE(int(all[0].vid), vid);
    QCOMPARE(int(all[0].pid), pid);
    // The CH9329 rule goes by the report length alone.
    Linkpicker link;
    configure(link);
    QCOMPARE(link.getDeivces(ModelCh9329).size(), 1);
}

void TestEnumeration::exclusiveAndSerialless()
{
    devicebus::HidDeviceProfile keyboard = profileWith(u"HID\\VID_0F0F&PID_0001\\1&0001");
    keyboard.exclusive = true;
    plugProfile(keyboard);
    devicebus::HidDeviceProfile plain = profileWith(u"HID\\VID_1A86&PID_E429\\1&0002");
    plain.serialNumber.clear();
    plugProfile(plain);
    const QList<HIDDeviceInfo> all = listAll();
    QCOMPARE(all.size(), 1);
    QVERIFY(all[0].path.contains("1&0002"));
    QVERIFY(all[0].serialNumber.isEmpty());
    QCOMPARE(all[0].manufacturer, QString("Maker"));
}

void TestEnumeration::discoveryOrderAndGuidCount()
{
    QStringList plugged;
    for (const char16_t* id : {u"HID\\VID_1A86&PID_E429\\1&0003", u"HID\\VID_10C4&PID_EA80\\1&0001",
                               u"HID\\VID_1A86&PID_E429\\1&0001"})
        plugged << text(devicebus::interfacePath(plugProfile(profileWith(id)))).toUpper();
    QStringList listed;
    for (const HIDDeviceInfo& info : listAll())
        listed << info.path;
    // In the device information set's order, which is the bus's, not necessarily plugging order.
    QStringList sortedListed = listed;
    sortedListed.sort();
    plugged.sort();
    QCOMPARE(sortedListed, plugged);
    // Each GUID given is walked in turn.
    const GUID twice[2] = {hidInterfaceClassGuid, hidInterfaceClassGuid};
    QStringList twiceListed;
    for (const HIDDeviceInfo& info : Enumerator::enumerate(twice, 2))
        twiceListed << info.path;
    QCOMPARE(twiceListed, listed + listed);
}

void TestEnumeration::arrivalRecord()
{
    USBPNPDetector detector(&hidInterfaceClassGuid, 1);
    QCOMPARE(detector.registrationCount(), 1);
    QSignalSpy discovered(&detector, &USBPNPDetector::deviceDiscovered);
    QSignalSpy removed(&detector, &USBPNPDetector::deviceRemoved);
    auto cable = plug(sim::Bridge::Uartbridge);
    QCOMPARE(discovered.count(), 1); // synchronously, inside the notification
    QCOMPARE(removed.count(), 0);
    const auto info = discovered.at(0).at(0).value<HIDDeviceInfo>();
    QCOMPARE(info.path, pathOf(cable));
    QCOMPARE(info.manufacturer, QString("Silicon Labs"));
    QCOMPARE(info.serialNumber, text(cable->profile().serialNumber));
    QCOMPARE(info.featureReportLength, quint16(cable->profile().featureReportLength));
    QVERIFY(!info.deviceObjectName.isEmpty());
    QCOMPARE(info.vid, bridgeVid);
    QCOMPARE(info.pid, bridgePid);
}

void TestEnumeration::removalRecord()
{
    auto cable = plug(sim::Bridge::Ch9329);
    const QString path = pathOf(cable);
    USBPNPDetector detector(&hidInterfaceClassGuid, 1);
    QSignalSpy discovered(&detector, &USBPNPDetector::deviceDiscovered);
    QSignalSpy removed(&detector, &USBPNPDetector::deviceRemoved);
    QVERIFY(cable->unplug());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(discovered.count(), 0);
    const auto info = removed.at(0).at(0).value<HIDDeviceInfo>();
    QCOMPARE(info.path, path);
    QVERIFY(!info.hardwareId.isEmpty());
    QVERIFY(!info.description.isEmpty());
    QVERIFY(!info.enumeratorName.isEmpty());
    QCOMPARE(info.vid, ch9329Vid);
    QCOMPARE(info.pid, ch9329Pid);
    QVERIFY(info.deviceObjectName.isEmpty());
    QVERIFY(info.manufacturer.isEmpty() && info.product.isEmpty() && info.serialNumber.isEmpty()
            && info.indexedString.isEmpty());
    QCOMPARE(info.featureReportLength, quint16(0));
}

void TestEnumeration::exclusiveArrivalIsSilent()
{
    USBPNPDetector detector(&hidInterfaceClassGuid, 1);
    QSignalSpy discovered(&detector, &USBPNPDetector::deviceDiscovered);
    auto keyboard = plug(sim::Bridge::Keyboard);
    QCOMPARE(discovered.count(), 0);
}

void TestEnumeration::otherMessagesIgnored()
{
    auto cable = plug(sim::Bridge::Ch9329);
    USBPNPDetector detector(&hidInterfaceClassGuid, 1);
    QSignalSpy discovered(&detector, &USBPNPDetector::deviceDiscovered);
    QSignalSpy removed(&detector, &USBPNPDetector::deviceRemoved);

    // A well-formed interface broadcast naming the present cable.
    const std::u16string name = cable->interfacePath();
    QByteArray block(int(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * 2), '\0');
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
    broadcast->dbcc_size = DWORD(block.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = hidInterfaceClassGuid;
    std::memcpy(broadcast->dbcc_name, name.data(), name.size() * 2);

    auto deliver = [&](WPARAM wParam) {
        LRESULT result = -1;
        const bool invoked = QMetaObject::invokeMethod(&detector, "onDeviceChanged", Q_RETURN_ARG(LRESULT, result),
                                                       Q_ARG(WPARAM, wParam),
                                                       Q_ARG(LPARAM, reinterpret_cast<LPARAM>(block.data())));
        return invoked ? result : LRESULT(-1);
    };
    QCOMPARE(deliver(DBT_DEVICEARRIVAL), LRESULT(0));
    QCOMPARE(discovered.count(), 1); // the broadcast itself is understood
    QCOMPARE(deliver(DBT_DEVNODES_CHANGED), LRESULT(0));
    QCOMPARE(deliver(DBT_DEVICEQUERYREMOVE), LRESULT(0));
    broadcast->dbcc_devicetype = DBT_DEVTYP_VOLUME;
    QCOMPARE(deliver(DBT_DEVICEARRIVAL), LRESULT(0));
    QCOMPARE(deliver(DBT_DEVICEREMOVECOMPLETE), LRESULT(0));
    // A name that matches no known instance.
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_name[8] = u'Z';
    broadcast->dbcc_name[9] = u'Z';
    QCOMPARE(deliver(DBT_DEVICEARRIVAL), LRESULT(0));
    QCOMPARE(discovered.count(), 1);
    QCOMPARE(removed.count(), 0);
}

void TestEnumeration::destroyedDetectorHearsNothing()
{
    auto* detector = new USBPNPDetector(&hidInterfaceClassGuid, 1);
    int heard = 0;
    connect(detector, &USBPNPDetector::deviceDiscovered, this, [&heard]() { ++heard; });
    auto first = plug(sim::Bridge::Ch9329);
    QCOMPARE(heard, 1);
    delete detector;
    auto second = plug(sim::Bridge::Ch9329);
    second->unplug();
    QCOMPARE(heard, 1);
}

QTEST_MAIN(TestEnumeration)
#include "tst_enumeration.moc"
