// SPDX-License-Identifier: MIT
// A wire capture read back, and a meter that answers with it.
#include <QtTest>

#include <chrono>

#include "sim/capture.h"
#include "sim/meter.h"
#include "sim/sim.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Builds a six-byte command frame: AB CD, the length byte 03, the command, then the sum of the
// first four bytes, high byte first. For 0x5E the sum is 0xAB + 0xCD + 0x03 + 0x5E = 0x01D9, which
// gives the "01 D9" found in kCapture. The built frames must equal the recorded "out" lines, or a
// test would be asking for something the capture does not hold.
Bytes command(uint8_t c)
{
    // The sum needs 16 bits: the three fixed bytes alone make 0x17B, and the largest command
    // brings it to 0x27A.
    const uint16_t sum = uint16_t(0xAB + 0xCD + 0x03 + c);
    return Bytes{0xAB, 0xCD, 0x03, c, uint8_t(sum >> 8), uint8_t(sum)};
}

// Gives upper-case hex with one space between bytes, such as "AB CD 03", so that a failed QCOMPARE
// prints readable frames and expected values can be written as in the capture.
QByteArray show(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ').toUpper();
}

// Hands the meter one whole frame and returns its answers at once. Each carries its bytes and a
// delay in milliseconds, so the tests check moments without waiting for them.
std::vector<sim::Meter::Answer> send(sim::Meter& m, const Bytes& frame)
{
    return m.receiveTimed(frame.data(), frame.size());
}

// Polls at 0, 1 and 2 s with answers 20 ms later, a hold press between the first two, noise
// before anything was asked.
const char* const kCapture =
    "# meterview wire capture\n"
    "# cable: Uartbridge SOME-PATH\n"
    "# serial: 0042\n"
    "\n"
    "2027-01-03T12:00:00.000+01:00 in 13 37\n"
    "2027-01-03T12:00:00.000+01:00 out AB CD 03 5E 01 D9\n"
    "2027-01-03T12:00:00.020+01:00 in AB CD 04 01 01 00 00\n"
    "2027-01-03T12:00:00.500+01:00 out AB CD 03 4A 01 C5\n"
    "2027-01-03T12:00:00.520+01:00 in AB CD 04 FF 4A 02 C5\n"
    "2027-01-03T12:00:01.000+01:00 out AB CD 03 5E 01 D9\n"
    "2027-01-03T12:00:01.020+01:00 in AB CD 04 01 02 00 00\n"
    "2027-01-03T12:00:01.021+01:00 in AB\n"
    "2027-01-03T12:00:02.000+01:00 out AB CD 03 5E 01 D9\n"
    "2027-01-03T12:00:02.020+01:00 in AB CD 04 01 03 00 00\n";

} // namespace

// The first tests cover reading a capture from text. The next ones give a parsed capture to a
// sim::Meter through setReplay and send it commands, where the order of the sends matters because
// answers get used up. The last one reaches a replay through a cable list, as text naming a file.
class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    // The three rows with an offset name one instant: 12:40:01 at +01:00, 06:40:01 at -05:00 and
    // 17:10:01 at +05:30 are each 11:40:01 UTC. The refused rows show that milliseconds and an
    // offset are both required. Their utcMs of 0 is a filler that isoTimes does not compare.
    void isoTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("utcMs");
        QTest::newRow("epoch") << "1970-01-01T00:00:00.000Z" << true << qint64(0);
        QTest::newRow("east of UTC") << "2027-01-03T12:40:01.123+01:00" << true << qint64(1798976401123);
        QTest::newRow("west of UTC") << "2027-01-03T06:40:01.123-05:00" << true << qint64(1798976401123);
        QTest::newRow("half hour zone") << "2027-01-03T17:10:01.123+05:30" << true << qint64(1798976401123);
        QTest::newRow("leap day") << "2028-02-29T00:00:00.000Z" << true << qint64(1835395200000);
        QTest::newRow("no milliseconds") << "2027-01-03T12:40:01+01:00" << false << qint64(0);
        QTest::newRow("no offset") << "2027-01-03T12:40:01.123" << false << qint64(0);
        QTest::newRow("month 13") << "2027-13-03T12:40:01.123Z" << false << qint64(0);
        QTest::newRow("letters") << "2027-01-03T1a:40:01.123Z" << false << qint64(0);
    }

    void isoTimes()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, utcMs);
        // Starts at -1 since the epoch row expects 0: a parser that reported success without
        // storing a result would otherwise pass.
        int64_t got = -1;
        QCOMPARE(sim::parseIsoTime(text.toStdString(), &got), ok);
        if (ok) {
            QCOMPARE(qint64(got), utcMs);
            // The same instant as Qt reads it.
            QCOMPARE(qint64(got), QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch());
        }
    }

    // Ties the parsed structure to kCapture. Its ten frame lines count, its comments and blank
    // line do not, and each "in" line joins the exchange of the last "out" line before it.
    void readsACapture()
    {
        std::string error;
        const auto c = sim::Capture::parse(kCapture, &error);
        QVERIFY2(c, error.c_str());
        QCOMPARE(c->cableKind, std::string("Uartbridge"));
        QCOMPARE(c->serial, std::string("0042"));
        QCOMPARE(int(c->lines.size()), 10);
        // The noise before the first command, then one exchange per command.
        QCOMPARE(int(c->exchanges.size()), 5);
        // Frames that arrive before any command get an exchange of their own with an empty
        // command, so they are kept instead of being lost.
        QVERIFY(c->exchanges[0].command.empty());
        QCOMPARE(show(c->exchanges[0].answers.at(0).bytes), QByteArray("13 37"));
        QCOMPARE(show(c->exchanges[2].command), QByteArray("AB CD 03 4A 01 C5"));
        // The second poll has two answers, the full frame at 1.020 s and the lone AB at 1.021 s.
        // They stay separate, as recorded.
        QCOMPARE(int(c->exchanges[3].answers.size()), 2);
    }

    void refusesWhatIsNoCapture_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "line 0: no frames in the capture";
        QTest::newRow("comments only") << "# meterview wire capture\n" << "line 0: no frames in the capture";
        QTest::newRow("bad time") << "# x\nyesterday out AB\n" << "line 2: \"yesterday\" is not a time";
        QTest::newRow("bad direction")
            << "2027-01-03T12:00:00.000Z sideways AB\n" << "line 1: the direction is \"sideways\"";
        // The AB before it is valid, so the message has to name the token that failed and not just
        // the line.
        QTest::newRow("bad byte") << "2027-01-03T12:00:00.000Z in AB CDE\n" << "line 1: \"CDE\" is not a byte";
        QTest::newRow("no bytes") << "2027-01-03T12:00:00.000Z in\n" << "line 1: a frame without bytes";
    }

    void refusesWhatIsNoCapture()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        std::string why;
        QVERIFY(!sim::Capture::parse(text.toStdString(), &why));
        // Only the start of the message is compared, so the parser may add more detail after it.
        QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
    }

    // Walks through the whole capture with polls alone. Only the order and content of the answers
    // matter here; at speed 1000 the recorded two seconds shrink to 2 ms.
    void answersCommandsWithTheRecordedFrames()
    {
        sim::Meter m;
        m.setReplay(sim::Capture::parse(kCapture, nullptr), 1000.0);
        // The first poll gets the noise recorded before it, then its own answer.
        auto a = send(m, command(0x5E));
        QCOMPARE(int(a.size()), 2);
        QCOMPARE(show(a[0].bytes), QByteArray("13 37"));
        QCOMPARE(show(a[1].bytes), QByteArray("AB CD 04 01 01 00 00"));
        // The recorded hold press is not made now: the next poll passes over it.
        a = send(m, command(0x5E));
        QCOMPARE(int(a.size()), 2);
        QCOMPARE(show(a[0].bytes), QByteArray("AB CD 04 01 02 00 00"));
        QCOMPARE(show(a[1].bytes), QByteArray("AB"));
        // A command never recorded stays unanswered and uses nothing up.
        QVERIFY(send(m, command(0x4B)).empty());
        // The unknown command 0x4B must leave the last poll's exchange in place, which the next
        // send then proves.
        QVERIFY(!m.replayFinished());
        a = send(m, command(0x5E));
        QCOMPARE(int(a.size()), 1);
        QCOMPARE(show(a[0].bytes), QByteArray("AB CD 04 01 03 00 00"));
        // The replay counts as finished although the hold press at 0.500 s was never asked for: an
        // exchange that was passed over does not hold it open.
        QVERIFY(m.replayFinished());
        // Then the meter is silent, as one switched off.
        QVERIFY(send(m, command(0x5E)).empty());
        // Five sends were made: 5E, 5E, 4B, 5E and 5E. The two that got no answer are listed as
        // well.
        QCOMPARE(int(m.lastCommands().size()), 5);
    }

    // Sends the press in its recorded place between the first two polls. It gets its own
    // acknowledgement, and the poll after it goes on with the answer from 1.020 s.
    void aRecordedPressIsAnsweredWhenMade()
    {
        sim::Meter m;
        m.setReplay(sim::Capture::parse(kCapture, nullptr), 1000.0);
        send(m, command(0x5E));
        const auto a = send(m, command(0x4A));
        QCOMPARE(int(a.size()), 1);
        QCOMPARE(show(a[0].bytes), QByteArray("AB CD 04 FF 4A 02 C5"));
        QCOMPARE(show(send(m, command(0x5E)).at(0).bytes), QByteArray("AB CD 04 01 02 00 00"));
    }

    // A press the PC makes later than it was recorded, after polls passed over it, still gets its
    // acknowledgement, once; the polls go on where they were.
    void aLatePressIsAnswered()
    {
        sim::Meter m;
        m.setReplay(sim::Capture::parse(kCapture, nullptr), 1000.0);
        send(m, command(0x5E));
        QCOMPARE(show(send(m, command(0x5E)).at(0).bytes), QByteArray("AB CD 04 01 02 00 00"));
        const auto a = send(m, command(0x4A));
        QCOMPARE(int(a.size()), 1);
        QCOMPARE(show(a[0].bytes), QByteArray("AB CD 04 FF 4A 02 C5"));
        // The capture holds one 4A exchange and the send above took it, so a second press finds
        // nothing. The poll that follows still gets the third recorded answer.
        QVERIFY(send(m, command(0x4A)).empty());
        QCOMPARE(show(send(m, command(0x5E)).at(0).bytes), QByteArray("AB CD 04 01 03 00 00"));
        QVERIFY(m.replayFinished());
    }

    void answersComeAtTheirRecordedMoment_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("own pace") << 1.0;
        QTest::newRow("ten times faster") << 10.0;
    }

    // A delay is counted from the moment of the send, so it shrinks by the time already passed
    // since the first command. The test therefore checks a range, not one value.
    void answersComeAtTheirRecordedMoment()
    {
        QFETCH(double, speed);
        sim::Meter m;
        m.setReplay(sim::Capture::parse(kCapture, nullptr), speed);
        // Taken before the first send, so elapsed is never shorter than the replay's own running
        // time and the lower bound below holds on a slow machine too.
        const auto start = std::chrono::steady_clock::now();
        auto a = send(m, command(0x5E));
        // 20 ms after the first command, the time the replay starts from.
        QVERIFY(a[0].delayMs <= 20 / speed && a[1].delayMs <= 20 / speed);
        a = send(m, command(0x5E));
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Recorded 1020 ms after the first command: due that long after it, however long this
        // test took to get here.
        const double due = 1020 / speed;
        QVERIFY2(a[0].delayMs <= due && a[0].delayMs + elapsed + 1 >= due,
                 qPrintable(QString("%1 ms, due %2, %3 ms passed").arg(a[0].delayMs).arg(due).arg(elapsed)));
    }

    void aCableListNamesAReplay()
    {
        QTemporaryDir dir;
        // The name holds a colon and a space, so the list parser must not cut the path at either
        // of them.
        const QString path = dir.filePath("capture:with colon.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kCapture);
        // Closing writes out the buffered text, which parseCableList then reads through the path.
        file.close();
        std::vector<sim::CableOptions> cables;
        std::string error;
        // Four comma-separated parts make three cables: "speed=50" is no cable but a setting of
        // the replay before it. The second replay has none and keeps the speed 1.0.
        const std::string list = "ch9329, replay:" + path.toStdString() + ",speed=50, replay:" + path.toStdString();
        QVERIFY2(sim::parseCableList(list, &cables, &error), error.c_str());
        QCOMPARE(int(cables.size()), 3);
        QVERIFY(!cables[0].replay);
        // Of the kind and serial the capture names; sped up, without the wire's byte times.
        QVERIFY(cables[1].replay);
        QVERIFY(cables[1].bridge == sim::Bridge::Uartbridge);
        QCOMPARE(cables[1].serialNumber, std::string("0042"));
        QCOMPARE(cables[1].replaySpeed, 50.0);
        QVERIFY(!cables[1].realisticTiming);
        QCOMPARE(cables[2].replaySpeed, 1.0);
        QVERIFY(cables[2].realisticTiming);

        QVERIFY(!sim::parseCableList("ch9329,speed=2", &cables, &error));
        QVERIFY2(error.find("belongs after a replay:FILE") != std::string::npos, error.c_str());
        // A speed of 0 is refused: recorded times are divided by the speed, so no answer would
        // ever come due.
        QVERIFY(!sim::parseCableList("replay:" + path.toStdString() + ",speed=0", &cables, &error));
        QVERIFY(!sim::parseCableList("replay:" + dir.filePath("missing.txt").toStdString(), &cables, &error));
        QVERIFY2(error.find("cannot read the capture") != std::string::npos, error.c_str());
    }
};

// Runs with a QCoreApplication only, as nothing here needs a window system. The moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
