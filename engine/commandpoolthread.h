// SPDX-License-Identifier: MIT
// The pacing thread: one command at a time, one-shot commands first, a reply wait and a gap.
#pragma once

#include <QThread>
#include <atomic>

#include "winapi.h"

class Command;
class LoopCommandPool;
class OnceCommandPool;

class CommandPoolThread : public QThread
{
    Q_OBJECT
public:
    static constexpr DWORD DefaultReplyTimeout = 5000; // ms
    static constexpr unsigned long DefaultPause = 100;  // ms
    static constexpr int MaxSends = 3;
    static constexpr unsigned long StopTimeout = 3000; // ms

    CommandPoolThread(OnceCommandPool* once, LoopCommandPool* loop);
    ~CommandPoolThread() override;

    // Call before start(); tests shorten the rhythm with them.
    void setReplyTimeout(DWORD ms) { m_replyTimeout = ms; }
    void setPause(unsigned long ms) { m_pause = ms; }
    void setStopTimeout(unsigned long ms) { m_stopTimeout = ms; }
    DWORD replyTimeout() const { return m_replyTimeout; }
    unsigned long pause() const { return m_pause; }

    // Tells the thread the reply to the current command has arrived (any thread).
    void signalReply();
    // Sets the stop flag and event and waits up to the stop time-out (StopTimeout) for run() to end.
    // Returns whether it ended in time.
    bool stop();

signals:
    void nextCommand(Command* command);

protected:
    void run() override;

private:
    OnceCommandPool* oncePool;
    LoopCommandPool* loopPool;
    std::atomic<bool> stopFlag{true};
    std::atomic<bool> stopRequested{false}; // set by stop(), never cleared: a stop before run() starts still counts
    HANDLE stopEvent = nullptr;
    HANDLE replyEvent = nullptr;
    std::atomic<DWORD> m_replyTimeout{DefaultReplyTimeout};
    std::atomic<unsigned long> m_pause{DefaultPause};
    unsigned long m_stopTimeout = StopTimeout;
};
