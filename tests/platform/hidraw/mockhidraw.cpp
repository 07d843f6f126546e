// SPDX-License-Identifier: MIT
// GLib first: Qt's keywords must not meet its headers.
#include <umockdev.h>

#include "mockhidraw.h"

#include "hidrawprovider.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace mockhidraw {

namespace {

void item(std::vector<uint8_t>& d, uint8_t prefix, uint32_t value, int size)
{
    d.push_back(uint8_t(prefix | (size == 4 ? 3 : size)));
    for (int i = 0; i < size; ++i)
        d.push_back(uint8_t(value >> (8 * i)));
}

void reportItems(std::vector<uint8_t>& d, uint8_t main, uint16_t length, bool numbered)
{
    if (!length)
        return;
    if (numbered)
        item(d, 0x84, 1, 1);            // Report ID 1
    item(d, 0x08, 0x01, 1);             // Usage 1
    item(d, 0x14, 0, 1);                // Logical Minimum 0
    item(d, 0x24, 0xFF, 2);             // Logical Maximum 255
    item(d, 0x74, 8, 1);                // Report Size 8
    item(d, 0x94, uint32_t(length - 1), 2); // Report Count
    item(d, main, 0x02, 1);             // Data, Variable, Absolute
}

} // namespace

std::vector<uint8_t> vendorDescriptor(uint16_t inputLength, uint16_t outputLength, uint16_t featureLength,
                                      bool numbered)
{
    std::vector<uint8_t> d;
    item(d, 0x04, 0xFF00, 2); // Usage Page (vendor)
    item(d, 0x08, 0x01, 1);   // Usage 1
    item(d, 0xA0, 0x01, 1);   // Collection (Application)
    reportItems(d, 0x80, inputLength, numbered);
    reportItems(d, 0x90, outputLength, numbered);
    reportItems(d, 0xB0, featureLength, numbered);
    d.push_back(0xC0);
    return d;
}

std::vector<uint8_t> keyboardDescriptor()
{
    // Boot keyboard: modifiers, reserved byte, LEDs out, six key codes.
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
            0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
            0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
            0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
}

// The far side of one node: what the kernel and the device would do with its syscalls.
struct Node final : devicebus::InputReportSink
{
    std::string devnode;
    std::string sysHid;  // the hid device in sysfs
    std::string sysUsb;  // the usb_device
    bool numbered = false;
    std::vector<uint8_t> descriptor;
    std::shared_ptr<devicebus::DeviceBehaviour> behaviour;
    UMockdevIoctlBase* handler = nullptr;
    int master = -1;     // the pty's master: one byte written per queued report
    int slave = -1;      // our own opening of its slave, to take that byte back per read

    mutable std::mutex mutex; // guards reports, writes, gone, failure
    std::deque<std::vector<uint8_t>> reports;
    std::vector<std::vector<uint8_t>> writes;
    bool gone = false;
    int failure = 0; // errno of every write and report request
    int readFailure = 0; // errno of the next read

    int requestFailure() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }

    void sendInputReport(const uint8_t* report, size_t length) override
    {
        if (!length)
            return;
        // The node gives the report without an ID byte when the device uses none.
        std::vector<uint8_t> bytes = numbered ? std::vector<uint8_t>(report, report + length)
                                              : std::vector<uint8_t>(report + 1, report + length);
        std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return;
        reports.push_back(std::move(bytes));
        const char bell = 1;
        if (::write(master, &bell, 1) != 1)
            reports.pop_back();
    }

    static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<Node*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::vector<uint8_t> report;
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            if (node->gone) {
                umockdev_ioctl_client_complete(client, -1, EIO);
                return TRUE;
            }
            if (node->readFailure) {
                char bell;
                (void)!::read(node->slave, &bell, 1);
                umockdev_ioctl_client_complete(client, -1, node->readFailure);
                node->readFailure = 0;
                return TRUE;
            }
            if (node->reports.empty()) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            report = std::move(node->reports.front());
            node->reports.pop_front();
            char bell;
            (void)!::read(node->slave, &bell, 1);
        }
        const size_t n = std::min(report.size(), size_t(arg->data_len));
        if (n) // an empty report has no bytes, and maybe no buffer
            std::memcpy(arg->data, report.data(), n);
        umockdev_ioctl_client_complete(client, glong(n), 0);
        return TRUE;
    }

    static gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<Node*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::vector<uint8_t> bytes(arg->data, arg->data + arg->data_len);
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            if (node->gone || node->failure) {
                umockdev_ioctl_client_complete(client, -1, node->gone ? ENODEV : node->failure);
                return TRUE;
            }
            node->writes.insert(node->writes.begin(), bytes);
        }
        // The host writes the report ID first (0 without IDs), as the bus's devices expect.
        const bool ok = node->behaviour && !bytes.empty()
            && node->behaviour->outputReport(devicebus::OutputChannel::Interrupt, bytes.data(), bytes.size());
        umockdev_ioctl_client_complete(client, ok ? glong(bytes.size()) : -1, ok ? 0 : EPIPE);
        return TRUE;
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<Node*>(self);
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        auto finish = [&](glong result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            if (node->gone)
                return finish(-1, ENODEV);
        }
        if (_IOC_TYPE(request) != 'H')
            return finish(-1, ENOTTY);
        const size_t size = _IOC_SIZE(request);
        UMockdevIoctlData* data = size ? umockdev_ioctl_data_resolve(arg, 0, size, nullptr) : nullptr;
        if (!data)
            return finish(-1, EFAULT);
        std::vector<uint8_t> buffer(data->data, data->data + data->data_len);
        auto answer = [&](glong result) {
            umockdev_ioctl_data_update(data, 0, buffer.data(), int(buffer.size()));
            return finish(result, 0);
        };
        const auto& b = node->behaviour;
        if (request == HIDIOCGRDESCSIZE) {
            const int length = int(node->descriptor.size());
            std::memcpy(buffer.data(), &length, sizeof length);
            return answer(0);
        }
        if (request == HIDIOCGRDESC) {
            hidraw_report_descriptor descriptor{};
            std::memcpy(&descriptor, buffer.data(), std::min(buffer.size(), sizeof descriptor));
            if (descriptor.size > node->descriptor.size())
                return finish(-1, EINVAL);
            std::memcpy(descriptor.value, node->descriptor.data(), descriptor.size);
            std::memcpy(buffer.data(), &descriptor, std::min(buffer.size(), sizeof descriptor));
            return answer(0);
        }
        const unsigned nr = _IOC_NR(request);
        if (const int failure = node->requestFailure())
            return finish(-1, failure);
        if (!b || buffer.empty())
            return finish(-1, EIO);
        if (nr == 0x06) // set feature
            return b->setFeature(buffer.data(), buffer.size()) ? answer(glong(buffer.size())) : finish(-1, EPIPE);
        if (nr == 0x07) // get feature
            return b->getFeature(buffer.data(), buffer.size()) ? answer(glong(buffer.size())) : finish(-1, EPIPE);
        if (nr == 0x0A) // get input
            return b->getInputReport(buffer.data(), buffer.size()) ? answer(glong(buffer.size())) : finish(-1, EPIPE);
        if (nr == 0x0B) // set output
            return b->outputReport(devicebus::OutputChannel::Control, buffer.data(), buffer.size())
                       ? answer(glong(buffer.size()))
                       : finish(-1, EPIPE);
        return finish(-1, ENOTTY);
    }
};

struct Testbed::Impl
{
    UMockdevTestbed* bed = nullptr;
    std::string root;
    int nextNumber = 0;
    int nextBus = 1;
    std::map<int, std::unique_ptr<Node>> nodes;
    // Pulled nodes keep their handler, failing every call, until the testbed goes: the provider
    // may still be on its way to closing them.
    std::map<int, std::unique_ptr<Node>> removed;
};

Testbed::Testbed() : d(new Impl)
{
    d->bed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(d->bed);
    d->root = root;
    g_free(root);
}

Testbed::~Testbed()
{
    // The provider lets go of every node first: a client that touches a node whose handler is
    // gone makes umockdev's preload abort the process.
    hidrawprovider::stop();
    for (auto* nodes : {&d->nodes, &d->removed}) {
        for (auto& entry : *nodes) {
            Node& node = *entry.second;
            {
                std::lock_guard<std::mutex> lock(node.mutex);
                node.gone = true;
            }
            if (node.behaviour && nodes == &d->nodes)
                node.behaviour->detached();
            umockdev_testbed_detach_ioctl(d->bed, node.devnode.c_str(), nullptr);
            g_object_unref(node.handler);
            if (node.slave >= 0)
                ::close(node.slave);
        }
        nodes->clear();
    }
    g_object_unref(d->bed);
}

namespace {

std::string hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

} // namespace

int Testbed::add(const UsbHid& device, std::shared_ptr<devicebus::DeviceBehaviour> behaviour)
{
    // A fresh node number every time: umockdev cannot take the same node name twice.
    const int number = d->nextNumber++;
    auto node = std::make_unique<Node>();
    node->devnode = "/dev/hidraw" + std::to_string(number);
    node->numbered = device.numbered;
    node->descriptor = device.descriptor;
    node->behaviour = std::move(behaviour);

    const std::string usb = "/devices/pci0000:00/usb" + std::to_string(d->nextBus) + "/" + device.port;
    const std::string iface = usb + "/" + device.port + ":1." + std::to_string(device.interfaceNumber);
    char hidName[64];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", device.vendorId, device.productId, number + 1);
    const std::string hid = iface + "/" + hidName;
    const std::string hidraw = hid + "/hidraw/hidraw" + std::to_string(number);

    std::string text;
    text += "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    text += "A: idVendor=" + hex4(device.vendorId) + "\nA: idProduct=" + hex4(device.productId) + "\n";
    text += "A: bcdDevice=" + hex4(device.bcdDevice) + "\n";
    char count[8];
    std::snprintf(count, sizeof count, "%2d", device.interfaceCount);
    text += std::string("A: bNumInterfaces=") + count + "\n";
    if (!device.manufacturer.empty())
        text += "A: manufacturer=" + device.manufacturer + "\n";
    if (!device.product.empty())
        text += "A: product=" + device.product + "\n";
    if (!device.serial.empty())
        text += "A: serial=" + device.serial + "\n";
    char ifaceNumber[8];
    std::snprintf(ifaceNumber, sizeof ifaceNumber, "%02x", device.interfaceNumber);
    text += "\nP: " + iface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\n";
    text += std::string("A: bInterfaceNumber=") + ifaceNumber + "\n";
    text += "\nP: " + hid + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
    if (device.descriptorInSysfs) {
        // Binary, in hex, so it is there before udev announces the device.
        text += "H: report_descriptor=";
        for (uint8_t byte : device.descriptor) {
            char two[4];
            std::snprintf(two, sizeof two, "%02X", byte);
            text += two;
        }
        text += "\n";
    }
    text += "\nP: " + hidraw + "\nN: hidraw" + std::to_string(number) + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME="
            + node->devnode + "\n\n";

    // umockdev leaves the bus links of removed devices behind; one with the same name would abort.
    for (const std::string& link : {"/sys/bus/usb/devices/" + device.port,
                                    "/sys/bus/usb/devices/" + iface.substr(iface.rfind('/') + 1),
                                    "/sys/bus/hid/devices/" + std::string(hidName)})
        ::unlink((d->root + link).c_str());
    // A pty number freed by an earlier node may come back: its stale map entry would abort.
    DIR* map = ::opendir((d->root + "/dev/.ptymap").c_str());
    if (map) {
        while (dirent* entry = ::readdir(map))
            if (entry->d_name[0] != '.')
                ::unlink((d->root + "/dev/.ptymap/" + entry->d_name).c_str());
        ::closedir(map);
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(d->bed, text.c_str(), &error)) {
        std::fprintf(stderr, "mockhidraw: %s\n", error ? error->message : "add failed");
        g_clear_error(&error);
        return -1;
    }
    node->sysHid = "/sys" + hid;
    node->sysUsb = "/sys" + usb;

    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-read", G_CALLBACK(Node::onRead), node.get());
    g_signal_connect(node->handler, "handle-write", G_CALLBACK(Node::onWrite), node.get());
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(Node::onIoctl), node.get());
    if (!umockdev_testbed_attach_ioctl(d->bed, node->devnode.c_str(), node->handler, &error)) {
        std::fprintf(stderr, "mockhidraw: %s\n", error ? error->message : "attach failed");
        g_clear_error(&error);
        return -1;
    }
    node->master = umockdev_testbed_get_dev_fd(d->bed, node->devnode.c_str());
    char target[256] = {0};
    if (::readlink((d->root + node->devnode).c_str(), target, sizeof target - 1) > 0)
        node->slave = ::open(target, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (node->behaviour)
        node->behaviour->attached(node.get());
    d->nodes[number] = std::move(node);
    return number;
}

void Testbed::remove(int device)
{
    auto it = d->nodes.find(device);
    if (it == d->nodes.end())
        return;
    std::unique_ptr<Node> node = std::move(it->second);
    d->nodes.erase(it);
    {
        std::lock_guard<std::mutex> lock(node->mutex);
        node->gone = true; // reads no longer take a doorbell byte back
        ::close(node->slave);
        node->slave = -1;
    }
    // The kernel's order: the node fails first, udev hears of it a moment later.
    const char bell = 1;
    (void)!::write(node->master, &bell, 1);
    if (node->behaviour)
        node->behaviour->detached();
    const std::string hidraw = node->sysHid + "/hidraw/" + node->devnode.substr(5);
    umockdev_testbed_uevent(d->bed, hidraw.c_str(), "remove");
    umockdev_testbed_remove_device(d->bed, hidraw.c_str());
    umockdev_testbed_remove_device(d->bed, node->sysHid.c_str());
    umockdev_testbed_remove_device(d->bed, node->sysUsb.c_str());
    d->removed[device] = std::move(node);
}

bool Testbed::chmodNode(int device, mode_t mode)
{
    auto it = d->nodes.find(device);
    if (it == d->nodes.end())
        return false;
    // The node is a link to the pty; permission is checked on the file it names.
    char target[256] = {0};
    if (::readlink((d->root + it->second->devnode).c_str(), target, sizeof target - 1) <= 0)
        return false;
    return ::chmod(target, mode) == 0;
}

bool Testbed::failRequests(int device, int error)
{
    auto it = d->nodes.find(device);
    if (it == d->nodes.end())
        return false;
    std::lock_guard<std::mutex> lock(it->second->mutex);
    it->second->failure = error;
    return true;
}

bool Testbed::failReads(int device, int error)
{
    auto it = d->nodes.find(device);
    if (it == d->nodes.end())
        return false;
    Node& node = *it->second;
    std::lock_guard<std::mutex> lock(node.mutex);
    node.readFailure = error;
    const char bell = 1;
    return ::write(node.master, &bell, 1) == 1;
}

std::string Testbed::devnode(int device) const
{
    auto it = d->nodes.find(device);
    return it == d->nodes.end() ? std::string() : it->second->devnode;
}

std::vector<std::vector<uint8_t>> Testbed::writes(int device) const
{
    auto it = d->nodes.find(device);
    if (it == d->nodes.end())
        return {};
    std::lock_guard<std::mutex> lock(it->second->mutex);
    return it->second->writes;
}

SimCable simCable(sim::Bridge bridge, const std::string& port, const std::string& serial)
{
    sim::CableOptions options(bridge);
    options.realisticTiming = false;
    SimCable c;
    c.sim = sim::makeCable(options);
    const devicebus::HidDeviceProfile p = c.sim->profile();
    auto narrow = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
    c.usb.vendorId = p.vendorId;
    c.usb.productId = p.productId;
    c.usb.manufacturer = narrow(p.manufacturer);
    c.usb.product = narrow(p.product);
    c.usb.port = port;
    if (bridge == sim::Bridge::Ch9329) {
        // The CH9329 is a composite device; its custom HID interface has no report IDs.
        c.usb.interfaceCount = 2;
        c.usb.interfaceNumber = 1;
        c.usb.numbered = false;
    } else {
        c.usb.serial = serial.empty() ? narrow(p.serialNumber) : serial;
        c.usb.numbered = true;
    }
    c.usb.descriptor = vendorDescriptor(p.inputReportLength, p.outputReportLength, p.featureReportLength,
                                        c.usb.numbered);
    return c;
}

UsbHid keyboard()
{
    UsbHid k;
    k.vendorId = 0x0F0F;
    k.productId = 0x0002;
    k.manufacturer = "Generic";
    k.product = "USB Keyboard";
    k.port = "1-4";
    k.descriptor = keyboardDescriptor();
    return k;
}

bool inMockEnvironment()
{
    // Not umockdev_in_mock_environment(): asked before a testbed exists, it stays false for
    // good and umockdev then sends no uevents.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

namespace {

int countEntries(const char* folder)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return -1;
    int n = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    ::closedir(dir);
    return n;
}

} // namespace

int openFdCount()
{
    // Not counted: the mock's own pty masters and sockets, kept until the testbed goes. What the
    // provider opens (nodes, eventfds) is counted.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[256] = {0};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0
            && (std::strcmp(target, "/dev/ptmx") == 0 || std::strncmp(target, "socket:", 7) == 0))
            continue;
        ++n;
    }
    ::closedir(dir);
    return n - 1; // the directory's own descriptor
}

int threadCount()
{
    return countEntries("/proc/self/task");
}

} // namespace mockhidraw
