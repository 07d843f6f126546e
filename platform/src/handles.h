// SPDX-License-Identifier: MIT
// The stand-in's handle table and the one lock every wait sleeps on. Internal to winapi.
#pragma once

#include "winapi.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace winapi_impl {

// Anything a HANDLE can name. Waitable objects keep their signal state under waitLock().
class KernelObject
{
public:
    virtual ~KernelObject() = default;
    virtual bool isWaitable() const { return false; }
    // Both called with waitLock() held.
    virtual bool isSignalled() const { return false; }
    virtual void satisfyWait() {}
    // CloseHandle on the last handle; the object itself lives on while someone still holds it.
    virtual void onClose() {}
};

// One counter for every opaque value the layer hands out (kernel handles, device information
// sets, heaps, notification registrations), so that a value of one kind is never valid as another.
uintptr_t newUniqueValue();

// Handles are never reused within a process, so a stale handle is always refused.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findHandle(HANDLE handle);
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> findHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(findHandle(handle));
}

// Signal state changes happen under this lock, followed by wakeWaiters().
std::mutex& waitLock();
void wakeWaiters();
std::condition_variable& waitCondition();

class Event : public KernelObject
{
public:
    Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState) {}
    bool isWaitable() const override { return true; }
    bool isSignalled() const override { return m_signalled; }
    void satisfyWait() override
    {
        if (!m_manualReset)
            m_signalled = false;
    }
    void set();
    void reset();
    // With waitLock() held; the caller wakes the waiters afterwards.
    void setLocked() { m_signalled = true; }
    void resetLocked() { m_signalled = false; }

private:
    const bool m_manualReset;
    bool m_signalled; // guarded by waitLock()
};

// Sets the event named by an OVERLAPPED's hEvent, when it names one.
void setEventHandle(HANDLE event);

} // namespace winapi_impl
