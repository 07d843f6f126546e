// SPDX-License-Identifier: MIT
// The simulated HID-to-UART bridge on the wire: the feature reports it takes and refuses, the
// answers it gives, byte for byte, and its data reports, through the HID calls a host makes.
#include <QtTest>

#include "hidport.h"
#include "sim/sim.h"

namespace {

Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

QByteArray show(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ').toUpper();
}

std::shared_ptr<sim::Cable> fastBridge()
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    cable->meter()->setDrift(0);
    return cable;
}

bool setFeature(HANDLE h, const Bytes& start)
{
    Bytes report(64, 0);
    std::copy(start.begin(), start.end(), report.begin());
    return HidD_SetFeature(h, report.data(), ULONG(report.size()));
}

// The answer to a get-feature request, or nothing when refused.
Bytes getFeature(HANDLE h, uint8_t id)
{
    Bytes report(64, 0);
    report[0] = id;
    if (!HidD_GetFeature(h, report.data(), ULONG(report.size())))
        return {};
    return report;
}

} // namespace

class TestUartBridge : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { devicebus::unplugAll(); }
    void interfaceLengths();
    void setFeatureReports_data();
    void setFeatureReports();
    void getFeatureAnswers_data();
    void getFeatureAnswers();
    void stateShowsInTheAnswers();
    void timedBreakEndsByItself();
    void dataReports();
};

void TestUartBridge::interfaceLengths()
{
    auto cable = fastBridge();
    const devicebus::HidDeviceProfile profile = cable->profile();
    QCOMPARE(profile.vendorId, uint16_t(0x10C4));
    QCOMPARE(profile.productId, uint16_t(0xEA80));
    QCOMPARE(profile.inputReportLength, uint16_t(64));
    QCOMPARE(profile.outputReportLength, uint16_t(64));
    QCOMPARE(profile.featureReportLength, uint16_t(64));
    QCOMPARE(profile.usagePage, uint16_t(0xFF00));
}

void TestUartBridge::setFeatureReports_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("taken");
    QTest::newRow("UART on") << QByteArray("41 01") << true;
    QTest::newRow("UART off") << QByteArray("41 00") << true;
    QTest::newRow("UART code 2") << QByteArray("41 02") << false;
    QTest::newRow("purge both") << QByteArray("43 03") << true;
    QTest::newRow("purge unknown bit") << QByteArray("43 04") << false;
    QTest::newRow("config 9600 8N1") << QByteArray("50 00 00 25 80 00 00 03 00") << true;
    QTest::newRow("config 300") << QByteArray("50 00 00 01 2C 00 00 03 00") << true;
    QTest::newRow("config 299") << QByteArray("50 00 00 01 2B 00 00 03 00") << false;
    QTest::newRow("config 1000000") << QByteArray("50 00 0F 42 40 00 00 03 00") << true;
    QTest::newRow("config 1000001") << QByteArray("50 00 0F 42 41 00 00 03 00") << false;
    QTest::newRow("config space parity, RTS/CTS, 5 bits, long") << QByteArray("50 00 00 25 80 04 01 00 01") << true;
    QTest::newRow("config parity 5") << QByteArray("50 00 00 25 80 05 00 03 00") << false;
    QTest::newRow("config flow 2") << QByteArray("50 00 00 25 80 00 02 03 00") << false;
    QTest::newRow("config data bits 4") << QByteArray("50 00 00 25 80 00 00 04 00") << false;
    QTest::newRow("config stop bits 2") << QByteArray("50 00 00 25 80 00 00 03 02") << false;
    QTest::newRow("latch") << QByteArray("45 00 00 00 F0") << true;
    QTest::newRow("break") << QByteArray("51 00") << true;
    QTest::newRow("stop break") << QByteArray("52 00") << true;
    QTest::newRow("reset") << QByteArray("40 00") << true;
    // Reports the bridge only answers, and IDs it does not have.
    QTest::newRow("status is get only") << QByteArray("42 00") << false;
    QTest::newRow("version is get only") << QByteArray("46 0A 01") << false;
    QTest::newRow("latch read is get only") << QByteArray("44 00 00") << false;
    QTest::newRow("unknown 0x47") << QByteArray("47 00") << false;
    QTest::newRow("data ID as feature") << QByteArray("01 00") << false;
}

void TestUartBridge::setFeatureReports()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, taken);
    auto cable = fastBridge();
    HidPort port(cable->interfacePath());
    QVERIFY(port.ok());
    const sim::UartBridgeChip::UartConfig before = cable->uartBridge()->uartConfig();
    QCOMPARE(bool(setFeature(port.h, hex(report.constData()))), taken);
    if (report.startsWith("50") && !taken)
        QVERIFY(cable->uartBridge()->uartConfig() == before); // a refused config changes nothing
    const auto got = cable->uartBridge()->hostReports();
    QCOMPARE(int(got.size()), 1);
    QCOMPARE(int(got[0].kind), int(sim::UartBridgeChip::HostReport::SetFeature));
    QCOMPARE(got[0].bytes.size(), size_t(64));
    QCOMPARE(show(Bytes(got[0].bytes.begin(), got[0].bytes.begin() + report.count(' ') + 1)), report);
}

void TestUartBridge::getFeatureAnswers_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("answer"); // empty: refused
    QTest::newRow("UART enable") << 0x41 << QByteArray("41 00");
    QTest::newRow("UART status") << 0x42 << QByteArray("42 00 00 00 00 00 00");
    QTest::newRow("latch") << 0x44 << QByteArray("44 FF FF");
    QTest::newRow("version") << 0x46 << QByteArray("46 0A 01");
    QTest::newRow("UART config") << 0x50 << QByteArray("50 00 00 25 80 00 00 03 00");
    QTest::newRow("reset is set only") << 0x40 << QByteArray();
    QTest::newRow("purge is set only") << 0x43 << QByteArray();
    QTest::newRow("latch write is set only") << 0x45 << QByteArray();
    QTest::newRow("break is set only") << 0x51 << QByteArray();
    QTest::newRow("unknown 0x47") << 0x47 << QByteArray();
}

void TestUartBridge::getFeatureAnswers()
{
    QFETCH(int, id);
    QFETCH(QByteArray, answer);
    auto cable = fastBridge();
    HidPort port(cable->interfacePath());
    const Bytes got = getFeature(port.h, uint8_t(id));
    if (answer.isEmpty()) {
        QVERIFY(got.empty());
        return;
    }
    const Bytes want = hex(answer.constData());
    QCOMPARE(got.size(), size_t(64));
    QCOMPARE(show(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size()))), answer);
    QVERIFY(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(want.size()), got.end(), [](uint8_t b) { return b == 0; }));
}

void TestUartBridge::stateShowsInTheAnswers()
{
    auto cable = fastBridge();
    HidPort port(cable->interfacePath());
    QVERIFY(setFeature(port.h, hex("41 01")));
    QCOMPARE(show(getFeature(port.h, 0x41)).left(5), QByteArray("41 01"));
    QVERIFY(setFeature(port.h, hex("51 00")));
    QCOMPARE(show(getFeature(port.h, 0x42)).left(20), QByteArray("42 00 00 00 00 00 01"));
    QVERIFY(setFeature(port.h, hex("52 00")));
    QCOMPARE(show(getFeature(port.h, 0x42)).left(20), QByteArray("42 00 00 00 00 00 00"));
    QVERIFY(setFeature(port.h, hex("45 12 34 0F F0")));
    QCOMPARE(show(getFeature(port.h, 0x44)).left(8), QByteArray("44 F2 3F"));
    QVERIFY(setFeature(port.h, hex("50 00 01 E2 40 02 01 01 01")));
    const sim::UartBridgeChip::UartConfig c = cable->uartBridge()->uartConfig();
    QCOMPARE(c.baudRate, 123456u);
    QCOMPARE(int(c.parity), 2);
    QCOMPARE(int(c.flowControl), 1);
    QCOMPARE(int(c.dataBits), 1);
    QCOMPARE(int(c.stopBits), 1);
    QCOMPARE(show(getFeature(port.h, 0x50)).left(26), QByteArray("50 00 01 E2 40 02 01 01 01"));
    // Reset: UART off, 9600 8N1, no break.
    QVERIFY(setFeature(port.h, hex("40 00")));
    QCOMPARE(show(getFeature(port.h, 0x50)).left(26), QByteArray("50 00 00 25 80 00 00 03 00"));
    QCOMPARE(show(getFeature(port.h, 0x41)).left(5), QByteArray("41 00"));
}

void TestUartBridge::timedBreakEndsByItself()
{
    auto cable = fastBridge();
    {
        HidPort port(cable->interfacePath());
        QVERIFY(setFeature(port.h, hex("51 0A"))); // 10 ms
        QTRY_VERIFY_WITH_TIMEOUT(getFeature(port.h, 0x42)[6] == 0x00, 5000);

        // A break until stopped, started before a timed one would have ended, is not ended by it.
        QVERIFY(setFeature(port.h, hex("51 01")));
        QVERIFY(setFeature(port.h, hex("51 00")));
    }
    // The simulation's clock runs its events in due order: once the cable is pulled 20 ms
    // later, the 1 ms end has had its turn.
    cable->unplugAfter(std::chrono::milliseconds(20));
    QTRY_VERIFY_WITH_TIMEOUT(!cable->plugged(), 5000);
    QVERIFY(cable->replug());
    HidPort port(cable->interfacePath());
    QCOMPARE(int(getFeature(port.h, 0x42)[6]), 0x01);
    QVERIFY(setFeature(port.h, hex("52 00")));
    QCOMPARE(int(getFeature(port.h, 0x42)[6]), 0x00);
}

void TestUartBridge::dataReports()
{
    auto cable = fastBridge();
    sim::UartBridgeChip* chip = cable->uartBridge();
    HidPort port(cable->interfacePath());
    QVERIFY(setFeature(port.h, hex("41 01")));
    // One byte, and the longest report: 63 bytes.
    QVERIFY(port.write(hex("01 5A")));
    Bytes longest(64, 0);
    longest[0] = 0x3F;
    for (size_t i = 1; i < 64; ++i)
        longest[i] = uint8_t(0x10 + i); // no frame start among them
    QVERIFY(port.write(longest));
    Bytes want{0x5A};
    want.insert(want.end(), longest.begin() + 1, longest.end());
    QCOMPARE(show(chip->bytesWritten()), show(want));
    // Not data: ID 0, an ID above 63, a count longer than the report.
    chip->clearBytesWritten();
    QVERIFY(!port.write(hex("00 01")));
    QVERIFY(!port.write(hex("40 01")));
    QVERIFY(chip->bytesWritten().empty());

    // The meter's 100 bytes come back as a report of 63 and one of 37.
    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = uint8_t(i + 1);
    cable->sendFromMeter(hundred);
    const Bytes first = port.read(1000);
    const Bytes second = port.read(1000);
    QCOMPARE(first.size(), size_t(64));
    QCOMPARE(second.size(), size_t(64));
    QCOMPARE(int(first[0]), 63);
    QCOMPARE(int(second[0]), 37);
    Bytes back(first.begin() + 1, first.end());
    back.insert(back.end(), second.begin() + 1, second.begin() + 38);
    QCOMPARE(show(back), show(hundred));
    QVERIFY(std::all_of(second.begin() + 38, second.end(), [](uint8_t b) { return b == 0; }));
}

QTEST_APPLESS_MAIN(TestUartBridge)
#include "tst_uartbridge.moc"
