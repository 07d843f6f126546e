// One hidraw node as a device on the bus. The node is opened while handles with access are
// open; one reader thread per open node hands every input report to the bus, which gives each
// handle its own copy.
#pragma once

#include "devicebus.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace hidraw {

class HidrawDevice final : public devicebus::DeviceBehaviour
{
public:
    // numbered: the device's reports carry an ID byte (else the bus's leading 0 is added on
    // the way in; the kernel takes it off on the way out).
    HidrawDevice(std::string devnode, bool numbered);
    ~HidrawDevice() override;

    void attached(devicebus::InputReportSink* sink) override;
    void detached() override;
    DWORD handleOpening(DWORD access) override;
    void handleClosed(DWORD access) override;
    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override;
    bool getInputReport(uint8_t* report, size_t length) override;
    bool setFeature(const uint8_t* report, size_t length) override;
    bool getFeature(uint8_t* report, size_t length) override;
    DWORD lastError() const override;

    // Maps an errno of open() to the Win32 error CreateFile gives.
    static DWORD openError(int error);
    // Maps an errno of read(), write() or a report ioctl to the Win32 error Windows' HID stack
    // gives for the same fault.
    static DWORD ioError(int error);

private:
    void readLoop(int fd, int wake);
    void closeNode(); // with m_nodeMutex held
    bool control(unsigned long request, void* buffer, const char* what);
    // Keeps the failure for lastError() on this thread and its text for the user's messages.
    bool fail(DWORD error, const std::string& what, int cause);
    // A transfer worked: a failure told before is no longer the device's latest. (Not an open:
    // checking whether a cable opens must not hide why it failed to work.)
    void succeeded();

    const std::string m_devnode;
    const bool m_numbered;

    std::mutex m_nodeMutex; // guards m_fd, m_wake, m_users, m_reader; never taken by the reader
    // Held shared by every write and ioctl for its whole call, exclusively (inside m_nodeMutex)
    // to change m_fd: the node is never closed, nor its number reused, under a call in flight.
    std::shared_mutex m_ioMutex;
    int m_fd = -1;
    int m_wake = -1;        // eventfd that ends the reader
    int m_users = 0;        // handles with access
    std::thread m_reader;

    std::mutex m_sinkMutex; // guards m_sink, m_failureTold; held while a report goes out, so detached() waits
    devicebus::InputReportSink* m_sink = nullptr;
    bool m_failureTold = false;
};

} // namespace hidraw
