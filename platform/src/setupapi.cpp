// SPDX-License-Identifier: MIT
// SetupAPI over the device bus: device information sets of HID interfaces.
#include "bus.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <unordered_map>

using namespace winapi_impl;

namespace {

struct SetEntry
{
    DevNode node;
    bool present = false;
    ULONG_PTR token = 0; // identifies the element and its interface in Reserved
};

struct DevInfoSet
{
    std::vector<SetEntry> entries;
};

struct SetTable
{
    std::mutex mutex; // guards sets
    std::unordered_map<uintptr_t, std::shared_ptr<DevInfoSet>> sets;
};

SetTable& setTable()
{
    static SetTable* t = new SetTable;
    return *t;
}

std::atomic<ULONG_PTR> nextToken{1};

std::shared_ptr<DevInfoSet> findSet(HDEVINFO handle)
{
    SetTable& t = setTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sets.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.sets.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

const SetEntry* findEntry(const DevInfoSet& set, ULONG_PTR token)
{
    for (const SetEntry& entry : set.entries)
        if (entry.token == token)
            return &entry;
    return nullptr;
}

// The entry an SP_DEVINFO_DATA or SP_DEVICE_INTERFACE_DATA names within the set; sets the last
// error when it names none.
template <class Data>
const SetEntry* entryNamedBy(const DevInfoSet& set, const Data* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(Data)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    const SetEntry* entry = findEntry(set, data->Reserved);
    if (!entry)
        SetLastError(ERROR_INVALID_PARAMETER);
    return entry;
}

const SetEntry* elementOf(const DevInfoSet& set, const SP_DEVINFO_DATA* data)
{
    return entryNamedBy(set, data);
}

const SetEntry* interfaceOf(const DevInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data)
{
    return entryNamedBy(set, data);
}

void fillElement(const SetEntry& entry, SP_DEVINFO_DATA* data)
{
    data->ClassGuid = hidSetupClassGuid;
    data->DevInst = entry.node.devInst;
    data->Reserved = entry.token;
}

HDEVINFO getClassDevs(const GUID* classGuid, const std::u16string* enumerator, DWORD flags)
{
    useRealDevices();
    const DWORD known = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
    if (flags & ~known) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    const bool all = (flags & DIGCF_ALLCLASSES) != 0;
    if (!classGuid && !all) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Every device on the bus is a HIDClass device with one HID interface.
    const GUID& ours = (flags & DIGCF_DEVICEINTERFACE) ? hidInterfaceGuid : hidSetupClassGuid;
    const bool matches = all || *classGuid == ours;

    auto set = std::make_shared<DevInfoSet>();
    if (matches) {
        for (DevNode& node : snapshotNodes((flags & DIGCF_PRESENT) != 0)) {
            if (enumerator && !enumerator->empty() && !equalsIgnoringCase(*enumerator, node.profile.enumeratorName)
                && !equalsIgnoringCase(*enumerator, node.instanceId))
                continue;
            SetEntry entry;
            entry.present = node.connection != nullptr;
            entry.node = std::move(node);
            entry.token = nextToken.fetch_add(1);
            set->entries.push_back(std::move(entry));
        }
    }
    const uintptr_t value = newUniqueValue();
    {
        SetTable& t = setTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.sets.emplace(value, std::move(set));
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(value);
}

// The interface detail: the interface path, as UTF-16 or in the local code page.
template <class Detail, class Char>
BOOL interfaceDetail(HDEVINFO setHandle, PSP_DEVICE_INTERFACE_DATA interfaceData, Detail* detail, DWORD size,
                     PDWORD required, PSP_DEVINFO_DATA element)
{
    auto set = findSet(setHandle);
    if (!set)
        return FALSE;
    const SetEntry* entry = interfaceOf(*set, interfaceData);
    if (!entry)
        return FALSE;
    if (element && element->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if ((!detail && size != 0) || (detail && (size < sizeof(Detail) || detail->cbSize != sizeof(Detail)))) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const std::u16string& path = entry->node.path;
    const DWORD needed = static_cast<DWORD>(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(Char));
    if (required)
        *required = needed;
    if (element)
        fillElement(*entry, element);
    if (!detail || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Char* out = detail->DevicePath;
    for (size_t i = 0; i < path.size(); ++i)
        out[i] = sizeof(Char) == 1 ? Char(path[i] < 0x100 ? path[i] : u'?') : Char(path[i]);
    out[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A registry property as Windows stores it: REG_SZ with its zero, REG_MULTI_SZ with two.
bool propertyValue(const SetEntry& entry, DWORD property, DWORD& type, std::vector<std::u16string>& strings)
{
    const devicebus::HidDeviceProfile& profile = entry.node.profile;
    type = REG_SZ;
    strings.clear();
    auto single = [&](const std::u16string& text) {
        if (!text.empty())
            strings.push_back(text);
        return !text.empty();
    };
    switch (property) {
    case SPDRP_DEVICEDESC:
        return single(profile.deviceDescription);
    case SPDRP_HARDWAREID: {
        type = REG_MULTI_SZ;
        if (!profile.hardwareIds.empty()) {
            strings = profile.hardwareIds;
            return true;
        }
        // Derived as the HID class driver names its children: with the revision, without it, generic.
        const std::u16string& id = entry.node.instanceId;
        const std::u16string deviceId = id.substr(0, id.rfind(u'\\'));
        const size_t pid = deviceId.find(u"&PID_");
        if (pid != std::u16string::npos && pid + 9 <= deviceId.size()) {
            static const char16_t digits[] = u"0123456789ABCDEF";
            std::u16string rev = u"&REV_";
            for (int shift = 12; shift >= 0; shift -= 4)
                rev += digits[(profile.versionNumber >> shift) & 0xF];
            strings.push_back(deviceId.substr(0, pid + 9) + rev + deviceId.substr(pid + 9));
        }
        strings.push_back(deviceId);
        strings.push_back(u"HID_DEVICE");
        return true;
    }
    case SPDRP_COMPATIBLEIDS:
        type = REG_MULTI_SZ;
        strings.push_back(u"HID_DEVICE");
        return true;
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME: {
        // A device that is not present has no device object.
        if (!entry.present)
            return false;
        if (!profile.physicalDeviceObjectName.empty())
            return single(profile.physicalDeviceObjectName);
        static const char16_t digits[] = u"0123456789abcdef";
        std::u16string name = u"\\Device\\";
        for (int shift = 28; shift >= 0; shift -= 4)
            name += digits[(entry.node.devInst >> shift) & 0xF];
        return single(name);
    }
    case SPDRP_ENUMERATOR_NAME:
        return single(profile.enumeratorName);
    case SPDRP_CLASS:
        return single(u"HIDClass");
    case SPDRP_CLASSGUID:
        return single(u"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}");
    case SPDRP_SERVICE:
        return single(u"HidUsb");
    default:
        return false;
    }
}

template <class Char>
BOOL registryProperty(HDEVINFO setHandle, PSP_DEVINFO_DATA element, DWORD property, PDWORD type, PBYTE buffer,
                      DWORD size, PDWORD required)
{
    auto set = findSet(setHandle);
    if (!set)
        return FALSE;
    const SetEntry* entry = elementOf(*set, element);
    if (!entry)
        return FALSE;
    if (property >= SPDRP_MAXIMUM_PROPERTY) {
        SetLastError(ERROR_INVALID_REG_PROPERTY);
        return FALSE;
    }
    if (!buffer && size != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    DWORD valueType = REG_NONE;
    std::vector<std::u16string> strings;
    if (!propertyValue(*entry, property, valueType, strings)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::vector<Char> value;
    for (const std::u16string& s : strings) {
        for (char16_t c : s)
            value.push_back(sizeof(Char) == 1 ? Char(c < 0x100 ? c : u'?') : Char(c));
        value.push_back(0);
    }
    if (valueType == REG_MULTI_SZ)
        value.push_back(0);
    const DWORD needed = static_cast<DWORD>(value.size() * sizeof(Char));
    if (type)
        *type = valueType;
    if (required)
        *required = needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.data(), needed);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

template <class Char>
BOOL instanceId(HDEVINFO setHandle, PSP_DEVINFO_DATA element, Char* buffer, DWORD size, PDWORD required)
{
    auto set = findSet(setHandle);
    if (!set)
        return FALSE;
    const SetEntry* entry = elementOf(*set, element);
    if (!entry)
        return FALSE;
    if (!buffer && size != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const std::u16string& id = entry->node.instanceId;
    const DWORD needed = static_cast<DWORD>(id.size() + 1);
    if (required)
        *required = needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    for (size_t i = 0; i < id.size(); ++i)
        buffer[i] = sizeof(Char) == 1 ? Char(id[i] < 0x100 ? id[i] : u'?') : Char(id[i]);
    buffer[id.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)hwndParent;
    const std::u16string enumerator = Enumerator ? std::u16string(Enumerator) : std::u16string();
    return getClassDevs(ClassGuid, Enumerator ? &enumerator : nullptr, Flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    (void)hwndParent;
    const std::u16string enumerator = Enumerator ? fromLocal8Bit(Enumerator) : std::u16string();
    return getClassDevs(ClassGuid, Enumerator ? &enumerator : nullptr, Flags);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    SetTable& t = setTable();
    std::shared_ptr<DevInfoSet> set;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.sets.find(reinterpret_cast<uintptr_t>(DeviceInfoSet));
        if (it == t.sets.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        set = std::move(it->second);
        t.sets.erase(it);
    }
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto set = findSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!DeviceInfoData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= set->entries.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    fillElement(set->entries[MemberIndex], DeviceInfoData);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto set = findSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!InterfaceClassGuid || !DeviceInterfaceData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const SetEntry* entry = nullptr;
    if (DeviceInfoData) {
        // The interfaces of one element: each device has exactly one.
        const SetEntry* element = elementOf(*set, DeviceInfoData);
        if (!element)
            return FALSE;
        if (MemberIndex == 0 && *InterfaceClassGuid == hidInterfaceGuid)
            entry = element;
    } else if (*InterfaceClassGuid == hidInterfaceGuid && MemberIndex < set->entries.size()) {
        entry = &set->entries[MemberIndex];
    }
    if (!entry) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInterfaceData->InterfaceClassGuid = hidInterfaceGuid;
    DeviceInterfaceData->Flags = entry->present ? SPINT_ACTIVE : SPINT_REMOVED;
    DeviceInterfaceData->Reserved = entry->token;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return interfaceDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, WCHAR>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize,
        DeviceInfoData);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData)
{
    return interfaceDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, CHAR>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize,
        DeviceInfoData);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return registryProperty<WCHAR>(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                                   PropertyBufferSize, RequiredSize);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return registryProperty<CHAR>(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                                  PropertyBufferSize, RequiredSize);
}

BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PWSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    return instanceId<WCHAR>(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    return instanceId<CHAR>(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}

} // extern "C"
