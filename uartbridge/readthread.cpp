#include "readthread.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

ReadThread::ReadThread(QObject* readTarget, unsigned long intervalMs)
    : QThread(nullptr)
    , target(readTarget)
    , interval(intervalMs)
{
}

ReadThread::~ReadThread() = default;

void ReadThread::requestStop()
{
    {
        QMutexLocker lock(&wakeMutex);
        stop.store(true);
    }
    wake.wakeAll();
}

void ReadThread::run()
{
    // The flag is not cleared here: a stop requested before run() began still counts.
    while (!stop.load()) {
        if (target)
            QMetaObject::invokeMethod(target, "readData", Qt::AutoConnection);
        QMutexLocker lock(&wakeMutex);
        const QDeadlineTimer pause{qint64(interval)};
        // Until the pause is over or a stop comes; a wake-up without a stop waits on.
        while (!stop.load() && wake.wait(&wakeMutex, pause)) {
        }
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
    if (thread->wait(waitMs)) {
        delete thread;
        return true;
    }
    // A running QThread must not be destroyed; it goes once it has finished.
    qDebug("Failed to stop the ThreadTask.");
    return false;
}
