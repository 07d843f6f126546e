// SPDX-License-Identifier: MIT
// Critical sections, private heaps, threads, tick counts and debugger output.
#include "handles.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>

namespace winapi_impl {
namespace {

// A critical section's state lives behind DebugInfo. Windows lets a thread that does not own
// the section corrupt it by leaving; here such a leave is ignored.
struct Section
{
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{};
    std::atomic<bool> owned{false};
    long recursion = 0; // touched by the owner only
};

Section* sectionOf(LPCRITICAL_SECTION section)
{
    return section ? static_cast<Section*>(section->DebugInfo) : nullptr;
}

bool ownedBySelf(const Section* s)
{
    return s->owned.load() && pthread_equal(s->owner.load(), pthread_self());
}

struct Heap
{
    std::mutex mutex; // guards blocks and used, whatever HEAP_NO_SERIALIZE says
    std::unordered_map<void*, SIZE_T> blocks;
    SIZE_T maximum = 0; // 0: growable
    SIZE_T used = 0;
    bool serialized = true; // false: created with HEAP_NO_SERIALIZE, the caller serialises
    std::atomic<int> callers{0};

    ~Heap()
    {
        for (auto& block : blocks)
            std::free(block.first);
    }
};

struct HeapTable
{
    std::mutex mutex; // guards heaps
    std::unordered_map<uintptr_t, std::shared_ptr<Heap>> heaps;
};

HeapTable& heapTable()
{
    static HeapTable* t = new HeapTable;
    return *t;
}

std::shared_ptr<Heap> findHeap(HANDLE handle)
{
    HeapTable& t = heapTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.heaps.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.heaps.end() ? nullptr : it->second;
}

// A heap without serialisation used by two threads at once corrupts itself on Windows, maybe
// much later; here it stops the process at the call that overlapped.
class HeapCall
{
public:
    HeapCall(Heap& heap, const char* function) : m_heap(heap)
    {
        if (heap.serialized)
            return;
        if (heap.callers.fetch_add(1) != 0) {
            std::fprintf(stderr,
                         "winapi: %s on a heap created with HEAP_NO_SERIALIZE while another thread is using "
                         "it; its callers must serialise every use\n",
                         function);
            std::abort();
        }
        // Gives a second caller the time to overlap, so that a missing lock shows.
        std::this_thread::yield();
    }
    ~HeapCall()
    {
        if (!m_heap.serialized)
            m_heap.callers.fetch_sub(1);
    }
    HeapCall(const HeapCall&) = delete;
    HeapCall& operator=(const HeapCall&) = delete;

private:
    Heap& m_heap;
};

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

class Thread : public KernelObject
{
public:
    bool isWaitable() const override { return true; }
    bool isSignalled() const override { return finished; }

    // Guarded by waitLock().
    bool finished = false;
    bool resumed = true;
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
};

} // namespace
} // namespace winapi_impl

using namespace winapi_impl;

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount)
{
    if (!lpCriticalSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* section = new Section;
    pthread_mutex_init(&section->mutex, nullptr);
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->DebugInfo = section;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Section* s = sectionOf(lpCriticalSection);
    if (!s)
        return;
    if (ownedBySelf(s)) {
        ++s->recursion;
        return;
    }
    pthread_mutex_lock(&s->mutex);
    s->owner = pthread_self();
    s->owned = true;
    s->recursion = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Section* s = sectionOf(lpCriticalSection);
    if (!s)
        return FALSE;
    if (ownedBySelf(s)) {
        ++s->recursion;
        return TRUE;
    }
    if (pthread_mutex_trylock(&s->mutex) != 0)
        return FALSE;
    s->owner = pthread_self();
    s->owned = true;
    s->recursion = 1;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Section* s = sectionOf(lpCriticalSection);
    if (!s || !ownedBySelf(s))
        return;
    if (--s->recursion > 0)
        return;
    s->owned = false;
    pthread_mutex_unlock(&s->mutex);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Section* s = sectionOf(lpCriticalSection);
    if (!s)
        return;
    pthread_mutex_destroy(&s->mutex);
    delete s;
    lpCriticalSection->DebugInfo = nullptr;
}

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize)
{
    if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto heap = std::make_shared<Heap>();
    heap->maximum = dwMaximumSize;
    heap->serialized = !(flOptions & HEAP_NO_SERIALIZE);
    const uintptr_t value = newUniqueValue();
    HeapTable& t = heapTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.heaps.emplace(value, std::move(heap));
    return reinterpret_cast<HANDLE>(value);
}

HANDLE WINAPI GetProcessHeap(void)
{
    static HANDLE processHeap = HeapCreate(0, 0, 0);
    return processHeap;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap)
{
    const HANDLE processHeap = GetProcessHeap();
    std::shared_ptr<Heap> heap;
    {
        HeapTable& t = heapTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.heaps.find(reinterpret_cast<uintptr_t>(hHeap));
        if (it == t.heaps.end() || hHeap == processHeap) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        heap = it->second;
        HeapCall call(*heap, "HeapDestroy");
        t.heaps.erase(it);
    }
    return TRUE; // the blocks go with the last reference
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    std::shared_ptr<Heap> heap = findHeap(hHeap);
    if (!heap)
        return nullptr;
    HeapCall call(*heap, "HeapAlloc");
    std::lock_guard<std::mutex> lock(heap->mutex);
    if (heap->maximum != 0 && (dwBytes > heap->maximum || heap->used > heap->maximum - dwBytes))
        return nullptr;
    const SIZE_T size = dwBytes ? dwBytes : 1;
    void* block = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
    if (!block)
        return nullptr;
    heap->blocks.emplace(block, dwBytes);
    heap->used += dwBytes;
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
    (void)dwFlags;
    std::shared_ptr<Heap> heap = findHeap(hHeap);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpMem)
        return TRUE;
    HeapCall call(*heap, "HeapFree");
    std::lock_guard<std::mutex> lock(heap->mutex);
    auto it = heap->blocks.find(lpMem);
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    heap->used -= it->second;
    heap->blocks.erase(it);
    std::free(lpMem);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem)
{
    (void)dwFlags;
    std::shared_ptr<Heap> heap = findHeap(hHeap);
    if (!heap)
        return static_cast<SIZE_T>(-1);
    HeapCall call(*heap, "HeapSize");
    std::lock_guard<std::mutex> lock(heap->mutex);
    auto it = heap->blocks.find(const_cast<LPVOID>(lpMem));
    return it == heap->blocks.end() ? static_cast<SIZE_T>(-1) : it->second;
}

DWORD WINAPI GetCurrentThreadId(void)
{
    if (currentThreadId == 0)
        currentThreadId = nextThreadId.fetch_add(1);
    return currentThreadId;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId)
{
    (void)lpThreadAttributes;
    (void)dwStackSize;
    if (!lpStartAddress || (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    thread->id = nextThreadId.fetch_add(1);
    thread->resumed = !(dwCreationFlags & CREATE_SUSPENDED);
    try {
        std::thread([thread, lpStartAddress, lpParameter] {
            currentThreadId = thread->id;
            {
                std::unique_lock<std::mutex> lock(waitLock());
                waitCondition().wait(lock, [&] { return thread->resumed; });
            }
            const DWORD exitCode = lpStartAddress(lpParameter);
            {
                std::lock_guard<std::mutex> lock(waitLock());
                thread->exitCode = exitCode;
                thread->finished = true;
            }
            wakeWaiters();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId)
        *lpThreadId = thread->id;
    return insertHandle(thread);
}

DWORD WINAPI ResumeThread(HANDLE hThread)
{
    auto thread = findHandleAs<Thread>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard<std::mutex> lock(waitLock());
        previous = thread->resumed ? 0 : 1;
        thread->resumed = true;
    }
    wakeWaiters();
    return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto thread = findHandleAs<Thread>(hThread);
    if (!thread || !lpExitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(waitLock());
    *lpExitCode = thread->exitCode;
    return TRUE;
}

BOOL WINAPI SwitchToThread(void)
{
    std::this_thread::yield();
    return TRUE;
}

ULONGLONG WINAPI GetTickCount64(void)
{
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD WINAPI GetTickCount(void)
{
    return static_cast<DWORD>(GetTickCount64());
}

// Defined (as non-zero) by a program whose standard error is its user interface, such as the
// command-line logger: it has no debugger listening, and Windows then drops this output too.
extern "C" __attribute__((weak)) const int winapi_no_debugger;

static bool debuggerAbsent()
{
    return &winapi_no_debugger && winapi_no_debugger;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (debuggerAbsent())
        return;
    if (lpOutputString)
        std::fputs(lpOutputString, stderr);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (!lpOutputString || debuggerAbsent())
        return;
    std::string text;
    for (const WCHAR* p = lpOutputString; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    std::fputs(text.c_str(), stderr);
}

} // extern "C"
