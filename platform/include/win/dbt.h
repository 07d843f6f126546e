// SPDX-License-Identifier: MIT
// Device-change notification: the registration call, WM_DEVICECHANGE and its broadcast
// structures, and the window message record a native event hook receives.
#pragma once

#include "kernel.h"

typedef PVOID HDEVNOTIFY;

#define WM_DEVICECHANGE 0x0219u

#define DBT_DEVNODES_CHANGED 0x0007u
#define DBT_QUERYCHANGECONFIG 0x0017u
#define DBT_CONFIGCHANGED 0x0018u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002u
#define DBT_DEVICEREMOVEPENDING 0x8003u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVICETYPESPECIFIC 0x8005u
#define DBT_CUSTOMEVENT 0x8006u

#define DBT_DEVTYP_OEM 0x00000000u
#define DBT_DEVTYP_VOLUME 0x00000002u
#define DBT_DEVTYP_PORT 0x00000003u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
typedef DEV_BROADCAST_HDR* PDEV_BROADCAST_HDR;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};
typedef DEV_BROADCAST_DEVICEINTERFACE_W* PDEV_BROADCAST_DEVICEINTERFACE_W;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* PMSG;
typedef MSG* LPMSG;

extern "C" {

// hRecipient is a window handle (QWindow::winId()); only DEVICE_NOTIFY_WINDOW_HANDLE recipients exist here.
WINAPI_EXPORT HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter,
                                                            DWORD Flags);
WINAPI_EXPORT BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle);

} // extern "C"
