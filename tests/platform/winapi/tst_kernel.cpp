// SPDX-License-Identifier: MIT
// Kernel objects: events and waits, critical sections, heaps, threads, interlocked, last error.
#include "winapi.h"

#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Handle
{
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

DWORD WINAPI returnParameter(LPVOID parameter)
{
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

// A line of a thread's /proc status ("State", "voluntary_ctxt_switches"): its value.
QByteArray threadStatus(long tid, const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    return QByteArray();
}

} // namespace

class TestKernel : public QObject
{
    Q_OBJECT

private slots:
    void eventStates_data();
    void eventStates();
    void signalWithoutWaiterStaysPending();
    void autoResetWakesOneWaiter();
    void waitAnyReportsLowestSignalledIndex();
    void waitAllNeedsEveryObject();
    void waitTimesOut();
    void waitFails_data();
    void waitFails();
    void setFromAnotherThreadEndsInfiniteWait();
    void aWaitSleepsThroughOtherObjectsSignals();
    void lastErrorIsPerThread();
    void criticalSectionIsRecursiveAndExcludes();
    void criticalSectionRefusesForeignLeave();
    void heaps();
    void unserialisedHeapStopsAtUseFromTwoThreads_data();
    void unserialisedHeapStopsAtUseFromTwoThreads();
    void threadsAreWaitableAndKeepTheirExitCode();
    void suspendedThreadRunsAfterResume();
    void interlockedCountsUnderContention();
    void debugOutputGoesToStderr();
};

void TestKernel::eventStates_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("initial");
    QTest::addColumn<QVector<DWORD>>("waits"); // three zero-timeout waits in a row

    const QVector<DWORD> once{WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT};
    const QVector<DWORD> always{WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0};
    const QVector<DWORD> never{WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT};
    QTest::newRow("auto-reset, signalled") << false << true << once;
    QTest::newRow("auto-reset, clear") << false << false << never;
    QTest::newRow("manual-reset, signalled") << true << true << always;
    QTest::newRow("manual-reset, clear") << true << false << never;
}

void TestKernel::eventStates()
{
    QFETCH(bool, manual);
    QFETCH(bool, initial);
    QFETCH(QVector<DWORD>, waits);
    Handle event(CreateEventW(nullptr, manual, initial, nullptr));
    QVERIFY(event.h);
    for (DWORD expected : waits)
        QCOMPARE(WaitForSingleObject(event.h, 0), expected);

    // SetEvent and ResetEvent behave the same for both kinds up to the first wait.
    QVERIFY(SetEvent(event.h));
    QVERIFY(ResetEvent(event.h));
    QCOMPARE(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
    QVERIFY(SetEvent(event.h));
    QCOMPARE(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0);
    QCOMPARE(WaitForSingleObject(event.h, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
}

void TestKernel::signalWithoutWaiterStaysPending()
{
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    QVERIFY(SetEvent(event.h));
    QVERIFY(SetEvent(event.h)); // a second signal does not count twice
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(event.h, INFINITE); });
    waiter.join();
    QCOMPARE(result.load(), WAIT_OBJECT_0);
    QCOMPARE(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}

void TestKernel::autoResetWakesOneWaiter()
{
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    auto wait = [&] {
        if (WaitForSingleObject(event.h, 300) == WAIT_OBJECT_0)
            ++woken;
    };
    std::thread a(wait), b(wait);
    QThread::msleep(30);
    QVERIFY(SetEvent(event.h));
    a.join();
    b.join();
    QCOMPARE(woken.load(), 1);
}

void TestKernel::waitAnyReportsLowestSignalledIndex()
{
    Handle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle reply(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE handles[] = {stop.h, reply.h, manual.h};

    QVERIFY(SetEvent(reply.h));
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);

    // Both signalled: the lower index wins, and only that one is reset.
    QVERIFY(SetEvent(stop.h));
    QVERIFY(SetEvent(reply.h));
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);

    QVERIFY(SetEvent(manual.h));
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    QCOMPARE(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
}

void TestKernel::waitAllNeedsEveryObject()
{
    Handle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const HANDLE handles[] = {a.h, b.h};
    QCOMPARE(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
    // A failed wait-all takes nothing.
    QCOMPARE(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);
    QVERIFY(SetEvent(a.h));
    QVERIFY(SetEvent(b.h));
    QCOMPARE(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    QCOMPARE(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    // The same object twice: fine for wait-any, refused for wait-all.
    QVERIFY(SetEvent(a.h));
    const HANDLE twice[] = {a.h, a.h};
    QCOMPARE(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    QCOMPARE(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

void TestKernel::waitTimesOut()
{
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(WaitForSingleObject(event.h, 30), WAIT_TIMEOUT);
    QVERIFY(timer.elapsed() >= 29);
}

void TestKernel::waitFails_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<DWORD>("count");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("null handle") << 0 << DWORD(1) << DWORD(ERROR_INVALID_HANDLE);
    QTest::newRow("closed handle") << 1 << DWORD(1) << DWORD(ERROR_INVALID_HANDLE);
    QTest::newRow("made-up handle") << 2 << DWORD(1) << DWORD(ERROR_INVALID_HANDLE);
    QTest::newRow("no handles") << 3 << DWORD(0) << DWORD(ERROR_INVALID_PARAMETER);
    QTest::newRow("too many handles") << 3 << DWORD(MAXIMUM_WAIT_OBJECTS + 1) << DWORD(ERROR_INVALID_PARAMETER);
    QTest::newRow("one bad among good") << 4 << DWORD(2) << DWORD(ERROR_INVALID_HANDLE);
}

void TestKernel::waitFails()
{
    QFETCH(int, kind);
    QFETCH(DWORD, count);
    QFETCH(DWORD, error);
    Handle good(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    QVERIFY(CloseHandle(closed));
    std::vector<HANDLE> handles(MAXIMUM_WAIT_OBJECTS + 1, good.h);
    if (kind == 0)
        handles[0] = nullptr;
    if (kind == 1)
        handles[0] = closed;
    if (kind == 2)
        handles[0] = reinterpret_cast<HANDLE>(0x7777777);
    if (kind == 4)
        handles[1] = closed;
    SetLastError(0);
    QCOMPARE(WaitForMultipleObjects(count, handles.data(), FALSE, 0), WAIT_FAILED);
    QCOMPARE(GetLastError(), error);
    QCOMPARE(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
}

void TestKernel::setFromAnotherThreadEndsInfiniteWait()
{
    Handle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle reply(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const HANDLE handles[] = {stop.h, reply.h};
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, handles, FALSE, INFINITE); });
    QThread::msleep(20);
    QVERIFY(SetEvent(reply.h));
    waiter.join();
    QCOMPARE(result.load(), WAIT_OBJECT_0 + 1);
}

// A thread waiting for its own objects sleeps while other threads signal theirs: with a thread
// per open device, a wait woken by every signal anywhere costs each device more the more there are.
void TestKernel::aWaitSleepsThroughOtherObjectsSignals()
{
    Handle mine(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle alsoMine(CreateEventW(nullptr, TRUE, TRUE, nullptr)); // set, but the wait needs both
    Handle ping(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle pong(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<long> tid{0};
    std::atomic<DWORD> result{WAIT_FAILED};
    const HANDLE both[] = {mine.h, alsoMine.h};
    std::thread waiter([&] {
        tid = long(syscall(SYS_gettid));
        result = WaitForMultipleObjects(2, both, TRUE, INFINITE);
    });
    QTRY_VERIFY_WITH_TIMEOUT(tid != 0 && threadStatus(tid, "State").startsWith('S'), 10000);
    const int before = threadStatus(tid, "voluntary_ctxt_switches").toInt();

    // Two other threads signal each other a few hundred times.
    const int rounds = 200;
    std::thread echo([&] {
        for (int i = 0; i < rounds; ++i) {
            WaitForSingleObject(ping.h, INFINITE);
            SetEvent(pong.h);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        QVERIFY(SetEvent(ping.h));
        QCOMPARE(WaitForSingleObject(pong.h, INFINITE), WAIT_OBJECT_0);
    }
    echo.join();
    const int after = threadStatus(tid, "voluntary_ctxt_switches").toInt();
    QCOMPARE(result.load(), WAIT_FAILED); // still waiting
    // It slept through them all: a few spare wake-ups at most.
    QVERIFY2(after - before < 20, qPrintable(QStringLiteral("woken %1 times").arg(after - before)));

    QVERIFY(SetEvent(mine.h));
    waiter.join();
    QCOMPARE(result.load(), WAIT_OBJECT_0);
}

void TestKernel::lastErrorIsPerThread()
{
    SetLastError(1234);
    DWORD seen = 0;
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(42);
    });
    other.join();
    QCOMPARE(seen, DWORD(0));
    QCOMPARE(GetLastError(), DWORD(1234));
}

void TestKernel::criticalSectionIsRecursiveAndExcludes()
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    bool otherGot = true;
    std::thread([&] { otherGot = TryEnterCriticalSection(&section); }).join();
    QVERIFY(!otherGot);
    LeaveCriticalSection(&section);
    std::thread([&] { otherGot = TryEnterCriticalSection(&section); }).join();
    QVERIFY2(!otherGot, "one leave of two enters still holds the section");
    LeaveCriticalSection(&section);

    long counter = 0; // guarded by section
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& t : threads)
        t.join();
    QCOMPARE(counter, 8000L);
    DeleteCriticalSection(&section);
    // Deleted or null sections are ignored rather than crashing.
    EnterCriticalSection(&section);
    LeaveCriticalSection(nullptr);
    QVERIFY(!TryEnterCriticalSection(nullptr));
}

void TestKernel::criticalSectionRefusesForeignLeave()
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    bool otherGot = true;
    std::thread([&] {
        LeaveCriticalSection(&section); // not the owner: no effect
        otherGot = TryEnterCriticalSection(&section);
    }).join();
    QVERIFY(!otherGot);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

void TestKernel::heaps()
{
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    QVERIFY(heap);
    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 80));
    QVERIFY(zeroed);
    for (int i = 0; i < 80; ++i)
        QCOMPARE(int(zeroed[i]), 0);
    QCOMPARE(HeapSize(heap, 0, zeroed), SIZE_T(80));
    QVERIFY(HeapFree(heap, 0, zeroed));
    QVERIFY2(!HeapFree(heap, 0, zeroed), "a second free is refused");
    int onStack = 0;
    QVERIFY(!HeapFree(heap, 0, &onStack));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    QVERIFY(HeapFree(heap, 0, nullptr));

    // A block of one heap cannot be freed through another.
    HANDLE other = HeapCreate(0, 0, 0);
    void* block = HeapAlloc(other, 0, 16);
    QVERIFY(!HeapFree(heap, 0, block));
    QVERIFY(HeapFree(other, 0, block));

    // A heap with a maximum size refuses what does not fit.
    HANDLE small = HeapCreate(0, 0, 100);
    void* first = HeapAlloc(small, 0, 60);
    QVERIFY(first);
    QVERIFY(!HeapAlloc(small, 0, 60));
    QVERIFY(HeapFree(small, 0, first));
    QVERIFY(HeapAlloc(small, 0, 60));

    HeapAlloc(heap, 0, 10); // released with the heap
    QVERIFY(HeapDestroy(heap));
    QVERIFY(HeapDestroy(other));
    QVERIFY(HeapDestroy(small));
    QVERIFY(!HeapDestroy(heap));
    QVERIFY(!HeapAlloc(heap, 0, 8));
    QVERIFY(!HeapFree(heap, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QVERIFY(!CloseHandle(other)); // not a kernel handle
    QVERIFY(GetProcessHeap());
    QVERIFY(!HeapDestroy(GetProcessHeap()));
}

void TestKernel::unserialisedHeapStopsAtUseFromTwoThreads_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("stops");
    QTest::newRow("no lock") << "unlocked" << true;
    QTest::newRow("every call under a lock") << "locked" << false;
    QTest::newRow("heap serialises itself") << "serialized" << false;
}

void TestKernel::unserialisedHeapStopsAtUseFromTwoThreads()
{
    QFETCH(QString, mode);
    QFETCH(bool, stops);
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + "/heapprobe", {mode});
    QVERIFY(probe.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    if (stops) {
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QVERIFY2(errors.contains("HeapAlloc") || errors.contains("HeapFree"), qPrintable(errors));
        QVERIFY2(errors.contains("HEAP_NO_SERIALIZE"), qPrintable(errors));
    } else {
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(!errors.contains("HEAP_NO_SERIALIZE"), qPrintable(errors));
    }
}

void TestKernel::threadsAreWaitableAndKeepTheirExitCode()
{
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, returnParameter, reinterpret_cast<LPVOID>(uintptr_t(77)), 0, &id);
    QVERIFY(thread);
    QVERIFY(id != 0);
    QVERIFY(id != GetCurrentThreadId());
    QCOMPARE(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    QCOMPARE(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    DWORD code = 0;
    QVERIFY(GetExitCodeThread(thread, &code));
    QCOMPARE(code, DWORD(77));
    QVERIFY(CloseHandle(thread));
    QVERIFY(!GetExitCodeThread(thread, &code));
    QVERIFY(!CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr));
}

void TestKernel::suspendedThreadRunsAfterResume()
{
    static std::atomic<bool> ran;
    ran = false;
    auto body = [](LPVOID) -> DWORD {
        ran = true;
        return 5;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, CREATE_SUSPENDED, nullptr);
    QVERIFY(thread);
    QCOMPARE(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    QVERIFY(!ran);
    DWORD code = 0;
    QVERIFY(GetExitCodeThread(thread, &code));
    QCOMPARE(code, DWORD(STILL_ACTIVE));
    QCOMPARE(ResumeThread(thread), DWORD(1));
    QCOMPARE(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    QVERIFY(ran);
    CloseHandle(thread);
}

void TestKernel::interlockedCountsUnderContention()
{
    LONG volatile users = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                InterlockedIncrement(&users);
                InterlockedDecrement(&users);
                InterlockedIncrement(&users);
            }
        });
    for (auto& t : threads)
        t.join();
    QCOMPARE(users, LONG(20000));
    QCOMPARE(InterlockedDecrement(&users), LONG(19999));
    QCOMPARE(InterlockedCompareExchange(&users, 5, 19999), LONG(19999));
    QCOMPARE(users, LONG(5));
    QCOMPARE(InterlockedExchange(&users, 9), LONG(5));
}

void TestKernel::debugOutputGoesToStderr()
{
    QTemporaryFile capture;
    QVERIFY(capture.open());
    std::fflush(stderr);
    const int saved = dup(2);
    QVERIFY(dup2(capture.handle(), 2) >= 0);
    OutputDebugStringA("Hidwire Built on Dec 18 2026 at 22:00:00\n\r\n");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(u"\u00b5A");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QFile file(capture.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Hidwire Built on Dec 18 2026 at 22:00:00\n\r\n\xc2\xb5" "A"));
}

QTEST_GUILESS_MAIN(TestKernel)
#include "tst_kernel.moc"
