// SPDX-License-Identifier: MIT
#include "enumerator.h"

#include <QDebug>
#include <QRegularExpression>
#include <vector>

const GUID hidInterfaceClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

QString fromWide(const WCHAR* text, int maxUnits)
{
    if (!text || maxUnits <= 0)
        return QString();
    int length = 0;
    while (length < maxUnits && text[length] != 0)
        ++length;
    return QString::fromUtf16(reinterpret_cast<const ushort*>(text), length);
}

namespace {

// One HID string call into a zero-filled buffer of 261 units, offering it 260 bytes.
template <typename Call>
QString hidString(Call call)
{
    WCHAR buffer[261] = {};
    call(buffer, static_cast<ULONG>(260));
    return fromWide(buffer, 261);
}

} // namespace

QList<HIDDeviceInfo> Enumerator::enumerate(const GUID* guids, int count)
{
    QList<HIDDeviceInfo> result;
    if (!guids || count <= 0)
        return result;
    for (int g = 0; g < count; ++g) {
        const GUID& guid = guids[g];
        HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            continue;
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA element = {};
            element.cbSize = sizeof(SP_DEVINFO_DATA);
            if (!SetupDiEnumDeviceInfo(set, i, &element))
                break;
            HIDDeviceInfo info;
            readProperties(info, set, &element, DBT_DEVICEARRIVAL);
            SP_DEVICE_INTERFACE_DATA interfaceData = {};
            interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
            // Every HID device exposes one interface, so element i pairs with interface i.
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &interfaceData))
                break;
            if (readInterface(info, set, &interfaceData))
                result.append(info);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    return result;
}

QString Enumerator::deviceProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD code)
{
    DWORD type = 0;
    DWORD required = 0;
    SetupDiGetDeviceRegistryPropertyW(set, element, code, &type, nullptr, 0, &required);
    if (required == 0)
        return QString();
    std::vector<BYTE> buffer(required, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, element, code, &type, buffer.data(), required, nullptr))
        return QString();
    return fromWide(reinterpret_cast<const WCHAR*>(buffer.data()), static_cast<int>(required / sizeof(WCHAR)));
}

bool Enumerator::readProperties(HIDDeviceInfo& info, HDEVINFO set, SP_DEVINFO_DATA* element, DWORD event)
{
    info.hardwareId = deviceProperty(set, element, SPDRP_HARDWAREID);
    // A removed device has no physical device object any more.
    if (event == DBT_DEVICEARRIVAL)
        info.deviceObjectName = deviceProperty(set, element, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
    info.description = deviceProperty(set, element, SPDRP_DEVICEDESC);
    info.enumeratorName = deviceProperty(set, element, SPDRP_ENUMERATOR_NAME);

    static const QRegularExpression idPattern(QStringLiteral("VID_(\\w+)&PID_(\\w+)"));
    const QString hardwareId = deviceProperty(set, element, SPDRP_HARDWAREID).toUpper();
    const QRegularExpressionMatch match = idPattern.match(hardwareId);
    if (match.hasMatch()) {
        bool ok = false;
        info.vid = match.captured(1).toUShort(&ok, 16);
        if (!ok)
            info.vid = 0;
        info.pid = match.captured(2).toUShort(&ok, 16);
        if (!ok)
            info.pid = 0;
    }
    return true;
}

bool Enumerator::readInterface(HIDDeviceInfo& info, HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return false;
    std::vector<BYTE> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, interfaceData, detail, required, nullptr, nullptr))
        return false;
    const int pathUnits =
        static_cast<int>((required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR));
    info.path = fromWide(detail->DevicePath, pathUnits).toUpper();

    // Interfaces the system holds exclusively (keyboards, mice) refuse this and drop out.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(info.path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    if (!HidD_GetAttributes(handle, &attributes)) {
        CloseHandle(handle);
        return false;
    }

    info.manufacturer = hidString([handle](WCHAR* b, ULONG n) { return HidD_GetManufacturerString(handle, b, n); });
    info.product = hidString([handle](WCHAR* b, ULONG n) { return HidD_GetProductString(handle, b, n); });
    info.serialNumber = hidString([handle](WCHAR* b, ULONG n) { return HidD_GetSerialNumberString(handle, b, n); });
    info.indexedString = hidString([handle](WCHAR* b, ULONG n) { return HidD_GetIndexedString(handle, 1, b, n); });

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        qDebug() << "Enumerator::readInterface: no report descriptor, error" << error;
        return false;
    }
    HIDP_CAPS caps = {};
    if (HidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS) {
        const DWORD error = GetLastError();
        HidD_FreePreparsedData(preparsed);
        CloseHandle(handle);
        qDebug() << "Enumerator::readInterface: no capabilities, error" << error;
        return false;
    }
    info.featureReportLength = caps.FeatureReportByteLength;
    HidD_FreePreparsedData(preparsed);
    CloseHandle(handle);
    return true;
}
