// SPDX-License-Identifier: MIT
// Files on HID interfaces: whole input reports through ReadFile, output reports through
// WriteFile, overlapped or blocking, cancellation and removal.
#include "bus.h"

#include <algorithm>
#include <cstring>

using namespace winapi_impl;

namespace {

bool shareAllows(DWORD share, DWORD access)
{
    if ((access & GENERIC_READ) && !(share & FILE_SHARE_READ))
        return false;
    if ((access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE))
        return false;
    return true;
}

// Looks up an OVERLAPPED's event: null when it names none, false when it names something else.
bool overlappedEvent(const OVERLAPPED* overlapped, std::shared_ptr<Event>& event)
{
    event.reset();
    if (!overlapped || !overlapped->hEvent)
        return true;
    event = findHandleAs<Event>(overlapped->hEvent);
    return event != nullptr;
}

HANDLE openInterface(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(disposition >= CREATE_NEW && disposition <= TRUNCATE_EXISTING ? ERROR_ACCESS_DENIED
                                                                                  : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    useRealDevices();
    std::shared_ptr<Connection> connection = findConnectionByPath(path);
    if (!connection) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD wanted = access & (GENERIC_READ | GENERIC_WRITE);
    auto file = std::make_shared<HidFile>(connection, wanted, share, (flags & FILE_FLAG_OVERLAPPED) != 0);
    {
        std::lock_guard<std::mutex> lock(waitLock());
        if (!connection->present) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Keyboards and mice: the system holds them, only attribute queries (access 0) get through.
        if (connection->exclusive && wanted) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        for (HidFile* other : connection->files) {
            if (!shareAllows(other->share, wanted) || !shareAllows(share, other->access)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        }
        connection->files.push_back(file.get());
    }
    // Outside the lock: a device may open its own node here. Listed already, so a second open
    // meanwhile sees this one's sharing.
    std::shared_ptr<devicebus::DeviceBehaviour> behaviour = connection->behaviour();
    const DWORD refused = behaviour ? behaviour->handleOpening(wanted) : DWORD(ERROR_FILE_NOT_FOUND);
    if (refused != ERROR_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(waitLock());
            auto& list = connection->files;
            list.erase(std::remove(list.begin(), list.end(), file.get()), list.end());
        }
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return insertHandle(file);
}

// The checks ReadFile and WriteFile share: the handle, the access it was opened with, the
// OVERLAPPED an overlapped handle needs, the buffer. Null, with the last error set, when one fails.
std::shared_ptr<HidFile> transferTarget(HANDLE handle, DWORD access, LPCVOID buffer, LPOVERLAPPED overlapped,
                                        LPDWORD count)
{
    auto file = findHandleAs<HidFile>(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (count)
        *count = 0;
    if (!(file->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (file->overlapped && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return nullptr;
    }
    return file;
}

// Queues a transfer that cannot complete yet, with waitLock() held by lock. An overlapped handle
// returns at once with ERROR_IO_PENDING; any other blocks until a report, a cancel or removal
// ends the transfer.
BOOL pendTransfer(HidFile& file, std::deque<std::shared_ptr<PendingIo>>& queue,
                  const std::shared_ptr<PendingIo>& io, std::unique_lock<std::mutex>& lock, LPDWORD count)
{
    if (io->overlapped) {
        io->overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
        io->overlapped->InternalHigh = 0;
    }
    if (io->event)
        io->event->resetLocked();
    file.signalled = false;
    queue.push_back(io);
    if (file.overlapped) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    waitCondition().wait(lock, [&] { return io->done; });
    lock.unlock();
    if (io->status != WINAPI_STATUS_SUCCESS) {
        SetLastError(errorFromStatus(io->status));
        return FALSE;
    }
    if (count)
        *count = io->bytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return openInterface(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return openInterface(fromLocal8Bit(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                         dwFlagsAndAttributes);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped)
{
    auto file = transferTarget(hFile, GENERIC_READ, lpBuffer, lpOverlapped, lpNumberOfBytesRead);
    if (!file)
        return FALSE;
    const DWORD reportLength = file->connection->profile.inputReportLength;
    if (reportLength == 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (nNumberOfBytesToRead < reportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::shared_ptr<Event> event;
    if (!overlappedEvent(lpOverlapped, event)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }

    auto read = std::make_shared<PendingIo>();
    read->overlapped = lpOverlapped;
    read->event = event;
    read->buffer = static_cast<uint8_t*>(lpBuffer);
    read->capacity = nNumberOfBytesToRead;
    read->thread = std::this_thread::get_id();

    std::unique_lock<std::mutex> lock(waitLock());
    // Closed by another thread since the lookup: the close has ended this read, or nothing ever would.
    if (file->closed) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    if (!file->connection->present) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (!file->reports.empty()) {
        std::vector<uint8_t> report = std::move(file->reports.front());
        file->reports.pop_front();
        file->complete(read, WINAPI_STATUS_SUCCESS, report.data(), report.size());
        lock.unlock();
        wakeWaiters();
        if (lpNumberOfBytesRead)
            *lpNumberOfBytesRead = read->bytes;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return pendTransfer(*file, file->pendingReads, read, lock, lpNumberOfBytesRead);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped)
{
    auto file = transferTarget(hFile, GENERIC_WRITE, lpBuffer, lpOverlapped, lpNumberOfBytesWritten);
    if (!file)
        return FALSE;
    const DWORD reportLength = file->connection->profile.outputReportLength;
    if (reportLength == 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The HID class driver takes exactly one output report per write.
    if (nNumberOfBytesToWrite != reportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::shared_ptr<Event> event;
    if (!overlappedEvent(lpOverlapped, event)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The report goes to the device from the bus's thread, as a real write waits for the
    // device to take it; an overlapped write therefore always pends.
    auto write = std::make_shared<PendingIo>();
    write->overlapped = lpOverlapped;
    write->event = event;
    write->capacity = nNumberOfBytesToWrite;
    write->thread = std::this_thread::get_id();
    const auto* bytes = static_cast<const uint8_t*>(lpBuffer);
    write->output.assign(bytes, bytes + nNumberOfBytesToWrite);
    std::unique_lock<std::mutex> lock(waitLock());
    if (file->closed) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    if (!file->connection->present) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    HidFile::scheduleWrite(file, write);
    return pendTransfer(*file, file->pendingWrites, write, lock, lpNumberOfBytesWritten);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait)
{
    auto file = findHandleAs<HidFile>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpOverlapped || !lpNumberOfBytesTransferred) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(waitLock());
    if (bWait)
        waitCondition().wait(lock, [&] { return !file->isPending(lpOverlapped); });
    const LONG status = static_cast<LONG>(static_cast<DWORD>(lpOverlapped->Internal));
    // Still pending, or never started on this handle: nothing to wait for here.
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    if (status != WINAPI_STATUS_SUCCESS) {
        SetLastError(errorFromStatus(status));
        return FALSE;
    }
    return TRUE;
}

// Only the calling thread's transfers, as on Windows.
BOOL WINAPI CancelIo(HANDLE hFile)
{
    auto file = findHandleAs<HidFile>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(waitLock());
        file->cancel([&](const PendingIo& io) { return io.thread == self; });
    }
    wakeWaiters();
    return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    auto file = findHandleAs<HidFile>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(waitLock());
        found = file->cancel([&](const PendingIo& io) { return !lpOverlapped || io.overlapped == lpOverlapped; });
    }
    wakeWaiters();
    if (!found) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
