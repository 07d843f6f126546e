// SPDX-License-Identifier: MIT
// Hidwire: the CH9329's custom HID interface over SetupAPI, the HID class driver and
// overlapped file I/O.
#include "hidwire.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int slotCount = 128;
constexpr DWORD defaultTimeoutMs = 1000;
constexpr DWORD reportBufferSize = 68;   // every report is built and parsed in this much
constexpr DWORD chunkDataSize = 64;
constexpr DWORD configReportLength = 65;
constexpr DWORD configSegmentLength = 32;
constexpr DWORD configPauseMs = 100;     // the chip needs this between configuration reports
constexpr DWORD detailBufferSize = 1028;
constexpr BYTE commandReadSegment = 0xA0;
constexpr BYTE commandWriteSegment = 0xA1;
constexpr BYTE commandRestoreDefaults = 0xA2;
constexpr BYTE commandReset = 0xA3;

struct ChunkLinks
{
    ChunkLinks* next;
    ChunkLinks* previous;
};

// One received report's payload; handed out from offset on.
struct ReadChunk : ChunkLinks
{
    DWORD length;
    DWORD offset;
    BYTE data[chunkDataSize];
};

struct SlotLinks
{
    SlotLinks* next;
    SlotLinks* previous;
};

struct DeviceSlot : SlotLinks
{
    HANDLE handle;
    DWORD queuedBytes;           // guarded by queueLock
    volatile LONG users;         // interlocked only: calls working with the handle
    ChunkLinks queue;            // guarded by queueLock; circular, oldest first
    std::atomic<LONG> stop;      // asks the reader thread to end
    std::atomic<LONG> running;   // a reader thread owns the slot's reads
    std::atomic<DWORD> readTimeout;
    std::atomic<DWORD> writeTimeout;
    CRITICAL_SECTION queueLock;
    bool closing;                // guarded by libraryLock: a close has claimed the slot
};

// The heap has no serialisation of its own: every use of it is made under libraryLock.
HANDLE privateHeap = nullptr;
CRITICAL_SECTION libraryLock;
SlotLinks freeSlots;   // guarded by libraryLock
SlotLinks openSlots;   // guarded by libraryLock
DeviceSlot* slotPool = nullptr;
// Library-wide, not per handle: the last length query wins for every handle.
std::atomic<SHORT> reportInLength{0};
std::atomic<SHORT> reportOutLength{0};

template <typename Links>
void listInit(Links& head)
{
    head.next = &head;
    head.previous = &head;
}

template <typename Links>
void listAppend(Links& head, Links* item)
{
    item->previous = head.previous;
    item->next = &head;
    head.previous->next = item;
    head.previous = item;
}

template <typename Links>
void listPrepend(Links& head, Links* item)
{
    item->next = head.next;
    item->previous = &head;
    head.next->previous = item;
    head.next = item;
}

template <typename Links>
void listUnlink(Links* item)
{
    item->previous->next = item->next;
    item->next->previous = item->previous;
    item->next = item->previous = nullptr;
}

template <typename Links>
bool listEmpty(const Links& head)
{
    return head.next == &head;
}

void writeBanner()
{
    char line[500];
    std::snprintf(line, sizeof line, "Hidwire Built on %s at %s\n\r\n", __DATE__, __TIME__);
    OutputDebugStringA(line);
}

BOOL initLibrary()
{
    if (privateHeap)
        return TRUE;
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    if (!heap)
        return FALSE;
    InitializeCriticalSection(&libraryLock);
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DeviceSlot) * slotCount);
    if (!block) {
        DeleteCriticalSection(&libraryLock);
        HeapDestroy(heap);
        return FALSE;
    }
    slotPool = static_cast<DeviceSlot*>(block);
    listInit(freeSlots);
    listInit(openSlots);
    for (int i = 0; i < slotCount; ++i)
        listAppend<SlotLinks>(freeSlots, new (&slotPool[i]) DeviceSlot());
    privateHeap = heap;
    return TRUE;
}

// Registers h in a free slot; nullptr when all slots are taken.
DeviceSlot* takeSlot(HANDLE h)
{
    if (!privateHeap)
        return nullptr;
    DeviceSlot* slot = nullptr;
    EnterCriticalSection(&libraryLock);
    if (!listEmpty(freeSlots)) {
        slot = static_cast<DeviceSlot*>(freeSlots.next);
        listUnlink<SlotLinks>(slot);
        listInit(slot->queue);
        InitializeCriticalSection(&slot->queueLock);
        slot->handle = h;
        slot->queuedBytes = 0;
        slot->users = 0;
        slot->stop = 0;
        slot->running = 0;
        slot->readTimeout = defaultTimeoutMs;
        slot->writeTimeout = defaultTimeoutMs;
        slot->closing = false;
    }
    LeaveCriticalSection(&libraryLock);
    return slot;
}

void publishSlot(DeviceSlot* slot)
{
    EnterCriticalSection(&libraryLock);
    listAppend<SlotLinks>(openSlots, slot);
    LeaveCriticalSection(&libraryLock);
}

// Back to the free list; the slot must be off the open list with no users.
void returnSlot(DeviceSlot* slot)
{
    EnterCriticalSection(&libraryLock);
    if (slot->next)
        listUnlink<SlotLinks>(slot);
    DeleteCriticalSection(&slot->queueLock);
    slot->handle = nullptr;
    listAppend<SlotLinks>(freeSlots, slot);
    LeaveCriticalSection(&libraryLock);
}

DeviceSlot* acquire(HANDLE h)
{
    if (!privateHeap)
        return nullptr;
    DeviceSlot* found = nullptr;
    EnterCriticalSection(&libraryLock);
    for (SlotLinks* l = openSlots.next; l != &openSlots; l = l->next) {
        auto* slot = static_cast<DeviceSlot*>(l);
        if (slot->handle == h) {
            if (!slot->closing) {
                InterlockedIncrement(&slot->users);
                found = slot;
            }
            break;
        }
    }
    LeaveCriticalSection(&libraryLock);
    return found;
}

void release(DeviceSlot* slot)
{
    InterlockedDecrement(&slot->users);
}

// Claims the close of an acquired slot; false when another close has it already.
bool claimClose(DeviceSlot* slot)
{
    EnterCriticalSection(&libraryLock);
    const bool claimed = !slot->closing;
    slot->closing = true;
    LeaveCriticalSection(&libraryLock);
    return claimed;
}

ReadChunk* allocChunk()
{
    EnterCriticalSection(&libraryLock);
    void* memory = HeapAlloc(privateHeap, HEAP_ZERO_MEMORY, sizeof(ReadChunk));
    LeaveCriticalSection(&libraryLock);
    return memory ? new (memory) ReadChunk() : nullptr;
}

void freeChunk(ReadChunk* chunk)
{
    EnterCriticalSection(&libraryLock);
    HeapFree(privateHeap, 0, chunk);
    LeaveCriticalSection(&libraryLock);
}

// Caller holds the slot's queue lock.
void discardQueue(DeviceSlot* slot)
{
    while (!listEmpty(slot->queue)) {
        auto* chunk = static_cast<ReadChunk*>(slot->queue.next);
        listUnlink<ChunkLinks>(chunk);
        freeChunk(chunk);
    }
    slot->queuedBytes = 0;
}

void stopReader(DeviceSlot* slot)
{
    slot->stop = 1;
    while (slot->running)
        Sleep(1);
    EnterCriticalSection(&slot->queueLock);
    discardQueue(slot);
    slot->stop = 0;
    LeaveCriticalSection(&slot->queueLock);
}

// The slot is acquired once by the caller and claimed for closing.
BOOL closeClaimed(DeviceSlot* slot)
{
    const HANDLE h = slot->handle;
    stopReader(slot);
    release(slot);
    while (InterlockedCompareExchange(&slot->users, 0, 0) != 0)
        Sleep(0);
    returnSlot(slot);
    return CloseHandle(h);
}

enum class Lengths { ok, unavailable, tooLong };

Lengths queryLengths(HANDLE h, USHORT& inLength, USHORT& outLength)
{
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(h, &data))
        return Lengths::unavailable;
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    const NTSTATUS status = HidP_GetCaps(data, &caps);
    HidD_FreePreparsedData(data);
    if (status != HIDP_STATUS_SUCCESS)
        return Lengths::unavailable;
    if (caps.InputReportByteLength > reportBufferSize || caps.OutputReportByteLength > reportBufferSize)
        return Lengths::tooLong;
    inLength = caps.InputReportByteLength;
    outLength = caps.OutputReportByteLength;
    return Lengths::ok;
}

void storeLengths(USHORT inLength, USHORT outLength)
{
    reportInLength = static_cast<SHORT>(inLength);
    reportOutLength = static_cast<SHORT>(outLength);
}

HANDLE openPath(const char* path)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Registers a freshly opened handle, or closes it when it cannot be served.
HANDLE registerHandle(HANDLE h)
{
    DeviceSlot* slot = takeSlot(h);
    if (!slot) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    USHORT inLength = 0;
    USHORT outLength = 0;
    const Lengths lengths = queryLengths(h, inLength, outLength);
    if (lengths == Lengths::tooLong) {
        returnSlot(slot);
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    if (lengths == Lengths::ok)
        storeLengths(inLength, outLength);
    publishSlot(slot);
    return h;
}

// The interface detail of one enumerated interface, in the caller's 1028-byte buffer.
PSP_DEVICE_INTERFACE_DETAIL_DATA_A interfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                                   BYTE (&buffer)[detailBufferSize])
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &required, nullptr);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    std::memset(buffer, 0, sizeof buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, iface, detail, detailBufferSize, &required, nullptr))
        return nullptr;
    buffer[detailBufferSize - 1] = 0;
    return detail;
}

HDEVINFO presentHidInterfaces(GUID& guid)
{
    HidD_GetHidGuid(&guid);
    return SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

// Copies the report's payload, never past the bytes received nor past capacity.
void deliverPayload(const BYTE* report, DWORD received, BYTE* buffer, DWORD capacity, DWORD* length)
{
    if (received > reportBufferSize)
        received = reportBufferSize;
    DWORD n = received >= 2 ? report[1] : 0;
    if (received >= 2 && n > received - 2)
        n = received - 2;
    if (n > capacity)
        n = capacity;
    std::memcpy(buffer, report + 2, n);
    *length = n;
}

// How one read ended. A transfer that completed with an error (one aborted by another part of
// the system, say) reads as no bytes, as a timeout does; only a device that is gone fails.
enum class ReadOutcome {
    delivered,       // *length bytes, possibly 0
    errorCompletion, // *length is 0; error holds the transfer's error
    failed           // the read could not be started, or the device is gone
};

// One input report into buffer (at most capacity payload bytes).
ReadOutcome readReport(DeviceSlot* slot, BYTE* buffer, DWORD capacityLimit, DWORD* length, HANDLE event,
                       DWORD& error)
{
    const HANDLE h = slot->handle;
    const SHORT storedLength = reportInLength;
    const DWORD reportLength = storedLength > 0 ? static_cast<DWORD>(storedLength) : 0;
    DWORD capacity = reportLength >= 2 ? reportLength - 2 : 0;
    if (capacity > capacityLimit)
        capacity = capacityLimit;

    BYTE report[reportBufferSize];
    std::memset(report, 0, sizeof report);
    ResetEvent(event);
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = event;
    DWORD received = 0;
    error = ERROR_SUCCESS;
    auto errorCompletion = [&]() {
        error = GetLastError();
        *length = 0;
        return error == ERROR_DEVICE_NOT_CONNECTED ? ReadOutcome::failed : ReadOutcome::errorCompletion;
    };
    if (!ReadFile(h, report, reportLength, nullptr, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return ReadOutcome::failed;
        const DWORD wait = WaitForSingleObject(event, slot->readTimeout);
        if (wait != WAIT_OBJECT_0) {
            CancelIo(h);
            // The transfer must let go of the report buffer before it goes out of scope; a
            // report that completed in the meantime is delivered rather than lost.
            if (GetOverlappedResult(h, &overlapped, &received, TRUE) && received > 0)
                deliverPayload(report, received, buffer, capacity, length);
            else
                *length = 0;
            return ReadOutcome::delivered;
        }
    }
    if (!GetOverlappedResult(h, &overlapped, &received, FALSE))
        return errorCompletion();
    deliverPayload(report, received, buffer, capacity, length);
    return ReadOutcome::delivered;
}

BOOL writeReport(DeviceSlot* slot, const BYTE* data, DWORD length, HANDLE event)
{
    const HANDLE h = slot->handle;
    const SHORT storedLength = reportOutLength;
    const DWORD reportLength = storedLength > 0 ? static_cast<DWORD>(storedLength) : 0;

    BYTE report[reportBufferSize];
    std::memset(report, 0, sizeof report);
    report[1] = static_cast<BYTE>(length);
    std::memcpy(report + 2, data, length);
    ResetEvent(event);
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = event;
    DWORD sent = 0;
    if (WriteFile(h, report, reportLength, nullptr, &overlapped))
        return TRUE;
    if (GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    const DWORD wait = WaitForSingleObject(event, slot->writeTimeout);
    if (wait != WAIT_OBJECT_0) {
        CancelIo(h);
        // Waiting keeps the report buffer alive until the cancelled write has let go of it.
        GetOverlappedResult(h, &overlapped, &sent, TRUE);
        return FALSE;
    }
    return GetOverlappedResult(h, &overlapped, &sent, FALSE);
}

DWORD WINAPI readerThread(LPVOID parameter)
{
    auto* slot = static_cast<DeviceSlot*>(parameter);
    bool readFailed = false;
    const HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (event) {
        // One failed completion is tolerated; the same error on the next read as well means the
        // device does not recover, and the reader ends as for a device that is gone.
        DWORD lastError = ERROR_SUCCESS;
        while (!slot->stop) {
            BYTE buffer[chunkDataSize];
            DWORD n = 0;
            DWORD error = ERROR_SUCCESS;
            const ReadOutcome outcome = readReport(slot, buffer, sizeof buffer, &n, event, error);
            if (outcome == ReadOutcome::failed
                || (outcome == ReadOutcome::errorCompletion && error == lastError)) {
                readFailed = true;
                break;
            }
            lastError = outcome == ReadOutcome::errorCompletion ? error : ERROR_SUCCESS;
            if (n == 0)
                continue;
            ReadChunk* chunk = allocChunk();
            if (!chunk)
                break;
            chunk->length = n;
            chunk->offset = 0;
            std::memcpy(chunk->data, buffer, n);
            EnterCriticalSection(&slot->queueLock);
            slot->queuedBytes += n;
            listAppend<ChunkLinks>(slot->queue, chunk);
            LeaveCriticalSection(&slot->queueLock);
        }
        CloseHandle(event);
    }
    // The reference from CH9329InitThreadData keeps the slot ours until released, so the
    // close goes to this slot, never to a later handle that happens to have the same value.
    const bool closeHere = readFailed && claimClose(slot);
    slot->running = 0;
    if (closeHere)
        closeClaimed(slot);
    else
        release(slot);
    return 0;
}

void configReport(BYTE command, BYTE segmentOffset, BYTE (&report)[configReportLength])
{
    std::memset(report, 0, sizeof report);
    report[1] = command;
    report[2] = segmentOffset;
    report[3] = configSegmentLength;
}

BOOL sendConfigReport(HANDLE h, BYTE (&report)[configReportLength])
{
    return HidD_SetOutputReport(h, report, configReportLength) ? TRUE : FALSE;
}

} // namespace

BOOL hidwireLoad(void)
{
    writeBanner();
    return initLibrary();
}

#ifndef HIDWIRE_NO_LOAD_ROUTINE
WINAPI_LOAD_ROUTINE(hidwireLoad)
#endif

extern "C" {

BOOL WINAPI HidwireInt(void)
{
    return initLibrary();
}

void WINAPI CH9329GetHidGuid(GUID* guid)
{
    if (guid)
        HidD_GetHidGuid(guid);
}

HANDLE WINAPI CH9329OpenDevice(unsigned short vid, unsigned short pid)
{
    GUID guid;
    HDEVINFO set = presentHidInterfaces(guid);
    if (set == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    SetLastError(0);
    HANDLE result = INVALID_HANDLE_VALUE;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface;
        std::memset(&iface, 0, sizeof iface);
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface))
            break;
        BYTE buffer[detailBufferSize];
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = interfaceDetail(set, &iface, buffer);
        if (!detail)
            break;
        HANDLE h = openPath(detail->DevicePath);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        HIDD_ATTRIBUTES attributes;
        std::memset(&attributes, 0, sizeof attributes);
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(h, &attributes) || attributes.VendorID != vid || attributes.ProductID != pid) {
            CloseHandle(h);
            continue;
        }
        result = registerHandle(h);
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

HANDLE WINAPI CH9329OpenDevicePath(const char* path)
{
    if (!path)
        return INVALID_HANDLE_VALUE;
    HANDLE h = openPath(path);
    if (h == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    return registerHandle(h);
}

BOOL WINAPI CH9329GetDevicePath(DWORD index, char* buffer, DWORD size)
{
    GUID guid;
    HDEVINFO set = presentHidInterfaces(guid);
    if (set == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL found = FALSE;
    DWORD error = 0;
    SP_DEVICE_INTERFACE_DATA iface;
    std::memset(&iface, 0, sizeof iface);
    iface.cbSize = sizeof iface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface)) {
        if (GetLastError() == ERROR_NO_MORE_ITEMS)
            error = ERROR_NO_MORE_ITEMS;
    } else {
        BYTE detailBuffer[detailBufferSize];
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = interfaceDetail(set, &iface, detailBuffer);
        if (detail && buffer) {
            char* path = detail->DevicePath;
            const size_t length = std::strlen(path);
            if (length < size) {
                for (char* c = path; *c; ++c)
                    if (*c >= 'a' && *c <= 'z')
                        *c = static_cast<char>(*c - 'a' + 'A');
                std::memcpy(buffer, path, length + 1);
                found = TRUE;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    SetLastError(error);
    return found;
}

BOOL WINAPI CH9329GetAttributes(HANDLE h, unsigned short* vid, unsigned short* pid, unsigned short* version)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    HIDD_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    const BOOL ok = HidD_GetAttributes(h, &attributes) ? TRUE : FALSE;
    if (ok) {
        if (vid)
            *vid = attributes.VendorID;
        if (pid)
            *pid = attributes.ProductID;
        if (version)
            *version = attributes.VersionNumber;
    }
    release(slot);
    return ok;
}

BOOL WINAPI CH9329GetBufferLen(HANDLE h, unsigned short* inLength, unsigned short* outLength)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    USHORT in = 0;
    USHORT out = 0;
    const BOOL ok = queryLengths(h, in, out) == Lengths::ok ? TRUE : FALSE;
    if (ok) {
        if (inLength)
            *inLength = in;
        if (outLength)
            *outLength = out;
        storeLengths(in, out);
    }
    release(slot);
    return ok;
}

BOOL WINAPI CH9329SetTimeOut(HANDLE h, DWORD readMs, DWORD writeMs)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    slot->readTimeout = readMs;
    slot->writeTimeout = writeMs;
    release(slot);
    return TRUE;
}

BOOL WINAPI CH9329ReadData(HANDLE h, BYTE* buffer, DWORD* length, HANDLE event)
{
    if (!buffer || !length || !event)
        return FALSE;
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    DWORD error = ERROR_SUCCESS;
    const ReadOutcome outcome = readReport(slot, buffer, reportBufferSize, length, event, error);
    release(slot);
    return outcome == ReadOutcome::failed ? FALSE : TRUE;
}

BOOL WINAPI CH9329WriteData(HANDLE h, const BYTE* data, DWORD length, HANDLE event)
{
    if (length > chunkDataSize || !data || !event)
        return FALSE;
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    const BOOL ok = writeReport(slot, data, length, event);
    release(slot);
    return ok;
}

BOOL WINAPI CH9329InitThreadData(HANDLE h)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    // Marked running before the thread exists, so a stop right after this call waits for it
    // and a second start cannot put two readers on one handle.
    LONG idle = 0;
    if (!slot->running.compare_exchange_strong(idle, 1)) {
        release(slot);
        return FALSE;
    }
    HANDLE thread = CreateThread(nullptr, 0, readerThread, slot, 0, nullptr);
    if (!thread) {
        slot->running = 0;
        release(slot);
        return FALSE;
    }
    CloseHandle(thread);
    return TRUE;
}

DWORD WINAPI CH9329GetThreadDataLen(HANDLE h)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return 0;
    EnterCriticalSection(&slot->queueLock);
    const DWORD queued = slot->queuedBytes;
    LeaveCriticalSection(&slot->queueLock);
    release(slot);
    return queued;
}

BOOL WINAPI CH9329ReadThreadData(HANDLE h, BYTE* buffer, DWORD* length)
{
    if (h == INVALID_HANDLE_VALUE || !buffer || !length)
        return FALSE;
    DeviceSlot* slot = acquire(h);
    if (!slot) {
        *length = 0;
        return FALSE;
    }
    const DWORD request = *length;
    if (request == 0) {
        release(slot);
        return FALSE;
    }
    DWORD copied = 0;
    EnterCriticalSection(&slot->queueLock);
    while (!listEmpty(slot->queue) && copied < request) {
        auto* chunk = static_cast<ReadChunk*>(slot->queue.next);
        listUnlink<ChunkLinks>(chunk);
        if (copied + chunk->length <= request) {
            std::memcpy(buffer + copied, chunk->data + chunk->offset, chunk->length);
            std::memset(buffer + copied + chunk->length, 0, request - copied - chunk->length);
            slot->queuedBytes -= chunk->length;
            copied += chunk->length;
            freeChunk(chunk);
        } else {
            const DWORD n = request - copied;
            std::memcpy(buffer + copied, chunk->data + chunk->offset, n);
            chunk->offset += n;
            chunk->length -= n;
            slot->queuedBytes -= n;
            copied += n;
            listPrepend<ChunkLinks>(slot->queue, chunk);
        }
    }
    LeaveCriticalSection(&slot->queueLock);
    Sleep(0);
    *length = copied;
    release(slot);
    return TRUE;
}

BOOL WINAPI CH9329ClearThreadData(HANDLE h)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    EnterCriticalSection(&slot->queueLock);
    discardQueue(slot);
    LeaveCriticalSection(&slot->queueLock);
    release(slot);
    return TRUE;
}

BOOL WINAPI CH9329StopThread(HANDLE h)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    stopReader(slot);
    release(slot);
    return TRUE;
}

BOOL WINAPI CH9329GetCFG(HANDLE h, BYTE* config)
{
    if (!h || !config)
        return FALSE;
    BYTE block[sizeof(ChipConfig)];
    for (DWORD offset = 0; offset < sizeof block; offset += configSegmentLength) {
        BYTE report[configReportLength];
        configReport(commandReadSegment, static_cast<BYTE>(offset), report);
        if (!sendConfigReport(h, report))
            return FALSE;
        Sleep(configPauseMs);
        BYTE reply[configReportLength];
        std::memset(reply, 0, sizeof reply);
        if (!HidD_GetInputReport(h, reply, configReportLength))
            return FALSE;
        std::memcpy(block + offset, reply + 1, configSegmentLength);
    }
    std::memcpy(config, block, sizeof block);
    return TRUE;
}

BOOL WINAPI CH9329SetCFG(HANDLE h, ChipConfig config)
{
    if (!h)
        return FALSE;
    for (DWORD offset = 0; offset < sizeof config.bytes; offset += configSegmentLength) {
        BYTE report[configReportLength];
        configReport(commandWriteSegment, static_cast<BYTE>(offset), report);
        std::memcpy(report + 4, config.bytes + offset, configSegmentLength);
        if (!sendConfigReport(h, report))
            return FALSE;
        if (offset + configSegmentLength < sizeof config.bytes)
            Sleep(configPauseMs);
    }
    return TRUE;
}

BOOL WINAPI CH9329SetDEF(HANDLE h)
{
    if (!h)
        return FALSE;
    BYTE report[configReportLength];
    configReport(commandRestoreDefaults, 0, report);
    return sendConfigReport(h, report);
}

BOOL WINAPI CH9329Reset(HANDLE h)
{
    if (!h)
        return FALSE;
    BYTE report[configReportLength];
    configReport(commandReset, 0, report);
    sendConfigReport(h, report);  // the chip may drop off the bus before it acknowledges
    return TRUE;
}

BOOL WINAPI CH9329CloseDevice(HANDLE h)
{
    DeviceSlot* slot = acquire(h);
    if (!slot)
        return FALSE;
    if (!claimClose(slot)) {
        release(slot);
        return FALSE;
    }
    return closeClaimed(slot);
}

} // extern "C"
