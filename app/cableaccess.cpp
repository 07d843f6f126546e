// SPDX-License-Identifier: MIT
#include "cableaccess.h"

#include <vector>

#include "winapi.h"

namespace cableaccess {

namespace {

QString text(const WCHAR* units)
{
    return QString::fromUtf16(reinterpret_cast<const ushort*>(units)).trimmed();
}

} // namespace

QStringList refusedCables(quint16 bridgeVid, quint16 bridgePid)
{
    QStringList refused;
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return refused;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<BYTE> block(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
            continue;
        // Access 0 opens for attributes even where reading and writing are refused.
        HANDLE query = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
        if (query == INVALID_HANDLE_VALUE)
            continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        USHORT featureLength = 0;
        PHIDP_PREPARSED_DATA parsed = nullptr;
        if (HidD_GetPreparsedData(query, &parsed)) {
            HIDP_CAPS caps{};
            if (HidP_GetCaps(parsed, &caps) == HIDP_STATUS_SUCCESS)
                featureLength = caps.FeatureReportByteLength;
            HidD_FreePreparsedData(parsed);
        }
        WCHAR product[261] = {};
        HidD_GetProductString(query, product, 260);
        const bool attributesRead = HidD_GetAttributes(query, &attributes);
        CloseHandle(query);
        if (!attributesRead)
            continue;
        const bool ch9329 = featureLength == 65;
        const bool bridge = attributes.VendorID == bridgeVid && attributes.ProductID == bridgePid;
        if (!ch9329 && !bridge)
            continue;
        HANDLE h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            continue;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED)
            continue;
        const QString name = text(product).isEmpty() ? QStringLiteral("USB HID") : text(product);
        const auto hex4 = [](USHORT id) { return QString::number(id, 16).rightJustified(4, QLatin1Char('0')).toUpper(); };
        refused << QStringLiteral("%1 (%2:%3)").arg(name, hex4(attributes.VendorID), hex4(attributes.ProductID));
    }
    SetupDiDestroyDeviceInfoList(set);
    return refused;
}

} // namespace cableaccess
