// SPDX-License-Identifier: MIT
// The plug-in as a client sees it: loaded with QPluginLoader, cast to its two interfaces,
// driving simulated HID-to-UART bridges through the built bridge library.
#include <QtTest>

#include <QApplication>
#include <QJsonObject>
#include <QPluginLoader>
#include <qpa/qwindowsysteminterface.h>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "iuartbridge.h"
#include "sim/sim.h"
#include "uartbridge.h"

namespace {

QString binDir()
{
    return qEnvironmentVariable("MV_BIN_DIR");
}

QString bridgeLibrary()
{
    return binDir() + "/libSLABHIDtoUART.so";
}

QByteArray pollFrame()
{
    return QByteArray::fromHex("abcd035e01d9");
}

// serial: empty for one of the bridge's own, "-" for none at all.
std::shared_ptr<sim::Cable> plugBridge(const std::string& serial = std::string())
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    if (!serial.empty()) {
        o.autoSerial = false;
        o.serialNumber = serial == "-" ? std::string() : serial;
    }
    auto cable = sim::plugCable(o);
    cable->meter()->setDrift(0);
    return cable;
}

QString pathOf(const std::shared_ptr<sim::Cable>& cable)
{
    const std::u16string p = cable->interfacePath();
    return QString::fromUtf16(p.data(), static_cast<int>(p.size()));
}

// Everything the root object says, in order, through the string connections a client uses.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QStringList log;
    QByteArray bytes;
    QList<int> chunkSizes;

    void clear()
    {
        log.clear();
        bytes.clear();
        chunkSizes.clear();
    }

public slots:
    void onRefreshed(int count) { log << QStringLiteral("usbRefreshed(%1)").arg(count); }
    void onRemoved() { log << "removed"; }
    void onArrival() { log << "arrival"; }
    void onOpened() { log << "opened"; }
    void onClosed() { log << "closed"; }
    void onRead(QByteArray data)
    {
        bytes += data;
        chunkSizes << data.size();
    }
};

// Runs a function on a signal connected by name, as a client without the plug-in's symbols does.
class Hook : public QObject
{
    Q_OBJECT
public:
    explicit Hook(std::function<void()> f)
        : run(std::move(f))
    {
    }
public slots:
    void fire() { run(); }

private:
    std::function<void()> run;
};

} // namespace

class TestUartbridgePlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void metadata();
    void rootObjectAndInterfaces();
    void connectSignalByString();
    void listsBridgesAndFollowsArrivals();
    void bridgeWithoutSerialNotListed();
    void hotplugWhileOpen();
    void clientClosesOnRemoved();
    void deviceChangeFiltering_data();
    void deviceChangeFiltering();
    void removalWithTooShortABroadcast_data();
    void removalWithTooShortABroadcast();
    void roundTripWithTheMeter();
    void readsInChunksOfAtMost1024();
    void openConfiguresTheBridge();
    void openAndCloseStates();
    void selectionFollowsItsBridgeAcrossRefresh();
    void selectionOfAPulledBridgeIsDropped();
    void refreshRefusedWhileOpen();
    void missingLibrary();
    void libraryWithMissingEntryPoints();
    void setLibraryWhileOpenClosesFirst();
    void setLibraryWithTheSameFileKeepsTheBridgeOpen_data();
    void setLibraryWithTheSameFileKeepsTheBridgeOpen();
    void setLibraryFromInsideArrival();
    void destroyedWhileOpen();
    void destroyedFromInsideRemoved();

private:
    void attach(); // casts the current root object and connects the recorder
    USB* deviceAt(const QString& path);

    QPluginLoader loader;
    QObject* root = nullptr;
    IUartbridge* bridge = nullptr;
    ISerialDevice* serial = nullptr;
    Recorder* recorder = nullptr;
};

void TestUartbridgePlugin::initTestCase()
{
    QVERIFY(!binDir().isEmpty());
    loader.setFileName(binDir() + "/libUartbridge.so");
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
}

void TestUartbridgePlugin::init()
{
    recorder = new Recorder;
    attach();
}

void TestUartbridgePlugin::attach()
{
    root = loader.instance();
    QVERIFY(root);
    bridge = qobject_cast<IUartbridge*>(root);
    serial = qobject_cast<ISerialDevice*>(root);
    QVERIFY(bridge && serial);
    recorder->clear();
    auto* impl = static_cast<Uartbridge*>(serial->object());
    QVERIFY(impl->connectSignal(SIGNAL(usbRefreshed(int)), recorder, SLOT(onRefreshed(int)), true));
    QVERIFY(impl->connectSignal(SIGNAL(removed()), recorder, SLOT(onRemoved()), true));
    QVERIFY(impl->connectSignal(SIGNAL(arrival()), recorder, SLOT(onArrival()), true));
    QVERIFY(impl->connectSignal(SIGNAL(opened()), recorder, SLOT(onOpened()), true));
    QVERIFY(impl->connectSignal(SIGNAL(closed()), recorder, SLOT(onClosed()), true));
    QVERIFY(impl->connectSignal(SIGNAL(read(QByteArray)), recorder, SLOT(onRead(QByteArray)), true));
}

void TestUartbridgePlugin::cleanup()
{
    // A fresh root object for every test; destroying it also covers an open bridge.
    delete loader.instance();
    root = nullptr;
    bridge = nullptr;
    serial = nullptr;
    devicebus::unplugAll();
    delete recorder;
    recorder = nullptr;
    // Reader threads and notifiers given up for deletion go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The notifier is the plug-in's only window; none outlives its root object.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestUartbridgePlugin::cleanupTestCase()
{
    loader.unload();
}

USB* TestUartbridgePlugin::deviceAt(const QString& path)
{
    for (USB* usb : bridge->devices())
        if (usb->path().compare(path, Qt::CaseInsensitive) == 0)
            return usb;
    return nullptr;
}

void TestUartbridgePlugin::metadata()
{
    const QJsonObject meta = loader.metaData();
    QStringList keys = meta.keys();
    // Qt 5.15 adds its architecture requirements to every plug-in's metadata.
    keys.removeOne(QStringLiteral("archreq"));
    keys.sort();
    QCOMPARE(keys, QStringList({"IID", "MetaData", "className", "debug", "version"}));
    QCOMPARE(meta.value("IID").toString(), QStringLiteral("com.kestrel.IUartbridge"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("Uartbridge"));
    QCOMPARE(meta.value("version").toInt(), QT_VERSION_CHECK(QT_VERSION_MAJOR, QT_VERSION_MINOR, 0));
#ifdef QT_NO_DEBUG
    QCOMPARE(meta.value("debug"), QJsonValue(false));
#else
    QCOMPARE(meta.value("debug"), QJsonValue(true));
#endif
    QVERIFY(meta.value("MetaData").isObject());
    QVERIFY(meta.value("MetaData").toObject().isEmpty());
}

void TestUartbridgePlugin::rootObjectAndInterfaces()
{
    QCOMPARE(loader.instance(), root);
    QCOMPARE(serial->object(), root);
    QVERIFY(!root->parent());
    // By class name, interface name and interface identifier.
    for (const char* name : {"Uartbridge", "SerialDevice", "IUartbridge", "ISerialDevice", "com.kestrel.IUartbridge",
                             "com.kestrel.ISerialDevice"})
        QVERIFY2(root->qt_metacast(name), name);
    QVERIFY(root->inherits("SerialDevice"));
    QCOMPARE(root->metaObject()->className(), "Uartbridge");
    QVERIFY(!serial->isOpen());

    // A destroyed root object is created anew by the next instance call.
    QPointer<QObject> old(root);
    delete root;
    QVERIFY(old.isNull());
    attach();
    QVERIFY(root);
    QVERIFY(qobject_cast<IUartbridge*>(loader.instance()));
    QCOMPARE(loader.instance(), root);
}

void TestUartbridgePlugin::connectSignalByString()
{
    auto* impl = static_cast<Uartbridge*>(serial->object());
    QTest::ignoreMessage(QtWarningMsg, "QObject::connect: No such signal Uartbridge::noSuchSignal()");
    QVERIFY(!impl->connectSignal(SIGNAL(noSuchSignal()), recorder, SLOT(onArrival()), true));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such slot .*noSuchSlot"));
    QVERIFY(!impl->connectSignal(SIGNAL(arrival()), recorder, SLOT(noSuchSlot()), true));
    // Disconnected, the recorder hears nothing more of usbRefreshed.
    QVERIFY(impl->connectSignal(SIGNAL(usbRefreshed(int)), recorder, SLOT(onRefreshed(int)), false));
    QVERIFY(!impl->connectSignal(SIGNAL(usbRefreshed(int)), recorder, SLOT(onRefreshed(int)), false));
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    QCOMPARE(bridge->deviceCount(), 1);
    QVERIFY(recorder->log.isEmpty());
}

void TestUartbridgePlugin::listsBridgesAndFollowsArrivals()
{
    auto a = plugBridge("A0001");
    auto b = plugBridge("B0002");
    bridge->setLibrary(bridgeLibrary());
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(2)"});
    QCOMPARE(bridge->deviceCount(), 2);
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows[0]->metaObject()->className(), "USBNotification");
    QVERIFY(windows[0]->isHidden());
    QVERIFY(windows[0]->testAttribute(Qt::WA_NativeWindow) || windows[0]->windowHandle());

    QStringList serials;
    QList<int> indices;
    for (USB* usb : bridge->devices()) {
        QCOMPARE(usb->vid(), quint16(0x10C4));
        QCOMPARE(usb->pid(), quint16(0xEA80));
        serials << usb->serial();
        indices << usb->index();
    }
    serials.sort();
    QCOMPARE(serials, QStringList({"A0001", "B0002"}));
    std::sort(indices.begin(), indices.end());
    QCOMPARE(indices, QList<int>({0, 1}));
    QVERIFY(deviceAt(pathOf(a)) && deviceAt(pathOf(b)));
    QCOMPARE(deviceAt(pathOf(a))->serial(), QStringLiteral("A0001"));

    recorder->clear();
    auto c = plugBridge("C0003");
    QCOMPARE(recorder->log, QStringList({"arrival", "usbRefreshed(3)"}));
    QCOMPARE(bridge->deviceCount(), 3);
    QVERIFY(deviceAt(pathOf(c)));

    // Any HID interface counts as an arrival; the list keeps only bridges.
    recorder->clear();
    auto meterOnCh9329 = sim::plugCable(sim::CableOptions(sim::Bridge::Ch9329));
    QCOMPARE(recorder->log, QStringList({"arrival", "usbRefreshed(3)"}));

    // A bridge pulled while nothing is open: no removed(), just the new list.
    recorder->clear();
    QVERIFY(b->unplug());
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(2)"});
    QVERIFY(deviceAt(pathOf(a)) && deviceAt(pathOf(c)));
    QCOMPARE(bridge->deviceCount(), 2);
}

void TestUartbridgePlugin::bridgeWithoutSerialNotListed()
{
    auto nameless = plugBridge("-");
    auto named = plugBridge("N0001");
    bridge->setLibrary(bridgeLibrary());
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(1)"});
    QCOMPARE(bridge->deviceCount(), 1);
    QCOMPARE(bridge->devices().value(0)->serial(), QStringLiteral("N0001"));
    QCOMPARE(bridge->devices().value(0)->path().toUpper(), pathOf(named).toUpper());
}

void TestUartbridgePlugin::hotplugWhileOpen()
{
    auto a = plugBridge();
    auto b = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(deviceAt(pathOf(a)));
    QVERIFY(serial->open());
    QList<USB*> listed = bridge->devices();
    recorder->clear();

    auto c = plugBridge();
    QCOMPARE(recorder->log, QStringList{"arrival"});
    QCOMPARE(bridge->devices(), listed);

    QVERIFY(b->unplug());
    QCOMPARE(recorder->log, QStringList{"arrival"});

    QVERIFY(a->unplug());
    QCOMPARE(recorder->log, QStringList({"arrival", "removed"}));
    // The plug-in keeps its open state until the client closes; writes report the library's
    // status for a bridge that is gone.
    QVERIFY(serial->isOpen());
    QCOMPARE(bridge->devices(), listed);
    QCOMPARE(serial->write(pollFrame()), 0x11);

    recorder->clear();
    serial->close();
    QCOMPARE(recorder->log, QStringList{"closed"});
    QVERIFY(bridge->refresh());
    QCOMPARE(recorder->log, QStringList({"closed", "usbRefreshed(1)"}));
    QVERIFY(deviceAt(pathOf(c)));
}

void TestUartbridgePlugin::clientClosesOnRemoved()
{
    auto a = plugBridge();
    auto b = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(deviceAt(pathOf(b)));
    QVERIFY(serial->open());
    // What a client is expected to do: close on removed().
    ISerialDevice* device = serial;
    Hook client([device] { device->close(); });
    QVERIFY(connect(root, SIGNAL(removed()), &client, SLOT(fire())));
    recorder->clear();

    QVERIFY(b->unplug());
    // Closed inside removed(), so the notifier's refresh is no longer refused.
    QCOMPARE(recorder->log, QStringList({"removed", "closed", "usbRefreshed(1)"}));
    QVERIFY(!serial->isOpen());
    QVERIFY(deviceAt(pathOf(a)));
}

void TestUartbridgePlugin::deviceChangeFiltering_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("withBroadcast");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("name"); // "open": the open bridge's path in upper case
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    const QStringList relisted{"usbRefreshed(1)"};
    QTest::newRow("removal of the open bridge, other letter case")
        << true << 0x8004 << true << 5 << "open" << QStringList{"removed"};
    QTest::newRow("removal of another interface") << true << 0x8004 << true << 5 << "\\\\?\\hid#other" << none;
    QTest::newRow("removal of another device type") << true << 0x8004 << true << 2 << "" << none;
    QTest::newRow("arrival of a device interface, open") << true << 0x8000 << true << 5 << "x" << QStringList{"arrival"};
    QTest::newRow("arrival of another device type") << false << 0x8000 << true << 2 << "" << relisted;
    QTest::newRow("arrival without a broadcast") << false << 0x8000 << false << 5 << "" << relisted;
    QTest::newRow("removal when nothing is open") << false << 0x8004 << true << 5 << "open" << relisted;
    QTest::newRow("device nodes changed") << false << 0x0007 << false << 5 << "" << none;
    QTest::newRow("remove pending") << false << 0x8003 << true << 5 << "open" << none;
    QTest::newRow("query remove") << true << 0x8001 << true << 5 << "open" << none;
}

void TestUartbridgePlugin::deviceChangeFiltering()
{
    QFETCH(bool, openFirst);
    QFETCH(int, event);
    QFETCH(bool, withBroadcast);
    QFETCH(int, deviceType);
    QFETCH(QString, name);
    QFETCH(QStringList, expected);

    auto a = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    if (openFirst)
        QVERIFY(serial->open());
    recorder->clear();

    devicebus::DeviceChange change;
    change.event = static_cast<WPARAM>(event);
    change.withBroadcast = withBroadcast;
    change.deviceType = static_cast<DWORD>(deviceType);
    const QString text = name == "open" ? pathOf(a).toUpper() : name;
    change.name = text.toStdU16String();
    QVERIFY(devicebus::sendDeviceChange(change) >= 1);
    QCOMPARE(recorder->log, expected);
    QCOMPARE(serial->isOpen(), openFirst);
}

void TestUartbridgePlugin::removalWithTooShortABroadcast_data()
{
    const int nameOffset = int(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    QTest::addColumn<int>("declared");
    QTest::newRow("header only") << int(sizeof(DEV_BROADCAST_HDR));
    QTest::newRow("up to the name") << nameOffset;
    QTest::newRow("half a unit of name") << nameOffset + 1;
}

// A removal broadcast exactly as large as it declares, with no whole unit of name: the open
// bridge is not taken for removed, and nothing is read past the block.
void TestUartbridgePlugin::removalWithTooShortABroadcast()
{
    QFETCH(int, declared);
    auto a = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    recorder->clear();

    std::vector<uint8_t> block(size_t(declared), 0);
    DEV_BROADCAST_DEVICEINTERFACE_W head = {};
    head.dbcc_size = DWORD(declared);
    head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(block.data(), &head, std::min(block.size(), sizeof head));
    MSG msg = {};
    msg.message = WM_DEVICECHANGE;
    msg.wParam = DBT_DEVICEREMOVECOMPLETE;
    msg.lParam = reinterpret_cast<LPARAM>(block.data());
    long result = 0;
    QWidget* notifier = QApplication::topLevelWidgets().value(0);
    QVERIFY(notifier && notifier->windowHandle());
    QVERIFY(QWindowSystemInterface::handleNativeEvent(notifier->windowHandle(), "windows_generic_MSG", &msg, &result));
    QVERIFY(!recorder->log.contains("removed"));
    QVERIFY(serial->isOpen());
}

void TestUartbridgePlugin::roundTripWithTheMeter()
{
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened"}));

    QCOMPARE(serial->write(pollFrame()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->bytes.size() >= 19, 3000);
    const QByteArray frame = recorder->bytes;
    QCOMPARE(frame.size(), 19);
    QCOMPARE(frame.left(3).toHex(), QByteArray("abcd10"));
    std::vector<uint8_t> payload(frame.begin() + 3, frame.end() - 2);
    const std::vector<uint8_t> rebuilt = sim::frame(payload);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rebuilt.data()), int(rebuilt.size())), frame);
    const std::vector<uint8_t> sent = cable->uartBridge()->bytesWritten();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent.data()), int(sent.size())), pollFrame());

    serial->close();
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened", "closed"}));
    QVERIFY(!serial->isOpen());
    QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 0);
    // Closed: status 3, and nothing reaches the bridge.
    cable->uartBridge()->clearBytesWritten();
    QCOMPARE(serial->write(pollFrame()), 3);
    QVERIFY(cable->uartBridge()->bytesWritten().empty());
    // Bytes the meter sends now are not read by anyone, however long we wait for a tick.
    const int chunks = recorder->chunkSizes.size();
    cable->sendFromMeter({1, 2, 3});
    QTest::qWait(250);
    QCOMPARE(recorder->chunkSizes.size(), chunks);
}

void TestUartbridgePlugin::readsInChunksOfAtMost1024()
{
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    // Queued before the first tick can run (ticks run on this thread), and within the
    // input ring of 32 reports.
    std::vector<uint8_t> sent(1500);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
    cable->sendFromMeter(sent);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->bytes.size() >= 1500, 3000);
    QCOMPARE(recorder->bytes, QByteArray(reinterpret_cast<const char*>(sent.data()), int(sent.size())));
    QCOMPARE(recorder->chunkSizes, QList<int>({1024, 476}));
}

void TestUartbridgePlugin::openConfiguresTheBridge()
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    o.baudRate = 115200;
    auto cable = sim::plugCable(o);
    sim::UartBridgeChip::UartConfig odd;
    odd.baudRate = 115200;
    odd.parity = 2; // the chip's code for odd
    odd.stopBits = 1;
    odd.flowControl = 1;
    odd.dataBits = 2;
    cable->uartBridge()->setUartConfig(odd);

    bridge->setLibrary(bridgeLibrary());
    bridge->setBaudRate(19200);
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    // The plug-in sets the whole format, not only the rate.
    sim::UartBridgeChip::UartConfig expected;
    expected.baudRate = 19200;
    QVERIFY(cable->uartBridge()->uartConfig() == expected);
    QVERIFY(cable->uartBridge()->uartEnabled());
    serial->close();

    bridge->setBaudRate(9600);
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QCOMPARE(cable->uartBridge()->uartConfig().baudRate, 9600u);
}

void TestUartbridgePlugin::openAndCloseStates()
{
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    recorder->clear();

    // Nothing selected.
    QVERIFY(!serial->open());
    QCOMPARE(serial->write(pollFrame()), 3);
    serial->close();
    QVERIFY(recorder->log.isEmpty());

    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QVERIFY(serial->open());
    QVERIFY(serial->isOpen());
    QCOMPARE(recorder->log, QStringList{"opened"});
    serial->close();
    serial->close();
    QCOMPARE(recorder->log, QStringList({"opened", "closed"}));

    // close forgot the selection.
    QVERIFY(!serial->open());
    QVERIFY(!serial->open());
    QCOMPARE(recorder->log, QStringList({"opened", "closed"}));
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QCOMPARE(recorder->log, QStringList({"opened", "closed", "opened"}));

    // A null selection while closed selects nothing.
    serial->close();
    bridge->selectDevice(bridge->devices().value(0));
    bridge->selectDevice(nullptr);
    QVERIFY(!serial->open());
}

void TestUartbridgePlugin::selectionFollowsItsBridgeAcrossRefresh()
{
    auto first = plugBridge();
    auto second = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    USB* chosen = deviceAt(pathOf(second));
    QVERIFY(chosen);
    bridge->selectDevice(chosen);

    // Pulling the other bridge renumbers the list; the selection is the bridge, not its old number.
    QVERIFY(first->unplug());
    QCOMPARE(bridge->deviceCount(), 1);
    QVERIFY(bridge->refresh());
    QVERIFY(serial->open());
    QCOMPARE(devicebus::openHandleCount(second->deviceId()), 1);
}

void TestUartbridgePlugin::selectionOfAPulledBridgeIsDropped()
{
    auto first = plugBridge();
    auto second = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(deviceAt(pathOf(first)));
    QVERIFY(first->unplug());
    QCOMPARE(bridge->deviceCount(), 1);
    // The remaining bridge was not chosen, so it is not opened.
    QVERIFY(!serial->open());
    QCOMPARE(devicebus::openHandleCount(second->deviceId()), 0);
}

void TestUartbridgePlugin::refreshRefusedWhileOpen()
{
    auto a = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    const QList<USB*> listed = bridge->devices();
    bridge->selectDevice(listed.value(0));
    QVERIFY(serial->open());
    recorder->clear();
    QVERIFY(!bridge->refresh());
    QCOMPARE(bridge->devices(), listed);
    QVERIFY(recorder->log.isEmpty());
    // The open bridge stays the selected one.
    auto b = plugBridge();
    bridge->selectDevice(nullptr);
    QVERIFY(a->unplug());
    QCOMPARE(recorder->log, QStringList({"arrival", "removed"}));
}

void TestUartbridgePlugin::missingLibrary()
{
    auto cable = plugBridge();
    bridge->setLibrary(binDir() + "/no-such-library.so");
    QVERIFY(recorder->log.isEmpty());
    QCOMPARE(bridge->deviceCount(), 0);
    QVERIFY(!bridge->refresh());
    QVERIFY(!serial->open());
    QCOMPARE(serial->write(pollFrame()), 3);
    // The notifier watches regardless; the list cannot be read.
    auto other = plugBridge();
    QCOMPARE(recorder->log, QStringList{"arrival"});

    // A library that loads later works.
    recorder->clear();
    bridge->setLibrary(bridgeLibrary());
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(2)"});
}

void TestUartbridgePlugin::libraryWithMissingEntryPoints()
{
    const QString partial = QCoreApplication::applicationDirPath() + "/libpartialbridge.so";
    QLibrary probe(partial);
    QVERIFY2(probe.load(), qPrintable(probe.errorString()));
    auto openCalls = reinterpret_cast<int (*)()>(probe.resolve("partial_open_calls"));
    QVERIFY(openCalls);

    bridge->setLibrary(partial);
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(1)"});
    QCOMPARE(bridge->devices().value(0)->serial(), QStringLiteral("P1"));
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(!serial->open());
    QCOMPARE(openCalls(), 0);
    QVERIFY(serial->write(pollFrame()) != 0);
    QCOMPARE(recorder->log, QStringList{"usbRefreshed(1)"});
}

void TestUartbridgePlugin::setLibraryWhileOpenClosesFirst()
{
    // Another library replaces the entry points: the bridge opened through the old one is closed first.
    const QString partial = QCoreApplication::applicationDirPath() + "/libpartialbridge.so";
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    bridge->setLibrary(partial);
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened", "closed", "usbRefreshed(1)"}));
    QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 0);
    QCOMPARE(bridge->devices().value(0)->serial(), QStringLiteral("P1"));
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
}

void TestUartbridgePlugin::setLibraryWithTheSameFileKeepsTheBridgeOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the same name") << bridgeLibrary();
    QTest::newRow("another name of the same file") << binDir() + "/./libSLABHIDtoUART.so";
}

void TestUartbridgePlugin::setLibraryWithTheSameFileKeepsTheBridgeOpen()
{
    QFETCH(QString, name);
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    bridge->setLibrary(name);
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened"}));
    QVERIFY(serial->isOpen());
    QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 1);
    // Still reading and writing, and the new notifier still watches the open bridge.
    QCOMPARE(serial->write(pollFrame()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->bytes.size() >= 19, 3000);
    QVERIFY(cable->unplug());
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened", "removed"}));
}

void TestUartbridgePlugin::setLibraryFromInsideArrival()
{
    bridge->setLibrary(bridgeLibrary());
    IUartbridge* b = bridge;
    int replaced = 0;
    Hook client([&] {
        if (replaced++ == 0)
            b->setLibrary(bridgeLibrary());
    });
    QVERIFY(connect(root, SIGNAL(arrival()), &client, SLOT(fire())));
    recorder->clear();
    auto cable = plugBridge();
    // The old notifier's own refresh is skipped; the new list was read by setLibrary.
    QCOMPARE(recorder->log, QStringList({"arrival", "usbRefreshed(1)"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(QApplication::topLevelWidgets().size(), 1);
    // Only the new notifier is registered: one arrival per plug.
    recorder->clear();
    auto second = plugBridge();
    QCOMPARE(recorder->log, QStringList({"arrival", "usbRefreshed(2)"}));
}

void TestUartbridgePlugin::destroyedWhileOpen()
{
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 1);
    QTest::qWait(120); // the reader has posted at least once
    delete root;
    QCOMPARE(devicebus::openHandleCount(cable->deviceId()), 0);
    QTest::qWait(120);

    // A bridge serves one owner at a time: the new root object can open it, so the old handle is gone.
    attach();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QCOMPARE(serial->write(pollFrame()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->bytes.size() >= 19, 3000);
}

void TestUartbridgePlugin::destroyedFromInsideRemoved()
{
    auto cable = plugBridge();
    bridge->setLibrary(bridgeLibrary());
    bridge->selectDevice(bridge->devices().value(0));
    QVERIFY(serial->open());
    QPointer<QObject> gone(root);
    Hook client([&] { delete gone.data(); });
    QVERIFY(connect(root, SIGNAL(removed()), &client, SLOT(fire())));
    QVERIFY(cable->unplug());
    QVERIFY(gone.isNull());
    QCOMPARE(recorder->log, QStringList({"usbRefreshed(1)", "opened", "removed"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    // Nothing is left registered: another plug reaches no window.
    auto other = plugBridge();
    QCOMPARE(devicebus::sendDeviceChange(devicebus::DeviceChange()), 0);
}

QTEST_MAIN(TestUartbridgePlugin)
#include "tst_plugin.moc"
