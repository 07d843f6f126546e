// SPDX-License-Identifier: MIT
#include "clock.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sim {

namespace {

class Clock
{
public:
    void post(SteadyTime due, std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_events.emplace(std::make_pair(due, m_sequence++), std::move(fn));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    // At exit nothing may run into libraries that are being torn down.
    void stop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_events.clear();
        m_wake.notify_one();
        m_idle.wait(lock, [this] { return !m_running; });
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
            lock.unlock();
            m_thread.join();
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_events.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_events.begin();
            // A copy: the event may be gone (stop, or an earlier one posted) while we wait.
            const SteadyTime due = first->first.first;
            if (due > std::chrono::steady_clock::now()) {
                m_wake.wait_until(lock, due);
                continue;
            }
            std::function<void()> fn = std::move(first->second);
            m_events.erase(first);
            m_running = true;
            lock.unlock();
            fn();
            fn = nullptr;
            lock.lock();
            m_running = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake, m_idle;
    std::map<std::pair<SteadyTime, unsigned long long>, std::function<void()>> m_events;
    unsigned long long m_sequence = 0;
    bool m_stopping = false;
    bool m_running = false;
    std::thread m_thread;
};

Clock& theClock()
{
    // Never destroyed: events may still be posted while other statics go away.
    static Clock* clock = [] {
        auto* c = new Clock;
        std::atexit([] { theClock().stop(); });
        return c;
    }();
    return *clock;
}

} // namespace

void postAt(SteadyTime due, std::function<void()> fn)
{
    theClock().post(due, std::move(fn));
}

} // namespace sim
