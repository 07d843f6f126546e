// SPDX-License-Identifier: MIT
// The hidraw provider: lists the machine's HID interfaces with libudev, plugs each onto the bus
// with what Windows would know about it, and follows udev's arrivals and removals on a thread
// of its own that sleeps in poll() until something happens.
#include "hidrawprovider.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../bus.h"
#include "devicebus.h"
#include "hidrawdevice.h"
#include "reportdescriptor.h"

namespace {

constexpr size_t kMaxDescriptor = 4096; // HID_MAX_DESCRIPTOR_SIZE

std::u16string utf16(const char* text)
{
    return text ? QString::fromUtf8(text).trimmed().toStdU16String() : std::u16string();
}

unsigned long number(const char* text, int base)
{
    return text ? std::strtoul(text, nullptr, base) : 0;
}

std::u16string hex(unsigned long value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().toStdU16String();
}

// 32-bit FNV-1a: the same port and device always give the same instance ID, so a cable
// plugged in again gets the same interface path.
uint32_t fnv1a(const std::string& text)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

bool readDescriptor(udev_device* hid, const char* devnode, std::vector<uint8_t>* descriptor)
{
    // sysfs gives it to anyone; the node only to who may open it.
    const std::string file = std::string(udev_device_get_syspath(hid)) + "/report_descriptor";
    descriptor->assign(kMaxDescriptor, 0);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        size_t have = 0;
        for (;;) {
            const ssize_t n = ::read(fd, descriptor->data() + have, descriptor->size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += size_t(n);
            if (have == descriptor->size())
                break;
        }
        ::close(fd);
        descriptor->resize(have);
        if (have)
            return true;
    }
    fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int size = 0;
    hidraw_report_descriptor report{};
    bool ok = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) >= 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE;
    if (ok) {
        report.size = uint32_t(size);
        ok = ::ioctl(fd, HIDIOCGRDESC, &report) >= 0;
    }
    ::close(fd);
    if (!ok)
        return false;
    descriptor->assign(report.value, report.value + std::min<size_t>(report.size, sizeof report.value));
    return true;
}

const char16_t* describeUsage(uint16_t page, uint16_t usage)
{
    if (page >= 0xFF00)
        return u"HID-compliant vendor-defined device";
    if (page == 0x01 && (usage == 0x06 || usage == 0x07))
        return u"HID Keyboard Device";
    if (page == 0x01 && usage == 0x02)
        return u"HID-compliant mouse";
    return u"HID-compliant device";
}

struct Interface
{
    devicebus::HidDeviceProfile profile;
    hidraw::CollectionSummary collection;
};

struct Node
{
    std::string devnode;
    bool numbered = false;
    std::vector<Interface> interfaces; // one per top-level collection, as Windows lists them
};

// What Windows would know about the interfaces of one hidraw node of a USB device; false for
// anything else (other transports, a descriptor Windows' parser refuses).
bool describe(udev_device* device, Node* out)
{
    const char* devnode = udev_device_get_devnode(device);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!devnode || !hid || !usbDevice)
        return false;
    std::vector<uint8_t> descriptor;
    hidraw::ReportSummary summary;
    if (!readDescriptor(hid, devnode, &descriptor)
        || !hidraw::parseReportDescriptor(descriptor.data(), descriptor.size(), &summary))
        return false;

    devicebus::HidDeviceProfile p; // what all the node's interfaces share
    p.vendorId = uint16_t(number(udev_device_get_sysattr_value(usbDevice, "idVendor"), 16));
    p.productId = uint16_t(number(udev_device_get_sysattr_value(usbDevice, "idProduct"), 16));
    p.versionNumber = uint16_t(number(udev_device_get_sysattr_value(usbDevice, "bcdDevice"), 16));
    p.manufacturer = utf16(udev_device_get_sysattr_value(usbDevice, "manufacturer"));
    p.product = utf16(udev_device_get_sysattr_value(usbDevice, "product"));
    p.serialNumber = utf16(udev_device_get_sysattr_value(usbDevice, "serial"));

    // Windows names the interface (MI_xx) only on a device with more than one, and the
    // collection (ColNN, and the instance's last number) only on an interface with more than one.
    const unsigned long interfaceNumber =
        usbInterface ? number(udev_device_get_sysattr_value(usbInterface, "bInterfaceNumber"), 16) : 0;
    const bool composite = number(udev_device_get_sysattr_value(usbDevice, "bNumInterfaces"), 10) > 1;
    const std::u16string ids = u"VID_" + hex(p.vendorId, 4) + u"&PID_" + hex(p.productId, 4);
    const std::u16string mi = composite ? u"&MI_" + hex(interfaceNumber, 2) : std::u16string();
    const char* port = udev_device_get_sysname(usbDevice);
    const std::string key = std::string(port ? port : "") + '|' + std::to_string(interfaceNumber) + '|'
                            + QString::fromStdU16String(ids).toStdString() + '|'
                            + QString::fromStdU16String(p.serialNumber).toStdString();
    const std::u16string instance = u"\\7&" + hex(fnv1a(key), 8) + u"&0&";
    const bool collections = summary.collections.size() > 1;
    for (size_t i = 0; i < summary.collections.size(); ++i) {
        const hidraw::CollectionSummary& c = summary.collections[i];
        Interface one;
        one.profile = p;
        one.collection = c;
        devicebus::HidDeviceProfile& q = one.profile;
        // One collection: the whole descriptor's figures, as before any split.
        q.inputReportLength = collections ? c.inputLength : summary.inputLength;
        q.outputReportLength = collections ? c.outputLength : summary.outputLength;
        q.featureReportLength = collections ? c.featureLength : summary.featureLength;
        q.usagePage = c.usagePage;
        q.usage = c.usage;
        // Windows itself holds keyboards and mice; their interfaces open for attributes only.
        q.exclusive = c.usagePage == 0x01 && (c.usage == 0x02 || c.usage == 0x06 || c.usage == 0x07);
        q.deviceDescription = describeUsage(c.usagePage, c.usage);
        const std::u16string col = collections ? u"&Col" + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdU16String()
                                               : std::u16string();
        q.instanceId = u"HID\\" + ids + mi + col + instance + hex(collections ? i : 0, 4);
        const std::u16string usages = u"UP:" + hex(q.usagePage, 4) + u"_U:" + hex(q.usage, 4);
        q.hardwareIds = {u"HID\\" + ids + u"&REV_" + hex(q.versionNumber, 4) + mi + col, u"HID\\" + ids + mi + col,
                         u"HID\\VID_" + hex(q.vendorId, 4) + u"&" + usages, u"HID_DEVICE_" + usages, u"HID_DEVICE"};
        out->interfaces.push_back(std::move(one));
    }
    out->devnode = devnode;
    out->numbered = summary.numbered;
    return true;
}

struct Provider
{
    std::mutex mutex; // guards everything below; never held while plugging or unplugging
    bool running = false;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopFd = -1;
    std::thread watcher;
    bool watcherDone = false;
    std::condition_variable watcherEnded;
    std::map<std::string, std::vector<devicebus::DeviceId>> plugged; // by sysfs path

    // Only the caller of start() or the watcher touch the udev objects, never both at once.
    void add(udev_device* device);
    void remove(udev_device* device);
    void watch();
};

Provider& provider()
{
    static Provider* p = new Provider; // never destroyed: the watcher may run until exit
    return *p;
}

void Provider::add(udev_device* device)
{
    const char* syspath = udev_device_get_syspath(device);
    if (!syspath)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (plugged.count(syspath))
            return; // listed at start and announced again
    }
    Node found;
    if (!describe(device, &found))
        return;
    std::vector<devicebus::DeviceId> ids;
    // The collections share the node and its reader, as Windows' class driver reads the
    // device once and gives each collection its own reports.
    auto node = std::make_shared<hidraw::HidrawNode>(found.devnode, found.numbered);
    const bool shared = found.interfaces.size() > 1;
    for (const Interface& one : found.interfaces) {
        auto behaviour = std::make_shared<hidraw::HidrawDevice>(node, one.collection, shared);
        if (const devicebus::DeviceId id = devicebus::plug(one.profile, behaviour))
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    plugged[syspath] = ids;
}

void Provider::remove(udev_device* device)
{
    const char* syspath = udev_device_get_syspath(device);
    if (!syspath)
        return;
    std::vector<devicebus::DeviceId> ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = plugged.find(syspath);
        if (it == plugged.end())
            return;
        ids = std::move(it->second);
        plugged.erase(it);
    }
    for (devicebus::DeviceId id : ids)
        devicebus::unplug(id);
}

void Provider::watch()
{
    const int monitorFd = udev_monitor_get_fd(monitor);
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {monitorFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (!(fds[1].revents & POLLIN))
            continue;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device)
            continue;
        const char* action = udev_device_get_action(device);
        if (action && std::strcmp(action, "add") == 0)
            add(device);
        else if (action && std::strcmp(action, "remove") == 0)
            remove(device);
        udev_device_unref(device);
    }
    std::lock_guard<std::mutex> lock(mutex);
    watcherDone = true;
    watcherEnded.notify_all();
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

namespace hidrawprovider {

bool start(std::string* error)
{
    Provider& p = provider();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.running)
            return true;
    }
    udev* context = udev_new();
    if (!context)
        return fail(error, "udev_new failed");
    // Watching first, so nothing plugged during the listing is missed.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        const int why = errno;
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return fail(error, std::string("cannot watch udev: ") + std::strerror(why));
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        const int why = errno;
        udev_monitor_unref(monitor);
        udev_unref(context);
        return fail(error, std::string("eventfd: ") + std::strerror(why));
    }
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.context = context;
        p.monitor = monitor;
        p.stopFd = stopFd;
        p.watcherDone = false;
        p.running = true;
    }
    if (udev_enumerate* list = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(list, "hidraw");
        udev_enumerate_scan_devices(list);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list))
        {
            if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
                p.add(device);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(list);
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    p.watcher = std::thread(&Provider::watch, &p);
    return true;
}

void stop()
{
    Provider& p = provider();
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.running)
            return;
        p.running = false;
        watcher = std::move(p.watcher);
    }
    const uint64_t one = 1;
    while (::write(p.stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The watcher may be handing a change to the GUI thread and waiting for it: serve those
    // calls while waiting here on that thread.
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = app && QThread::currentThread() == app->thread();
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        while (!p.watcherDone) {
            if (!onGuiThread) {
                p.watcherEnded.wait(lock);
                continue;
            }
            lock.unlock();
            QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            lock.lock();
            p.watcherEnded.wait_for(lock, std::chrono::milliseconds(5), [&] { return p.watcherDone; });
        }
    }
    if (watcher.joinable())
        watcher.join();
    std::map<std::string, std::vector<devicebus::DeviceId>> plugged;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        plugged.swap(p.plugged);
    }
    for (const auto& device : plugged)
        for (devicebus::DeviceId id : device.second)
            devicebus::unplug(id);
    std::lock_guard<std::mutex> lock(p.mutex);
    ::close(p.stopFd);
    udev_monitor_unref(p.monitor);
    udev_unref(p.context);
    p.stopFd = -1;
    p.monitor = nullptr;
    p.context = nullptr;
}

bool running()
{
    Provider& p = provider();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.running;
}

} // namespace hidrawprovider

namespace winapi_impl {

void useRealDevices()
{
    // Decided once per process, at the first listing, opening or registration; a process that
    // never asks for a device never starts the provider.
    static std::atomic<bool> decided{false};
    if (decided.load(std::memory_order_acquire))
        return;
    // A call made while the first listing plugs what it found (a window told of an arrival
    // lists again) goes on with what is plugged so far.
    thread_local bool deciding = false;
    if (deciding)
        return;
    static std::mutex* mutex = new std::mutex; // never destroyed: the bus is used during exit
    std::lock_guard<std::mutex> lock(*mutex);
    if (decided.load(std::memory_order_relaxed))
        return;
    deciding = true;
    const char* setting = std::getenv("METERVIEW_HIDRAW");
    if (!setting || std::strcmp(setting, "0") != 0) {
        std::string error;
        if (hidrawprovider::start(&error))
            std::atexit([] { hidrawprovider::stop(); }); // the watcher joined, every node closed
        else
            std::fprintf(stderr, "meterview: real cables are not available (%s); simulated cables still work\n",
                         error.c_str());
    }
    deciding = false;
    decided.store(true, std::memory_order_release);
}

} // namespace winapi_impl
