// SPDX-License-Identifier: MIT
// Every call given a null, closed, stale, foreign or made-up handle, or a wrong size field,
// fails the Windows way and leaves the layer working.
#include "testdevice.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

const GUID hidGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

enum class Kind { Null, Invalid, Closed, Foreign, MadeUp };

// A call on one handle; false when it failed.
using Call = std::function<bool(HANDLE)>;

struct Fixture
{
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE closedFile = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    HANDLE closedEvent = nullptr;
    HDEVINFO set = INVALID_HANDLE_VALUE;
    HDEVINFO destroyedSet = INVALID_HANDLE_VALUE;
    HANDLE heap = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestBadHandles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileCalls_data();
    void fileCalls();
    void eventAndThreadCalls_data();
    void eventAndThreadCalls();
    void setupCalls_data();
    void setupCalls();
    void elementSizeFields_data();
    void elementSizeFields();
    void layerStillWorks();

private:
    Fixture f;
    HANDLE pick(Kind kind, HANDLE closed, HANDLE foreign) const
    {
        switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Invalid: return INVALID_HANDLE_VALUE;
        case Kind::Closed: return closed;
        case Kind::Foreign: return foreign;
        case Kind::MadeUp: return reinterpret_cast<HANDLE>(uintptr_t(0x5A5A5A5A));
        }
        return nullptr;
    }
    static void addKinds()
    {
        QTest::addColumn<Kind>("kind");
        const std::pair<const char*, Kind> kinds[] = {{"null", Kind::Null},
                                                      {"INVALID_HANDLE_VALUE", Kind::Invalid},
                                                      {"closed", Kind::Closed},
                                                      {"foreign", Kind::Foreign},
                                                      {"made-up", Kind::MadeUp}};
        for (const auto& k : kinds)
            QTest::newRow(k.first) << k.second;
    }
};

void TestBadHandles::init()
{
    const devicebus::DeviceId id =
        devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    const std::u16string path = devicebus::interfacePath(id);
    auto openFile = [&] {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    };
    f.file = openFile();
    f.closedFile = openFile();
    QVERIFY(CloseHandle(f.closedFile));
    f.event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    f.closedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    QVERIFY(CloseHandle(f.closedEvent));
    f.set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    f.destroyedSet = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(SetupDiDestroyDeviceInfoList(f.destroyedSet));
    f.heap = HeapCreate(0, 0, 0);
}

void TestBadHandles::cleanup()
{
    CloseHandle(f.file);
    CloseHandle(f.event);
    SetupDiDestroyDeviceInfoList(f.set);
    HeapDestroy(f.heap);
    devicebus::unplugAll();
}

void TestBadHandles::fileCalls_data()
{
    addKinds();
}

void TestBadHandles::fileCalls()
{
    QFETCH(Kind, kind);
    // A foreign handle here is an event, a device information set or a heap: each in turn.
    const std::vector<HANDLE> handles = kind == Kind::Foreign
                                            ? std::vector<HANDLE>{f.event, f.set, f.heap}
                                            : std::vector<HANDLE>{pick(kind, f.closedFile, nullptr)};
    uint8_t buffer[65] = {};
    WCHAR text[64];
    DWORD n = 0;
    OVERLAPPED ov{};
    ov.hEvent = f.event;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ULONG count = 0;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"ReadFile", [&](HANDLE h) { return ReadFile(h, buffer, 65, &n, &ov) != FALSE; }},
        {"WriteFile", [&](HANDLE h) { return WriteFile(h, buffer, 65, &n, &ov) != FALSE; }},
        {"GetOverlappedResult", [&](HANDLE h) { return GetOverlappedResult(h, &ov, &n, TRUE) != FALSE; }},
        {"CancelIo", [&](HANDLE h) { return CancelIo(h) != FALSE; }},
        {"CancelIoEx", [&](HANDLE h) { return CancelIoEx(h, nullptr) != FALSE; }},
        {"HidD_GetAttributes", [&](HANDLE h) { return HidD_GetAttributes(h, &attributes) != FALSE; }},
        {"HidD_GetManufacturerString", [&](HANDLE h) { return HidD_GetManufacturerString(h, text, 128) != FALSE; }},
        {"HidD_GetProductString", [&](HANDLE h) { return HidD_GetProductString(h, text, 128) != FALSE; }},
        {"HidD_GetSerialNumberString", [&](HANDLE h) { return HidD_GetSerialNumberString(h, text, 128) != FALSE; }},
        {"HidD_GetIndexedString", [&](HANDLE h) { return HidD_GetIndexedString(h, 1, text, 128) != FALSE; }},
        {"HidD_GetPreparsedData", [&](HANDLE h) { return HidD_GetPreparsedData(h, &preparsed) != FALSE; }},
        {"HidD_SetOutputReport", [&](HANDLE h) { return HidD_SetOutputReport(h, buffer, 65) != FALSE; }},
        {"HidD_GetInputReport", [&](HANDLE h) { return HidD_GetInputReport(h, buffer, 65) != FALSE; }},
        {"HidD_SetFeature", [&](HANDLE h) { return HidD_SetFeature(h, buffer, 65) != FALSE; }},
        {"HidD_GetFeature", [&](HANDLE h) { return HidD_GetFeature(h, buffer, 65) != FALSE; }},
        {"HidD_FlushQueue", [&](HANDLE h) { return HidD_FlushQueue(h) != FALSE; }},
        {"HidD_GetNumInputBuffers", [&](HANDLE h) { return HidD_GetNumInputBuffers(h, &count) != FALSE; }},
        {"HidD_SetNumInputBuffers", [&](HANDLE h) { return HidD_SetNumInputBuffers(h, 8) != FALSE; }},
    };
    for (HANDLE h : handles) {
        for (const auto& call : calls) {
            SetLastError(0);
            QVERIFY2(!call.second(h), call.first);
            QVERIFY2(GetLastError() == ERROR_INVALID_HANDLE, call.first);
        }
        if (kind != Kind::Foreign) {
            QVERIFY(!CloseHandle(h));
            QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        }
    }
    QCOMPARE(preparsed, PHIDP_PREPARSED_DATA(nullptr));
}

void TestBadHandles::eventAndThreadCalls_data()
{
    addKinds();
}

void TestBadHandles::eventAndThreadCalls()
{
    QFETCH(Kind, kind);
    // Foreign: an open HID file, which is waitable but not an event or a thread.
    const HANDLE h = pick(kind, f.closedEvent, f.file);
    DWORD code = 0;
    SetLastError(0);
    QVERIFY(!SetEvent(h));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QVERIFY(!ResetEvent(h));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QVERIFY(!GetExitCodeThread(h, &code));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QCOMPARE(ResumeThread(h), DWORD(-1));
    if (kind != Kind::Foreign) {
        QCOMPARE(WaitForSingleObject(h, 0), WAIT_FAILED);
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        const HANDLE pair[] = {f.event, h};
        QCOMPARE(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
    }
    QVERIFY(!HeapAlloc(h, 0, 16));
    QVERIFY(!HeapFree(h, 0, nullptr));
    QVERIFY(!HeapDestroy(h));
    QVERIFY(!UnregisterDeviceNotification(h));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

void TestBadHandles::setupCalls_data()
{
    addKinds();
}

void TestBadHandles::setupCalls()
{
    QFETCH(Kind, kind);
    // Foreign: a kernel handle in place of a device information set.
    const HDEVINFO set = pick(kind, f.destroyedSet, f.event);
    // Element and interface data from the good set, to be sure only the set is wrong.
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(SetupDiEnumDeviceInfo(f.set, 0, &element));
    QVERIFY(SetupDiEnumDeviceInterfaces(f.set, nullptr, &hidGuid, 0, &data));
    DWORD required = 0, type = 0;
    BYTE buffer[512];
    WCHAR id[260];
    char idA[260];
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"SetupDiEnumDeviceInfo", [&] { return SetupDiEnumDeviceInfo(set, 0, &element) != FALSE; }},
        {"SetupDiEnumDeviceInterfaces",
         [&] { return SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, 0, &data) != FALSE; }},
        {"SetupDiGetDeviceInterfaceDetailW",
         [&] { return SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) != FALSE; }},
        {"SetupDiGetDeviceInterfaceDetailA",
         [&] { return SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) != FALSE; }},
        {"SetupDiGetDeviceRegistryPropertyW",
         [&] {
             return SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_HARDWAREID, &type, buffer, 512, &required)
                 != FALSE;
         }},
        {"SetupDiGetDeviceRegistryPropertyA",
         [&] {
             return SetupDiGetDeviceRegistryPropertyA(set, &element, SPDRP_HARDWAREID, &type, buffer, 512, &required)
                 != FALSE;
         }},
        {"SetupDiGetDeviceInstanceIdW", [&] { return SetupDiGetDeviceInstanceIdW(set, &element, id, 260, nullptr) != FALSE; }},
        {"SetupDiGetDeviceInstanceIdA", [&] { return SetupDiGetDeviceInstanceIdA(set, &element, idA, 260, nullptr) != FALSE; }},
        {"SetupDiDestroyDeviceInfoList", [&] { return SetupDiDestroyDeviceInfoList(set) != FALSE; }},
    };
    for (const auto& call : calls) {
        SetLastError(0);
        QVERIFY2(!call.second(), call.first);
        QVERIFY2(GetLastError() == ERROR_INVALID_HANDLE, call.first);
    }
    // A set is no kernel object either.
    QVERIFY(!CloseHandle(f.set));
    QVERIFY(SetupDiEnumDeviceInfo(f.set, 0, &element));
}

void TestBadHandles::elementSizeFields_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<DWORD>("cbSize");
    const char* names[] = {"property", "instance ID", "interfaces of element", "detail's element"};
    for (int call = 0; call < 4; ++call) {
        for (DWORD size : {DWORD(0), DWORD(28), DWORD(sizeof(SP_DEVINFO_DATA) + 1)})
            QTest::addRow("%s, cbSize %u", names[call], unsigned(size)) << call << size;
    }
}

void TestBadHandles::elementSizeFields()
{
    QFETCH(int, call);
    QFETCH(DWORD, cbSize);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    QVERIFY(SetupDiEnumDeviceInfo(f.set, 0, &element));
    QVERIFY(SetupDiEnumDeviceInterfaces(f.set, nullptr, &hidGuid, 0, &data));
    element.cbSize = cbSize;
    BYTE buffer[512];
    WCHAR id[260];
    DWORD required = 0;
    BOOL ok = TRUE;
    switch (call) {
    case 0: ok = SetupDiGetDeviceRegistryPropertyW(f.set, &element, SPDRP_HARDWAREID, nullptr, buffer, 512, &required); break;
    case 1: ok = SetupDiGetDeviceInstanceIdW(f.set, &element, id, 260, &required); break;
    case 2: ok = SetupDiEnumDeviceInterfaces(f.set, &element, &hidGuid, 0, &data); break;
    case 3: ok = SetupDiGetDeviceInterfaceDetailW(f.set, &data, nullptr, 0, &required, &element); break;
    }
    QVERIFY(!ok);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
}

void TestBadHandles::layerStillWorks()
{
    // After all of the above, the good handles still do their work.
    uint8_t buffer[65] = {};
    DWORD n = 0;
    OVERLAPPED ov{};
    ov.hEvent = f.event;
    QVERIFY(!WriteFile(f.file, buffer, 65, &n, &ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY(GetOverlappedResult(f.file, &ov, &n, TRUE));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(WaitForSingleObject(f.event, 0), WAIT_OBJECT_0);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    QVERIFY(SetupDiEnumDeviceInfo(f.set, 0, &element));
}

QTEST_GUILESS_MAIN(TestBadHandles)
#include "tst_badhandles.moc"
