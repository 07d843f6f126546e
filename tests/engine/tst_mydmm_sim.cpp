// SPDX-License-Identifier: MIT
// The meter driver end to end: Linkpicker, a simulated cable of each kind, a simulated meter.
#include <QtTest>
#include <memory>

#include "commandpoolthread.h"
#include "dmmdata.h"
#include "framebuilder.h"
#include "linkpicker.h"
#include "mydmm.h"
#include "sim/sim.h"

Q_DECLARE_METATYPE(sim::Bridge)

namespace {

QStringList g_log;
QtMessageHandler g_previous = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type == QtDebugMsg)
        g_log.append(msg);
    else if (g_previous)
        g_previous(type, context, msg);
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

const QByteArray kPoll = hex("AB CD 03 5E 01 D9");
const QByteArray kHold = hex("AB CD 03 4A 01 C5");

struct Readings : QObject
{
    std::vector<std::unique_ptr<const DmmData>> list;
};

} // namespace

class TestMyDmmSim : public QObject
{
    Q_OBJECT
private:
    std::shared_ptr<sim::Cable> cable;
    std::unique_ptr<Linkpicker> link;
    std::unique_ptr<MyDmm> dmm;
    std::unique_ptr<Readings> readings;

    void makeDriver(sim::Bridge bridge, sim::Variant variant = sim::Variant::First)
    {
        sim::CableOptions options;
        options.bridge = bridge;
        options.variant = variant;
        cable = sim::plugCable(options);
        QVERIFY(cable && cable->plugged());
        link.reset(new Linkpicker);
        link->setCh9329VID(0x1A86);
        link->setCh9329PID(0xE429);
        link->setUartbridgeVID(0x10C4);
        link->setUartbridgePID(0xEA80);
        link->setBaudrate(9600);
        link->setReadTimeout(100);
        link->setWriteTimeout(100);
        dmm.reset(new MyDmm(link.get(), nullptr));
        dmm->setPacingTimes(400, 20);
        readings.reset(new Readings);
        connect(dmm.get(), &Dmm::display, readings.get(),
                [this](const DmmData* d) { readings->list.emplace_back(d); });
    }

    // Every frame the host wrote to the cable's UART, in order.
    QList<QByteArray> framesWritten()
    {
        QByteArray bytes;
        if (cable->uartBridge()) {
            const auto written = cable->uartBridge()->bytesWritten();
            bytes = QByteArray(reinterpret_cast<const char*>(written.data()), int(written.size()));
        } else {
            for (const auto& report : cable->ch9329()->dataReports()) {
                // report ID 0, count, bytes
                if (report.size() >= 2)
                    bytes += QByteArray(reinterpret_cast<const char*>(report.data()) + 2,
                                        qMin(int(report[1]), int(report.size()) - 2));
            }
        }
        QList<QByteArray> frames;
        for (int i = 0; i + 6 <= bytes.size(); i += 6)
            frames << bytes.mid(i, 6);
        return frames;
    }
    void clearWritten()
    {
        if (cable->uartBridge())
            cable->uartBridge()->clearBytesWritten();
        else
            cable->ch9329()->clearDataReports();
    }

    static void addBridges()
    {
        QTest::addColumn<sim::Bridge>("bridge");
        QTest::newRow("ch9329") << sim::Bridge::Ch9329;
        QTest::newRow("uartbridge") << sim::Bridge::Uartbridge;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<sim::Bridge>();
        g_previous = qInstallMessageHandler(captureLog);
        // The frame dumps and display ticks are part of what these tests check.
        QLoggingCategory::setFilterRules(QStringLiteral("meterview.wire.debug=true"));
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init() { g_log.clear(); }
    void cleanup()
    {
        dmm.reset();
        link.reset();
        readings.reset();
        if (cable)
            cable->unplug();
        cable.reset();
    }

    void pollsAndReadings_data() { addBridges(); }
    void pollsAndReadings()
    {
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setSampleRate(0);
        QSignalSpy opened(dmm.get(), &Dmm::opened);
        QVERIFY(dmm->open());
        QCOMPARE(opened.count(), 1);
        QVERIFY(dmm->isOpen());
        QVERIFY(!dmm->displayTimerActive()); // rate 0: no timer
        QVERIFY(QTest::qWaitFor([&] { return readings->list.size() >= 5; }, 5000));
        const QList<QByteArray> sent = framesWritten();
        QVERIFY(!sent.isEmpty());
        for (const QByteArray& f : sent)
            QCOMPARE(f, kPoll);
        // Rate 0: every frame is shown; each is one answered poll.
        const auto answered = cable->meter()->pollsAnswered();
        QVERIFY(readings->list.size() + 2 >= answered);
        QCOMPARE(readings->list.front()->function(), QStringLiteral("DCV"));
        // Every received frame is dumped to the debug log.
        const int dumps = int(std::count_if(g_log.begin(), g_log.end(), [](const QString& s) {
            return s.startsWith(QStringLiteral("AB CD ")) && s.endsWith(QLatin1Char(' '));
        }));
        QVERIFY(dumps >= int(readings->list.size()));
        dmm->close();
        QVERIFY(!dmm->isOpen());
        QVERIFY(!dmm->pacingThread());
    }

    void readingsAtTheSampleRate_data() { addBridges(); }
    void readingsAtTheSampleRate()
    {
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setSampleRate(250); // frames come about every 50 ms
        QVERIFY(dmm->open());
        QVERIFY(dmm->displayTimerActive());
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 2000)); // first frame at once
        // Polls come about twice per tick, so frames go unshown; a driver that showed every
        // frame would never get there.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return g_log.count(QStringLiteral("timerEvent")) >= 5
                    && cable->meter()->pollsAnswered() > quint64(readings->list.size()) + 3;
            },
            20000));
        dmm->close();
        const int ticks = g_log.count(QStringLiteral("timerEvent"));
        const int shown = int(readings->list.size());
        QVERIFY2(ticks >= 3, QByteArray::number(ticks));
        // At most one reading per tick (plus the first at once); a frame delayed past a whole
        // interval by a loaded machine may cost one.
        QVERIFY2(shown >= ticks - 1 && shown <= ticks + 1,
                 QStringLiteral("%1 readings, %2 ticks, %3 polls answered").arg(shown).arg(ticks)
                     .arg(cable->meter()->pollsAnswered()).toLatin1());
        QVERIFY(cable->meter()->pollsAnswered() > quint64(shown) + 3); // frames were dropped unshown
    }

    void holdIsSentAndAcknowledged_data() { addBridges(); }
    void holdIsSentAndAcknowledged()
    {
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setPacingTimes(3000, 20); // a missed acknowledgement would stall for 3 s
        dmm->setSampleRate(0);
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return readings->list.size() >= 2; }, 3000));
        dmm->sendCommand(QByteArray(1, char(0x4A)));
        QElapsedTimer t;
        t.start();
        QVERIFY(QTest::qWaitFor([&] { return cable->meter()->state().hold; }, 3000));
        const size_t before = readings->list.size();
        QVERIFY(QTest::qWaitFor([&] { return readings->list.size() >= before + 2; }, 2000));
        QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()));
        QVERIFY(framesWritten().contains(kHold));
        QCOMPARE(framesWritten().count(kHold), 1);
        QCOMPARE(cable->meter()->commandsAcknowledged(), quint64(1));
        QVERIFY(readings->list.back()->hold());
        QCOMPARE(dmm->pendingButtonCommands(), 0);
    }

    void measurementDoesNotCompleteButton_data() { addBridges(); }
    void measurementDoesNotCompleteButton()
    {
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setPacingTimes(150, 10);
        dmm->setSampleRate(0);
        cable->meter()->setSilent(true);
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return framesWritten().contains(kPoll); }, 2000));
        // Queue Hold, then answer the outstanding poll by hand, exactly once: a second frame would
        // stay pending in the reply event and complete the Hold as soon as it goes out.
        dmm->sendCommand(QByteArray(1, char(0x4A)));
        const QByteArray m = testframes::measurement(2, 0x30, " 1.000 ");
        dmm->slotSerialDeviceRead(reinterpret_cast<const uint8_t*>(m.constData()), m.size());
        QVERIFY(QTest::qWaitFor([&] { return dmm->currentCommandBytes() == kHold; }, 3000));
        clearWritten();
        dmm->slotSerialDeviceRead(reinterpret_cast<const uint8_t*>(m.constData()), m.size());
        QVERIFY(!readings->list.empty()); // decoded and shown all the same
        QVERIFY(QTest::qWaitFor([&] { return framesWritten().count(kHold) >= 1; }, 2000)); // sent again
        // Now the acknowledgement: the hold is done and the polls resume.
        const QByteArray ack = testframes::ack();
        dmm->slotSerialDeviceRead(reinterpret_cast<const uint8_t*>(ack.constData()), ack.size());
        QVERIFY(QTest::qWaitFor([&] { return dmm->currentCommandBytes() == kPoll; }, 1000));
        QCOMPARE(dmm->pendingButtonCommands(), 0);
    }

    void faultyStreamsGiveNoReadings_data()
    {
        QTest::addColumn<sim::Bridge>("bridge");
        QTest::addColumn<bool>("noise");
        QTest::newRow("ch9329 garbage first") << sim::Bridge::Ch9329 << true;
        QTest::newRow("ch9329 bad sum") << sim::Bridge::Ch9329 << false;
        QTest::newRow("uartbridge garbage first") << sim::Bridge::Uartbridge << true;
        QTest::newRow("uartbridge bad sum") << sim::Bridge::Uartbridge << false;
    }
    void faultyStreamsGiveNoReadings()
    {
        QFETCH(sim::Bridge, bridge);
        QFETCH(bool, noise);
        makeDriver(bridge);
        dmm->setPacingTimes(100, 10);
        dmm->setSampleRate(0);
        if (noise)
            cable->meter()->setNoise(true);
        else
            cable->meter()->setBrokenChecksum(true);
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return cable->meter()->pollsAnswered() >= 4; }, 5000));
        QVERIFY(readings->list.empty());
        QVERIFY(dmm->bufferedBytes() <= MyDmm::MaxPendingBytes);
        // Healthy again: readings come back.
        cable->meter()->setNoise(false);
        cable->meter()->setBrokenChecksum(false);
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 3000));
    }

    void strayHeaderCostsNoMoreThanOnePoll_data() { addBridges(); }
    void strayHeaderCostsNoMoreThanOnePoll()
    {
        // Line noise that looks like the start of a 258-byte frame: the next good answer is
        // taken, rather than every poll timing out until 258 bytes have piled up.
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setSampleRate(0);
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 3000));
        cable->meter()->setSilent(true);
        cable->sendFromMeter({0xAB, 0xCD, 0xFF, 0x01, 0x02});
        // The noise arrives behind any answer still on the line, and waits as a pending frame.
        QVERIFY(QTest::qWaitFor([&] { return dmm->bufferedBytes() == 5; }, 3000));

        const size_t before = readings->list.size();
        const quint64 answeredBefore = cable->meter()->pollsAnswered();
        quint64 answeredAtReading = 0;
        connect(dmm.get(), &Dmm::display, readings.get(), [&](const DmmData*) {
            if (!answeredAtReading)
                answeredAtReading = cable->meter()->pollsAnswered();
        });
        cable->meter()->setSilent(false);
        QVERIFY(QTest::qWaitFor(
            [&] { return readings->list.size() > before || cable->meter()->pollsAnswered() > answeredBefore + 6; },
            20000));
        QVERIFY2(readings->list.size() > before, "no reading after the noise");
        QVERIFY2(answeredAtReading - answeredBefore <= 2, qPrintable(QString::number(answeredAtReading - answeredBefore)));
        QCOMPARE(readings->list.back()->function(), QStringLiteral("DCV"));
    }

    void linkLostAndReopened_data() { addBridges(); }
    void linkLostAndReopened()
    {
        // The link closes without the driver's close (as after a removal the link has acted on):
        // the driver forwards closed() and keeps its pacing thread until the next open replaces it.
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setSampleRate(0);
        QSignalSpy closed(dmm.get(), &Dmm::closed);
        QVERIFY(dmm->open());
        QVERIFY(!dmm->open()); // already open: false, nothing changes
        CommandPoolThread* first = dmm->pacingThread();
        QVERIFY(first && first->isRunning());
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 3000));
        link->close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!dmm->isOpen());
        QVERIFY(dmm->pacingThread() == first && first->isRunning()); // hands out commands, nothing written
        QTest::qWait(50);
        dmm->sendCommand(QByteArray(1, char(0x4A))); // dropped by the next open
        const size_t before = readings->list.size();
        QVERIFY(dmm->open());
        QCOMPARE(dmm->pendingButtonCommands(), 0);
        QVERIFY(dmm->pacingThread() && dmm->pacingThread()->isRunning());
        QVERIFY(QTest::qWaitFor([&] { return readings->list.size() > before + 2; }, 3000));
        QCOMPARE(cable->meter()->commandsAcknowledged(), quint64(0)); // the stale Hold never went out
        dmm->close();
        QCOMPARE(closed.count(), 2);
        QVERIFY(!dmm->pacingThread());
    }

    void cablePulledWhileReading_data() { addBridges(); }
    void cablePulledWhileReading()
    {
        // While the read loop runs a pulled cable only makes reads fail: no readings, the driver
        // keeps polling, and close still ends everything promptly.
        QFETCH(sim::Bridge, bridge);
        makeDriver(bridge);
        dmm->setPacingTimes(100, 10);
        dmm->setSampleRate(0);
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 3000));
        cable->unplug();
        QTest::qWait(100);
        const size_t before = readings->list.size();
        QTest::qWait(400);
        QCOMPARE(readings->list.size(), before);
        QVERIFY(dmm->pacingThread() && dmm->pacingThread()->isRunning());
        QElapsedTimer t;
        t.start();
        dmm->close();
        QVERIFY(!dmm->isOpen());
        QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()));
        // Plugged again, the next open reads again.
        QVERIFY(cable->replug());
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return readings->list.size() > before; }, 3000));
    }

    void sampleRateChangeWhileOpen()
    {
        makeDriver(sim::Bridge::Ch9329);
        dmm->setSampleRate(0);
        QVERIFY(dmm->open());
        QVERIFY(!dmm->displayTimerActive());
        dmm->setSampleRate(100);
        QVERIFY(dmm->displayTimerActive());
        QVERIFY(QTest::qWaitFor([&] { return g_log.count(QStringLiteral("timerEvent")) >= 2; }, 2000));
        dmm->setSampleRate(0);
        QVERIFY(!dmm->displayTimerActive());
        dmm->close();
        dmm->setSampleRate(150); // closed: stored only
        QVERIFY(!dmm->displayTimerActive());
        QVERIFY(dmm->open()); // open starts the timer with the stored interval
        QVERIFY(dmm->displayTimerActive());
        g_log.clear();
        QTest::qWait(500);
        const int ticks = g_log.count(QStringLiteral("timerEvent"));
        QVERIFY2(ticks >= 2 && ticks <= 4, QByteArray::number(ticks));
    }

    void modelSelectsTable()
    {
        makeDriver(sim::Bridge::Uartbridge, sim::Variant::Second);
        QVERIFY(cable->meter()->setFunction(sim::mode::ACDC));
        dmm->setSampleRate(0);
        dmm->setModel(QStringLiteral("QM270C"));
        QVERIFY(dmm->open());
        QVERIFY(QTest::qWaitFor([&] { return cable->meter()->pollsAnswered() >= 3; }, 3000));
        QVERIFY(readings->list.empty()); // table 1 has no AC+DC
        dmm->setModel(QStringLiteral("QM270E"));
        QVERIFY(QTest::qWaitFor([&] { return !readings->list.empty(); }, 3000));
        QVERIFY(readings->list.back()->function().startsWith(QStringLiteral("AC+DC: ")));
        QVERIFY(!readings->list.back()->coupling().isEmpty());
    }
};

QTEST_MAIN(TestMyDmmSim)
#include "tst_mydmm_sim.moc"
