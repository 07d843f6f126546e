// SPDX-License-Identifier: MIT
// The simulated device bus of the stand-in layer: the HID interfaces that SetupAPI lists,
// CreateFile opens and the HID calls talk to. Simulated hardware (sim/) plugs devices here;
// nothing of the system itself includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace devicebus {

// Everything Windows would know about one present HID interface.
struct HidDeviceProfile
{
    // e.g. u"HID\\VID_1A86&PID_E429&MI_00\\7&1A2B3C4D&0&0000"; the interface path is built from it.
    std::u16string instanceId;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0x0100;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
    std::u16string deviceDescription;          // SPDRP_DEVICEDESC
    std::vector<std::u16string> hardwareIds;   // SPDRP_HARDWAREID; empty: derived from the instance ID
    std::u16string physicalDeviceObjectName;   // SPDRP_PHYSICAL_DEVICE_OBJECT_NAME; empty: "\Device\NNNNNNNN"
    std::u16string enumeratorName = u"HID";    // SPDRP_ENUMERATOR_NAME
    uint16_t inputReportLength = 0;            // HIDP_CAPS byte lengths, report ID included
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    bool exclusive = false;                    // held by the system: read/write opens are refused
    uint16_t usagePage = 0xFF00;               // top-level collection, HIDP_CAPS UsagePage / Usage
    uint16_t usage = 0x0001;
    // HidD_GetIndexedString, index 1 first; empty: 1 manufacturer, 2 product, 3 serial number.
    std::vector<std::u16string> indexedStrings;
};

// How a device sends interrupt-in reports to the host. Callable from any thread, also from
// inside a DeviceBehaviour call. Reports queue until a ReadFile takes them.
class InputReportSink
{
public:
    virtual ~InputReportSink() = default;
    virtual void sendInputReport(const uint8_t* report, size_t length) = 0;
    // The device went away before its unplug() (a pulled cable seen by its transport): pending
    // and later transfers fail with ERROR_DEVICE_NOT_CONNECTED and no handle opens any more.
    virtual void deviceLost() {}
    // What the transport said about the device's latest failing call, for the user's messages
    // (empty: a transfer has worked since). Kept per interface path, also once it is unplugged,
    // until it is plugged again.
    virtual void reportError(const std::string& text) { (void)text; }
};

enum class OutputChannel {
    Interrupt, // WriteFile
    Control    // HidD_SetOutputReport
};

// The device side of one interface. The bus never holds its own locks while calling these,
// so a behaviour may answer at once through the sink. Calls can come from any thread.
class DeviceBehaviour
{
public:
    virtual ~DeviceBehaviour() = default;
    // The sink stays valid from attached() until detached() returns.
    virtual void attached(InputReportSink* sink) { (void)sink; }
    virtual void detached() {}
    // A handle is opening with this access (GENERIC_READ, GENERIC_WRITE; 0 for attribute
    // queries). Anything but ERROR_SUCCESS fails that CreateFile with the code returned.
    virtual DWORD handleOpening(DWORD access) { (void)access; return 0; }
    // A handle that handleOpening let through has closed (not called once detached).
    virtual void handleClosed(DWORD access) { (void)access; }
    // report[0] is the report ID; length is what the host wrote. false: the call fails.
    virtual bool outputReport(OutputChannel channel, const uint8_t* report, size_t length) = 0;
    // HidD_GetInputReport: report[0] holds the requested report ID on entry.
    virtual bool getInputReport(uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    virtual bool setFeature(const uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    virtual bool getFeature(uint8_t* report, size_t length) { (void)report; (void)length; return false; }
    // Right after one of the calls above returned false, on the thread that made it: the Win32
    // error the caller gets. By default the device stalled the request (ERROR_GEN_FAILURE).
    virtual DWORD lastError() const { return 31; }
};

using DeviceId = uint64_t;

// Plugging and unplugging work from any thread and deliver WM_DEVICECHANGE to registered windows.
// From another thread they wait until the GUI thread has delivered it, so never call them from
// a thread the GUI thread is waiting for. An unplug fails the device's pending I/O before that.
// plug() gives 0 for an empty instance ID, no behaviour, or an instance that is present already.
WINAPI_EXPORT DeviceId plug(const HidDeviceProfile& profile, std::shared_ptr<DeviceBehaviour> behaviour);
WINAPI_EXPORT bool unplug(DeviceId id);
WINAPI_EXPORT void unplugAll();
WINAPI_EXPORT std::vector<DeviceId> presentDevices();
// The interface path SetupAPI reports, e.g. "\\?\hid#vid_1a86&pid_e429&mi_00#7&1a2b3c4d&0&0000#{4d1e55b2-...}".
WINAPI_EXPORT std::u16string interfacePath(DeviceId id);
// Builds the interface path Windows gives the HID interface of this instance ID.
WINAPI_EXPORT std::u16string interfacePathFor(const std::u16string& instanceId);
// Held by the system (or not) from now on; handles already open stay open.
WINAPI_EXPORT bool setExclusive(DeviceId id, bool exclusive);
// Every WriteFile pends (ERROR_IO_PENDING, or blocks) until the bus's own thread has handed the
// report to the behaviour; CancelIo completes its transfers a little later on that thread too.
// A device that takes no interrupt-out report for now: WriteFile stays pending until the stall
// is lifted, CancelIo, close or removal. Lifting it hands the held reports to the behaviour in
// order and returns once it has.
WINAPI_EXPORT bool setWriteStall(DeviceId id, bool stalled);
// Reads waiting for a report, writes the device has not taken and cancelled transfers not yet
// completed, over all handles open on the device.
WINAPI_EXPORT int pendingTransfers(DeviceId id);
// Of those, the cancelled ones the bus's thread has not completed yet.
WINAPI_EXPORT int cancelledTransfers(DeviceId id);
// Holds the bus's thread (no write reaches a device, no cancellation completes) until released,
// so that a test can look at a transfer in between. Lifting a write stall does not wait while held.
WINAPI_EXPORT void holdCompletions(bool held);
// Handles currently open on the device's interface (0 for an unknown device).
WINAPI_EXPORT int openHandleCount(DeviceId id);

// A WM_DEVICECHANGE of any kind, for testing what receivers filter out. With a device-interface
// broadcast, only windows registered for classGuid receive it; any other goes to every
// registered window. Delivered like the bus's own arrivals: synchronously on the GUI thread.
struct DeviceChange
{
    WPARAM event = 0x8000;       // DBT_DEVICEARRIVAL
    bool withBroadcast = true;   // false: lParam is 0 (e.g. DBT_DEVNODES_CHANGED)
    DWORD deviceType = 5;        // DBT_DEVTYP_DEVICEINTERFACE
    GUID classGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    std::u16string name;         // dbcc_name of a device-interface broadcast
};
// Returns how many windows got the message.
WINAPI_EXPORT int sendDeviceChange(const DeviceChange& change);

} // namespace devicebus
