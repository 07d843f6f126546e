// SPDX-License-Identifier: MIT
#include "usbpnpdetector.h"

#include <cstddef>

#include "enumerator.h"

RegistrationWidget::RegistrationWidget()
    : QWindow(static_cast<QWindow*>(nullptr))
{
}

bool RegistrationWidget::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Under X11 the same hook also sees xcb events, which are no MSG.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return QWindow::nativeEvent(eventType, message, result);
    const MSG* msg = static_cast<const MSG*>(message);
    if (!msg || msg->message != WM_DEVICECHANGE)
        return QWindow::nativeEvent(eventType, message, result);
    emit deviceChanged(msg->wParam, msg->lParam);
    if (result)
        *result = TRUE;
    return true;
}

USBPNPDetector::USBPNPDetector(const GUID* watched, int count, QObject* parent)
    : QObject(parent)
    , widget(nullptr)
    , guids(nullptr)
    , guidCount(count > 0 ? count : 0)
{
    if (guidCount > 0) {
        guids = new GUID[guidCount];
        for (int i = 0; i < guidCount; ++i)
            guids[i] = watched[i];
    }
    widget = new RegistrationWidget;
    // Same thread: the slot runs inside the message handling, while lParam is valid.
    connect(widget, &RegistrationWidget::deviceChanged, this, &USBPNPDetector::onDeviceChanged);

    for (int i = 0; i < guidCount; ++i) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_reserved = 0;
        filter.dbcc_classguid = guids[i];
        HANDLE window = reinterpret_cast<HANDLE>(widget->winId());
        HDEVNOTIFY notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!notification)
            break;
        notifications.append(notification);
    }
}

USBPNPDetector::~USBPNPDetector()
{
    for (HDEVNOTIFY notification : qAsConst(notifications))
        UnregisterDeviceNotification(notification);
    delete widget;
    delete[] guids;
}

LRESULT USBPNPDetector::onDeviceChanged(WPARAM wParam, LPARAM lParam)
{
    if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)
        return 0;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return 0;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const int nameUnits =
        broadcast->dbcc_size > nameOffset ? static_cast<int>((broadcast->dbcc_size - nameOffset) / sizeof(WCHAR)) : 0;
    const QString name = fromWide(broadcast->dbcc_name, nameUnits).toUpper();
    const DWORD event = static_cast<DWORD>(wParam);
    const bool arrival = event == DBT_DEVICEARRIVAL;

    for (int g = 0; g < guidCount; ++g) {
        const GUID& guid = guids[g];
        // A removed device is no longer present, so a removal looks at every known one.
        const DWORD flags = arrival ? (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) : DIGCF_DEVICEINTERFACE;
        HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
        if (set == INVALID_HANDLE_VALUE)
            continue;
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA element = {};
            element.cbSize = sizeof(SP_DEVINFO_DATA);
            if (!SetupDiEnumDeviceInfo(set, i, &element))
                break;
            WCHAR instanceId[MAX_PATH] = {};
            if (!SetupDiGetDeviceInstanceIdW(set, &element, instanceId, MAX_PATH, nullptr))
                continue;
            // An interface name is the instance ID with '\' written as '#', then the class GUID.
            QString id = fromWide(instanceId, MAX_PATH);
            id.replace(QLatin1Char('\\'), QLatin1Char('#'));
            if (id.isEmpty() || !name.contains(id))
                continue;

            HIDDeviceInfo info;
            info.path = name;
            Enumerator::readProperties(info, set, &element, event);
            if (!arrival) {
                emit deviceRemoved(info);
                break;
            }
            SP_DEVICE_INTERFACE_DATA interfaceData = {};
            interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &interfaceData))
                break;
            if (Enumerator::readInterface(info, set, &interfaceData)) {
                emit deviceDiscovered(info);
                break;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    return 0;
}
