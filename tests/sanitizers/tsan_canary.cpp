// SPDX-License-Identifier: MIT
// A deliberate data race between a QThread and the main thread. The TSan build runs it with
// the suite's own options and suppressions, and the test passes only when ThreadSanitizer
// reports it: a configuration that hides races on a QThread fails the test command.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

int unguarded = 0;                  // the race: written by both threads, no lock
std::atomic<bool> threadWrote{false}; // relaxed only, so it orders nothing for TSan

class CanaryThread : public QThread
{
protected:
    void run() override
    {
        ++unguarded;
        threadWrote.store(true, std::memory_order_relaxed);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CanaryThread thread;
    // The main thread's write runs in a slot called from Qt's event loop, so Qt frames lie
    // below both writes, as they do for every racing pair in the program's own threads.
    QTimer::singleShot(0, &app, [&] {
        thread.start();
        while (!threadWrote.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        ++unguarded;
        thread.wait();
        app.quit();
    });
    app.exec();
    std::printf("canary finished without a report, counter %d\n", unguarded);
    return 0;
}
