// SPDX-License-Identifier: MIT
// Files and HID calls on bus interfaces: opens, whole-report I/O, overlapped waits,
// cancellation, removal, the control-pipe reports, strings and capabilities.
#include "testdevice.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const std::u16string kId = u"HID\\VID_1A86&PID_E429&MI_00\\7&1A2B3C4D&0&0000";

std::vector<uint8_t> report(uint8_t first, size_t length = 65)
{
    std::vector<uint8_t> r(length, 0);
    r[1] = first;
    for (size_t i = 2; i < length; ++i)
        r[i] = uint8_t(first + i);
    return r;
}

// Waits, with a deadline, until the device has this many transfers pending.
bool pendingBecomes(devicebus::DeviceId id, int count)
{
    QDeadlineTimer deadline(10000);
    while (devicebus::pendingTransfers(id) != count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Lets the bus's thread go again when a test ends, also a failing one.
struct HeldCompletions
{
    HeldCompletions() { devicebus::holdCompletions(true); }
    ~HeldCompletions() { release(); }
    void release() { devicebus::holdCompletions(false); }
};

struct Overlapped
{
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
    ~Overlapped() { CloseHandle(ov.hEvent); }
};

} // namespace

class TestHidFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opens_data();
    void opens();
    void exclusiveInterfaceRefusesReadWrite();
    void sharingModes();
    void overlappedReadTimesOutThenCancelIoEndsIt();
    void cancelIoEndsOnlyTheCallersReads();
    void queuedReportCompletesAtOnce();
    void pendingReadCompletesWhenReportArrives();
    void everyHandleGetsItsOwnCopy();
    void fullQueueDropsOldest();
    void shortReportIsPadded();
    void readBufferMustHoldAReport();
    void blockingReadEndsByReportOrRemoval();
    void removalFailsPendingAndLaterIo();
    void closeEndsPendingReads();
    void writeSendsOneWholeReport();
    void behaviourMayAnswerFromInsideTheWrite();
    void writePendsUntilTheDeviceTakesTheReport();
    void cancelledTransferCompletesLater();
    void closeEndsCancelledTransfersAtOnce();
    void stalledWriteTimesOutThenCancelIoEndsIt();
    void liftedStallDeliversHeldWritesInOrder();
    void controlPipeReports();
    void strings_data();
    void strings();
    void attributesAndCaps();
    void plugAndIoFromManyThreads();

private:
    std::shared_ptr<TestDevice> m_device;
    devicebus::DeviceId m_id = 0;
    std::u16string m_path;
    HANDLE open(DWORD flags = FILE_FLAG_OVERLAPPED, DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        return CreateFileW(m_path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    }
};

void TestHidFile::init()
{
    m_device = std::make_shared<TestDevice>();
    m_id = devicebus::plug(testProfile(kId), m_device);
    QVERIFY(m_id);
    m_path = devicebus::interfacePath(m_id);
}

void TestHidFile::cleanup()
{
    devicebus::unplugAll();
    m_device.reset();
}

void TestHidFile::opens_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<DWORD>("disposition");
    QTest::addColumn<DWORD>("error"); // 0: opens
    const QString path = QString::fromStdU16String(devicebus::interfacePathFor(kId));
    QTest::newRow("as listed") << path << DWORD(OPEN_EXISTING) << DWORD(0);
    QTest::newRow("upper-cased") << path.toUpper() << DWORD(OPEN_EXISTING) << DWORD(0);
    QTest::newRow("dot prefix") << QString(path).replace(2, 1, ".") << DWORD(OPEN_EXISTING) << DWORD(0);
    QTest::newRow("unknown path") << path + "x" << DWORD(OPEN_EXISTING) << DWORD(ERROR_FILE_NOT_FOUND);
    QTest::newRow("empty path") << QString() << DWORD(OPEN_EXISTING) << DWORD(ERROR_PATH_NOT_FOUND);
    QTest::newRow("create new") << path << DWORD(CREATE_NEW) << DWORD(ERROR_ACCESS_DENIED);
    QTest::newRow("bad disposition") << path << DWORD(99) << DWORD(ERROR_INVALID_PARAMETER);
}

void TestHidFile::opens()
{
    QFETCH(QString, path);
    QFETCH(DWORD, disposition);
    QFETCH(DWORD, error);
    const std::u16string wide = path.toStdU16String();
    const QByteArray narrow = path.toLatin1();
    HANDLE w = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, 0, nullptr);
    const DWORD wError = GetLastError();
    HANDLE a = CreateFileA(narrow.constData(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, disposition, FILE_FLAG_OVERLAPPED, nullptr);
    const DWORD aError = GetLastError();
    if (error == 0) {
        QVERIFY(w != INVALID_HANDLE_VALUE);
        QVERIFY(a != INVALID_HANDLE_VALUE);
        QCOMPARE(devicebus::openHandleCount(m_id), 2);
        QVERIFY(CloseHandle(w));
        QVERIFY(CloseHandle(a));
        QCOMPARE(devicebus::openHandleCount(m_id), 0);
    } else {
        QCOMPARE(w, INVALID_HANDLE_VALUE);
        QCOMPARE(a, INVALID_HANDLE_VALUE);
        QCOMPARE(wError, error);
        QCOMPARE(aError, error);
    }
    QCOMPARE(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

void TestHidFile::exclusiveInterfaceRefusesReadWrite()
{
    devicebus::HidDeviceProfile keyboard = testProfile(u"HID\\VID_046D&PID_C31C&MI_00\\7&9&0&0000", 9);
    keyboard.exclusive = true;
    keyboard.usagePage = 0x01;
    keyboard.usage = 0x06;
    const devicebus::DeviceId id = devicebus::plug(keyboard, std::make_shared<TestDevice>());
    const std::u16string path = devicebus::interfacePath(id);
    for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
        SetLastError(0);
        QCOMPARE(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr),
                 INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    // Without access rights the interface still opens for its attributes.
    HANDLE query = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(query != INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    QVERIFY(HidD_GetAttributes(query, &attributes));
    QCOMPARE(attributes.VendorID, USHORT(0x1A86));
    uint8_t buffer[9];
    DWORD n = 0;
    QVERIFY(!ReadFile(query, buffer, 9, &n, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(query);

    // A device the system takes over later: handles open stay open, new ones are refused.
    HANDLE before = open();
    QVERIFY(before != INVALID_HANDLE_VALUE);
    QVERIFY(devicebus::setExclusive(m_id, true));
    QCOMPARE(open(), INVALID_HANDLE_VALUE);
    m_device->send(report(1));
    Overlapped o;
    uint8_t data[65];
    QVERIFY(ReadFile(before, data, 65, &n, &o.ov));
    QVERIFY(devicebus::setExclusive(m_id, false));
    HANDLE after = open();
    QVERIFY(after != INVALID_HANDLE_VALUE);
    CloseHandle(before);
    CloseHandle(after);
}

void TestHidFile::sharingModes()
{
    HANDLE owner = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    QVERIFY(owner != INVALID_HANDLE_VALUE);
    // The first handle shares reading only.
    HANDLE reader = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    QCOMPARE(open(0, GENERIC_WRITE), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // A new handle must share what the open ones use.
    QCOMPARE(CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(owner);
    CloseHandle(reader);
    HANDLE again = open(0, GENERIC_WRITE);
    QVERIFY(again != INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

void TestHidFile::overlappedReadTimesOutThenCancelIoEndsIt()
{
    HANDLE h = open();
    Overlapped o;
    uint8_t buffer[65];
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    DWORD n = 123;
    QVERIFY(!ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY2(!HasOverlappedIoCompleted(&o.ov), "still running");
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 20), WAIT_TIMEOUT); // the event was reset for the transfer
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));

    QVERIFY(CancelIo(h));
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    QCOMPARE(n, DWORD(0));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    QCOMPARE(int(buffer[0]), 0xCC);

    // A report after the cancel goes to the queue, not into the old buffer.
    m_device->send(report(7));
    QCOMPARE(int(buffer[1]), 0xCC);
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(int(buffer[1]), 7);
    CloseHandle(h);
}

void TestHidFile::cancelIoEndsOnlyTheCallersReads()
{
    HANDLE h = open();
    Overlapped o;
    uint8_t buffer[65];
    BOOL started = TRUE;
    std::thread([&] { started = ReadFile(h, buffer, 65, nullptr, &o.ov); }).join();
    QVERIFY(!started);
    QVERIFY(CancelIo(h)); // issued by another thread: not ours to cancel
    DWORD n = 0;
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    QVERIFY(CancelIoEx(h, &o.ov));
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    QVERIFY(!CancelIoEx(h, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_NOT_FOUND));
    CloseHandle(h);
}

void TestHidFile::queuedReportCompletesAtOnce()
{
    HANDLE h = open();
    m_device->send(report(1));
    m_device->send(report(2));
    Overlapped o;
    ResetEvent(o.ov.hEvent);
    uint8_t buffer[65];
    DWORD n = 0;
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(int(buffer[1]), 1);
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    QVERIFY(GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(n, DWORD(65));
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(int(buffer[1]), 2);
    QVERIFY(HidD_FlushQueue(h));
    m_device->send(report(3));
    QVERIFY(HidD_FlushQueue(h));
    QVERIFY(!ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    CloseHandle(h);
}

void TestHidFile::pendingReadCompletesWhenReportArrives()
{
    HANDLE h = open();
    Overlapped o;
    std::vector<uint8_t> buffer(100, 0xCC);
    QVERIFY(!ReadFile(h, buffer.data(), DWORD(buffer.size()), nullptr, &o.ov));
    std::thread device([&] {
        if (pendingBecomes(m_id, 1))
            m_device->send(report(9));
    });
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 5000), WAIT_OBJECT_0);
    device.join();
    DWORD n = 0;
    QVERIFY(GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(n, DWORD(65)); // one whole report, however large the buffer
    const std::vector<uint8_t> expected = report(9);
    QVERIFY(std::equal(expected.begin(), expected.end(), buffer.begin()));
    QCOMPARE(int(buffer[65]), 0xCC);
    CloseHandle(h);
}

void TestHidFile::everyHandleGetsItsOwnCopy()
{
    HANDLE a = open();
    HANDLE b = open(0);
    HANDLE writer = open(0, GENERIC_WRITE); // cannot read: gets nothing
    Overlapped pending;
    uint8_t pendingBuffer[65];
    QVERIFY(!ReadFile(a, pendingBuffer, 65, nullptr, &pending.ov));
    m_device->send(report(4));
    m_device->send(report(5));
    DWORD n = 0;
    QVERIFY(GetOverlappedResult(a, &pending.ov, &n, TRUE));
    QCOMPARE(int(pendingBuffer[1]), 4);
    uint8_t buffer[65];
    for (int expected : {4, 5}) {
        QVERIFY(ReadFile(b, buffer, 65, &n, nullptr));
        QCOMPARE(int(buffer[1]), expected);
    }
    Overlapped o;
    QVERIFY(ReadFile(a, buffer, 65, &n, &o.ov));
    QCOMPARE(int(buffer[1]), 5);
    // A handle opened after a report never sees it.
    HANDLE late = open();
    QVERIFY(!ReadFile(late, buffer, 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    for (HANDLE h : {a, b, writer, late})
        CloseHandle(h);
}

void TestHidFile::fullQueueDropsOldest()
{
    HANDLE h = open();
    ULONG buffers = 0;
    QVERIFY(HidD_GetNumInputBuffers(h, &buffers));
    QCOMPARE(buffers, ULONG(32));
    for (int i = 0; i < 40; ++i)
        m_device->send(report(uint8_t(i)));
    uint8_t buffer[65];
    DWORD n = 0;
    Overlapped o;
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(int(buffer[1]), 8);
    QVERIFY(HidD_SetNumInputBuffers(h, 2));
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(int(buffer[1]), 38);
    QVERIFY(!HidD_SetNumInputBuffers(h, 1));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

void TestHidFile::shortReportIsPadded()
{
    HANDLE h = open();
    m_device->send({0, 2, 0xAA, 0xBB});
    uint8_t buffer[65];
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    DWORD n = 0;
    Overlapped o;
    QVERIFY(ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(int(buffer[3]), 0xBB);
    QCOMPARE(int(buffer[4]), 0);
    QCOMPARE(int(buffer[64]), 0);
    CloseHandle(h);
}

void TestHidFile::readBufferMustHoldAReport()
{
    HANDLE h = open();
    uint8_t buffer[65];
    DWORD n = 0;
    Overlapped o;
    QVERIFY(!ReadFile(h, buffer, 64, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    QVERIFY(!ReadFile(h, nullptr, 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_NOACCESS));
    QVERIFY2(!ReadFile(h, buffer, 65, &n, nullptr), "an overlapped handle needs an OVERLAPPED");
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE event = o.ov.hEvent;
    o.ov.hEvent = h; // not an event
    QVERIFY(!ReadFile(h, buffer, 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    o.ov.hEvent = event;
    CloseHandle(h);
}

void TestHidFile::blockingReadEndsByReportOrRemoval()
{
    HANDLE h = open(0);
    std::thread device([&] {
        if (pendingBecomes(m_id, 1))
            m_device->send(report(6));
    });
    uint8_t buffer[65];
    DWORD n = 0;
    QVERIFY(ReadFile(h, buffer, 65, &n, nullptr));
    device.join();
    QCOMPARE(n, DWORD(65));
    QCOMPARE(int(buffer[1]), 6);

    std::thread unplugger([&] {
        if (pendingBecomes(m_id, 1))
            devicebus::unplug(m_id);
    });
    QVERIFY(!ReadFile(h, buffer, 65, &n, nullptr));
    unplugger.join();
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
}

void TestHidFile::removalFailsPendingAndLaterIo()
{
    HANDLE h = open();
    HANDLE sync = open(0);
    Overlapped o;
    uint8_t buffer[65];
    QVERIFY(!ReadFile(h, buffer, 65, nullptr, &o.ov));
    m_device->send(report(1));
    m_device->send(report(2)); // queued: lost with the device
    QVERIFY(devicebus::unplug(m_id));
    QCOMPARE(m_device->detachCount, 1);
    DWORD n = 0;
    QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE)); // completed before the removal
    QVERIFY(!ReadFile(h, buffer, 65, nullptr, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QVERIFY(!ReadFile(sync, buffer, 65, &n, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));

    // Every later call on the stale handles fails the same way, also once the instance is back.
    devicebus::plug(testProfile(kId), std::make_shared<TestDevice>());
    HIDD_ATTRIBUTES attributes{};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    WCHAR text[32];
    uint8_t out[65] = {};
    const bool results[] = {
        bool(WriteFile(h, out, 65, &n, &o.ov)),
        bool(HidD_GetAttributes(h, &attributes)),
        bool(HidD_GetPreparsedData(h, &preparsed)),
        bool(HidD_GetProductString(h, text, sizeof text)),
        bool(HidD_SetOutputReport(h, out, 65)),
        bool(HidD_GetInputReport(h, out, 65)),
        bool(HidD_SetFeature(h, out, 65)),
        bool(HidD_GetFeature(h, out, 65)),
    };
    for (bool result : results)
        QVERIFY(!result);
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QVERIFY(CloseHandle(h));
    QVERIFY(CloseHandle(sync));
    HANDLE fresh = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(fresh != INVALID_HANDLE_VALUE);
    CloseHandle(fresh);
}

void TestHidFile::closeEndsPendingReads()
{
    HANDLE h = open();
    HANDLE sync = open(0);
    Overlapped o;
    uint8_t buffer[65];
    QVERIFY(!ReadFile(h, buffer, 65, nullptr, &o.ov));
    std::atomic<DWORD> error{0};
    std::thread reader([&] {
        uint8_t b[65];
        DWORD n = 0;
        if (!ReadFile(sync, b, 65, &n, nullptr))
            error = GetLastError();
    });
    const bool blocked = pendingBecomes(m_id, 2);
    QVERIFY(CloseHandle(sync));
    reader.join();
    QVERIFY(blocked);
    QCOMPARE(error.load(), DWORD(ERROR_OPERATION_ABORTED));
    QVERIFY(CloseHandle(h));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    QCOMPARE(static_cast<LONG>(o.ov.Internal), static_cast<LONG>(0xC0000120L));
    QCOMPARE(devicebus::openHandleCount(m_id), 0);
}

void TestHidFile::writeSendsOneWholeReport()
{
    HANDLE h = open();
    std::vector<uint8_t> out = report(0x01);
    Overlapped o;
    DWORD n = 0;
    QVERIFY(!WriteFile(h, out.data(), 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY(GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QCOMPARE(m_device->outputs.size(), size_t(1));
        QVERIFY(m_device->outputs[0].channel == devicebus::OutputChannel::Interrupt);
        QVERIFY(m_device->outputs[0].bytes == out);
    }
    for (DWORD length : {DWORD(64), DWORD(66), DWORD(0)}) {
        QVERIFY(!WriteFile(h, out.data(), length, &n, &o.ov));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    }
    // A report the device refuses fails the write when it completes.
    {
        std::lock_guard<std::mutex> lock(m_device->mutex); // the bus's thread reads it
        m_device->acceptOutput = false;
    }
    QVERIFY(!WriteFile(h, out.data(), 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    HANDLE sync = open(0);
    QVERIFY(!WriteFile(sync, out.data(), 65, &n, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    CloseHandle(sync);
    HANDLE reader = open(0, GENERIC_READ);
    QVERIFY(!WriteFile(reader, out.data(), 65, &n, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    CloseHandle(h);
}

// Until the bus's thread has handed the report over, the write is in progress: its event is
// clear, its result incomplete, and the device has nothing.
void TestHidFile::writePendsUntilTheDeviceTakesTheReport()
{
    HANDLE h = open();
    std::vector<uint8_t> out = report(0x33);
    Overlapped o;
    DWORD n = 9;
    HeldCompletions held;
    QVERIFY(!WriteFile(h, out.data(), 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QCOMPARE(n, DWORD(0));
    QVERIFY(!HasOverlappedIoCompleted(&o.ov));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), DWORD(WAIT_TIMEOUT));
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    QCOMPARE(devicebus::pendingTransfers(m_id), 1);
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QVERIFY(m_device->outputs.empty());
    }
    held.release();
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 10000), WAIT_OBJECT_0);
    QVERIFY(GetOverlappedResult(h, &o.ov, &n, FALSE));
    QCOMPARE(n, DWORD(65));
    QCOMPARE(devicebus::pendingTransfers(m_id), 0);
    std::lock_guard<std::mutex> lock(m_device->mutex);
    QCOMPARE(m_device->outputs.size(), size_t(1));
    QVERIFY(m_device->outputs[0].bytes == out);
    CloseHandle(h);
}

// CancelIo only asks: the transfer stays pending, with its buffer untouched, until the bus's
// thread completes it as aborted. A report in between goes to the queue, not to it.
void TestHidFile::cancelledTransferCompletesLater()
{
    HANDLE h = open();
    Overlapped read, write;
    uint8_t buffer[65];
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    std::vector<uint8_t> out = report(0x44);
    DWORD n = 0;
    HeldCompletions held;
    QVERIFY(!ReadFile(h, buffer, 65, nullptr, &read.ov));
    QVERIFY(!WriteFile(h, out.data(), 65, nullptr, &write.ov));
    QVERIFY(CancelIo(h));
    for (Overlapped* o : {&read, &write}) {
        QVERIFY(!GetOverlappedResult(h, &o->ov, &n, FALSE));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
        QCOMPARE(WaitForSingleObject(o->ov.hEvent, 0), DWORD(WAIT_TIMEOUT));
    }
    QVERIFY2(!CancelIoEx(h, &read.ov), "already being cancelled");
    QCOMPARE(GetLastError(), DWORD(ERROR_NOT_FOUND));
    m_device->send(report(5));
    QCOMPARE(int(buffer[1]), 0xCC);
    QCOMPARE(devicebus::pendingTransfers(m_id), 2);

    held.release();
    for (Overlapped* o : {&read, &write}) {
        QVERIFY(!GetOverlappedResult(h, &o->ov, &n, TRUE));
        QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        QCOMPARE(n, DWORD(0));
        QCOMPARE(WaitForSingleObject(o->ov.hEvent, 0), WAIT_OBJECT_0);
    }
    QCOMPARE(int(buffer[1]), 0xCC);
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QVERIFY2(m_device->outputs.empty(), "a cancelled write never reaches the device");
    }
    QVERIFY(ReadFile(h, buffer, 65, &n, &read.ov));
    QCOMPARE(int(buffer[1]), 5);
    CloseHandle(h);
}

// Closing the handle does not leave a cancelled transfer waiting for the bus's thread.
void TestHidFile::closeEndsCancelledTransfersAtOnce()
{
    HANDLE h = open();
    Overlapped o;
    uint8_t buffer[65];
    HeldCompletions held;
    QVERIFY(!ReadFile(h, buffer, 65, nullptr, &o.ov));
    QVERIFY(CancelIo(h));
    QVERIFY(CloseHandle(h));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 0), WAIT_OBJECT_0);
    QCOMPARE(static_cast<LONG>(o.ov.Internal), static_cast<LONG>(0xC0000120L));
}

void TestHidFile::behaviourMayAnswerFromInsideTheWrite()
{
    {
        std::lock_guard<std::mutex> lock(m_device->mutex); // the bus's thread reads it
        m_device->echo = true;
    }
    HANDLE h = open(0);
    std::vector<uint8_t> out = report(0x5E);
    DWORD n = 0;
    QVERIFY(WriteFile(h, out.data(), 65, &n, nullptr));
    uint8_t buffer[65];
    QVERIFY(ReadFile(h, buffer, 65, &n, nullptr));
    QVERIFY(std::equal(out.begin(), out.end(), buffer));
    QVERIFY(HidD_SetOutputReport(h, out.data(), 65));
    QVERIFY(ReadFile(h, buffer, 65, &n, nullptr));
    CloseHandle(h);
}

void TestHidFile::stalledWriteTimesOutThenCancelIoEndsIt()
{
    HANDLE h = open();
    QVERIFY(devicebus::setWriteStall(m_id, true));
    std::vector<uint8_t> out = report(0x21);
    Overlapped o;
    DWORD n = 7;
    QVERIFY(!WriteFile(h, out.data(), 65, &n, &o.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QCOMPARE(WaitForSingleObject(o.ov.hEvent, 20), WAIT_TIMEOUT);
    QVERIFY(CancelIo(h));
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    QVERIFY(devicebus::setWriteStall(m_id, false));
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QVERIFY2(m_device->outputs.empty(), "a cancelled write never reaches the device");
    }
    // Removal ends a held write too.
    QVERIFY(devicebus::setWriteStall(m_id, true));
    QVERIFY(!WriteFile(h, out.data(), 65, &n, &o.ov));
    devicebus::unplug(m_id);
    QVERIFY(!GetOverlappedResult(h, &o.ov, &n, TRUE));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
}

void TestHidFile::liftedStallDeliversHeldWritesInOrder()
{
    HANDLE h = open();
    HANDLE sync = open(0);
    QVERIFY(devicebus::setWriteStall(m_id, true));
    Overlapped first, second;
    std::vector<uint8_t> a = report(1), b = report(2), c = report(3);
    DWORD n = 0;
    QVERIFY(!WriteFile(h, a.data(), 65, &n, &first.ov));
    QVERIFY(!WriteFile(h, b.data(), 65, &n, &second.ov));
    std::atomic<BOOL> blocked{FALSE};
    std::thread writer([&] {
        DWORD written = 0;
        blocked = WriteFile(sync, c.data(), 65, &written, nullptr) && written == 65;
    });
    const bool held = pendingBecomes(m_id, 3); // the blocking write is held as well
    QVERIFY(devicebus::setWriteStall(m_id, false));
    writer.join();
    QVERIFY(held);
    QVERIFY(blocked);
    QVERIFY(GetOverlappedResult(h, &first.ov, &n, TRUE));
    QCOMPARE(n, DWORD(65));
    QVERIFY(GetOverlappedResult(h, &second.ov, &n, TRUE));
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QCOMPARE(m_device->outputs.size(), size_t(3));
        QVERIFY(m_device->outputs[0].bytes == a);
        QVERIFY(m_device->outputs[1].bytes == b);
        QVERIFY(m_device->outputs[2].bytes == c);
    }
    // Writes go through again.
    QVERIFY(!WriteFile(h, a.data(), 65, &n, &first.ov));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY(GetOverlappedResult(h, &first.ov, &n, TRUE));
    QCOMPARE(n, DWORD(65));
    CloseHandle(h);
    CloseHandle(sync);
}

void TestHidFile::controlPipeReports()
{
    HANDLE h = open(0);
    std::vector<uint8_t> command(65, 0);
    command[1] = 0xA0;
    command[3] = 0x20;
    QVERIFY(HidD_SetOutputReport(h, command.data(), 65));
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        QVERIFY(m_device->outputs.back().channel == devicebus::OutputChannel::Control);
        QVERIFY(m_device->outputs.back().bytes == command);
        m_device->inputAnswer = report(0x42);
    }
    std::vector<uint8_t> answer(65, 0xCC);
    answer[0] = 0x03;
    QVERIFY(HidD_GetInputReport(h, answer.data(), 65));
    QCOMPARE(int(m_device->requestedInputId), 3);
    QVERIFY(answer == report(0x42));

    std::vector<uint8_t> feature = report(0x11);
    std::vector<uint8_t> back(65, 0);
    QVERIFY(!HidD_GetFeature(h, back.data(), 65)); // the device stalls
    QCOMPARE(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    QVERIFY(HidD_SetFeature(h, feature.data(), 65));
    QVERIFY(HidD_GetFeature(h, back.data(), 65));
    QVERIFY(back == feature);
    QVERIFY(!HidD_GetFeature(h, back.data(), 64));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    QVERIFY(!HidD_SetOutputReport(h, nullptr, 65));

    m_device->acceptOutput = false;
    QVERIFY(!HidD_SetOutputReport(h, command.data(), 65));
    QCOMPARE(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    CloseHandle(h);
}

void TestHidFile::strings_data()
{
    QTest::addColumn<int>("which"); // 0 manufacturer, 1 product, 2 serial, 3+ indexed 0, 1, 2, ...
    QTest::addColumn<ULONG>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("manufacturer") << 0 << ULONG(260) << true << "Test Works";
    QTest::newRow("product") << 1 << ULONG(260) << true << "Test Cable";
    QTest::newRow("serial") << 2 << ULONG(260) << true << "SN0001";
    QTest::newRow("indexed 1") << 4 << ULONG(260) << true << "Test Works";
    QTest::newRow("indexed 2") << 5 << ULONG(260) << true << "Test Cable";
    QTest::newRow("indexed 0") << 3 << ULONG(260) << false << "";
    QTest::newRow("indexed 9") << 12 << ULONG(260) << false << "";
    QTest::newRow("length in bytes") << 1 << ULONG(8) << true << "Test"; // four units, no room for a zero
    QTest::newRow("odd length") << 1 << ULONG(9) << true << "Test";
    QTest::newRow("zero length") << 1 << ULONG(0) << true << "";
}

void TestHidFile::strings()
{
    QFETCH(int, which);
    QFETCH(ULONG, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    HANDLE h = open(0);
    WCHAR buffer[131];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    BOOLEAN result = FALSE;
    switch (which) {
    case 0: result = HidD_GetManufacturerString(h, buffer, bytes); break;
    case 1: result = HidD_GetProductString(h, buffer, bytes); break;
    case 2: result = HidD_GetSerialNumberString(h, buffer, bytes); break;
    default: result = HidD_GetIndexedString(h, ULONG(which - 3), buffer, bytes); break;
    }
    QCOMPARE(bool(result), ok);
    if (ok) {
        QCOMPARE(QString::fromUtf16(buffer, text.size()), text);
        const size_t units = bytes / 2;
        QCOMPARE(buffer[text.size()], units > size_t(text.size()) ? WCHAR(0) : WCHAR(u'#'));
    }
    CloseHandle(h);
}

void TestHidFile::attributesAndCaps()
{
    devicebus::HidDeviceProfile profile = testProfile(u"HID\\VID_10C4&PID_EA80\\6&1&0&0000", 64);
    profile.vendorId = 0x10C4;
    profile.productId = 0xEA80;
    profile.versionNumber = 0x0002;
    profile.featureReportLength = 0;
    profile.serialNumber.clear();
    const devicebus::DeviceId id = devicebus::plug(profile, std::make_shared<TestDevice>());
    const std::u16string path = devicebus::interfacePath(id);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = 0; // filled in by the call, as on Windows
    QVERIFY(HidD_GetAttributes(h, &attributes));
    QCOMPARE(attributes.Size, ULONG(sizeof(HIDD_ATTRIBUTES)));
    QCOMPARE(attributes.VendorID, USHORT(0x10C4));
    QCOMPARE(attributes.ProductID, USHORT(0xEA80));
    QCOMPARE(attributes.VersionNumber, USHORT(0x0002));
    WCHAR serial[10];
    QVERIFY2(!HidD_GetSerialNumberString(h, serial, sizeof serial), "no serial number string");

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    QVERIFY(HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps{};
    QCOMPARE(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    QCOMPARE(caps.InputReportByteLength, USHORT(64));
    QCOMPARE(caps.OutputReportByteLength, USHORT(64));
    QCOMPARE(caps.FeatureReportByteLength, USHORT(0));
    QCOMPARE(caps.UsagePage, USHORT(0xFF00));
    QVERIFY(HidD_FreePreparsedData(preparsed));
    QVERIFY(!HidD_FreePreparsedData(preparsed));
    QCOMPARE(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    QCOMPARE(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    uint8_t feature[64] = {};
    QVERIFY(!HidD_GetFeature(h, feature, 64));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
}

void TestHidFile::plugAndIoFromManyThreads()
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread plugger([&] {
        for (int i = 0; i < 50; ++i) {
            auto id = devicebus::plug(testProfile(u"HID\\VID_2222&PID_0001\\1&" + u16(std::to_string(i % 3).c_str())),
                                      std::make_shared<TestDevice>());
            devicebus::unplug(id);
        }
    });
    std::thread lister([&] {
        const GUID guid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
        while (!stop) {
            HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
            SP_DEVINFO_DATA element{};
            element.cbSize = sizeof element;
            for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &element); ++i) {
            }
            SetupDiDestroyDeviceInfoList(set);
        }
    });
    std::atomic<bool> readerDone{false};
    std::thread sender([&] {
        for (int i = 0; !readerDone; ++i) {
            m_device->send(report(uint8_t(i)));
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        HANDLE h = open();
        Overlapped o;
        uint8_t buffer[65];
        for (int i = 0; i < 200; ++i) {
            DWORD n = 0;
            if (!ReadFile(h, buffer, 65, &n, &o.ov) && GetLastError() == ERROR_IO_PENDING) {
                if (WaitForSingleObject(o.ov.hEvent, 5) != WAIT_OBJECT_0)
                    CancelIo(h);
                if (!GetOverlappedResult(h, &o.ov, &n, TRUE))
                    continue;
            }
            ++reads;
        }
        CloseHandle(h);
        readerDone = true;
    });
    plugger.join();
    sender.join();
    reader.join();
    stop = true;
    lister.join();
    QVERIFY(reads > 0);
    QCOMPARE(devicebus::presentDevices().size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestHidFile)
#include "tst_hidfile.moc"
