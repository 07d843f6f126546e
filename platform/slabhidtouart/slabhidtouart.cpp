// SPDX-License-Identifier: MIT
// The HID-to-UART bridge library over the HID class driver: it finds bridges by VID/PID
// through SetupAPI, moves UART bytes in interrupt reports whose ID is their byte count, and
// configures the bridge with feature reports (bridgereports.h).
#include "SLABHIDtoUART.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridgereports.h"

namespace {

constexpr DWORD kDefaultReadTimeout = 1000;
constexpr DWORD kDefaultWriteTimeout = 1000;
constexpr BYTE kLibraryMajor = 1, kLibraryMinor = 0;

struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit FileHandle(HANDLE handle) : h(handle) {}
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

std::string narrow(const WCHAR* text, size_t max)
{
    // The paths and strings of these bridges are ASCII; anything else has no 8-bit form here.
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

// The paths of the present HID interfaces whose attributes match vid/pid (0 matches any).
std::vector<std::u16string> matchingPaths(WORD vid, WORD pid)
{
    std::vector<std::u16string> paths;
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA iface;
        std::memset(&iface, 0, sizeof iface);
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface))
            break;
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<unsigned char> block(size, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr))
            continue;
        const size_t units = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
        std::u16string path;
        for (size_t k = 0; k < units && detail->DevicePath[k]; ++k)
            path.push_back(detail->DevicePath[k]);
        // A query-only open reads the attributes even of interfaces others hold.
        FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
        if (!file.valid())
            continue;
        HIDD_ATTRIBUTES attributes;
        std::memset(&attributes, 0, sizeof attributes);
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(file.h, &attributes))
            continue;
        if ((vid == 0 || attributes.VendorID == vid) && (pid == 0 || attributes.ProductID == pid))
            paths.push_back(path);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

using HidStringCall = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);

HID_UART_STATUS hidString(HANDLE file, HidStringCall call, char* out)
{
    WCHAR text[HID_UART_DEVICE_STRLEN];
    std::memset(text, 0, sizeof text);
    if (!call(file, text, sizeof text - sizeof(WCHAR)))
        return HID_UART_DEVICE_IO_FAILED;
    const std::string s = narrow(text, HID_UART_DEVICE_STRLEN - 1);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return HID_UART_SUCCESS;
}

// The string options that only need the interface itself.
HID_UART_STATUS describe(HANDLE file, const std::u16string& path, const HIDD_ATTRIBUTES& attributes, char* out,
                         DWORD options)
{
    switch (options) {
    case HID_UART_GET_VID_STR:
        std::snprintf(out, HID_UART_DEVICE_STRLEN, "%04X", attributes.VendorID);
        return HID_UART_SUCCESS;
    case HID_UART_GET_PID_STR:
        std::snprintf(out, HID_UART_DEVICE_STRLEN, "%04X", attributes.ProductID);
        return HID_UART_SUCCESS;
    case HID_UART_GET_PATH_STR: {
        const std::string s = narrow(path.c_str(), HID_UART_DEVICE_STRLEN - 1);
        std::memcpy(out, s.c_str(), s.size() + 1);
        return HID_UART_SUCCESS;
    }
    case HID_UART_GET_SERIAL_STR:
        return hidString(file, HidD_GetSerialNumberString, out);
    case HID_UART_GET_MANUFACTURER_STR:
        return hidString(file, HidD_GetManufacturerString, out);
    case HID_UART_GET_PRODUCT_STR:
        return hidString(file, HidD_GetProductString, out);
    default:
        return HID_UART_INVALID_PARAMETER;
    }
}

// Opens the deviceNum-th matching interface for queries.
HID_UART_STATUS queryDevice(DWORD deviceNum, WORD vid, WORD pid, std::u16string* path,
                            std::unique_ptr<FileHandle>* file, HIDD_ATTRIBUTES* attributes)
{
    const std::vector<std::u16string> paths = matchingPaths(vid, pid);
    if (deviceNum >= paths.size())
        return HID_UART_DEVICE_NOT_FOUND;
    *path = paths[deviceNum];
    file->reset(new FileHandle(
        CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)));
    if (!(*file)->valid())
        return HID_UART_DEVICE_NOT_FOUND;
    std::memset(attributes, 0, sizeof *attributes);
    attributes->Size = sizeof *attributes;
    if (!HidD_GetAttributes((*file)->h, attributes))
        return HID_UART_DEVICE_IO_FAILED;
    return HID_UART_SUCCESS;
}

// One open bridge.
struct Device {
    std::u16string path;
    HIDD_ATTRIBUTES attributes{};
    HANDLE file = INVALID_HANDLE_VALUE;
    USHORT inputLength = 0, outputLength = 0, featureLength = 0;

    // Cancellation: HidUart_CancelIo may come from another thread than the transfer's.
    HANDLE readEvent = nullptr, writeEvent = nullptr, cancelRead = nullptr, cancelWrite = nullptr;

    std::mutex readMutex;  // one HidUart_Read at a time; guards rx
    std::deque<BYTE> rx;   // UART bytes taken from reports but not yet handed out
    std::mutex writeMutex; // one HidUart_Write at a time

    std::mutex stateMutex; // guards the fields below
    DWORD readTimeout = kDefaultReadTimeout;
    DWORD writeTimeout = kDefaultWriteTimeout;
    bool reading = false, writing = false, closed = false;

    ~Device()
    {
        for (HANDLE e : {readEvent, writeEvent, cancelRead, cancelWrite})
            if (e)
                CloseHandle(e);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }

    bool getFeature(BYTE id, std::vector<BYTE>* report)
    {
        report->assign(featureLength, 0);
        (*report)[0] = id;
        return HidD_GetFeature(file, report->data(), featureLength);
    }

    // The report's own bytes, zero-filled to the interface's feature length.
    bool setFeature(BYTE id, std::initializer_list<BYTE> payload = {})
    {
        std::vector<BYTE> report(featureLength, 0);
        report[0] = id;
        std::copy(payload.begin(), payload.end(), report.begin() + 1);
        return HidD_SetFeature(file, report.data(), featureLength);
    }

    bool setFeature(const std::vector<BYTE>& bytes)
    {
        std::vector<BYTE> report(featureLength, 0);
        std::copy(bytes.begin(), bytes.end(), report.begin());
        return HidD_SetFeature(file, report.data(), featureLength);
    }
};

// The library's UART codes and the bridge's wire codes are two sets of numbers: every value
// crosses through these tables, so one without a counterpart is refused, never passed on.
struct CodePair {
    BYTE api;
    uint8_t wire;
};

constexpr CodePair kDataBitsCodes[] = {
    {HID_UART_FIVE_DATA_BITS, hidtouart::kDataBits5},
    {HID_UART_SIX_DATA_BITS, hidtouart::kDataBits6},
    {HID_UART_SEVEN_DATA_BITS, hidtouart::kDataBits7},
    {HID_UART_EIGHT_DATA_BITS, hidtouart::kDataBits8},
};
constexpr CodePair kParityCodes[] = {
    {HID_UART_NO_PARITY, hidtouart::kParityNone},     {HID_UART_ODD_PARITY, hidtouart::kParityOdd},
    {HID_UART_EVEN_PARITY, hidtouart::kParityEven},   {HID_UART_MARK_PARITY, hidtouart::kParityMark},
    {HID_UART_SPACE_PARITY, hidtouart::kParitySpace},
};
constexpr CodePair kStopBitsCodes[] = {
    {HID_UART_SHORT_STOP_BIT, hidtouart::kStopShort},
    {HID_UART_LONG_STOP_BIT, hidtouart::kStopLong},
};
constexpr CodePair kFlowCodes[] = {
    {HID_UART_NO_FLOW_CONTROL, hidtouart::kFlowNone},
    {HID_UART_RTS_CTS_FLOW_CONTROL, hidtouart::kFlowHardware},
};

template <size_t N>
bool toWire(const CodePair (&table)[N], BYTE api, uint8_t* wire)
{
    for (const CodePair& pair : table)
        if (pair.api == api) {
            *wire = pair.wire;
            return true;
        }
    return false;
}

template <size_t N>
bool toApi(const CodePair (&table)[N], uint8_t wire, BYTE* api)
{
    for (const CodePair& pair : table)
        if (pair.wire == wire) {
            *api = pair.api;
            return true;
        }
    return false;
}

// Device objects handed out are opaque numbers that are never reused, so that a closed or
// foreign one is recognised instead of followed.
std::mutex g_devicesMutex; // guards g_devices, g_nextDevice
std::map<HID_UART_DEVICE, std::shared_ptr<Device>> g_devices;
uintptr_t g_nextDevice = 0x5A000;

std::shared_ptr<Device> lookup(HID_UART_DEVICE device)
{
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    auto it = g_devices.find(device);
    return it == g_devices.end() ? nullptr : it->second;
}

using Clock = std::chrono::steady_clock;

DWORD remainingMs(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now >= deadline)
        return 0;
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
}

// Takes the UART bytes of one received interrupt report.
void takeReport(Device& d, const BYTE* report, DWORD length)
{
    if (length < 1)
        return;
    const BYTE n = report[0];
    if (n >= 1 && n <= hidtouart::kMaxDataId && n < length)
        d.rx.insert(d.rx.end(), report + 1, report + 1 + n);
}

DWORD drain(Device& d, BYTE* buffer, DWORD want, DWORD have)
{
    const DWORD n = std::min<DWORD>(want - have, static_cast<DWORD>(d.rx.size()));
    std::copy(d.rx.begin(), d.rx.begin() + n, buffer + have);
    d.rx.erase(d.rx.begin(), d.rx.begin() + n);
    return have + n;
}

} // namespace

extern "C" {

HID_UART_STATUS HidUart_GetNumDevices(DWORD* numDevices, WORD vid, WORD pid)
{
    if (!numDevices)
        return HID_UART_INVALID_PARAMETER;
    *numDevices = static_cast<DWORD>(matchingPaths(vid, pid).size());
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetString(DWORD deviceNum, WORD vid, WORD pid, char* deviceString, DWORD options)
{
    if (!deviceString)
        return HID_UART_INVALID_PARAMETER;
    if (options < HID_UART_GET_VID_STR || options > HID_UART_GET_PRODUCT_STR)
        return HID_UART_INVALID_PARAMETER;
    std::u16string path;
    std::unique_ptr<FileHandle> file;
    HIDD_ATTRIBUTES attributes;
    const HID_UART_STATUS status = queryDevice(deviceNum, vid, pid, &path, &file, &attributes);
    if (status != HID_UART_SUCCESS)
        return status;
    return describe(file->h, path, attributes, deviceString, options);
}

HID_UART_STATUS HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString, DWORD options)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!deviceString)
        return HID_UART_INVALID_PARAMETER;
    return describe(d->file, d->path, d->attributes, deviceString, options);
}

HID_UART_STATUS HidUart_GetIndexedString(DWORD deviceNum, WORD vid, WORD pid, DWORD stringIndex, char* deviceString)
{
    if (!deviceString)
        return HID_UART_INVALID_PARAMETER;
    std::u16string path;
    std::unique_ptr<FileHandle> file;
    HIDD_ATTRIBUTES attributes;
    const HID_UART_STATUS status = queryDevice(deviceNum, vid, pid, &path, &file, &attributes);
    if (status != HID_UART_SUCCESS)
        return status;
    WCHAR text[HID_UART_DEVICE_STRLEN];
    std::memset(text, 0, sizeof text);
    if (!HidD_GetIndexedString(file->h, stringIndex, text, sizeof text - sizeof(WCHAR)))
        return HID_UART_DEVICE_IO_FAILED;
    const std::string s = narrow(text, HID_UART_DEVICE_STRLEN - 1);
    std::memcpy(deviceString, s.c_str(), s.size() + 1);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetAttributes(DWORD deviceNum, WORD vid, WORD pid, WORD* deviceVid, WORD* devicePid,
                                      WORD* deviceReleaseNumber)
{
    if (!deviceVid || !devicePid || !deviceReleaseNumber)
        return HID_UART_INVALID_PARAMETER;
    std::u16string path;
    std::unique_ptr<FileHandle> file;
    HIDD_ATTRIBUTES attributes;
    const HID_UART_STATUS status = queryDevice(deviceNum, vid, pid, &path, &file, &attributes);
    if (status != HID_UART_SUCCESS)
        return status;
    *deviceVid = attributes.VendorID;
    *devicePid = attributes.ProductID;
    *deviceReleaseNumber = attributes.VersionNumber;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetOpenedAttributes(HID_UART_DEVICE device, WORD* deviceVid, WORD* devicePid,
                                            WORD* deviceReleaseNumber)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!deviceVid || !devicePid || !deviceReleaseNumber)
        return HID_UART_INVALID_PARAMETER;
    *deviceVid = d->attributes.VendorID;
    *devicePid = d->attributes.ProductID;
    *deviceReleaseNumber = d->attributes.VersionNumber;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, DWORD deviceNum, WORD vid, WORD pid)
{
    if (!device)
        return HID_UART_INVALID_PARAMETER;
    *device = nullptr;
    const std::vector<std::u16string> paths = matchingPaths(vid, pid);
    if (deviceNum >= paths.size())
        return HID_UART_DEVICE_NOT_FOUND;
    auto d = std::make_shared<Device>();
    d->path = paths[deviceNum];
    {
        // A bridge serves one owner at a time, as its driver library's open does.
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        for (const auto& open : g_devices)
            if (open.second->path == d->path)
                return HID_UART_DEVICE_ACCESS_ERROR;
    }
    d->file = CreateFileW(d->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (d->file == INVALID_HANDLE_VALUE)
        return HID_UART_DEVICE_ACCESS_ERROR;
    d->attributes.Size = sizeof d->attributes;
    if (!HidD_GetAttributes(d->file, &d->attributes))
        return HID_UART_DEVICE_IO_FAILED;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(d->file, &preparsed))
        return HID_UART_DEVICE_IO_FAILED;
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    const NTSTATUS capsStatus = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (capsStatus != HIDP_STATUS_SUCCESS)
        return HID_UART_DEVICE_IO_FAILED;
    // Data reports need the full 64 bytes; a feature buffer only has to hold the longest feature
    // report this library uses.
    if (caps.InputReportByteLength < hidtouart::kReportLength || caps.OutputReportByteLength < hidtouart::kReportLength
        || caps.FeatureReportByteLength < hidtouart::kFeatureMinimum)
        return HID_UART_DEVICE_NOT_SUPPORTED;
    d->inputLength = caps.InputReportByteLength;
    d->outputLength = caps.OutputReportByteLength;
    d->featureLength = caps.FeatureReportByteLength;
    d->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->cancelRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->cancelWrite = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!d->readEvent || !d->writeEvent || !d->cancelRead || !d->cancelWrite)
        return HID_UART_UNKNOWN_ERROR;
    if (!d->setFeature(hidtouart::UartEnable, {hidtouart::kEnabled}))
        return HID_UART_DEVICE_IO_FAILED;
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    g_nextDevice += 0x10;
    *device = reinterpret_cast<HID_UART_DEVICE>(g_nextDevice);
    g_devices[*device] = d;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device)
{
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        auto it = g_devices.find(device);
        if (it == g_devices.end())
            return HID_UART_INVALID_DEVICE_OBJECT;
        d = it->second;
        g_devices.erase(it);
    }
    // Transfers still running on other threads end now; the last of them releases the file.
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->closed = true;
    SetEvent(d->cancelRead);
    SetEvent(d->cancelWrite);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_IsOpened(HID_UART_DEVICE device, BOOL* opened)
{
    if (!opened)
        return HID_UART_INVALID_PARAMETER;
    *opened = lookup(device) ? TRUE : FALSE;
    return *opened ? HID_UART_SUCCESS : HID_UART_INVALID_DEVICE_OBJECT;
}

HID_UART_STATUS HidUart_SetUartEnable(HID_UART_DEVICE device, BOOL enable)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    return d->setFeature(hidtouart::UartEnable, {enable ? hidtouart::kEnabled : hidtouart::kDisabled})
               ? HID_UART_SUCCESS
               : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_GetUartEnable(HID_UART_DEVICE device, BOOL* enable)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!enable)
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::UartEnable, &report))
        return HID_UART_DEVICE_IO_FAILED;
    *enable = report[1] != hidtouart::kDisabled ? TRUE : FALSE;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_Read(HID_UART_DEVICE device, BYTE* buffer, DWORD numBytesToRead, DWORD* numBytesRead)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!buffer || !numBytesRead)
        return HID_UART_INVALID_PARAMETER;
    *numBytesRead = 0;
    if (numBytesToRead < 1 || numBytesToRead > HID_UART_MAX_READ_SIZE)
        return HID_UART_INVALID_REQUEST_LENGTH;

    std::lock_guard<std::mutex> readLock(d->readMutex);
    DWORD timeout;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (d->closed)
            return HID_UART_INVALID_DEVICE_OBJECT;
        d->reading = true;
        ResetEvent(d->cancelRead);
        timeout = d->readTimeout;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    HID_UART_STATUS status = HID_UART_READ_TIMED_OUT;
    std::vector<BYTE> report(d->inputLength);
    DWORD got = drain(*d, buffer, numBytesToRead, 0);
    while (got < numBytesToRead) {
        OVERLAPPED ov;
        std::memset(&ov, 0, sizeof ov);
        ov.hEvent = d->readEvent;
        ResetEvent(d->readEvent);
        DWORD transferred = 0;
        if (ReadFile(d->file, report.data(), d->inputLength, &transferred, &ov)) {
            takeReport(*d, report.data(), transferred);
            got = drain(*d, buffer, numBytesToRead, got);
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            status = HID_UART_READ_ERROR;
            break;
        }
        const HANDLE waits[2] = {d->readEvent, d->cancelRead};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, remainingMs(deadline));
        if (woke != WAIT_OBJECT_0)
            CancelIo(d->file);
        // After a cancel the read may still have completed; its report is not lost.
        if (GetOverlappedResult(d->file, &ov, &transferred, TRUE)) {
            takeReport(*d, report.data(), transferred);
            got = drain(*d, buffer, numBytesToRead, got);
        } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
            status = HID_UART_READ_ERROR;
            break;
        }
        if (woke != WAIT_OBJECT_0)
            break; // timed out or cancelled
    }
    if (got == numBytesToRead)
        status = HID_UART_SUCCESS;
    *numBytesRead = got;
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->reading = false;
    return status;
}

HID_UART_STATUS HidUart_Write(HID_UART_DEVICE device, BYTE* buffer, DWORD numBytesToWrite, DWORD* numBytesWritten)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!buffer || !numBytesWritten)
        return HID_UART_INVALID_PARAMETER;
    *numBytesWritten = 0;
    if (numBytesToWrite < 1 || numBytesToWrite > HID_UART_MAX_WRITE_SIZE)
        return HID_UART_INVALID_REQUEST_LENGTH;

    std::lock_guard<std::mutex> writeLock(d->writeMutex);
    DWORD timeout;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (d->closed)
            return HID_UART_INVALID_DEVICE_OBJECT;
        d->writing = true;
        ResetEvent(d->cancelWrite);
        timeout = d->writeTimeout;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    HID_UART_STATUS status = HID_UART_SUCCESS;
    std::vector<BYTE> report(d->outputLength);
    DWORD sent = 0;
    while (sent < numBytesToWrite) {
        const DWORD n = std::min<DWORD>(hidtouart::kMaxDataId, numBytesToWrite - sent);
        std::fill(report.begin(), report.end(), 0);
        report[0] = static_cast<BYTE>(n);
        std::memcpy(report.data() + 1, buffer + sent, n);
        OVERLAPPED ov;
        std::memset(&ov, 0, sizeof ov);
        ov.hEvent = d->writeEvent;
        ResetEvent(d->writeEvent);
        DWORD transferred = 0;
        if (!WriteFile(d->file, report.data(), d->outputLength, &transferred, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                status = HID_UART_WRITE_ERROR;
                break;
            }
            const HANDLE waits[2] = {d->writeEvent, d->cancelWrite};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, remainingMs(deadline));
            if (woke != WAIT_OBJECT_0)
                CancelIo(d->file);
            if (!GetOverlappedResult(d->file, &ov, &transferred, TRUE)) {
                status = woke == WAIT_OBJECT_0 ? HID_UART_WRITE_ERROR : HID_UART_WRITE_TIMED_OUT;
                break;
            }
        }
        sent += n;
    }
    *numBytesWritten = sent;
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->writing = false;
    return status;
}

HID_UART_STATUS HidUart_FlushBuffers(HID_UART_DEVICE device, BOOL flushTransmit, BOOL flushReceive)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    const BYTE mask = static_cast<BYTE>((flushTransmit ? hidtouart::kPurgeTransmit : 0)
                                        | (flushReceive ? hidtouart::kPurgeReceive : 0));
    if (!mask)
        return HID_UART_SUCCESS;
    if (!d->setFeature(hidtouart::PurgeFifos, {mask}))
        return HID_UART_DEVICE_IO_FAILED;
    if (flushReceive) {
        // The reports the driver already queued are received bytes too.
        std::lock_guard<std::mutex> readLock(d->readMutex);
        d->rx.clear();
        HidD_FlushQueue(d->file);
    }
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_CancelIo(HID_UART_DEVICE device)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    std::lock_guard<std::mutex> lock(d->stateMutex);
    // Only transfers in progress are cancelled, not the next ones.
    if (d->reading)
        SetEvent(d->cancelRead);
    if (d->writing)
        SetEvent(d->cancelWrite);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, DWORD readTimeout, DWORD writeTimeout)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    // Make sure the bridge still answers before promising these limits.
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::UartStatus, &report))
        return HID_UART_DEVICE_IO_FAILED;
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->readTimeout = readTimeout;
    d->writeTimeout = writeTimeout;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetTimeouts(HID_UART_DEVICE device, DWORD* readTimeout, DWORD* writeTimeout)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!readTimeout || !writeTimeout)
        return HID_UART_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(d->stateMutex);
    *readTimeout = d->readTimeout;
    *writeTimeout = d->writeTimeout;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetUartStatus(HID_UART_DEVICE device, WORD* transmitFifoSize, WORD* receiveFifoSize,
                                      BYTE* errorStatus, BYTE* lineBreakStatus)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!transmitFifoSize || !receiveFifoSize || !errorStatus || !lineBreakStatus)
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::UartStatus, &report))
        return HID_UART_DEVICE_IO_FAILED;
    *transmitFifoSize = hidtouart::get16(&report[1]);
    *receiveFifoSize = hidtouart::get16(&report[3]);
    *errorStatus = static_cast<BYTE>((report[5] & hidtouart::kErrorParity ? HID_UART_PARITY_ERROR : 0)
                                     | (report[5] & hidtouart::kErrorOverrun ? HID_UART_OVERRUN_ERROR : 0));
    *lineBreakStatus = report[6] != hidtouart::kBreakInactive ? HID_UART_LINE_BREAK_ACTIVE : HID_UART_LINE_BREAK_INACTIVE;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, DWORD baudRate, BYTE dataBits, BYTE parity,
                                      BYTE stopBits, BYTE flowControl)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    hidtouart::UartFormat format;
    format.baudRate = baudRate;
    if (baudRate < HID_UART_MIN_BAUD_RATE || baudRate > HID_UART_MAX_BAUD_RATE
        || !toWire(kDataBitsCodes, dataBits, &format.dataBits) || !toWire(kParityCodes, parity, &format.parity)
        || !toWire(kStopBitsCodes, stopBits, &format.stopBits) || !toWire(kFlowCodes, flowControl, &format.flowControl))
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report(1 + hidtouart::featurePayload(hidtouart::UartConfig));
    hidtouart::putUartFormat(report.data(), format);
    return d->setFeature(report) ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, DWORD* baudRate, BYTE* dataBits, BYTE* parity,
                                      BYTE* stopBits, BYTE* flowControl)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!baudRate || !dataBits || !parity || !stopBits || !flowControl)
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::UartConfig, &report))
        return HID_UART_DEVICE_IO_FAILED;
    const hidtouart::UartFormat format = hidtouart::getUartFormat(report.data());
    BYTE bits, par, stop, flow;
    // A code the library has no name for would be a setting nobody can give back.
    if (!toApi(kDataBitsCodes, format.dataBits, &bits) || !toApi(kParityCodes, format.parity, &par)
        || !toApi(kStopBitsCodes, format.stopBits, &stop) || !toApi(kFlowCodes, format.flowControl, &flow))
        return HID_UART_DEVICE_IO_FAILED;
    *baudRate = format.baudRate;
    *dataBits = bits;
    *parity = par;
    *stopBits = stop;
    *flowControl = flow;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_StartBreak(HID_UART_DEVICE device, BYTE duration)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    return d->setFeature(hidtouart::StartBreak, {duration}) ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_StopBreak(HID_UART_DEVICE device)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    return d->setFeature(hidtouart::StopBreak, {0x00}) ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_Reset(HID_UART_DEVICE device)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    return d->setFeature(hidtouart::ResetDevice, {0x00}) ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_ReadLatch(HID_UART_DEVICE device, WORD* latchValue)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!latchValue)
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::GetLatch, &report))
        return HID_UART_DEVICE_IO_FAILED;
    *latchValue = hidtouart::get16(&report[1]);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_WriteLatch(HID_UART_DEVICE device, WORD latchValue, WORD latchMask)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    std::vector<BYTE> report(1 + hidtouart::featurePayload(hidtouart::SetLatch));
    report[0] = hidtouart::SetLatch;
    hidtouart::put16(&report[1], latchValue);
    hidtouart::put16(&report[3], latchMask);
    return d->setFeature(report) ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
}

HID_UART_STATUS HidUart_GetPartNumber_T(HID_UART_DEVICE device, BYTE* partNumber, BYTE* version)
{
    auto d = lookup(device);
    if (!d)
        return HID_UART_INVALID_DEVICE_OBJECT;
    if (!partNumber || !version)
        return HID_UART_INVALID_PARAMETER;
    std::vector<BYTE> report;
    if (!d->getFeature(hidtouart::PartNumber, &report))
        return HID_UART_DEVICE_IO_FAILED;
    *partNumber = report[1];
    *version = report[2];
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetLibraryVersion(BYTE* major, BYTE* minor, BOOL* release)
{
    if (!major || !minor || !release)
        return HID_UART_INVALID_PARAMETER;
    *major = kLibraryMajor;
    *minor = kLibraryMinor;
    *release = TRUE;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release)
{
    return HidUart_GetLibraryVersion(major, minor, release);
}

HID_UART_STATUS HidUart_GetHidGuid(void* guid)
{
    if (!guid)
        return HID_UART_INVALID_PARAMETER;
    GUID g;
    HidD_GetHidGuid(&g);
    std::memcpy(guid, &g, sizeof g);
    return HID_UART_SUCCESS;
}

} // extern "C"
