// SPDX-License-Identifier: MIT
// The program's window over mocked hidraw cables: connecting, readings in the table and the
// chart, a button command reaching the meter; and a cable whose node may not be opened.
#include "mockhidraw.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QtTest>

#include "../../app/modalwatcher.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "hidrawprovider.h"
#include "mydmm.h"
#include "widget.h"

using namespace mockhidraw;

constexpr int kDeadline = 10000;

class TestHidrawWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<Widget> w;

    QAction* action(const char* name) const { return w->findChild<QAction*>(name); }
    int rows() const { return w->recordModel()->rowCount(); }
    int points() const { return w->findChild<DMMChart*>("chart")->lines().at(0)->pointCount(); }

    void makeWindow()
    {
        w.reset(new Widget);
        w->meterDriver()->setPacingTimes(2000, 5);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

private slots:
    void initTestCase()
    {
        if (!inMockEnvironment())
            QFAIL("run under umockdev-wrapper");
    }

    void cleanup()
    {
        if (w)
            w->meterDriver()->close();
        w.reset();
        hidrawprovider::stop();
    }

    void wholeRoad_data()
    {
        QTest::addColumn<int>("bridge");
        QTest::newRow("CH9329") << int(sim::Bridge::Ch9329);
        QTest::newRow("Uartbridge") << int(sim::Bridge::Uartbridge);
    }

    void wholeRoad()
    {
        QFETCH(int, bridge);
        Testbed bed;
        SimCable cable = simCable(sim::Bridge(bridge));
        QVERIFY(bed.add(cable.usb, cable.sim->chip()) >= 0);
        QVERIFY(hidrawprovider::start());
        makeWindow();
        {
            ModalWatcher watcher;
            action("actionConnect")->trigger();
            QVERIFY2(watcher.seen().isEmpty(), qPrintable(watcher.texts().join('|')));
        }
        QVERIFY(w->meterDriver()->isOpen());
        // Readings from the simulated meter behind the node reach the table and the chart.
        QTRY_VERIFY_WITH_TIMEOUT(rows() >= 2, kDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(points() >= 2, kDeadline);
        // A button of the toolbar reaches the meter.
        QVERIFY(!cable.sim->meter()->state().hold);
        action("actionHold")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(cable.sim->meter()->state().hold, kDeadline);
        action("actionDisconnect")->trigger();
        QVERIFY(!w->meterDriver()->isOpen());
        QVERIFY(rows() >= 2); // the records stay
    }

    // Needs a user the node's permissions refuse: root opens any node.
    void refusedCableNamesTheRule()
    {
        if (geteuid() == 0)
            QSKIP("runs as an unprivileged user (the _user variant of this test)");
        Testbed bed;
        SimCable cable = simCable(sim::Bridge::Ch9329);
        const int node = bed.add(cable.usb, cable.sim->chip());
        QVERIFY(node >= 0);
        QVERIFY(bed.chmodNode(node, 0));
        QVERIFY(hidrawprovider::start());
        makeWindow();
        ModalWatcher watcher;
        action("actionConnect")->trigger();
        QCOMPARE(watcher.seen().size(), 1);
        const QString text = watcher.texts().at(0);
        QVERIFY2(text.contains("USB Meter Cable (1A86:E429)"), qPrintable(text));
        QVERIFY2(text.contains("was refused"), qPrintable(text));
        QVERIFY2(text.contains("/usr/lib/udev/rules.d/70-meterview.rules"), qPrintable(text));
        QVERIFY2(text.contains("udevadm control --reload"), qPrintable(text));
        QVERIFY(!w->meterDriver()->isOpen());

        // Allowed again: the same cable connects.
        QVERIFY(bed.chmodNode(node, 0666));
        ModalWatcher second;
        action("actionConnect")->trigger();
        QVERIFY2(second.seen().isEmpty(), qPrintable(second.texts().join('|')));
        QVERIFY(w->meterDriver()->isOpen());
    }

    void openFailureSaysWhy()
    {
        // The bridge stalls every feature request, so it cannot be configured: the message
        // says what the node said.
        Testbed bed;
        SimCable cable = simCable(sim::Bridge::Uartbridge);
        const int node = bed.add(cable.usb, cable.sim->chip());
        QVERIFY(node >= 0);
        cable.sim->uartBridge()->setRejectFeatures(true);
        QVERIFY(hidrawprovider::start());
        makeWindow();
        ModalWatcher watcher;
        action("actionConnect")->trigger();
        QCOMPARE(watcher.seen().size(), 1);
        const QString text = watcher.texts().at(0);
        QVERIFY2(text.startsWith("Failed to open device.\n\n"), qPrintable(text));
        QVERIFY2(text.contains(QString::fromStdString(bed.devnode(node)) + ": " + QString::fromLocal8Bit(std::strerror(EPIPE))),
                 qPrintable(text));
        QVERIFY(!w->meterDriver()->isOpen());
    }

    void noCableSaysNoMore()
    {
        // With nothing refused, the old message stays; also for the keyboard interface a CH9329
        // shows beside its own (same IDs, held by the system, so its open is refused too).
        Testbed bed;
        UsbHid chipKeyboard = keyboard();
        chipKeyboard.vendorId = 0x1A86;
        chipKeyboard.productId = 0xE429;
        chipKeyboard.interfaceCount = 2;
        QVERIFY(bed.add(chipKeyboard, nullptr) >= 0);
        QVERIFY(hidrawprovider::start());
        makeWindow();
        ModalWatcher watcher;
        action("actionConnect")->trigger();
        QCOMPARE(watcher.texts(), QStringList{"Failed to open device."});
    }
};

QTEST_MAIN(TestHidrawWindow)
#include "tst_hidraw_window.moc"
