// SPDX-License-Identifier: MIT
// Standard error of meterview-log: escaped device strings, the status line kept apart from the
// lines above it, and every line whole while several threads log at once.
#include <QtTest>

#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "statusline.h"

using cli::StatusLine;

namespace {

// Everything written to a FILE so far.
QByteArray contents(std::FILE* file)
{
    // A stream that was written to must be flushed or repositioned before it is read. The rewind
    // also makes the result start at the first byte, whatever was written last.
    std::fflush(file);
    std::rewind(file);
    QByteArray all;
    char chunk[4096];
    size_t n;
    // Appends by the count fread returns, so a NUL byte does not cut the result short. A count of
    // 0 ends the loop at the end of the file.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        all.append(chunk, int(n));
    return all;
}

// A pseudo-terminal pair, whose slave end passes for a real terminal. The descriptors start at -1
// so that a test can tell from slave >= 0 whether openpty succeeded; both ends are closed with the
// object.
struct Pty
{
    int master = -1, slave = -1;
    Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

} // namespace

// Most tests let a StatusLine write into a temporary file and compare the exact bytes. The first
// constructor flag asks for quiet, the second says whether the output counts as a terminal. In the
// expected bytes, \r\x1b[K returns to the first column and erases to the end of the line, which is
// how a standing status line is removed before anything else is written.
class TestStatusLine : public QObject
{
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void statusLineStaysBelowTheEvents();
    void noStatusLineOffATerminal();
    void quietKeepsOnlyErrors();
    void linesStayWholeAcrossThreads();
    void statusLineOnlyWhereReadingsCannotMix();
};

void TestStatusLine::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("SIM00001") << QStringLiteral("SIM00001");
    // Backslashes are not doubled. That keeps device paths readable, and it is also why escaping a
    // second time changes nothing.
    QTest::newRow("path keeps its backslashes")
        << QStringLiteral("\\\\?\\HID#VID_10C4&PID_EA80#7&0&0000") << QStringLiteral("\\\\?\\HID#VID_10C4&PID_EA80#7&0&0000");
    QTest::newRow("colour sequence") << QStringLiteral("\x1b[31mred\x1b[0m") << QStringLiteral("\\x1b[31mred\\x1b[0m");
    QTest::newRow("title sequence") << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
    QTest::newRow("tab, newline, return") << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\\tb\\nc\\rd");
    // The length 4 is given because the text holds a NUL, at which a plain C string would end
    // after the "a".
    QTest::newRow("NUL and DEL") << QString::fromLatin1("a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7f");
    // U+009B is the one-character form of ESC [, so a filter that looked only for ESC would let
    // this sequence through.
    QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + QStringLiteral("2J") << QStringLiteral("\\x9b2J");
    // This character would make a terminal that honours it show the following letters in reverse
    // order.
    QTest::newRow("bidirectional override") << QString(QChar(0x202e)) + QStringLiteral("cba")
                                            << QStringLiteral("\\u202ecba");
    QTest::newRow("line separator") << QString(QChar(0x2028)) << QStringLiteral("\\u2028");
    // A lone surrogate has no valid UTF-8 form, so it is escaped. The whole pair of U+1F50B in the
    // next row is an ordinary symbol and stays.
    QTest::newRow("half a surrogate pair") << QString(QChar(0xd800)) + QStringLiteral("x")
                                           << QStringLiteral("\\ud800x");
    QTest::newRow("letters and symbols stay") << QStringLiteral("12.34 KΩ ℃ µA 表 \U0001F50B")
                                              << QStringLiteral("12.34 KΩ ℃ µA 表 \U0001F50B");
}

void TestStatusLine::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(cli::printable(text), shown);
    // Escaping what is escaped already changes nothing.
    QCOMPARE(cli::printable(shown), shown);

    // Every line on standard error goes out escaped: events, errors, messages, the status line.
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    {
        // The object is gone before the file is read, so the comparison also shows that its
        // destructor adds nothing after the status text.
        StatusLine line(false, true, out);
        line.event(text);
        line.error(text);
        line.message(text);
        line.status(text);
    }
    // Events and errors carry the program's name, messages do not, and these three end in a
    // newline. The status comes last, behind an erasure and without a newline, so that it can be
    // overwritten in place.
    const QString expected = QStringLiteral("meterview-log: %1\nmeterview-log: %1\n%1\n\r\x1b[K%1").arg(shown);
    QCOMPARE(QString::fromUtf8(contents(out)), expected);
    std::fclose(out);
}

// "lost" arrives while "1 readings" is standing: the status is erased, the event printed with its
// newline, and the old status drawn again below it. After clear() nothing is standing, so
// "stopped" goes out with no erasure in front.
void TestStatusLine::statusLineStaysBelowTheEvents()
{
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    StatusLine line(false, true, out);
    line.event(QStringLiteral("connected"));
    line.status(QStringLiteral("1 readings"));
    line.event(QStringLiteral("lost"));
    line.status(QStringLiteral("2 readings"));
    line.clear();
    line.event(QStringLiteral("stopped"));
    QCOMPARE(contents(out), QByteArray("meterview-log: connected\n"
                                       "\r\x1b[K1 readings"
                                       "\r\x1b[Kmeterview-log: lost\n\r\x1b[K1 readings"
                                       "\r\x1b[K2 readings"
                                       "\r\x1b[K"
                                       "meterview-log: stopped\n"));
    std::fclose(out);
}

// Off a terminal both status() and clear() write nothing, so a redirected log holds no escape
// sequences.
void TestStatusLine::noStatusLineOffATerminal()
{
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    StatusLine line(false, false, out);
    line.status(QStringLiteral("1 readings"));
    line.event(QStringLiteral("connected"));
    line.clear();
    QCOMPARE(contents(out), QByteArray("meterview-log: connected\n"));
    std::fclose(out);
}

void TestStatusLine::quietKeepsOnlyErrors()
{
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    StatusLine line(true, true, out);
    // Quiet wins over the terminal flag: terminal() is false although the constructor was given
    // true.
    QVERIFY(!line.terminal());
    line.event(QStringLiteral("connected"));
    line.status(QStringLiteral("1 readings"));
    line.error(QStringLiteral("lost the cable"));
    QCOMPARE(contents(out), QByteArray("meterview-log: lost the cable\n"));
    std::fclose(out);
}

void TestStatusLine::linesStayWholeAcrossThreads()
{
    // Qt logs from the device's worker, the pacing thread and the journal's writer while the main
    // thread redraws the status line.
    std::FILE* out = std::tmpfile();
    QVERIFY(out);
    // Being a const int with a constant initialiser, it can be read in the lambda below without a
    // capture.
    const int perThread = 400;
    {
        StatusLine line(false, true, out);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            // The number t is copied because the loop goes on changing it, while line is shared by
            // reference and must live until the threads are joined.
            threads.emplace_back([&line, t] {
                for (int i = 0; i < perThread; ++i)
                    line.message(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            });
        }
        for (int i = 0; i < perThread; ++i)
            line.status(QStringLiteral("%1 readings").arg(i));
        // The joins come before clear() and the end of the block, so no thread is still writing
        // when the status is erased and the object destroyed.
        for (std::thread& t : threads)
            t.join();
        line.clear();
    }
    // Each line: status lines erased and redrawn, then a whole message after the last erasure.
    const QList<QByteArray> lines = contents(out).split('\n');
    int messages[3] = {0, 0, 0};
    for (const QByteArray& raw : lines) {
        const int erased = raw.lastIndexOf("\r\x1b[K");
        const QByteArray l = erased < 0 ? raw : raw.mid(erased + 4);
        if (l.isEmpty() || l.endsWith(" readings"))
            continue;
        const QList<QByteArray> words = l.split(' ');
        QVERIFY2(words.size() == 4 && words[0] == "thread" && words[2] == "line", l.constData());
        const int t = words[1].toInt();
        // The threads may interleave freely, but within one thread the numbers must run 0, 1, 2
        // and so on, so the count so far is also the next number expected.
        QCOMPARE(words[3].toInt(), messages[t]); // in order, none lost, none torn
        ++messages[t];
    }
    // Catches messages missing from the end of a thread's run, which the order check above cannot
    // notice.
    for (int count : messages)
        QCOMPARE(count, perThread);
    std::fclose(out);
}

// The arguments are the descriptor for standard error, the one for standard output, and whether
// readings go to standard output.
void TestStatusLine::statusLineOnlyWhereReadingsCannotMix()
{
    Pty terminal, other;
    QVERIFY(terminal.slave >= 0 && other.slave >= 0);
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    // Readings on the same terminal: no status line in front of them.
    QVERIFY(!cli::statusLineFits(terminal.slave, terminal.slave, true));
    // Opening the terminal by name gives a second descriptor with another number, so comparing
    // descriptor numbers alone would miss the match. O_NOCTTY keeps the terminal from becoming
    // this process's controlling one.
    const int again = ::open(ttyname(terminal.slave), O_WRONLY | O_NOCTTY);
    QVERIFY(again >= 0);
    QVERIFY(!cli::statusLineFits(terminal.slave, again, true)); // the same terminal, opened twice
    ::close(again);
    // Readings into a file or a pipe, on another terminal, or none on standard output.
    QVERIFY(cli::statusLineFits(terminal.slave, pipeFds[1], true));
    QVERIFY(cli::statusLineFits(terminal.slave, other.slave, true));
    // The same terminal as in the first check, but with no readings on it there is nothing the
    // status line could mix with.
    QVERIFY(cli::statusLineFits(terminal.slave, terminal.slave, false));
    // Standard error no terminal: never.
    QVERIFY(!cli::statusLineFits(pipeFds[1], terminal.slave, false));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Needs only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
