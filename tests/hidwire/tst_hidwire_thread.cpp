// SPDX-License-Identifier: MIT
// The reader thread of Hidwire and its byte queue: partial reads, clear, stop and restart,
// close under a running reader, and a device pulled while the reader waits.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "hidwire.h"
#include "testdevice.h"

using namespace hidwiretest;

namespace {

constexpr DWORD readTimeoutMs = 20;

bool waitFor(const std::function<bool()>& condition, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> sequence(size_t n, uint8_t first)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

std::vector<uint8_t> take(HANDLE h, DWORD request, BOOL* ok = nullptr, BYTE fill = 0xEE)
{
    std::vector<uint8_t> buffer(request + 8, fill);
    DWORD length = request;
    const BOOL result = CH9329ReadThreadData(h, buffer.data(), &length);
    if (ok)
        *ok = result;
    buffer.resize(result ? length : 0);
    return buffer;
}

} // namespace

class TestHidwireThread : public QObject
{
    Q_OBJECT

    std::unique_ptr<Plugged> m_dev;
    HANDLE m_h = INVALID_HANDLE_VALUE;

    bool queued(DWORD bytes) const
    {
        return waitFor([&] { return CH9329GetThreadDataLen(m_h) == bytes; });
    }

    // Cancels the reader's pending read from this thread: it completes with an error.
    bool abortPendingRead()
    {
        return waitFor([&] { return CancelIoEx(m_h, nullptr) == TRUE; });
    }

private slots:
    void init()
    {
        m_dev = plugTestDevice();
        m_h = CH9329OpenDevicePath(m_dev->path().c_str());
        QVERIFY(m_h != INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329SetTimeOut(m_h, readTimeoutMs, readTimeoutMs), TRUE);
        QCOMPARE(CH9329InitThreadData(m_h), TRUE);
    }
    void cleanup()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CH9329CloseDevice(m_h);
        m_h = INVALID_HANDLE_VALUE;
        m_dev.reset();
        devicebus::unplugAll();
    }

    // Chunks of 6 and 8 bytes, read 10 and 10: the first chunk whole and 4 bytes of the
    // second, then its last 4 bytes followed by zeros.
    void sixAndEightReadAsTenAndTen()
    {
        const auto first = sequence(6, 0x10);
        const auto second = sequence(8, 0x20);
        QVERIFY(m_dev->device->sendPayload(first));
        QVERIFY(m_dev->device->sendPayload(second));
        QVERIFY(queued(14));

        std::vector<uint8_t> buffer(16, 0xEE);
        DWORD length = 10;
        QCOMPARE(CH9329ReadThreadData(m_h, buffer.data(), &length), TRUE);
        QCOMPARE(length, DWORD(10));
        QCOMPARE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
                 (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}));
        QCOMPARE(buffer[10], uint8_t(0xEE)); // nothing written past the request
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(4));

        std::fill(buffer.begin(), buffer.end(), 0xEE);
        length = 10;
        QCOMPARE(CH9329ReadThreadData(m_h, buffer.data(), &length), TRUE);
        QCOMPARE(length, DWORD(4));
        QCOMPARE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 11),
                 (std::vector<uint8_t>{0x24, 0x25, 0x26, 0x27, 0, 0, 0, 0, 0, 0, 0xEE}));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));
    }

    void oneChunkInThreePartialReads()
    {
        QVERIFY(m_dev->device->sendPayload(sequence(12, 0x30)));
        QVERIFY(m_dev->device->sendPayload(sequence(3, 0x50)));
        QVERIFY(queued(15));
        QCOMPARE(take(m_h, 5), sequence(5, 0x30));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(10));
        QCOMPARE(take(m_h, 4), sequence(4, 0x35));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(6));
        // The rest of the first chunk and the start of the next.
        QCOMPARE(take(m_h, 5), (std::vector<uint8_t>{0x39, 0x3A, 0x3B, 0x50, 0x51}));
        QCOMPARE(take(m_h, 5), (std::vector<uint8_t>{0x52}));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));
    }

    void emptyQueueLeavesTheBufferAlone()
    {
        BYTE buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD length = 8;
        QCOMPARE(CH9329ReadThreadData(m_h, buffer, &length), TRUE);
        QCOMPARE(length, DWORD(0));
        for (BYTE b : buffer)
            QCOMPARE(b, BYTE(0xEE));
    }

    void readThreadDataRefusesBadArguments()
    {
        QVERIFY(m_dev->device->sendPayload({1, 2, 3}));
        QVERIFY(queued(3));
        BYTE buffer[8];
        DWORD length = 0;
        QCOMPARE(CH9329ReadThreadData(m_h, buffer, &length), FALSE); // a request of 0
        length = 8;
        QCOMPARE(CH9329ReadThreadData(m_h, nullptr, &length), FALSE);
        QCOMPARE(CH9329ReadThreadData(m_h, buffer, nullptr), FALSE);
        QCOMPARE(CH9329ReadThreadData(INVALID_HANDLE_VALUE, buffer, &length), FALSE);
        QCOMPARE(length, DWORD(8));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(3)); // none of them took anything
    }

    void clearDiscardsTheQueueAndKeepsReading()
    {
        QVERIFY(m_dev->device->sendPayload(sequence(10, 1)));
        QVERIFY(m_dev->device->sendPayload(sequence(20, 1)));
        QVERIFY(queued(30));
        QCOMPARE(CH9329ClearThreadData(m_h), TRUE);
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));
        QCOMPARE(take(m_h, 30), std::vector<uint8_t>());
        QVERIFY(m_dev->device->sendPayload({7, 7}));
        QVERIFY(queued(2));
        QCOMPARE(take(m_h, 30), (std::vector<uint8_t>{7, 7}));
    }

    void stopEndsTheReaderAndItCanStartAgain()
    {
        QVERIFY(m_dev->device->sendPayload(sequence(5, 1)));
        QVERIFY(queued(5));
        QCOMPARE(CH9329StopThread(m_h), TRUE);
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0)); // discarded

        // Nobody reads now: the report waits in the driver's queue.
        QVERIFY(m_dev->device->sendPayload(sequence(4, 0x60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * readTimeoutMs));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));

        QCOMPARE(CH9329InitThreadData(m_h), TRUE);
        QVERIFY(queued(4));
        QCOMPARE(take(m_h, 4), sequence(4, 0x60));
        QCOMPARE(CH9329StopThread(m_h), TRUE);
        QCOMPARE(CH9329StopThread(m_h), TRUE); // a stopped reader stops at once
    }

    void stopRightAfterStartIsNotLost()
    {
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(CH9329StopThread(m_h), TRUE);
            QCOMPARE(CH9329InitThreadData(m_h), TRUE);
        }
        QCOMPARE(CH9329StopThread(m_h), TRUE);
        QVERIFY(m_dev->device->sendPayload({1}));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * readTimeoutMs));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0)); // no reader survived a stop
    }

    void secondStartIsRefused()
    {
        QCOMPARE(CH9329InitThreadData(m_h), FALSE);
        QVERIFY(m_dev->device->sendPayload(sequence(3, 1)));
        QVERIFY(queued(3));
        QCOMPARE(take(m_h, 10), sequence(3, 1)); // one reader, so one copy of the report
    }

    void closeStopsARunningReader()
    {
        QVERIFY(m_dev->device->sendPayload(sequence(5, 1)));
        QVERIFY(queued(5));
        QCOMPARE(CH9329CloseDevice(m_h), TRUE);
        QCOMPARE(m_dev->openHandles(), 0);
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));
        QCOMPARE(CH9329InitThreadData(m_h), FALSE);
        m_h = INVALID_HANDLE_VALUE;
    }

    // A device pulled under a running reader: its read fails, the thread ends and closes
    // the device, and the slot is free again.
    void unplugEndsTheReaderAndClosesTheDevice()
    {
        QVERIFY(m_dev->device->sendPayload(sequence(5, 1)));
        QVERIFY(queued(5));
        QVERIFY(devicebus::unplug(m_dev->id));
        m_dev->id = 0;
        QVERIFY(waitFor([&] { return CH9329SetTimeOut(m_h, 1, 1) == FALSE; }));
        QCOMPARE(CH9329GetThreadDataLen(m_h), DWORD(0));
        QCOMPARE(CH9329CloseDevice(m_h), FALSE); // closed already
        m_h = INVALID_HANDLE_VALUE;

        // All 128 slots are free again, the reader's own one once its close is through.
        auto other = plugTestDevice();
        std::vector<HANDLE> handles;
        for (int i = 0; i < 128; ++i) {
            HANDLE h = INVALID_HANDLE_VALUE;
            const bool opened = waitFor([&] {
                h = CH9329OpenDevicePath(other->path().c_str());
                return h != INVALID_HANDLE_VALUE;
            });
            if (!opened) {
                // Closed here, so that the tests after this one still find free slots.
                for (HANDLE open : handles)
                    CH9329CloseDevice(open);
                QFAIL(qPrintable(QStringLiteral("slot %1 is not free").arg(i)));
            }
            handles.push_back(h);
        }
        for (HANDLE h : handles)
            QCOMPARE(CH9329CloseDevice(h), TRUE);
    }

    // One read that completes with an error is no bytes; the reader goes on.
    void oneFailedCompletionKeepsTheReader()
    {
        QVERIFY(abortPendingRead());
        QVERIFY(m_dev->device->sendPayload(sequence(5, 1)));
        QVERIFY(queued(5));
        QCOMPARE(take(m_h, 5), sequence(5, 1));
        QCOMPARE(m_dev->openHandles(), 1);
        // Errors apart from each other are each the first.
        QVERIFY(abortPendingRead());
        QVERIFY(m_dev->device->sendPayload(sequence(3, 9)));
        QVERIFY(queued(3));
        QCOMPARE(m_dev->openHandles(), 1);
    }

    // The same error on two reads in a row: the device does not recover, and the reader ends
    // and closes it as for a pulled device.
    void sameErrorOnConsecutiveReadsEndsTheReader()
    {
        // No timeout between the two reads.
        QCOMPARE(CH9329SetTimeOut(m_h, 60000, readTimeoutMs), TRUE);
        QVERIFY(abortPendingRead());
        QCOMPARE(m_dev->openHandles(), 1);
        QVERIFY(abortPendingRead());
        QVERIFY(waitFor([&] { return m_dev->openHandles() == 0; }));
        QCOMPARE(CH9329SetTimeOut(m_h, 1, 1), FALSE);
        m_h = INVALID_HANDLE_VALUE;
    }

    void unplugWhileTheOwnerCloses()
    {
        for (int i = 0; i < 20; ++i) {
            QVERIFY(devicebus::unplug(m_dev->id));
            m_dev->id = 0;
            CH9329CloseDevice(m_h); // races the reader's own close: exactly one of them closes
            QVERIFY(waitFor([&] { return CH9329SetTimeOut(m_h, 1, 1) == FALSE; }));
            m_dev = plugTestDevice();
            m_h = CH9329OpenDevicePath(m_dev->path().c_str());
            QVERIFY(m_h != INVALID_HANDLE_VALUE);
            QCOMPARE(CH9329SetTimeOut(m_h, readTimeoutMs, readTimeoutMs), TRUE);
            QCOMPARE(CH9329InitThreadData(m_h), TRUE);
        }
    }

    // The reader's chunks hold 64 bytes: a 68-byte report's 66 payload bytes are cut there.
    void longestReportFillsOneChunk()
    {
        cleanup();
        DeviceShape shape;
        shape.inputLength = 68;
        m_dev = plugTestDevice(shape);
        m_h = CH9329OpenDevicePath(m_dev->path().c_str());
        QVERIFY(m_h != INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329SetTimeOut(m_h, readTimeoutMs, readTimeoutMs), TRUE);
        QCOMPARE(CH9329InitThreadData(m_h), TRUE);
        std::vector<uint8_t> report(68, 0x77);
        report[0] = 0;
        report[1] = 255;
        QVERIFY(m_dev->device->send(report));
        QVERIFY(m_dev->device->sendPayload({1, 2}));
        QVERIFY(queued(66));
        std::vector<uint8_t> expected(64, 0x77);
        expected.push_back(1);
        expected.push_back(2);
        QCOMPARE(take(m_h, 100), expected);
    }

    // Two threads closing one handle: exactly one of them closes it.
    void concurrentClosesCloseOnce()
    {
        for (int i = 0; i < 50; ++i) {
            std::atomic<int> closed{0};
            std::atomic<bool> go{false};
            auto closer = [&] {
                while (!go)
                    std::this_thread::yield();
                closed += CH9329CloseDevice(m_h);
            };
            std::thread a(closer);
            std::thread b(closer);
            go = true;
            a.join();
            b.join();
            QCOMPARE(closed.load(), 1);
            QCOMPARE(m_dev->openHandles(), 0);
            m_h = CH9329OpenDevicePath(m_dev->path().c_str());
            QVERIFY(m_h != INVALID_HANDLE_VALUE);
            QCOMPARE(CH9329SetTimeOut(m_h, readTimeoutMs, readTimeoutMs), TRUE);
            if (i % 2)
                QCOMPARE(CH9329InitThreadData(m_h), TRUE);
        }
        // The slot lists came through whole: 127 more opens fit, the next does not.
        std::vector<HANDLE> handles;
        for (int i = 0; i < 127; ++i) {
            HANDLE h = CH9329OpenDevicePath(m_dev->path().c_str());
            QVERIFY(h != INVALID_HANDLE_VALUE);
            handles.push_back(h);
        }
        QCOMPARE(CH9329OpenDevicePath(m_dev->path().c_str()), INVALID_HANDLE_VALUE);
        for (HANDLE h : handles)
            QCOMPARE(CH9329CloseDevice(h), TRUE);
        QCOMPARE(m_dev->openHandles(), 1);
    }

    // A long stream of reports of every size, taken in requests of every size while the
    // reader fills the queue: every byte comes out once, in order.
    void streamComesOutWholeAndInOrder()
    {
        std::mt19937 random(42);
        std::vector<std::vector<uint8_t>> reports;
        std::vector<uint8_t> expected;
        uint8_t next = 0;
        for (int i = 0; i < 600; ++i) {
            std::vector<uint8_t> payload(1 + random() % 63);
            for (auto& b : payload)
                b = next++;
            expected.insert(expected.end(), payload.begin(), payload.end());
            reports.push_back(payload);
        }
        std::atomic<size_t> consumed{0};
        std::atomic<bool> producerFailed{false};
        std::thread producer([&] {
            size_t sent = 0;
            for (size_t i = 0; i < reports.size(); ++i) {
                if (!m_dev->device->sendPayload(reports[i])) {
                    producerFailed = true;
                    return;
                }
                sent += reports[i].size();
                // Bursts no longer than the driver's input queue, so no report is dropped.
                if (i % 16 == 15
                    && !waitFor([&] { return consumed + CH9329GetThreadDataLen(m_h) >= sent; })) {
                    producerFailed = true;
                    return;
                }
            }
        });
        std::vector<uint8_t> got;
        std::mt19937 sizes(7);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < end && !producerFailed) {
            const auto part = take(m_h, 1 + sizes() % 100);
            got.insert(got.end(), part.begin(), part.end());
            consumed += part.size();
            if (part.empty())
                std::this_thread::yield();
        }
        producer.join();
        QVERIFY(!producerFailed);
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }
};

QTEST_GUILESS_MAIN(TestHidwireThread)
#include "tst_hidwire_thread.moc"
