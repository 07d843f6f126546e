// SPDX-License-Identifier: MIT
// The HID interface paths SetupAPI lists now, in its order; for the tests and their probe.
#pragma once

#include <string>
#include <vector>

#include "winapi.h"

// Asks SetupAPI for the HID interfaces that are present and collects their device paths; an
// unavailable set gives an empty list.
inline std::vector<std::u16string> interfacePaths()
{
    std::vector<std::u16string> paths;
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
        DWORD size = 0;
        // Without a buffer this call only reports the size needed, in bytes.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> block(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
        // SetupAPI expects the fixed structure's size here, not that of the longer block.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}
