// SPDX-License-Identifier: MIT
// buslist [CABLES]: plugs the cables of a cable list (or of METERVIEW_SIMULATE) and lists the
// HID interfaces on the bus as SetupAPI and the HID driver report them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devicebus.h"
#include "sim/sim.h"
#include "winapi.h"

namespace {

std::string narrow(const WCHAR* text)
{
    std::string out;
    for (; *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::string property(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD code, bool multi)
{
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, element, code, nullptr, nullptr, 0, &size);
    if (!size)
        return {};
    std::vector<BYTE> buffer(size + 4, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, element, code, nullptr, buffer.data(), size, nullptr))
        return {};
    const auto* text = reinterpret_cast<const WCHAR*>(buffer.data());
    std::string out;
    // A multi-string: zero-separated, ending with an empty string.
    while (*text) {
        if (!out.empty())
            out += "; ";
        out += narrow(text);
        while (*text)
            ++text;
        ++text;
        if (!multi)
            break;
    }
    return out;
}

using StringCall = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);

std::string hidString(HANDLE file, StringCall call)
{
    WCHAR text[261];
    std::memset(text, 0, sizeof text);
    if (!call(file, text, 260))
        return "(none)";
    return "\"" + narrow(text) + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))) {
        std::fprintf(stderr, "usage: buslist [CABLES]   e.g. buslist \"ch9329,uartbridge:variant2\"\n"
                             "Without CABLES the list in METERVIEW_SIMULATE is used.\n");
        return 2;
    }
    const char* list = argc == 2 ? argv[1] : std::getenv("METERVIEW_SIMULATE");
    // The stand-in layer plugs METERVIEW_SIMULATE's cables itself when it loads.
    if (list && (argc == 2 || devicebus::presentDevices().empty()) && sim_plug_cables(list) < 0) {
        std::fprintf(stderr, "buslist: bad cable list \"%s\"\n", list);
        return 2;
    }

    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "buslist: SetupDiGetClassDevsW failed (%u)\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    int count = 0;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA element;
        std::memset(&element, 0, sizeof element);
        element.cbSize = sizeof element;
        if (!SetupDiEnumDeviceInfo(set, i, &element))
            break;
        SP_DEVICE_INTERFACE_DATA iface;
        std::memset(&iface, 0, sizeof iface);
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface))
            break;
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        std::vector<BYTE> block(size + sizeof(WCHAR), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!size || !SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr))
            continue;
        WCHAR instance[512];
        std::memset(instance, 0, sizeof instance);
        SetupDiGetDeviceInstanceIdW(set, &element, instance, 511, nullptr);

        ++count;
        std::printf("[%u] %s\n", static_cast<unsigned>(i), narrow(detail->DevicePath).c_str());
        std::printf("    instance      %s\n", narrow(instance).c_str());
        std::printf("    hardware IDs  %s\n", property(set, &element, SPDRP_HARDWAREID, true).c_str());
        std::printf("    description   %s\n", property(set, &element, SPDRP_DEVICEDESC, false).c_str());
        std::printf("    device object %s\n",
                    property(set, &element, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, false).c_str());
        std::printf("    enumerator    %s\n", property(set, &element, SPDRP_ENUMERATOR_NAME, false).c_str());

        HANDLE file = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        const bool exclusive = file == INVALID_HANDLE_VALUE;
        if (exclusive)
            file = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("    (cannot be opened: %u)\n", static_cast<unsigned>(GetLastError()));
            continue;
        }
        HIDD_ATTRIBUTES attributes;
        std::memset(&attributes, 0, sizeof attributes);
        attributes.Size = sizeof attributes;
        if (HidD_GetAttributes(file, &attributes))
            std::printf("    VID/PID       %04X/%04X, version %04X\n", attributes.VendorID, attributes.ProductID,
                        attributes.VersionNumber);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (HidD_GetPreparsedData(file, &preparsed)) {
            HIDP_CAPS caps;
            std::memset(&caps, 0, sizeof caps);
            if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS)
                std::printf("    reports       input %u, output %u, feature %u bytes\n", caps.InputReportByteLength,
                            caps.OutputReportByteLength, caps.FeatureReportByteLength);
            HidD_FreePreparsedData(preparsed);
        }
        std::printf("    manufacturer  %s\n", hidString(file, HidD_GetManufacturerString).c_str());
        std::printf("    product       %s\n", hidString(file, HidD_GetProductString).c_str());
        std::printf("    serial        %s\n", hidString(file, HidD_GetSerialNumberString).c_str());
        if (exclusive)
            std::printf("    held exclusively: no read/write opens\n");
        CloseHandle(file);
    }
    SetupDiDestroyDeviceInfoList(set);
    std::printf("%d HID interface%s\n", count, count == 1 ? "" : "s");
    return 0;
}
