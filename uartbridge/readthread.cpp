// SPDX-License-Identifier: MIT
#include "readthread.h"

#include <QDebug>

#include <chrono>

#include "threadjoin.h"

ReadThread::ReadThread(QObject* readTarget, unsigned long intervalMs)
    : QThread(nullptr)
    , target(readTarget)
    , interval(intervalMs)
{
    threadjoin::announceEnd(this);
}

ReadThread::~ReadThread() = default;

void ReadThread::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        stop.store(true);
    }
    wake.notify_all();
}

void ReadThread::run()
{
    // The flag is not cleared here: a stop requested before run() began still counts.
    while (!stop.load()) {
        if (target)
            QMetaObject::invokeMethod(target, "readData", Qt::AutoConnection);
        std::unique_lock<std::mutex> lock(wakeMutex);
        // Until the pause is over or a stop comes; a wake-up without a stop waits on.
        wake.wait_for(lock, std::chrono::milliseconds(interval), [this] { return stop.load(); });
    }
}

bool ReadThread::stopAndRelease(ReadThread* thread, unsigned long waitMs)
{
    if (!thread)
        return true;
    // Connected before the stop, so a thread that finishes after the wait ran out cannot
    // slip past it; a delete below drops the queued call with the object.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->requestStop();
    if (threadjoin::wait(thread, waitMs)) {
        delete thread;
        return true;
    }
    // A running QThread must not be destroyed; it goes once it has finished.
    qDebug("Failed to stop the ThreadTask.");
    return false;
}
