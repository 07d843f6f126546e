// SPDX-License-Identifier: MIT
// CPU seconds the pacing thread uses over a run, with both pools empty and with a poll
// that is never answered. Usage: bench_pacing [seconds per scenario, default 10]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>

#include "commandpool.h"
#include "commandpoolthread.h"

namespace {

struct Result
{
    double cpuSeconds;
    double wallSeconds;
    int commands;
};

Result runScenario(bool withPoll, int seconds)
{
    OnceCommandPool once;
    LoopCommandPool loop;
    if (withPoll)
        loop.add(new Command(QByteArray("\xAB\xCD\x03\x5E\x01\xD9", 6), true, QVariant(0)));
    CommandPoolThread thread(&once, &loop);
    std::atomic<bool> haveClock{false};
    clockid_t threadClock{};
    QObject::connect(
        &thread, &QThread::started, &thread,
        [&] {
            pthread_getcpuclockid(pthread_self(), &threadClock);
            haveClock = true;
        },
        Qt::DirectConnection);
    int commands = 0;
    QObject::connect(&thread, &CommandPoolThread::nextCommand, qApp, [&](Command*) { ++commands; });

    QElapsedTimer wall;
    wall.start();
    thread.start(QThread::TimeCriticalPriority);
    timespec cpu{};
    QTimer::singleShot(seconds * 1000, [&] {
        if (haveClock)
            clock_gettime(threadClock, &cpu);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const double wallSeconds = wall.elapsed() / 1000.0;
    thread.stop();
    QCoreApplication::processEvents();
    return {cpu.tv_sec + cpu.tv_nsec / 1e9, wallSeconds, commands};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    for (bool withPoll : {false, true}) {
        const Result r = runScenario(withPoll, seconds);
        std::printf("pacing thread, %-24s: %.4f CPU s over %.1f s wall (%.4f %% of a core), %d commands\n",
                    withPoll ? "poll never answered" : "both pools empty", r.cpuSeconds, r.wallSeconds,
                    100.0 * r.cpuSeconds / r.wallSeconds, r.commands);
    }
    return 0;
}
