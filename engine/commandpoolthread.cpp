// SPDX-License-Identifier: MIT
#include "commandpoolthread.h"

#include <QDebug>

#include "commandpool.h"
#include "threadjoin.h"

CommandPoolThread::CommandPoolThread(OnceCommandPool* once, LoopCommandPool* loop)
    : QThread(nullptr), oncePool(once), loopPool(loop)
{
    qRegisterMetaType<Command*>("Command*");
    stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    threadjoin::announceEnd(this);
}

CommandPoolThread::~CommandPoolThread()
{
    if (stopEvent)
        CloseHandle(stopEvent);
    if (replyEvent)
        CloseHandle(replyEvent);
}

void CommandPoolThread::signalReply()
{
    SetEvent(replyEvent);
}

bool CommandPoolThread::stop()
{
    stopRequested = true;
    stopFlag = true;
    SetEvent(stopEvent);
    if (!threadjoin::wait(this, m_stopTimeout)) {
        qDebug() << "Failed to stop the CommandPoolThread.";
        return false;
    }
    return true;
}

void CommandPoolThread::run()
{
    stopFlag = false;
    ResetEvent(stopEvent);
    ResetEvent(replyEvent);
    if (stopRequested)
        stopFlag = true;

    enum class Origin { None, Once, Loop };
    Command* command = nullptr;
    Origin origin = Origin::None;
    int retries = 0;
    const HANDLE handles[2] = {stopEvent, replyEvent};

    while (!stopFlag) {
        if (retries == 0) {
            command = nullptr;
            origin = Origin::None;
            if (!oncePool->isEmpty()) {
                command = oncePool->next();
                origin = Origin::Once;
            } else if (!loopPool->isEmpty()) {
                command = loopPool->next();
                origin = Origin::Loop;
            }
        }

        if (command) {
            emit nextCommand(command);
            if (command->needsReply()) {
                const DWORD result = WaitForMultipleObjects(2, handles, FALSE, m_replyTimeout);
                if (result == WAIT_OBJECT_0) {
                    stopFlag = true;
                    continue; // no pause on the way out
                }
                if (result == WAIT_OBJECT_0 + 1) {
                    retries = 0;
                } else if (++retries < MaxSends) {
                    continue; // the same command again, at once
                } else {
                    retries = 0; // given up
                }
            }
            if (origin == Origin::Once)
                oncePool->popFront();
        }

        QThread::msleep(m_pause);
    }
}
