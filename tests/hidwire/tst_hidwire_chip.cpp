// SPDX-License-Identifier: MIT
// Hidwire against the simulated CH9329 cable: opening it among other cables, a meter poll
// through the reader thread, and the configuration block with its commands and pauses.
#include <QtTest>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "hidwire.h"
#include "sim/sim.h"
#include "testdevice.h"

using namespace hidwiretest;
using Clock = std::chrono::steady_clock;

namespace {

// Records the configuration traffic with times, answers read segments from its own block
// and can fail any one call (counted from 0 over control writes and input-report reads).
class ConfigRecorder : public devicebus::DeviceBehaviour
{
public:
    struct Call {
        bool isOutput;
        std::vector<uint8_t> bytes;
        Clock::time_point at;
    };

    explicit ConfigRecorder(int failAt = -1) : m_failAt(failAt)
    {
        for (size_t i = 0; i < sizeof m_block; ++i)
            m_block[i] = static_cast<uint8_t>(0x80 + i);
    }

    bool outputReport(devicebus::OutputChannel channel, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (channel != devicebus::OutputChannel::Control)
            return false;
        m_calls.push_back({true, std::vector<uint8_t>(report, report + length), Clock::now()});
        if (length >= 3)
            m_segment = report[2];
        return int(m_calls.size()) - 1 != m_failAt;
    }
    bool getInputReport(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({false, {}, Clock::now()});
        if (int(m_calls.size()) - 1 == m_failAt || length < 33 || m_segment >= sizeof m_block)
            return false;
        std::memcpy(report + 1, m_block + m_segment, 32);
        return true;
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex; // guards everything below
    const int m_failAt;
    std::vector<Call> m_calls;
    uint8_t m_block[128];
    size_t m_segment = 0;
};

struct PluggedRecorder {
    std::shared_ptr<ConfigRecorder> device;
    devicebus::DeviceId id = 0;
    HANDLE h = INVALID_HANDLE_VALUE;

    explicit PluggedRecorder(int failAt = -1) : device(std::make_shared<ConfigRecorder>(failAt))
    {
        static int serial = 0;
        devicebus::HidDeviceProfile profile;
        profile.instanceId = QStringLiteral("HID\\VID_1A86&PID_E429\\7&C0F%1&0&0000").arg(++serial).toStdU16String();
        profile.vendorId = 0x1A86;
        profile.productId = 0xE429;
        profile.inputReportLength = profile.outputReportLength = profile.featureReportLength = 65;
        id = devicebus::plug(profile, device);
        h = CH9329OpenDevicePath(QString::fromStdU16String(devicebus::interfacePath(id)).toLatin1().constData());
    }
    ~PluggedRecorder()
    {
        CH9329CloseDevice(h);
        devicebus::unplug(id);
    }
};

std::vector<uint8_t> commandReport(uint8_t command, uint8_t offset, const uint8_t* data = nullptr)
{
    std::vector<uint8_t> report(65, 0);
    report[1] = command;
    report[2] = offset;
    report[3] = 0x20;
    if (data)
        std::memcpy(report.data() + 4, data, 32);
    return report;
}

long long msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

} // namespace

class TestHidwireChip : public QObject
{
    Q_OBJECT

    std::shared_ptr<sim::Cable> plugCh9329()
    {
        sim::CableOptions options;
        options.realisticTiming = false;
        return sim::plugCable(options);
    }

private slots:
    void cleanup() { devicebus::unplugAll(); }

    void opensTheCableAmongOthers()
    {
        sim::CableOptions keyboard;
        keyboard.bridge = sim::Bridge::Keyboard;
        auto k = sim::plugCable(keyboard);
        sim::CableOptions bridge;
        bridge.bridge = sim::Bridge::Uartbridge;
        auto b = sim::plugCable(bridge);
        auto cable = plugCh9329();

        HANDLE h = CH9329OpenDevice(0x1A86, 0xE429);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 1);
        QCOMPARE(devicebus::openHandleCount(b->deviceId()), 0);
        unsigned short in = 0, out = 0;
        QCOMPARE(CH9329GetBufferLen(h, &in, &out), TRUE);
        QCOMPARE(in, 65);
        QCOMPARE(out, 65);
        QCOMPARE(CH9329CloseDevice(h), TRUE);

        h = CH9329OpenDevicePath(QString::fromStdU16String(cable->interfacePath()).toLatin1().constData());
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329CloseDevice(h), TRUE);
        QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 0);
    }

    // The poll frame goes out as one report; the meter's answer comes back through the queue.
    void pollThroughTheReaderThread()
    {
        auto cable = plugCh9329();
        HANDLE h = CH9329OpenDevice(0x1A86, 0xE429);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329SetTimeOut(h, 20, 100), TRUE);
        QCOMPARE(CH9329InitThreadData(h), TRUE);
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        const BYTE poll[6] = {0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9};
        QCOMPARE(CH9329WriteData(h, poll, sizeof poll, event), TRUE);
        CloseHandle(event);

        const auto reports = cable->ch9329()->dataReports();
        QCOMPARE(reports.size(), size_t(1));
        QCOMPARE(std::vector<uint8_t>(reports[0].begin(), reports[0].begin() + 8),
                 (std::vector<uint8_t>{0, 6, 0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9}));

        // A measurement frame: AB CD, its length, the payload and a 16-bit sum.
        std::vector<uint8_t> frame;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end && (frame.size() < 3 || frame.size() < size_t(frame[2]) + 3u)) {
            BYTE buffer[64];
            DWORD length = sizeof buffer;
            QCOMPARE(CH9329ReadThreadData(h, buffer, &length), TRUE);
            frame.insert(frame.end(), buffer, buffer + length);
            if (!length)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QVERIFY(frame.size() >= 5);
        QCOMPARE(frame[0], uint8_t(0xAB));
        QCOMPARE(frame[1], uint8_t(0xCD));
        QCOMPARE(frame.size(), size_t(frame[2]) + 3u);
        unsigned sum = 0;
        for (size_t i = 0; i + 2 < frame.size(); ++i)
            sum += frame[i];
        QCOMPARE(unsigned(frame[frame.size() - 2]) << 8 | frame.back(), sum & 0xFFFF);
        QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(1));
        QCOMPARE(CH9329CloseDevice(h), TRUE);
    }

    void configurationRoundTrip()
    {
        auto cable = plugCh9329();
        HANDLE h = CH9329OpenDevice(0x1A86, 0xE429);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        BYTE config[128];
        std::memset(config, 0, sizeof config);
        QCOMPARE(CH9329GetCFG(h, config), TRUE);
        const auto factory = cable->ch9329()->configBlock();
        QVERIFY(std::equal(factory.begin(), factory.end(), config));
        QCOMPARE(cable->ch9329()->configCommands(0xA0), 4u);

        ChipConfig changed;
        std::memcpy(changed.bytes, config, sizeof config);
        changed.bytes[6] = 0x00; // 115200, most significant byte first
        changed.bytes[7] = 0x01;
        changed.bytes[8] = 0xC2;
        changed.bytes[9] = 0x00;
        changed.bytes[127] = 0x5A;
        QCOMPARE(CH9329SetCFG(h, changed), TRUE);
        QCOMPARE(cable->ch9329()->configCommands(0xA1), 4u);
        QCOMPARE(cable->ch9329()->baudRate(), 115200u);
        const auto written = cable->ch9329()->configBlock();
        QVERIFY(std::equal(written.begin(), written.end(), changed.bytes));

        BYTE again[128];
        QCOMPARE(CH9329GetCFG(h, again), TRUE);
        QVERIFY(std::memcmp(again, changed.bytes, sizeof again) == 0);

        QCOMPARE(CH9329SetDEF(h), TRUE);
        QCOMPARE(cable->ch9329()->baudRate(), 9600u);
        QCOMPARE(CH9329Reset(h), TRUE);
        QCOMPARE(cable->ch9329()->configCommands(0xA3), 1u);
        QCOMPARE(CH9329CloseDevice(h), TRUE);
    }

    void rejectedReadLeavesTheBufferUntouched()
    {
        auto cable = plugCh9329();
        cable->ch9329()->setRejectConfigReads(true);
        HANDLE h = CH9329OpenDevice(0x1A86, 0xE429);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        BYTE config[128];
        std::memset(config, 0x5A, sizeof config);
        QCOMPARE(CH9329GetCFG(h, config), FALSE);
        for (BYTE b : config)
            QCOMPARE(b, BYTE(0x5A));
        QCOMPARE(CH9329CloseDevice(h), TRUE);
    }

    // Configuration talks to the handle itself, registered or not.
    void configurationNeedsNoRegisteredHandle()
    {
        auto cable = plugCh9329();
        HANDLE h = CreateFileA(QString::fromStdU16String(cable->interfacePath()).toLatin1().constData(),
                               GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        BYTE config[128];
        QCOMPARE(CH9329GetCFG(h, config), TRUE);
        QCOMPARE(config[9], BYTE(0x80)); // 9600 = 00 00 25 80
        QCOMPARE(CH9329CloseDevice(h), FALSE);
        QCOMPARE(CloseHandle(h), TRUE);
    }

    void nullHandleIsRefused()
    {
        BYTE config[128];
        std::memset(config, 0x5A, sizeof config);
        ChipConfig block{};
        QCOMPARE(CH9329GetCFG(nullptr, config), FALSE);
        QCOMPARE(CH9329SetCFG(nullptr, block), FALSE);
        QCOMPARE(CH9329SetDEF(nullptr), FALSE);
        QCOMPARE(CH9329Reset(nullptr), FALSE);
        QCOMPARE(config[0], BYTE(0x5A));
        PluggedRecorder dev;
        QCOMPARE(CH9329GetCFG(dev.h, nullptr), FALSE);
        QVERIFY(dev.device->calls().empty());
    }

    // Four read-segment commands, each reply fetched at least 100 ms after its command.
    void readSegmentsOnTheWire()
    {
        PluggedRecorder dev;
        QVERIFY(dev.h != INVALID_HANDLE_VALUE);
        BYTE config[128];
        QCOMPARE(CH9329GetCFG(dev.h, config), TRUE);
        for (int i = 0; i < 128; ++i)
            QCOMPARE(config[i], BYTE(0x80 + i));
        const auto calls = dev.device->calls();
        QCOMPARE(calls.size(), size_t(8));
        for (int segment = 0; segment < 4; ++segment) {
            const auto& command = calls[size_t(2 * segment)];
            const auto& reply = calls[size_t(2 * segment + 1)];
            QVERIFY(command.isOutput);
            QCOMPARE(command.bytes, commandReport(0xA0, uint8_t(0x20 * segment)));
            QVERIFY(!reply.isOutput);
            QVERIFY2(msBetween(command.at, reply.at) >= 99, qPrintable(QString::number(msBetween(command.at, reply.at))));
        }
    }

    void writeSegmentsOnTheWire()
    {
        PluggedRecorder dev;
        ChipConfig block;
        for (int i = 0; i < 128; ++i)
            block.bytes[i] = BYTE(255 - i);
        const auto start = Clock::now();
        QCOMPARE(CH9329SetCFG(dev.h, block), TRUE);
        const auto finished = Clock::now();
        const auto calls = dev.device->calls();
        QCOMPARE(calls.size(), size_t(4));
        for (int segment = 0; segment < 4; ++segment) {
            QVERIFY(calls[size_t(segment)].isOutput);
            QCOMPARE(calls[size_t(segment)].bytes,
                     commandReport(0xA1, uint8_t(0x20 * segment), block.bytes + 0x20 * segment));
            if (segment > 0)
                QVERIFY(msBetween(calls[size_t(segment - 1)].at, calls[size_t(segment)].at) >= 99);
        }
        // No pause after the last segment.
        QVERIFY(msBetween(start, calls[0].at) < 50);
        QVERIFY(msBetween(calls[3].at, finished) < 50);
    }

    void defaultsAndResetOnTheWire()
    {
        PluggedRecorder dev;
        QCOMPARE(CH9329SetDEF(dev.h), TRUE);
        QCOMPARE(CH9329Reset(dev.h), TRUE);
        const auto calls = dev.device->calls();
        QCOMPARE(calls.size(), size_t(2));
        QCOMPARE(calls[0].bytes, commandReport(0xA2, 0));
        QCOMPARE(calls[1].bytes, commandReport(0xA3, 0));
    }

    // A failure anywhere ends the read at once and leaves the caller's buffer as it was.
    void failedReadStepLeavesTheBuffer_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("first command") << 0;
        QTest::newRow("first reply") << 1;
        QTest::newRow("third command") << 4;
        QTest::newRow("last reply") << 7;
    }
    void failedReadStepLeavesTheBuffer()
    {
        QFETCH(int, failAt);
        PluggedRecorder dev(failAt);
        BYTE config[128];
        std::memset(config, 0x5A, sizeof config);
        QCOMPARE(CH9329GetCFG(dev.h, config), FALSE);
        QCOMPARE(dev.device->calls().size(), size_t(failAt + 1));
        for (BYTE b : config)
            QCOMPARE(b, BYTE(0x5A));
    }

    void failedWriteSegmentStopsThere()
    {
        PluggedRecorder dev(1);
        ChipConfig block{};
        QCOMPARE(CH9329SetCFG(dev.h, block), FALSE);
        QCOMPARE(dev.device->calls().size(), size_t(2)); // the first segment stays written
    }

    void defaultsFollowTheDeviceAndResetAlwaysSucceeds()
    {
        PluggedRecorder refusing(0);
        QCOMPARE(CH9329SetDEF(refusing.h), FALSE);
        PluggedRecorder refusingReset(0);
        QCOMPARE(CH9329Reset(refusingReset.h), TRUE);
        QCOMPARE(refusingReset.device->calls().size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestHidwireChip)
#include "tst_hidwire_chip.moc"
