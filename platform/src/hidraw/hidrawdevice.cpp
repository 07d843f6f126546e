#include "hidrawdevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

HidrawDevice::HidrawDevice(std::string devnode, bool numbered) : m_devnode(std::move(devnode)), m_numbered(numbered)
{
}

HidrawDevice::~HidrawDevice()
{
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    closeNode();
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
    std::string text = what + " " + m_devnode;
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

void HidrawDevice::attached(devicebus::InputReportSink* sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = sink;
}

void HidrawDevice::detached()
{
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_sink = nullptr;
    }
    // Handles still open on a pulled device get no handleClosed: the node goes now.
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    closeNode();
}

DWORD HidrawDevice::handleOpening(DWORD access)
{
    if (!access)
        return ERROR_SUCCESS; // attribute queries need no node, as on Windows
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    if (m_users == 0) {
        const int fd = ::open(m_devnode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int why = errno;
            fail(openError(why), "opening", why);
            return openError(why);
        }
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        try {
            m_reader = std::thread(&HidrawDevice::readLoop, this, fd, wake);
        } catch (const std::system_error&) {
            ::close(wake);
            ::close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        std::lock_guard<std::shared_mutex> io(m_ioMutex);
        m_fd = fd;
        m_wake = wake;
    }
    ++m_users;
    return ERROR_SUCCESS;
}

void HidrawDevice::handleClosed(DWORD access)
{
    if (!access)
        return;
    std::lock_guard<std::mutex> lock(m_nodeMutex);
    if (m_users > 0 && --m_users == 0)
        closeNode();
}

void HidrawDevice::closeNode()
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

void HidrawDevice::readLoop(int fd, int wake)
{
    std::vector<uint8_t> buffer(kMaxReport + 1);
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
                std::lock_guard<std::mutex> lock(m_sinkMutex);
                if (m_sink)
                    m_sink->sendInputReport(buffer.data(), length);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // EIO, ENODEV or end of file: the device is gone
            fail(ERROR_DEVICE_NOT_CONNECTED, "reading from", n < 0 ? errno : 0);
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            fail(ERROR_DEVICE_NOT_CONNECTED, "hang-up on", 0);
            break;
        }
    }
    // Gone: fail what waits now rather than at the udev removal; then wait to be stopped, so
    // a hung-up node is not polled in a busy loop.
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        if (m_sink)
            m_sink->deviceLost();
    }
    pollfd stop = {wake, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

bool HidrawDevice::outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length)
{
    if (!length)
        return fail(ERROR_INVALID_PARAMETER, "an empty output report for", 0);
    if (channel == devicebus::OutputChannel::Control) {
        std::vector<uint8_t> copy(report, report + length);
        return control(HIDIOCSOUTPUT(copy.size()), copy.data(), "sending an output report to");
    }
    std::shared_lock<std::shared_mutex> io(m_ioMutex);
    const int fd = m_fd;
    if (fd < 0)
        return fail(ERROR_DEVICE_NOT_CONNECTED, "writing to the closed", 0);
    // Byte 0 is the report ID, 0 for a device without IDs, which the kernel drops.
    for (;;) {
        const ssize_t n = ::write(fd, report, length);
        if (n >= 0) {
            if (size_t(n) != length)
                return fail(ERROR_GEN_FAILURE, "a short write to", 0);
            succeeded();
            return true;
        }
        const int why = errno;
        if (why == EINTR)
            continue;
        if (why != EAGAIN)
            return fail(ioError(why), "writing to", why);
        pollfd out = {fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, kWriteWaitMs);
        if (ready < 0) {
            const int failed = errno;
            return fail(ioError(failed), "waiting to write to", failed);
        }
        if (ready == 0)
            return fail(ERROR_SEM_TIMEOUT, "waiting to write to", ETIMEDOUT);
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail(ERROR_DEVICE_NOT_CONNECTED, "hang-up on", 0);
    }
}

bool HidrawDevice::control(unsigned long request, void* buffer, const char* what)
{
    std::shared_lock<std::shared_mutex> io(m_ioMutex);
    const int fd = m_fd;
    if (fd < 0)
        return fail(ERROR_DEVICE_NOT_CONNECTED, std::string(what) + " the closed", 0);
    int result;
    do
        result = ::ioctl(fd, request, buffer);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int why = errno;
        return fail(ioError(why), what, why);
    }
    succeeded();
    return true;
}

bool HidrawDevice::getInputReport(uint8_t* report, size_t length)
{
    const uint8_t id = report[0];
    std::memset(report, 0, length);
    report[0] = id;
    return control(HIDIOCGINPUT(length), report, "asking for an input report from");
}

bool HidrawDevice::setFeature(const uint8_t* report, size_t length)
{
    if (!length)
        return fail(ERROR_INVALID_PARAMETER, "an empty feature report for", 0);
    std::vector<uint8_t> copy(report, report + length);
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
    return control(HIDIOCGFEATURE(length), report, "asking for a feature report from");
}

} // namespace hidraw
