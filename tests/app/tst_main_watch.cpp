// SPDX-License-Identifier: MIT
// The real program killed after a marker was put on its recording, then started again: the
// restored session brings the marker back into the Statistics dock and the table's tooltip. A
// probe plug-in inside the program presses M and reports what the window shows (watchprobe.cpp).
#include "childprocess.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using childprocess::binDir;
using childprocess::probeLines;

// The markers in the file, as "text" lines, and whether each lies within its session's readings.
struct Stored
{
    QStringList markers;
    // Stays true until a marker is older than the first reading of its own session. With no marker
    // it stays true as well, so it only means something once the markers list has been checked.
    bool withinReadings = true;
    // -1 marks a count that could not be read, which a comparison with 0 or 1 then rejects.
    int ended = -1;
};

// Each call opens its own read-only connection, so it can be polled while the program is still
// writing the file. A file that cannot be opened yields the defaults, and the caller simply tries
// again.
Stored readMarkers(const QString& path)
{
    Stored s;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return s;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    // For a session without readings min() is NULL, the comparison is NULL too, and
    // sqlite3_column_int() reads it as 0: such a marker counts as outside.
    sqlite3_prepare_v2(db,
                       "SELECT m.text, m.time_ms >= (SELECT min(time_ms) FROM readings r WHERE r.session = m.session)"
                       " FROM markers m ORDER BY m.id",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        s.markers << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        s.withinReadings = s.withinReadings && sqlite3_column_int(st, 1) == 1;
    }
    sqlite3_finalize(st);
    st = nullptr;
    // count(end_ms) skips NULL, so a session that was never ended adds nothing.
    sqlite3_prepare_v2(db, "SELECT count(end_ms) FROM sessions", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW)
        s.ended = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

} // namespace

class TestMainWatch : public QObject
{
    Q_OBJECT
private slots:
    // Two runs share one folder, one journal and the same arguments. Only MV_WPROBE differs, and
    // it tells the probe which part to play.
    void markerSurvivesAKill()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath("meterview");
        QVERIFY(QFile::copy(binDir() + "/meterview", program));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeUser);
        {
            QFile options(folder.filePath("options.xml"));
            QVERIFY(options.open(QIODevice::WriteOnly));
            options.write("<?xml version=\"1.0\"?>\n<options><SampleRate>0</SampleRate></options>\n");
        }
        const QString journalFile = folder.filePath("rec.sqlite");
        const QString out = folder.filePath("probe.txt");
        QProcessEnvironment env = childprocess::probeEnvironment("watchprobe", out, folder.path());
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        const QStringList args = {"--simulate=ch9329:fast", "--journal", journalFile};

        QProcess recorder;
        env.insert("MV_WPROBE", "record");
        // The process takes a copy of the environment, so the mode has to be inserted before this
        // call.
        recorder.setProcessEnvironment(env);
        recorder.setWorkingDirectory(folder.path());
        recorder.start(program, args);
        QVERIFY(recorder.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(probeLines(out, "marked").size(), 1, 30000);
        // On disk when the call returned; the kill leaves the session without its end.
        QTRY_COMPARE_WITH_TIMEOUT(readMarkers(journalFile).markers, QStringList{"probe marker"}, 10000);
        ::kill(pid_t(recorder.processId()), SIGKILL);
        QVERIFY(recorder.waitForFinished(10000));
        // CrashExit proves that the signal ended the program and not an orderly close, which could
        // have ended the session.
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);
        const Stored before = readMarkers(journalFile);
        QCOMPARE(before.ended, 0);
        QVERIFY(before.withinReadings);

        // Without this, lines left by the first run could satisfy the checks on the second.
        QFile::remove(out);
        QProcess restorer;
        env.insert("MV_WPROBE", "restore");
        restorer.setProcessEnvironment(env);
        restorer.setWorkingDirectory(folder.path());
        restorer.start(program, args);
        QVERIFY(restorer.waitForFinished(60000));
        QCOMPARE(restorer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(restorer.exitCode(), 0);

        QCOMPARE(probeLines(out, "question").size(), 1);
        // value(0) gives an empty string when the line is missing, which converts to 0 and fails
        // the check instead of reading past the list.
        QVERIFY(probeLines(out, "rows=").value(0).toInt() >= 5);
        const QStringList events = probeLines(out, "event=");
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.first().endsWith("  Marker  probe marker"), qPrintable(events.first()));
        const QStringList tips = probeLines(out, "tip=");
        QCOMPARE(tips.size(), 1);
        // Everything after the first tab is compared: "x\tMarker: probe marker" gives "Marker:
        // probe marker".
        QCOMPARE(tips.first().section('\t', 1), QString("Marker: probe marker"));
        QCOMPARE(readMarkers(journalFile).ended, 1);
    }
};

// No GUI application is needed here, as the windows belong to the child process.
QTEST_GUILESS_MAIN(TestMainWatch)
#include "tst_main_watch.moc"
