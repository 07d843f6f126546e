// SPDX-License-Identifier: MIT
// The pacing thread's rhythm, with shortened times, and the lifetime of one-shot commands.
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "commandpool.h"
#include "commandpoolthread.h"

namespace {

Command* cmd(const char* text, bool needsReply = true)
{
    return new Command(QByteArray(text), needsReply, QVariant(0));
}

// Lives on the test's (GUI) thread and copies every command it is handed, as the driver does.
// Each entry's time is when the pacing thread sent it, not when the GUI thread got to it, so the
// gaps show the thread's rhythm however late a loaded machine delivers.
class Recorder : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QByteArray bytes;
        qint64 ms;
    };
    QList<Entry> seen;
    QElapsedTimer clock;
    std::function<void(const QByteArray&)> onCommand;

    Recorder() { clock.start(); }
    // On the pacing thread, as it sends.
    void stamp()
    {
        QMutexLocker lock(&m_sentMutex);
        m_sent.append(clock.elapsed());
    }
    QByteArray sequence() const
    {
        QByteArray s;
        for (const Entry& e : seen)
            s += e.bytes;
        return s;
    }

public slots:
    void take(Command* command)
    {
        qint64 sent;
        {
            QMutexLocker lock(&m_sentMutex);
            sent = m_sent.value(seen.size(), -1);
        }
        seen.append({command->bytes(), sent});
        if (onCommand)
            onCommand(command->bytes());
    }

private:
    QMutex m_sentMutex; // guards m_sent
    QVector<qint64> m_sent;
};

struct Rig
{
    OnceCommandPool once;
    LoopCommandPool loop;
    Recorder recorder;
    std::unique_ptr<CommandPoolThread> thread;

    Rig(DWORD timeout, unsigned long pause)
    {
        thread.reset(new CommandPoolThread(&once, &loop));
        thread->setReplyTimeout(timeout);
        thread->setPause(pause);
        Recorder* r = &recorder;
        QObject::connect(thread.get(), &CommandPoolThread::nextCommand, thread.get(), [r](Command*) { r->stamp(); },
                         Qt::DirectConnection);
        QObject::connect(thread.get(), &CommandPoolThread::nextCommand, &recorder, &Recorder::take);
    }
    ~Rig()
    {
        if (thread->isRunning())
            thread->stop();
    }
    void replyToEverything()
    {
        CommandPoolThread* t = thread.get();
        recorder.onCommand = [t](const QByteArray&) { t->signalReply(); };
    }
    bool waitForCount(int n, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return recorder.seen.size() >= n; }, ms);
    }
};

} // namespace

class TestCommandPoolThread : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        OnceCommandPool once;
        LoopCommandPool loop;
        CommandPoolThread thread(&once, &loop);
        QCOMPARE(thread.replyTimeout(), DWORD(5000));
        QCOMPARE(thread.pause(), 100ul);
        QVERIFY(!thread.parent());
        QCOMPARE(QString::fromLatin1(thread.metaObject()->className()), QStringLiteral("CommandPoolThread"));
        QVERIFY(thread.metaObject()->indexOfSignal("nextCommand(Command*)") >= 0);
    }

    void oneShotBeforeLoopInOrder()
    {
        Rig rig(2000, 5);
        rig.loop.add(cmd("P"));
        rig.thread->start(QThread::TimeCriticalPriority);
        QVERIFY(rig.waitForCount(1)); // a poll is outstanding
        rig.once.add(cmd("A"));
        rig.once.add(cmd("B"));
        rig.replyToEverything();
        rig.thread->signalReply(); // answers the first poll
        QVERIFY(rig.waitForCount(5));
        QVERIFY(rig.thread->stop());
        QCOMPARE(rig.recorder.sequence().left(5), QByteArray("PABPP"));
        QVERIFY(rig.once.isEmpty());
        QCOMPARE(rig.loop.count(), 1);
    }

    void unansweredOneShotSentThreeTimesThenDropped()
    {
        Rig rig(60, 120);
        rig.once.add(cmd("A"));
        rig.loop.add(cmd("P"));
        rig.thread->start();
        QVERIFY(rig.waitForCount(4));
        QVERIFY(rig.thread->stop());
        const auto& s = rig.recorder.seen;
        QCOMPARE(rig.recorder.sequence().left(4), QByteArray("AAAP"));
        QVERIFY(rig.once.isEmpty());
        // Resends follow the time-out without the pause; the pause comes only after giving up.
        QVERIFY2(s[1].ms - s[0].ms >= 50, QByteArray::number(s[1].ms - s[0].ms));
        QVERIFY2(s[2].ms - s[1].ms >= 50, QByteArray::number(s[2].ms - s[1].ms));
        QVERIFY2(s[3].ms - s[2].ms >= 60 + 110, QByteArray::number(s[3].ms - s[2].ms));
    }

    void unansweredPollStaysInLoop()
    {
        Rig rig(30, 10);
        rig.loop.add(cmd("P"));
        rig.thread->start();
        QVERIFY(rig.waitForCount(5));
        QVERIFY(rig.thread->stop());
        QCOMPARE(rig.recorder.sequence().left(5), QByteArray("PPPPP"));
        QCOMPARE(rig.loop.count(), 1);
    }

    void stopDuringWaitEndsAtOnceWithoutPause()
    {
        // Default 5 s time-out; a pause of 3 s would show if stop went through it.
        Rig rig(CommandPoolThread::DefaultReplyTimeout, 3000);
        rig.once.add(cmd("A"));
        rig.thread->start();
        QVERIFY(rig.waitForCount(1));
        QElapsedTimer t;
        t.start();
        QVERIFY(rig.thread->stop());
        QVERIFY2(t.elapsed() < 1500, QByteArray::number(t.elapsed()));
        QVERIFY(rig.thread->isFinished());
        QCOMPARE(rig.once.count(), 1); // stopped mid-wait: the command stays queued
    }

    void replyDuringPauseEndsNextWaitAtOnce()
    {
        Rig rig(3000, 200);
        rig.loop.add(cmd("P"));
        CommandPoolThread* t = rig.thread.get();
        int n = 0;
        rig.recorder.onCommand = [&n, t](const QByteArray&) {
            if (++n == 1) {
                t->signalReply();
                // A second frame for the same poll arrives while the thread pauses.
                QTimer::singleShot(80, [t] { t->signalReply(); });
            }
        };
        rig.thread->start();
        QVERIFY(rig.waitForCount(3, 2500));
        QVERIFY(rig.thread->stop());
        const auto& s = rig.recorder.seen;
        // Without the pending reply the third poll would come 3 s after the second.
        QVERIFY2(s[2].ms - s[1].ms < 1500, QByteArray::number(s[2].ms - s[1].ms));
        QVERIFY(s[2].ms - s[1].ms >= 190);
    }

    void leftoverSignalsFromBeforeRunDoNotCount()
    {
        Rig rig(300, 10);
        rig.loop.add(cmd("P"));
        rig.thread->signalReply(); // before start: reset by run()
        rig.thread->start();
        QVERIFY(rig.waitForCount(2, 3000));
        QVERIFY(rig.thread->stop());
        QVERIFY2(rig.recorder.seen[1].ms - rig.recorder.seen[0].ms >= 280,
                 QByteArray::number(rig.recorder.seen[1].ms - rig.recorder.seen[0].ms));
    }

    void emptyPoolsSendNothingAndStopQuickly()
    {
        Rig rig(1000, 10);
        rig.thread->start();
        QTest::qWait(100);
        QVERIFY(rig.recorder.seen.isEmpty());
        QElapsedTimer t;
        t.start();
        QVERIFY(rig.thread->stop());
        QVERIFY(t.elapsed() < 500);
    }

    void commandWithoutReplyIsNotAwaited()
    {
        Rig rig(5000, 10);
        rig.once.add(cmd("A", false));
        rig.once.add(cmd("B", false));
        rig.loop.add(cmd("P", false));
        rig.thread->start();
        QVERIFY(rig.waitForCount(4, 2000)); // would take 15 s if each were awaited
        QVERIFY(rig.thread->stop());
        QCOMPARE(rig.recorder.sequence().left(4), QByteArray("ABPP"));
    }

    void givenUpCommandsStayValidForQueuedCalls()
    {
        // The GUI thread is busy while the pacing thread hands out, retries and gives up many
        // one-shot commands; the queued calls that carry them run afterwards (ASan/TSan check this).
        Rig rig(1, 0);
        const int count = 30;
        for (int i = 0; i < count; ++i)
            rig.once.add(cmd(QByteArray::number(i).constData()));
        rig.thread->start();
        QVERIFY(QTest::qWaitFor([&] { return rig.once.isEmpty(); }, 10000) || rig.once.isEmpty());
        QThread::msleep(20);
        QVERIFY(rig.thread->stop());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(rig.recorder.seen.size(), 3 * count);
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                QCOMPARE(rig.recorder.seen[3 * i + k].bytes, QByteArray::number(i));
    }

    void stopTimeoutIsReported()
    {
        // A receiver that holds the thread inside its emission keeps it from stopping in time.
        OnceCommandPool once;
        LoopCommandPool loop;
        loop.add(cmd("P"));
        Recorder recorder;
        CommandPoolThread thread(&once, &loop);
        thread.setStopTimeout(50);
        std::atomic<bool> emitting{false};
        connect(&thread, &CommandPoolThread::nextCommand, &thread, [&emitting](Command*) { emitting = true; },
                Qt::DirectConnection);
        connect(&thread, &CommandPoolThread::nextCommand, &recorder, &Recorder::take, Qt::BlockingQueuedConnection);
        // Seen through a standard atomic: isFinished() reads a QMutex-guarded state, whose
        // ordering ThreadSanitizer cannot see, before the thread's members are destroyed.
        std::atomic<bool> finished{false};
        connect(&thread, &QThread::finished, &thread, [&finished] { finished = true; }, Qt::DirectConnection);
        thread.start();
        // No events run here: once in its first emission, the thread stays blocked there.
        QDeadlineTimer deadline(10000);
        while (!emitting && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(emitting);
        QTest::ignoreMessage(QtDebugMsg, "Failed to stop the CommandPoolThread.");
        QVERIFY(!thread.stop());
        QVERIFY(thread.isRunning());
        QVERIFY(QTest::qWaitFor([&] { return finished.load(); }, 3000)); // released by the event loop
        QVERIFY(thread.wait(3000));
        QCOMPARE(recorder.sequence(), QByteArray("P"));
        QCOMPARE(thread.replyTimeout(), DWORD(5000));
    }

    void givenUpWhileReceiverBlocked()
    {
        Rig rig(1, 0);
        for (int i = 0; i < 10; ++i)
            rig.once.add(cmd("X"));
        rig.thread->start();
        // Block the receiver's thread: nothing queued can run until the pool is drained.
        QElapsedTimer t;
        t.start();
        while (!rig.once.isEmpty() && t.elapsed() < 10000)
            QThread::msleep(5);
        QVERIFY(rig.once.isEmpty());
        QVERIFY(rig.thread->stop());
        QVERIFY(rig.recorder.seen.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(rig.recorder.seen.size(), 30);
    }
};

QTEST_GUILESS_MAIN(TestCommandPoolThread)
#include "tst_commandpoolthread.moc"
