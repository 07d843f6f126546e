// SPDX-License-Identifier: MIT
// The reader thread on its own: it paces readData() on its target's thread, a stop cuts
// its pause short or comes before it runs, and a thread that outlives the wait deletes
// itself once finished.
#include <QtTest>

#include <QElapsedTimer>
#include <QSemaphore>
#include <atomic>

#include "readthread.h"

namespace {

class Target : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> calls{0};
    std::atomic<bool> offThread{false};
    QThread* home = nullptr;
    QSemaphore* gate = nullptr; // when set, each call waits for one release

    Q_INVOKABLE void readData()
    {
        if (QThread::currentThread() != home)
            offThread = true;
        ++calls;
        if (gate)
            gate->acquire();
    }
};

} // namespace

class TestReadThread : public QObject
{
    Q_OBJECT

private slots:
    void pacesOnTheTargetsThread();
    void stopCutsThePauseShort();
    void stopBeforeRunIsKept();
    void threadThatOutlivesTheWaitDeletesItself();
    void defaultInterval();
};

void TestReadThread::pacesOnTheTargetsThread()
{
    Target target;
    target.home = QThread::currentThread();
    auto* thread = new ReadThread(&target, 20);
    QElapsedTimer clock;
    clock.start();
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(target.calls >= 4, 5000);
    // Four calls are three pauses apart.
    QVERIFY2(clock.elapsed() >= 55, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(ReadThread::stopAndRelease(thread, 3000));
    QVERIFY(!target.offThread);
    // Calls posted before the stop may still arrive; none after them.
    QCoreApplication::processEvents();
    const int calls = target.calls;
    QTest::qWait(60);
    QCOMPARE(target.calls.load(), calls);
}

void TestReadThread::stopCutsThePauseShort()
{
    Target target;
    target.home = QThread::currentThread();
    auto* thread = new ReadThread(&target, 60000);
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(target.calls.load(), 1, 5000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(ReadThread::stopAndRelease(thread, 10000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestReadThread::stopBeforeRunIsKept()
{
    Target target;
    target.home = QThread::currentThread();
    QPointer<ReadThread> thread(new ReadThread(&target, 10));
    thread->requestStop();
    thread->start();
    QVERIFY(thread->wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(target.calls.load(), 0);
    QVERIFY(ReadThread::stopAndRelease(thread, 0));
    QVERIFY(thread.isNull());

    // Stopped right after start, before the new thread had a chance to run: no lost stop.
    for (int i = 0; i < 20; ++i) {
        auto* quick = new ReadThread(&target, 60000);
        quick->start();
        QVERIFY(ReadThread::stopAndRelease(quick, 10000));
    }
}

void TestReadThread::threadThatOutlivesTheWaitDeletesItself()
{
    // A target living in the reader thread is called directly, so it can hold the thread.
    QSemaphore gate;
    auto* target = new Target;
    target->gate = &gate;
    QPointer<ReadThread> thread(new ReadThread(target, 10));
    target->home = thread;
    target->moveToThread(thread);
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(target->calls.load(), 1, 5000);

    QTest::ignoreMessage(QtDebugMsg, "Failed to stop the ThreadTask.");
    QVERIFY(!ReadThread::stopAndRelease(thread, 20));
    QVERIFY(!thread.isNull());
    QVERIFY(thread->isRunning());
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 5000);
    QCOMPARE(target->calls.load(), 1);
    delete target;
}

void TestReadThread::defaultInterval()
{
    QCOMPARE(ReadThread::DefaultInterval, 100ul);
}

QTEST_MAIN(TestReadThread)
#include "tst_readthread.moc"
