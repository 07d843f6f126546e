// SPDX-License-Identifier: MIT
// Device-change notification: WM_DEVICECHANGE reaching registered QWindow and QWidget windows
// through their native event hook, with the interface path, only for their filter's class.
#include "testdevice.h"

#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const GUID hidGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID otherGuid{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct Received
{
    WPARAM event = 0;
    bool withBroadcast = false;
    DWORD size = 0;
    DWORD deviceType = 0;
    GUID classGuid{};
    QString name;
    bool onGuiThread = false;
    bool senderStillInside = false;
};

std::atomic<bool> senderReturned{true};

// What RegistrationWidget and USBNotification do with a message, recorded.
bool record(const QByteArray& eventType, void* message, long* result, QVector<Received>& log)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_DEVICECHANGE)
        return false;
    Received r;
    r.event = msg->wParam;
    r.onGuiThread = QThread::currentThread() == qApp->thread();
    r.senderStillInside = !senderReturned;
    if (msg->lParam) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam);
        r.withBroadcast = true;
        r.size = header->dbch_size;
        r.deviceType = header->dbch_devicetype;
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* i = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(msg->lParam);
            r.classGuid = i->dbcc_classguid;
            r.name = QString::fromUtf16(i->dbcc_name);
        }
    }
    log.append(r);
    *result = TRUE;
    return true;
}

class RecordingWindow : public QWindow
{
public:
    QVector<Received> log;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
    {
        return record(eventType, message, result, log);
    }
};

class RecordingWidget : public QWidget
{
public:
    QVector<Received> log;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
    {
        return record(eventType, message, result, log);
    }
};

HDEVNOTIFY registerFor(WId window, const GUID& guid, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = guid;
    return RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(window), &filter, flags);
}

} // namespace

class TestNotify : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { devicebus::unplugAll(); }
    void arrivalAndRemovalReachRegisteredWindows();
    void onlyMatchingClassesReceive();
    void unregisteredWindowsReceiveNothing();
    void plugFromAnotherThreadDeliversOnGuiThreadBeforeReturning();
    void otherCodesAndDeviceTypes();
    void registrationErrors_data();
    void registrationErrors();
    void destroyedWindowIsSkipped();
    void receiverMayUnregisterDuringDelivery();
};

void TestNotify::arrivalAndRemovalReachRegisteredWindows()
{
    RecordingWindow window;
    RecordingWidget widget;
    HDEVNOTIFY forWindow = registerFor(window.winId(), hidGuid);
    HDEVNOTIFY forWidget = registerFor(widget.winId(), hidGuid);
    QVERIFY(forWindow);
    QVERIFY(forWidget);
    QVERIFY(forWindow != forWidget);

    const devicebus::DeviceId id =
        devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    const QString path = QString::fromStdU16String(devicebus::interfacePath(id));
    // Synchronous: the messages are there when plug returns, without an event loop turn.
    for (const QVector<Received>* log : {&window.log, &widget.log}) {
        QCOMPARE(log->size(), 1);
        const Received& r = log->first();
        QCOMPARE(r.event, WPARAM(DBT_DEVICEARRIVAL));
        QCOMPARE(r.deviceType, DWORD(DBT_DEVTYP_DEVICEINTERFACE));
        QVERIFY(r.classGuid == hidGuid);
        QCOMPARE(r.name, path);
        QCOMPARE(r.size, DWORD(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2));
        QVERIFY(r.onGuiThread);
    }
    QVERIFY(devicebus::unplug(id));
    for (const QVector<Received>* log : {&window.log, &widget.log}) {
        QCOMPARE(log->size(), 2);
        QCOMPARE(log->at(1).event, WPARAM(DBT_DEVICEREMOVECOMPLETE));
        QCOMPARE(log->at(1).name, path);
    }
    QVERIFY(UnregisterDeviceNotification(forWindow));
    QVERIFY(UnregisterDeviceNotification(forWidget));
    QVERIFY(!UnregisterDeviceNotification(forWidget));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

void TestNotify::onlyMatchingClassesReceive()
{
    RecordingWindow hid, other, all;
    HDEVNOTIFY a = registerFor(hid.winId(), hidGuid);
    HDEVNOTIFY b = registerFor(other.winId(), otherGuid);
    HDEVNOTIFY c = registerFor(all.winId(), otherGuid, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    QVERIFY(a && b && c);
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    QCOMPARE(hid.log.size(), 1);
    QCOMPARE(other.log.size(), 0);
    QCOMPARE(all.log.size(), 1);

    devicebus::DeviceChange change;
    change.classGuid = otherGuid;
    change.name = u"\\\\?\\usb#vid_1234&pid_5678#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    QCOMPARE(devicebus::sendDeviceChange(change), 2);
    QCOMPARE(hid.log.size(), 1);
    QCOMPARE(other.log.size(), 1);
    QCOMPARE(other.log[0].name, QString::fromStdU16String(change.name));
    QCOMPARE(all.log.size(), 2);
    for (HDEVNOTIFY n : {a, b, c})
        UnregisterDeviceNotification(n);
}

void TestNotify::unregisteredWindowsReceiveNothing()
{
    RecordingWindow registered, bystander;
    bystander.winId();
    HDEVNOTIFY n = registerFor(registered.winId(), hidGuid);
    const devicebus::DeviceId id =
        devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    QCOMPARE(bystander.log.size(), 0);
    QCOMPARE(registered.log.size(), 1);
    UnregisterDeviceNotification(n);
    devicebus::unplug(id);
    QCOMPARE(registered.log.size(), 1);
}

void TestNotify::plugFromAnotherThreadDeliversOnGuiThreadBeforeReturning()
{
    RecordingWindow window;
    HDEVNOTIFY n = registerFor(window.winId(), hidGuid);
    std::atomic<bool> done{false};
    senderReturned = false;
    std::thread plugger([&] {
        const devicebus::DeviceId id =
            devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
        devicebus::unplug(id);
        senderReturned = true;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    plugger.join();
    QCOMPARE(window.log.size(), 2);
    for (const Received& r : window.log) {
        QVERIFY(r.onGuiThread);
        QVERIFY(r.senderStillInside);
    }
    UnregisterDeviceNotification(n);
}

void TestNotify::otherCodesAndDeviceTypes()
{
    RecordingWindow hid, other;
    HDEVNOTIFY a = registerFor(hid.winId(), hidGuid);
    HDEVNOTIFY b = registerFor(other.winId(), otherGuid);
    HDEVNOTIFY again = registerFor(hid.winId(), otherGuid);

    devicebus::DeviceChange nodes;
    nodes.event = DBT_DEVNODES_CHANGED;
    nodes.withBroadcast = false;
    QCOMPARE(devicebus::sendDeviceChange(nodes), 2); // once per window, whatever it registered for
    QCOMPARE(hid.log.size(), 1);
    QCOMPARE(hid.log[0].event, WPARAM(DBT_DEVNODES_CHANGED));
    QVERIFY(!hid.log[0].withBroadcast);

    devicebus::DeviceChange volume;
    volume.deviceType = DBT_DEVTYP_VOLUME;
    QCOMPARE(devicebus::sendDeviceChange(volume), 2);
    QCOMPARE(other.log.size(), 2);
    QCOMPARE(other.log[1].deviceType, DWORD(DBT_DEVTYP_VOLUME));
    QCOMPARE(other.log[1].event, WPARAM(DBT_DEVICEARRIVAL));

    devicebus::DeviceChange query;
    query.event = DBT_DEVICEQUERYREMOVE;
    query.name = u"\\\\?\\hid#x#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    QCOMPARE(devicebus::sendDeviceChange(query), 1);
    QCOMPARE(hid.log.last().event, WPARAM(DBT_DEVICEQUERYREMOVE));
    for (HDEVNOTIFY n : {a, b, again})
        UnregisterDeviceNotification(n);
}

void TestNotify::registrationErrors_data()
{
    QTest::addColumn<int>("defect");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("null filter") << 0 << DWORD(ERROR_INVALID_PARAMETER);
    QTest::newRow("size too small") << 1 << DWORD(ERROR_INVALID_DATA);
    QTest::newRow("header only") << 2 << DWORD(ERROR_INVALID_DATA);
    QTest::newRow("handle filter") << 3 << DWORD(ERROR_INVALID_DATA);
    QTest::newRow("null window") << 4 << DWORD(ERROR_INVALID_WINDOW_HANDLE);
    QTest::newRow("unknown window") << 5 << DWORD(ERROR_INVALID_WINDOW_HANDLE);
    QTest::newRow("service recipient") << 6 << DWORD(ERROR_NOT_SUPPORTED);
    QTest::newRow("unknown flag") << 7 << DWORD(ERROR_INVALID_PARAMETER);
}

void TestNotify::registrationErrors()
{
    QFETCH(int, defect);
    QFETCH(DWORD, error);
    RecordingWindow window;
    HANDLE recipient = reinterpret_cast<HANDLE>(window.winId());
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidGuid;
    DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE;
    void* pointer = &filter;
    switch (defect) {
    case 0: pointer = nullptr; break;
    case 1: filter.dbcc_size = sizeof filter - 1; break;
    case 2: filter.dbcc_size = sizeof(DEV_BROADCAST_HDR); break;
    case 3: filter.dbcc_devicetype = DBT_DEVTYP_HANDLE; break;
    case 4: recipient = nullptr; break;
    case 5: recipient = reinterpret_cast<HANDLE>(uintptr_t(0x7fff1234)); break;
    case 6: flags = DEVICE_NOTIFY_SERVICE_HANDLE; break;
    case 7: flags = 0x10; break;
    }
    SetLastError(0);
    QVERIFY(!RegisterDeviceNotificationW(recipient, pointer, flags));
    QCOMPARE(GetLastError(), error);
    // Nothing was registered.
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    QCOMPARE(window.log.size(), 0);
}

void TestNotify::destroyedWindowIsSkipped()
{
    auto* window = new RecordingWindow;
    RecordingWindow survivor;
    HDEVNOTIFY gone = registerFor(window->winId(), hidGuid);
    HDEVNOTIFY kept = registerFor(survivor.winId(), hidGuid);
    delete window; // without unregistering
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    QCOMPARE(survivor.log.size(), 1);
    QVERIFY(UnregisterDeviceNotification(gone));
    UnregisterDeviceNotification(kept);
}

void TestNotify::receiverMayUnregisterDuringDelivery()
{
    // The first receiver unregisters the second, as a detector destroyed in its slot would.
    struct Unregistering : RecordingWindow
    {
        HDEVNOTIFY victim = nullptr;
        bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
        {
            if (victim) {
                UnregisterDeviceNotification(victim);
                victim = nullptr;
            }
            return RecordingWindow::nativeEvent(eventType, message, result);
        }
    };
    Unregistering first;
    RecordingWindow second;
    HDEVNOTIFY a = registerFor(first.winId(), hidGuid);
    first.victim = registerFor(second.winId(), hidGuid);
    devicebus::plug(testProfile(u"HID\\VID_1A86&PID_E429&MI_00\\7&1&0&0000"), std::make_shared<TestDevice>());
    QCOMPARE(first.log.size(), 1);
    QCOMPARE(second.log.size(), 0);
    UnregisterDeviceNotification(a);
}

QTEST_MAIN(TestNotify)
#include "tst_notify.moc"
