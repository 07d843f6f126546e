// SPDX-License-Identifier: MIT
// The HID class driver's calls on an open interface handle.
#include "bus.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

struct _HIDP_PREPARSED_DATA
{
    HIDP_CAPS caps;
};

using namespace winapi_impl;

namespace {

struct PreparsedTable
{
    std::mutex mutex; // guards live
    std::unordered_set<const _HIDP_PREPARSED_DATA*> live;
};

PreparsedTable& preparsedTable()
{
    static PreparsedTable* t = new PreparsedTable;
    return *t;
}

// The connection behind a handle that is still present; sets the last error otherwise.
std::shared_ptr<HidFile> presentFile(HANDLE handle)
{
    auto file = findHandleAs<HidFile>(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(waitLock());
    if (!file->connection->present) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return file;
}

BOOLEAN copyString(HANDLE handle, PVOID buffer, ULONG length, const std::u16string* (*pick)(const devicebus::HidDeviceProfile&, ULONG), ULONG index)
{
    auto file = presentFile(handle);
    if (!file)
        return FALSE;
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const std::u16string* text = pick(file->connection->profile, index);
    if (!text || text->empty()) {
        // The device has no such string descriptor.
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Copies what fits of the UTF-16 text and its terminating zero.
    const size_t units = length / sizeof(WCHAR);
    const size_t copied = std::min(units, text->size());
    std::memcpy(buffer, text->data(), copied * sizeof(WCHAR));
    if (copied < units)
        static_cast<WCHAR*>(buffer)[copied] = 0;
    return TRUE;
}

const std::u16string* manufacturerOf(const devicebus::HidDeviceProfile& profile, ULONG) { return &profile.manufacturer; }
const std::u16string* productOf(const devicebus::HidDeviceProfile& profile, ULONG) { return &profile.product; }
const std::u16string* serialOf(const devicebus::HidDeviceProfile& profile, ULONG) { return &profile.serialNumber; }
const std::u16string* indexedOf(const devicebus::HidDeviceProfile& profile, ULONG index)
{
    if (index == 0)
        return nullptr;
    if (!profile.indexedStrings.empty())
        return index <= profile.indexedStrings.size() ? &profile.indexedStrings[index - 1] : nullptr;
    switch (index) {
    case 1: return &profile.manufacturer;
    case 2: return &profile.product;
    case 3: return &profile.serialNumber;
    default: return nullptr;
    }
}

enum class ControlReport { SetOutput, GetInput, SetFeature, GetFeature };

BOOLEAN controlTransfer(HANDLE handle, PVOID buffer, ULONG length, ControlReport kind)
{
    auto file = presentFile(handle);
    if (!file)
        return FALSE;
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const devicebus::HidDeviceProfile& profile = file->connection->profile;
    const ULONG reportLength = kind == ControlReport::SetOutput  ? profile.outputReportLength
                               : kind == ControlReport::GetInput ? profile.inputReportLength
                                                                 : profile.featureReportLength;
    if (reportLength == 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (length < reportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::shared_ptr<devicebus::DeviceBehaviour> behaviour = file->connection->behaviour();
    if (!behaviour) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    uint8_t* report = static_cast<uint8_t*>(buffer);
    bool ok = false;
    switch (kind) {
    case ControlReport::SetOutput:
        ok = behaviour->outputReport(devicebus::OutputChannel::Control, report, reportLength);
        break;
    case ControlReport::SetFeature:
        ok = behaviour->setFeature(report, reportLength);
        break;
    case ControlReport::GetInput:
    case ControlReport::GetFeature: {
        // The device fills a report of its own length; the caller's report ID goes first.
        std::vector<uint8_t> answer(reportLength, 0);
        answer[0] = report[0];
        ok = kind == ControlReport::GetInput ? behaviour->getInputReport(answer.data(), answer.size())
                                             : behaviour->getFeature(answer.data(), answer.size());
        if (ok)
            std::memcpy(report, answer.data(), answer.size());
        break;
    }
    }
    if (!ok) {
        SetLastError(failureOf(*behaviour));
        return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

void WINAPI HidD_GetHidGuid(LPGUID HidGuid)
{
    if (HidGuid)
        *HidGuid = hidInterfaceGuid;
}

// Like Windows, this sets Size itself rather than checking it.
BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes)
{
    auto file = presentFile(HidDeviceObject);
    if (!file)
        return FALSE;
    if (!Attributes) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const devicebus::HidDeviceProfile& profile = file->connection->profile;
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = profile.vendorId;
    Attributes->ProductID = profile.productId;
    Attributes->VersionNumber = profile.versionNumber;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return copyString(HidDeviceObject, Buffer, BufferLength, manufacturerOf, 0);
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return copyString(HidDeviceObject, Buffer, BufferLength, productOf, 0);
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)
{
    return copyString(HidDeviceObject, Buffer, BufferLength, serialOf, 0);
}

BOOLEAN WINAPI HidD_GetIndexedString(HANDLE HidDeviceObject, ULONG StringIndex, PVOID Buffer, ULONG BufferLength)
{
    return copyString(HidDeviceObject, Buffer, BufferLength, indexedOf, StringIndex);
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData)
{
    auto file = presentFile(HidDeviceObject);
    if (!file)
        return FALSE;
    if (!PreparsedData) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const devicebus::HidDeviceProfile& profile = file->connection->profile;
    auto* data = new _HIDP_PREPARSED_DATA{};
    HIDP_CAPS& caps = data->caps;
    caps.Usage = profile.usage;
    caps.UsagePage = profile.usagePage;
    caps.InputReportByteLength = profile.inputReportLength;
    caps.OutputReportByteLength = profile.outputReportLength;
    caps.FeatureReportByteLength = profile.featureReportLength;
    caps.NumberLinkCollectionNodes = 1;
    // One vendor-defined value array per report kind the interface has.
    caps.NumberInputValueCaps = caps.NumberInputDataIndices = profile.inputReportLength ? 1 : 0;
    caps.NumberOutputValueCaps = caps.NumberOutputDataIndices = profile.outputReportLength ? 1 : 0;
    caps.NumberFeatureValueCaps = caps.NumberFeatureDataIndices = profile.featureReportLength ? 1 : 0;
    {
        PreparsedTable& t = preparsedTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.live.insert(data);
    }
    *PreparsedData = data;
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData)
{
    {
        PreparsedTable& t = preparsedTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.live.erase(PreparsedData)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    delete PreparsedData;
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities)
{
    PreparsedTable& t = preparsedTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!Capabilities || !t.live.count(PreparsedData))
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *Capabilities = PreparsedData->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN WINAPI HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return controlTransfer(HidDeviceObject, ReportBuffer, ReportBufferLength, ControlReport::SetOutput);
}

BOOLEAN WINAPI HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return controlTransfer(HidDeviceObject, ReportBuffer, ReportBufferLength, ControlReport::GetInput);
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return controlTransfer(HidDeviceObject, ReportBuffer, ReportBufferLength, ControlReport::SetFeature);
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)
{
    return controlTransfer(HidDeviceObject, ReportBuffer, ReportBufferLength, ControlReport::GetFeature);
}

BOOLEAN WINAPI HidD_FlushQueue(HANDLE HidDeviceObject)
{
    auto file = presentFile(HidDeviceObject);
    if (!file)
        return FALSE;
    std::lock_guard<std::mutex> lock(waitLock());
    file->reports.clear();
    return TRUE;
}

BOOLEAN WINAPI HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers)
{
    auto file = presentFile(HidDeviceObject);
    if (!file)
        return FALSE;
    if (!NumberBuffers) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(waitLock());
    *NumberBuffers = static_cast<ULONG>(file->maxReports);
    return TRUE;
}

BOOLEAN WINAPI HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers)
{
    auto file = presentFile(HidDeviceObject);
    if (!file)
        return FALSE;
    if (NumberBuffers < 2 || NumberBuffers > 512) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(waitLock());
    file->maxReports = NumberBuffers;
    while (file->reports.size() > file->maxReports)
        file->reports.pop_front();
    return TRUE;
}

} // extern "C"
