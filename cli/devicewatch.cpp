// SPDX-License-Identifier: MIT
#include "devicewatch.h"

#include <QMetaObject>

#include <cstddef>

namespace cli {

DeviceWatch::DeviceWatch() : QWindow(static_cast<QWindow*>(nullptr))
{
    GUID hid;
    HidD_GetHidGuid(&hid);
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hid;
    m_notification = RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(winId()), &filter,
                                                 DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceWatch::~DeviceWatch()
{
    if (m_notification)
        UnregisterDeviceNotification(m_notification);
}

bool DeviceWatch::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Under X11 the same hook also sees xcb events, which are no MSG.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return QWindow::nativeEvent(eventType, message, result);
    const MSG* msg = static_cast<const MSG*>(message);
    if (!msg || msg->message != WM_DEVICECHANGE
        || (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE))
        return QWindow::nativeEvent(eventType, message, result);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return QWindow::nativeEvent(eventType, message, result);
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(msg->lParam);
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const size_t units = broadcast->dbcc_size > nameOffset ? (broadcast->dbcc_size - nameOffset) / sizeof(WCHAR) : 0;
    size_t length = 0;
    while (length < units && broadcast->dbcc_name[length])
        ++length;
    const QString path =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(broadcast->dbcc_name), int(length)).toUpper();
    // Queued: the notification is delivered while the bus is busy plugging or unplugging.
    const bool arrival = msg->wParam == DBT_DEVICEARRIVAL;
    QMetaObject::invokeMethod(
        this, [this, path, arrival] { arrival ? emit arrived(path) : emit removed(path); }, Qt::QueuedConnection);
    if (result)
        *result = TRUE;
    return true;
}

} // namespace cli
