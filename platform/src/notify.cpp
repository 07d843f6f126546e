// SPDX-License-Identifier: MIT
// Device-change notification: registrations of windows, and WM_DEVICECHANGE delivered through
// the window's own native event hook, synchronously on the GUI thread.
#include "bus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

using namespace winapi_impl;

namespace {

struct Registration
{
    uintptr_t token;
    HWND window;
    GUID classGuid;
    bool allClasses;
};

struct RegistrationTable
{
    std::mutex mutex; // guards registrations
    std::vector<Registration> registrations;
};

RegistrationTable& registrationTable()
{
    static RegistrationTable* t = new RegistrationTable;
    return *t;
}

std::vector<Registration> snapshotRegistrations()
{
    RegistrationTable& t = registrationTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.registrations;
}

bool stillRegistered(uintptr_t token)
{
    RegistrationTable& t = registrationTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return std::any_of(t.registrations.begin(), t.registrations.end(),
                       [&](const Registration& r) { return r.token == token; });
}

// Runs work on the GUI thread and waits for it; false when there is no GUI application.
bool runOnGuiThread(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app))
        return false;
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    // Waits on a standard condition variable rather than a blocking queued call, so that what
    // the work wrote is seen to happen before this returns (ThreadSanitizer included).
    struct Done
    {
        std::mutex mutex; // guards finished
        std::condition_variable cond;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    // Runs once the call has run, or when it is dropped unrun: either way the wait ends.
    std::shared_ptr<void> finish(nullptr, [done](void*) {
        std::lock_guard<std::mutex> lock(done->mutex);
        done->finished = true;
        done->cond.notify_all();
    });
    QMetaObject::invokeMethod(app, [&work, finish]() mutable {
        work();
        finish.reset();
    }, Qt::QueuedConnection);
    finish.reset();
    std::unique_lock<std::mutex> lock(done->mutex);
    done->cond.wait(lock, [&] { return done->finished; });
    return true;
}

// GUI thread only. Looks a window up without creating a native window for any of them.
QWindow* findWindow(HWND handle)
{
    const WId id = reinterpret_cast<WId>(handle);
    for (QWindow* window : QGuiApplication::allWindows())
        if (window && window->handle() && window->winId() == id)
            return window;
    return nullptr;
}

// GUI thread only.
bool sendToWindow(HWND handle, WPARAM event, const std::vector<uint8_t>& broadcast)
{
    QWindow* window = findWindow(handle);
    if (!window)
        return false;
    // Each window gets its own copy, so a receiver that writes to it cannot disturb the next.
    std::vector<uint8_t> copy = broadcast;
    MSG msg{};
    msg.hwnd = handle;
    msg.message = WM_DEVICECHANGE;
    msg.wParam = event;
    msg.lParam = copy.empty() ? 0 : reinterpret_cast<LPARAM>(copy.data());
    msg.time = GetTickCount();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    qintptr result = 0;
#else
    long result = 0;
#endif
    QWindowSystemInterface::handleNativeEvent(window, QByteArrayLiteral("windows_generic_MSG"), &msg, &result);
    return true;
}

std::vector<uint8_t> interfaceBroadcast(DWORD deviceType, const GUID& classGuid, const std::u16string& name)
{
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
    std::vector<uint8_t> buffer(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    header->dbcc_size = static_cast<DWORD>(size);
    header->dbcc_devicetype = deviceType;
    header->dbcc_reserved = 0;
    header->dbcc_classguid = classGuid;
    std::memcpy(buffer.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.data(),
                name.size() * sizeof(WCHAR));
    return buffer;
}

// Interface broadcasts go to registrations of that class, one message each; anything else
// goes once to every registered window.
int deliver(WPARAM event, const std::vector<uint8_t>& broadcast, bool interfaceClass, const GUID& classGuid)
{
    int reached = 0;
    // Nobody to tell: the GUI thread is not asked, so a plug from another thread never waits
    // for it (it may be waiting for that thread to finish listing).
    if (snapshotRegistrations().empty())
        return 0;
    runOnGuiThread([&] {
        std::vector<HWND> done;
        for (const Registration& r : snapshotRegistrations()) {
            if (interfaceClass) {
                if (!r.allClasses && r.classGuid != classGuid)
                    continue;
            } else {
                if (std::find(done.begin(), done.end(), r.window) != done.end())
                    continue;
                done.push_back(r.window);
            }
            // An earlier receiver may have unregistered this one.
            if (!stillRegistered(r.token))
                continue;
            if (sendToWindow(r.window, event, broadcast))
                ++reached;
        }
    });
    return reached;
}

} // namespace

namespace winapi_impl {

int deliverInterfaceChange(WPARAM event, const GUID& classGuid, const std::u16string& name)
{
    return deliver(event, interfaceBroadcast(DBT_DEVTYP_DEVICEINTERFACE, classGuid, name), true, classGuid);
}

int deliverDeviceChange(const devicebus::DeviceChange& change)
{
    if (!change.withBroadcast)
        return deliver(change.event, {}, false, change.classGuid);
    std::vector<uint8_t> broadcast;
    if (change.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
        broadcast = interfaceBroadcast(change.deviceType, change.classGuid, change.name);
        return deliver(change.event, broadcast, true, change.classGuid);
    }
    // Any other kind carries just its header, the rest of its record zero.
    broadcast.assign(64, 0);
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(broadcast.data());
    header->dbch_size = static_cast<DWORD>(broadcast.size());
    header->dbch_devicetype = change.deviceType;
    return deliver(change.event, broadcast, false, change.classGuid);
}

} // namespace winapi_impl

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    if (Flags & ~(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
        // There are no services here, only windows.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!NotificationFilter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    if (header->dbch_size < sizeof(DEV_BROADCAST_HDR) || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE
        || header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Started before the window is on the list: the cables present now are no arrivals.
    useRealDevices();
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    const HWND window = static_cast<HWND>(hRecipient);
    bool exists = false;
    if (window)
        runOnGuiThread([&] { exists = findWindow(window) != nullptr; });
    if (!exists) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Registration r;
    r.token = newUniqueValue();
    r.window = window;
    r.classGuid = filter->dbcc_classguid;
    r.allClasses = (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    {
        RegistrationTable& t = registrationTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.registrations.push_back(r);
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVNOTIFY>(r.token);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    RegistrationTable& t = registrationTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uintptr_t token = reinterpret_cast<uintptr_t>(Handle);
    auto it = std::find_if(t.registrations.begin(), t.registrations.end(),
                           [&](const Registration& r) { return r.token == token; });
    if (it == t.registrations.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t.registrations.erase(it);
    return TRUE;
}

} // extern "C"
