// SPDX-License-Identifier: MIT
// The exported class through the shared library, with simulated cables on the bus.
#include <QLibrary>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "devicebus.h"
#include "dialogdriver.h"
#include "linkfixture.h"
#include "linkpicker.h"

using namespace fixture;

namespace {

// Everything that reaches a receiver of readyRead, and on which thread.
struct Received
{
    QByteArray bytes;
    int deliveries = 0;
    bool offGuiThread = false;
};

void collect(Linkpicker& link, Received& into)
{
    QObject::connect(&link, &Linkpicker::readyRead, &link, [&into](const byte* data, int len) {
        into.bytes.append(reinterpret_cast<const char*>(data), len);
        ++into.deliveries;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            into.offGuiThread = true;
    });
}

void writeFrame(Linkpicker& link, const QByteArray& frame)
{
    link.write(reinterpret_cast<const byte*>(frame.constData()), frame.size());
}

DialogDriver* rejectAnyDialog()
{
    return new DialogDriver([](QDialog* dialog) { dialog->reject(); });
}

} // namespace

class TestLinkpicker : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { devicebus::unplugAll(); }

    void freshObject();
    void onlyTheClassIsExported();
    void noCableOpensNothing();
    void oneCableOpensWithoutDialog_data();
    void oneCableOpensWithoutDialog();
    void deliveredBytesStayValid();
    void closeTwiceEmitsClosedOnce();
    void destructorCloses();
    void baudrateTakesEffectAtNextOpen();
    void dialogStates_data();
    void dialogStates();
    void dialogAcceptOpensChosenDevice();
    void dialogCancel();
    void preferredPathOpensWithoutDialog();
    void excludedPathsAreNeitherTakenNorOffered();
    void dialogSwitchKind();
    void dialogKindWithoutDevices();
    void dialogDeviceThatAppearedMeanwhile();
    void arrivalWhileOpenWaitsForReadLoop();
    void removalOfOpenDeviceActsAfterReadLoop_data();
    void removalOfOpenDeviceActsAfterReadLoop();
};

void TestLinkpicker::freshObject()
{
    Linkpicker link;
    QCOMPARE(link.getBaudrate(), 9600u);
    QCOMPARE(link.getReadTimeout(), 100u);
    QCOMPARE(link.getWriteTimeout(), 100u);
    QCOMPARE(link.getCh9329VID(), quint16(0));
    QCOMPARE(link.getUartbridgePID(), quint16(0));
    QVERIFY(!link.isActived());

    configure(link);
    link.setReadTimeout(37);
    link.setWriteTimeout(41);
    link.setBaudrate(19200);
    QCOMPARE(link.getCh9329VID(), ch9329Vid);
    QCOMPARE(link.getCh9329PID(), ch9329Pid);
    QCOMPARE(link.getUartbridgeVID(), bridgeVid);
    QCOMPARE(link.getUartbridgePID(), bridgePid);
    QCOMPARE(link.getReadTimeout(), 37u);
    QCOMPARE(link.getWriteTimeout(), 41u);
    QCOMPARE(link.getBaudrate(), 19200u);

    const HIDDeviceInfo none = link.getActivedDevice();
    QVERIFY(none.path.isEmpty() && none.hardwareId.isEmpty() && none.serialNumber.isEmpty());
    QCOMPARE(none.vid, quint16(0));
    QCOMPARE(none.featureReportLength, quint16(0));
    QCOMPARE(none.model, ModelCh9329);

    // A value beyond the two kinds lists nothing, even with cables present.
    auto cable = plug(sim::Bridge::Ch9329);
    QCOMPARE(link.getDeivces(ModelCh9329).size(), 1);
    QVERIFY(link.getDeivces(static_cast<DeviceModel>(2)).isEmpty());
    QVERIFY(link.getDeivces(static_cast<DeviceModel>(-1)).isEmpty());

    // Closed: write and close do nothing.
    QSignalSpy closed(&link, &Linkpicker::closed);
    writeFrame(link, pollFrame());
    link.close();
    QCOMPARE(closed.count(), 0);
    QVERIFY(cable->ch9329()->dataReports().empty());
}

void TestLinkpicker::onlyTheClassIsExported()
{
    QLibrary library(qEnvironmentVariable("MV_BIN_DIR") + "/libLinkpicker.so");
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    QVERIFY(library.resolve("_ZN10LinkpickerC1EP7QObject"));
    QVERIFY(library.resolve("_ZN10Linkpicker4openEv"));
    // Hidwire's code is compiled in, but its functions stay internal.
    for (const char* internal : {"HidwireInt", "CH9329OpenDevicePath", "CH9329ReadData", "CH9329SetCFG"})
        QVERIFY2(!library.resolve(internal), internal);
}

void TestLinkpicker::noCableOpensNothing()
{
    auto keyboard = plug(sim::Bridge::Keyboard);
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    QSignalSpy closed(&link, &Linkpicker::closed);
    QScopedPointer<DialogDriver> watchdog(rejectAnyDialog());
    QVERIFY(!link.open());
    QTest::qWait(20);
    QCOMPARE(watchdog->shown, 0);
    QCOMPARE(opened.count(), 0);
    QCOMPARE(closed.count(), 0);
    QVERIFY(!link.isActived());
    QVERIFY(link.getActivedDevice().path.isEmpty());
}

void TestLinkpicker::oneCableOpensWithoutDialog_data()
{
    QTest::addColumn<int>("bridge");
    QTest::newRow("CH9329") << int(sim::Bridge::Ch9329);
    QTest::newRow("Uartbridge") << int(sim::Bridge::Uartbridge);
}

void TestLinkpicker::oneCableOpensWithoutDialog()
{
    QFETCH(int, bridge);
    const auto kind = static_cast<sim::Bridge>(bridge);
    auto cable = plug(kind);
    auto keyboard = plug(sim::Bridge::Keyboard);
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    Received received;
    collect(link, received);
    QScopedPointer<DialogDriver> watchdog(rejectAnyDialog());

    QVERIFY(link.open());
    QCOMPARE(opened.count(), 1); // emitted inside open()
    QCOMPARE(watchdog->shown, 0);
    QVERIFY(link.isActived());
    const HIDDeviceInfo active = link.getActivedDevice();
    QCOMPARE(active.path, pathOf(cable));
    QCOMPARE(active.model, kind == sim::Bridge::Ch9329 ? ModelCh9329 : ModelUartbridge);

    writeFrame(link, pollFrame());
    if (kind == sim::Bridge::Ch9329) {
        const auto reports = cable->ch9329()->dataReports();
        QCOMPARE(reports.size(), size_t(1));
        QCOMPARE(int(reports[0][1]), pollFrame().size());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(reports[0].data()) + 2, pollFrame().size()), pollFrame());
    } else {
        const auto written = cable->uartBridge()->bytesWritten();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data()), int(written.size())), pollFrame());
    }
    QTRY_VERIFY_WITH_TIMEOUT(isMeterFrame(received.bytes), 3000);
    QVERIFY(!received.offGuiThread);
    QCOMPARE(opened.count(), 1);
    link.close();
    QVERIFY(!link.isActived());
}

void TestLinkpicker::deliveredBytesStayValid()
{
    auto cable = plug(sim::Bridge::Ch9329);
    Linkpicker link;
    configure(link);
    QVERIFY(link.open());
    QByteArray all;
    int changed = 0;
    int deliveries = 0;
    // A slow receiver: the worker goes on reading while it holds the bytes.
    connect(&link, &Linkpicker::readyRead, this, [&](const byte* data, int len) {
        const QByteArray atEntry(reinterpret_cast<const char*>(data), len);
        QThread::msleep(3);
        if (QByteArray(reinterpret_cast<const char*>(data), len) != atEntry)
            ++changed;
        all.append(atEntry);
        ++deliveries;
    });
    // A second receiver of the same delivery sees the same bytes after the first returned.
    QByteArray second;
    connect(&link, &Linkpicker::readyRead, this,
            [&](const byte* data, int len) { second.append(reinterpret_cast<const char*>(data), len); });

    QByteArray polls;
    for (int i = 0; i < 12; ++i)
        polls += pollFrame();
    writeFrame(link, polls);
    // Twelve complete answers, whatever reports they came in.
    QTRY_COMPARE_WITH_TIMEOUT(countFrames(all), 12, 5000);
    QVERIFY(deliveries >= 2);
    QCOMPARE(changed, 0);
    QCOMPARE(second, all);
}

void TestLinkpicker::closeTwiceEmitsClosedOnce()
{
    auto cable = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QSignalSpy closed(&link, &Linkpicker::closed);
    QVERIFY(link.open());
    link.close();
    QCOMPARE(closed.count(), 1); // inside close()
    QVERIFY(!link.isActived());
    link.close();
    QTest::qWait(20);
    QCOMPARE(closed.count(), 1);
    // A new open builds everything afresh.
    QVERIFY(link.open());
    QVERIFY(link.isActived());
    link.close();
    QCOMPARE(closed.count(), 2);
}

void TestLinkpicker::destructorCloses()
{
    auto cable = plug(sim::Bridge::Ch9329);
    auto* link = new Linkpicker;
    configure(*link);
    QVERIFY(link->open());
    int closedCount = 0;
    connect(link, &Linkpicker::closed, this, [&closedCount]() { ++closedCount; });
    delete link;
    QCOMPARE(closedCount, 1);
    // The interface is free again: another selector opens it.
    Linkpicker again;
    configure(again);
    QVERIFY(again.open());
}

void TestLinkpicker::baudrateTakesEffectAtNextOpen()
{
    sim::CableOptions options;
    options.baudRate = 115200;
    auto cable = plug(sim::Bridge::Ch9329, options);
    Linkpicker link;
    configure(link);
    QVERIFY(link.open());
    QCOMPARE(cable->ch9329()->baudRate(), 9600u);
    link.setBaudrate(19200);
    QCOMPARE(cable->ch9329()->baudRate(), 9600u);
    link.close();
    QCOMPARE(cable->ch9329()->baudRate(), 9600u);
    QVERIFY(link.open());
    QCOMPARE(cable->ch9329()->baudRate(), 19200u);
}

void TestLinkpicker::dialogStates_data()
{
    QTest::addColumn<int>("ch9329s");
    QTest::addColumn<int>("bridges");
    QTest::addColumn<bool>("kindEnabled");
    QTest::addColumn<int>("kindIndex");
    QTest::newRow("two CH9329") << 2 << 0 << false << 0;
    QTest::newRow("two bridges") << 0 << 2 << false << 1;
    QTest::newRow("one of each") << 1 << 1 << true << 0;
    QTest::newRow("two CH9329 and a bridge") << 2 << 1 << true << 0;
}

void TestLinkpicker::dialogStates()
{
    QFETCH(int, ch9329s);
    QFETCH(int, bridges);
    QFETCH(bool, kindEnabled);
    QFETCH(int, kindIndex);
    std::vector<std::shared_ptr<sim::Cable>> cables;
    QStringList expected[2];
    for (int i = 0; i < ch9329s; ++i) {
        cables.push_back(plug(sim::Bridge::Ch9329));
        expected[0] << pathOf(cables.back());
    }
    for (int i = 0; i < bridges; ++i) {
        cables.push_back(plug(sim::Bridge::Uartbridge));
        expected[1] << pathOf(cables.back());
    }
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    bool enabled = !kindEnabled;
    int index = -1;
    QStringList listed;
    QString title;
    int current = -1;
    DialogDriver driver([&](QDialog* dialog) {
        enabled = DialogDriver::kinds(dialog)->isEnabled();
        index = DialogDriver::kinds(dialog)->currentIndex();
        listed = DialogDriver::items(DialogDriver::devices(dialog));
        current = DialogDriver::devices(dialog)->currentIndex();
        title = dialog->windowTitle();
        DialogDriver::press(dialog, QDialogButtonBox::Cancel);
    });
    QVERIFY(!link.open());
    QCOMPARE(driver.shown, 1);
    QCOMPARE(enabled, kindEnabled);
    QCOMPARE(index, kindIndex);
    QCOMPARE(title, QString("Device List"));
    QCOMPARE(listed, expected[kindIndex]);
    QCOMPARE(current, 0);
    QCOMPARE(opened.count(), 0);
    QVERIFY(!link.isActived());
}

void TestLinkpicker::dialogAcceptOpensChosenDevice()
{
    auto first = plug(sim::Bridge::Ch9329);
    auto second = plug(sim::Bridge::Ch9329);
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    DialogDriver driver([&](QDialog* dialog) {
        QComboBox* devices = DialogDriver::devices(dialog);
        devices->setCurrentIndex(devices->findText(pathOf(second)));
        DialogDriver::press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(link.open());
    QCOMPARE(driver.shown, 1);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(link.getActivedDevice().path, pathOf(second));
    writeFrame(link, pollFrame());
    QCOMPARE(second->ch9329()->dataReports().size(), size_t(1));
    QVERIFY(first->ch9329()->dataReports().empty());
}

void TestLinkpicker::preferredPathOpensWithoutDialog()
{
    auto first = plug(sim::Bridge::Ch9329);
    auto second = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QScopedPointer<DialogDriver> watchdog(rejectAnyDialog());
    for (const auto& chosen : {second, bridge, first}) {
        // Paths compare as Windows compares them, whatever the case.
        link.setPreferredPath(pathOf(chosen).toLower());
        QVERIFY(link.open());
        QCOMPARE(link.getActivedDevice().path, pathOf(chosen));
        link.close();
    }
    // A path that is not present opens nothing, and still asks nobody.
    link.setPreferredPath(pathOf(second));
    second->unplug();
    QSignalSpy opened(&link, &Linkpicker::opened);
    QVERIFY(!link.open());
    QCOMPARE(opened.count(), 0);
    QVERIFY(!link.isActived());
    // The dialog would have run inside open().
    QCOMPARE(watchdog->shown, 0);
}

// Cables open elsewhere drop out of the choice: one left over opens at once, several are
// offered without the excluded ones, none left opens nothing.
void TestLinkpicker::excludedPathsAreNeitherTakenNorOffered()
{
    auto first = plug(sim::Bridge::Ch9329);
    auto second = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    {
        QScopedPointer<DialogDriver> watchdog(rejectAnyDialog());
        link.setExcludedPaths({pathOf(first).toLower(), pathOf(bridge)});
        QVERIFY(link.open());
        QCOMPARE(link.getActivedDevice().path, pathOf(second));
        link.close();
        link.setExcludedPaths({pathOf(first), pathOf(second)});
        QVERIFY(link.open());
        QCOMPARE(link.getActivedDevice().path, pathOf(bridge));
        link.close();
        // A preferred path that is excluded is not taken either.
        link.setPreferredPath(pathOf(first));
        QVERIFY(!link.open());
        link.setPreferredPath(QString());
        link.setExcludedPaths({pathOf(first), pathOf(second), pathOf(bridge)});
        QVERIFY(!link.open());
        QVERIFY(!link.isActived());
        QCOMPARE(watchdog->shown, 0);
    }

    // One CH9329 and the bridge left: the dialog asks, and lists only what is left.
    link.setExcludedPaths({pathOf(first)});
    QStringList ch9329s;
    QStringList bridges;
    bool kindEnabled = false;
    DialogDriver driver([&](QDialog* dialog) {
        kindEnabled = DialogDriver::kinds(dialog)->isEnabled();
        ch9329s = DialogDriver::items(DialogDriver::devices(dialog));
        DialogDriver::kinds(dialog)->setCurrentIndex(ModelUartbridge);
        bridges = DialogDriver::items(DialogDriver::devices(dialog));
        DialogDriver::kinds(dialog)->setCurrentIndex(ModelCh9329);
        DialogDriver::press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(link.open());
    QCOMPARE(driver.shown, 1);
    QVERIFY(kindEnabled);
    QCOMPARE(ch9329s, QStringList{pathOf(second)});
    QCOMPARE(bridges, QStringList{pathOf(bridge)});
    QCOMPARE(link.getActivedDevice().path, pathOf(second));
}

void TestLinkpicker::dialogCancel()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    QSignalSpy closed(&link, &Linkpicker::closed);
    DialogDriver driver([](QDialog* dialog) { DialogDriver::press(dialog, QDialogButtonBox::Cancel); });
    QVERIFY(!link.open());
    QCOMPARE(driver.shown, 1);
    QCOMPARE(opened.count() + closed.count(), 0);
    QVERIFY(!link.isActived());
}

void TestLinkpicker::dialogSwitchKind()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QStringList before;
    QStringList after;
    int current = -1;
    DialogDriver driver([&](QDialog* dialog) {
        before = DialogDriver::items(DialogDriver::devices(dialog));
        DialogDriver::kinds(dialog)->setCurrentIndex(ModelUartbridge);
        after = DialogDriver::items(DialogDriver::devices(dialog));
        current = DialogDriver::devices(dialog)->currentIndex();
        DialogDriver::press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(link.open());
    QCOMPARE(before, QStringList{pathOf(ch9329)});
    QCOMPARE(after, QStringList{pathOf(bridge)});
    QCOMPARE(current, 0);
    QCOMPARE(link.getActivedDevice().model, ModelUartbridge);
    QCOMPARE(link.getActivedDevice().path, pathOf(bridge));
}

void TestLinkpicker::dialogKindWithoutDevices()
{
    auto ch9329 = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    QSignalSpy opened(&link, &Linkpicker::opened);
    int count = -1;
    QString currentText = "unset";
    DialogDriver driver([&](QDialog* dialog) {
        // The bridge is pulled while the dialog waits; its kind now lists nothing.
        bridge->unplug();
        DialogDriver::kinds(dialog)->setCurrentIndex(ModelUartbridge);
        count = DialogDriver::devices(dialog)->count();
        currentText = DialogDriver::devices(dialog)->currentText();
        DialogDriver::press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(!link.open());
    QCOMPARE(count, 0);
    QVERIFY(currentText.isEmpty());
    QCOMPARE(opened.count(), 0);
    QVERIFY(!link.isActived());
}

void TestLinkpicker::dialogDeviceThatAppearedMeanwhile()
{
    auto first = plug(sim::Bridge::Ch9329);
    auto second = plug(sim::Bridge::Ch9329);
    std::shared_ptr<sim::Cable> third;
    Linkpicker link;
    configure(link);
    QStringList listed;
    DialogDriver driver([&](QDialog* dialog) {
        third = plug(sim::Bridge::Ch9329);
        QVERIFY(QMetaObject::invokeMethod(dialog, "on_cbbModel_currentIndexChanged", Q_ARG(int, ModelCh9329)));
        QComboBox* devices = DialogDriver::devices(dialog);
        listed = DialogDriver::items(devices);
        devices->setCurrentIndex(devices->findText(pathOf(third)));
        DialogDriver::press(dialog, QDialogButtonBox::Ok);
    });
    // The choice is matched against the lists taken before the dialog was shown.
    QVERIFY(!link.open());
    QCOMPARE(listed.size(), 3);
    QVERIFY(listed.contains(pathOf(third)));
    QVERIFY(!link.isActived());
}

void TestLinkpicker::arrivalWhileOpenWaitsForReadLoop()
{
    auto cable = plug(sim::Bridge::Ch9329);
    Linkpicker link;
    configure(link);
    QVERIFY(link.open());
    QSignalSpy discovered(&link, &Linkpicker::deviceDiscovered);
    auto other = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge); // not of the open device's kind
    QTest::qWait(250);
    QCOMPARE(discovered.count(), 0); // the read loop still runs
    link.close();
    QCOMPARE(discovered.count(), 1);
    const auto info = discovered.at(0).at(0).value<HIDDeviceInfo>();
    QCOMPARE(info.path, pathOf(other));
    QCOMPARE(info.vid, ch9329Vid);
    QCOMPARE(info.pid, ch9329Pid);
    QCOMPARE(info.manufacturer, QString("WCH"));
    QCOMPARE(info.featureReportLength, quint16(65));
    QVERIFY(!info.deviceObjectName.isEmpty());
    QVERIFY(!info.hardwareId.isEmpty());
    QTest::qWait(20);
    QCOMPARE(discovered.count(), 1);
}

void TestLinkpicker::removalOfOpenDeviceActsAfterReadLoop_data()
{
    oneCableOpensWithoutDialog_data();
}

void TestLinkpicker::removalOfOpenDeviceActsAfterReadLoop()
{
    QFETCH(int, bridge);
    const auto kind = static_cast<sim::Bridge>(bridge);
    auto cable = plug(kind);
    Linkpicker link;
    configure(link);
    QVERIFY(link.open());
    const QString path = pathOf(cable);
    QStringList order;
    HIDDeviceInfo removedInfo;
    connect(&link, &Linkpicker::closed, this, [&]() { order << "closed"; });
    connect(&link, &Linkpicker::deviceRemoved, this, [&](const HIDDeviceInfo& info) {
        order << "removed";
        removedInfo = info;
    });
    cable->unplug();
    QTest::qWait(250);
    QVERIFY(order.isEmpty());
    QVERIFY(link.isActived()); // the loop only sees failing reads
    writeFrame(link, pollFrame()); // harmless on a pulled cable

    link.close();
    QCOMPARE(order, (QStringList{"closed", "removed"}));
    QCOMPARE(removedInfo.path, path);
    QCOMPARE(removedInfo.vid, kind == sim::Bridge::Ch9329 ? ch9329Vid : bridgeVid);
    QCOMPARE(removedInfo.pid, kind == sim::Bridge::Ch9329 ? ch9329Pid : bridgePid);
    QVERIFY(!removedInfo.hardwareId.isEmpty());
    QVERIFY(!removedInfo.description.isEmpty());
    QVERIFY(removedInfo.deviceObjectName.isEmpty());
    QVERIFY(removedInfo.manufacturer.isEmpty());
    QVERIFY(removedInfo.serialNumber.isEmpty());
    QCOMPARE(removedInfo.featureReportLength, quint16(0));
    QVERIFY(!link.isActived());
    link.close();
    QCOMPARE(order.size(), 2);
}

QTEST_MAIN(TestLinkpicker)
#include "tst_linkpicker.moc"
