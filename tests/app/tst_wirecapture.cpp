// SPDX-License-Identifier: MIT
// The window's wire capture, saved and replayed as a cable, and the hint for a meter that never
// answers.
#include "widget.h"

#include "datamodel.h"
#include "mydmm.h"
#include "wirecapture.h"

#include "sim/capture.h"
#include "sim/sim.h"

#include <QAction>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Both init() and cleanup() remove this file beside the test program, so options left there by one
// test or an earlier run do not reach the next window.
QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

// A row's texts but its number and time: what the meter sent.
QStringList rowTexts(const DataModel* model, int row)
{
    // Starts at column 2: the time in a recorded row differs from that of its replay and would
    // spoil the comparison.
    QStringList texts;
    for (int c = 2; c < model->columnCount(); ++c)
        texts << model->index(row, c).data().toString();
    return texts;
}

QByteArray commandFrame(uint8_t c)
{
    // The length byte 3 counts the command and the two sum bytes. For command 0x4A the sum is 0xAB
    // + 0xCD + 0x03 + 0x4A = 0x1C5, so the frame is AB CD 03 4A 01 C5, high sum byte first.
    const uint16_t sum = uint16_t(0xAB + 0xCD + 0x03 + c);
    return QByteArray::fromRawData("\xAB\xCD\x03", 3) + char(c) + char(sum >> 8) + char(sum & 0xFF);
}

} // namespace

// Each test plugs a simulated cable first, then opens a window and connects it through the same
// actions a user would trigger. The cable is declared before the window, so the window is
// destroyed first and never outlives the cable it talks to.
class TestWireCapture : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the window shown but not yet connected, or null if it was not exposed in time.
    // QVERIFY cannot be used here because it returns without a value, so callers check the
    // pointer.
    std::unique_ptr<Widget> window()
    {
        auto w = std::make_unique<Widget>();
        // A fast rhythm, and every frame recorded.
        w->meterDriver()->setPacingTimes(2000, 5);
        w->meterDriver()->setSampleRate(0);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // Asks isOpen() straight after the trigger, so the port has to be open by the time the
    // action's handler returns.
    static bool connectMeter(Widget* w)
    {
        w->findChild<QAction*>("actionConnect")->trigger();
        return w->meterDriver()->isOpen();
    }

private slots:
    void init() { QFile::remove(optionsPath()); }
    void cleanup() { QFile::remove(optionsPath()); }

    void aSavedCaptureReplaysAsTheSameReadings()
    {
        const QString path = dir.filePath("window capture.txt");
        QStringList recorded;
        {
            sim::CableOptions o(sim::Bridge::Uartbridge);
            o.realisticTiming = false;
            // A fixed serial number, so that the one read back from the saved capture can be
            // compared.
            o.autoSerial = false;
            o.serialNumber = "W1";
            auto cable = sim::plugCable(o);
            auto w = window();
            QVERIFY(w && connectMeter(w.get()));
            QTRY_VERIFY(w->recordModel()->rowCount() >= 3);
            w->findChild<QAction*>("actionHold")->trigger();
            // Waits until the simulated meter itself is in hold, so the rows up to the eighth are
            // sure to span the key press.
            QTRY_VERIFY(cable->meter()->state().hold);
            QTRY_VERIFY(w->recordModel()->rowCount() >= 8);
            w->findChild<QAction*>("actionDisconnect")->trigger();
            // More than eight rows may have arrived; only the first eight are kept, and the replay
            // is cut to the same number.
            for (int row = 0; row < 8; ++row)
                recorded << rowTexts(w->recordModel(), row).join('|');
            QVERIFY(w->saveWireCapture(path));
        }

        std::string error;
        const auto capture = sim::Capture::load(path.toStdString(), &error);
        QVERIFY2(capture, error.c_str());
        QCOMPARE(capture->cableKind, std::string("Uartbridge"));
        QCOMPARE(capture->serial, std::string("W1"));
        // One press of Hold must appear in the capture as exactly one 0x4A command: none lost,
        // none recorded twice.
        int holds = 0;
        for (const auto& e : capture->exchanges)
            holds += QByteArray(reinterpret_cast<const char*>(e.command.data()), int(e.command.size()))
                     == commandFrame(0x4A);
        QCOMPARE(holds, 1);

        // Replayed, with the hold pressed again: the same rows, in the same order.
        sim::CableOptions replay(sim::Bridge::Uartbridge);
        replay.replay = capture;
        replay.replaySpeed = 20;
        replay.realisticTiming = false;
        replay.autoSerial = false;
        replay.serialNumber = capture->serial;
        auto cable = sim::plugCable(replay);
        auto w = window();
        QVERIFY(w && connectMeter(w.get()));
        QTRY_VERIFY(w->recordModel()->rowCount() >= 3);
        w->findChild<QAction*>("actionHold")->trigger();
        QTRY_VERIFY(w->recordModel()->rowCount() >= 8);
        QStringList replayed;
        for (int row = 0; row < 8; ++row)
            replayed << rowTexts(w->recordModel(), row).join('|');
        QCOMPARE(replayed, recorded);
    }

    void aMeterThatNeverAnswersGetsAHint()
    {
        sim::CableOptions o(sim::Bridge::Uartbridge);
        o.realisticTiming = false;
        o.silent = true;
        auto cable = sim::plugCable(o);
        auto w = window();
        QVERIFY(w);
        // Set before connecting, so the short delay already applies when the wait for an answer
        // begins.
        w->setNoAnswerDelay(50);
        QVERIFY(connectMeter(w.get()));
        QTRY_COMPARE(w->statusBar()->currentMessage(), MyDmm::noAnswerHint());
        // Once it answers, the hint goes.
        cable->meter()->setSilent(false);
        QTRY_VERIFY(w->recordModel()->rowCount() > 0);
        // Compared without retrying: the hint must be gone by the time the first row is seen.
        QCOMPARE(w->statusBar()->currentMessage(), QString());
    }

    void aMeterThatAnswersGetsNoHint()
    {
        sim::CableOptions o(sim::Bridge::Uartbridge);
        o.realisticTiming = false;
        auto cable = sim::plugCable(o);
        auto w = window();
        QVERIFY(w);
        w->setNoAnswerDelay(50);
        QVERIFY(connectMeter(w.get()));
        auto* timer = w->findChild<QTimer*>("noAnswerTimer");
        QVERIFY(timer);
        QTRY_VERIFY(w->recordModel()->rowCount() > 0);
        // Without this wait the test could pass merely because the 50 ms had not run out yet.
        QTRY_VERIFY(!timer->isActive()); // it has fired
        QCOMPARE(w->statusBar()->currentMessage(), QString());
    }
};

QTEST_MAIN(TestWireCapture)
#include "tst_wirecapture.moc"
