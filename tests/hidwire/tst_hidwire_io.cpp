// SPDX-License-Identifier: MIT
// Framed report reads and writes of Hidwire: payload delivery, timeouts, refused and
// oversized reports, a read and a write on one handle at once.
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "hidwire.h"
#include "testdevice.h"

using namespace hidwiretest;

namespace {

struct Event {
    HANDLE h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { CloseHandle(h); }
};

std::vector<uint8_t> sequence(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

} // namespace

class TestHidwireIo : public QObject
{
    Q_OBJECT

    std::unique_ptr<Plugged> m_dev;
    HANDLE m_h = INVALID_HANDLE_VALUE;

    void openDevice(const DeviceShape& shape = DeviceShape())
    {
        m_dev = plugTestDevice(shape);
        m_h = CH9329OpenDevicePath(m_dev->path().c_str());
        QVERIFY(m_h != INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329SetTimeOut(m_h, 30, 30), TRUE);
    }

private slots:
    void init() { openDevice(); }
    void cleanup()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CH9329CloseDevice(m_h);
        m_h = INVALID_HANDLE_VALUE;
        m_dev.reset();
        devicebus::unplugAll();
    }

    void readDeliversThePayload_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("1") << 1;
        QTest::newRow("6") << 6;
        QTest::newRow("63, a full report") << 63;
        QTest::newRow("0") << 0;
    }
    void readDeliversThePayload()
    {
        QFETCH(int, count);
        const auto payload = sequence(size_t(count), 0x40);
        QVERIFY(m_dev->device->sendPayload(payload));
        Event event;
        BYTE buffer[80];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD length = 999;
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, event.h), TRUE);
        QCOMPARE(length, DWORD(count));
        QCOMPARE(std::vector<uint8_t>(buffer, buffer + count), payload);
        QCOMPARE(buffer[count], BYTE(0xEE));
    }

    void readWaitsForAReportToArrive()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 2000, 30), TRUE);
        std::thread later([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            m_dev->device->sendPayload({9, 8, 7});
        });
        Event event;
        BYTE buffer[64];
        DWORD length = 0;
        const BOOL ok = CH9329ReadData(m_h, buffer, &length, event.h);
        later.join();
        QCOMPARE(ok, TRUE);
        QCOMPARE(length, DWORD(3));
        QCOMPARE(buffer[2], BYTE(7));
    }

    void readTimeoutIsSuccessWithNoBytes()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 25, 1000), TRUE);
        Event event;
        BYTE buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD length = 64;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, event.h), TRUE);
        QVERIFY2(timer.elapsed() >= 20, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(length, DWORD(0));
        QCOMPARE(buffer[0], BYTE(0xEE));

        // The cancelled read took nothing: the next report goes to the next read, whole.
        QVERIFY(m_dev->device->sendPayload({1, 2}));
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, event.h), TRUE);
        QCOMPARE(length, DWORD(2));
        QCOMPARE(buffer[1], BYTE(2));
    }

    // A length byte beyond the report never makes the copy leave the report or the buffer.
    void lengthByteBeyondTheReport_data()
    {
        QTest::addColumn<int>("reportLength");
        QTest::addColumn<int>("lengthByte");
        QTest::addColumn<int>("expected");
        QTest::newRow("65-byte report, 64") << 65 << 64 << 63;
        QTest::newRow("65-byte report, 255") << 65 << 255 << 63;
        QTest::newRow("8-byte report, 7") << 8 << 7 << 6;
        QTest::newRow("68-byte report, 255") << 68 << 255 << 66;
        QTest::newRow("2-byte report, 200") << 2 << 200 << 0;
        QTest::newRow("1-byte report, 200") << 1 << 200 << 0;
    }
    void lengthByteBeyondTheReport()
    {
        QFETCH(int, reportLength);
        QFETCH(int, lengthByte);
        QFETCH(int, expected);
        cleanup();
        DeviceShape shape;
        shape.inputLength = static_cast<uint16_t>(reportLength);
        openDevice(shape);
        std::vector<uint8_t> report(size_t(reportLength), 0xA5);
        report[0] = 0;
        if (reportLength > 1)
            report[1] = static_cast<uint8_t>(lengthByte);
        QVERIFY(m_dev->device->send(report));

        Event event;
        // Exactly the room the caller must provide: the input report length minus 2.
        std::vector<BYTE> buffer(size_t(std::max(reportLength - 2, 0)) + 16, 0x11);
        DWORD length = 0;
        QCOMPARE(CH9329ReadData(m_h, buffer.data(), &length, event.h), TRUE);
        QCOMPARE(length, DWORD(expected));
        for (int i = 0; i < expected; ++i)
            QCOMPARE(buffer[size_t(i)], BYTE(0xA5));
        for (size_t i = size_t(expected); i < buffer.size(); ++i)
            QCOMPARE(buffer[i], BYTE(0x11));
    }

    void readRefusesMissingArguments()
    {
        Event event;
        BYTE buffer[64];
        DWORD length = 5;
        QCOMPARE(CH9329ReadData(m_h, nullptr, &length, event.h), FALSE);
        QCOMPARE(CH9329ReadData(m_h, buffer, nullptr, event.h), FALSE);
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, nullptr), FALSE);
        QCOMPARE(length, DWORD(5));
    }

    void readFailsOnceTheDeviceIsGone()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 2000, 30), TRUE);
        std::thread pull([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            devicebus::unplug(m_dev->id);
        });
        Event event;
        BYTE buffer[64];
        DWORD length = 77;
        QElapsedTimer timer;
        timer.start();
        const BOOL pending = CH9329ReadData(m_h, buffer, &length, event.h);
        pull.join();
        QVERIFY(timer.elapsed() < 2000);
        // The pending read ends with the device, and so does every read after it.
        QCOMPARE(pending, FALSE);
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, event.h), FALSE);
        QCOMPARE(CH9329WriteData(m_h, buffer, 1, event.h), FALSE);
        QCOMPARE(CH9329CloseDevice(m_h), TRUE);
        m_h = INVALID_HANDLE_VALUE;
    }

    // A transfer that another part of the system aborts completes with an error: that read
    // delivers no bytes, as a timeout does, and the handle goes on working.
    void abortedReadIsNoBytes()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 60000, 30), TRUE);
        std::atomic<bool> cancelled{false};
        std::thread abort([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!CancelIoEx(m_h, nullptr) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelled = std::chrono::steady_clock::now() < end;
        });
        Event event;
        BYTE buffer[64];
        DWORD length = 77;
        const BOOL result = CH9329ReadData(m_h, buffer, &length, event.h);
        abort.join();
        QVERIFY(cancelled);
        QCOMPARE(result, TRUE);
        QCOMPARE(length, DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));

        QVERIFY(m_dev->device->sendPayload(sequence(4)));
        QCOMPARE(CH9329ReadData(m_h, buffer, &length, event.h), TRUE);
        QCOMPARE(std::vector<uint8_t>(buffer, buffer + length), sequence(4));
    }

    // A timed-out transfer is cancelled, and the call returns only once the cancelled transfer
    // has let go of the report buffer on its stack.
    void timedOutTransferIsAwaitedAfterItsCancel_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }
    void timedOutTransferIsAwaitedAfterItsCancel()
    {
        QFETCH(bool, write);
        QCOMPARE(CH9329SetTimeOut(m_h, 20, 20), TRUE);
        // Held, the bus's thread neither hands the write over nor completes the cancel.
        devicebus::holdCompletions(true);
        std::atomic<bool> returned{false};
        std::atomic<bool> cancelledWhileInside{false};
        std::thread watcher([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (devicebus::cancelledTransfers(m_dev->id) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelledWhileInside = devicebus::cancelledTransfers(m_dev->id) == 1 && !returned;
            devicebus::holdCompletions(false);
        });
        Event event;
        BYTE buffer[64] = {1, 2, 3};
        DWORD length = 77;
        const BOOL result = write ? CH9329WriteData(m_h, buffer, 3, event.h)
                                  : CH9329ReadData(m_h, buffer, &length, event.h);
        returned = true;
        const int leftPending = devicebus::pendingTransfers(m_dev->id);
        watcher.join();
        QVERIFY(cancelledWhileInside);
        QCOMPARE(leftPending, 0);
        if (write) {
            QCOMPARE(result, FALSE); // a write timeout is a failure
            QVERIFY2(m_dev->device->outputs().empty(), "the cancelled write never reached the device");
        } else {
            QCOMPARE(result, TRUE);
            QCOMPARE(length, DWORD(0));
        }
    }

    void writeFramesThePayload_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("sent");
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("63") << 63 << 63;
        QTest::newRow("64: the report holds 63") << 64 << 63;
    }
    void writeFramesThePayload()
    {
        QFETCH(int, count);
        QFETCH(int, sent);
        const auto data = sequence(64, 0x80); // count of them are sent
        Event event;
        QCOMPARE(CH9329WriteData(m_h, data.data(), DWORD(count), event.h), TRUE);
        const auto outputs = m_dev->device->outputs();
        QCOMPARE(outputs.size(), size_t(1));
        QCOMPARE(outputs[0].channel, devicebus::OutputChannel::Interrupt);
        const auto& report = outputs[0].bytes;
        QCOMPARE(report.size(), size_t(65));
        QCOMPARE(report[0], uint8_t(0));
        QCOMPARE(report[1], uint8_t(count));
        QCOMPARE(std::vector<uint8_t>(report.begin() + 2, report.begin() + 2 + sent),
                 std::vector<uint8_t>(data.begin(), data.begin() + sent));
        for (size_t i = size_t(2 + sent); i < report.size(); ++i)
            QCOMPARE(report[i], uint8_t(0));
    }

    void writeRefusesWhatCannotBeFramed()
    {
        Event event;
        const auto data = sequence(65);
        QCOMPARE(CH9329WriteData(m_h, data.data(), 65, event.h), FALSE);
        QCOMPARE(CH9329WriteData(m_h, data.data(), 0xFFFFFFFFu, event.h), FALSE);
        QCOMPARE(CH9329WriteData(m_h, nullptr, 1, event.h), FALSE);
        QCOMPARE(CH9329WriteData(m_h, data.data(), 1, nullptr), FALSE);
        QVERIFY(m_dev->device->outputs().empty());
    }

    void writeToARefusingDeviceFails()
    {
        m_dev->device->setAcceptOutput(false);
        Event event;
        const BYTE data[2] = {0x5E, 0x01};
        QCOMPARE(CH9329WriteData(m_h, data, 2, event.h), FALSE);
        m_dev->device->setAcceptOutput(true);
        QCOMPARE(CH9329WriteData(m_h, data, 2, event.h), TRUE);
        QCOMPARE(m_dev->device->outputs().size(), size_t(2));
    }

    // A device that takes no report: the write is cancelled after writeTimeout and fails.
    void writeTimeoutIsFailure()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 1000, 25), TRUE);
        QVERIFY(devicebus::setWriteStall(m_dev->id, true));
        Event event;
        const BYTE first[1] = {0x11};
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(CH9329WriteData(m_h, first, 1, event.h), FALSE);
        QVERIFY2(timer.elapsed() >= 20, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(devicebus::setWriteStall(m_dev->id, false));
        const BYTE second[1] = {0x22};
        QCOMPARE(CH9329WriteData(m_h, second, 1, event.h), TRUE);
        // The cancelled report never reached the device.
        const auto outputs = m_dev->device->outputs();
        QCOMPARE(outputs.size(), size_t(1));
        QCOMPARE(outputs[0].bytes[2], uint8_t(0x22));
    }

    void writeUsesTheOutputReportLength()
    {
        cleanup();
        DeviceShape shape;
        shape.outputLength = 9;
        openDevice(shape);
        const auto data = sequence(20);
        Event event;
        QCOMPARE(CH9329WriteData(m_h, data.data(), 20, event.h), TRUE);
        const auto outputs = m_dev->device->outputs();
        QCOMPARE(outputs.size(), size_t(1));
        QCOMPARE(outputs[0].bytes, (std::vector<uint8_t>{0, 20, 1, 2, 3, 4, 5, 6, 7}));
    }

    // The report lengths are the library's, not the handle's: the last device whose lengths
    // were taken sets them for every handle, until CH9329GetBufferLen takes them again.
    void reportLengthsFollowTheLastQuery()
    {
        DeviceShape shape;
        shape.pid = 0x0009;
        shape.outputLength = 9;
        auto small = plugTestDevice(shape);
        HANDLE other = CH9329OpenDevicePath(small->path().c_str());
        QVERIFY(other != INVALID_HANDLE_VALUE);
        Event event;
        const BYTE data[3] = {1, 2, 3};
        QCOMPARE(CH9329WriteData(other, data, 3, event.h), TRUE);
        QCOMPARE(CH9329WriteData(m_h, data, 3, event.h), FALSE); // a 9-byte report to a 65-byte device

        unsigned short in = 0, out = 0;
        QCOMPARE(CH9329GetBufferLen(m_h, &in, &out), TRUE);
        QCOMPARE(out, 65);
        QCOMPARE(CH9329WriteData(m_h, data, 3, event.h), TRUE);
        QCOMPARE(m_dev->device->outputs().size(), size_t(1));
        QCOMPARE(m_dev->device->outputs()[0].bytes.size(), size_t(65));
        QCOMPARE(small->device->outputs().size(), size_t(1));
        QCOMPARE(small->device->outputs()[0].bytes.size(), size_t(9));
        QCOMPARE(CH9329CloseDevice(other), TRUE);
    }

    // A reader and a writer on one handle, each with its own event.
    void readAndWriteAtOnce()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 500, 500), TRUE);
        constexpr int rounds = 200;
        std::atomic<int> received{0};
        std::atomic<bool> readFailed{false};
        std::thread reader([&] {
            Event event;
            BYTE buffer[64];
            while (received < rounds) {
                DWORD length = 0;
                if (!CH9329ReadData(m_h, buffer, &length, event.h)) {
                    readFailed = true;
                    return;
                }
                if (length == 1 && buffer[0] == BYTE(received.load()))
                    ++received;
                else if (length != 0) {
                    readFailed = true;
                    return;
                }
            }
        });
        Event event;
        int written = 0;
        for (int i = 0; i < rounds; ++i) {
            const BYTE b = BYTE(i);
            written += CH9329WriteData(m_h, &b, 1, event.h);
            while (m_dev->device->outputs().size() < size_t(i + 1))
                std::this_thread::yield();
            m_dev->device->sendPayload({BYTE(i)});
            while (received <= i && !readFailed)
                std::this_thread::yield();
        }
        reader.join();
        QVERIFY(!readFailed);
        QCOMPARE(written, rounds);
        QCOMPARE(received.load(), rounds);
    }

    // CH9329CloseDevice waits until a call working with the handle has returned.
    void closeWaitsForAPendingRead()
    {
        QCOMPARE(CH9329SetTimeOut(m_h, 300, 30), TRUE);
        std::atomic<bool> readReturned{false};
        std::atomic<bool> readStarted{false};
        BOOL readResult = FALSE;
        std::thread reader([&] {
            Event event;
            BYTE buffer[64];
            DWORD length = 0;
            readStarted = true;
            readResult = CH9329ReadData(m_h, buffer, &length, event.h);
            readReturned = true;
        });
        while (!readStarted)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const BOOL closed = CH9329CloseDevice(m_h);
        const bool readHadReturned = readReturned;
        reader.join();
        QCOMPARE(closed, TRUE);
        QVERIFY(readHadReturned);
        QCOMPARE(readResult, TRUE); // it timed out with its handle intact
        QCOMPARE(m_dev->openHandles(), 0);
        m_h = INVALID_HANDLE_VALUE;
    }
};

QTEST_GUILESS_MAIN(TestHidwireIo)
#include "tst_hidwire_io.moc"
