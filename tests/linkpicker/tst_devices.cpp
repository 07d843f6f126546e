// SPDX-License-Identifier: MIT
// Device objects and controllers on their worker threads, with simulated cables.
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "ch9329.h"
#include "devicebus.h"
#include "hidcontroller.h"
#include "hiddevice.h"
#include "linkfixture.h"
#include "uartbridgedevice.h"
#include "usbpnpdetector.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <atomic>
#include <ctime>
#include <functional>

using namespace fixture;

Q_DECLARE_METATYPE(sim::Bridge)

namespace {

HIDDeviceInfo listed(HIDDevice& kind, const std::shared_ptr<sim::Cable>& cable)
{
    for (const HIDDeviceInfo& info : kind.enumerateDevices())
        if (info.path == pathOf(cable))
            return info;
    return HIDDeviceInfo();
}

HIDDeviceInfo listed(HIDController& controller, const std::shared_ptr<sim::Cable>& cable)
{
    for (const HIDDeviceInfo& info : controller.enumerateDevices())
        if (info.path == pathOf(cable))
            return info;
    return HIDDeviceInfo();
}

QByteArray bytesOf(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// A controller open on one cable, its read loop running.
template <typename Controller>
std::unique_ptr<Controller> openController(const std::shared_ptr<sim::Cable>& cable, quint16 vid, quint16 pid)
{
    auto controller = std::make_unique<Controller>(vid, pid, nullptr);
    const HIDDeviceInfo info = listed(*controller, cable);
    if (info.path.isEmpty() || !controller->open(info))
        return nullptr;
    return controller;
}

// Waits without running this thread's event loop, so that what the worker queues for this
// thread stays queued until the test lets it through.
bool waitWithoutEvents(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

void stopLoop(HIDController& controller)
{
    QTRY_VERIFY_WITH_TIMEOUT(controller.hidDevice()->isReading(), 2000);
    controller.hidDevice()->stopRead();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.hidDevice()->isReading(), 2000);
}

} // namespace

class TestDevices : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { devicebus::unplugAll(); }

    void listingStampsKind();
    void controllerThatNeverOpened();
    void ch9329ConfigBlock_data();
    void ch9329ConfigBlock();
    void ch9329RejectedConfigReadOpensUnconfigured();
    void ch9329WriteChunks();
    void ch9329OpenFailures();
    void readLoopRunsOnWorkerAndStops();
    void closeRightAfterOpen();
    void removalActsOnlyAfterReadLoop();
    void bytesQueuedAtCloseAreDropped_data();
    void bytesQueuedAtCloseAreDropped();
    void removalAndArrivalFilters();
    void pulledCableDoesNotSpin();
    void bridgeArrivalFilter();
    void bridgeKeepsFraming();
    void bridgePathMustMatch();
    void bridgeRefusingConfigurationIsClosedAgain();
    void bridgeAnswerInOneDelivery();
    void silentCableEmitsNothing();
    void destroyingControllerFreesEverything();
};

void TestDevices::listingStampsKind()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    auto keyboard = plug(sim::Bridge::Keyboard);
    CH9329 chips(ch9329Vid, ch9329Pid);
    const QList<HIDDeviceInfo> a = chips.enumerateDevices();
    QCOMPARE(a.size(), 1);
    QCOMPARE(a[0].path, pathOf(ch9329));
    QCOMPARE(a[0].model, ModelCh9329);
    // The CH9329 rule looks at the report length only, not at the configured IDs.
    CH9329 anyIds(0x1234, 0x5678);
    QCOMPARE(anyIds.enumerateDevices().size(), 1);

    Uartbridge bridges(bridgeVid, bridgePid);
    const QList<HIDDeviceInfo> b = bridges.enumerateDevices();
    QCOMPARE(b.size(), 1);
    QCOMPARE(b[0].path, pathOf(bridge));
    QCOMPARE(b[0].model, ModelUartbridge);
    Uartbridge otherIds(bridgeVid, 0x0001);
    QVERIFY(otherIds.enumerateDevices().isEmpty());
}

void TestDevices::controllerThatNeverOpened()
{
    auto cable = plug(sim::Bridge::Ch9329);
    CH9329Controller controller(ch9329Vid, ch9329Pid);
    QSignalSpy closed(&controller, &HIDController::closed);
    QVERIFY(!controller.isOpened());
    const QByteArray poll = pollFrame();
    controller.write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
    QVERIFY(!controller.hidDevice()->write(reinterpret_cast<const byte*>(poll.constData()), poll.size()));
    QVERIFY(cable->ch9329()->dataReports().empty());
    controller.close();
    QCOMPARE(closed.count(), 0);
    QVERIFY(controller.activeDevice().path.isEmpty());
}

void TestDevices::ch9329ConfigBlock_data()
{
    QTest::addColumn<uint>("baud");
    QTest::addColumn<QByteArray>("bytes6to9");
    QTest::newRow("9600") << 9600u << QByteArray::fromHex("00002580");
    QTest::newRow("115200") << 115200u << QByteArray::fromHex("0001c200");
    QTest::newRow("unsupported value written unchanged") << 0x12345678u << QByteArray::fromHex("12345678");
}

void TestDevices::ch9329ConfigBlock()
{
    QFETCH(uint, baud);
    QFETCH(QByteArray, bytes6to9);
    auto cable = plug(sim::Bridge::Ch9329);
    sim::Ch9329Chip::Block block;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    cable->ch9329()->setConfigBlock(block);

    CH9329Controller controller(ch9329Vid, ch9329Pid);
    controller.setBaudrate(baud);
    QVERIFY(controller.open(listed(controller, cable)));
    const sim::Ch9329Chip::Block after = cable->ch9329()->configBlock();
    for (size_t i = 0; i < block.size(); ++i) {
        if (i >= 6 && i <= 9)
            QCOMPARE(int(after[i]), int(quint8(bytes6to9[int(i - 6)])));
        else
            QCOMPARE(int(after[i]), int(block[i]));
    }
    // Read, write, and read back: four segments each.
    QCOMPARE(cable->ch9329()->configCommands(0xA0), 8u);
    QCOMPARE(cable->ch9329()->configCommands(0xA1), 4u);
    controller.close();
}

void TestDevices::ch9329RejectedConfigReadOpensUnconfigured()
{
    sim::CableOptions options;
    options.baudRate = 4800;
    auto cable = plug(sim::Bridge::Ch9329, options);
    cable->ch9329()->setRejectConfigReads(true);
    const sim::Ch9329Chip::Block before = cable->ch9329()->configBlock();
    CH9329Controller controller(ch9329Vid, ch9329Pid);
    QSignalSpy opened(&controller, &HIDController::opened);
    QVERIFY(controller.open(listed(controller, cable)));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(cable->ch9329()->configCommands(0xA1), 0u);
    QVERIFY(cable->ch9329()->configBlock() == before);
    QCOMPARE(cable->ch9329()->baudRate(), 4800u);
}

void TestDevices::ch9329WriteChunks()
{
    auto cable = plug(sim::Bridge::Ch9329);
    cable->meter()->setSilent(true);
    // One open for the whole table: opening a CH9329 takes its configuration pauses.
    auto controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(controller);
    const struct {
        int length;
        QList<int> reports;
    } cases[] = {
        {0, {}}, {1, {1}}, {63, {63}}, {64, {63, 1}}, {100, {63, 37}}, {127, {63, 63, 1}},
    };
    for (const auto& c : cases) {
        cable->ch9329()->clearDataReports();
        QByteArray data(c.length, '\0');
        for (int i = 0; i < c.length; ++i)
            data[i] = char(i + 1);
        QVERIFY(controller->hidDevice()->write(reinterpret_cast<const byte*>(data.constData()), c.length));

        const auto sent = cable->ch9329()->dataReports();
        QCOMPARE(int(sent.size()), c.reports.size());
        QByteArray carried;
        for (size_t r = 0; r < sent.size(); ++r) {
            QCOMPARE(int(sent[r][0]), 0);
            QCOMPARE(int(sent[r][1]), c.reports[int(r)]);
            carried += bytesOf(sent[r]).mid(2, sent[r][1]);
        }
        QCOMPARE(carried, data);
    }
}

void TestDevices::ch9329OpenFailures()
{
    auto cable = plug(sim::Bridge::Ch9329);
    CH9329 device(ch9329Vid, ch9329Pid);
    QSignalSpy opened(&device, &HIDDevice::opened);
    HIDDeviceInfo gone = listed(device, cable);
    gone.path += "X";
    QVERIFY(!device.open(gone));
    QVERIFY(!device.isOpened());
    QVERIFY(device.activeInfo().path.isEmpty());
    QCOMPARE(opened.count(), 0);

    // Opening twice is refused and leaves the first open alone.
    QVERIFY(device.open(listed(device, cable)));
    QVERIFY(!device.open(listed(device, cable)));
    QCOMPARE(opened.count(), 1);
    QSignalSpy closed(&device, &HIDDevice::closed);
    device.close();
    device.close();
    QCOMPARE(closed.count(), 1);
}

void TestDevices::readLoopRunsOnWorkerAndStops()
{
    DebugLog log;
    auto cable = plug(sim::Bridge::Ch9329);
    auto controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(controller);
    std::atomic<QThread*> deviceThread{nullptr};
    QByteArray bytes;
    connect(controller->hidDevice(), &HIDDevice::readyRead, this,
            [&](const byte*, int) { deviceThread.store(QThread::currentThread()); }, Qt::DirectConnection);
    connect(controller.get(), &HIDController::readyRead, this,
            [&](const byte* data, int len) { bytes.append(reinterpret_cast<const char*>(data), len); });
    QTRY_VERIFY_WITH_TIMEOUT(controller->hidDevice()->isReading(), 2000);
    const QByteArray poll = pollFrame();
    controller->write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
    QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(bytes), 3000);
    QCOMPARE(deviceThread.load(), controller->workerThread());

    // The loop's end is told only when its logging category is asked for.
    stopLoop(*controller);
    QCOMPARE(log.count("HIDDevice::doRead"), 0);
    QVERIFY(controller->isOpened()); // stopping reads closes nothing
    QLoggingCategory::setFilterRules(QStringLiteral("meterview.link.debug=true"));
    controller->startRead();
    QTRY_VERIFY_WITH_TIMEOUT(controller->hidDevice()->isReading(), 2000);
    controller->close();
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(log.count("HIDDevice::doRead"), 1);
    QCOMPARE(log.count("finished."), 1);
    QVERIFY(controller->workerThread()->isFinished());
}

void TestDevices::closeRightAfterOpen()
{
    // A stop that comes before the worker has entered the loop must still end it.
    auto cable = plug(sim::Bridge::Uartbridge); // opens without the CH9329's configuration pauses
    for (int i = 0; i < 25; ++i) {
        UartbridgeController controller(bridgeVid, bridgePid);
        QSignalSpy closed(&controller, &HIDController::closed);
        QVERIFY(controller.open(listed(controller, cable)));
        controller.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(controller.workerThread()->isFinished());
    }
}

void TestDevices::removalActsOnlyAfterReadLoop()
{
    auto cable = plug(sim::Bridge::Ch9329);
    auto controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(controller);
    QTRY_VERIFY_WITH_TIMEOUT(controller->hidDevice()->isReading(), 2000);
    QStringList order;
    connect(controller.get(), &HIDController::closed, this, [&]() { order << "closed"; });
    connect(controller.get(), &HIDController::deviceRemoved, this,
            [&](HIDDeviceInfo info) { order << "removed " + info.path; });
    const QString path = pathOf(cable);
    cable->unplug();
    QTest::qWait(300);
    QVERIFY(order.isEmpty());
    QVERIFY(controller->isOpened());
    QVERIFY(controller->hidDevice()->isReading());

    // The loop ends without close(); the worker then handles the removal itself.
    controller->hidDevice()->stopRead();
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 2000);
    QCOMPARE(order, (QStringList{"closed", "removed " + path}));
    QVERIFY(!controller->isOpened());
    QVERIFY(controller->activeDevice().path.isEmpty());
    controller->close();
    QTest::qWait(20);
    QCOMPARE(order.size(), 2);
}

void TestDevices::bytesQueuedAtCloseAreDropped_data()
{
    QTest::addColumn<sim::Bridge>("bridge");
    QTest::newRow("ch9329") << sim::Bridge::Ch9329;
    QTest::newRow("uartbridge") << sim::Bridge::Uartbridge;
}

// Bytes the worker read but this thread has not taken yet when close() asks the loop to stop
// are not delivered inside close(), nor later; the removal seen meanwhile still is.
void TestDevices::bytesQueuedAtCloseAreDropped()
{
    QFETCH(sim::Bridge, bridge);
    auto cable = plug(bridge);
    std::unique_ptr<HIDController> controller;
    if (bridge == sim::Bridge::Ch9329)
        controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    else
        controller = openController<UartbridgeController>(cable, bridgeVid, bridgePid);
    QVERIFY(controller);
    QTRY_VERIFY_WITH_TIMEOUT(controller->hidDevice()->isReading(), 2000);

    std::atomic<int> readByWorker{0};
    connect(controller->hidDevice(), &HIDDevice::readyRead, this,
            [&](const byte*, int len) { readByWorker += len; }, Qt::DirectConnection);
    QStringList events;
    bool closing = false;
    connect(controller.get(), &HIDController::readyRead, this,
            [&](const byte*, int len) { events << QStringLiteral("%1 bytes%2").arg(len).arg(closing ? " in close" : ""); });
    connect(controller.get(), &HIDController::closed, this, [&]() { events << "closed"; });
    connect(controller.get(), &HIDController::deviceRemoved, this, [&](HIDDeviceInfo) { events << "removed"; });

    // A stream of measurement frames, all of them read by the worker while this thread looks away.
    std::vector<uint8_t> stream;
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> f = sim::frame({0x02, 0x30, ' ', '1', '.', '0', '0', uint8_t('0' + i), ' ', 0, 0, 0, 0, 0});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    cable->sendFromMeter(stream);
    QVERIFY(waitWithoutEvents([&] { return readByWorker.load() >= int(stream.size()); }, 5000));
    QVERIFY(cable->unplug());

    closing = true;
    controller->close();
    closing = false;
    QCOMPARE(events, (QStringList{"closed", "removed"}));
    QCoreApplication::processEvents();
    QCOMPARE(events, (QStringList{"closed", "removed"}));
}

void TestDevices::removalAndArrivalFilters()
{
    auto cable = plug(sim::Bridge::Ch9329);
    auto controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(controller);
    stopLoop(*controller); // the worker now handles device changes at once
    QSignalSpy removed(controller.get(), &HIDController::deviceRemoved);
    QSignalSpy discovered(controller.get(), &HIDController::deviceDiscovered);
    QSignalSpy closed(controller.get(), &HIDController::closed);

    // Another VID/PID: ignored entirely.
    auto bridge = plug(sim::Bridge::Uartbridge);
    bridge->unplug();
    // Same IDs, another path: passed on, the open device stays open.
    auto other = plug(sim::Bridge::Ch9329);
    const QString otherPath = pathOf(other);
    QTRY_COMPARE_WITH_TIMEOUT(discovered.count(), 1, 2000);
    QCOMPARE(discovered.at(0).at(0).value<HIDDeviceInfo>().path, otherPath);
    other->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 2000);
    QCOMPARE(removed.at(0).at(0).value<HIDDeviceInfo>().path, otherPath);
    QTest::qWait(50);
    QCOMPARE(discovered.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(controller->isOpened());
}

void TestDevices::pulledCableDoesNotSpin()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    auto a = openController<CH9329Controller>(ch9329, ch9329Vid, ch9329Pid);
    auto b = openController<UartbridgeController>(bridge, bridgeVid, bridgePid);
    QVERIFY(a && b);
    ch9329->unplug();
    bridge->unplug();
    QTest::qWait(50);
    // Both loops keep calling failing reads; each waits a read time-out between them.
    timespec before {};
    timespec after {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QTest::qWait(400);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    QVERIFY2(cpuMs < 150, qPrintable(QString("%1 ms of CPU in 400 ms").arg(cpuMs)));
    QVERIFY(a->hidDevice()->isReading() && b->hidDevice()->isReading());
    a->close();
    b->close();
    QVERIFY(!a->isOpened() && !b->isOpened());
}

void TestDevices::bridgeArrivalFilter()
{
    auto cable = plug(sim::Bridge::Uartbridge);
    auto controller = openController<UartbridgeController>(cable, bridgeVid, bridgePid);
    QVERIFY(controller);
    stopLoop(*controller);
    QSignalSpy discovered(controller.get(), &HIDController::deviceDiscovered);
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto keyboard = plug(sim::Bridge::Keyboard);
    auto bridge = plug(sim::Bridge::Uartbridge);
    QTRY_COMPARE_WITH_TIMEOUT(discovered.count(), 1, 2000);
    const auto info = discovered.at(0).at(0).value<HIDDeviceInfo>();
    QCOMPARE(info.path, pathOf(bridge));
    QVERIFY(!info.serialNumber.isEmpty());
    QTest::qWait(50);
    QCOMPARE(discovered.count(), 1);
}

void TestDevices::bridgeKeepsFraming()
{
    sim::CableOptions options;
    options.baudRate = 115200;
    auto cable = plug(sim::Bridge::Uartbridge, options);
    sim::UartBridgeChip::UartConfig start = cable->uartBridge()->uartConfig();
    start.baudRate = 115200;
    start.parity = 2;     // odd, in the chip's code
    start.stopBits = 1;
    start.flowControl = 1;
    cable->uartBridge()->setUartConfig(start);
    auto controller = openController<UartbridgeController>(cable, bridgeVid, bridgePid);
    QVERIFY(controller);
    sim::UartBridgeChip::UartConfig expected = start;
    expected.baudRate = 9600;
    QVERIFY(cable->uartBridge()->uartConfig() == expected);
}

void TestDevices::bridgePathMustMatch()
{
    auto cable = plug(sim::Bridge::Uartbridge);
    Uartbridge device(bridgeVid, bridgePid);
    HIDDeviceInfo info = listed(device, cable);
    QVERIFY(!info.path.isEmpty());
    HIDDeviceInfo other = info;
    other.path.chop(1);
    QVERIFY(!device.open(other));
    other.path = info.path.toLower(); // the listing's paths are upper-case
    QVERIFY(!device.open(other));
    QVERIFY(!device.isOpened());
    QVERIFY(device.open(info));
    QCOMPARE(device.activeInfo().path, info.path);
    device.close();
}

void TestDevices::bridgeRefusingConfigurationIsClosedAgain()
{
    auto cable = plug(sim::Bridge::Uartbridge);
    cable->uartBridge()->setRejectFeatures(true);
    UartbridgeController controller(bridgeVid, bridgePid);
    QSignalSpy opened(&controller, &HIDController::opened);
    const HIDDeviceInfo info = listed(controller, cable);
    QVERIFY(!controller.open(info));
    QCOMPARE(opened.count(), 0);
    QVERIFY(!controller.isOpened());
    QVERIFY(controller.activeDevice().path.isEmpty());
    QVERIFY(!controller.workerThread()->isRunning());
    cable->uartBridge()->setRejectFeatures(false);
    QVERIFY(controller.open(info));
    QCOMPARE(opened.count(), 1);
}

void TestDevices::bridgeAnswerInOneDelivery()
{
    auto cable = plug(sim::Bridge::Uartbridge);
    auto controller = openController<UartbridgeController>(cable, bridgeVid, bridgePid);
    QVERIFY(controller);
    QList<QByteArray> deliveries;
    connect(controller.get(), &HIDController::readyRead, this,
            [&](const byte* data, int len) { deliveries << QByteArray(reinterpret_cast<const char*>(data), len); });
    const QByteArray poll = pollFrame();
    controller->write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
    QTRY_COMPARE_WITH_TIMEOUT(deliveries.size(), 1, 3000);
    QVERIFY(isMeterFrame(deliveries[0]));
    QCOMPARE(bytesOf(cable->uartBridge()->bytesWritten()), poll);
}

void TestDevices::silentCableEmitsNothing()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    ch9329->meter()->setSilent(true);
    bridge->meter()->setSilent(true);
    auto a = openController<CH9329Controller>(ch9329, ch9329Vid, ch9329Pid);
    auto b = openController<UartbridgeController>(bridge, bridgeVid, bridgePid);
    QVERIFY(a && b);
    int deliveries = 0;
    connect(a.get(), &HIDController::readyRead, this, [&](const byte*, int) { ++deliveries; });
    connect(b.get(), &HIDController::readyRead, this, [&](const byte*, int) { ++deliveries; });
    const QByteArray poll = pollFrame();
    a->write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
    b->write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
    QTest::qWait(350);
    QCOMPARE(deliveries, 0);
    QVERIFY(a->hidDevice()->isReading() && b->hidDevice()->isReading());
}

void TestDevices::destroyingControllerFreesEverything()
{
    auto cable = plug(sim::Bridge::Ch9329);
    auto controller = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(controller);
    QPointer<HIDDevice> device = controller->hidDevice();
    QPointer<QThread> thread = controller->workerThread();
    QPointer<USBPNPDetector> detector = device->pnpDetector();
    controller->close();
    controller.reset();
    QVERIFY(device.isNull());
    QVERIFY(thread.isNull());
    QVERIFY(detector.isNull());
    // The handle was released: the interface opens again.
    auto again = openController<CH9329Controller>(cable, ch9329Vid, ch9329Pid);
    QVERIFY(again);
}

QTEST_MAIN(TestDevices)
#include "tst_devices.moc"
