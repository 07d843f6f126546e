// SPDX-License-Identifier: MIT
// The HID-to-UART bridge library against simulated bridges on the device bus.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "SLABHIDtoUART.h"
#include "sim/sim.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr WORD kVid = 0x10C4, kPid = 0xEA80;

QByteArray show(const BYTE* b, DWORD n)
{
    return QByteArray(reinterpret_cast<const char*>(b), int(n)).toHex(' ').toUpper();
}

std::string narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

std::shared_ptr<sim::Cable> bridge(bool realistic = false, std::string serial = std::string(), bool exclusive = false)
{
    sim::CableOptions o;
    o.bridge = sim::Bridge::Uartbridge;
    o.realisticTiming = realistic;
    o.exclusive = exclusive;
    if (!serial.empty()) {
        o.autoSerial = false;
        o.serialNumber = serial == "-" ? std::string() : serial;
    }
    auto cable = sim::plugCable(o);
    cable->meter()->setDrift(0);
    return cable;
}

// The device index of a cable as the library numbers it.
DWORD indexOf(const std::shared_ptr<sim::Cable>& cable)
{
    DWORD n = 0;
    HidUart_GetNumDevices(&n, kVid, kPid);
    for (DWORD i = 0; i < n; ++i) {
        char path[HID_UART_DEVICE_STRLEN] = {0};
        if (HidUart_GetString(i, kVid, kPid, path, HID_UART_GET_PATH_STR) == HID_UART_SUCCESS
            && path == narrow(cable->interfacePath()))
            return i;
    }
    return ~0u;
}

HID_UART_DEVICE openBridge(const std::shared_ptr<sim::Cable>& cable)
{
    HID_UART_DEVICE d = nullptr;
    if (HidUart_Open(&d, indexOf(cable), kVid, kPid) != HID_UART_SUCCESS)
        return nullptr;
    return d;
}

BYTE kPoll[] = {0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9};

} // namespace

class TestSlabHidToUart : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void exportsEveryEntryPoint();
    void countsAndStringsByVidPid();
    void openFailures();
    void uartConfigRoundTrip();
    void otherCallsOnAnOpenBridge();
    void invalidDeviceObjects_data();
    void invalidDeviceObjects();
    void readAndWriteStatuses();
    void readTimesOutWithWhatArrived();
    void realisticAnswerCollectedWithinOneRead();
    void flushDropsReceivedBytes();
    void timeoutsThatCannotBeSet();
    void writeTimesOutOnAStalledBridge();
    void cancelIoEndsAReadOnAnotherThread();
    void unplugMidRead();
    void closeWhileAnotherThreadReads();
    void readAndWriteAtTheSameTime();
};

void TestSlabHidToUart::cleanup()
{
    devicebus::unplugAll();
}

void TestSlabHidToUart::exportsEveryEntryPoint()
{
    // The plug-in resolves these at run time; Linkpicker also calls HidUart_CancelIo.
    const char* names[] = {
        "HidUart_GetNumDevices", "HidUart_GetString", "HidUart_GetOpenedString", "HidUart_GetIndexedString",
        "HidUart_GetAttributes", "HidUart_GetOpenedAttributes", "HidUart_Open", "HidUart_Close",
        "HidUart_IsOpened", "HidUart_SetUartEnable", "HidUart_GetUartEnable", "HidUart_Read", "HidUart_Write",
        "HidUart_FlushBuffers", "HidUart_SetTimeouts", "HidUart_GetTimeouts", "HidUart_GetUartStatus",
        "HidUart_SetUartConfig", "HidUart_GetUartConfig", "HidUart_StartBreak", "HidUart_StopBreak",
        "HidUart_Reset", "HidUart_ReadLatch", "HidUart_WriteLatch", "HidUart_GetPartNumber_T",
        "HidUart_GetLibraryVersion", "HidUart_GetHidLibraryVersion", "HidUart_GetHidGuid", "HidUart_CancelIo"};
    QLibrary library(qEnvironmentVariable("MV_BIN_DIR") + "/libSLABHIDtoUART.so");
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    for (const char* name : names)
        QVERIFY2(library.resolve(name), name);
    // Nothing but the entry points is exported.
    QVERIFY(!library.resolve("_ZN12_GLOBAL__N_110lookupEPv"));
}

void TestSlabHidToUart::countsAndStringsByVidPid()
{
    auto a = bridge(false, "A1B2");
    auto ch = sim::plugCable({sim::Bridge::Ch9329});
    auto b = bridge(false, "-");
    auto keyboard = sim::plugCable({sim::Bridge::Keyboard});
    DWORD n = 99;
    QCOMPARE(HidUart_GetNumDevices(&n, kVid, kPid), HID_UART_SUCCESS);
    QCOMPARE(n, DWORD(2));
    QCOMPARE(HidUart_GetNumDevices(&n, 0x1A86, 0xE429), HID_UART_SUCCESS);
    QCOMPARE(n, DWORD(1));
    QCOMPARE(HidUart_GetNumDevices(&n, kVid, 0x1234), HID_UART_SUCCESS);
    QCOMPARE(n, DWORD(0));
    QCOMPARE(HidUart_GetNumDevices(&n, 0, 0), HID_UART_SUCCESS); // 0 matches any
    QCOMPARE(n, DWORD(4));
    QCOMPARE(HidUart_GetNumDevices(nullptr, kVid, kPid), HID_UART_INVALID_PARAMETER);

    char text[512];
    struct { DWORD option; std::string a, b; } rows[] = {
        {HID_UART_GET_VID_STR, "10C4", "10C4"},
        {HID_UART_GET_PID_STR, "EA80", "EA80"},
        {HID_UART_GET_PATH_STR, narrow(a->interfacePath()), narrow(b->interfacePath())},
        {HID_UART_GET_SERIAL_STR, "A1B2", ""},
        {HID_UART_GET_MANUFACTURER_STR, "Silicon Labs", "Silicon Labs"},
        {HID_UART_GET_PRODUCT_STR, "HID-to-UART Meter Cable", "HID-to-UART Meter Cable"},
    };
    for (const auto& row : rows) {
        std::memset(text, 0x55, sizeof text);
        QCOMPARE(HidUart_GetString(0, kVid, kPid, text, row.option), HID_UART_SUCCESS);
        QCOMPARE(std::string(text), row.a);
        const HID_UART_STATUS second = HidUart_GetString(1, kVid, kPid, text, row.option);
        // A bridge without a serial string: the call fails or gives an empty text.
        if (row.option == HID_UART_GET_SERIAL_STR && second != HID_UART_SUCCESS)
            continue;
        QCOMPARE(second, HID_UART_SUCCESS);
        QCOMPARE(std::string(text), row.b);
    }
    QCOMPARE(HidUart_GetString(2, kVid, kPid, text, HID_UART_GET_PATH_STR), HID_UART_DEVICE_NOT_FOUND);
    QCOMPARE(HidUart_GetString(0, kVid, kPid, text, 7), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_GetString(0, kVid, kPid, nullptr, HID_UART_GET_PATH_STR), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_GetIndexedString(0, kVid, kPid, 3, text), HID_UART_SUCCESS);
    QCOMPARE(std::string(text), std::string("A1B2"));

    WORD vid = 0, pid = 0, release = 0;
    QCOMPARE(HidUart_GetAttributes(1, kVid, kPid, &vid, &pid, &release), HID_UART_SUCCESS);
    QCOMPARE(vid, kVid);
    QCOMPARE(pid, kPid);
    QCOMPARE(release, WORD(0x0100));
    QCOMPARE(HidUart_GetAttributes(5, kVid, kPid, &vid, &pid, &release), HID_UART_DEVICE_NOT_FOUND);

    // Unplugging changes the count at once.
    a->unplug();
    QCOMPARE(HidUart_GetNumDevices(&n, kVid, kPid), HID_UART_SUCCESS);
    QCOMPARE(n, DWORD(1));
    QCOMPARE(HidUart_GetString(0, kVid, kPid, text, HID_UART_GET_PATH_STR), HID_UART_SUCCESS);
    QCOMPARE(std::string(text), narrow(b->interfacePath()));
}

void TestSlabHidToUart::openFailures()
{
    auto held = bridge(false, std::string(), true);
    HID_UART_DEVICE d = reinterpret_cast<HID_UART_DEVICE>(0x1);
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), HID_UART_DEVICE_ACCESS_ERROR); // held by the system
    QVERIFY(d == nullptr);
    QCOMPARE(HidUart_Open(&d, 1, kVid, kPid), HID_UART_DEVICE_NOT_FOUND);
    QCOMPARE(HidUart_Open(nullptr, 0, kVid, kPid), HID_UART_INVALID_PARAMETER);
    held.reset();

    auto cable = bridge();
    HID_UART_DEVICE first = openBridge(cable);
    QVERIFY(first);
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), HID_UART_DEVICE_ACCESS_ERROR); // one owner at a time
    QCOMPARE(HidUart_Close(first), HID_UART_SUCCESS);
    HID_UART_DEVICE second = openBridge(cable);
    QVERIFY(second);
    QVERIFY(second != first); // handles are not reused
    QCOMPARE(HidUart_Close(second), HID_UART_SUCCESS);

    // A bridge that refuses to enable its UART cannot be opened.
    cable->uartBridge()->setRejectFeature(0x41, true);
    QCOMPARE(HidUart_Open(&d, 0, kVid, kPid), HID_UART_DEVICE_IO_FAILED);
    QVERIFY(d == nullptr);
}

void TestSlabHidToUart::uartConfigRoundTrip()
{
    auto cable = bridge();
    sim::UartBridgeChip::UartConfig start;
    start.baudRate = 115200;
    start.parity = 0x02; // odd, in the chip's code
    start.stopBits = HID_UART_LONG_STOP_BIT;
    cable->uartBridge()->setUartConfig(start);
    HID_UART_DEVICE d = openBridge(cable);
    QVERIFY(d);
    QVERIFY(cable->uartBridge()->uartEnabled());

    DWORD baud = 0;
    BYTE dataBits = 9, parity = 9, stopBits = 9, flow = 9;
    QCOMPARE(HidUart_GetUartConfig(d, &baud, &dataBits, &parity, &stopBits, &flow), HID_UART_SUCCESS);
    QCOMPARE(baud, DWORD(115200));
    QCOMPARE(int(dataBits), HID_UART_EIGHT_DATA_BITS);
    QCOMPARE(int(parity), HID_UART_ODD_PARITY);
    QCOMPARE(int(stopBits), HID_UART_LONG_STOP_BIT);
    QCOMPARE(int(flow), HID_UART_NO_FLOW_CONTROL);
    // At 115200 the 9600-baud meter hears nothing.
    DWORD written = 0, got = 0;
    BYTE buffer[64];
    QCOMPARE(HidUart_SetTimeouts(d, 20, 100), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &got), HID_UART_READ_TIMED_OUT);
    QCOMPARE(got, DWORD(0));

    // Only the baud rate changes, as Linkpicker's configure does it.
    QCOMPARE(HidUart_SetUartConfig(d, 9600, dataBits, parity, stopBits, flow), HID_UART_SUCCESS);
    sim::UartBridgeChip::UartConfig expected = start;
    expected.baudRate = 9600;
    QVERIFY(cable->uartBridge()->uartConfig() == expected);
    QCOMPARE(HidUart_GetUartConfig(d, &baud, &dataBits, &parity, &stopBits, &flow), HID_UART_SUCCESS);
    QCOMPARE(baud, DWORD(9600));
    QCOMPARE(int(parity), HID_UART_ODD_PARITY);
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, 19, &got), HID_UART_SUCCESS);
    QCOMPARE(got, DWORD(19));

    // Values outside the codes are refused before anything reaches the bridge.
    QCOMPARE(HidUart_SetUartConfig(d, 9600, 4, 0, 0, 0), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_SetUartConfig(d, 9600, 3, 5, 0, 0), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_SetUartConfig(d, 100, 3, 0, 0, 0), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_GetUartConfig(d, &baud, nullptr, &parity, &stopBits, &flow), HID_UART_INVALID_PARAMETER);
    QVERIFY(cable->uartBridge()->uartConfig() == expected);

    DWORD readTimeout = 0, writeTimeout = 0;
    QCOMPARE(HidUart_SetTimeouts(d, 100, 250), HID_UART_SUCCESS);
    QCOMPARE(HidUart_GetTimeouts(d, &readTimeout, &writeTimeout), HID_UART_SUCCESS);
    QCOMPARE(readTimeout, DWORD(100));
    QCOMPARE(writeTimeout, DWORD(250));
    QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
}

void TestSlabHidToUart::otherCallsOnAnOpenBridge()
{
    auto cable = bridge(false, "77");
    HID_UART_DEVICE d = openBridge(cable);
    QVERIFY(d);
    BOOL flag = FALSE;
    QCOMPARE(HidUart_IsOpened(d, &flag), HID_UART_SUCCESS);
    QCOMPARE(flag, TRUE);
    char text[HID_UART_DEVICE_STRLEN];
    QCOMPARE(HidUart_GetOpenedString(d, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    QCOMPARE(std::string(text), std::string("77"));
    QCOMPARE(HidUart_GetOpenedString(d, text, HID_UART_GET_PATH_STR), HID_UART_SUCCESS);
    QCOMPARE(std::string(text), narrow(cable->interfacePath()));
    WORD vid = 0, pid = 0, release = 0;
    QCOMPARE(HidUart_GetOpenedAttributes(d, &vid, &pid, &release), HID_UART_SUCCESS);
    QCOMPARE(pid, kPid);

    QCOMPARE(HidUart_GetUartEnable(d, &flag), HID_UART_SUCCESS);
    QCOMPARE(flag, TRUE);
    QCOMPARE(HidUart_SetUartEnable(d, FALSE), HID_UART_SUCCESS);
    QVERIFY(!cable->uartBridge()->uartEnabled());
    QCOMPARE(HidUart_SetUartEnable(d, TRUE), HID_UART_SUCCESS);

    WORD tx = 1, rx = 1;
    BYTE errors = 1, lineBreak = 1;
    QCOMPARE(HidUart_GetUartStatus(d, &tx, &rx, &errors, &lineBreak), HID_UART_SUCCESS);
    QCOMPARE(int(lineBreak), HID_UART_LINE_BREAK_INACTIVE);
    QCOMPARE(HidUart_StartBreak(d, 0), HID_UART_SUCCESS);
    QCOMPARE(HidUart_GetUartStatus(d, &tx, &rx, &errors, &lineBreak), HID_UART_SUCCESS);
    QCOMPARE(int(lineBreak), HID_UART_LINE_BREAK_ACTIVE);
    QCOMPARE(HidUart_StopBreak(d), HID_UART_SUCCESS);

    WORD latch = 0;
    QCOMPARE(HidUart_WriteLatch(d, 0x0000, 0x00F0), HID_UART_SUCCESS);
    QCOMPARE(HidUart_ReadLatch(d, &latch), HID_UART_SUCCESS);
    QCOMPARE(latch, WORD(0xFF0F));
    BYTE part = 0, version = 0;
    QCOMPARE(HidUart_GetPartNumber_T(d, &part, &version), HID_UART_SUCCESS);
    QVERIFY(part != 0);

    BYTE major = 0, minor = 9;
    BOOL release2 = FALSE;
    QCOMPARE(HidUart_GetLibraryVersion(&major, &minor, &release2), HID_UART_SUCCESS);
    QCOMPARE(int(major), 1);
    QCOMPARE(HidUart_GetHidLibraryVersion(&major, nullptr, &release2), HID_UART_INVALID_PARAMETER);
    GUID guid{};
    QCOMPARE(HidUart_GetHidGuid(&guid), HID_UART_SUCCESS);
    QCOMPARE(guid.Data1, DWORD(0x4D1E55B2));

    // Reset puts the bridge back to its power-up state: UART off, 9600 8N1.
    QCOMPARE(HidUart_SetUartConfig(d, 19200, 3, 2, 0, 0), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Reset(d), HID_UART_SUCCESS);
    QVERIFY(cable->uartBridge()->uartConfig() == sim::UartBridgeChip::UartConfig());
    QVERIFY(!cable->uartBridge()->uartEnabled());
    QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
}

void TestSlabHidToUart::invalidDeviceObjects_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("null") << 0;
    QTest::newRow("foreign") << 1;
    QTest::newRow("closed") << 2;
    QTest::newRow("unplugged and closed") << 3;
}

void TestSlabHidToUart::invalidDeviceObjects()
{
    QFETCH(int, kind);
    auto cable = bridge();
    HID_UART_DEVICE d = nullptr;
    int local = 0;
    if (kind == 1)
        d = &local;
    if (kind >= 2) {
        d = openBridge(cable);
        QVERIFY(d);
        if (kind == 3)
            cable->unplug();
        QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
    }
    BYTE buffer[32];
    DWORD n = 7, m = 7;
    BYTE b1, b2, b3, b4;
    WORD w1, w2, w3;
    BOOL flag = TRUE;
    char text[HID_UART_DEVICE_STRLEN];
    const HID_UART_STATUS statuses[] = {
        HidUart_Read(d, buffer, sizeof buffer, &n),
        HidUart_Write(d, kPoll, sizeof kPoll, &m),
        HidUart_GetUartConfig(d, &n, &b1, &b2, &b3, &b4),
        HidUart_SetUartConfig(d, 9600, 3, 0, 0, 0),
        HidUart_SetTimeouts(d, 0, 500),
        HidUart_GetTimeouts(d, &n, &m),
        HidUart_FlushBuffers(d, TRUE, TRUE),
        HidUart_CancelIo(d),
        HidUart_GetOpenedString(d, text, HID_UART_GET_PATH_STR),
        HidUart_GetOpenedAttributes(d, &w1, &w2, &w3),
        HidUart_SetUartEnable(d, TRUE),
        HidUart_GetUartEnable(d, &flag),
        HidUart_GetUartStatus(d, &w1, &w2, &b1, &b2),
        HidUart_StartBreak(d, 0),
        HidUart_StopBreak(d),
        HidUart_Reset(d),
        HidUart_ReadLatch(d, &w1),
        HidUart_WriteLatch(d, 0, 0),
        HidUart_GetPartNumber_T(d, &b1, &b2),
        HidUart_IsOpened(d, &flag),
        HidUart_Close(d),
    };
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i)
        QVERIFY2(statuses[i] == HID_UART_INVALID_DEVICE_OBJECT, qPrintable(QString("call %1").arg(i)));
    QCOMPARE(flag, FALSE);
    QCOMPARE(m, DWORD(7)); // nothing was touched through the bad handle
}

void TestSlabHidToUart::readAndWriteStatuses()
{
    auto cable = bridge();
    cable->meter()->setInput(sim::mode::DCV, 5.0);
    HID_UART_DEVICE d = openBridge(cable);
    QVERIFY(d);
    QCOMPARE(HidUart_SetTimeouts(d, 0, 500), HID_UART_SUCCESS);
    BYTE buffer[1024];
    DWORD n = 99, written = 0;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_TIMED_OUT);
    QCOMPARE(n, DWORD(0));
    QVERIFY(timer.elapsed() < 200); // time-out 0 returns at once

    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(written, DWORD(6));
    QCOMPARE(HidUart_Read(d, buffer, 19, &n), HID_UART_SUCCESS);
    QCOMPARE(show(buffer, n), QByteArray("AB CD 10 02 30 20 35 2E 30 30 30 20 00 00 00 00 00 02 ED"));

    // Bytes beyond the request wait for the next read, in order.
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, 5, &n), HID_UART_SUCCESS);
    QCOMPARE(show(buffer, n), QByteArray("AB CD 10 02 30"));
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_TIMED_OUT);
    QCOMPARE(show(buffer, n), QByteArray("20 35 2E 30 30 30 20 00 00 00 00 00 02 ED"));

    // Long writes go out in reports of at most 63 bytes; every byte arrives.
    cable->uartBridge()->clearBytesWritten();
    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = BYTE(i);
    QCOMPARE(HidUart_Write(d, hundred.data(), 100, &written), HID_UART_SUCCESS);
    QCOMPARE(written, DWORD(100));
    QVERIFY(cable->uartBridge()->bytesWritten() == hundred);

    QCOMPARE(HidUart_Read(d, buffer, 0, &n), HID_UART_INVALID_REQUEST_LENGTH);
    QCOMPARE(HidUart_Write(d, kPoll, 0, &written), HID_UART_INVALID_REQUEST_LENGTH);
    QCOMPARE(HidUart_Write(d, kPoll, HID_UART_MAX_WRITE_SIZE + 1, &written), HID_UART_INVALID_REQUEST_LENGTH);
    QCOMPARE(HidUart_Read(d, nullptr, 10, &n), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, nullptr), HID_UART_INVALID_PARAMETER);
    QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
}

void TestSlabHidToUart::readTimesOutWithWhatArrived()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 30, 500), HID_UART_SUCCESS);
    cable->sendFromMeter({0xAB, 0xCD, 0x10, 0x02, 0x30});
    BYTE buffer[1024];
    DWORD n = 0;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_TIMED_OUT);
    QVERIFY(timer.elapsed() >= 25);
    QCOMPARE(show(buffer, n), QByteArray("AB CD 10 02 30"));
    HidUart_Close(d);
}

void TestSlabHidToUart::realisticAnswerCollectedWithinOneRead()
{
    auto cable = bridge(true);
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 300, 500), HID_UART_SUCCESS);
    DWORD written = 0, n = 0;
    BYTE buffer[1024];
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    // The answer comes in several reports; one read of 19 bytes gathers them.
    QCOMPARE(HidUart_Read(d, buffer, 19, &n), HID_UART_SUCCESS);
    QCOMPARE(n, DWORD(19));
    QVERIFY(cable->uartBridge()->inputReportsSent() > 1);
    HidUart_Close(d);
}

void TestSlabHidToUart::flushDropsReceivedBytes()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 0, 500), HID_UART_SUCCESS);
    DWORD written = 0, n = 0;
    BYTE buffer[1024];
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, 3, &n), HID_UART_SUCCESS); // some taken, the rest buffered
    QCOMPARE(HidUart_FlushBuffers(d, TRUE, TRUE), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_TIMED_OUT);
    QCOMPARE(n, DWORD(0));
    QCOMPARE(HidUart_FlushBuffers(d, FALSE, FALSE), HID_UART_SUCCESS);
    HidUart_Close(d);
}

// Linkpicker gives up opening a bridge whose time-outs cannot be set.
void TestSlabHidToUart::timeoutsThatCannotBeSet()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    cable->uartBridge()->setRejectFeature(0x42, true);
    DWORD baud = 0;
    BYTE b1, b2, b3, b4;
    QCOMPARE(HidUart_GetUartConfig(d, &baud, &b1, &b2, &b3, &b4), HID_UART_SUCCESS);
    QCOMPARE(HidUart_SetTimeouts(d, 100, 100), HID_UART_DEVICE_IO_FAILED);
    DWORD r = 0, w = 0;
    QCOMPARE(HidUart_GetTimeouts(d, &r, &w), HID_UART_SUCCESS);
    QCOMPARE(r, DWORD(1000)); // unchanged
    HidUart_Close(d);
}

void TestSlabHidToUart::writeTimesOutOnAStalledBridge()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 0, 30), HID_UART_SUCCESS);
    QVERIFY(cable->stallWrites(true));
    DWORD written = 99;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_WRITE_TIMED_OUT);
    QVERIFY(timer.elapsed() >= 25);
    QCOMPARE(written, DWORD(0));
    QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(0)); // the cancelled report never arrived
    QVERIFY(cable->stallWrites(false));
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_SUCCESS);
    QCOMPARE(written, DWORD(6));
    BYTE buffer[19];
    DWORD n = 0;
    QCOMPARE(HidUart_SetTimeouts(d, 1000, 30), HID_UART_SUCCESS);
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_SUCCESS);
    HidUart_Close(d);
}

void TestSlabHidToUart::cancelIoEndsAReadOnAnotherThread()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 20000, 500), HID_UART_SUCCESS);
    // A cancel with no transfer running does not cancel the next one.
    QCOMPARE(HidUart_CancelIo(d), HID_UART_SUCCESS);
    std::atomic<bool> reading{false};
    HID_UART_STATUS status = HID_UART_SUCCESS;
    DWORD n = 99;
    BYTE buffer[64];
    QElapsedTimer timer;
    timer.start();
    std::thread reader([&] {
        reading = true;
        status = HidUart_Read(d, buffer, sizeof buffer, &n);
    });
    while (!reading)
        std::this_thread::yield();
    QTest::qSleep(40);
    QCOMPARE(HidUart_CancelIo(d), HID_UART_SUCCESS);
    reader.join();
    QVERIFY(timer.elapsed() >= 35);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(status, HID_UART_READ_TIMED_OUT);
    QCOMPARE(n, DWORD(0));
    HidUart_Close(d);
}

void TestSlabHidToUart::unplugMidRead()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 20000, 500), HID_UART_SUCCESS);
    cable->unplugAfter(std::chrono::milliseconds(30));
    BYTE buffer[64];
    DWORD n = 0, written = 0;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HidUart_Read(d, buffer, sizeof buffer, &n), HID_UART_READ_ERROR);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(HidUart_Write(d, kPoll, sizeof kPoll, &written), HID_UART_WRITE_ERROR);
    QCOMPARE(HidUart_SetUartConfig(d, 9600, 3, 0, 0, 0), HID_UART_DEVICE_IO_FAILED);
    QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
}

void TestSlabHidToUart::closeWhileAnotherThreadReads()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 20000, 500), HID_UART_SUCCESS);
    std::atomic<bool> reading{false};
    HID_UART_STATUS status = HID_UART_SUCCESS;
    DWORD n = 0;
    BYTE buffer[64];
    std::thread reader([&] {
        reading = true;
        status = HidUart_Read(d, buffer, sizeof buffer, &n);
    });
    while (!reading)
        std::this_thread::yield();
    QTest::qSleep(20);
    QCOMPARE(HidUart_Close(d), HID_UART_SUCCESS);
    reader.join();
    QVERIFY(status == HID_UART_READ_TIMED_OUT || status == HID_UART_INVALID_DEVICE_OBJECT);
    // The bridge can be opened again at once.
    HID_UART_DEVICE again = openBridge(cable);
    QVERIFY(again);
    HidUart_Close(again);
}

// Linkpicker reads on its worker thread while the GUI thread writes the commands.
void TestSlabHidToUart::readAndWriteAtTheSameTime()
{
    auto cable = bridge();
    HID_UART_DEVICE d = openBridge(cable);
    QCOMPARE(HidUart_SetTimeouts(d, 20, 500), HID_UART_SUCCESS);
    constexpr int kPolls = 60;
    constexpr size_t kAnswer = 19;
    // The writer stays this many answers ahead at most: the driver's input ring (32 reports)
    // drops the oldest when a reader falls further behind, as a real one does.
    constexpr int kLead = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<size_t> receivedCount{0};
    Bytes received;
    int failedWrites = 0;
    std::thread reader([&] {
        BYTE buffer[1024];
        while (received.size() < kPolls * kAnswer && std::chrono::steady_clock::now() < deadline) {
            DWORD n = 0;
            const HID_UART_STATUS s = HidUart_Read(d, buffer, sizeof buffer, &n);
            if (s != HID_UART_SUCCESS && s != HID_UART_READ_TIMED_OUT)
                return;
            received.insert(received.end(), buffer, buffer + n);
            receivedCount = received.size();
        }
    });
    for (int i = 0; i < kPolls; ++i) {
        while (receivedCount + kLead * kAnswer < size_t(i) * kAnswer && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        DWORD written = 0;
        if (HidUart_Write(d, kPoll, sizeof kPoll, &written) != HID_UART_SUCCESS)
            ++failedWrites;
    }
    reader.join();
    QCOMPARE(failedWrites, 0);
    QCOMPARE(received.size(), kPolls * kAnswer);
    for (size_t i = 0; i < kPolls; ++i)
        QVERIFY(received[i * kAnswer] == 0xAB && received[i * kAnswer + 1] == 0xCD);
    QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(kPolls));
    HidUart_Close(d);
}

QTEST_APPLESS_MAIN(TestSlabHidToUart)
#include "tst_slabhidtouart.moc"
