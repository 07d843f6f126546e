// SPDX-License-Identifier: MIT
// Mocked USB HID devices for the hidraw provider's tests: a sysfs tree and /dev/hidrawN nodes
// in a umockdev testbed (the process runs under its preload), each node answered by a device
// behaviour, usually a simulated chip of sim/. The provider under test uses real libudev and
// real syscalls against them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devicebus.h"
#include "sim/sim.h"

namespace mockhidraw {

struct UsbHid
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    std::string manufacturer;
    std::string product;
    std::string serial;          // empty: no serial attribute
    int interfaceNumber = 0;
    int interfaceCount = 1;
    std::string port = "1-1";    // the USB device's name in sysfs: the port it sits in
    std::vector<uint8_t> descriptor;
    bool descriptorInSysfs = true; // false: only HIDIOCGRDESC on the node gives it
    bool numbered = false;       // reports carry an ID byte on the node
};

// Report descriptors shaped like the two cables'.
std::vector<uint8_t> vendorDescriptor(uint16_t inputLength, uint16_t outputLength, uint16_t featureLength,
                                      bool numbered);
std::vector<uint8_t> keyboardDescriptor();

class Testbed
{
public:
    Testbed();
    ~Testbed(); // stops the hidraw provider first
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds the device (an "add" reaches udev monitors) with behaviour answering its node;
    // behaviour may be null (a node that never answers). Returns a handle for remove().
    int add(const UsbHid& device, std::shared_ptr<devicebus::DeviceBehaviour> behaviour);
    // Sends "remove" and takes the device away; every call on its node fails from now on.
    void remove(int device);
    // The node's permission bits (e.g. 0 refuses an unprivileged open).
    bool chmodNode(int device, mode_t mode);
    // Every write and report request on the node fails with this errno from now on, as the
    // kernel passes a transport's failure on; 0 answers normally again.
    bool failRequests(int device, int error);
    // The node's next read fails with this errno (a reader waiting in poll() wakes for it).
    bool failReads(int device, int error);
    std::string devnode(int device) const;
    // Host-side bytes the node was handed by write(), last first.
    std::vector<std::vector<uint8_t>> writes(int device) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// A simulated cable whose chip answers at once, and a mocked node shaped like the real one's.
struct SimCable
{
    std::shared_ptr<sim::Cable> sim;
    UsbHid usb;
};
SimCable simCable(sim::Bridge bridge, const std::string& port = "1-1", const std::string& serial = std::string());
UsbHid keyboard();

// True when the process runs under umockdev's preload.
bool inMockEnvironment();

// Counts of this process's open file descriptors and threads.
int openFdCount();
int threadCount();

} // namespace mockhidraw
