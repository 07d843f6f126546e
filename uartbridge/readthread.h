// SPDX-License-Identifier: MIT
// Paces the reading of the open bridge: posts readData() to its target every interval.
// The bridge itself is read on the target's thread.
#pragma once

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

class ReadThread : public QThread
{
    Q_OBJECT
public:
    static constexpr unsigned long DefaultInterval = 100; // ms between readData() calls

    explicit ReadThread(QObject* target, unsigned long intervalMs = DefaultInterval);
    ~ReadThread() override;

    // Any thread. Takes effect also when the thread has not started running yet.
    void requestStop();
    bool stopRequested() const { return stop.load(); }

    // Stops the thread and waits for it up to waitMs. When it has finished, the object is
    // deleted and true returned; otherwise "Failed to stop the ThreadTask." is logged, the
    // object deletes itself once the thread has finished, and false is returned.
    static bool stopAndRelease(ReadThread* thread, unsigned long waitMs);

protected:
    void run() override;

private:
    QObject* const target; // never changes; must outlive the running thread
    const unsigned long interval;
    std::atomic<bool> stop{false};
    std::mutex wakeMutex; // pairs with wake, so a stop cuts the pause short
    std::condition_variable wake;
};
