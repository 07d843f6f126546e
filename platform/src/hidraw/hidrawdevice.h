// SPDX-License-Identifier: MIT
// One hidraw node and its top-level collections as devices on the bus. The node is opened
// while handles with access are open on any of its collections; one reader thread per open
// node hands each input report to the collection it belongs to, whose connection on the bus
// gives each handle its own copy.
#pragma once

#include "devicebus.h"
#include "reportdescriptor.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace hidraw {

class HidrawDevice;

// The node itself: its descriptor, its reader, and the collections it serves.
class HidrawNode
{
public:
    // numbered: the device's reports carry an ID byte (else the bus's leading 0 is added on
    // the way in; the kernel takes it off on the way out).
    HidrawNode(std::string devnode, bool numbered);
    ~HidrawNode();
    HidrawNode(const HidrawNode&) = delete;
    HidrawNode& operator=(const HidrawNode&) = delete;

    const std::string& devnode() const { return m_devnode; }
    bool numbered() const { return m_numbered; }

    // A collection starts or stops taking the node's input reports.
    void attach(HidrawDevice* collection);
    void detach(HidrawDevice* collection);
    // One more (fewer) handle with access: the first opens the node, the last closes it.
    // 0, or the errno of the failed open.
    int acquire();
    void release(int count);
    // 0, or the errno of the failure (ENODEV: the node is not open; ETIMEDOUT: it took no report).
    int write(const uint8_t* report, size_t length);
    int control(unsigned long request, void* buffer);

private:
    void readLoop(int fd, int wake);
    void closeNode(); // with m_nodeMutex held

    const std::string m_devnode;
    const bool m_numbered;

    std::mutex m_nodeMutex; // guards m_fd, m_wake, m_users, m_reader; never taken by the reader
    // Held shared by every write and ioctl for its whole call, exclusively (inside m_nodeMutex)
    // to change m_fd: the node is never closed, nor its number reused, under a call in flight.
    std::shared_mutex m_ioMutex;
    int m_fd = -1;
    int m_wake = -1;        // eventfd that ends the reader
    int m_users = 0;        // handles with access, over all collections
    std::thread m_reader;

    // Guards m_collections; held while a report goes out, so detach() waits for it.
    std::mutex m_routeMutex;
    std::vector<HidrawDevice*> m_collections;
};

// One top-level collection of a node: an interface on the bus, as Windows lists it.
class HidrawDevice final : public devicebus::DeviceBehaviour
{
public:
    // collection: the reports of this interface; ownInputOnly: the node serves other
    // collections too, whose input reports this interface does not get.
    HidrawDevice(std::shared_ptr<HidrawNode> node, CollectionSummary collection = CollectionSummary(),
                 bool ownInputOnly = false);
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
    friend class HidrawNode;
    // From the node's reader.
    bool takesInput(uint8_t reportId) const;
    void deliver(const uint8_t* report, size_t length);
    void lost(const std::string& what, int cause);

    // Stops taking the node's input reports and gives back this interface's handles on it.
    void letGo();
    bool control(unsigned long request, void* buffer, const char* what);
    // Keeps the failure for lastError() on this thread and its text for the user's messages.
    bool fail(DWORD error, const std::string& what, int cause);
    // A transfer worked: a failure told before is no longer the device's latest. (Not an open:
    // checking whether a cable opens must not hide why it failed to work.)
    void succeeded();
    // Bytes on the node for a report of this ID: the ID byte and the report's own length
    // (what the descriptor gives), at most what the caller passed.
    size_t wireLength(const std::map<uint8_t, uint16_t>& reports, const uint8_t* report, size_t length) const;

    const std::shared_ptr<HidrawNode> m_node;
    const CollectionSummary m_collection;
    const bool m_ownInputOnly;

    std::mutex m_usersMutex; // guards m_users
    int m_users = 0;         // this interface's handles with access

    std::mutex m_sinkMutex; // guards m_sink, m_failureTold; held while a report goes out, so detached() waits
    devicebus::InputReportSink* m_sink = nullptr;
    bool m_failureTold = false;
};

} // namespace hidraw
