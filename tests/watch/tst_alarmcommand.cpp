// SPDX-License-Identifier: MIT
// The alarm command: split without a shell, started with the reading in its environment, never
// waited for.
#include "alarmcommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using watch::AlarmContext;

namespace {

// The reading that all the started commands and the environment test use. Its values are spelled
// out again in environmentCarriesTheReading() and in the script's expected output, so a change
// here has to be made in both places.
AlarmContext batteryLow()
{
    AlarmContext c;
    c.event = QStringLiteral("fired");
    c.rule = QStringLiteral("below 3 V for 5s");
    // Together with the offset this shows whether the time is written in local time: 00:00:00.250
    // UTC plus 3600 s must come out as 01:00:00.250+01:00, milliseconds kept.
    c.utcMs = 1767225600250; // 2026-01-01 00:00:00.250 UTC
    c.utcOffset = 3600;
    c.value = 2.985;
    c.unit = QStringLiteral("V");
    c.function = QStringLiteral("DCV");
    c.display = QStringLiteral("2.985");
    return c;
}

// Waits for a file the started program writes, then for its contents to settle.
QByteArray waitForFile(const QString& path)
{
    QByteArray bytes;
    // Polls for up to 10 s, reading the whole file afresh at each try. A file that is absent or
    // lacks its closing "--" line counts as not ready, so a writer caught halfway is simply read
    // again.
    const bool written = QTest::qWaitFor([&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        bytes = f.readAll();
        return bytes.endsWith("--\n");
    }, 10000);
    // On a timeout the partial contents are dropped, so callers see either a complete file or an
    // empty array.
    return written ? bytes : QByteArray();
}

} // namespace

class TestAlarmCommand : public QObject
{
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("plain") << "notify-me now" << QStringList{"notify-me", "now"};
        QTest::newRow("spaces") << "  a\t b  " << QStringList{"a", "b"};
        QTest::newRow("double quotes") << "\"/opt/my tools/beep\" \"two words\"" << QStringList{"/opt/my tools/beep", "two words"};
        // Without the C++ escapes the line is a 'b\c': inside single quotes the backslash is an
        // ordinary character, whereas in double quotes it escapes the quote after it, as the next
        // row shows.
        QTest::newRow("single quotes keep backslashes") << "a 'b\\c'" << QStringList{"a", "b\\c"};
        QTest::newRow("escaped quote") << "a \"say \\\"hi\\\"\"" << QStringList{"a", "say \"hi\""};
        // Quotes make a word even with nothing between them; spaces alone, as in the blank row,
        // make none.
        QTest::newRow("empty quoted word") << "a ''" << QStringList{"a", ""};
        QTest::newRow("nothing expanded") << "echo $HOME `id` ; rm -rf x > y" << QStringList{"echo", "$HOME", "`id`", ";", "rm", "-rf", "x", ">", "y"};
        // An unclosed quote voids the whole line: the complete word "a" before it is not returned
        // either.
        QTest::newRow("unclosed quote") << "a \"b" << QStringList{};
        QTest::newRow("blank") << "   " << QStringList{};
    }

    void split()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(watch::splitCommand(line), words);
    }

    void environmentCarriesTheReading()
    {
        // Starting from an empty environment means that the values found below can only come from
        // the reading.
        const QProcessEnvironment env = watch::alarmEnvironment(batteryLow(), QProcessEnvironment());
        QCOMPARE(env.value("METERVIEW_EVENT"), QStringLiteral("fired"));
        QCOMPARE(env.value("METERVIEW_RULE"), QStringLiteral("below 3 V for 5s"));
        QCOMPARE(env.value("METERVIEW_TIME"), QStringLiteral("2026-01-01T01:00:00.250+01:00"));
        QCOMPARE(env.value("METERVIEW_VALUE"), QStringLiteral("2.985"));
        QCOMPARE(env.value("METERVIEW_UNIT"), QStringLiteral("V"));
        QCOMPARE(env.value("METERVIEW_FUNCTION"), QStringLiteral("DCV"));
        QCOMPARE(env.value("METERVIEW_DISPLAY"), QStringLiteral("2.985"));
    }

    // The program sees the variables, and its arguments arrive as written: a "$" or ";" in them
    // is not a shell's.
    void startsWithTheEnvironmentAndNoShell()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath("out.txt");
        const QString script = dir.filePath("record.sh");
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The first argument names the output and is shifted away, so only the later ones are
            // recorded. Sorting gives the variables a fixed order, and the final mv makes the
            // finished file appear under its real name in one step.
            f.write("#!/bin/sh\n"
                    "out=\"$1\"; shift\n"
                    "for a in \"$@\"; do echo \"arg:$a\"; done > \"$out.part\"\n"
                    "env | grep -E '^(METERVIEW_(EVENT|RULE|TIME|VALUE|UNIT|FUNCTION|DISPLAY)|MV_TEST_INHERITED)=' | sort >> \"$out.part\"\n"
                    "echo -- >> \"$out.part\"\n"
                    "mv \"$out.part\" \"$out\"\n");
            // Closed before it is started: Linux refuses to execute a file that is still open for
            // writing.
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // The program's own environment goes on to the command, the reading's on top of it.
        qputenv("MV_TEST_INHERITED", "yes");
        QString error;
        // Both paths are quoted so that a temporary directory with spaces stays one word. Passing
        // them in a single arg() call keeps a "%2" inside the first path from being replaced.
        const QString line = QStringLiteral("\"%1\" \"%2\" '$METERVIEW_RULE' \"a;b\"").arg(script, out);
        QVERIFY2(watch::startAlarmCommand(line, batteryLow(), &error), qPrintable(error));
        const QByteArray got = waitForFile(out);
        // Tells a command that never finished its file apart from one that wrote the wrong
        // contents.
        QVERIFY(!got.isEmpty());
        QCOMPARE(got, QByteArray("arg:$METERVIEW_RULE\n"
                                 "arg:a;b\n"
                                 "METERVIEW_DISPLAY=2.985\n"
                                 "METERVIEW_EVENT=fired\n"
                                 "METERVIEW_FUNCTION=DCV\n"
                                 "METERVIEW_RULE=below 3 V for 5s\n"
                                 "METERVIEW_TIME=2026-01-01T01:00:00.250+01:00\n"
                                 "METERVIEW_UNIT=V\n"
                                 "METERVIEW_VALUE=2.985\n"
                                 "MV_TEST_INHERITED=yes\n"
                                 "--\n"));
    }

    // The call returns while the command still runs: this one waits for the test to let it go.
    // A program that does not exist, or no program at all, is said.
    void neverWaitsAndSaysWhatFailed()
    {
        QTemporaryDir dir;
        const QString release = dir.filePath("release");
        const QString done = dir.filePath("done");
        QString error;
        // Here the line itself names a shell. The single quotes hand the loop over as one word
        // with its double quotes and "$" intact, and sh -c takes the two words after it as $0
        // (release) and $1 (done).
        QVERIFY(watch::startAlarmCommand(
            QStringLiteral("/bin/sh -c 'while [ ! -e \"$0\" ]; do sleep 0.01; done; echo -- > \"$1\"' \"%1\" \"%2\"")
                .arg(release, done),
            batteryLow(), &error));
        // The loop cannot end before the release file exists, and that is created only below. A
        // call that waited for the command would hang here instead of returning.
        QVERIFY(!QFile::exists(done));
        // Opening for writing creates the file; the loop tests only that it exists, so it can stay
        // empty.
        QFile r(release);
        QVERIFY(r.open(QIODevice::WriteOnly));
        r.close();
        // Also keeps the temporary directory in place until the command has written its file
        // there.
        QCOMPARE(waitForFile(done), QByteArray("--\n"));

        QVERIFY(!watch::startAlarmCommand(QStringLiteral("/nonexistent/alarm-program"), batteryLow(), &error));
        QVERIFY2(error.contains("/nonexistent/alarm-program"), qPrintable(error));
        // The unclosed quote splits into no words, so there is no program to start and the error
        // says that instead of naming a path.
        QVERIFY(!watch::startAlarmCommand(QStringLiteral("\"unclosed"), batteryLow(), &error));
        QVERIFY2(error.contains("names no program"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestAlarmCommand)
#include "tst_alarmcommand.moc"
