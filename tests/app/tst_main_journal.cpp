// SPDX-License-Identifier: MIT
// The real program killed while it records from a fast simulated cable, then started again:
// the restore question, and Yes brings back exactly what the journal holds, which in turn holds
// everything the table showed a moment before the kill. A probe plug-in inside the program
// reports the table (journalprobe.cpp).
#include "childprocess.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using childprocess::binDir;
using childprocess::probeLines;

// The rows of the journal's sessions, as the table shows them (Date/Time, Function, Range,
// Value, Unit), and the sessions' ends.
struct Journaled
{
    QStringList rows;
    int sessions = 0;
    int ended = 0;
};

Journaled readJournal(const QString& path)
{
    Journaled j;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return j;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT time_ms, function, range, text, unit FROM readings ORDER BY session, seq", -1,
                       &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells;
        cells << QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(st, 0)).toString("yyyy-MM-dd hh:mm:ss");
        for (int c = 1; c <= 4; ++c)
            cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
        j.rows << cells.join('\t');
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT count(*), count(end_ms) FROM sessions", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) {
        j.sessions = sqlite3_column_int(st, 0);
        j.ended = sqlite3_column_int(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return j;
}

} // namespace

class TestMainJournal : public QObject
{
    Q_OBJECT
private slots:
    void killedWhileRecordingThenRestored()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath("meterview");
        QVERIFY(QFile::copy(binDir() + "/meterview", program));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeUser);
        {
            // every reply recorded, so the table grows quickly
            QFile options(folder.filePath("options.xml"));
            QVERIFY(options.open(QIODevice::WriteOnly));
            options.write("<?xml version=\"1.0\"?>\n<options><SampleRate>0</SampleRate></options>\n");
        }
        const QString journalFile = folder.filePath("rec.sqlite");
        const QString out = folder.filePath("probe.txt");
        QProcessEnvironment env = childprocess::probeEnvironment("journalprobe", out, folder.path());
        const QStringList args = {"--simulate=ch9329:fast", "--journal", journalFile};

        QProcess recorder;
        env.insert("MV_JPROBE", "record");
        recorder.setProcessEnvironment(env);
        recorder.setWorkingDirectory(folder.path());
        recorder.start(program, args);
        QVERIFY(recorder.waitForStarted());
        // the table as it was, once it has a good number of rows
        QStringList shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = probeLines(out, "row=")).size() >= 40, 30000);
        // the journal catches up with it (a commit a second), and the table goes on growing
        QTRY_VERIFY_WITH_TIMEOUT(readJournal(journalFile).rows.size() >= shown.size(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(probeLines(out, "row=").size() > shown.size(), 10000);
        ::kill(pid_t(recorder.processId()), SIGKILL);
        QVERIFY(recorder.waitForFinished(10000));
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        const Journaled before = readJournal(journalFile);
        QCOMPARE(before.sessions, 1);
        QCOMPARE(before.ended, 0);
        QVERIFY(before.rows.size() >= shown.size());
        QCOMPARE(before.rows.mid(0, shown.size()), shown);

        QFile::remove(out);
        QProcess restorer;
        env.insert("MV_JPROBE", "restore");
        restorer.setProcessEnvironment(env);
        restorer.setWorkingDirectory(folder.path());
        restorer.start(program, args);
        QVERIFY(restorer.waitForFinished(60000));
        QCOMPARE(restorer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(restorer.exitCode(), 0);

        const QStringList question = probeLines(out, "question=");
        QCOMPARE(question.size(), 1);
        const QString first = before.rows.first().section('\t', 0, 0);
        const QString last = before.rows.last().section('\t', 0, 0);
        QCOMPARE(question.first(), QStringLiteral("meterview was not closed properly. Restore the %1 readings "
                                                  "recorded from %2 to %3?")
                                       .arg(before.rows.size())
                                       .arg(first, last));
        QCOMPARE(probeLines(out, "row="), before.rows);
        // answered, the session is ended; nothing new was recorded
        const Journaled after = readJournal(journalFile);
        QCOMPARE(after.sessions, 1);
        QCOMPARE(after.ended, 1);
        QCOMPARE(after.rows, before.rows);
    }
};

QTEST_GUILESS_MAIN(TestMainJournal)
#include "tst_main_journal.moc"
