// SPDX-License-Identifier: MIT
#include "usbnotification.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "uartbridge.h"

namespace {

// The HID device-interface class.
const GUID HidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// dbcc_name of a device-interface broadcast, bounded by the size the broadcast declares.
QString interfaceName(const BYTE* broadcast)
{
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, broadcast, sizeof header);
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // Not even one unit of name: nothing to copy (and no buffer to copy it into).
    if (header.dbch_size < offset + sizeof(WCHAR))
        return QString();
    std::vector<ushort> units((header.dbch_size - offset) / sizeof(WCHAR));
    std::memcpy(units.data(), broadcast + offset, units.size() * sizeof(ushort));
    size_t length = 0;
    while (length < units.size() && units[length] != 0)
        ++length;
    return QString::fromUtf16(units.data(), static_cast<int>(length));
}

} // namespace

USBNotification::USBNotification(Uartbridge* bridge)
    : QWidget(nullptr)
    , owner(bridge)
{
    static_assert(sizeof(WCHAR) == sizeof(ushort), "UTF-16 device names");
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    std::memset(&filter, 0, sizeof filter);
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = HidInterfaceClass;
    notification = RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(winId()), &filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE);
}

USBNotification::~USBNotification()
{
    detach();
}

void USBNotification::detach()
{
    if (notification)
        UnregisterDeviceNotification(notification);
    notification = nullptr;
    owner = nullptr;
}

bool USBNotification::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Under X11 the same hook also sees xcb events, which are no MSG.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (!msg || msg->message != WM_DEVICECHANGE)
        return false;
    if (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE)
        return false;

    ++depth;
    const BYTE* broadcast = reinterpret_cast<const BYTE*>(msg->lParam);
    DEV_BROADCAST_HDR header = {};
    if (broadcast)
        std::memcpy(&header, broadcast, sizeof header);
    if (broadcast && header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        if (msg->wParam == DBT_DEVICEARRIVAL) {
            emit arrival();
        } else if (owner && owner->isOpenDevicePath(interfaceName(broadcast))) {
            emit removed();
        }
    }
    // A receiver may have closed the bridge, or dropped this notifier (then owner is gone).
    if (owner)
        owner->refresh();
    --depth;
    if (result)
        *result = TRUE;
    return true;
}
