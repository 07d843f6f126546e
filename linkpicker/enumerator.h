// SPDX-License-Identifier: MIT
// Lists the present HID interfaces and describes each as a HIDDeviceInfo.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "linkpicker.h"
#include "winapi.h"

// {4D1E55B2-F16F-11CF-88CB-001111000030}
extern const GUID hidInterfaceClassGuid;

// Stateless; never instantiated.
class Enumerator : public QObject
{
    Q_OBJECT
public:
    Enumerator() = delete;

    static QList<HIDDeviceInfo> enumerate(const GUID* guids, int count);
    // event: DBT_DEVICEARRIVAL for a listing or an arrival, DBT_DEVICEREMOVECOMPLETE for a removal.
    static bool readProperties(HIDDeviceInfo& info, HDEVINFO set, SP_DEVINFO_DATA* element, DWORD event);
    static bool readInterface(HIDDeviceInfo& info, HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData);
    static QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD code);
};

// UTF-16 text up to its first zero unit, never past maxUnits.
QString fromWide(const WCHAR* text, int maxUnits);
