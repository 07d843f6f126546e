// SPDX-License-Identifier: MIT
// The device bus: plugging, unplugging, interface paths, input report queues.
#include "bus.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <map>

namespace winapi_impl {

const GUID hidInterfaceGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID hidSetupClassGuid{0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

namespace {

struct Bus
{
    std::mutex mutex; // guards nodes, nextId, nextDevInst, errors; never held while calling out
    std::vector<std::shared_ptr<DevNode>> nodes; // first-plug order, present or not
    std::map<std::u16string, std::string> errors; // by lower-cased interface path
    devicebus::DeviceId nextId = 1;
    DWORD nextDevInst = 1;
};

Bus& bus()
{
    static Bus* b = new Bus; // never destroyed: devices may be unplugged during exit
    return *b;
}

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

} // namespace

std::u16string toUpperAscii(std::u16string text)
{
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

std::u16string toLowerAscii(std::u16string text)
{
    std::transform(text.begin(), text.end(), text.begin(), lower);
    return text;
}

bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// The local code page is taken as Latin-1: device paths and IDs are ASCII.
std::u16string fromLocal8Bit(const char* text)
{
    std::u16string result;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        result += char16_t(*p);
    return result;
}

std::string toLocal8Bit(const std::u16string& text)
{
    std::string result;
    for (char16_t c : text)
        result += c < 0x100 ? char(c) : '?';
    return result;
}

Connection::Connection(devicebus::DeviceId i, const devicebus::HidDeviceProfile& s, std::u16string p,
                       std::shared_ptr<devicebus::DeviceBehaviour> b)
    : id(i), profile(s), path(std::move(p)), exclusive(s.exclusive), m_behaviour(std::move(b))
{
}

std::shared_ptr<devicebus::DeviceBehaviour> Connection::behaviour()
{
    std::lock_guard<std::mutex> lock(m_behaviourMutex);
    return m_behaviour;
}

void Connection::dropBehaviour()
{
    std::shared_ptr<devicebus::DeviceBehaviour> last;
    {
        std::lock_guard<std::mutex> lock(m_behaviourMutex);
        last.swap(m_behaviour);
    }
}

void Connection::sendInputReport(const uint8_t* report, size_t length)
{
    if (!report && length)
        return;
    // A report has the interface's input length on the wire, whatever the device hands over.
    std::vector<uint8_t> data(profile.inputReportLength, 0);
    if (length)
        std::memcpy(data.data(), report, std::min(length, data.size()));
    if (data.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(waitLock());
        if (!present)
            return;
        for (HidFile* file : files) {
            if (!(file->access & GENERIC_READ))
                continue;
            if (!file->pendingReads.empty()) {
                std::shared_ptr<PendingIo> read = file->pendingReads.front();
                file->pendingReads.pop_front();
                file->complete(read, WINAPI_STATUS_SUCCESS, data.data(), data.size());
            } else {
                // The ring drops its oldest report when full, as the HID class driver does.
                if (file->reports.size() >= file->maxReports)
                    file->reports.pop_front();
                file->reports.push_back(data);
            }
        }
    }
    wakeWaiters();
}

void Connection::deviceLost()
{
    {
        std::lock_guard<std::mutex> lock(waitLock());
        present = false;
        for (HidFile* file : files) {
            file->failAllPending(WINAPI_STATUS_DEVICE_NOT_CONNECTED);
            file->reports.clear();
        }
    }
    wakeWaiters();
}

void Connection::reportError(const std::string& text)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (text.empty())
        b.errors.erase(toLowerAscii(path));
    else
        b.errors[toLowerAscii(path)] = text;
}

void HidFile::complete(const std::shared_ptr<PendingIo>& read, LONG status, const uint8_t* data, size_t length)
{
    const DWORD bytes = static_cast<DWORD>(std::min<size_t>(length, read->capacity));
    if (bytes && data)
        std::memcpy(read->buffer, data, bytes);
    read->status = status;
    read->bytes = bytes;
    read->done = true;
    if (read->overlapped) {
        read->overlapped->InternalHigh = bytes;
        read->overlapped->Internal = static_cast<ULONG_PTR>(static_cast<DWORD>(status));
    }
    if (read->event)
        read->event->setLocked();
    signalled = true;
}

void HidFile::failAllPending(LONG status)
{
    for (auto* list : {&pendingReads, &pendingWrites}) {
        while (!list->empty()) {
            std::shared_ptr<PendingIo> io = list->front();
            list->pop_front();
            complete(io, status, nullptr, 0);
        }
    }
    // Cancelled ones end now too, as cancelled; the bus's thread finds them done.
    while (!cancelling.empty()) {
        std::shared_ptr<PendingIo> io = cancelling.front();
        cancelling.pop_front();
        complete(io, WINAPI_STATUS_CANCELLED, nullptr, 0);
    }
}

bool HidFile::isPending(const OVERLAPPED* overlapped) const
{
    for (const auto* list : {&pendingReads, &pendingWrites, &cancelling})
        for (const auto& io : *list)
            if (io->overlapped == overlapped)
                return true;
    return false;
}

void HidFile::forget(const std::shared_ptr<PendingIo>& io)
{
    for (auto* list : {&pendingReads, &pendingWrites, &cancelling})
        list->erase(std::remove(list->begin(), list->end(), io), list->end());
}

void HidFile::onClose()
{
    {
        std::lock_guard<std::mutex> lock(waitLock());
        closed = true;
        failAllPending(WINAPI_STATUS_CANCELLED);
        reports.clear();
        auto& list = connection->files;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    wakeWaiters();
    if (auto behaviour = connection->behaviour())
        behaviour->handleClosed(access);
}

namespace {

// The NTSTATUS of a transfer and the Win32 error the caller sees for it, as Windows converts them.
struct StatusError
{
    LONG status;
    DWORD error;
};
constexpr StatusError statusErrors[] = {
    {WINAPI_STATUS_SUCCESS, ERROR_SUCCESS},
    {WINAPI_STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {WINAPI_STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {static_cast<LONG>(0xC000009CL), ERROR_CRC},                 // STATUS_DEVICE_DATA_ERROR
    {static_cast<LONG>(0xC00000B5L), ERROR_SEM_TIMEOUT},         // STATUS_IO_TIMEOUT
    {static_cast<LONG>(0xC0000185L), ERROR_IO_DEVICE},           // STATUS_IO_DEVICE_ERROR
    {static_cast<LONG>(0xC000000DL), ERROR_INVALID_PARAMETER},   // STATUS_INVALID_PARAMETER
    {static_cast<LONG>(0xC00000BBL), ERROR_NOT_SUPPORTED},       // STATUS_NOT_SUPPORTED
    {static_cast<LONG>(0xC0000017L), ERROR_NOT_ENOUGH_MEMORY},   // STATUS_NO_MEMORY
    {static_cast<LONG>(0xC0000022L), ERROR_ACCESS_DENIED},       // STATUS_ACCESS_DENIED
    {static_cast<LONG>(0x80000011L), ERROR_BUSY},                // STATUS_DEVICE_BUSY
    {WINAPI_STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
};

} // namespace

DWORD errorFromStatus(LONG status)
{
    for (const StatusError& e : statusErrors)
        if (e.status == status)
            return e.error;
    return ERROR_GEN_FAILURE;
}

LONG statusFromError(DWORD error)
{
    for (const StatusError& e : statusErrors)
        if (e.error == error)
            return e.status;
    return WINAPI_STATUS_UNSUCCESSFUL;
}

std::vector<DevNode> snapshotNodes(bool presentOnly)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<DevNode> result;
    for (const auto& node : b.nodes)
        if (!presentOnly || node->connection)
            result.push_back(*node);
    return result;
}

std::shared_ptr<Connection> findConnectionByPath(const std::u16string& path)
{
    // "\\.\" names the same device namespace as "\\?\".
    std::u16string wanted = path;
    if (wanted.size() > 4 && wanted.compare(0, 4, u"\\\\.\\") == 0)
        wanted[2] = u'?';
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (const auto& node : b.nodes)
        if (node->connection && equalsIgnoringCase(node->path, wanted))
            return node->connection;
    return nullptr;
}

} // namespace winapi_impl

using namespace winapi_impl;

namespace devicebus {

std::u16string interfacePathFor(const std::u16string& instanceId)
{
    std::u16string path = u"\\\\?\\";
    for (char16_t c : instanceId)
        path += c == u'\\' ? u'#' : lower(c);
    path += u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    return path;
}

DeviceId plug(const HidDeviceProfile& profile, std::shared_ptr<DeviceBehaviour> behaviour)
{
    if (profile.instanceId.empty() || !behaviour)
        return 0;
    const std::u16string path = interfacePathFor(profile.instanceId);
    Bus& b = bus();
    std::shared_ptr<DevNode> node;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        for (const auto& n : b.nodes)
            if (equalsIgnoringCase(n->instanceId, profile.instanceId))
                node = n;
        if (node && node->connection)
            return 0; // that instance is present already
        if (!node) {
            node = std::make_shared<DevNode>();
            node->instanceId = profile.instanceId;
            node->devInst = b.nextDevInst++;
            b.nodes.push_back(node);
        }
    }
    std::shared_ptr<Connection> connection;
    {
        // An unplug of this node's last plugging may still be detaching its behaviour.
        std::lock_guard<std::mutex> attach(*node->attachMutex);
        {
            std::lock_guard<std::mutex> lock(b.mutex);
            if (node->connection)
                return 0; // plugged by someone else meanwhile
            node->profile = profile;
            node->path = path;
            b.errors.erase(toLowerAscii(path)); // a new plugging has failed in nothing yet
            connection = std::make_shared<Connection>(b.nextId++, profile, path, behaviour);
            node->connection = connection;
        }
        behaviour->attached(connection.get());
    }
    deliverInterfaceChange(0x8000 /* DBT_DEVICEARRIVAL */, hidInterfaceGuid, path);
    return connection->id;
}

bool unplug(DeviceId id)
{
    Bus& b = bus();
    std::shared_ptr<DevNode> node;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        for (const auto& n : b.nodes)
            if (n->connection && n->connection->id == id)
                node = n;
    }
    if (!node)
        return false;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> attach(*node->attachMutex);
        {
            std::lock_guard<std::mutex> lock(b.mutex);
            if (!node->connection || node->connection->id != id)
                return false; // another unplug took it first
            connection = std::move(node->connection);
            node->connection.reset();
        }
        {
            std::lock_guard<std::mutex> lock(waitLock());
            connection->present = false;
            for (HidFile* file : connection->files) {
                file->failAllPending(WINAPI_STATUS_DEVICE_NOT_CONNECTED);
                file->reports.clear();
            }
        }
        wakeWaiters();
        if (auto behaviour = connection->behaviour())
            behaviour->detached();
        connection->dropBehaviour();
    }
    deliverInterfaceChange(0x8004 /* DBT_DEVICEREMOVECOMPLETE */, hidInterfaceGuid, connection->path);
    return true;
}

void unplugAll()
{
    for (DeviceId id : presentDevices())
        unplug(id);
}

std::vector<DeviceId> presentDevices()
{
    std::vector<DeviceId> ids;
    for (const DevNode& node : snapshotNodes(true))
        ids.push_back(node.connection->id);
    return ids;
}

std::u16string interfacePath(DeviceId id)
{
    for (const DevNode& node : snapshotNodes(true))
        if (node.connection->id == id)
            return node.path;
    return {};
}

static std::shared_ptr<Connection> presentConnection(DeviceId id)
{
    for (const DevNode& node : snapshotNodes(true))
        if (node.connection->id == id)
            return node.connection;
    return nullptr;
}

bool setExclusive(DeviceId id, bool exclusive)
{
    std::shared_ptr<Connection> connection = presentConnection(id);
    if (!connection)
        return false;
    std::lock_guard<std::mutex> lock(waitLock());
    connection->exclusive = exclusive;
    return true;
}

bool setWriteStall(DeviceId id, bool stalled)
{
    std::shared_ptr<Connection> connection = presentConnection(id);
    if (!connection)
        return false;
    std::unique_lock<std::mutex> lock(waitLock());
    connection->writesStalled = stalled;
    if (stalled)
        return true;
    // The bus's thread hands the held writes to the device in order; return once it has.
    std::vector<std::shared_ptr<PendingIo>> held;
    for (HidFile* file : connection->files)
        held.insert(held.end(), file->pendingWrites.begin(), file->pendingWrites.end());
    wakeCompletions();
    waitCondition().wait(lock, [&] {
        return completionsHeld() || connection->writesStalled
            || std::all_of(held.begin(), held.end(), [](const std::shared_ptr<PendingIo>& io) { return io->done; });
    });
    return true;
}

int pendingTransfers(DeviceId id)
{
    std::shared_ptr<Connection> connection = presentConnection(id);
    if (!connection)
        return 0;
    std::lock_guard<std::mutex> lock(waitLock());
    size_t count = 0;
    for (const HidFile* file : connection->files)
        count += file->pendingReads.size() + file->pendingWrites.size() + file->cancelling.size();
    return static_cast<int>(count);
}

int cancelledTransfers(DeviceId id)
{
    std::shared_ptr<Connection> connection = presentConnection(id);
    if (!connection)
        return 0;
    std::lock_guard<std::mutex> lock(waitLock());
    size_t count = 0;
    for (const HidFile* file : connection->files)
        count += file->cancelling.size();
    return static_cast<int>(count);
}

int openHandleCount(DeviceId id)
{
    std::shared_ptr<Connection> connection = presentConnection(id);
    if (!connection)
        return 0;
    std::lock_guard<std::mutex> lock(waitLock());
    return static_cast<int>(connection->files.size());
}

int sendDeviceChange(const DeviceChange& change)
{
    return deliverDeviceChange(change);
}

} // namespace devicebus

extern "C" {

DWORD WINAPI HidLastErrorTextW(LPCWSTR DevicePath, LPWSTR Buffer, DWORD BufferLength)
{
    if (Buffer && BufferLength)
        Buffer[0] = 0;
    if (!DevicePath)
        return 0;
    std::string text;
    {
        Bus& b = bus();
        std::lock_guard<std::mutex> lock(b.mutex);
        auto it = b.errors.find(toLowerAscii(DevicePath));
        if (it == b.errors.end())
            return 0;
        text = it->second;
    }
    // The system's texts may be in the user's language.
    const std::u16string wide = QString::fromStdString(text).toStdU16String();
    if (Buffer && BufferLength) {
        const size_t copied = std::min<size_t>(wide.size(), BufferLength - 1);
        std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(copied), Buffer);
        Buffer[copied] = 0;
    }
    return static_cast<DWORD>(wide.size());
}

} // extern "C"
