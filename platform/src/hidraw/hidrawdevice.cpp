// SPDX-License-Identifier: MIT
#include "hidrawdevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "winapi.h"

// Older kernel headers lack the input and output report requests.
#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif
#ifndef HIDIOCSOUTPUT
#define HIDIOCSOUTPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0B, len)
#endif

namespace hidraw {

namespace {

constexpr size_t kMaxReport = 4096;   // no HID report is longer than its descriptor allows
constexpr int kWriteWaitMs = 1000;    // a node that takes no report for this long fails the write

// The Win32 error of this thread's latest failing call; the bus asks right after it.
thread_local DWORD t_lastError = ERROR_GEN_FAILURE;

} // namespace

// --- the node ---------------------------------------------------------------------------

HidrawNode::HidrawNode(std::string devnode, bool numbered) : m_devnode(std::move(devnode)), m_numbered(numbered)
{
}

HidrawNode::~HidrawNode()
{
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    closeNode();
}

void HidrawNode::attach(HidrawDevice* collection)
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    if (std::find(m_collections.begin(), m_collections.end(), collection) == m_collections.end())
        m_collections.push_back(collection);
}

void HidrawNode::detach(HidrawDevice* collection)
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    m_collections.erase(std::remove(m_collections.begin(), m_collections.end(), collection), m_collections.end());
}

int HidrawNode::acquire()
{
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    if (m_users == 0) {
        const int fd = ::open(m_devnode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            const int why = errno;
            ::close(fd);
            return why;
        }
        try {
            m_reader = std::thread(&HidrawNode::readLoop, this, fd, wake);
        } catch (const std::system_error&) {
            ::close(wake);
            ::close(fd);
            return ENOMEM;
        }
        std::lock_guard<std::shared_mutex> io(m_ioMutex);
        m_fd = fd;
        m_wake = wake;
    }
    ++m_users;
    return 0;
}

void HidrawNode::release(int count)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    m_users = std::max(0, m_users - count);
    if (m_users == 0)
        closeNode();
}

void HidrawNode::closeNode()
{
    m_users = 0;
    if (m_reader.joinable()) {
        const uint64_t one = 1;
        ssize_t written;
        do
            written = ::write(m_wake, &one, sizeof one);
        while (written < 0 && errno == EINTR);
        m_reader.join();
    }
    std::lock_guard<std::shared_mutex> io(m_ioMutex);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = m_wake = -1;
}

void HidrawNode::readLoop(int fd, int wake)
{
    std::vector<uint8_t> buffer(kMaxReport + 1);
    std::string gone = "hang-up on";
    int cause = 0;
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            // Without report IDs the node gives the bare report; Windows puts ID 0 in front.
            uint8_t* into = m_numbered ? buffer.data() : buffer.data() + 1;
            buffer[0] = 0;
            const ssize_t n = ::read(fd, into, kMaxReport);
            if (n > 0) {
                const size_t length = size_t(n) + (m_numbered ? 0 : 1);
                std::lock_guard<std::mutex> lock(m_routeMutex);
                for (HidrawDevice* collection : m_collections)
                    if (collection->takesInput(buffer[0]))
                        collection->deliver(buffer.data(), length);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // EIO, ENODEV or end of file: the device is gone
            gone = "reading from";
            cause = n < 0 ? errno : 0;
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
    }
    // Gone: fail what waits now rather than at the udev removal; then wait to be stopped, so
    // a hung-up node is not polled in a busy loop.
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        for (HidrawDevice* collection : m_collections)
            collection->lost(gone, cause);
    }
    pollfd stop = {wake, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

int HidrawNode::write(const uint8_t* report, size_t length)
{
    std::shared_lock<std::shared_mutex> io(m_ioMutex);
    const int fd = m_fd;
    if (fd < 0)
        return ENODEV;
    // Byte 0 is the report ID, 0 for a device without IDs, which the kernel drops.
    for (;;) {
        const ssize_t n = ::write(fd, report, length);
        if (n >= 0)
            return size_t(n) == length ? 0 : EIO;
        const int why = errno;
        if (why == EINTR)
            continue;
        if (why != EAGAIN)
            return why;
        pollfd out = {fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, kWriteWaitMs);
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL))
            return ENODEV;
    }
}

int HidrawNode::control(unsigned long request, void* buffer)
{
    std::shared_lock<std::shared_mutex> io(m_ioMutex);
    const int fd = m_fd;
    if (fd < 0)
        return ENODEV;
    int result;
    do
        result = ::ioctl(fd, request, buffer);
    while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

// --- one collection -----------------------------------------------------------------------

HidrawDevice::HidrawDevice(std::shared_ptr<HidrawNode> node, CollectionSummary collection, bool ownInputOnly)
    : m_node(std::move(node))
    , m_collection(std::move(collection))
    , m_ownInputOnly(ownInputOnly && m_node->numbered())
{
}

HidrawDevice::~HidrawDevice()
{
    letGo();
}

void HidrawDevice::letGo()
{
    m_node->detach(this);
    std::lock_guard<std::mutex> lock(m_usersMutex);
    m_node->release(m_users);
    m_users = 0;
}

DWORD HidrawDevice::openError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ioError(error);
    }
}

DWORD HidrawDevice::ioError(int error)
{
    switch (error) {
    case EPIPE:     // the device stalled the request
    case EPROTO:    // a garbled transfer on the bus
    case EILSEQ:
    case EOVERFLOW: // the device sent more than asked for
        return ERROR_CRC;
    case ETIMEDOUT:
    case EAGAIN:    // the node took no report within the write wait
        return ERROR_SEM_TIMEOUT;
    case ENODEV:
    case ESHUTDOWN:
    case ENXIO:
        return ERROR_DEVICE_NOT_CONNECTED;
    case EIO:
        return ERROR_IO_DEVICE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_BUSY;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD HidrawDevice::lastError() const
{
    return t_lastError;
}

bool HidrawDevice::fail(DWORD error, const std::string& what, int cause)
{
    t_lastError = error;
    std::string text = what + " " + m_node->devnode();
    if (cause)
        text += ": " + std::error_code(cause, std::generic_category()).message();
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink) {
        m_sink->reportError(text);
        m_failureTold = true;
    }
    return false;
}

void HidrawDevice::succeeded()
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink && m_failureTold)
        m_sink->reportError(std::string());
    m_failureTold = false;
}

size_t HidrawDevice::wireLength(const std::map<uint8_t, uint16_t>& reports, const uint8_t* report,
                                size_t length) const
{
    // The bus hands every report at the interface's largest length; a shorter one goes to
    // the device at its own. An ID the descriptor does not know goes as given.
    auto it = reports.find(m_node->numbered() ? report[0] : 0);
    return it == reports.end() ? length : std::min(length, size_t(it->second) + 1);
}

bool HidrawDevice::takesInput(uint8_t reportId) const
{
    // Another collection's report is not this interface's, as Windows sorts them.
    return !m_ownInputOnly || m_collection.inputBytes.count(reportId) != 0;
}

void HidrawDevice::deliver(const uint8_t* report, size_t length)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink)
        m_sink->sendInputReport(report, length);
}

void HidrawDevice::lost(const std::string& what, int cause)
{
    fail(ERROR_DEVICE_NOT_CONNECTED, what, cause);
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink)
        m_sink->deviceLost();
}

void HidrawDevice::attached(devicebus::InputReportSink* sink)
{
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_sink = sink;
    }
    m_node->attach(this);
}

void HidrawDevice::detached()
{
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_sink = nullptr;
    }
    // Handles still open on a pulled device get no handleClosed: they let go of the node now.
    letGo();
}

DWORD HidrawDevice::handleOpening(DWORD access)
{
    if (!access)
        return ERROR_SUCCESS; // attribute queries need no node, as on Windows
    std::lock_guard<std::mutex> lock(m_usersMutex);
    if (const int why = m_node->acquire()) {
        fail(openError(why), "opening", why);
        return openError(why);
    }
    ++m_users;
    return ERROR_SUCCESS;
}

void HidrawDevice::handleClosed(DWORD access)
{
    if (!access)
        return;
    std::lock_guard<std::mutex> lock(m_usersMutex);
    if (m_users > 0) {
        --m_users;
        m_node->release(1);
    }
}

bool HidrawDevice::outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length)
{
    if (!length)
        return fail(ERROR_INVALID_PARAMETER, "an empty output report for", 0);
    length = wireLength(m_collection.outputBytes, report, length);
    if (channel == devicebus::OutputChannel::Control) {
        std::vector<uint8_t> copy(report, report + length);
        return control(HIDIOCSOUTPUT(copy.size()), copy.data(), "sending an output report to");
    }
    if (const int why = m_node->write(report, length))
        return fail(ioError(why), "writing to", why);
    succeeded();
    return true;
}

bool HidrawDevice::control(unsigned long request, void* buffer, const char* what)
{
    if (const int why = m_node->control(request, buffer))
        return fail(ioError(why), what, why);
    succeeded();
    return true;
}

bool HidrawDevice::getInputReport(uint8_t* report, size_t length)
{
    const uint8_t id = report[0];
    std::memset(report, 0, length);
    report[0] = id;
    // Asked for at its own length; the rest of the caller's buffer stays zero.
    return control(HIDIOCGINPUT(wireLength(m_collection.inputBytes, report, length)), report,
                   "asking for an input report from");
}

bool HidrawDevice::setFeature(const uint8_t* report, size_t length)
{
    if (!length)
        return fail(ERROR_INVALID_PARAMETER, "an empty feature report for", 0);
    std::vector<uint8_t> copy(report, report + wireLength(m_collection.featureBytes, report, length));
    return control(HIDIOCSFEATURE(copy.size()), copy.data(), "sending a feature report to");
}

bool HidrawDevice::getFeature(uint8_t* report, size_t length)
{
    if (!length)
        return fail(ERROR_INVALID_PARAMETER, "an empty feature report for", 0);
    // A shorter report than asked for leaves zeros behind it, as Windows' buffer would.
    const uint8_t id = report[0];
    std::memset(report, 0, length);
    report[0] = id;
    return control(HIDIOCGFEATURE(wireLength(m_collection.featureBytes, report, length)), report,
                   "asking for a feature report from");
}

} // namespace hidraw
