// SPDX-License-Identifier: MIT
// The reports the HID-to-UART bridge library exchanges with a bridge, byte for byte: against a
// scripted bridge that records what it gets and answers with fixed bytes, and against the
// simulated bridge, whose own record shows what it received.
#include <QtTest>

#include <functional>
#include <map>
#include <mutex>

#include "SLABHIDtoUART.h"
#include "devicebus.h"
#include "sim/sim.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr WORD kVid = 0x10C4, kPid = 0xEA80;

Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

QByteArray show(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ').toUpper();
}

bool allZero(const Bytes& b, size_t from)
{
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())), b.end(),
                       [](uint8_t v) { return v == 0; });
}

// A bridge on the bus that keeps every report and answers feature requests from a script.
class ScriptedBridge final : public devicebus::DeviceBehaviour
{
public:
    struct Sent {
        char kind; // 'D' data, 'S' set feature, 'G' get feature
        Bytes bytes;
    };

    void attached(devicebus::InputReportSink* sink) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = sink;
    }
    void detached() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = nullptr;
    }
    bool outputReport(devicebus::OutputChannel, const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({'D', Bytes(report, report + length)});
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({'S', Bytes(report, report + length)});
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({'G', Bytes(report, report + length)});
        auto it = m_answers.find(report[0]);
        if (it == m_answers.end() || it->second.size() > length)
            return false;
        std::memcpy(report, it->second.data(), it->second.size());
        return true;
    }

    void answer(const Bytes& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[report[0]] = report;
    }
    void send(const Bytes& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sink)
            m_sink->sendInputReport(report.data(), report.size());
    }
    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

private:
    mutable std::mutex m_mutex;
    devicebus::InputReportSink* m_sink = nullptr;
    std::vector<Sent> m_sent;
    std::map<uint8_t, Bytes> m_answers;
};

struct Plugged {
    std::shared_ptr<ScriptedBridge> bridge;
    devicebus::DeviceId id = 0;
};

Plugged plugScripted(uint16_t input = 64, uint16_t output = 64, uint16_t feature = 64)
{
    static int n = 0;
    devicebus::HidDeviceProfile profile;
    const std::string instance = "HID\\VID_10C4&PID_EA80\\7&3C0FFEE&0&" + std::to_string(1000 + ++n);
    profile.instanceId = std::u16string(instance.begin(), instance.end());
    profile.vendorId = kVid;
    profile.productId = kPid;
    profile.manufacturer = u"Silicon Labs";
    profile.product = u"Scripted bridge";
    profile.serialNumber = u"0001";
    profile.inputReportLength = input;
    profile.outputReportLength = output;
    profile.featureReportLength = feature;
    Plugged p;
    p.bridge = std::make_shared<ScriptedBridge>();
    p.id = devicebus::plug(profile, p.bridge);
    return p;
}

// Opens the one bridge on the bus and forgets what the open sent.
HID_UART_DEVICE openOnly(const Plugged& p)
{
    HID_UART_DEVICE d = nullptr;
    if (HidUart_Open(&d, 0, kVid, kPid) != HID_UART_SUCCESS)
        return nullptr;
    p.bridge->clear();
    return d;
}

} // namespace

class TestBridgeReports : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void openEnablesTheUart();
    void interfaceLengthsAnOpenNeeds_data();
    void interfaceLengthsAnOpenNeeds();
    void setReportOfEachCall();
    void settingsWithoutAWireCodeSendNothing();
    void uartConfigAnswersDecoded_data();
    void uartConfigAnswersDecoded();
    void statusVersionEnableAndLatchAnswers();
    void dataReportsOfEachLength();
    void inputDataReports();
    void simulatedBridgeReceivesTheSameBytes();
};

void TestBridgeReports::cleanup()
{
    devicebus::unplugAll();
}

void TestBridgeReports::openEnablesTheUart()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = nullptr;
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), HID_UART_SUCCESS);
    const auto sent = p.bridge->sent();
    QCOMPARE(int(sent.size()), 1);
    QVERIFY(sent[0].kind == 'S');
    QCOMPARE(sent[0].bytes.size(), size_t(64));
    QCOMPARE(show(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 2)), QByteArray("41 01"));
    QVERIFY(allZero(sent[0].bytes, 2));
    HidUart_Close(d);
}

void TestBridgeReports::interfaceLengthsAnOpenNeeds_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("feature");
    QTest::addColumn<int>("status");
    QTest::newRow("64 each") << 64 << 64 << 64 << HID_UART_SUCCESS;
    QTest::newRow("feature holds the UART config") << 64 << 64 << 9 << HID_UART_SUCCESS;
    QTest::newRow("feature one byte short") << 64 << 64 << 8 << HID_UART_DEVICE_NOT_SUPPORTED;
    QTest::newRow("input cannot hold 63 bytes") << 63 << 64 << 64 << HID_UART_DEVICE_NOT_SUPPORTED;
    QTest::newRow("output cannot hold 63 bytes") << 64 << 63 << 64 << HID_UART_DEVICE_NOT_SUPPORTED;
}

void TestBridgeReports::interfaceLengthsAnOpenNeeds()
{
    QFETCH(int, input);
    QFETCH(int, output);
    QFETCH(int, feature);
    QFETCH(int, status);
    auto p = plugScripted(uint16_t(input), uint16_t(output), uint16_t(feature));
    HID_UART_DEVICE d = nullptr;
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), status);
    if (status != HID_UART_SUCCESS) {
        QVERIFY(d == nullptr);
        return;
    }
    // The longest feature report this library sends still fits, and only it goes out.
    p.bridge->clear();
    QCOMPARE(HidUart_SetUartConfig(d, 9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                   HID_UART_NO_FLOW_CONTROL),
             HID_UART_SUCCESS);
    const auto sent = p.bridge->sent();
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(int(sent[0].bytes.size()), feature);
    QCOMPARE(show(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 9)), QByteArray("50 00 00 25 80 00 00 03 00"));
    HidUart_Close(d);
}

void TestBridgeReports::setReportOfEachCall()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    using Call = std::function<HID_UART_STATUS()>;
    struct Row {
        const char* name;
        Call call;
        const char* report; // "" when nothing goes out
    } rows[] = {
        {"enable", [&] { return HidUart_SetUartEnable(d, TRUE); }, "41 01"},
        {"disable", [&] { return HidUart_SetUartEnable(d, FALSE); }, "41 00"},
        {"purge transmit", [&] { return HidUart_FlushBuffers(d, TRUE, FALSE); }, "43 01"},
        {"purge receive", [&] { return HidUart_FlushBuffers(d, FALSE, TRUE); }, "43 02"},
        {"purge both", [&] { return HidUart_FlushBuffers(d, TRUE, TRUE); }, "43 03"},
        {"purge nothing", [&] { return HidUart_FlushBuffers(d, FALSE, FALSE); }, ""},
        {"break until stopped", [&] { return HidUart_StartBreak(d, 0); }, "51 00"},
        {"break of 250 ms", [&] { return HidUart_StartBreak(d, 250); }, "51 FA"},
        {"stop break", [&] { return HidUart_StopBreak(d); }, "52 00"},
        {"reset", [&] { return HidUart_Reset(d); }, "40 00"},
        {"latch", [&] { return HidUart_WriteLatch(d, 0x1234, 0x00FF); }, "45 12 34 00 FF"},
        {"9600 8N1",
         [&] {
             return HidUart_SetUartConfig(d, 9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                          HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
         },
         "50 00 00 25 80 00 00 03 00"},
        {"115200 odd, long stop, RTS/CTS",
         [&] {
             return HidUart_SetUartConfig(d, 115200, HID_UART_EIGHT_DATA_BITS, HID_UART_ODD_PARITY,
                                          HID_UART_LONG_STOP_BIT, HID_UART_RTS_CTS_FLOW_CONTROL);
         },
         "50 00 01 C2 00 02 01 03 01"},
        {"lowest rate, 5 bits even",
         [&] {
             return HidUart_SetUartConfig(d, 300, HID_UART_FIVE_DATA_BITS, HID_UART_EVEN_PARITY,
                                          HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
         },
         "50 00 00 01 2C 01 00 00 00"},
        {"highest rate, 7 bits mark",
         [&] {
             return HidUart_SetUartConfig(d, 1000000, HID_UART_SEVEN_DATA_BITS, HID_UART_MARK_PARITY,
                                          HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
         },
         "50 00 0F 42 40 03 00 02 00"},
        {"every baud byte differs, 6 bits space",
         [&] {
             return HidUart_SetUartConfig(d, 123456, HID_UART_SIX_DATA_BITS, HID_UART_SPACE_PARITY,
                                          HID_UART_LONG_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
         },
         "50 00 01 E2 40 04 00 01 01"},
    };
    for (const Row& row : rows) {
        p.bridge->clear();
        QVERIFY2(row.call() == HID_UART_SUCCESS, row.name);
        const auto sent = p.bridge->sent();
        const Bytes want = hex(row.report);
        if (want.empty()) {
            QVERIFY2(sent.empty(), row.name);
            continue;
        }
        QVERIFY2(sent.size() == 1 && sent[0].kind == 'S', row.name);
        const Bytes& got = sent[0].bytes;
        QVERIFY2(got.size() == 64, row.name);
        QCOMPARE(show(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size()))), show(want));
        QVERIFY2(allZero(got, want.size()), row.name);
    }
    HidUart_Close(d);
}

void TestBridgeReports::settingsWithoutAWireCodeSendNothing()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    struct Row {
        const char* name;
        DWORD baud;
        BYTE dataBits, parity, stopBits, flow;
    } rows[] = {
        {"baud below 300", 299, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {"baud above 1000000", 1000001, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {"data bits code 4", 9600, 4, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {"parity code 5", 9600, HID_UART_EIGHT_DATA_BITS, 5, HID_UART_SHORT_STOP_BIT, 0},
        {"stop bits code 2", 9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, 2, 0},
        {"flow control code 2", 9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 2},
        {"data bits 8 as a number", 9600, 8, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
    };
    for (const Row& row : rows) {
        QVERIFY2(HidUart_SetUartConfig(d, row.baud, row.dataBits, row.parity, row.stopBits, row.flow)
                     == HID_UART_INVALID_PARAMETER,
                 row.name);
        QVERIFY2(p.bridge->sent().empty(), row.name);
    }
    HidUart_Close(d);
}

void TestBridgeReports::uartConfigAnswersDecoded_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::newRow("9600 8N1") << QByteArray("50 00 00 25 80 00 00 03 00") << HID_UART_SUCCESS << 9600u
                              << HID_UART_EIGHT_DATA_BITS << HID_UART_NO_PARITY << HID_UART_SHORT_STOP_BIT
                              << HID_UART_NO_FLOW_CONTROL;
    QTest::newRow("115200 odd long RTS/CTS") << QByteArray("50 00 01 C2 00 02 01 03 01") << HID_UART_SUCCESS
                                             << 115200u << HID_UART_EIGHT_DATA_BITS << HID_UART_ODD_PARITY
                                             << HID_UART_LONG_STOP_BIT << HID_UART_RTS_CTS_FLOW_CONTROL;
    QTest::newRow("1000000 space, 5 bits, long stop") << QByteArray("50 00 0F 42 40 04 00 00 01")
                                                            << HID_UART_SUCCESS << 1000000u << HID_UART_FIVE_DATA_BITS
                                                            << HID_UART_SPACE_PARITY << HID_UART_LONG_STOP_BIT
                                                            << HID_UART_NO_FLOW_CONTROL;
    QTest::newRow("even, 6 bits, every baud byte") << QByteArray("50 00 01 E2 40 01 00 01 00") << HID_UART_SUCCESS
                                                   << 123456u << HID_UART_SIX_DATA_BITS << HID_UART_EVEN_PARITY
                                                   << HID_UART_SHORT_STOP_BIT << HID_UART_NO_FLOW_CONTROL;
    // A code with no name in the library is an answer that cannot be trusted.
    QTest::newRow("unknown parity") << QByteArray("50 00 00 25 80 05 00 03 00") << HID_UART_DEVICE_IO_FAILED
                                    << 0u << 0 << 0 << 0 << 0;
    QTest::newRow("unknown flow control") << QByteArray("50 00 00 25 80 00 02 03 00") << HID_UART_DEVICE_IO_FAILED
                                          << 0u << 0 << 0 << 0 << 0;
    QTest::newRow("unknown data bits") << QByteArray("50 00 00 25 80 00 00 04 00") << HID_UART_DEVICE_IO_FAILED
                                       << 0u << 0 << 0 << 0 << 0;
    QTest::newRow("unknown stop bits") << QByteArray("50 00 00 25 80 00 00 03 02") << HID_UART_DEVICE_IO_FAILED
                                       << 0u << 0 << 0 << 0 << 0;
}

void TestBridgeReports::uartConfigAnswersDecoded()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    p.bridge->answer(hex(answer.constData()));
    DWORD baud = 77;
    BYTE dataBits = 77, parity = 77, stopBits = 77, flow = 77;
    QCOMPARE(HidUart_GetUartConfig(d, &baud, &dataBits, &parity, &stopBits, &flow), status);
    const auto sent = p.bridge->sent();
    QCOMPARE(int(sent.size()), 1);
    QVERIFY(sent[0].kind == 'G');
    QCOMPARE(int(sent[0].bytes[0]), 0x50);
    if (status == HID_UART_SUCCESS) {
        QTEST(uint(baud), "baud");
        QTEST(int(dataBits), "dataBits");
        QTEST(int(parity), "parity");
        QTEST(int(stopBits), "stopBits");
        QTEST(int(flow), "flow");
    } else {
        QCOMPARE(baud, DWORD(77)); // nothing half-written
        QVERIFY(dataBits == 77 && parity == 77 && stopBits == 77 && flow == 77);
    }
    HidUart_Close(d);
}

void TestBridgeReports::statusVersionEnableAndLatchAnswers()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    WORD tx = 0, rx = 0;
    BYTE errors = 0, lineBreak = 0;
    p.bridge->answer(hex("42 01 E0 00 05 03 01"));
    QCOMPARE(HidUart_GetUartStatus(d, &tx, &rx, &errors, &lineBreak), HID_UART_SUCCESS);
    QCOMPARE(tx, WORD(480));
    QCOMPARE(rx, WORD(5));
    QCOMPARE(int(errors), HID_UART_PARITY_ERROR | HID_UART_OVERRUN_ERROR);
    QCOMPARE(int(lineBreak), HID_UART_LINE_BREAK_ACTIVE);
    p.bridge->answer(hex("42 00 00 01 00 02 00"));
    QCOMPARE(HidUart_GetUartStatus(d, &tx, &rx, &errors, &lineBreak), HID_UART_SUCCESS);
    QCOMPARE(tx, WORD(0));
    QCOMPARE(rx, WORD(256));
    QCOMPARE(int(errors), HID_UART_OVERRUN_ERROR);
    QCOMPARE(int(lineBreak), HID_UART_LINE_BREAK_INACTIVE);

    BYTE part = 0, version = 0;
    p.bridge->answer(hex("46 0A 01"));
    QCOMPARE(HidUart_GetPartNumber_T(d, &part, &version), HID_UART_SUCCESS);
    QCOMPARE(int(part), 0x0A);
    QCOMPARE(int(version), 0x01);

    BOOL enabled = TRUE;
    p.bridge->answer(hex("41 00"));
    QCOMPARE(HidUart_GetUartEnable(d, &enabled), HID_UART_SUCCESS);
    QCOMPARE(enabled, FALSE);
    p.bridge->answer(hex("41 01"));
    QCOMPARE(HidUart_GetUartEnable(d, &enabled), HID_UART_SUCCESS);
    QCOMPARE(enabled, TRUE);

    WORD latch = 0;
    p.bridge->answer(hex("44 AB CD"));
    QCOMPARE(HidUart_ReadLatch(d, &latch), HID_UART_SUCCESS);
    QCOMPARE(latch, WORD(0xABCD));

    // Every request asked for the report by its ID in a buffer of the feature length.
    const auto sent = p.bridge->sent();
    QCOMPARE(int(sent.size()), 6);
    const uint8_t ids[] = {0x42, 0x42, 0x46, 0x41, 0x41, 0x44};
    for (size_t i = 0; i < sent.size(); ++i) {
        QVERIFY(sent[i].kind == 'G');
        QCOMPARE(int(sent[i].bytes[0]), int(ids[i]));
        QCOMPARE(sent[i].bytes.size(), size_t(64));
    }
    HidUart_Close(d);
}

void TestBridgeReports::dataReportsOfEachLength()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    struct Row {
        DWORD length;
        std::vector<int> ids;
    } rows[] = {
        {1, {1}},
        {62, {62}},
        {63, {63}},
        {64, {63, 1}},
        {126, {63, 63}},
        {127, {63, 63, 1}},
        {200, {63, 63, 63, 11}},
    };
    for (const Row& row : rows) {
        p.bridge->clear();
        Bytes data(row.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(0xA0 + i); // no zero byte that padding could pass for
        DWORD written = 0;
        QCOMPARE(HidUart_Write(d, data.data(), row.length, &written), HID_UART_SUCCESS);
        QCOMPARE(written, row.length);
        const auto sent = p.bridge->sent();
        QCOMPARE(sent.size(), row.ids.size());
        size_t at = 0;
        for (size_t r = 0; r < sent.size(); ++r) {
            const Bytes& report = sent[r].bytes;
            QVERIFY(sent[r].kind == 'D');
            QCOMPARE(report.size(), size_t(64));
            QCOMPARE(int(report[0]), row.ids[r]);
            const size_t n = report[0];
            QCOMPARE(show(Bytes(report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t>(n))),
                     show(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + n))));
            QVERIFY(allZero(report, 1 + n));
            at += n;
        }
        QCOMPARE(at, size_t(row.length));
    }
    HidUart_Close(d);
}

void TestBridgeReports::inputDataReports()
{
    auto p = plugScripted();
    HID_UART_DEVICE d = openOnly(p);
    QVERIFY(d);
    p.bridge->answer(hex("42 00 00 00 00 00 00")); // the time-outs are set only on a bridge that answers
    QCOMPARE(HidUart_SetTimeouts(d, 0, 500), HID_UART_SUCCESS);
    Bytes full(64);
    full[0] = 0x3F;
    for (size_t i = 1; i < full.size(); ++i)
        full[i] = uint8_t(i);
    p.bridge->send(hex("01 41"));
    p.bridge->send(full);
    // Bytes after the count are not data, whatever they hold.
    p.bridge->send(hex("02 42 43 EE EE EE"));
    // Reports outside the data IDs carry no UART bytes.
    p.bridge->send(hex("00 99 99"));
    p.bridge->send(hex("40 99 99"));
    p.bridge->send(hex("42 99 99"));
    p.bridge->send(hex("01 44"));
    BYTE buffer[1024];
    DWORD n = 0;
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_TIMED_OUT);
    Bytes want = hex("41");
    want.insert(want.end(), full.begin() + 1, full.end());
    const Bytes tail = hex("42 43 44");
    want.insert(want.end(), tail.begin(), tail.end());
    QCOMPARE(show(Bytes(buffer, buffer + n)), show(want));
    HidUart_Close(d);
}

// The simulated bridge sees the same bytes as the scripted one, and answers in the same format.
void TestBridgeReports::simulatedBridgeReceivesTheSameBytes()
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    sim::UartBridgeChip* chip = cable->uartBridge();
    chip->clearHostReports();
    HID_UART_DEVICE d = nullptr;
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), HID_UART_SUCCESS);
    // What Linkpicker's open does: read the format, change only the baud rate, set the time-outs.
    DWORD baud = 0;
    BYTE dataBits = 0, parity = 0, stopBits = 0, flow = 0;
    QCOMPARE(HidUart_GetUartConfig(d, &baud, &dataBits, &parity, &stopBits, &flow), HID_UART_SUCCESS);
    QCOMPARE(HidUart_SetUartConfig(d, 19200, dataBits, HID_UART_ODD_PARITY, stopBits, flow), HID_UART_SUCCESS);
    QCOMPARE(HidUart_SetTimeouts(d, 0, 500), HID_UART_SUCCESS);
    QCOMPARE(HidUart_FlushBuffers(d, TRUE, TRUE), HID_UART_SUCCESS);
    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = uint8_t(i + 1);
    DWORD written = 0;
    QCOMPARE(HidUart_Write(d, hundred.data(), 100, &written), HID_UART_SUCCESS);

    using K = sim::UartBridgeChip::HostReport;
    struct Want {
        K::Kind kind;
        const char* start;
    } want[] = {
        {K::SetFeature, "41 01"},
        {K::GetFeature, "50 00 00 25 80 00 00 03 00"},
        {K::SetFeature, "50 00 00 4B 00 02 00 03 00"},
        {K::GetFeature, "42 00 00 00 00 00 00"},
        {K::SetFeature, "43 03"},
        {K::Data, "3F 01 02 03"},
        {K::Data, "25 40 41 42"},
    };
    const auto got = chip->hostReports();
    QCOMPARE(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); ++i) {
        const Bytes start = hex(want[i].start);
        QCOMPARE(int(got[i].kind), int(want[i].kind));
        QCOMPARE(show(Bytes(got[i].bytes.begin(),
                            got[i].bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start.size(), got[i].bytes.size())))),
                 show(start));
        if (got[i].kind != K::GetFeature) {
            QCOMPARE(got[i].bytes.size(), size_t(64)); // as sent: padding included
            if (got[i].kind == K::SetFeature)
                QVERIFY(allZero(got[i].bytes, start.size()));
        }
    }
    QCOMPARE(int(got[5].bytes[63]), 63); // the last of the first 63 bytes
    QCOMPARE(int(got[6].bytes[37]), 100);
    QVERIFY(allZero(got[6].bytes, 38));
    HidUart_Close(d);
}

QTEST_APPLESS_MAIN(TestBridgeReports)
#include "tst_bridgereports.moc"
