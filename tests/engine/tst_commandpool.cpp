// SPDX-License-Identifier: MIT
// The two command pools on their own.
#include <QtTest>

#include "commandpool.h"

namespace {
Command* cmd(char c)
{
    return new Command(QByteArray(1, c), true, QVariant(0));
}
QByteArray bytesOf(Command* c)
{
    return c ? c->bytes() : QByteArray("null");
}
} // namespace

class TestCommandPool : public QObject
{
    Q_OBJECT
private slots:
    void commandHoldsItsValues()
    {
        Command c(QByteArray("\xAB\xCD", 2), false, QVariant(0));
        QCOMPARE(c.bytes(), QByteArray("\xAB\xCD", 2));
        QVERIFY(!c.needsReply());
        QCOMPARE(c.data(), QVariant(0));
    }

    void loopCyclesAndRestartsAfterClear()
    {
        LoopCommandPool pool;
        QVERIFY(pool.isEmpty());
        QVERIFY(!pool.next());
        QCOMPARE(pool.add(cmd('X')), 1);
        QCOMPARE(pool.add(cmd('Y')), 2);
        QCOMPARE(pool.add(cmd('Z')), 3);
        QVERIFY(!pool.current()); // nothing handed out yet
        QByteArray order;
        for (int i = 0; i < 7; ++i)
            order += bytesOf(pool.next());
        QCOMPARE(order, QByteArray("XYZXYZX"));
        QCOMPARE(bytesOf(pool.current()), QByteArray("X"));
        pool.clear();
        QVERIFY(pool.isEmpty());
        QVERIFY(!pool.current());
        pool.add(cmd('X'));
        QCOMPARE(bytesOf(pool.next()), QByteArray("X"));
        QCOMPARE(bytesOf(pool.next()), QByteArray("X")); // a single command comes back every time
    }

    void loopNextOnEmptyResetsPosition()
    {
        LoopCommandPool pool;
        pool.add(cmd('X'));
        pool.add(cmd('Y'));
        pool.next();
        pool.next(); // at Y
        pool.clear();
        QVERIFY(!pool.next());
        pool.add(cmd('A'));
        pool.add(cmd('B'));
        QCOMPARE(bytesOf(pool.next()), QByteArray("A"));
    }

    void onceGivesFirstUntilPopped()
    {
        OnceCommandPool pool;
        QVERIFY(!pool.next());
        QVERIFY(!pool.current());
        pool.popFront(); // empty: nothing happens
        QVERIFY(pool.isEmpty());
        pool.add(cmd('A'));
        pool.add(cmd('B'));
        QCOMPARE(bytesOf(pool.next()), QByteArray("A"));
        QCOMPARE(bytesOf(pool.next()), QByteArray("A"));
        QCOMPARE(bytesOf(pool.current()), QByteArray("A"));
        QCOMPARE(pool.count(), 2);
        pool.popFront();
        QCOMPARE(bytesOf(pool.next()), QByteArray("B"));
        pool.popFront();
        QVERIFY(pool.isEmpty());
        QVERIFY(!pool.next());
    }

    void poppedCommandOutlivesQueuedCalls()
    {
        // A popped command stays readable until the events queued before its removal have run.
        OnceCommandPool pool;
        Command* a = cmd('A');
        pool.add(a);
        QByteArray seen;
        QMetaObject::invokeMethod(this, [&seen, a] { seen = a->bytes(); }, Qt::QueuedConnection);
        pool.popFront();
        QVERIFY(pool.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, QByteArray("A")); // under ASan a premature delete fails here
    }

    void clearedCommandOutlivesQueuedCalls()
    {
        LoopCommandPool pool;
        Command* a = cmd('A');
        pool.add(a);
        QByteArray seen;
        QMetaObject::invokeMethod(this, [&seen, a] { seen = a->bytes(); }, Qt::QueuedConnection);
        pool.clear();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(seen, QByteArray("A"));
    }

    void poolWithoutEventLoopFreesOnDestruction()
    {
        // Deletions posted but never run are done by the destructor (LeakSanitizer checks this).
        auto* pool = new OnceCommandPool;
        pool->add(cmd('A'));
        pool->add(cmd('B'));
        pool->popFront();
        pool->clear();
        delete pool;
        QCoreApplication::sendPostedEvents(); // the posted deletions died with the pool
    }

    void className()
    {
        LoopCommandPool loop;
        OnceCommandPool once;
        QCOMPARE(QString::fromLatin1(loop.metaObject()->className()), QStringLiteral("CommandPool"));
        QCOMPARE(QString::fromLatin1(once.metaObject()->className()), QStringLiteral("CommandPool"));
    }
};

QTEST_GUILESS_MAIN(TestCommandPool)
#include "tst_commandpool.moc"
