// SPDX-License-Identifier: MIT
// The hidraw provider over mocked USB HID devices (umockdev): enumeration as Windows would
// show it, the CH9329 and the bridge through Linkpicker with simulated chips and meters on the
// far side of the nodes, one copy of every input report per handle, and hot-plug.
#include "mockhidraw.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "hidrawprovider.h"
#include "interfacepaths.h"
#include "linkpicker.h"
#include "winapi.h"

#include <QWindow>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

using namespace mockhidraw;


namespace {

constexpr int kDeadline = 5000;

void configure(Linkpicker& link)
{
    link.setCh9329VID(0x1A86);
    link.setCh9329PID(0xE429);
    link.setUartbridgeVID(0x10C4);
    link.setUartbridgePID(0xEA80);
    link.setBaudrate(9600);
    link.setReadTimeout(100);
    link.setWriteTimeout(100);
}

QByteArray pollFrame()
{
    return QByteArray::fromHex("abcd035e01d9");
}

bool isMeterFrame(const QByteArray& bytes)
{
    return bytes.size() >= 5 && quint8(bytes[0]) == 0xAB && quint8(bytes[1]) == 0xCD
           && bytes.size() >= 3 + quint8(bytes[2]);
}

struct Caps
{
    int input = -1, output = -1, feature = -1;
    USHORT usagePage = 0, usage = 0;
};

// The interfaces SetupAPI lists, by path, with their capabilities read through a handle that
// asks for no access (as a device manager does, even for a keyboard).
QMap<QString, Caps> listInterfaces()
{
    QMap<QString, Caps> found;
    for (const std::u16string& devicePath : interfacePaths()) {
        const QString path = QString::fromStdU16String(devicePath);
        Caps caps;
        HANDLE h = CreateFileW(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        PHIDP_PREPARSED_DATA parsed = nullptr;
        HIDP_CAPS c{};
        if (h != INVALID_HANDLE_VALUE && HidD_GetPreparsedData(h, &parsed)) {
            if (HidP_GetCaps(parsed, &c) == HIDP_STATUS_SUCCESS) {
                caps.input = c.InputReportByteLength;
                caps.output = c.OutputReportByteLength;
                caps.feature = c.FeatureReportByteLength;
                caps.usagePage = c.UsagePage;
                caps.usage = c.Usage;
            }
            HidD_FreePreparsedData(parsed);
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        found.insert(path.toUpper(), caps);
    }
    return found;
}

HANDLE openReadWrite(const QString& path, DWORD flags = 0)
{
    return CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// An overlapped handle on an interface, with room for one read on it; closed with the test.
struct PendingRead
{
    explicit PendingRead(const QString& path) : file(openReadWrite(path, FILE_FLAG_OVERLAPPED))
    {
        overlapped.hEvent = event;
    }
    ~PendingRead()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        CloseHandle(event);
    }
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;
    BOOL start() { return ReadFile(file, in, sizeof in, nullptr, &overlapped); }

    const HANDLE file;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    BYTE in[65];
};

// Counts the WM_DEVICECHANGE arrivals and removals a registered window receives, as the
// detectors get them.
class ChangeWatch : public QWindow
{
public:
    ChangeWatch()
    {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        m_registration = RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(winId()), &filter,
                                                     DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~ChangeWatch() override { UnregisterDeviceNotification(m_registration); }
    int arrivals = 0;
    int removals = 0;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
    {
        const MSG* msg = static_cast<const MSG*>(message);
        if (eventType != "windows_generic_MSG" || msg->message != WM_DEVICECHANGE)
            return false;
        if (msg->wParam == DBT_DEVICEARRIVAL)
            ++arrivals;
        if (msg->wParam == DBT_DEVICEREMOVECOMPLETE)
            ++removals;
        *result = TRUE;
        return true;
    }

private:
    HDEVNOTIFY m_registration = nullptr;
};

// The far side of a node for reports of any shape: keeps what it was handed, at the length
// it came in, answers feature requests with a pattern, and sends input reports on request.
class RecordingDevice final : public devicebus::DeviceBehaviour
{
public:
    void attached(devicebus::InputReportSink* s) override { sink = s; }
    void detached() override { sink = nullptr; }
    bool outputReport(devicebus::OutputChannel, const uint8_t* report, size_t length) override
    {
        keep(QStringLiteral("out %1:%2").arg(report[0]).arg(length));
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length) override
    {
        keep(QStringLiteral("set feature %1:%2").arg(report[0]).arg(length));
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override
    {
        keep(QStringLiteral("get feature %1:%2").arg(report[0]).arg(length));
        for (size_t i = 1; i < length; ++i)
            report[i] = uint8_t(0xA0 + i);
        return true;
    }
    QStringList calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    std::atomic<devicebus::InputReportSink*> sink{nullptr};

private:
    void keep(const QString& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded << call;
    }
    mutable std::mutex mutex; // guards recorded
    QStringList recorded;
};

} // namespace

class TestHidraw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void enumeration();
    void onByDefaultInEveryProcess();
    void startsOnFirstUseStopsAtExit_data();
    void startsOnFirstUseStopsAtExit();
    void udevFailureIsOneLine();
    void descriptorFromTheNode();
    void pathIsStable();
    void readingThroughLinkpicker_data();
    void readingThroughLinkpicker();
    void everyHandleGetsItsOwnCopy();
    void errorsKeepTheirCause_data();
    void errorsKeepTheirCause();
    void pulledCableFailsIo();
    void failedReadIsTheCause();
    void collectionsAreInterfaces();
    void plugAndPull();
    void plugCyclesLeaveNothingBehind();
};

void TestHidraw::initTestCase()
{
    qRegisterMetaType<HIDDeviceInfo>();
    if (!inMockEnvironment())
        QFAIL("run under umockdev-wrapper");
    QVERIFY(!hidrawprovider::running()); // METERVIEW_HIDRAW=0 kept it off at load
}

void TestHidraw::cleanup()
{
    hidrawprovider::stop();
    QVERIFY(devicebus::presentDevices().empty());
}

void TestHidraw::enumeration()
{
    Testbed bed;
    SimCable ch9329 = simCable(sim::Bridge::Ch9329, "1-1");
    SimCable bridge = simCable(sim::Bridge::Uartbridge, "1-2", "0042ABCD");
    QVERIFY(bed.add(ch9329.usb, ch9329.sim->chip()) >= 0);
    QVERIFY(bed.add(bridge.usb, bridge.sim->chip()) >= 0);
    QVERIFY(bed.add(keyboard(), nullptr) >= 0);
    std::string error;
    QVERIFY2(hidrawprovider::start(&error), error.c_str());

    Linkpicker link;
    configure(link);
    const QList<HIDDeviceInfo> chips = link.getDeivces(ModelCh9329);
    QCOMPARE(chips.size(), 1);
    const HIDDeviceInfo& c = chips[0];
    QCOMPARE(c.model, ModelCh9329);
    QCOMPARE(c.vid, quint16(0x1A86));
    QCOMPARE(c.pid, quint16(0xE429));
    QCOMPARE(c.featureReportLength, quint16(65));
    QVERIFY2(c.path.startsWith("\\\\?\\HID#VID_1A86&PID_E429&MI_01#7&"), qPrintable(c.path));
    QVERIFY(c.path.endsWith("#{4D1E55B2-F16F-11CF-88CB-001111000030}"));
    QCOMPARE(c.hardwareId, QString("HID\\VID_1A86&PID_E429&REV_0100&MI_01"));
    QCOMPARE(c.product, QString::fromStdString(ch9329.usb.product));
    QCOMPARE(c.manufacturer, QString::fromStdString(ch9329.usb.manufacturer));
    QVERIFY(c.serialNumber.isEmpty());
    QCOMPARE(c.description, QString("HID-compliant vendor-defined device"));

    const QList<HIDDeviceInfo> bridges = link.getDeivces(ModelUartbridge);
    QCOMPARE(bridges.size(), 1);
    const HIDDeviceInfo& b = bridges[0];
    QCOMPARE(b.model, ModelUartbridge);
    QCOMPARE(b.vid, quint16(0x10C4));
    QCOMPARE(b.pid, quint16(0xEA80));
    QCOMPARE(b.serialNumber, QString("0042ABCD"));
    // A single-interface device has no MI_ part.
    QVERIFY2(b.path.startsWith("\\\\?\\HID#VID_10C4&PID_EA80#7&"), qPrintable(b.path));

    // Report lengths as Windows computes them, for all three, the keyboard too.
    const QMap<QString, Caps> all = listInterfaces();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.value(c.path).input, 65);
    QCOMPARE(all.value(c.path).output, 65);
    QCOMPARE(all.value(c.path).feature, 65);
    QCOMPARE(all.value(c.path).usagePage, USHORT(0xFF00));
    QCOMPARE(all.value(b.path).input, 64);
    QCOMPARE(all.value(b.path).output, 64);
    QCOMPARE(all.value(b.path).feature, 64);
    bool sawKeyboard = false;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().contains("VID_0F0F"))
            continue;
        sawKeyboard = true;
        QCOMPARE(it.value().input, 9);
        QCOMPARE(it.value().output, 2);
        QCOMPARE(it.value().feature, 0);
        QCOMPARE(it.value().usagePage, USHORT(0x01));
        QCOMPARE(it.value().usage, USHORT(0x06));
        // Held by the system, as on Windows: no read/write open.
        HANDLE h = openReadWrite(it.key());
        QCOMPARE(h, INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    QVERIFY(sawKeyboard);
    // Listing opens and closes each node: nothing stays open.
    QCOMPARE(devicebus::openHandleCount(devicebus::presentDevices()[0]), 0);
}

void TestHidraw::onByDefaultInEveryProcess()
{
    // Another process that loads the stand-in layer, in the same mocked world: it lists the
    // cable unless METERVIEW_HIDRAW is 0.
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    QVERIFY(bed.add(cable.usb, cable.sim->chip()) >= 0);
    for (const char* setting : {"", "1", "0"}) {
        QProcess buslist;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (*setting)
            env.insert("METERVIEW_HIDRAW", setting);
        else
            env.remove("METERVIEW_HIDRAW");
        buslist.setProcessEnvironment(env);
        buslist.start(qEnvironmentVariable("MV_BIN_DIR") + "/buslist", {""});
        QVERIFY(buslist.waitForFinished(kDeadline));
        QCOMPARE(buslist.exitCode(), 0);
        const QString out = QString::fromLatin1(buslist.readAllStandardOutput());
        const bool listed = out.contains("HID\\VID_1A86&PID_E429&REV_0100&MI_01") && out.contains("input 65");
        QVERIFY2(listed == (std::strcmp(setting, "0") != 0), qPrintable(QString(setting) + ": " + out));
    }
}

void TestHidraw::startsOnFirstUseStopsAtExit_data()
{
    QTest::addColumn<QString>("use");
    QTest::newRow("none") << QString();
    QTest::newRow("list") << QString("list");
    QTest::newRow("open") << QString("open");
}

void TestHidraw::startsOnFirstUseStopsAtExit()
{
    // Another process with a cable present: until it lists or opens a device it has one
    // thread and no udev socket, eventfd or node; at exit all of them are gone again.
    QFETCH(QString, use);
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    QVERIFY(bed.add(cable.usb, cable.sim->chip()) >= 0);
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("METERVIEW_HIDRAW");
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + "/hidrawprobe", use.isEmpty() ? QStringList() : QStringList{use});
    QVERIFY(probe.waitForFinished(kDeadline));
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString idle = "threads=1 sockets=0 eventfds=0 nodes=0 running=0";
    QCOMPARE(lines.value(0), "before " + idle);
    QCOMPARE(lines.last(), "exit " + idle);
    if (use.isEmpty()) {
        QCOMPARE(lines.size(), 2);
        return;
    }
    QCOMPARE(lines.value(1), QString("listed 1"));
    // Touched: the watcher runs on its thread over udev's socket; an open node has its reader.
    const QString after = lines.value(lines.size() - 2);
    QRegularExpressionMatch m =
        QRegularExpression("^after threads=(\\d+) sockets=(\\d+) eventfds=(\\d+) nodes=(\\d+) running=1$").match(after);
    QVERIFY2(m.hasMatch(), qPrintable(after));
    const bool opened = use == "open";
    if (opened)
        QCOMPARE(lines.value(2), QString("opened 1"));
    QCOMPARE(m.captured(1).toInt(), opened ? 3 : 2);
    QVERIFY(m.captured(2).toInt() >= 1);
    QCOMPARE(m.captured(3).toInt(), opened ? 2 : 1);
    QCOMPARE(m.captured(4).toInt(), opened ? 1 : 0);
}

void TestHidraw::udevFailureIsOneLine()
{
    // A mocked world whose folder is gone: udev cannot be watched. One line says so, and the
    // simulated cable of the same process still works.
    QProcess buslist;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("METERVIEW_HIDRAW");
    env.insert("UMOCKDEV_DIR", QDir::temp().filePath("no-such-testbed"));
    buslist.setProcessEnvironment(env);
    buslist.start(qEnvironmentVariable("MV_BIN_DIR") + "/buslist", {"ch9329:fast"});
    QVERIFY(buslist.waitForFinished(kDeadline));
    QCOMPARE(buslist.exitCode(), 0);
    const QStringList errors = QString::fromLatin1(buslist.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    const QStringList ours = errors.filter("real cables");
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours[0].contains("not available") && ours[0].contains("simulated cables still work"), qPrintable(ours[0]));
    const QString out = QString::fromLatin1(buslist.readAllStandardOutput());
    QVERIFY2(out.contains("HID\\VID_1A86&PID_E429&MI_00") && out.contains("input 65"), qPrintable(out));
}

void TestHidraw::descriptorFromTheNode()
{
    // No report_descriptor in sysfs: the provider asks the node (HIDIOCGRDESC).
    Testbed bed;
    SimCable ch9329 = simCable(sim::Bridge::Ch9329);
    ch9329.usb.descriptorInSysfs = false;
    QVERIFY(bed.add(ch9329.usb, ch9329.sim->chip()) >= 0);
    QVERIFY(hidrawprovider::start());
    Linkpicker link;
    configure(link);
    const QList<HIDDeviceInfo> chips = link.getDeivces(ModelCh9329);
    QCOMPARE(chips.size(), 1);
    QCOMPARE(chips[0].featureReportLength, quint16(65));
}

void TestHidraw::pathIsStable()
{
    Testbed bed;
    SimCable one = simCable(sim::Bridge::Uartbridge, "1-2", "A1");
    int node = bed.add(one.usb, one.sim->chip());
    QVERIFY(hidrawprovider::start());
    Linkpicker link;
    configure(link);
    QCOMPARE(link.getDeivces(ModelUartbridge).size(), 1);
    const QString first = link.getDeivces(ModelUartbridge)[0].path;

    // Pulled and plugged into the same port: the same path, though the node number changed.
    bed.remove(node);
    QTRY_VERIFY_WITH_TIMEOUT(link.getDeivces(ModelUartbridge).isEmpty(), kDeadline);
    node = bed.add(one.usb, one.sim->chip());
    QTRY_COMPARE_WITH_TIMEOUT(link.getDeivces(ModelUartbridge).size(), 1, kDeadline);
    QCOMPARE(link.getDeivces(ModelUartbridge)[0].path, first);

    // Another port: another path.
    SimCable other = simCable(sim::Bridge::Uartbridge, "1-3", "A1");
    bed.remove(node);
    QTRY_VERIFY_WITH_TIMEOUT(link.getDeivces(ModelUartbridge).isEmpty(), kDeadline);
    bed.add(other.usb, other.sim->chip());
    QTRY_COMPARE_WITH_TIMEOUT(link.getDeivces(ModelUartbridge).size(), 1, kDeadline);
    QVERIFY(link.getDeivces(ModelUartbridge)[0].path != first);
}

void TestHidraw::readingThroughLinkpicker_data()
{
    QTest::addColumn<int>("bridge");
    QTest::newRow("CH9329") << int(sim::Bridge::Ch9329);
    QTest::newRow("Uartbridge") << int(sim::Bridge::Uartbridge);
}

void TestHidraw::readingThroughLinkpicker()
{
    QFETCH(int, bridge);
    Testbed bed;
    SimCable cable = simCable(sim::Bridge(bridge));
    QVERIFY(bed.add(cable.usb, cable.sim->chip()) >= 0);
    QVERIFY(hidrawprovider::start());

    Linkpicker link;
    configure(link);
    QByteArray received;
    connect(&link, &Linkpicker::readyRead, this,
            [&](const byte* data, int len) { received.append(reinterpret_cast<const char*>(data), len); });
    QVERIFY(link.open());
    // Two polls, two measurement frames from the simulated meter, through the node both ways.
    for (int i = 0; i < 2; ++i) {
        received.clear();
        link.write(reinterpret_cast<const byte*>(pollFrame().constData()), pollFrame().size());
        QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(received), kDeadline);
    }
    if (bridge == int(sim::Bridge::Ch9329)) {
        // Opening programmed 9600 baud into the chip's block through feature reports.
        QCOMPARE(cable.sim->ch9329()->baudRate(), 9600u);
        QVERIFY(!cable.sim->ch9329()->dataReports().empty());
        // What reached the node: report ID 0 first, then the CH9329's count and bytes.
        const auto writes = bed.writes(0);
        QVERIFY(!writes.empty());
        QCOMPARE(int(writes[0].size()), 65);
        QCOMPARE(int(writes[0][0]), 0);
    } else {
        QVERIFY(cable.sim->uartBridge()->uartEnabled());
        QCOMPARE(cable.sim->uartBridge()->uartConfig().baudRate, 9600u);
        const auto written = cable.sim->uartBridge()->bytesWritten();
        QVERIFY(QByteArray(reinterpret_cast<const char*>(written.data()), int(written.size())).endsWith(pollFrame()));
    }
    link.close();
    QCOMPARE(devicebus::openHandleCount(devicebus::presentDevices()[0]), 0);
}

void TestHidraw::everyHandleGetsItsOwnCopy()
{
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    QVERIFY(bed.add(cable.usb, cable.sim->chip()) >= 0);
    QVERIFY(hidrawprovider::start());
    const QMap<QString, Caps> all = listInterfaces();
    QCOMPARE(all.size(), 1);
    const QString path = all.firstKey();
    HANDLE a = openReadWrite(path);
    HANDLE b = openReadWrite(path);
    QVERIFY(a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE);
    QCOMPARE(devicebus::openHandleCount(devicebus::presentDevices()[0]), 2);

    // Through handle a: the poll as one CH9329 report (ID 0, count, bytes).
    BYTE report[65] = {0, BYTE(pollFrame().size())};
    memcpy(report + 2, pollFrame().constData(), size_t(pollFrame().size()));
    DWORD n = 0;
    QVERIFY(WriteFile(a, report, sizeof report, &n, nullptr));
    QCOMPARE(n, DWORD(65));
    // Both handles read the answer's reports; each is a whole 65-byte report with ID 0.
    for (HANDLE h : {a, b}) {
        BYTE in[65] = {};
        DWORD got = 0;
        QVERIFY(ReadFile(h, in, sizeof in, &got, nullptr));
        QCOMPARE(got, DWORD(65));
        QCOMPARE(int(in[0]), 0);
        QVERIFY(in[1] > 0 && in[1] <= 63);
        QCOMPARE(int(in[2]), 0xAB);
    }
    CloseHandle(a);
    CloseHandle(b);
    QCOMPARE(devicebus::openHandleCount(devicebus::presentDevices()[0]), 0);
}

namespace {

QString lastErrorText(const QString& path)
{
    WCHAR text[512];
    const DWORD n = HidLastErrorTextW(reinterpret_cast<LPCWSTR>(path.utf16()), text, 512);
    return QString::fromUtf16(reinterpret_cast<const ushort*>(text), int(std::min<DWORD>(n, 511)));
}

} // namespace

void TestHidraw::errorsKeepTheirCause_data()
{
    // The errno the kernel passes on from the transport, and the Win32 error Windows' HID stack
    // gives for the same fault.
    QTest::addColumn<int>("errnum");
    QTest::addColumn<int>("win32");
    QTest::newRow("EPIPE: stalled") << EPIPE << int(ERROR_CRC);
    QTest::newRow("EPROTO: garbled") << EPROTO << int(ERROR_CRC);
    QTest::newRow("ENODEV: gone") << ENODEV << int(ERROR_DEVICE_NOT_CONNECTED);
    QTest::newRow("ESHUTDOWN: gone") << ESHUTDOWN << int(ERROR_DEVICE_NOT_CONNECTED);
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << int(ERROR_SEM_TIMEOUT);
    QTest::newRow("EINVAL") << EINVAL << int(ERROR_INVALID_PARAMETER);
    QTest::newRow("EIO") << EIO << int(ERROR_IO_DEVICE);
    QTest::newRow("EBUSY") << EBUSY << int(ERROR_BUSY);
    QTest::newRow("ENOSPC: no better name") << ENOSPC << int(ERROR_GEN_FAILURE);
}

void TestHidraw::errorsKeepTheirCause()
{
    QFETCH(int, errnum);
    QFETCH(int, win32);
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    const int node = bed.add(cable.usb, cable.sim->chip());
    QVERIFY(hidrawprovider::start());
    const QString path = listInterfaces().firstKey();
    HANDLE h = openReadWrite(path);
    QVERIFY(h != INVALID_HANDLE_VALUE);
    QVERIFY(lastErrorText(path).isEmpty());
    const QString cause = QString::fromLocal8Bit(std::strerror(errnum));
    const QString devnode = QString::fromStdString(bed.devnode(node));

    QVERIFY(bed.failRequests(node, errnum));
    BYTE report[65] = {0, 0x01};
    QVERIFY(!HidD_SetFeature(h, report, sizeof report));
    QCOMPARE(int(GetLastError()), win32);
    QCOMPARE(lastErrorText(path), "sending a feature report to " + devnode + ": " + cause);
    QVERIFY(!HidD_GetFeature(h, report, sizeof report));
    QCOMPARE(int(GetLastError()), win32);
    QCOMPARE(lastErrorText(path), "asking for a feature report from " + devnode + ": " + cause);
    // An interrupt-out report, given to the node on the bus's thread.
    DWORD n = 0;
    QVERIFY(!WriteFile(h, report, sizeof report, &n, nullptr));
    QCOMPARE(int(GetLastError()), win32);
    QCOMPARE(lastErrorText(path), "writing to " + devnode + ": " + cause);
    // Letter case does not matter in a path.
    QCOMPARE(lastErrorText(path.toLower()), lastErrorText(path));

    // A call that works again (the poll as one data report): no failure is the latest any more.
    QVERIFY(bed.failRequests(node, 0));
    BYTE poll[65] = {0, BYTE(pollFrame().size())};
    memcpy(poll + 2, pollFrame().constData(), size_t(pollFrame().size()));
    QVERIFY(WriteFile(h, poll, sizeof poll, &n, nullptr));
    QVERIFY(lastErrorText(path).isEmpty());
    CloseHandle(h);
}

void TestHidraw::pulledCableFailsIo()
{
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    const int node = bed.add(cable.usb, cable.sim->chip());
    QVERIFY(hidrawprovider::start());
    const QString path = listInterfaces().firstKey();
    PendingRead read(path);
    QVERIFY(read.file != INVALID_HANDLE_VALUE);
    QVERIFY(!read.start());
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));

    bed.remove(node);
    // The pending read ends with the device gone; so does everything after it.
    QCOMPARE(WaitForSingleObject(read.event, kDeadline), DWORD(WAIT_OBJECT_0));
    DWORD n = 0;
    QVERIFY(!GetOverlappedResult(read.file, &read.overlapped, &n, FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QTRY_VERIFY_WITH_TIMEOUT(devicebus::presentDevices().empty(), kDeadline);
    BYTE out[65] = {};
    ResetEvent(read.event);
    QVERIFY(!WriteFile(read.file, out, sizeof out, nullptr, &read.overlapped));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
}

void TestHidraw::failedReadIsTheCause()
{
    // The node fails a read (as the kernel does for a device that went away): the pending read
    // ends as a removal does, and what the node said stays for the message that reports it.
    Testbed bed;
    SimCable cable = simCable(sim::Bridge::Ch9329);
    const int node = bed.add(cable.usb, cable.sim->chip());
    QVERIFY(hidrawprovider::start());
    const QString path = listInterfaces().firstKey();
    PendingRead read(path);
    QVERIFY(read.file != INVALID_HANDLE_VALUE);
    QVERIFY(!read.start());
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    QVERIFY(bed.failReads(node, EIO));
    QCOMPARE(WaitForSingleObject(read.event, kDeadline), DWORD(WAIT_OBJECT_0));
    DWORD n = 0;
    QVERIFY(!GetOverlappedResult(read.file, &read.overlapped, &n, FALSE));
    QCOMPARE(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QCOMPARE(lastErrorText(path),
             QString::fromStdString("reading from " + bed.devnode(node) + ": ") + QString::fromLocal8Bit(std::strerror(EIO)));
}

void TestHidraw::collectionsAreInterfaces()
{
    // Two top-level collections on one node: in the first, data reports of 8 bytes both ways,
    // a 2-byte output report 5, feature reports of 9 (ID 3) and 63 bytes (ID 4); in the
    // second, 4-byte input reports with ID 2.
    UsbHid device;
    device.vendorId = 0x0F0F;
    device.productId = 0x0101;
    device.product = "Two Collections";
    device.numbered = true;
    const QByteArray descriptor = QByteArray::fromHex(
        "0600ff0901a101" "8501750895088102" "8501750895089102" "8505750895029102"
        "850375089509b102" "85047508953fb102" "c0"
        "0601ff0902a101" "8502750895048102" "c0");
    device.descriptor.assign(descriptor.begin(), descriptor.end());
    auto far = std::make_shared<RecordingDevice>();
    Testbed bed;
    const int node = bed.add(device, far);
    QVERIFY(node >= 0);
    QVERIFY(hidrawprovider::start());

    // One interface per collection, as Windows lists them: its own path, lengths and usage.
    const QMap<QString, Caps> all = listInterfaces();
    QCOMPARE(all.size(), 2);
    const QString first = all.firstKey();
    const QString second = all.lastKey();
    const QRegularExpression shape(
        R"(^\\\\\?\\HID#VID_0F0F&PID_0101&COL0([12])#7&([0-9A-F]{8})&0&000([01])#\{4D1E55B2-F16F-11CF-88CB-001111000030\}$)");
    const QRegularExpressionMatch a = shape.match(first);
    const QRegularExpressionMatch b = shape.match(second);
    QVERIFY2(a.hasMatch() && b.hasMatch(), qPrintable(first + " " + second));
    QCOMPARE(a.captured(1) + a.captured(3), QString("10"));
    QCOMPARE(b.captured(1) + b.captured(3), QString("21"));
    QCOMPARE(a.captured(2), b.captured(2));
    QCOMPARE(all[first].input, 9);
    QCOMPARE(all[first].output, 9);
    QCOMPARE(all[first].feature, 64);
    QCOMPARE(all[first].usagePage, USHORT(0xFF00));
    QCOMPARE(all[first].usage, USHORT(0x01));
    QCOMPARE(all[second].input, 5);
    QCOMPARE(all[second].output, 0);
    QCOMPARE(all[second].feature, 0);
    QCOMPARE(all[second].usagePage, USHORT(0xFF01));
    QCOMPARE(all[second].usage, USHORT(0x02));

    HANDLE one = openReadWrite(first);
    HANDLE two = openReadWrite(second);
    QVERIFY(one != INVALID_HANDLE_VALUE && two != INVALID_HANDLE_VALUE);

    // Reports keep the lengths the interface gives on the Windows side, and reach the node
    // at the length the descriptor gives their ID.
    BYTE feature[64] = {3, 0x11};
    QVERIFY(HidD_SetFeature(one, feature, sizeof feature));
    feature[0] = 4;
    QVERIFY(HidD_SetFeature(one, feature, sizeof feature));
    BYTE answer[64];
    std::memset(answer, 0xEE, sizeof answer);
    answer[0] = 3;
    QVERIFY(HidD_GetFeature(one, answer, sizeof answer));
    QCOMPARE(int(answer[9]), 0xA9);
    QCOMPARE(int(answer[10]), 0); // past report 3's nine bytes: zeros, as Windows' buffer
    QCOMPARE(int(answer[63]), 0);
    BYTE out[9] = {5, 0x21, 0x22};
    DWORD n = 0;
    QVERIFY(WriteFile(one, out, sizeof out, &n, nullptr));
    QCOMPARE(n, DWORD(9));
    out[0] = 1;
    QVERIFY(WriteFile(one, out, sizeof out, &n, nullptr));
    QCOMPARE(far->calls(), (QStringList{"set feature 3:10", "set feature 4:64", "get feature 3:10", "out 5:3", "out 1:9"}));
    const auto writes = bed.writes(node);
    QCOMPARE(int(writes.size()), 2);
    QCOMPARE(int(writes[1].size()), 3); // last first: report 5 went as its ID and two bytes

    // Input reports go to their own collection only.
    QVERIFY(far->sink.load());
    const uint8_t id1[] = {1, 0x31, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t id2[] = {2, 0x32, 0, 0, 0};
    far->sink.load()->sendInputReport(id1, sizeof id1);
    far->sink.load()->sendInputReport(id2, sizeof id2);
    far->sink.load()->sendInputReport(id1, sizeof id1);
    for (int i = 0; i < 2; ++i) {
        BYTE in[9] = {};
        QVERIFY(ReadFile(one, in, sizeof in, &n, nullptr));
        QCOMPARE(n, DWORD(9));
        QCOMPARE(int(in[0]), 1);
    }
    BYTE in[5] = {};
    QVERIFY(ReadFile(two, in, sizeof in, &n, nullptr));
    QCOMPARE(n, DWORD(5));
    QCOMPARE(int(in[0]), 2);
    QCOMPARE(int(in[1]), 0x32);
    CloseHandle(one);
    CloseHandle(two);
}

void TestHidraw::plugAndPull()
{
    Testbed bed;
    QVERIFY(hidrawprovider::start());
    Linkpicker link;
    configure(link);
    QVERIFY(link.getDeivces(ModelCh9329).isEmpty());
    QSignalSpy closed(&link, &Linkpicker::closed);
    ChangeWatch watch;

    // Plugged after start: a WM_DEVICECHANGE arrival, and the list has it.
    SimCable cable = simCable(sim::Bridge::Ch9329);
    int node = bed.add(cable.usb, cable.sim->chip());
    QTRY_COMPARE_WITH_TIMEOUT(watch.arrivals, 1, kDeadline);
    QCOMPARE(link.getDeivces(ModelCh9329).size(), 1);

    QByteArray received;
    connect(&link, &Linkpicker::readyRead, this,
            [&](const byte* data, int len) { received.append(reinterpret_cast<const char*>(data), len); });
    QVERIFY(link.open());
    link.write(reinterpret_cast<const byte*>(pollFrame().constData()), pollFrame().size());
    QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(received), kDeadline);

    // Pulled while reading: as with a simulated cable, the read loop only sees failing reads,
    // a write is harmless, and closing reports the removal after the close.
    QStringList order;
    connect(&link, &Linkpicker::closed, this, [&] { order << "closed"; });
    connect(&link, &Linkpicker::deviceRemoved, this, [&](const HIDDeviceInfo&) { order << "removed"; });
    bed.remove(node);
    QTRY_COMPARE_WITH_TIMEOUT(watch.removals, 1, kDeadline);
    QVERIFY(link.isActived());
    link.write(reinterpret_cast<const byte*>(pollFrame().constData()), pollFrame().size());
    link.close();
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"closed", "removed"}), kDeadline);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!link.isActived());
    QVERIFY(link.getDeivces(ModelCh9329).isEmpty());

    // Plugged in again: found, and a new connection reads.
    node = bed.add(cable.usb, cable.sim->chip());
    QTRY_COMPARE_WITH_TIMEOUT(watch.arrivals, 2, kDeadline);
    QCOMPARE(link.getDeivces(ModelCh9329).size(), 1);
    received.clear();
    QVERIFY(link.open());
    link.write(reinterpret_cast<const byte*>(pollFrame().constData()), pollFrame().size());
    QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(received), kDeadline);
    link.close();
}

void TestHidraw::plugCyclesLeaveNothingBehind()
{
    Testbed bed;
    QVERIFY(hidrawprovider::start());
    SimCable cable = simCable(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QByteArray received;
    connect(&link, &Linkpicker::readyRead, this,
            [&](const byte* data, int len) { received.append(reinterpret_cast<const char*>(data), len); });

    // One cycle first, so that what lives for the whole process (Qt, GLib, umockdev's
    // threads) exists before counting.
    auto cycle = [&] {
        const int node = bed.add(cable.usb, cable.sim->chip());
        QTRY_COMPARE_WITH_TIMEOUT(link.getDeivces(ModelUartbridge).size(), 1, kDeadline);
        QVERIFY(link.open());
        received.clear();
        link.write(reinterpret_cast<const byte*>(pollFrame().constData()), pollFrame().size());
        QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(received), kDeadline);
        bed.remove(node);
        QTRY_VERIFY_WITH_TIMEOUT(devicebus::presentDevices().empty(), kDeadline);
        link.close();
        QVERIFY(!link.isActived());
    };
    cycle();
    if (QTest::currentTestFailed())
        return;
    const int fds = openFdCount();
    const int threads = threadCount();
    for (int i = 0; i < 50; ++i) {
        cycle();
        if (QTest::currentTestFailed())
            return;
    }
    // Reader threads end with their nodes; the bus holds no handle of the pulled devices.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(openFdCount() <= fds, kDeadline);
}

QTEST_MAIN(TestHidraw)
#include "tst_hidraw.moc"
