// SPDX-License-Identifier: MIT
// SetupAPI over the device bus: enumeration, size fields, properties, non-present devices.
#include "testdevice.h"

#include <QtTest>

#include <memory>

namespace {

// Checks the SetupDi calls against devices plugged into the device bus. A typical test plugs a
// TestDevice under a chosen instance ID, opens a device information set filtered by hidGuid, walks
// it by index and compares strings, sizes and error codes with what the bus reports, then destroys
// the set. Tests share the bus, which cleanup() empties, and the last-error value, which has to be
// read before another API call can replace it. The helpers wrap the enumerate-then-query sequences
// and leave the failing call's error in place, so callers can still check it.
const GUID hidGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Returns an empty string both past the end of the set and when the ID can't be read, so callers
// use emptiness as the end-of-set test. After an empty result GetLastError() still holds the code
// of the call that failed; classAndFlagFilters() depends on that.
std::u16string instanceIdAt(HDEVINFO set, DWORD index)
{
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    if (!SetupDiEnumDeviceInfo(set, index, &element))
        return {};
    WCHAR buffer[260] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &element, buffer, 260, nullptr))
        return {};
    return buffer;
}

// Finds the interface by its position in the whole set (null element), not through a device
// element. The index therefore matches the one given to instanceIdAt() only as long as both
// enumerations keep the same order, which enumerationPairsDeviceWithInterface() checks.
std::u16string pathAt(HDEVINFO set, DWORD index)
{
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data))
        return {};
    // The path is a variable-length tail after the size field, so its length is asked first with a
    // null buffer. That call is expected to fail, and only the byte count it stores in required
    // matters.
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<uint8_t> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    // cbSize holds the size of the fixed structure, not of the allocated block. The real block
    // size goes in as a separate argument, and sizeFieldsAreChecked() shows that a different value
    // here is refused.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr))
        return {};
    return detail->DevicePath;
}

// A property as the enumeration reads it: size query, then the value.
bool readProperty(HDEVINFO set, DWORD index, DWORD code, DWORD& type, std::vector<WCHAR>& value)
{
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    if (!SetupDiEnumDeviceInfo(set, index, &element))
        return false;
    DWORD required = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, &element, code, &type, nullptr, 0, &required))
        return false; // a size query never succeeds
    // Any other error means the property is absent or the code is unknown. The error is left
    // untouched for the caller: removedDeviceStaysInSetWithoutPresentFlag() reads
    // ERROR_INVALID_DATA after a false return.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    // required is in bytes while the vector counts WCHARs, so 8 bytes become 4 elements. The
    // non-zero fill makes a terminator that the call failed to write show up in the comparison
    // instead of passing as a zero.
    value.assign(required / sizeof(WCHAR), 0xAAAA);
    return SetupDiGetDeviceRegistryPropertyW(set, &element, code, &type, reinterpret_cast<PBYTE>(value.data()),
                                             required, &required);
}

} // namespace

// Qt Test runs the private slots as tests, except for reserved names such as cleanup() and those
// ending in _data, which supply the rows for the test of the same name. A test with rows runs once
// per row.
class TestSetupApi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a check failed and
    // returned early. Without it a device left plugged would shift the indexes the next test
    // expects, and plugging the same instance ID again would be refused.
    void cleanup() { devicebus::unplugAll(); }
    void interfacePathsFollowInstanceIds_data();
    void interfacePathsFollowInstanceIds();
    void enumerationPairsDeviceWithInterface();
    void emptyBusGivesEmptySet();
    void sizeFieldsAreChecked_data();
    void sizeFieldsAreChecked();
    void detailSizeQuery();
    void registryProperties();
    void instanceIdSizeQuery();
    void removedDeviceStaysInSetWithoutPresentFlag();
    void replugKeepsDevInstAndOrder();
    void classAndFlagFilters();
    void dataFromAnotherSetIsRefused();
};

// Each row pairs an instance ID with its expected interface path: the prefix \\?\, the ID in lower
// case with '#' for '\', then '#' and the interface class GUID in braces. The second row has no
// MI_ part, so the rule is also checked on a shorter ID.
void TestSetupApi::interfacePathsFollowInstanceIds_data()
{
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<QString>("path");
    QTest::newRow("CH9329") << "HID\\VID_1A86&PID_E429&MI_00\\7&1A2B3C4D&0&0000"
                            << "\\\\?\\hid#vid_1a86&pid_e429&mi_00#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    QTest::newRow("bridge") << "HID\\VID_10C4&PID_EA80\\6&2F3E&0&0000"
                            << "\\\\?\\hid#vid_10c4&pid_ea80#6&2f3e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

void TestSetupApi::interfacePathsFollowInstanceIds()
{
    QFETCH(QString, instanceId);
    QFETCH(QString, path);
    // Taken before the replace() below, which changes instanceId in place. The duplicate plug at
    // the end needs the ID with its backslashes.
    const std::u16string id = instanceId.toStdU16String();
    // The path is computed from the ID alone before anything is plugged, then compared again
    // through the plugged device, so both routes have to agree.
    QCOMPARE(QString::fromStdU16String(devicebus::interfacePathFor(id)), path);
    const devicebus::DeviceId device = devicebus::plug(testProfile(id), std::make_shared<TestDevice>());
    QVERIFY(device);
    QCOMPARE(QString::fromStdU16String(devicebus::interfacePath(device)), path);
    // The instance ID with '#' for '\' is found in the upper-cased path, as the detector looks for it.
    QVERIFY(path.toUpper().contains(instanceId.replace('\\', '#')));
    QVERIFY2(!devicebus::plug(testProfile(id), std::make_shared<TestDevice>()), "an instance is present once");
}

void TestSetupApi::enumerationPairsDeviceWithInterface()
{
    // The IDs are in descending order on purpose of the check: an enumeration that sorted them
    // would return 046D first and fail, so the loop below proves that the set follows plug order.
    const std::u16string ids[] = {u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000", u"HID\\VID_10C4&PID_EA80\\6&2&0&0000",
                                  u"HID\\VID_046D&PID_C31C&MI_00\\7&3&0&0000"};
    std::vector<devicebus::DeviceId> devices;
    for (const auto& id : ids)
        devices.push_back(devicebus::plug(testProfile(id), std::make_shared<TestDevice>()));

    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(set != INVALID_HANDLE_VALUE);
    for (DWORD i = 0; i < 3; ++i) {
        const std::u16string id = instanceIdAt(set, i);
        QCOMPARE(QString::fromStdU16String(id), QString::fromStdU16String(ids[i]));
        QCOMPARE(QString::fromStdU16String(pathAt(set, i)),
                 QString::fromStdU16String(devicebus::interfacePath(devices[i])));
    }
    // Three devices occupy indexes 0 to 2, so index 3 is the first past the end. Both enumerations
    // must report that with ERROR_NO_MORE_ITEMS, the code that tells a normal end from a real
    // failure.
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(!SetupDiEnumDeviceInfo(set, 3, &element));
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, 3, &data));
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));

    // The interface of one element, asked through the element.
    QVERIFY(SetupDiEnumDeviceInfo(set, 1, &element));
    // With an element given, the index counts only that element's interfaces. Device 1 has a
    // single one, so index 0 succeeds and index 1 is already past the end, although the set holds
    // three.
    QVERIFY(SetupDiEnumDeviceInterfaces(set, &element, &hidGuid, 0, &data));
    QCOMPARE(data.Flags & SPINT_ACTIVE, DWORD(SPINT_ACTIVE));
    QVERIFY(!SetupDiEnumDeviceInterfaces(set, &element, &hidGuid, 1, &data));
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));

    // The set is a snapshot: a device plugged later is not in it.
    devicebus::plug(testProfile(u"HID\\VID_1111&PID_2222\\1&0"), std::make_shared<TestDevice>());
    // Index 3 is where the fourth device would appear if the set followed the bus.
    QVERIFY(!SetupDiEnumDeviceInfo(set, 3, &element));
    QVERIFY(SetupDiDestroyDeviceInfoList(set));
    QVERIFY(!SetupDiDestroyDeviceInfoList(set));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// No matching device is not an error when the set is opened: the handle is valid, and the
// emptiness shows only at the first enumeration, at index 0.
void TestSetupApi::emptyBusGivesEmptySet()
{
    HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(set != INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(!SetupDiEnumDeviceInfo(set, 0, &element));
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
}

// Crosses three structures with four size errors, giving 12 rows named like "SP_DEVINFO_DATA -4".
// Sizes one byte off and four bytes off, in both directions, show that the field must match
// exactly rather than reach a minimum.
void TestSetupApi::sizeFieldsAreChecked_data()
{
    QTest::addColumn<int>("structure");
    QTest::addColumn<int>("delta");
    for (int structure = 0; structure < 3; ++structure) {
        const char* names[] = {"SP_DEVINFO_DATA", "SP_DEVICE_INTERFACE_DATA", "detail"};
        for (int delta : {-4, -1, 1, 4})
            QTest::addRow("%s %+d", names[structure], delta) << structure << delta;
    }
}

void TestSetupApi::sizeFieldsAreChecked()
{
    QFETCH(int, structure);
    QFETCH(int, delta);
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The same calls must first succeed with correct sizes. Only then does a failure after the
    // change below come from the size field and not from a missing device or a bad buffer.
    QVERIFY(SetupDiEnumDeviceInfo(set, 0, &element));
    QVERIFY(SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, 0, &data));
    std::vector<uint8_t> block(1028, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    QVERIFY(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 1028, nullptr, nullptr));

    // Clears any earlier code, so the value compared at the end has to come from the call made in
    // the switch.
    SetLastError(0);
    bool ok = true;
    switch (structure) {
    case 0:
        // A negative delta is converted to unsigned and wraps, which still yields the original
        // size minus 4 or minus 1.
        element.cbSize += delta;
        ok = SetupDiEnumDeviceInfo(set, 0, &element);
        break;
    case 1:
        data.cbSize += delta;
        ok = SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, 0, &data);
        break;
    case 2:
        detail->cbSize += delta;
        ok = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 1028, nullptr, nullptr);
        break;
    }
    QVERIFY(!ok);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    SetupDiDestroyDeviceInfoList(set);
}

// Walks the detail call through its buffer cases: null with size zero, one byte short, exact, and
// null with a non-zero size. The first two report ERROR_INSUFFICIENT_BUFFER, the last
// ERROR_INVALID_USER_BUFFER.
void TestSetupApi::detailSizeQuery()
{
    const devicebus::DeviceId device =
        devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    const std::u16string path = devicebus::interfacePath(device);
    HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, 0, &data));

    DWORD required = 0;
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, &element));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The count is in bytes: the size field plus the path and its terminator at two bytes each.
    // For this ID the path has 81 characters, so 4 + 82 * 2 = 168.
    QCOMPARE(required, DWORD(sizeof(DWORD) + (path.size() + 1) * 2));
    // The device element is filled in even though the call itself fails for lack of a buffer, so a
    // size query is enough to learn which device an interface belongs to.
    QVERIFY(element.DevInst != 0);

    // A buffer with the right size field but one byte short is still too small.
    std::vector<uint8_t> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    detail->cbSize = sizeof *detail;
    QVERIFY(!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QVERIFY(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    QCOMPARE(QString::fromStdU16String(detail->DevicePath), QString::fromStdU16String(path));

    // The 8-bit variant counts one byte per character.
    QVERIFY(!SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The same 81-character path now needs 4 + 82 = 86 bytes.
    QCOMPARE(required, DWORD(sizeof(DWORD) + path.size() + 1));
    // Filled with non-zero bytes so that the string comparison below succeeds only if the call
    // writes the terminator itself.
    std::vector<uint8_t> blockA(1028, 0xCC);
    auto* detailA = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(blockA.data());
    detailA->cbSize = sizeof *detailA;
    QVERIFY(SetupDiGetDeviceInterfaceDetailA(set, &data, detailA, 1028, nullptr, nullptr));
    QCOMPARE(QString::fromLatin1(detailA->DevicePath), QString::fromStdU16String(path));

    // A null buffer with a size is a bad buffer, not a size query.
    QVERIFY(!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 100, &required, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    SetupDiDestroyDeviceInfoList(set);
}

void TestSetupApi::registryProperties()
{
    // Index 0 keeps what testProfile() supplies. Index 1 gets explicit hardware IDs and an object
    // name and loses its description, so supplied values and an absent one can be told apart. The
    // indexes used below follow the plug order.
    devicebus::HidDeviceProfile derived = testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000");
    devicebus::HidDeviceProfile given = testProfile(u"HID\\VID_10C4&PID_EA80\\6&2&0&0000");
    given.hardwareIds = {u"HID\\VID_10C4&PID_EA80&REV_0000", u"HID\\VID_10C4&PID_EA80"};
    given.physicalDeviceObjectName = u"\\Device\\00000062";
    given.deviceDescription.clear();
    devicebus::plug(derived, std::make_shared<TestDevice>());
    devicebus::plug(given, std::make_shared<TestDevice>());
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    DWORD type = 0;
    std::vector<WCHAR> value;
    QVERIFY(readProperty(set, 0, SPDRP_HARDWAREID, type, value));
    QCOMPARE(type, DWORD(REG_MULTI_SZ));
    const std::u16string multi(value.begin(), value.end());
    // The explicit length is needed because the text contains zeros, and a plain literal would
    // stop at the first one. The strings take 36, 27 and 10 characters; with a zero after each and
    // the list's final zero that is 37 + 28 + 11 + 1 = 77.
    QCOMPARE(QString::fromStdU16String(multi),
             QString::fromStdU16String(std::u16string(u"HID\\VID_1A86&PID_E429&REV_0100&MI_00\0"
                                                      u"HID\\VID_1A86&PID_E429&MI_00\0HID_DEVICE\0\0",
                                                      77)));
    QVERIFY(readProperty(set, 1, SPDRP_HARDWAREID, type, value));
    // Reading through data() stops at the first zero, so this compares only the first ID. The size
    // check that follows accounts for the second one.
    QCOMPARE(QString::fromStdU16String(value.data()), QString("HID\\VID_10C4&PID_EA80&REV_0000"));
    QCOMPARE(value.size(), size_t(31 + 22 + 1)); // two strings with their zeros, and the final zero

    QVERIFY(readProperty(set, 0, SPDRP_DEVICEDESC, type, value));
    QCOMPARE(type, DWORD(REG_SZ));
    QCOMPARE(QString::fromStdU16String(value.data()), QString("USB Input Device"));
    QCOMPARE(value.size(), size_t(17)); // with its zero
    QVERIFY(readProperty(set, 0, SPDRP_ENUMERATOR_NAME, type, value));
    QCOMPARE(QString::fromStdU16String(value.data()), QString("HID"));
    QVERIFY(readProperty(set, 0, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, type, value));
    QVERIFY(QString::fromStdU16String(value.data()).startsWith("\\Device\\"));
    QVERIFY(readProperty(set, 1, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, type, value));
    QCOMPARE(QString::fromStdU16String(value.data()), QString("\\Device\\00000062"));

    // An empty description is an absent property.
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(SetupDiEnumDeviceInfo(set, 1, &element));
    DWORD required = 0;
    QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_DEVICEDESC, &type, nullptr, 0, &required));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_DATA));
    // A property code that isn't recognised gives a different error from a known property without
    // a value, which the previous check covers.
    QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &element, 0x400, &type, nullptr, 0, &required));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_REG_PROPERTY));
    // Too small a buffer reports the size it needs and leaves the buffer alone.
    BYTE small[4] = {1, 2, 3, 4};
    QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_ENUMERATOR_NAME, &type, small, 4, &required));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // "HID" and its zero are four WCHARs, so 8 bytes are needed where the buffer has 4.
    QCOMPARE(required, DWORD(8));
    QCOMPARE(int(small[0]), 1);
    // The 8-bit variant.
    char text[64] = {};
    QVERIFY(SetupDiGetDeviceRegistryPropertyA(set, &element, SPDRP_HARDWAREID, &type,
                                              reinterpret_cast<PBYTE>(text), sizeof text, &required));
    // One byte per character here, 54 in total; the wide form of the same list takes 108 bytes.
    QCOMPARE(required, DWORD(31 + 22 + 1));
    QCOMPARE(QByteArray(text), QByteArray("HID\\VID_10C4&PID_EA80&REV_0000"));
    SetupDiDestroyDeviceInfoList(set);
}

// This call counts characters, not bytes as the detail and property calls do. The ID has 38
// characters, so a buffer of 38 is too small by the terminator alone and 39 is the size reported
// and then accepted.
void TestSetupApi::instanceIdSizeQuery()
{
    const std::u16string id = u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000";
    devicebus::plug(testProfile(id), std::make_shared<TestDevice>());
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(SetupDiEnumDeviceInfo(set, 0, &element));
    DWORD required = 0;
    WCHAR buffer[260];
    QVERIFY(!SetupDiGetDeviceInstanceIdW(set, &element, buffer, DWORD(id.size()), &required));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QCOMPARE(required, DWORD(id.size() + 1));
    QVERIFY(SetupDiGetDeviceInstanceIdW(set, &element, buffer, required, &required));
    QCOMPARE(QString::fromStdU16String(buffer), QString::fromStdU16String(id));
    char bufferA[260];
    // The pointer for the required size may be null when the buffer is large enough.
    QVERIFY(SetupDiGetDeviceInstanceIdA(set, &element, bufferA, 260, nullptr));
    QCOMPARE(QString::fromLatin1(bufferA), QString::fromStdU16String(id));
    SetupDiDestroyDeviceInfoList(set);
}

void TestSetupApi::removedDeviceStaysInSetWithoutPresentFlag()
{
    const std::u16string kept = u"HID\\VID_10C4&PID_EA80\\6&2&0&0000";
    const std::u16string gone = u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000";
    devicebus::plug(testProfile(kept), std::make_shared<TestDevice>());
    const devicebus::DeviceId removed = devicebus::plug(testProfile(gone), std::make_shared<TestDevice>());
    QVERIFY(devicebus::unplug(removed));
    // A DeviceId can be unplugged once; a second attempt reports false.
    QVERIFY(!devicebus::unplug(removed));

    // Both sets are opened after the removal and differ only in DIGCF_PRESENT, so the removed
    // device must be missing from the first and found in the second.
    HDEVINFO present = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HDEVINFO all = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    QCOMPARE(QString::fromStdU16String(instanceIdAt(present, 0)), QString::fromStdU16String(kept));
    QVERIFY(instanceIdAt(present, 1).empty());

    QStringList ids;
    for (DWORD i = 0; !instanceIdAt(all, i).empty(); ++i)
        ids << QString::fromStdU16String(instanceIdAt(all, i));
    QVERIFY(ids.contains(QString::fromStdU16String(gone)));
    // The position is looked up rather than assumed, since this set also lists devices that are
    // not plugged in. The same index then serves for the properties and for the interface
    // enumeration.
    const DWORD index = DWORD(ids.indexOf(QString::fromStdU16String(gone)));

    // Its registry properties remain readable; it has no device object any more.
    DWORD type = 0;
    std::vector<WCHAR> value;
    QVERIFY(readProperty(all, index, SPDRP_HARDWAREID, type, value));
    QCOMPARE(QString::fromStdU16String(value.data()), QString("HID\\VID_1A86&PID_E429&REV_0100&MI_00"));
    QVERIFY(!readProperty(all, index, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, type, value));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_DATA));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(SetupDiEnumDeviceInterfaces(all, nullptr, &hidGuid, index, &data));
    // The interface of a removed device can still be enumerated; the cleared SPINT_ACTIVE bit is
    // what marks it as not in use.
    QCOMPARE(data.Flags & SPINT_ACTIVE, DWORD(0));
    SetupDiDestroyDeviceInfoList(present);
    SetupDiDestroyDeviceInfoList(all);
}

void TestSetupApi::replugKeepsDevInstAndOrder()
{
    const std::u16string a = u"HID\\VID_AAAA&PID_0001\\1&0";
    const std::u16string b = u"HID\\VID_BBBB&PID_0001\\1&0";
    const devicebus::DeviceId first = devicebus::plug(testProfile(a), std::make_shared<TestDevice>());
    devicebus::plug(testProfile(b), std::make_shared<TestDevice>());
    // Opens its own set on each call, because a set is a snapshot and would not reflect the unplug
    // and replug in between. DIGCF_PRESENT is left out so that devices which are not plugged in
    // are searched too. The result is 0 if no element has the ID.
    auto devInstOf = [](const std::u16string& id) {
        HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
        DWORD result = 0;
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA element{};
            element.cbSize = sizeof element;
            if (!SetupDiEnumDeviceInfo(set, i, &element))
                break;
            if (instanceIdAt(set, i) == id)
                result = element.DevInst;
        }
        SetupDiDestroyDeviceInfoList(set);
        return result;
    };
    const DWORD before = devInstOf(a);
    devicebus::unplug(first);
    const devicebus::DeviceId again = devicebus::plug(testProfile(a), std::make_shared<TestDevice>());
    // Plugging again gives a new DeviceId, so the old one doesn't stand for the returned device,
    // while the DevInst seen through SetupAPI stays the same for the same instance ID.
    QVERIFY(again && again != first);
    QCOMPARE(devInstOf(a), before);
}

void TestSetupApi::classAndFlagFilters()
{
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // An interface class that no device has gives a valid but empty set, not INVALID_HANDLE_VALUE.
    // The error compared below is the one left by the enumeration inside instanceIdAt().
    HDEVINFO set = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(set != INVALID_HANDLE_VALUE);
    QVERIFY(instanceIdAt(set, 0).empty());
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);

    // A null class GUID is accepted only together with DIGCF_ALLCLASSES; the same call without
    // that flag fails below with ERROR_INVALID_PARAMETER.
    set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE | DIGCF_ALLCLASSES);
    QVERIFY(!instanceIdAt(set, 0).empty());
    SetupDiDestroyDeviceInfoList(set);

    SetLastError(0);
    QCOMPARE(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // An unsupported flag bit is refused with its own error even though the class GUID is valid.
    QCOMPARE(SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, 0x1000), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_FLAGS));

    // An enumerator name narrows the set.
    set = SetupDiGetClassDevsW(&hidGuid, u"USB", nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(instanceIdAt(set, 0).empty());
    SetupDiDestroyDeviceInfoList(set);
    // The enumerator is the first part of the instance ID. The lower-case name still matches
    // "HID\...", so the comparison ignores case.
    set = SetupDiGetClassDevsA(&hidGuid, "hid", nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(!instanceIdAt(set, 0).empty());
    SetupDiDestroyDeviceInfoList(set);
}

// The two sets are opened with identical arguments and hold the same device, so a refusal can only
// depend on which set the data came from, not on its content.
void TestSetupApi::dataFromAnotherSetIsRefused()
{
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    HDEVINFO one = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HDEVINFO two = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(SetupDiEnumDeviceInfo(one, 0, &element));
    QVERIFY(SetupDiEnumDeviceInterfaces(one, nullptr, &hidGuid, 0, &data));
    WCHAR buffer[260];
    DWORD required = 0;
    QVERIFY(!SetupDiGetDeviceInstanceIdW(two, &element, buffer, 260, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Ownership is checked before the buffer: a size query that would normally end in
    // ERROR_INSUFFICIENT_BUFFER fails here with ERROR_INVALID_PARAMETER.
    QVERIFY(!SetupDiGetDeviceInterfaceDetailW(two, &data, nullptr, 0, &required, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetupDiDestroyDeviceInfoList(one);
    // The destroyed set's data is refused by the set that lives on, and the set itself is gone.
    QVERIFY(!SetupDiGetDeviceInstanceIdW(two, &element, buffer, 260, nullptr));
    QVERIFY(!SetupDiEnumDeviceInfo(one, 0, &element));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetupDiDestroyDeviceInfoList(two);
}

// Supplies main() with a QCoreApplication, so no GUI platform is needed. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSetupApi)
#include "tst_setupapi.moc"
