// SPDX-License-Identifier: MIT
// The meter driver on a link that is not open: framing, receive buffer, throttle, settings.
#include <QtTest>
#include <memory>

#include "commandpool.h"
#include "dmmdata.h"
#include "framebuilder.h"
#include "linkpicker.h"
#include "mydmm.h"
#include "wirelog.h"

using testframes::measurement;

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

// Collects readings, taking ownership as the reading intake does.
struct Readings : QObject
{
    std::vector<std::unique_ptr<const DmmData>> list;
    void take(const DmmData* d) { list.emplace_back(d); }
};

void feed(MyDmm& dmm, const QByteArray& bytes)
{
    dmm.slotSerialDeviceRead(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
}

} // namespace

class TestMyDmm : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<Linkpicker> link;
    std::unique_ptr<MyDmm> dmm;
    std::unique_ptr<Readings> readings;

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(captureLog);
        // The frame dumps are part of what these tests check.
        QLoggingCategory::setFilterRules(QStringLiteral("meterview.wire.debug=true"));
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init()
    {
        link.reset(new Linkpicker);
        dmm.reset(new MyDmm(link.get(), nullptr));
        readings.reset(new Readings);
        connect(dmm.get(), &Dmm::display, readings.get(), [this](const DmmData* d) { readings->take(d); });
        g_log.clear();
    }
    void cleanup()
    {
        dmm.reset();
        link.reset();
        readings.reset();
    }

    void wireOutputIsOffUnlessARuleTurnsItOn()
    {
        struct Restore {
            ~Restore() { QLoggingCategory::setFilterRules(QStringLiteral("meterview.wire.debug=true")); }
        } restore;
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(QString::fromLatin1(wireLog().categoryName()), QStringLiteral("meterview.wire"));
        dmm->setSampleRate(0);
        const QByteArray frame = measurement(2, 0x30, " 1.000 ");
        feed(*dmm, frame);
        QCOMPARE(int(readings->list.size()), 1);
        QCOMPARE(g_log, QStringList());

        QLoggingCategory::setFilterRules(QStringLiteral("meterview.wire.debug=true"));
        feed(*dmm, frame);
        QCOMPARE(int(readings->list.size()), 2);
        QCOMPARE(g_log, QStringList{MyDmm::hexDump(frame)});
    }

    void construction()
    {
        QCOMPARE(dmm->modeTable1().size(), 63);
        QCOMPARE(dmm->modeTable2().size(), 73);
        QCOMPARE(dmm->activeModes(), dmm->modeTable1());
        QCOMPARE(dmm->model(), QStringLiteral("QM20A+"));
        QCOMPARE(dmm->sampleRate(), 1000);
        QCOMPARE(dmm->samplePoints(), 1000);
        QCOMPARE(dmm->infinite(), true);
        QCOMPARE(dmm->skipRepeat(), false);
        QVERIFY(!dmm->isOpen());
        QVERIFY(!dmm->displayTimerActive());
        QVERIFY(!dmm->pacingThread());
        QVERIFY(!dmm->hasCurrentCommand());
        QCOMPARE(dmm->pendingButtonCommands(), 0);
        QCOMPARE(dmm->bufferedBytes(), 0);
        QCOMPARE(QString::fromLatin1(dmm->metaObject()->className()), QStringLiteral("MyDmm"));
        QCOMPARE(QString::fromLatin1(dmm->metaObject()->superClass()->className()), QStringLiteral("Dmm"));
    }

    void signalAndSlotSignatures()
    {
        const QMetaObject* mo = &Dmm::staticMetaObject;
        const char* names[] = {"opened()", "closed()", "message(QString)", "display(const DmmData*)"};
        int last = -1;
        for (const char* s : names) {
            const int i = mo->indexOfSignal(QMetaObject::normalizedSignature(s));
            QVERIFY2(i > last, s); // present, in this order
            last = i;
        }
        const QMetaObject* my = dmm->metaObject();
        QVERIFY(my->indexOfSlot(QMetaObject::normalizedSignature("slotSerialDeviceRead(const uint8_t*,int)")) >= 0);
        QVERIFY(my->indexOfSlot("slotUSBRemoved()") >= 0);
        QVERIFY(my->indexOfSlot("slotCommandPoolThreadNextCommand(Command*)") >= 0);
    }

    void buildFrame_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("poll") << hex("5E") << hex("AB CD 03 5E 01 D9");
        QTest::newRow("hold") << hex("4A") << hex("AB CD 03 4A 01 C5");
        QTest::newRow("max/min") << hex("41") << hex("AB CD 03 41 01 BC");
        QTest::newRow("empty") << QByteArray() << hex("AB CD 02 01 7A");
        QTest::newRow("two bytes") << hex("FF 10") << hex("AB CD 04 FF 10 02 8B");
    }
    void buildFrame()
    {
        QFETCH(QByteArray, payload);
        QTEST(MyDmm::buildFrame(payload), "frame");
    }

    void hexDumpFormat()
    {
        QCOMPARE(MyDmm::hexDump(hex("AB CD 03 5E 01 D9")), QStringLiteral("AB CD 03 5E 01 D9 "));
        QCOMPARE(MyDmm::hexDump(hex("00 0a ff")), QStringLiteral("00 0A FF "));
        QCOMPARE(MyDmm::hexDump(QByteArray()), QString());
    }

    void replyRule_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("needsReply");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("answers");
        const QByteArray poll = MyDmm::buildFrame(hex("5E"));
        const QByteArray hold = MyDmm::buildFrame(hex("4A"));
        const QByteArray reading = measurement(2, 0x30, " 1.000 ");
        QTest::newRow("poll by reading") << poll << true << reading << true;
        QTest::newRow("poll by ack") << poll << true << testframes::ack() << true;
        QTest::newRow("poll by unknown mode") << poll << true << measurement(30, 0x30, " 1.000 ") << true;
        QTest::newRow("button by reading") << hold << true << reading << false;
        QTest::newRow("button by ack") << hold << true << testframes::ack() << true;
        QTest::newRow("no reply wanted") << poll << false << reading << false;
    }
    void replyRule()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, needsReply);
        QFETCH(QByteArray, frame);
        QTEST(MyDmm::answers(command, needsReply, frame), "answers");
    }

    void receive_data()
    {
        // Chunks are fed one read each; sampleRate 0 shows every decodable frame.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("dumps");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("buffered");
        const QByteArray a = measurement(2, 0x30, " 1.000 ");
        const QByteArray b = measurement(2, 0x30, " 2.000 ");
        QByteArray bad = b;
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 1);
        const QString da = MyDmm::hexDump(a), db = MyDmm::hexDump(b);

        QTest::newRow("one frame") << QList<QByteArray>{a} << QStringList{da} << QStringList{"1.000"} << 0;
        QTest::newRow("split 5 + rest") << QList<QByteArray>{a.left(5), a.mid(5)} << QStringList{da}
                                        << QStringList{"1.000"} << 0;
        QTest::newRow("split 1 + 1 + rest")
            << QList<QByteArray>{a.left(1), a.mid(1, 1), a.mid(2)} << QStringList{da} << QStringList{"1.000"} << 0;
        QTest::newRow("two in one read") << QList<QByteArray>{a + b} << QStringList{da, db}
                                         << QStringList{"1.000", "2.000"} << 0;
        QTest::newRow("frame and a half") << QList<QByteArray>{a + b.left(7)} << QStringList{da}
                                          << QStringList{"1.000"} << 7;
        QTest::newRow("garbage before header") << QList<QByteArray>{QByteArray(1, '\0') + a} << QStringList{}
                                               << QStringList{} << 0;
        // Fewer than three bytes wait for more, so a lone garbage byte also takes the next frame down.
        QTest::newRow("1 garbage byte, frame next read")
            << QList<QByteArray>{QByteArray(1, '\0'), a} << QStringList{} << QStringList{} << 0;
        QTest::newRow("3 garbage bytes, frame next read")
            << QList<QByteArray>{QByteArray(3, '\0'), a} << QStringList{da} << QStringList{"1.000"} << 0;
        QTest::newRow("AB then not CD") << QList<QByteArray>{hex("AB 00 03") + a} << QStringList{} << QStringList{}
                                        << 0;
        QTest::newRow("bad sum drops what follows") << QList<QByteArray>{bad + a} << QStringList{} << QStringList{}
                                                    << 0;
        QTest::newRow("good, bad, good") << QList<QByteArray>{a + bad + a} << QStringList{da} << QStringList{"1.000"}
                                         << 0;
        QTest::newRow("header alone waits") << QList<QByteArray>{hex("AB CD")} << QStringList{} << QStringList{} << 2;
        QTest::newRow("ack dumped, not shown")
            << QList<QByteArray>{testframes::ack()} << QStringList{MyDmm::hexDump(testframes::ack())}
            << QStringList{} << 0;
        QTest::newRow("unknown mode dumped, not shown")
            << QList<QByteArray>{measurement(24, 0x30, " 1.000 ")}
            << QStringList{MyDmm::hexDump(measurement(24, 0x30, " 1.000 "))} << QStringList{} << 0;
        // A header whose length byte announces more than ever comes: a later complete frame
        // that sums up ends the wait, and only the bytes before it go.
        const QByteArray stray = hex("AB CD FF 01 02");
        QTest::newRow("stray header, then a frame") << QList<QByteArray>{stray, a} << QStringList{da}
                                                    << QStringList{"1.000"} << 0;
        QTest::newRow("stray header and frame in one read") << QList<QByteArray>{stray + a + b} << QStringList{da, db}
                                                            << QStringList{"1.000", "2.000"} << 0;
        QTest::newRow("stray header, frame split over reads")
            << QList<QByteArray>{stray, a.left(4), a.mid(4, 9), a.mid(13)} << QStringList{da} << QStringList{"1.000"}
            << 0;
        QTest::newRow("stray header, frame still incomplete") << QList<QByteArray>{stray, a.left(10)} << QStringList{}
                                                              << QStringList{} << 15;
        QTest::newRow("stray header, a bad frame is no way out")
            << QList<QByteArray>{stray, bad} << QStringList{} << QStringList{} << 5 + bad.size();
        QTest::newRow("stray header, bad frame, good frame")
            << QList<QByteArray>{stray, bad, a} << QStringList{da} << QStringList{"1.000"} << 0;
        QTest::newRow("two stray headers") << QList<QByteArray>{stray + hex("AB CD 40"), a} << QStringList{da}
                                           << QStringList{"1.000"} << 0;
        QTest::newRow("short frame") << QList<QByteArray>{MyDmm::buildFrame(hex("02 30"))}
                                     << QStringList{MyDmm::hexDump(MyDmm::buildFrame(hex("02 30")))}
                                     << QStringList{} << 0;
    }
    void receive()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, dumps);
        QFETCH(QStringList, values);
        dmm->setSampleRate(0);
        for (const QByteArray& c : chunks)
            feed(*dmm, c);
        QCOMPARE(g_log, dumps);
        QStringList got;
        for (const auto& r : readings->list) {
            got << r->valueText();
            QVERIFY(!r->parent());
        }
        QCOMPARE(got, values);
        QTEST(dmm->bufferedBytes(), "buffered");
    }

    void splitFrameYieldsNothingUntilComplete()
    {
        const QByteArray a = measurement(3, 0x31, "-123.4 ");
        feed(*dmm, a.left(5));
        QVERIFY(readings->list.empty());
        QCOMPARE(dmm->bufferedBytes(), 5);
        feed(*dmm, a.mid(5));
        QCOMPARE(int(readings->list.size()), 1);
        QCOMPARE(readings->list[0]->value(), -123.4);
        QCOMPARE(dmm->lastFrame(), a);
    }

    void longFrameOverManyReadsStillDecodes_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("7 bytes a read") << 7;
        QTest::newRow("63 bytes a read") << 63;
    }
    void longFrameOverManyReadsStillDecodes()
    {
        // The longest frame a length byte allows: the measurement, then bytes not read, among
        // them frame headers and a header with a length that fits, whose sum does not.
        QFETCH(int, chunk);
        QByteArray payload = measurement(3, 0x31, "-123.4 ").mid(3, 14);
        QByteArray tail = hex("AB CD 05 01 02 00 00 AB CD AB CD FF");
        while (payload.size() + tail.size() < 253)
            tail.append(char(payload.size() + tail.size()));
        payload += tail;
        const QByteArray longest = testframes::frame(payload);
        QCOMPARE(longest.size(), 258);
        dmm->setSampleRate(0);
        for (int at = 0; at < longest.size(); at += chunk)
            feed(*dmm, longest.mid(at, chunk));
        QCOMPARE(g_log, QStringList{MyDmm::hexDump(longest)});
        QCOMPARE(int(readings->list.size()), 1);
        QCOMPARE(readings->list[0]->value(), -123.4);
        QCOMPARE(dmm->bufferedBytes(), 0);
    }

    void firstFrameShownThenThrottled()
    {
        // displayDue starts true; without a tick only that first reading comes through.
        QCOMPARE(dmm->sampleRate(), 1000);
        feed(*dmm, measurement(2, 0x30, " 1.000 "));
        feed(*dmm, measurement(2, 0x30, " 2.000 "));
        feed(*dmm, measurement(2, 0x30, " 3.000 "));
        QCOMPARE(int(readings->list.size()), 1);
        QCOMPARE(readings->list[0]->valueText(), QStringLiteral("1.000"));
        QCOMPARE(g_log.size(), 3); // every frame is still dumped
    }

    void undecodableFrameUsesUpTheInterval()
    {
        feed(*dmm, measurement(24, 0x30, " 1.000 ")); // no row in table 1
        feed(*dmm, measurement(2, 0x30, " 2.000 "));
        QVERIFY(readings->list.empty());
    }

    void ackDoesNotUseUpTheInterval()
    {
        feed(*dmm, testframes::ack());
        feed(*dmm, measurement(2, 0x30, " 2.000 "));
        QCOMPARE(int(readings->list.size()), 1);
    }

    void setModelLetterE_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("table");
        QTest::newRow("QM20A+") << "QM20A+" << 1;
        QTest::newRow("QM270C") << "QM270C" << 1;
        QTest::newRow("upper E") << "QM27E" << 2;
        QTest::newRow("lower e") << "qm27e" << 2;
        QTest::newRow("e anywhere") << "Meter" << 2;
        QTest::newRow("empty") << "" << 1;
    }
    void setModelLetterE()
    {
        QFETCH(QString, model);
        QFETCH(int, table);
        dmm->setModel(model);
        QCOMPARE(dmm->model(), model);
        QCOMPARE(dmm->activeModes(), table == 1 ? dmm->modeTable1() : dmm->modeTable2());
    }

    void modelSwitchChangesDecoding()
    {
        dmm->setSampleRate(0);
        const QByteArray acdc = measurement(25, 0x30, " 1.000 ", 0, 0, 0x08);
        feed(*dmm, acdc);
        QVERIFY(readings->list.empty()); // table 1 has no AC+DC
        dmm->setModel(QStringLiteral("QM-E"));
        feed(*dmm, acdc);
        QCOMPARE(int(readings->list.size()), 1);
        QCOMPARE(readings->list[0]->function(), QStringLiteral("AC+DC: AC"));
        const ModeEntry* entry = readings->list[0]->modeEntry();
        dmm->setModel(QStringLiteral("QM270C"));
        QCOMPARE(entry->name(), QStringLiteral("AC+DC")); // rows outlive a switch
        feed(*dmm, measurement(2, 0x31, " 1.000 "));
        QCOMPARE(readings->list.back()->range(), QStringLiteral("60"));
    }

    void settingsStoreOnly()
    {
        dmm->setSampleRate(500);
        dmm->setSamplePoints(42);
        dmm->setInfinite(false);
        dmm->setSkipRepeat(true);
        QCOMPARE(dmm->sampleRate(), 500);
        QCOMPARE(dmm->samplePoints(), 42);
        QCOMPARE(dmm->infinite(), false);
        QCOMPARE(dmm->skipRepeat(), true);
        QVERIFY(!dmm->displayTimerActive()); // closed: no timer until open
    }

    void closedDriverIsInert()
    {
        dmm->acknowledge(); // no pacing thread: nothing happens
        dmm->close();
        dmm->slotUSBRemoved();
        QVERIFY(!dmm->isOpen());
        QSignalSpy opened(dmm.get(), &Dmm::opened);
        QVERIFY(!dmm->open()); // no device on the bus
        QVERIFY(!dmm->pacingThread());
        QVERIFY(!dmm->displayTimerActive());
        QCOMPARE(opened.count(), 0);
    }

    void sendCommandQueuesOneShot()
    {
        dmm->sendCommand(hex("4A"));
        dmm->sendCommand(hex("4B"));
        QCOMPARE(dmm->pendingButtonCommands(), 2);
    }

    void currentCommandIsACopy()
    {
        auto* command = new Command(MyDmm::buildFrame(hex("4A")), true, QVariant(0));
        dmm->slotCommandPoolThreadNextCommand(command);
        delete command; // the driver must not look at it again
        QVERIFY(dmm->hasCurrentCommand());
        QCOMPARE(dmm->currentCommandBytes(), hex("AB CD 03 4A 01 C5"));
        dmm->setSampleRate(0);
        feed(*dmm, measurement(2, 0x30, " 1.000 ")); // decoded; reads the copy (ASan checks)
        QCOMPARE(int(readings->list.size()), 1);
        dmm->close();
        QVERIFY(!dmm->hasCurrentCommand());
    }

    void timerEventTicks()
    {
        feed(*dmm, measurement(2, 0x30, " 1.000 "));
        feed(*dmm, measurement(2, 0x30, " 2.000 "));
        QCOMPARE(int(readings->list.size()), 1);
        // A timer that is not the display timer does not reopen the interval.
        const int other = dmm->startTimer(1);
        QTest::qWait(20);
        dmm->killTimer(other);
        feed(*dmm, measurement(2, 0x30, " 3.000 "));
        QCOMPARE(int(readings->list.size()), 1);
        QVERIFY(!g_log.contains(QStringLiteral("timerEvent")));
    }

    void rxBufferIsBounded()
    {
        // The longest frame a length byte can announce, one byte short: it stays buffered.
        QByteArray longest = hex("AB CD FF") + QByteArray(254, '\x11');
        feed(*dmm, longest);
        QCOMPARE(dmm->bufferedBytes(), MyDmm::MaxPendingBytes);
        feed(*dmm, QByteArray(1, '\x22')); // complete, wrong sum: all gone
        QCOMPARE(dmm->bufferedBytes(), 0);

        // A stream that never completes a frame keeps at most MaxPendingBytes between reads.
        QByteArray chunk;
        for (int i = 0; i < 61; ++i)
            chunk.append(char((i * 37 + 0xAB) & 0xFF));
        int maxSeen = 0;
        for (int i = 0; i < 20000; ++i) {
            QByteArray c = (i % 7 == 0) ? hex("AB CD FF") + chunk : chunk;
            feed(*dmm, c);
            maxSeen = qMax(maxSeen, dmm->bufferedBytes());
        }
        QVERIFY(maxSeen <= MyDmm::MaxPendingBytes);
        QVERIFY(readings->list.empty());
    }
};

QTEST_MAIN(TestMyDmm)
#include "tst_mydmm.moc"
