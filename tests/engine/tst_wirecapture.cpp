// SPDX-License-Identifier: MIT
// The wire capture: received bytes cut into frames as the driver cuts them, the lines, the
// frames kept in memory, and a capture streamed to a file.
#include <QtTest>

#include "wirecapture.h"

namespace {

// Spaces are there for reading only. QByteArray::fromHex() skips characters that are not hex
// digits without an error, so a typo in a test string gives other bytes, not a failure.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The byte lines of a capture's frames, "in"/"out" and hex.
QStringList frames(const QString& path)
{
    QFile file(path);
    // The failure comes back as a line, so the comparison shows it and a missing file cannot pass
    // for an empty capture.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + path};
    QStringList out;
    // The header lines and the empty piece after the last line break are skipped.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out << QString::fromLatin1(line.mid(30));
    return out;
}

// The third byte counts the bytes after it: 03 here, and 0x10 in the reading, which is 19 bytes
// long in all. The last two bytes are the sum of those before them: AB + CD + 03 + 5E = 01 D9.
const char* const kPoll = "AB CD 03 5E 01 D9";
const char* const kReading = "AB CD 10 02 31 20 31 32 2E 33 35 20 00 00 00 00 00 02 F4";

} // namespace

// The tests share one temporary folder, so each writes to a file name of its own. The folder goes
// when the object is destroyed.
class TestWireCapture : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Each chunk is one call of received(); the lines are what the file must then hold.
    void cutsReceivedBytesIntoFrames_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("lines");
        const QString reading = kReading;
        QTest::newRow("one frame in one read") << QStringList{reading} << QStringList{"in " + reading};
        // The first read ends between the two header bytes, so a lone AB must be held until the
        // next read.
        QTest::newRow("a frame in three reads")
            << QStringList{"AB", "CD 10 02 31 20 31 32", "2E 33 35 20 00 00 00 00 00 02 F4"}
            << QStringList{"in " + reading};
        QTest::newRow("two frames in one read")
            << QStringList{reading + " " + reading} << QStringList{"in " + reading, "in " + reading};
        QTest::newRow("noise before a frame")
            << QStringList{"13 37 " + reading} << QStringList{"in 13 37", "in " + reading};
        // The final AB may begin a frame, so it stays out of the noise line. Written with 13 37,
        // it would leave the next read without its header.
        QTest::newRow("noise that ends in a header byte")
            << QStringList{"13 37 AB", "CD 10 02 31 20 31 32 2E 33 35 20 00 00 00 00 00 02 F4"}
            << QStringList{"in 13 37", "in " + reading};
        // A header announcing 0x40 bytes, then a whole frame: the header was noise.
        QTest::newRow("a stray header") << QStringList{"AB CD 40 01 " + reading}
                                        << QStringList{"in AB CD 40 01", "in " + reading};
        // Sums are the driver's business: a frame of the right length is a frame.
        QTest::newRow("a frame with a bad sum")
            << QStringList{"AB CD 04 01 02 00 00"} << QStringList{"in AB CD 04 01 02 00 00"};
    }

    void cutsReceivedBytesIntoFrames()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, lines);
        WireCapture capture;
        // The row's tag names the file, so a tag must be unique and hold only characters that a
        // file name allows.
        const QString path = dir.filePath(QStringLiteral("%1.txt").arg(QTest::currentDataTag()));
        QString error;
        // The text "a test" must reach the file as a # line, or frames() would return it as a
        // frame.
        QVERIFY2(capture.streamTo(path, {"a test"}, &error), qPrintable(error));
        for (const QString& chunk : chunks) {
            const QByteArray bytes = hex(chunk.toLatin1());
            capture.received(bytes.constData(), bytes.size());
        }
        QCOMPARE(frames(path), lines);
        // Noise counts too: 13 37 before a reading makes two.
        QCOMPARE(capture.framesReceived(), qint64(lines.size()));
    }

    void anUnfinishedFrameGetsItsLineAtTheEnd()
    {
        WireCapture capture(10);
        const QByteArray half = hex("AB CD 10 02 31");
        // Five of the 19 announced bytes: the frame stays pending and is not kept until
        // flushPending() ends it.
        capture.received(half.constData(), half.size());
        QCOMPARE(capture.keptFrames(), 0);
        capture.flushPending();
        QCOMPARE(capture.keptFrames(), 1);
        const QString path = dir.filePath("unfinished.txt");
        QVERIFY(capture.save(path, {}, nullptr));
        QCOMPARE(frames(path), QStringList{"in AB CD 10 02 31"});
    }

    void linesHaveTimeDirectionAndBytes()
    {
        WireCapture::Frame f;
        f.utcMs = 1798976401123; // 2027-01-03 11:40:01.123 UTC
        // The offset is in seconds and shifts only the time shown: 11:40 UTC reads 12:40 at +3600
        // and 06:40 at -5 * 3600.
        f.offset = 3600;
        f.out = true;
        f.bytes = hex(kPoll);
        QCOMPARE(WireCapture::line(f), QStringLiteral("2027-01-03T12:40:01.123+01:00 out AB CD 03 5E 01 D9"));
        f.out = false;
        f.offset = -5 * 3600;
        QCOMPARE(WireCapture::line(f), QStringLiteral("2027-01-03T06:40:01.123-05:00 in AB CD 03 5E 01 D9"));
    }

    void keepsTheLastFramesAndSaysHowManyWent()
    {
        WireCapture capture(3);
        for (int i = 0; i < 5; ++i)
            capture.sent(hex(QByteArray("AB CD 03 4") + char('1' + i) + " 01 C5"));
        QCOMPARE(capture.keptFrames(), 3);
        QCOMPARE(capture.droppedFrames(), qint64(2));
        const QString path = dir.filePath("kept.txt");
        QString error;
        QVERIFY2(capture.save(path, WireCapture::header("meterview 2.00", "QM270C", "CH9329", "PATH", "S1"), &error),
                 qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // header() is static and cannot know the count, so save() adds the line on earlier frames.
        QCOMPARE(lines.mid(0, 6), (QList<QByteArray>{"# meterview wire capture", "# program: meterview 2.00",
                                                      "# model: QM270C", "# cable: CH9329 PATH", "# serial: S1",
                                                      "# earlier frames: 2 not kept"}));
        QCOMPARE(frames(path), (QStringList{"out AB CD 03 43 01 C5", "out AB CD 03 44 01 C5", "out AB CD 03 45 01 C5"}));
    }

    void aStreamedCaptureIsInTheFileAsItComes()
    {
        WireCapture capture; // keeps nothing in memory
        const QString path = dir.filePath("stream.txt");
        QVERIFY(capture.streamTo(path, {"meterview wire capture"}, nullptr));
        capture.sent(hex(kPoll));
        const QByteArray reading = hex(kReading);
        capture.received(reading.constData(), reading.size());
        // Read while the capture is still open: nothing waits in a buffer.
        QCOMPARE(frames(path), (QStringList{QStringLiteral("out ") + kPoll, QStringLiteral("in ") + kReading}));
        QCOMPARE(capture.keptFrames(), 0);
    }

    void aFileThatCannotBeWrittenIsAnError()
    {
        WireCapture capture(1);
        QString error;
        QVERIFY(!capture.streamTo(dir.filePath("no/such/folder/c.txt"), {}, &error));
        QVERIFY2(error.startsWith("cannot write the capture"), qPrintable(error));
        // Streaming has failed, yet the frame is still taken into memory, so save() has one to
        // write.
        capture.sent(hex(kPoll));
        QVERIFY(!capture.save(dir.filePath("no/such/folder/c.txt"), {}, &error));
        QVERIFY2(error.startsWith("cannot write the capture"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestWireCapture)
#include "tst_wirecapture.moc"
