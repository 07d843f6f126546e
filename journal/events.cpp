// SPDX-License-Identifier: MIT
// Alarm events and markers in the journal: their tables, the upgrade of a file from before them,
// and their way through the writer's queue, so that they reach the file in order with the readings
// and go with them into a new file when the old one is replaced.
#include "journal.h"
#include "notes.h"
#include "schema.h"

#include "readingrecord.h"

#include <sqlite3.h>

#include <QStringList>

#include <cmath>
#include <mutex>

namespace journal {

// Keeps alarm events and markers beside a session's readings, and puts them into words for the
// exports. addEvent() and addMarker() copy the note into a NoteOp, queueNote() puts that in the
// writer's queue, and writeNote() passes a queued one to insertNote(). A marker for a session
// other than the current one skips the queue and is inserted at once. events() and markers() let
// the queue be committed first and then read through schema::readNotes(). The queue is filled
// under m_queueMutex, and these calls use the connection under m_dbMutex.
struct NoteOp
{
    bool isMarker = false;
    AlarmEvent event;
    Marker marker;
};

namespace schema {

// The session columns have no foreign key, so the trigger is what removes the notes of a deleted
// session. Both indexes begin with session and time_ms and, as any SQLite index, end in the row's
// id, which is the order readNotes() asks for.
const char* const notesSql =
    "CREATE TABLE events("
    " id INTEGER PRIMARY KEY, session INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL, utc_offset INTEGER NOT NULL,"
    " kind TEXT NOT NULL, rule TEXT NOT NULL, value REAL, unit TEXT NOT NULL);"
    "CREATE INDEX events_by_session ON events(session, time_ms);"
    "CREATE TABLE markers("
    " id INTEGER PRIMARY KEY, session INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL, utc_offset INTEGER NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX markers_by_session ON markers(session, time_ms);"
    "CREATE TRIGGER notes_go_with_their_session AFTER DELETE ON sessions BEGIN"
    " DELETE FROM events WHERE session = old.id;"
    " DELETE FROM markers WHERE session = old.id;"
    " END;";

// Compares the whole list as one string, so the names must come joined by commas in alphabetical
// order, and one object more or less gives false. Indexes and the trigger count too: an object
// added to notesSql must be added here.
bool knownTables(const QString& names, int version)
{
    if (version <= 1)
        return names == QLatin1String("readings,sessions");
    return names
           == QLatin1String("events,events_by_session,markers,markers_by_session,notes_go_with_their_session,"
                            "readings,sessions");
}

} // namespace schema

namespace {

// These words are stored in the kind column and found by position, so their order must follow
// AlarmEvent::Kind. Rows already written with a word that is changed here would be skipped by
// readNotes().
const char* const kindNames[] = {"fired", "cleared", "acknowledged"};

class Query
{
public:
    Query(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Query() { sqlite3_finalize(stmt); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    bool ok() const { return rc == SQLITE_OK; }
    void text(int index, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        // utf8 is gone when this method returns, before the statement runs, so SQLite has to make
        // its own copy.
        sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    QString text(int column) const
    {
        // The text is fetched before its length: sqlite3_column_bytes() then counts the bytes of
        // the UTF-8 form.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(p, sqlite3_column_bytes(stmt, column));
    }
    // Runs a statement that gives no rows: SQLITE_OK or the step's code.
    int run()
    {
        const int step = sqlite3_step(stmt);
        return step == SQLITE_DONE ? SQLITE_OK : step;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc;
};

QString numberText(double value)
{
    char buffer[record::numberLength + 1] = {};
    record::formatNumber(record::rounded(value), buffer);
    return QString::fromLatin1(buffer);
}

// Returns an SQLite code, SQLITE_OK when the row is in. The id is left out of both statements, so
// SQLite assigns it.
int insertNote(sqlite3* db, qint64 session, const NoteOp& note)
{
    if (note.isMarker) {
        Query q(db, "INSERT INTO markers(session, time_ms, utc_offset, text) VALUES(?,?,?,?)");
        if (!q.ok())
            return q.rc;
        sqlite3_bind_int64(q.stmt, 1, session);
        sqlite3_bind_int64(q.stmt, 2, note.marker.timeMs);
        sqlite3_bind_int(q.stmt, 3, note.marker.utcOffset);
        q.text(4, note.marker.text);
        return q.run();
    }
    Query q(db, "INSERT INTO events(session, time_ms, utc_offset, kind, rule, value, unit) VALUES(?,?,?,?,?,?,?)");
    if (!q.ok())
        return q.rc;
    const AlarmEvent& e = note.event;
    sqlite3_bind_int64(q.stmt, 1, session);
    sqlite3_bind_int64(q.stmt, 2, e.timeMs);
    sqlite3_bind_int(q.stmt, 3, e.utcOffset);
    sqlite3_bind_text(q.stmt, 4, AlarmEvent::kindName(e.kind), -1, SQLITE_STATIC);
    q.text(5, e.rule);
    // NaN and the infinities are stored as NULL, which readNotes() turns back into NaN.
    if (std::isfinite(e.value))
        sqlite3_bind_double(q.stmt, 6, e.value);
    else
        sqlite3_bind_null(q.stmt, 6);
    q.text(7, e.unit);
    return q.run();
}

std::shared_ptr<const NoteOp> markerNote(const Marker& marker)
{
    auto note = std::make_shared<NoteOp>();
    note->isMarker = true;
    note->marker = marker;
    note->marker.id = 0;
    note->marker.text = marker.text.left(Marker::maxTextLength);
    return note;
}

} // namespace

// A null list is skipped, and rows are appended to what a list already holds. On false a list may
// have got part of its rows. Notes of the same time come in the order of their ids.
bool schema::readNotes(sqlite3* db, qint64 session, QVector<AlarmEvent>* events, QVector<Marker>* markers)
{
    if (events) {
        Query q(db, "SELECT id, time_ms, utc_offset, kind, rule, value, unit FROM events"
                    " WHERE session = ?1 ORDER BY time_ms, id");
        if (!q.ok())
            return false;
        sqlite3_bind_int64(q.stmt, 1, session);
        int rc;
        while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
            AlarmEvent e;
            e.id = sqlite3_column_int64(q.stmt, 0);
            e.timeMs = sqlite3_column_int64(q.stmt, 1);
            e.utcOffset = sqlite3_column_int(q.stmt, 2);
            if (!AlarmEvent::kindFromName(q.text(3), &e.kind))
                continue; // a kind of a later version
            e.rule = q.text(4);
            e.value = sqlite3_column_type(q.stmt, 5) == SQLITE_NULL ? qQNaN() : sqlite3_column_double(q.stmt, 5);
            e.unit = q.text(6);
            events->append(e);
        }
        if (rc != SQLITE_DONE)
            return false;
    }
    if (markers) {
        Query q(db, "SELECT id, time_ms, utc_offset, text FROM markers WHERE session = ?1 ORDER BY time_ms, id");
        if (!q.ok())
            return false;
        sqlite3_bind_int64(q.stmt, 1, session);
        int rc;
        while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
            Marker m;
            m.id = sqlite3_column_int64(q.stmt, 0);
            m.timeMs = sqlite3_column_int64(q.stmt, 1);
            m.utcOffset = sqlite3_column_int(q.stmt, 2);
            m.text = q.text(3);
            markers->append(m);
        }
        if (rc != SQLITE_DONE)
            return false;
    }
    return true;
}

const char* AlarmEvent::kindName(Kind kind)
{
    return kindNames[int(kind)];
}

// Needs an exact match, case included; for an unknown name *kind is left as it was.
bool AlarmEvent::kindFromName(const QString& name, Kind* kind)
{
    for (int i = 0; i < 3; ++i) {
        if (name == QLatin1String(kindNames[i])) {
            *kind = Kind(i);
            return true;
        }
    }
    return false;
}

QString noteText(const AlarmEvent& event)
{
    static const char* const titles[] = {"Alarm fired", "Alarm cleared", "Alarm acknowledged"};
    QString text = QLatin1String(titles[int(event.kind)]) + QStringLiteral(": ") + event.rule;
    if (std::isfinite(event.value))
        text += QStringLiteral(" (%1%2)").arg(numberText(event.value),
                                             event.unit.isEmpty() ? QString() : QLatin1Char(' ') + event.unit);
    return text;
}

QString noteText(const Marker& marker)
{
    return QStringLiteral("Marker: ") + marker.text;
}

// A file from before events and markers gets their tables; the transaction makes a second
// program that opens it at the same moment find them made.
bool Journal::upgradeSchema()
{
    // Takes the write lock before the version is read, so another program's upgrade is either
    // complete by now or cannot start until this one ends.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite3_errcode(m_db));
    int version = 0;
    {
        Query q(m_db, "PRAGMA user_version");
        if (q.ok() && sqlite3_step(q.stmt) == SQLITE_ROW)
            version = sqlite3_column_int(q.stmt, 0);
    }
    // The tables are there already; nothing was changed, and the commit only gives the lock back.
    if (version >= schemaVersion) {
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        return true;
    }
    const QByteArray mark = "PRAGMA user_version = " + QByteArray::number(schemaVersion);
    if (sqlite3_exec(m_db, schema::notesSql, nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, mark.constData(), nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Read before the rollback, which would replace the connection's error code with its own.
        const int rc = sqlite3_errcode(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(rc);
    }
    return true;
}

int Journal::writeNote(qint64 session, const Op& op)
{
    return op.note ? insertNote(m_db, session, *op.note) : SQLITE_OK;
}

// The queue's lock is released before the connection's is taken, so this method never holds both.
// True says that the journal is still open after the commit was tried, not that the note is on
// disk.
bool Journal::queueNote(const std::shared_ptr<const NoteOp>& note)
{
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        if (!haveSession(q))
            return false;
        Op op;
        op.kind = Op::Note;
        op.session = m_session;
        op.note = note;
        m_queue.push_back(std::move(op));
    }
    // An event is rare and worth its commit: on disk now, not at the next batch. Held writes keep
    // it queued in order with the readings.
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (m_db)
        commitQueued();
    return m_db != nullptr;
}

bool Journal::addEvent(const AlarmEvent& event)
{
    auto note = std::make_shared<NoteOp>();
    note->event = event;
    note->event.id = 0;
    return queueNote(note);
}

bool Journal::addMarker(const Marker& marker)
{
    return queueNote(markerNote(marker));
}

bool Journal::addMarker(qint64 sessionId, const Marker& marker)
{
    // Session 0 stands for the current one. Its markers take the queue, as its readings may still
    // be waiting there.
    if (sessionId == 0 || sessionId == currentSession())
        return addMarker(marker);
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    {
        // Without a foreign key the insert would succeed for a deleted session too, and leave a
        // marker that the trigger never removes.
        Query exists(m_db, "SELECT 1 FROM sessions WHERE id = ?1");
        if (!exists.ok())
            return trouble(exists.rc);
        sqlite3_bind_int64(exists.stmt, 1, sessionId);
        if (sqlite3_step(exists.stmt) != SQLITE_ROW)
            return false;
    }
    const int rc = insertNote(m_db, sessionId, *markerNote(marker));
    return rc == SQLITE_OK || trouble(rc);
}

QVector<AlarmEvent> Journal::events(qint64 sessionId)
{
    QVector<AlarmEvent> list;
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return list;
    commitQueued(); // what is held stays queued; the file is read as it is
    // Checked again because the connection may be gone after commitQueued(); the list then stays
    // empty.
    if (m_db)
        schema::readNotes(m_db, sessionId, &list, nullptr);
    return list;
}

QVector<Marker> Journal::markers(qint64 sessionId)
{
    QVector<Marker> list;
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return list;
    commitQueued();
    if (m_db)
        schema::readNotes(m_db, sessionId, nullptr, &list);
    return list;
}

} // namespace journal
