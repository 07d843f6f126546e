// SPDX-License-Identifier: MIT
// The bus's own thread: it gives written reports to their devices and completes cancelled
// transfers, so that neither happens inside the call that started it, as on Windows.
#include "bus.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace winapi_impl {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a caller who does not wait for a cancelled transfer has moved on when it
// completes; short enough that a read timeout hardly grows.
constexpr std::chrono::milliseconds cancelLatency(1);

struct Entry
{
    std::shared_ptr<HidFile> file;
    std::shared_ptr<PendingIo> io;
    Clock::time_point due;
};

// Everything here is guarded by waitLock().
struct Completions
{
    std::condition_variable wake;
    std::deque<Entry> cancels; // in due order
    std::deque<Entry> writes;  // in the order written
    bool held = false;
    bool started = false;
};

Completions& completions()
{
    static Completions* c = new Completions; // never destroyed: the thread outlives statics
    return *c;
}

// With the lock held. The first queued write whose device takes reports now; stale entries
// (cancelled, or completed by a close or a removal) are dropped on the way.
bool takeWrite(Completions& c, Entry& entry)
{
    for (auto it = c.writes.begin(); it != c.writes.end();) {
        if (it->io->done || it->io->cancelled) {
            it = c.writes.erase(it);
            continue;
        }
        if (it->file->connection->writesStalled) {
            ++it;
            continue;
        }
        entry = std::move(*it);
        c.writes.erase(it);
        return true;
    }
    return false;
}

void run()
{
    Completions& c = completions();
    std::unique_lock<std::mutex> lock(waitLock());
    for (;;) {
        if (c.held) {
            c.wake.wait(lock);
            continue;
        }
        bool completed = false;
        const auto now = Clock::now();
        while (!c.cancels.empty() && c.cancels.front().due <= now) {
            Entry entry = std::move(c.cancels.front());
            c.cancels.pop_front();
            entry.file->forget(entry.io);
            if (!entry.io->done)
                entry.file->complete(entry.io, WINAPI_STATUS_CANCELLED, nullptr, 0);
            completed = true;
        }
        Entry write;
        if (takeWrite(c, write)) {
            write.io->inFlight = true;
            lock.unlock();
            if (completed)
                wakeWaiters();
            // Outside the lock: the device may answer at once through its sink.
            std::shared_ptr<devicebus::DeviceBehaviour> behaviour = write.file->connection->behaviour();
            const bool ok = behaviour
                && behaviour->outputReport(devicebus::OutputChannel::Interrupt, write.io->output.data(),
                                           write.io->output.size());
            // Asked at once, on this thread, as the behaviour keeps it.
            const LONG failure = ok ? WINAPI_STATUS_SUCCESS
                                    : behaviour ? statusFromError(failureOf(*behaviour))
                                                : WINAPI_STATUS_DEVICE_NOT_CONNECTED;
            lock.lock();
            // A close or a removal may have ended it meanwhile.
            if (!write.io->done) {
                write.file->forget(write.io);
                write.file->complete(write.io, failure, nullptr, ok ? write.io->output.size() : 0);
            }
            lock.unlock();
            wakeWaiters();
            lock.lock();
            continue;
        }
        if (completed) {
            lock.unlock();
            wakeWaiters();
            lock.lock();
            continue;
        }
        if (c.cancels.empty())
            c.wake.wait(lock);
        else
            c.wake.wait_until(lock, c.cancels.front().due);
    }
}

// With the lock held.
void startThread(Completions& c)
{
    if (c.started)
        return;
    c.started = true;
    std::thread(run).detach();
}

} // namespace

void HidFile::scheduleWrite(std::shared_ptr<HidFile> file, std::shared_ptr<PendingIo> io)
{
    Completions& c = completions();
    startThread(c);
    c.writes.push_back({std::move(file), std::move(io), Clock::now()});
    c.wake.notify_one();
}

void HidFile::scheduleCancellation(std::shared_ptr<HidFile> file, std::shared_ptr<PendingIo> io)
{
    Completions& c = completions();
    startThread(c);
    c.cancels.push_back({std::move(file), std::move(io), Clock::now() + cancelLatency});
    c.wake.notify_one();
}

void wakeCompletions()
{
    completions().wake.notify_one();
}

bool completionsHeld()
{
    return completions().held;
}

} // namespace winapi_impl

namespace devicebus {

void holdCompletions(bool held)
{
    {
        std::lock_guard<std::mutex> lock(winapi_impl::waitLock());
        winapi_impl::completions().held = held;
    }
    winapi_impl::completions().wake.notify_one();
}

} // namespace devicebus
