// SPDX-License-Identifier: MIT
#include "handles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

namespace winapi_impl {
namespace {

struct HandleTable
{
    std::mutex mutex; // guards objects
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

std::atomic<uintptr_t> nextValue{0x100};

HandleTable& table()
{
    static HandleTable* t = new HandleTable; // never destroyed: handles may be closed during exit
    return *t;
}

thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

uintptr_t newUniqueValue()
{
    return nextValue.fetch_add(4);
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object)
{
    const uintptr_t value = newUniqueValue();
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findHandle(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

std::mutex& waitLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& waitCondition()
{
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

namespace {

// A thread inside WaitForMultipleObjects sleeps on a condition of its own and is woken only when
// what it waits for is signalled: with one thread per open device, waking every waiter for every
// report costs each cable a share that grows with the number of cables.
struct ObjectWaiter
{
    std::condition_variable wake;
    const std::vector<std::shared_ptr<KernelObject>>* objects = nullptr;
    bool all = false;

    // With waitLock() held.
    bool ready() const
    {
        for (const auto& o : *objects)
            if (o->isSignalled() != all)
                return !all;
        return all;
    }
};

// Guarded by waitLock().
std::vector<ObjectWaiter*>& objectWaiters()
{
    static auto* waiters = new std::vector<ObjectWaiter*>;
    return *waiters;
}

} // namespace

void wakeWaiters()
{
    // The other waits (a transfer done, a thread resumed) share the one condition.
    waitCondition().notify_all();
    std::lock_guard<std::mutex> lock(waitLock());
    for (ObjectWaiter* w : objectWaiters())
        if (w->ready())
            w->wake.notify_one();
}

void Event::set()
{
    {
        std::lock_guard<std::mutex> lock(waitLock());
        m_signalled = true;
    }
    wakeWaiters();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(waitLock());
    m_signalled = false;
}

void setEventHandle(HANDLE event)
{
    if (auto e = findHandleAs<Event>(event))
        e->set();
}

} // namespace winapi_impl

using namespace winapi_impl;

extern "C" {

DWORD WINAPI GetLastError(void)
{
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    std::shared_ptr<KernelObject> object = removeHandle(hObject);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->onClose();
    return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    if (lpName && *lpName) {
        // Named events are not part of what this system uses.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(attributes, bManualReset, bInitialState, nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    auto event = findHandleAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto event = findHandleAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->reset();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = findHandle(lpHandles[i]);
        if (!object || !object->isWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of a list that names one object twice is refused, as on Windows.
        if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    std::unique_lock<std::mutex> lock(waitLock());
    ObjectWaiter self;
    self.objects = &objects;
    self.all = bWaitAll != FALSE;
    objectWaiters().push_back(&self);
    // Destroyed before the lock is released, on every return.
    struct Leave
    {
        ObjectWaiter* waiter;
        ~Leave()
        {
            auto& list = objectWaiters();
            list.erase(std::find(list.begin(), list.end(), waiter));
        }
    } leave{&self};
    for (;;) {
        if (bWaitAll) {
            bool all = true;
            for (const auto& o : objects)
                all = all && o->isSignalled();
            if (all) {
                for (const auto& o : objects)
                    o->satisfyWait();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < nCount; ++i) {
                if (objects[i]->isSignalled()) {
                    objects[i]->satisfyWait();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (dwMilliseconds == 0 || (dwMilliseconds != INFINITE && Clock::now() >= deadline))
            return WAIT_TIMEOUT;
        if (dwMilliseconds == INFINITE)
            self.wake.wait(lock);
        else
            self.wake.wait_until(lock, deadline);
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

} // extern "C"
