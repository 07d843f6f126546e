// SPDX-License-Identifier: MIT
// The device bus's inner state, shared by SetupAPI, file I/O, the HID calls and notification.
#pragma once

#include "devicebus.h"
#include "handles.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace winapi_impl {

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID device interface class.
extern const GUID hidInterfaceGuid;
// {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}, the HIDClass device setup class.
extern const GUID hidSetupClassGuid;

#define WINAPI_STATUS_SUCCESS 0x00000000L
#define WINAPI_STATUS_CANCELLED static_cast<LONG>(0xC0000120L)
#define WINAPI_STATUS_DEVICE_NOT_CONNECTED static_cast<LONG>(0xC000009DL)
#define WINAPI_STATUS_UNSUCCESSFUL static_cast<LONG>(0xC0000001L)

class HidFile;

// One plugging of a device: from plug() to unplug(). Handles opened on it keep it alive and
// fail once it is gone, also when the same instance ID is plugged again.
class Connection : public devicebus::InputReportSink
{
public:
    Connection(devicebus::DeviceId id, const devicebus::HidDeviceProfile& profile, std::u16string path,
               std::shared_ptr<devicebus::DeviceBehaviour> behaviour);

    void sendInputReport(const uint8_t* report, size_t length) override;
    void deviceLost() override;
    void reportError(const std::string& text) override;

    const devicebus::DeviceId id;
    const devicebus::HidDeviceProfile profile;
    const std::u16string path;

    // Guarded by waitLock().
    bool present = true; // false from unplug() or deviceLost()
    bool exclusive = false;
    bool writesStalled = false;
    std::vector<HidFile*> files; // open handles; each removes itself on close

    // The behaviour goes away at unplug; callers take a reference for the time of a call.
    std::shared_ptr<devicebus::DeviceBehaviour> behaviour(); // null once unplugged
    void dropBehaviour();

private:
    std::mutex m_behaviourMutex; // guards m_behaviour
    std::shared_ptr<devicebus::DeviceBehaviour> m_behaviour;
};

// A device node as SetupAPI sees it: it outlives unplugging (a non-present device).
struct DevNode
{
    std::u16string instanceId;
    DWORD devInst = 0;
    devicebus::HidDeviceProfile profile;         // as last plugged
    std::u16string path;
    std::shared_ptr<Connection> connection; // null while not present
    // Held around attaching and detaching the behaviour, so that a replug's attach never comes
    // before the detach of the plugging it follows.
    std::shared_ptr<std::mutex> attachMutex = std::make_shared<std::mutex>();
};

// Snapshot of the bus in first-plug order. present: only nodes with a connection.
std::vector<DevNode> snapshotNodes(bool presentOnly);
// The present connection whose interface path matches, letter case ignored.
std::shared_ptr<Connection> findConnectionByPath(const std::u16string& path);

// One ReadFile waiting for a report, or one WriteFile waiting for the device to take its
// report. Guarded by waitLock().
struct PendingIo
{
    OVERLAPPED* overlapped = nullptr; // null for a blocking transfer without one
    std::shared_ptr<Event> event;
    uint8_t* buffer = nullptr;
    DWORD capacity = 0;
    std::thread::id thread;
    bool done = false;
    bool inFlight = false; // a write the device is taking now: too late to cancel
    bool cancelled = false; // completes as aborted, never reaches the device
    LONG status = STATUS_PENDING;
    DWORD bytes = 0;
    std::vector<uint8_t> output; // a write's report
};

class HidFile : public KernelObject, public std::enable_shared_from_this<HidFile>
{
public:
    HidFile(std::shared_ptr<Connection> c, DWORD access, DWORD share, bool overlapped)
        : connection(std::move(c)), access(access), share(share), overlapped(overlapped)
    {
    }
    bool isWaitable() const override { return true; }
    bool isSignalled() const override { return signalled; }
    void onClose() override;

    const std::shared_ptr<Connection> connection;
    const DWORD access;
    const DWORD share;
    const bool overlapped;

    // Guarded by waitLock().
    bool signalled = true;
    bool closed = false;
    size_t maxReports = 32;
    std::deque<std::vector<uint8_t>> reports;
    std::deque<std::shared_ptr<PendingIo>> pendingReads;
    std::deque<std::shared_ptr<PendingIo>> pendingWrites;
    // Cancelled, still pending until the bus's thread completes them.
    std::deque<std::shared_ptr<PendingIo>> cancelling;

    // With waitLock() held; the caller wakes the waiters afterwards. data null: nothing to copy
    // (a write, or a failure), length is then the byte count reported.
    void complete(const std::shared_ptr<PendingIo>& io, LONG status, const uint8_t* data, size_t length);
    void failAllPending(LONG status);
    // With waitLock() held. Cancels the pending transfers that match: they complete a little
    // later, on the bus's thread, as cancelled requests do on Windows. true when there was one.
    template <class Match>
    bool cancel(Match match)
    {
        bool found = false;
        for (auto* list : {&pendingReads, &pendingWrites}) {
            for (auto it = list->begin(); it != list->end();) {
                if (!(*it)->inFlight && match(**it)) {
                    std::shared_ptr<PendingIo> io = *it;
                    it = list->erase(it);
                    io->cancelled = true;
                    cancelling.push_back(io);
                    scheduleCancellation(shared_from_this(), io);
                    found = true;
                } else {
                    ++it;
                }
            }
        }
        return found;
    }
    bool isPending(const OVERLAPPED* overlapped) const;
    // With waitLock() held: removes io from whichever list holds it.
    void forget(const std::shared_ptr<PendingIo>& io);

    // With waitLock() held. Hands a write to the bus's thread, which gives its report to the
    // device (in the order written, once the device takes reports) and then completes it.
    static void scheduleWrite(std::shared_ptr<HidFile> file, std::shared_ptr<PendingIo> io);
    static void scheduleCancellation(std::shared_ptr<HidFile> file, std::shared_ptr<PendingIo> io);
};

// With waitLock() held: the bus's thread looks at the queued writes again (a stall lifted).
void wakeCompletions();
// With waitLock() held: true while a test holds the bus's thread.
bool completionsHeld();

// The first listing, opening or registration of a process starts the hidraw provider (unless
// METERVIEW_HIDRAW is "0"); later calls return at once.
void useRealDevices();

// Converts an NTSTATUS of a finished transfer to its Win32 error code, and back.
DWORD errorFromStatus(LONG status);
LONG statusFromError(DWORD error);
// The Win32 error of a behaviour's call that just failed on this thread; never ERROR_SUCCESS.
inline DWORD failureOf(const devicebus::DeviceBehaviour& behaviour)
{
    const DWORD error = behaviour.lastError();
    return error ? error : DWORD(ERROR_GEN_FAILURE);
}

// Delivers WM_DEVICECHANGE to the registered windows (notify.cpp).
int deliverInterfaceChange(WPARAM event, const GUID& classGuid, const std::u16string& name);
int deliverDeviceChange(const devicebus::DeviceChange& change);

std::u16string toUpperAscii(std::u16string text);
std::u16string toLowerAscii(std::u16string text);
bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b);
std::u16string fromLocal8Bit(const char* text);
std::string toLocal8Bit(const std::u16string& text);

} // namespace winapi_impl
