// SPDX-License-Identifier: MIT
// Alarm events and markers in the journal: stored with their session, read back in order,
// on disk when the call returns (a kill right after keeps them), held with the readings while the
// file cannot grow, deleted with their session, and a file of the first version upgraded in place.
#include "journalfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using fixture::Raw;
using journal::AlarmEvent;
using journal::Journal;
using journal::Marker;

namespace {

// An event one hour east of UTC (3600 seconds) and in volts unless the caller changes it. NaN for
// the value makes an event without one, as the acknowledgements here are.
AlarmEvent alarm(AlarmEvent::Kind kind, qint64 timeMs, double value, const QString& rule = QStringLiteral("below 3.0 V for 5s"))
{
    AlarmEvent e;
    e.kind = kind;
    e.timeMs = timeMs;
    e.utcOffset = 3600;
    e.rule = rule;
    e.value = value;
    e.unit = QStringLiteral("V");
    return e;
}

// The offset of two hours west differs from the one alarm() gives, so a marker read back with an
// event's offset would show.
Marker marker(qint64 timeMs, const QString& text)
{
    Marker m;
    m.timeMs = timeMs;
    m.utcOffset = -7200;
    m.text = text;
    return m;
}

// The first version's tables, as a file of that version has them.
const char* const firstVersion =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE sessions(id INTEGER PRIMARY KEY, start_ms INTEGER NOT NULL, start_offset INTEGER NOT NULL,"
    " end_ms INTEGER, ended_cleanly INTEGER NOT NULL DEFAULT 0, readings INTEGER NOT NULL DEFAULT 0, function TEXT,"
    " model TEXT NOT NULL DEFAULT '', cable TEXT NOT NULL DEFAULT '', device_path TEXT NOT NULL DEFAULT '',"
    " serial TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE readings(session INTEGER NOT NULL, seq INTEGER NOT NULL, time_ms INTEGER NOT NULL,"
    " utc_offset INTEGER NOT NULL, value REAL, base_value REAL, text TEXT NOT NULL, unit TEXT NOT NULL,"
    " range TEXT NOT NULL, function TEXT NOT NULL, overload INTEGER NOT NULL, mode INTEGER NOT NULL,"
    " max_min TEXT NOT NULL, peak TEXT NOT NULL, coupling TEXT NOT NULL, hold INTEGER NOT NULL,"
    " rel INTEGER NOT NULL, flag_b3 INTEGER NOT NULL, manual_range INTEGER NOT NULL, low_battery INTEGER NOT NULL,"
    " flag_b0 INTEGER NOT NULL, PRIMARY KEY(session, seq)) WITHOUT ROWID;"
    "INSERT INTO sessions(id, start_ms, start_offset, end_ms, ended_cleanly, readings, function, model)"
    " VALUES(1, 1765000000000, 3600, 1765000001000, 1, 2, 'DCV', 'QM270C');"
    "INSERT INTO readings VALUES(1, 1, 1765000000000, 3600, 4.2, 4.2, '4.200', 'V', '6', 'DCV', 0, 514, '', '', '',"
    " 0, 0, 0, 0, 0, 0);"
    "INSERT INTO readings VALUES(1, 2, 1765000000500, 3600, 4.1, 4.1, '4.100', 'V', '6', 'DCV', 0, 514, '', '', '',"
    " 0, 0, 0, 0, 0, 0);"
    "PRAGMA user_version = 1;";

// In a process of its own: an event and a marker, then killed before the writer's next batch.
int childKilledAfterNotes(const QString& path)
{
    // The exit codes tell which step failed: 1 for opening, 2 for a refused note, 3 if the kill
    // did not happen. The parent accepts none of them and expects -1.
    Journal j;
    if (!j.open(path) || j.beginSession({}) == 0)
        return 1;
    // No flush follows, so these readings may still be waiting in memory when the event is added.
    // The parent later counts all three, which holds only if the event's commit takes them along.
    for (int i = 0; i < 3; ++i)
        j.append(fixture::reading(i));
    if (!j.addEvent(alarm(AlarmEvent::Kind::Fired, 1765000000500, 2.95))
        || !j.addMarker(marker(1765000000600, QStringLiteral("probe moved"))))
        return 2;
    // SIGKILL cannot be caught, so no destructor runs and nothing gets closed or flushed. Only
    // what was committed when addEvent and addMarker returned can be found afterwards.
    raise(SIGKILL);
    return 3;
}

// While the file cannot grow, an event waits in memory with the readings and reaches the file
// with them, in order, once it can.
int childHeld(const QString& path)
{
    // A write past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the journal can handle.
    signal(SIGXFSZ, SIG_IGN);
    Journal::firstRetryMs = 20;
    Journal j;
    const qint64 session = j.open(path) ? j.beginSession({}) : 0;
    if (session == 0)
        return 1;
    // One reading goes through to the file first, so the sizes measured next are those of a
    // journal already in use.
    j.append(fixture::reading(0));
    if (!j.flush())
        return 2;
    // The limit holds for each file by itself, not for their sum. With 40 KiB in the database and
    // 60 KiB in the log it would be 164 KiB, so either file still has some room. Only the soft
    // limit is lowered: the hard one stays unlimited, or the process could not raise it again
    // without privileges.
    const rlimit low{rlim_t(QFileInfo(path).size() + QFileInfo(path + "-wal").size() + 64 * 1024), RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &low) != 0)
        return 3;
    bool ok = true;
    // Reading 0 is already stored, so next is both the index of the next reading and the number
    // appended so far. After three rounds it is 601, for readings 0 to 600.
    int next = 1;
    // Stops at the first flush that fails. If 20000 readings all fit under the limit, ok stays
    // true and the child gives up with 4.
    for (int round = 0; round < 100 && ok; ++round) {
        for (int i = 0; i < 200; ++i)
            j.append(fixture::reading(next++));
        ok = j.flush();
    }
    if (ok || j.holdReason().isEmpty())
        return 4;
    // The time is that of a reading never appended, so the event lies after all the held ones.
    // True means here that the journal has taken the event over, not that it is on disk.
    if (!j.addEvent(alarm(AlarmEvent::Kind::Cleared, fixture::reading(next).timeMs, 3.1)))
        return 5; // held, not refused
    // With the limit gone, a single flush has to bring the whole backlog to the file.
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &none) != 0 || !j.flush())
        return 6;
    // Exactly one event: neither lost while held nor written twice by the retries.
    const QVector<AlarmEvent> events = j.events(session);
    if (events.size() != 1 || events.first().kind != AlarmEvent::Kind::Cleared)
        return 7;
    // The session's count equals next only if no held reading was dropped.
    if (!j.endSession() || j.session(session).readings != next)
        return 8;
    return 0;
}

} // namespace

// Each test works on a file of its own name, so none depends on what another left behind. The two
// that need a kill or a size limit run their journal in a child process through fixture::inChild
// and judge it by its exit code and its file.
class TestJournalNotes : public QObject
{
    Q_OBJECT
private slots:
    void storedWithTheirSession();
    void survivesAKill();
    void heldWithTheReadings();
    void deletedWithTheirSession();
    void markerOnAnotherSession();
    void firstVersionIsUpgraded_data();
    void firstVersionIsUpgraded();

private:
    QTemporaryDir dir;
};

void TestJournalNotes::storedWithTheirSession()
{
    const QString path = dir.filePath(QStringLiteral("notes.sqlite"));
    // Declared outside the block because the sessions are looked up again after the first journal
    // is gone.
    qint64 first = 0, second = 0;
    {
        Journal j;
        j.setRetention({0, 0});
        QVERIFY(j.open(path));
        // The first note starts a session of its own, as a reading would.
        QVERIFY(j.addMarker(marker(1765000000000, QStringLiteral("start, \"quoted\""))));
        first = j.currentSession();
        QVERIFY(first != 0);
        QVERIFY(j.append(fixture::reading(0)));
        // Added out of time order: read back by time, ties in the order added.
        QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Cleared, 1765000009000, 3.04)));
        QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Fired, 1765000005000, 2.95)));
        // Same time as the Cleared event but added after it, so it must come back behind it.
        // Without value and unit, its note text ends at the rule, with no brackets.
        AlarmEvent ack = alarm(AlarmEvent::Kind::Acknowledged, 1765000009000, qQNaN());
        ack.unit.clear();
        QVERIFY(j.addEvent(ack));
        // A text of 300 characters must come back with Marker::maxTextLength of them.
        QVERIFY(j.addMarker(marker(1765000007000, QString(300, QLatin1Char('x')))));
        // Starting a session makes it the current one, so the next event belongs to it and not to
        // the first.
        second = j.beginSession({});
        QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Fired, 1765000100000, 1.6, QStringLiteral("above 1.5 A"))));
        QVERIFY(j.endSession());
    }
    // A second journal on the same path, so what is compared comes from the file and not from the
    // first one's memory.
    Journal j;
    QVERIFY(j.open(path));
    const QVector<AlarmEvent> events = j.events(first);
    QCOMPARE(events.size(), 3);
    QCOMPARE(events[0].kind, AlarmEvent::Kind::Fired);
    QCOMPARE(events[0].timeMs, qint64(1765000005000));
    QCOMPARE(events[0].utcOffset, 3600);
    QCOMPARE(events[0].rule, QStringLiteral("below 3.0 V for 5s"));
    QCOMPARE(events[0].value, 2.95);
    QCOMPARE(events[0].unit, QStringLiteral("V"));
    QCOMPARE(events[1].kind, AlarmEvent::Kind::Cleared);
    QCOMPARE(events[2].kind, AlarmEvent::Kind::Acknowledged);
    // NaN is not equal to itself, so a plain comparison would not do.
    QVERIFY(std::isnan(events[2].value));
    QVERIFY(events[0].id > 0 && events[1].id != events[0].id);
    QCOMPARE(journal::noteText(events[0]), QStringLiteral("Alarm fired: below 3.0 V for 5s (2.95 V)"));
    QCOMPARE(journal::noteText(events[2]), QStringLiteral("Alarm acknowledged: below 3.0 V for 5s"));

    const QVector<Marker> markers = j.markers(first);
    QCOMPARE(markers.size(), 2);
    QCOMPARE(markers[0].text, QStringLiteral("start, \"quoted\""));
    QCOMPARE(markers[0].utcOffset, -7200);
    QCOMPARE(markers[1].timeMs, qint64(1765000007000));
    QCOMPARE(markers[1].text.size(), Marker::maxTextLength);

    const QVector<AlarmEvent> later = j.events(second);
    QCOMPARE(later.size(), 1);
    QCOMPARE(later[0].rule, QStringLiteral("above 1.5 A"));
    QVERIFY(j.markers(second).isEmpty());
}

void TestJournalNotes::survivesAKill()
{
    const QString path = dir.filePath(QStringLiteral("killed.sqlite"));
    // The child ends by the signal and not by returning, which inChild reports as -1.
    QCOMPARE(fixture::inChild("killed", path), -1);
    Journal j;
    QVERIFY(j.open(path));
    // The child never reached endSession, so its session is still listed as unfinished.
    const QVector<journal::Session> left = j.unfinishedSessions();
    QCOMPARE(left.size(), 1);
    // the readings before the event went with it, in the same commit
    QCOMPARE(left.first().readings, qint64(3));
    const QVector<AlarmEvent> events = j.events(left.first().id);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value, 2.95);
    const QVector<Marker> markers = j.markers(left.first().id);
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers.first().text, QStringLiteral("probe moved"));
    // restored: ended at its last reading, its notes still there and in its export, on its last row
    QVERIFY(j.markEnded(left.first().id));
    QCOMPARE(j.events(left.first().id).size(), 1);
    const QString csv = dir.filePath(QStringLiteral("killed.csv"));
    QString error;
    QVERIFY2(j.exportSession(left.first().id, journal::Format::Csv, csv, {}, &error), qPrintable(error));
    const QList<QByteArray> lines = fixture::contents(csv).split('\n');
    QCOMPARE(lines.size(), 5); // the header, three rows, the end
    // Rows end in CR LF, and splitting at the line feed leaves the carriage return. Both notes
    // share the third reading's row, the event first because it is 100 ms earlier.
    QVERIFY2(lines[3].endsWith(",Alarm fired: below 3.0 V for 5s (2.95 V); Marker: probe moved\r"),
             lines[3].constData());
}

// The size limit, the ignored signal and the retry time hold for a whole process, so the test has
// to run in a child. Codes 1 to 8 name the step that failed.
void TestJournalNotes::heldWithTheReadings()
{
    const QString path = dir.filePath(QStringLiteral("held.sqlite"));
    QCOMPARE(fixture::inChild("held", path), 0);
}

void TestJournalNotes::deletedWithTheirSession()
{
    const QString path = dir.filePath(QStringLiteral("deleted.sqlite"));
    Journal j;
    j.setRetention({0, 0});
    QVERIFY(j.open(path));
    const qint64 gone = j.beginSession({});
    QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Fired, 1, 2.0)));
    QVERIFY(j.addMarker(marker(2, QStringLiteral("a"))));
    // Beginning this session also means that the one deleted below is no longer the current one.
    const qint64 kept = j.beginSession({});
    QVERIFY(j.addMarker(marker(3, QStringLiteral("b"))));
    QVERIFY(j.endSession());
    QVERIFY(j.deleteSession(gone));
    QVERIFY(j.events(gone).isEmpty());
    QVERIFY(j.markers(gone).isEmpty());
    QCOMPARE(j.markers(kept).size(), 1);
    j.close();
    Raw raw(path);
    // Counted over the whole table, past the journal's own queries, so rows left behind without a
    // session would show too.
    QCOMPARE(raw.number("SELECT count(*) FROM events"), qint64(0));
    QCOMPARE(raw.number("SELECT count(*) FROM markers"), qint64(1));
}

void TestJournalNotes::markerOnAnotherSession()
{
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    const qint64 old = j.beginSession({});
    QVERIFY(j.append(fixture::reading(0)));
    const qint64 now = j.beginSession({});
    QVERIFY(j.addMarker(old, marker(5, QStringLiteral("looked at later"))));
    // An id that no session has: the marker is refused, not put on the current session.
    QVERIFY(!j.addMarker(now + 100, marker(6, QStringLiteral("nowhere"))));
    QCOMPARE(j.markers(old).size(), 1);
    QVERIFY(j.markers(now).isEmpty());
    // Adding to an older session does not switch the journal back to it.
    QCOMPARE(j.currentSession(), now);
}

void TestJournalNotes::firstVersionIsUpgraded_data()
{
    // Whether the file carries the journal's application_id. Without it the value stays at
    // SQLite's default of 0, and the file must be recognised all the same.
    QTest::addColumn<bool>("marked");
    QTest::newRow("marked") << true;
    QTest::newRow("from before the mark") << false;
}

// A file of the first version opens, keeps its sessions and readings, and takes events from then on.
void TestJournalNotes::firstVersionIsUpgraded()
{
    QFETCH(bool, marked);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("v1.sqlite"));
    {
        Raw raw(path);
        QVERIFY(raw.exec(firstVersion));
        if (marked)
            QVERIFY(raw.exec(QByteArray("PRAGMA application_id = " + QByteArray::number(Journal::applicationId))
                                 .constData()));
    }
    {
        Journal j;
        j.setRetention({0, 0}); // the file's session is old
        QVERIFY2(j.open(path), qPrintable(j.errorText()));
        QVERIFY(j.openNote().isEmpty()); // taken as it is, not set aside
        QCOMPARE(j.sessions().size(), 1);
        QCOMPARE(fixture::readAll(j, 1).size(), 2);
        QVERIFY(j.events(1).isEmpty());
        QVERIFY(j.addMarker(1, marker(1765000000200, QStringLiteral("old session"))));
        // No session is open, so the event starts one. It gets id 2, after the old file's 1, and
        // the raw counts below rely on that.
        QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Fired, 1765000002000, 2.5)));
        QVERIFY(j.endSession());
    }
    QVERIFY(QDir(here.path()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    Raw raw(path);
    QCOMPARE(raw.number("PRAGMA user_version"), qint64(Journal::schemaVersion));
    QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    QCOMPARE(raw.number("SELECT count(*) FROM markers WHERE session = 1"), qint64(1));
    QCOMPARE(raw.number("SELECT count(*) FROM events WHERE session = 2"), qint64(1));
    QCOMPARE(raw.number("SELECT count(*) FROM readings WHERE session = 1"), qint64(2));
    // and it opens again as a file of the new version
    Journal again;
    QVERIFY2(again.open(path), qPrintable(again.errorText()));
    QCOMPARE(again.sessions().size(), 2);
}

// The test program is also its own child: the environment variable picks one of the two child
// roles, and without it the tests run. The choice comes before the test object exists, so a child
// runs no tests.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv("MV_JOURNAL_CHILD");
    const QString path = QString::fromLocal8Bit(qgetenv("MV_JOURNAL_PATH"));
    if (child == "killed")
        return childKilledAfterNotes(path);
    if (child == "held")
        return childHeld(path);
    TestJournalNotes test;
    // QTEST_MAIN would do this by itself; a main written by hand has to tell Qt Test where the
    // sources are.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journal_notes.moc"
