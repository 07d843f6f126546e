// SPDX-License-Identifier: MIT
#include "journal.h"
#include "filecheck.h"
#include "owners.h"
#include "readingrow.h"
#include "schema.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace journal {

int Journal::xlsxRowsPerSheet = 1048575;

namespace {

const char* const schemaSql =
    "CREATE TABLE sessions("
    " id INTEGER PRIMARY KEY,"
    " start_ms INTEGER NOT NULL, start_offset INTEGER NOT NULL,"
    " end_ms INTEGER, ended_cleanly INTEGER NOT NULL DEFAULT 0,"
    " readings INTEGER NOT NULL DEFAULT 0, function TEXT,"
    " model TEXT NOT NULL DEFAULT '', cable TEXT NOT NULL DEFAULT '',"
    " device_path TEXT NOT NULL DEFAULT '', serial TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE readings("
    " session INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL, utc_offset INTEGER NOT NULL,"
    " value REAL, base_value REAL,"
    " text TEXT NOT NULL, unit TEXT NOT NULL, range TEXT NOT NULL, function TEXT NOT NULL,"
    " overload INTEGER NOT NULL, mode INTEGER NOT NULL,"
    " max_min TEXT NOT NULL, peak TEXT NOT NULL, coupling TEXT NOT NULL,"
    " hold INTEGER NOT NULL, rel INTEGER NOT NULL, flag_b3 INTEGER NOT NULL,"
    " manual_range INTEGER NOT NULL, low_battery INTEGER NOT NULL, flag_b0 INTEGER NOT NULL,"
    " PRIMARY KEY(session, seq)) WITHOUT ROWID;";

const char* const insertSql =
    "INSERT INTO readings(session, seq, time_ms, utc_offset, value, base_value, text, unit, range,"
    " function, overload, mode, max_min, peak, coupling, hold, rel, flag_b3, manual_range,"
    " low_battery, flag_b0) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

const char* const countSql =
    "UPDATE sessions SET readings = readings + ?1, function = COALESCE(function, ?2) WHERE id = ?3";

const char* const readSql = "SELECT " JOURNAL_READING_COLUMNS
                             " FROM readings WHERE session = ?1 AND EXISTS(SELECT 1 FROM sessions WHERE id = ?1) ORDER BY seq";

const char* const sessionColumns =
    "SELECT id, start_ms, start_offset, end_ms, ended_cleanly, readings, function, model, cable,"
    " device_path, serial,"
    " (SELECT time_ms FROM readings WHERE session = s.id ORDER BY seq LIMIT 1),"
    " (SELECT time_ms FROM readings WHERE session = s.id ORDER BY seq DESC LIMIT 1),"
    " (SELECT utc_offset FROM readings WHERE session = s.id ORDER BY seq LIMIT 1),"
    " (SELECT utc_offset FROM readings WHERE session = s.id ORDER BY seq DESC LIMIT 1)"
    " FROM sessions s ";

// RAII for a prepared statement.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc == SQLITE_OK; }
    sqlite3_stmt* stmt = nullptr;
    int rc;
};

void bindText(sqlite3_stmt* stmt, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// The reading texts of one column as UTF-8, bound without a copy. A column's text mostly stays
// the same from one reading to the next (the unit, the range, the function), so it is converted
// only when it changes. The bytes stay alive until the next reading is bound.
class TextColumn
{
public:
    void bind(sqlite3_stmt* stmt, int index, const QString& text)
    {
        if (text.isEmpty()) {
            sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC);
            return;
        }
        if (!m_valid || (!text.isSharedWith(m_text) && text != m_text)) {
            m_text = text;
            m_utf8 = text.toUtf8();
            m_valid = true;
        }
        sqlite3_bind_text(stmt, index, m_utf8.constData(), m_utf8.size(), SQLITE_STATIC);
    }

private:
    QString m_text;
    QByteArray m_utf8;
    bool m_valid = false;
};

QString columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

Session sessionFrom(sqlite3_stmt* stmt)
{
    Session s;
    s.id = sqlite3_column_int64(stmt, 0);
    s.startMs = sqlite3_column_int64(stmt, 1);
    s.startOffset = sqlite3_column_int(stmt, 2);
    s.open = sqlite3_column_type(stmt, 3) == SQLITE_NULL;
    s.endMs = s.open ? -1 : sqlite3_column_int64(stmt, 3);
    s.endedCleanly = sqlite3_column_int(stmt, 4) != 0;
    s.readings = sqlite3_column_int64(stmt, 5);
    s.function = columnText(stmt, 6);
    s.model = columnText(stmt, 7);
    s.cableKind = columnText(stmt, 8);
    s.devicePath = columnText(stmt, 9);
    s.serial = columnText(stmt, 10);
    s.firstMs = sqlite3_column_type(stmt, 11) == SQLITE_NULL ? -1 : sqlite3_column_int64(stmt, 11);
    s.lastMs = sqlite3_column_type(stmt, 12) == SQLITE_NULL ? -1 : sqlite3_column_int64(stmt, 12);
    s.firstOffset = sqlite3_column_int(stmt, 13);
    s.lastOffset = sqlite3_column_int(stmt, 14);
    return s;
}

} // namespace

namespace {

std::string_view textOf(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string_view();
}

double numberOf(sqlite3_stmt* stmt, int column)
{
    // SQLite keeps a NaN as NULL.
    return sqlite3_column_type(stmt, column) == SQLITE_NULL ? qQNaN() : sqlite3_column_double(stmt, column);
}

QString textFrom(std::string_view text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

} // namespace

void rowFrom(sqlite3_stmt* stmt, RowView& r)
{
    r.timeMs = sqlite3_column_int64(stmt, 0);
    r.utcOffset = sqlite3_column_int(stmt, 1);
    r.value = numberOf(stmt, 2);
    r.baseValue = numberOf(stmt, 3);
    r.valueText = textOf(stmt, 4);
    r.unit = textOf(stmt, 5);
    r.range = textOf(stmt, 6);
    r.function = textOf(stmt, 7);
    r.overload = sqlite3_column_int(stmt, 8);
    r.modeKey = sqlite3_column_int(stmt, 9);
    r.maxMin = textOf(stmt, 10);
    r.peak = textOf(stmt, 11);
    r.coupling = textOf(stmt, 12);
    r.hold = sqlite3_column_int(stmt, 13) != 0;
    r.rel = sqlite3_column_int(stmt, 14) != 0;
    r.flagB3 = sqlite3_column_int(stmt, 15) != 0;
    r.manualRange = sqlite3_column_int(stmt, 16) != 0;
    r.lowBattery = sqlite3_column_int(stmt, 17) != 0;
    r.flagB0 = sqlite3_column_int(stmt, 18) != 0;
}

Reading readingOf(const RowView& row)
{
    Reading r;
    r.timeMs = row.timeMs;
    r.utcOffset = row.utcOffset;
    r.value = row.value;
    r.baseValue = row.baseValue;
    r.valueText = textFrom(row.valueText);
    r.unit = textFrom(row.unit);
    r.range = textFrom(row.range);
    r.function = textFrom(row.function);
    r.overload = row.overload;
    r.modeKey = row.modeKey;
    r.maxMin = textFrom(row.maxMin);
    r.peak = textFrom(row.peak);
    r.coupling = textFrom(row.coupling);
    r.hold = row.hold;
    r.rel = row.rel;
    r.flagB3 = row.flagB3;
    r.manualRange = row.manualRange;
    r.lowBattery = row.lowBattery;
    r.flagB0 = row.flagB0;
    return r;
}

Reading readingFrom(sqlite3_stmt* stmt)
{
    RowView row;
    rowFrom(stmt, row);
    return readingOf(row);
}

namespace {

// The errno of the last failed write, to the log or to the file itself; sqlite3_system_errno()
// has often lost it by the time the statement returns.
int lastWriteErrno(sqlite3* db)
{
    int err = 0;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods)
        log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &err);
    if (err == 0)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &err);
    return err;
}

bool damaged(int rc)
{
    rc &= 0xFF;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

} // namespace

std::atomic<int> Journal::firstRetryMs{1000};
std::atomic<int> Journal::checkpointIntervalMs{60000};
std::atomic<int> Journal::deletePieceRows{20000};
std::atomic<qint64> Journal::unknownOwnerMs{10 * 60 * 1000};

namespace {

const char* const beginSql = "INSERT INTO sessions(id, start_ms, start_offset, model, cable, device_path, serial)"
                             " VALUES(?,?,?,?,?,?,?)";
const char* const endSql = "UPDATE sessions SET end_ms = ?1, ended_cleanly = 1 WHERE id = ?2";

// The columns of our tables, as PRAGMA table_info lists them.
const char* const sessionsColumns =
    "id,start_ms,start_offset,end_ms,ended_cleanly,readings,function,model,cable,device_path,serial";
const char* const readingsColumns =
    "session,seq,time_ms,utc_offset,value,base_value,text,unit,range,function,overload,mode,max_min,peak,"
    "coupling,hold,rel,flag_b3,manual_range,low_battery,flag_b0";

constexpr int longestRetryMs = 60000;

// Waits for another connection's transaction, looking every millisecond for about half a second:
// a deletion in pieces lets go of the file for a moment between two of them, and a waiting
// recorder has to see that moment (SQLite's own wait looks ever less often).
int pollWhileBusy(void*, int tries)
{
    if (tries >= 500)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a failed call means for the journal: a passing trouble (full disk, file-size limit, a busy
// file) is retried with the readings kept, a damaged file is set aside, a file that moved is left
// for a new one at the path, the rest ends the journal.
enum class Trouble { Passing, Damage, Moved, Lasting };

Trouble classify(int rc)
{
    if (damaged(rc))
        return Trouble::Damage;
    if (rc == SQLITE_READONLY_DBMOVED)
        return Trouble::Moved;
    switch (rc & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
        return Trouble::Passing;
    default:
        return Trouble::Lasting;
    }
}

// A statement's first column as text, for the read-only look.
QString firstText(sqlite3* db, const char* sql, int* rc)
{
    Statement st(db, sql);
    QString text;
    *rc = st.rc;
    if (st.ok()) {
        *rc = sqlite3_step(st.stmt);
        if (*rc == SQLITE_ROW) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0)));
            *rc = SQLITE_OK;
        } else if (*rc == SQLITE_DONE) {
            *rc = SQLITE_OK;
        }
    }
    return text;
}

#ifndef _WIN32
bool statOf(const QString& path, struct stat* st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}
#endif

// Creates the folders missing on the way to folder, each readable by its owner only.
bool makeFolder(const QString& folder)
{
#ifdef _WIN32
    return QDir().mkpath(folder);
#else
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    for (int i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        struct stat st;
        if (::mkdir(part.constData(), 0700) != 0 && !(::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
    }
    return true;
#endif
}

} // namespace

Journal::Journal(QObject* parent)
    : QObject(parent), m_owners(std::make_unique<Owners>()), m_check(std::make_unique<FileCheck>())
{
}

Journal::~Journal()
{
    close();
}

QString Journal::defaultPath()
{
    // The application data folder of meterview whichever program asks (the window renames the
    // application when it shows, and other tools have names of their own).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(folder).filePath(QStringLiteral("meterview/recordings.sqlite"));
}

// Asked for every reading: never waits for a commit in progress, which holds the connection.
bool Journal::isOpen() const
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    return m_available;
}

QString Journal::path() const
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return m_path;
}

QString Journal::errorText() const
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return m_error;
}

QString Journal::setAsidePath() const
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return m_setAside;
}

QString Journal::openNote() const
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return m_openNote;
}

QString Journal::holdReason() const
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    return m_holdReason;
}

void Journal::setHoldLimit(int readings)
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    m_holdLimit = readings;
}

qint64 Journal::lostReadings() const
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    return m_lost;
}

void Journal::setRetention(const Retention& limits)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    m_retention = limits;
}

qint64 Journal::currentSession()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_session;
}

qint64 Journal::lastEnded()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_lastEnded;
}

int Journal::pending()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_held;
}

bool Journal::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || fail(rc);
}

QString Journal::reasonOf(int rc, int err)
{
    // A write refused for its size (a full disk, a file-size limit) comes as an I/O error.
    if ((rc & 0xFF) == SQLITE_IOERR && (err == ENOSPC || err == EFBIG))
        rc = SQLITE_FULL;
    switch (rc & 0xFF) {
    case SQLITE_FULL:
        return tr("the disk is full");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return tr("the file is in use by another program");
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return tr("the file cannot be written");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return tr("the file is damaged");
    case SQLITE_CANTOPEN:
        return tr("the file cannot be opened");
    default:
        return tr("the file cannot be written (%1)").arg(QString::fromUtf8(sqlite3_errstr(rc)));
    }
}

void Journal::emitLater(const std::function<void()>& signal)
{
    // Through the event loop, so that no receiver runs while the connection is locked.
    QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
}

// Turns a failed call into the one reason the user sees, and closes the journal: nothing more is
// tried until it is opened again.
bool Journal::fail(int rc, const QString& what, int systemErrno)
{
    const int err = systemErrno >= 0 ? systemErrno : m_db ? sqlite3_system_errno(m_db) : 0;
    const QString reason = what.isEmpty() ? reasonOf(rc, err) : what;
    bool wasWorking;
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        wasWorking = m_available;
    }
    m_error = reason;
    closeDb();
    // A failure while opening is told by open()'s result; only one of a working journal is signalled.
    if (wasWorking)
        emitLater([this, reason] { emit failed(reason); });
    return false;
}

// A write outside the queue failed: a passing trouble is only this call's failure.
bool Journal::trouble(int rc, int systemErrno)
{
    switch (classify(rc)) {
    case Trouble::Passing:
        return false;
    case Trouble::Damage:
        startOver(Restart::Damaged);
        return false;
    case Trouble::Moved:
        startOver(Restart::Replaced);
        return false;
    case Trouble::Lasting:
        break;
    }
    return fail(rc, QString(), systemErrno);
}

void Journal::closeConnection()
{
    // A check answers for the file this connection had open, never for the next one.
    m_check->cancel();
    {
        // A writer waiting for the answer waits no more.
        std::unique_lock<std::mutex> q(m_queueMutex);
        m_wake.notify_all();
    }
    for (sqlite3_stmt** st : {&m_insert, &m_count, &m_begin, &m_end}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_written = false;
}

void Journal::closeDb()
{
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_available = false;
        m_queue.clear();
        m_held = 0;
        m_session = 0;
        m_holdReason.clear();
    }
    m_began.clear();
    m_owned.clear();
    m_purge.clear();
    closeConnection();
    m_owners->close();
}

bool Journal::open(const QString& path)
{
    close();
    std::unique_lock<std::mutex> lock(m_dbMutex);
    m_path = path;
    m_error.clear();
    m_setAside.clear();
    m_openNote.clear();
    const QFileInfo info(path);
    if (!makeFolder(info.absolutePath())) {
        m_error = tr("the folder %1 cannot be created").arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    if (info.exists() && !info.isFile()) {
        m_error = tr("%1 is not a file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // SQLite would open it for reading only, or not at all when it needs its write-ahead log.
    QFile probe(path);
    if (info.exists() && !probe.open(QIODevice::ReadWrite)) {
        m_error = tr("the file cannot be written");
        return false;
    }
    probe.close();
    if (!m_owners->open(m_path + QStringLiteral(".lock"), &m_error))
        return false;
    if (!openFile()) {
        if (m_db)
            closeConnection();
        m_owners->close();
        return false;
    }
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        m_available = true;
        m_stop = false;
        m_session = 0;
        m_lastEnded = 0;
        m_held = 0;
        m_lost = 0;
        m_lostInSpell = 0;
        m_holdReason.clear();
        m_sinceCommit.start();
    }
    m_commits = 0;
    m_writer = QThread::create([this] { writerLoop(); });
    m_writer->start();
    return true;
}

// A look at the file through a read-only connection, before anything is changed in it.
Journal::Look Journal::look(QString* why, bool alone, bool* checkDue)
{
    if (checkDue)
        *checkDue = false;
    const QByteArray name = QFile::encodeName(m_path);
    const QFileInfo info(m_path);
    if (!info.exists() || info.size() == 0)
        return Look::New;
    // A log left beside the file means it was not closed: it is checked before it is used. While
    // other recorders have it open, the log and the open sessions are theirs.
    const QFileInfo log(m_path + QStringLiteral("-wal"));
    bool unclean = alone && log.exists() && log.size() > 0;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    struct Closer
    {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK) {
        *why = reasonOf(rc, 0);
        return damaged(rc) ? Look::Damaged : Look::Foreign;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 500);
    // One snapshot for the whole look: another recorder may be making the file this moment.
    rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const int id = rc == SQLITE_OK ? firstText(db, "PRAGMA application_id", &rc).toInt() : 0;
    int version = 0;
    QString tables, sessionCols, readingCols;
    if (rc == SQLITE_OK)
        version = firstText(db, "PRAGMA user_version", &rc).toInt();
    if (rc == SQLITE_OK)
        tables = firstText(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name)", &rc);
    if (rc == SQLITE_OK)
        sessionCols = firstText(db, "SELECT group_concat(name) FROM pragma_table_info('sessions')", &rc);
    if (rc == SQLITE_OK)
        readingCols = firstText(db, "SELECT group_concat(name) FROM pragma_table_info('readings')", &rc);
    if (rc != SQLITE_OK) {
        *why = reasonOf(rc, 0);
        return damaged(rc) ? Look::Damaged : Look::Foreign;
    }
    // Exactly our tables (a WITHOUT ROWID table has no index of its own) with our columns.
    const bool ourSchema = schema::knownTables(tables, version)
                           && sessionCols == QLatin1String(sessionsColumns)
                           && readingCols == QLatin1String(readingsColumns);
    if (id != applicationId) {
        if (id == 0 && version == 0 && tables.isEmpty())
            return Look::New;
        if (id != 0 || version < 1 || version > schemaVersion || !ourSchema)
            return Look::Foreign;
    } else if (version > schemaVersion) {
        return Look::Newer;
    } else if (!ourSchema) {
        return Look::Damaged;
    }
    if (alone && !unclean) {
        const QString open = firstText(db, "SELECT count(*) FROM sessions WHERE end_ms IS NULL", &rc);
        unclean = rc != SQLITE_OK || open.toInt() > 0;
    }
    // The check walks every page: a month of readings takes seconds. It runs beside the start-up
    // unless the file is to be written at once (marked or upgraded).
    const bool writtenNow = id != applicationId || version < schemaVersion;
    if (unclean && checkDue && !writtenNow) {
        *checkDue = true;
    } else if (unclean) {
        const QString check = firstText(db, "PRAGMA quick_check", &rc);
        if (rc != SQLITE_OK || check != QLatin1String("ok"))
            return Look::Damaged;
    }
    return id == applicationId ? Look::Ours : Look::OursUnmarked;
}

// Renames the damaged file, with the log that belongs to it, out of the way.
bool Journal::moveAside()
{
    closeConnection();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_path, aside)) {
        m_error = tr("the file is damaged and cannot be moved aside");
        return false;
    }
    // A write-ahead log beside it belongs to the damaged file, never to a new one.
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(m_path + QLatin1String(suffix), aside + QLatin1String(suffix));
    m_setAside = aside;
    return true;
}

// A log without its file (renamed or removed with the log left beside) would be read into a new
// file at the path: it is kept, out of the way.
void Journal::setLogAside()
{
    if (!QFileInfo::exists(m_path + QStringLiteral("-wal")))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString orphan = m_path + QStringLiteral(".orphaned-") + stamp;
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(m_path + QLatin1String(suffix), orphan + QLatin1String(suffix));
}

bool Journal::openFile()
{
    QString why;
    const bool alone = m_owners->alone();
    bool checkDue = false;
    Look kind = look(&why, alone, &checkDue);
    if (kind == Look::Damaged) {
        if (!moveAside())
            return false;
        m_openNote = tr("the file was damaged and has been renamed to %1; a new journal was started")
                         .arg(QFileInfo(m_setAside).fileName());
        kind = Look::New;
    }
    if (kind == Look::Newer) {
        m_error = tr("the file was written by a newer version of meterview");
        return false;
    }
    if (kind == Look::Foreign) {
        m_error = why.isEmpty() ? tr("the file is not a recording journal") : why;
        return false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    if (kind == Look::New && alone)
        setLogAside();
#ifndef _WIN32
    if (kind == Look::New) {
        // Recordings are the user's own: the file, and SQLite's files beside it, for the user only.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
#endif
    const int rc = sqlite3_open_v2(name.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    // SQLite opens a write-protected file for reading only, without an error.
    if (sqlite3_db_readonly(m_db, "main") == 1)
        return fail(SQLITE_READONLY);
    sqlite3_extended_result_codes(m_db, 1);
    // Another recorder's short transaction is waited for; a long one holds the readings for a retry.
    sqlite3_busy_handler(m_db, pollWhileBusy, nullptr);
    if (!setUp(kind))
        return false;
#ifndef _WIN32
    struct stat st;
    if (statOf(m_path, &st)) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
#endif
    int prc = sqlite3_prepare_v3(m_db, insertSql, -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr);
    if (prc == SQLITE_OK)
        prc = sqlite3_prepare_v3(m_db, countSql, -1, SQLITE_PREPARE_PERSISTENT, &m_count, nullptr);
    if (prc == SQLITE_OK)
        prc = sqlite3_prepare_v3(m_db, beginSql, -1, SQLITE_PREPARE_PERSISTENT, &m_begin, nullptr);
    if (prc == SQLITE_OK)
        prc = sqlite3_prepare_v3(m_db, endSql, -1, SQLITE_PREPARE_PERSISTENT, &m_end, nullptr);
    if (prc != SQLITE_OK)
        return fail(prc);
    m_lastCheckpointMs = nowMs();
    if (checkDue)
        startCheck();
    return true;
}

void Journal::startCheck()
{
    // The writer looks at the check with m_queueMutex held: woken under it, it cannot miss the answer.
    m_check->start(m_path, [this] {
        std::unique_lock<std::mutex> q(m_queueMutex);
        m_wake.notify_all();
    });
}

// Takes the check's answer, waiting for it: a damaged file is set aside and the journal goes on in
// a fresh one, with everything not yet written.
bool Journal::settleCheck()
{
    if (!m_check->pending())
        return true;
    return m_check->settle() || startOver(Restart::Damaged);
}

// Creates the schema in a new file, marks a journal of ours from before the mark, sets the modes.
bool Journal::setUp(Look kind)
{
    if (kind == Look::New) {
        // Deleted sessions give their pages back to the file system.
        if (!exec("PRAGMA auto_vacuum = INCREMENTAL"))
            return false;
    }
    for (int tries = 0;; ++tries) {
        Statement mode(m_db, "PRAGMA journal_mode = WAL");
        const int rc = mode.rc == SQLITE_OK ? sqlite3_step(mode.stmt) : mode.rc;
        if (rc == SQLITE_ROW) {
            if (qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0)), "wal") != 0)
                return fail(SQLITE_CANTOPEN, tr("the file's folder does not allow a write-ahead log"));
            break;
        }
        // Turning a new file to the log takes it whole, without SQLite's wait: another recorder
        // making the same new file holds it for a moment.
        if ((rc & 0xFF) != SQLITE_BUSY || tries >= 500)
            return fail(rc);
        sqlite3_sleep(1);
    }
    if (!exec("PRAGMA synchronous = FULL"))
        return false;
    const QByteArray mark = "PRAGMA application_id = " + QByteArray::number(applicationId);
    if (kind == Look::New) {
        if (!exec("BEGIN IMMEDIATE"))
            return false;
        // Another recorder opening the same new file at the same moment may have made it first.
        int rc = SQLITE_OK;
        const bool made = firstText(m_db, "SELECT count(*) FROM sqlite_master", &rc).toInt() > 0;
        if (rc != SQLITE_OK || made) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                return fail(rc);
            QString why;
            const Look now = look(&why, false);
            if (now == Look::Ours)
                return true;
            return fail(SQLITE_CANTOPEN, why.isEmpty() ? tr("the file is not a recording journal") : why);
        }
        const QByteArray version = "PRAGMA user_version = " + QByteArray::number(schemaVersion);
        if (sqlite3_exec(m_db, schemaSql, nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, schema::notesSql, nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, version.constData(), nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, mark.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            const int failed = sqlite3_errcode(m_db);
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return fail(failed);
        }
        if (!exec("COMMIT"))
            return false;
        // The schema into the main file at once: a copy of that file alone is a journal.
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (kind == Look::OursUnmarked && !exec(mark.constData())) {
        return false;
    }
    return kind == Look::New || upgradeSchema();
}

bool Journal::stillAtPath() const
{
#ifdef _WIN32
    return true; // an open file cannot be renamed or removed there
#else
    struct stat st;
    return statOf(m_path, &st) && quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode;
#endif
}

// Goes on in a new file at the path, with everything not yet written: the sessions the queue
// needs are begun in it again, with the ids the new file gives them.
bool Journal::startOver(Restart why)
{
    const QString native = QDir::toNativeSeparators(m_path);
    if (m_db) {
        // What was committed goes where the file went (its handle still names it); a damaged
        // file is set aside as it is, its log beside it.
        if (why == Restart::Replaced)
            sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    const bool stillHere = stillAtPath();
    closeConnection();
    // The sessions held were the old file's.
    for (qint64 id : qAsConst(m_owned))
        m_owners->release(id);
    m_owned.clear();
    m_purge.clear();
    // Another recorder of the same file may have set it aside and begun a new one already.
    if (why == Restart::Damaged && stillHere && !moveAside())
        return fail(SQLITE_CORRUPT, m_error);
    if (why == Restart::Replaced && !QFileInfo::exists(m_path)) {
        // The log at the path was the old file's: emptied, it goes; otherwise it is kept aside.
        // (Beside a new file at the path, the log is that file's.)
        const QFileInfo log(m_path + QStringLiteral("-wal"));
        if (log.exists() && log.size() == 0) {
            QFile::remove(log.filePath());
            QFile::remove(m_path + QStringLiteral("-shm"));
        }
        setLogAside();
    }
    m_openNote.clear();
    if (!openFile()) {
        // told once: fail() says nothing more when openFile() already ended the journal
        const QString reason = m_error;
        return fail(SQLITE_CANTOPEN, reason);
    }
    QString note;
    if (why == Restart::Damaged && stillHere)
        note = tr("the file was damaged and has been renamed to %1; recording goes on in a new journal")
                   .arg(QFileInfo(m_setAside).fileName());
    else
        note = tr("%1 was replaced or removed while recording; recording goes on in a new journal there")
                   .arg(native);
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        QHash<qint64, qint64> ids;
        std::vector<Op> again;
        QSet<qint64> begunInQueue;
        for (const Op& op : qAsConst(m_queue)) {
            if (op.kind == Op::Begin)
                begunInQueue.insert(op.session);
        }
        auto renumber = [&](qint64 old) {
            if (ids.contains(old))
                return;
            const qint64 id = m_nextProvisional--; // the new file gives the ids as they reach it
            ids.insert(old, id);
            if (!begunInQueue.contains(old) && m_began.contains(old)) {
                Op begin;
                begin.kind = Op::Begin;
                begin.session = id;
                again.push_back(std::move(begin));
            }
        };
        for (const Op& op : qAsConst(m_queue))
            renumber(op.session);
        if (m_session != 0)
            renumber(m_session);
        for (Op& op : m_queue)
            op.session = ids.value(op.session);
        again.insert(again.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue.swap(again);
        if (m_session != 0)
            m_session = ids.value(m_session);
        m_lastEnded = ids.value(m_lastEnded, m_lastEnded);
        QHash<qint64, Began> began;
        for (auto it = m_began.cbegin(); it != m_began.cend(); ++it) {
            if (ids.contains(it.key()))
                began.insert(ids.value(it.key()), it.value());
        }
        m_began.swap(began);
    }
    emitLater([this, note] { emit notice(note); });
    return true;
}

void Journal::close()
{
    stopWriter();
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return;
    endCurrent();
    if (m_db) {
        {
            std::unique_lock<std::mutex> q(m_queueMutex);
            if (m_held > 0 || !m_queue.empty()) {
                m_lost += m_held;
                m_error = tr("%1 readings and the end of the session could not be written: %2")
                              .arg(m_held)
                              .arg(m_holdReason);
            }
        }
        // The last recorder leaves the file without its log, as one self-contained file; while
        // others record, what this one wrote goes into the main file without waiting for them.
        sqlite3_wal_checkpoint_v2(m_db, nullptr,
                                  m_owners->alone() ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    }
    closeDb();
}

void Journal::stopWriter()
{
    if (!m_writer)
        return;
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        m_stop = true;
        m_wake.notify_all();
    }
    m_writer->wait();
    delete m_writer;
    m_writer = nullptr;
}

void Journal::checkpoint()
{
    // Passive: never waits for a reader, and a reader never waits for it.
    if (m_db)
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    m_written = false;
    m_lastCheckpointMs = nowMs();
}

void Journal::writerLoop()
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    while (!m_stop) {
        if (m_check->answered()) {
            q.unlock();
            {
                std::unique_lock<std::mutex> lock(m_dbMutex);
                if (m_db)
                    settleCheck();
            }
            q.lock();
            continue;
        }
        if (m_check->pending() && (!m_queue.empty() || m_retentionDue || m_purgeDue)) {
            // Nothing goes into the file before its check has answered; the readings wait here.
            m_wake.wait(q);
            continue;
        }
        if (m_retentionDue || m_purgeDue) {
            // Deletions go between commits; a commit due meanwhile goes between their pieces.
            const bool commitDue = !m_queue.empty()
                                   && (m_holdReason.isEmpty() ? m_sinceCommit.elapsed() >= commitIntervalMs
                                                              : m_sinceFailure.elapsed() >= m_retryMs);
            if (!commitDue) {
                q.unlock();
                backgroundWork();
                q.lock();
                continue;
            }
        }
        if (m_queue.empty()) {
            if (!m_written) {
                m_wake.wait(q);
                continue;
            }
            const qint64 due = m_lastCheckpointMs + checkpointIntervalMs - nowMs();
            if (due > 0) {
                m_wake.wait_for(q, std::chrono::milliseconds(due));
                continue;
            }
            q.unlock();
            {
                std::unique_lock<std::mutex> lock(m_dbMutex);
                checkpoint();
            }
            q.lock();
            continue;
        }
        const qint64 wait = m_holdReason.isEmpty() ? commitIntervalMs - m_sinceCommit.elapsed()
                                                   : m_retryMs - m_sinceFailure.elapsed();
        if (wait > 0) {
            m_wake.wait_for(q, std::chrono::milliseconds(wait));
            continue;
        }
        q.unlock();
        {
            std::unique_lock<std::mutex> lock(m_dbMutex);
            if (m_db && commitQueued() && m_written && nowMs() - m_lastCheckpointMs >= checkpointIntervalMs)
                checkpoint();
        }
        q.lock();
    }
}

// Writes fail for a while: the readings stay queued and the next try waits twice as long.
void Journal::hold(const QString& reason)
{
    bool first;
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        first = m_holdReason.isEmpty();
        m_holdReason = reason;
        m_retryMs = first ? firstRetryMs.load() : qMin(m_retryMs * 2, longestRetryMs);
        m_sinceFailure.start();
        // A commit of another thread (a flush) may have failed: the writer may have found the
        // queue empty while that batch was out and gone to sleep with no time-out. It retries.
        m_wake.notify_all();
    }
    if (first)
        emitLater([this, reason] { emit holding(reason); });
}

// Applies the ops in one transaction; SQLITE_OK or the code of the step that failed. Each session
// begun gets its id from the file, held for this recorder before the commit shows it to others;
// assigned maps the in-memory ids to them.
int Journal::writeOps(const std::vector<Op>& ops, std::vector<std::pair<qint64, qint64>>* assigned)
{
    assigned->clear();
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    auto idOf = [&](qint64 session) {
        if (session > 0)
            return session;
        for (const auto& a : *assigned) {
            if (a.first == session)
                return a.second;
        }
        return qint64(0);
    };
    qint64 counted = 0;
    qint64 countedSession = 0;
    QString firstFunction;
    auto flushCount = [&]() {
        if (counted == 0)
            return SQLITE_OK;
        sqlite3_bind_int64(m_count, 1, counted);
        bindText(m_count, 2, firstFunction);
        sqlite3_bind_int64(m_count, 3, countedSession);
        const int step = sqlite3_step(m_count);
        sqlite3_reset(m_count);
        counted = 0;
        return step == SQLITE_DONE ? SQLITE_OK : step;
    };
    auto run = [](sqlite3_stmt* s) {
        const int step = sqlite3_step(s);
        sqlite3_reset(s);
        return step == SQLITE_DONE ? SQLITE_OK : step;
    };
    TextColumn texts[7];
    for (const Op& op : ops) {
        qint64 session = idOf(op.session);
        if (op.kind != Op::Add || session != countedSession) {
            if ((rc = flushCount()) != SQLITE_OK)
                break;
        }
        if (op.kind == Op::Begin) {
            session = pickId(&rc);
            if (session == 0)
                break;
            assigned->emplace_back(op.session, session);
            const Began began = m_began.value(op.session);
            sqlite3_bind_int64(m_begin, 1, session);
            sqlite3_bind_int64(m_begin, 2, began.timeMs);
            sqlite3_bind_int(m_begin, 3, began.offset);
            bindText(m_begin, 4, began.info.model);
            bindText(m_begin, 5, began.info.cableKind);
            bindText(m_begin, 6, began.info.devicePath);
            bindText(m_begin, 7, began.info.serial);
            if ((rc = run(m_begin)) != SQLITE_OK)
                break;
            continue;
        }
        if (session == 0) { // a session never begun in this file
            rc = SQLITE_MISUSE;
            break;
        }
        if (op.kind == Op::Note) {
            if ((rc = writeNote(session, op)) != SQLITE_OK)
                break;
            continue;
        }
        if (op.kind == Op::End) {
            sqlite3_bind_int64(m_end, 1, op.timeMs);
            sqlite3_bind_int64(m_end, 2, session);
            if ((rc = run(m_end)) != SQLITE_OK)
                break;
            continue;
        }
        if (counted == 0) {
            countedSession = session;
            firstFunction = op.reading.function;
        }
        const Reading& r = op.reading;
        sqlite3_stmt* s = m_insert;
        sqlite3_bind_int64(s, 1, session);
        sqlite3_bind_int64(s, 2, op.seq);
        sqlite3_bind_int64(s, 3, r.timeMs);
        sqlite3_bind_int(s, 4, r.utcOffset);
        sqlite3_bind_double(s, 5, r.value);
        sqlite3_bind_double(s, 6, r.baseValue);
        texts[0].bind(s, 7, r.valueText);
        texts[1].bind(s, 8, r.unit);
        texts[2].bind(s, 9, r.range);
        texts[3].bind(s, 10, r.function);
        sqlite3_bind_int(s, 11, r.overload);
        sqlite3_bind_int(s, 12, r.modeKey);
        texts[4].bind(s, 13, r.maxMin);
        texts[5].bind(s, 14, r.peak);
        texts[6].bind(s, 15, r.coupling);
        sqlite3_bind_int(s, 16, r.hold);
        sqlite3_bind_int(s, 17, r.rel);
        sqlite3_bind_int(s, 18, r.flagB3);
        sqlite3_bind_int(s, 19, r.manualRange);
        sqlite3_bind_int(s, 20, r.lowBattery);
        sqlite3_bind_int(s, 21, r.flagB0);
        if ((rc = run(s)) != SQLITE_OK)
            break;
        ++counted;
    }
    sqlite3_clear_bindings(m_insert); // the bound bytes go with texts
    if (rc == SQLITE_OK)
        rc = flushCount();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Not in the file after all: the ids go back.
        for (const auto& a : *assigned)
            m_owners->release(a.second);
        assigned->clear();
    }
    return rc;
}

// The id the next session gets: past every id in the file, readings of a deleted session still
// being purged included, so that no id is shared.
qint64 Journal::pickId(int* rc)
{
    *rc = SQLITE_OK;
    qint64 id = firstText(m_db,
                          "SELECT max(coalesce((SELECT max(id) FROM sessions), 0),"
                          " coalesce((SELECT max(session) FROM readings), 0)) + 1",
                          rc)
                    .toLongLong();
    if (*rc != SQLITE_OK)
        return 0;
    // A byte still held past the end names a session of a file replaced under its recorder: skipped.
    for (int tries = 0; tries < 1000 && id > 0; ++tries, ++id) {
        if (m_owners->take(id))
            return id;
    }
    *rc = SQLITE_BUSY;
    return 0;
}

void Journal::renameSession(qint64 from, qint64 to)
{
    for (Op& op : m_queue) {
        if (op.session == from)
            op.session = to;
    }
    if (m_session == from)
        m_session = to;
    if (m_lastEnded == from)
        m_lastEnded = to;
    if (m_began.contains(from))
        m_began.insert(to, m_began.take(from));
}

bool Journal::commitQueued()
{
    if (!m_db)
        return false;
    if (m_check->pending()) {
        bool queued;
        {
            std::unique_lock<std::mutex> q(m_queueMutex);
            queued = !m_queue.empty();
        }
        if (queued && (!settleCheck() || !m_db))
            return false;
    }
    // A file replaced or removed under us would take the readings with it, unseen.
    if (!stillAtPath() && !startOver(Restart::Replaced))
        return false;
    for (int attempt = 0;; ++attempt) {
        std::vector<Op> batch;
        {
            std::unique_lock<std::mutex> q(m_queueMutex);
            batch.swap(m_queue);
            m_sinceCommit.restart();
        }
        if (batch.empty())
            return true;
        std::vector<std::pair<qint64, qint64>> assigned;
        const int rc = writeOps(batch, &assigned);
        if (rc == SQLITE_OK) {
            auto idOf = [&](qint64 session) {
                for (const auto& a : assigned) {
                    if (a.first == session)
                        return a.second;
                }
                return session;
            };
            for (const auto& a : assigned)
                m_owned.insert(a.second);
            int readings = 0;
            for (const Op& op : qAsConst(batch)) {
                if (op.kind == Op::Add) {
                    ++readings;
                } else if (op.kind == Op::End) {
                    // Ended on disk: no longer this recorder's.
                    const qint64 id = idOf(op.session);
                    m_began.remove(op.session);
                    m_owned.remove(id);
                    m_owners->release(id);
                }
            }
            if (readings > 0)
                ++m_commits;
            m_written = true;
            bool resumedNow = false;
            qint64 lost = 0;
            {
                std::unique_lock<std::mutex> q(m_queueMutex);
                for (const auto& a : assigned)
                    renameSession(a.first, a.second);
                m_held -= readings;
                if (!m_holdReason.isEmpty()) {
                    resumedNow = true;
                    lost = m_lostInSpell;
                    m_holdReason.clear();
                    m_lostInSpell = 0;
                    m_retryMs = 0;
                }
            }
            if (resumedNow)
                emitLater([this, lost] { emit resumed(lost); });
            return true;
        }
        const int err = lastWriteErrno(m_db);
        {
            // Back in front of what came meanwhile, in order.
            std::unique_lock<std::mutex> q(m_queueMutex);
            batch.insert(batch.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
            m_queue.swap(batch);
        }
        const Trouble what = classify(rc);
        if (attempt == 0 && (what == Trouble::Damage || what == Trouble::Moved)) {
            if (!startOver(what == Trouble::Damage ? Restart::Damaged : Restart::Replaced))
                return false;
            continue;
        }
        if (what == Trouble::Lasting || (attempt > 0 && what != Trouble::Passing))
            return fail(rc, QString(), err);
        hold(reasonOf(rc, err));
        return false;
    }
}

qint64 Journal::beginSession(const SessionInfo& info)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return 0;
    const QDateTime now = QDateTime::currentDateTime();
    Op begin;
    begin.kind = Op::Begin;
    begin.session = m_nextProvisional--; // the file gives the id as the session reaches it
    m_began.insert(begin.session, Began{now.toMSecsSinceEpoch(), now.offsetFromUtc(), info});
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        if (m_session != 0) {
            Op end;
            end.kind = Op::End;
            end.session = m_session;
            end.timeMs = now.toMSecsSinceEpoch();
            m_queue.push_back(std::move(end));
        }
        m_queue.push_back(std::move(begin));
        m_session = begin.session;
        m_nextSeq = 1;
    }
    // Written at once; held, the session begins in memory and reaches the file with its readings.
    commitQueued();
    if (!m_db)
        return 0;
    std::unique_lock<std::mutex> q(m_queueMutex);
    return m_session;
}

bool Journal::haveSession(std::unique_lock<std::mutex>& q)
{
    if (!m_available)
        return false;
    if (m_session == 0) {
        q.unlock();
        if (beginSession(SessionInfo()) == 0)
            return false;
        q.lock();
    }
    return m_available && m_session != 0;
}

bool Journal::append(const Reading& reading)
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    if (!haveSession(q))
        return false;
    if (!m_holdReason.isEmpty() && m_held >= m_holdLimit) {
        ++m_lost;
        ++m_lostInSpell;
        return false;
    }
    Op op;
    op.session = m_session;
    op.seq = m_nextSeq++;
    op.reading = reading;
    m_queue.push_back(std::move(op));
    ++m_held;
    if (m_queue.size() == 1)
        m_wake.notify_all();
    return true;
}

bool Journal::flush()
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return m_db && commitQueued();
}

bool Journal::endCurrent()
{
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        if (m_session != 0) {
            Op end;
            end.kind = Op::End;
            end.session = m_session;
            end.timeMs = QDateTime::currentMSecsSinceEpoch();
            m_queue.push_back(std::move(end));
        }
        m_lastEnded = m_session;
        m_session = 0;
        m_nextSeq = 1;
    }
    return commitQueued();
}

bool Journal::endSession()
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    if (!endCurrent())
        return false;
    // An ended session is in the main file, for a copy of that file alone.
    checkpoint();
    const Retention limits = m_retention;
    lock.unlock();
    scheduleRetention(limits);
    return true;
}


QVector<Session> Journal::sessions()
{
    QVector<Session> list;
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return list;
    int rc;
    {
        Statement st(m_db, (QByteArray(sessionColumns) + "ORDER BY start_ms, id").constData());
        rc = st.rc;
        if (st.ok()) {
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW)
                list.append(sessionFrom(st.stmt));
        }
    }
    if (damaged(rc))
        startOver(Restart::Damaged);
    return list;
}

Session Journal::session(qint64 id)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return Session();
    Statement st(m_db, (QByteArray(sessionColumns) + "WHERE id = ?1").constData());
    if (!st.ok())
        return Session();
    sqlite3_bind_int64(st.stmt, 1, id);
    return sqlite3_step(st.stmt) == SQLITE_ROW ? sessionFrom(st.stmt) : Session();
}

// Whose a session is. A recorder holds its sessions' bytes of the lock file until their end is on
// disk; where the file system takes no locks, an open session counts as another's until it has
// been quiet for unknownOwnerMs.
Journal::Owner Journal::ownerOf(const Session& s)
{
    if (m_owned.contains(s.id) || s.id == currentSession())
        return Owner::Mine;
    if (!s.open)
        return Owner::Gone;
    switch (m_owners->state(s.id)) {
    case Owners::State::Live:
        return Owner::Live;
    case Owners::State::Gone:
        return Owner::Gone;
    case Owners::State::Unknown:
        break;
    }
    const qint64 last = s.lastMs >= 0 ? s.lastMs : s.startMs;
    return QDateTime::currentMSecsSinceEpoch() - last >= unknownOwnerMs ? Owner::Gone : Owner::Live;
}

QVector<Session> Journal::unfinishedSessions()
{
    QVector<Session> list;
    const QVector<Session> all = sessions();
    std::unique_lock<std::mutex> lock(m_dbMutex);
    for (const Session& s : all) {
        if (s.open && ownerOf(s) == Owner::Gone)
            list.append(s);
    }
    return list;
}

bool Journal::isRecording(qint64 sessionId)
{
    if (sessionId != 0 && sessionId == currentSession())
        return true; // perhaps not in the file yet
    const Session s = session(sessionId);
    if (s.id == 0)
        return false;
    std::unique_lock<std::mutex> lock(m_dbMutex);
    return ownerOf(s) != Owner::Gone;
}

bool Journal::markEnded(qint64 sessionId)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return false;
    bool ended = false;
    return runIfOwnerGone(sessionId,
                          "UPDATE sessions SET end_ms = COALESCE("
                          "(SELECT time_ms FROM readings WHERE session = ?1 ORDER BY seq DESC LIMIT 1),"
                          " start_ms) WHERE id = ?1 AND end_ms IS NULL",
                          &ended)
           && ended;
}

bool Journal::runIfOwnerGone(qint64 id, const char* sql, bool* ran)
{
    *ran = false;
    // In one write transaction with the look at its owner: a recorder beginning a session takes
    // it before its commit shows it, so no live one is changed by mistake.
    const int begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK)
        return trouble(begun);
    int rc;
    {
        Statement look(m_db, (QByteArray(sessionColumns) + "WHERE id = ?1").constData());
        rc = look.rc;
        if (look.ok()) {
            sqlite3_bind_int64(look.stmt, 1, id);
            rc = sqlite3_step(look.stmt);
            if (rc == SQLITE_ROW && ownerOf(sessionFrom(look.stmt)) == Owner::Gone) {
                Statement st(m_db, sql);
                rc = st.rc;
                if (st.ok()) {
                    sqlite3_bind_int64(st.stmt, 1, id);
                    rc = sqlite3_step(st.stmt);
                    *ran = rc == SQLITE_DONE;
                }
            } else if (rc == SQLITE_ROW) {
                rc = SQLITE_DONE; // another's; one not there ends the step with SQLITE_DONE itself
            }
        }
    }
    if (rc == SQLITE_DONE)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        *ran = false;
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return trouble(rc);
    }
    return true;
}

sqlite3* Journal::openReader(QString* error)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 500);
    return db;
}

bool Journal::readReadings(qint64 sessionId, const std::function<bool(const Reading&)>& sink)
{
    {
        std::unique_lock<std::mutex> lock(m_dbMutex);
        if (!m_db)
            return false;
        commitQueued(); // what is held stays queued; the file is read as it is
        if (!m_db)
            return false;
    }
    // A connection of its own reads one snapshot while the writer goes on.
    sqlite3* db = openReader(nullptr);
    if (!db)
        return false;
    bool ok;
    {
        Statement st(db, readSql);
        ok = st.ok();
        if (ok) {
            sqlite3_bind_int64(st.stmt, 1, sessionId);
            int rc;
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                if (!sink(readingFrom(st.stmt)))
                    break;
            }
            ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
    }
    sqlite3_close_v2(db);
    return ok;
}

// Takes a session off the list in one short transaction, when no live recorder writes it; its
// readings stay behind for purgeReadings(), invisible without it.
bool Journal::removeSession(qint64 id, std::unique_lock<std::mutex>&)
{
    if (!m_db)
        return false;
    bool removed = false;
    if (!runIfOwnerGone(id, "DELETE FROM sessions WHERE id = ?1", &removed))
        return false;
    if (removed && std::find(m_purge.begin(), m_purge.end(), id) == m_purge.end())
        m_purge.push_back(id);
    return removed;
}

// Deletes up to deletePieceRows readings of a session no longer listed, in one transaction.
bool Journal::purgePiece(qint64 id, std::unique_lock<std::mutex>&, bool* done)
{
    *done = false;
    if (!m_db)
        return false;
    Statement st(m_db, "DELETE FROM readings WHERE session = ?1 AND seq IN"
                       " (SELECT seq FROM readings WHERE session = ?1 ORDER BY seq LIMIT ?2)"
                       " AND NOT EXISTS(SELECT 1 FROM sessions WHERE id = ?1)");
    if (!st.ok())
        return trouble(st.rc);
    const int piece = qMax(1, deletePieceRows.load());
    sqlite3_bind_int64(st.stmt, 1, id);
    sqlite3_bind_int(st.stmt, 2, piece);
    const int rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_DONE)
        return trouble(rc);
    ++m_pieces;
    *done = sqlite3_changes(m_db) < piece;
    return true;
}

bool Journal::purgeReadings(qint64 id, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        bool done = false;
        if (!purgePiece(id, lock, &done))
            return false;
        if (done)
            break;
        if (!betweenPieces(lock))
            return false;
    }
    m_purge.erase(std::remove(m_purge.begin(), m_purge.end(), id), m_purge.end());
    return true;
}

// Readings whose session is no longer listed: a deletion cut short by a close or a crash, here
// or in another recorder. One seek per session.
void Journal::findOrphans()
{
    Statement next(m_db, "SELECT session FROM readings WHERE session > ?1 ORDER BY session LIMIT 1");
    Statement listed(m_db, "SELECT 1 FROM sessions WHERE id = ?1");
    if (!next.ok() || !listed.ok())
        return;
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        sqlite3_reset(next.stmt);
        sqlite3_bind_int64(next.stmt, 1, after);
        if (sqlite3_step(next.stmt) != SQLITE_ROW)
            break;
        after = sqlite3_column_int64(next.stmt, 0);
        sqlite3_reset(listed.stmt);
        sqlite3_bind_int64(listed.stmt, 1, after);
        if (sqlite3_step(listed.stmt) == SQLITE_DONE
            && std::find(m_purge.begin(), m_purge.end(), after) == m_purge.end())
            m_purge.push_back(after);
    }
}

// Gives the pages the deleted readings took back to the file system, a piece at a time.
bool Journal::vacuumInPieces(std::unique_lock<std::mutex>& lock)
{
    const QByteArray step = "PRAGMA incremental_vacuum(" + QByteArray::number(qMax(16, deletePieceRows / 10)) + ")";
    qint64 before = -1;
    for (;;) {
        if (!m_db)
            return false;
        int rc = SQLITE_OK;
        if (firstText(m_db, "PRAGMA auto_vacuum", &rc).toInt() != 2 || rc != SQLITE_OK)
            return true; // a file made without it keeps its pages
        const qint64 free = firstText(m_db, "PRAGMA freelist_count", &rc).toLongLong();
        if (rc != SQLITE_OK || free == 0 || free == before)
            return true;
        before = free;
        if (sqlite3_exec(m_db, step.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return true; // tried again at the next retention
        ++m_pieces;
        if (!betweenPieces(lock))
            return false;
    }
}

// Between two pieces nothing of the journal is held: the writer and other recorders commit, and
// this recorder's own readings keep their bound whichever thread deletes. False when the journal
// closes or fails meanwhile.
bool Journal::betweenPieces(std::unique_lock<std::mutex>& lock)
{
    const std::function<void()> hook = m_betweenPieces;
    lock.unlock();
    if (hook)
        hook();
    // Long enough for a recorder of another program, polling for the file every millisecond while
    // it waits, to take its turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    lock.lock();
    if (!m_db)
        return false;
    bool due, stop;
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        stop = m_stop;
        due = !m_queue.empty() && m_holdReason.isEmpty() && m_sinceCommit.elapsed() >= commitIntervalMs;
    }
    if (due)
        commitQueued();
    return m_db && !stop;
}

void Journal::setBetweenPieces(std::function<void()> hook)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    m_betweenPieces = std::move(hook);
}

bool Journal::deleteSession(qint64 sessionId)
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!removeSession(sessionId, lock))
        return false;
    std::unique_lock<std::mutex> q(m_queueMutex);
    m_purgeDue = true;
    m_wake.notify_all();
    return true;
}

qint64 Journal::usedBytes()
{
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db)
        return 0;
    qint64 v[3] = {0, 0, 0};
    const char* const pragmas[3] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
    for (int i = 0; i < 3; ++i) {
        Statement st(m_db, pragmas[i]);
        if (st.ok() && sqlite3_step(st.stmt) == SQLITE_ROW)
            v[i] = sqlite3_column_int64(st.stmt, 0);
    }
    return (v[0] - v[1]) * v[2];
}

int Journal::applyRetention(const Retention& limits)
{
    return retain(limits);
}

void Journal::scheduleRetention(const Retention& limits)
{
    std::unique_lock<std::mutex> q(m_queueMutex);
    if (!m_available)
        return;
    m_scheduled = limits;
    m_retentionDue = true;
    m_wake.notify_all();
}

// The oldest sessions past the limits go, each taken off the list at once and its readings then
// deleted in pieces; the readings of sessions deleted before go first.
int Journal::retain(const Retention& limits)
{
    int removed = 0;
    std::unique_lock<std::mutex> lock(m_dbMutex);
    if (!m_db || !settleCheck() || !m_db)
        return 0;
    findOrphans();
    while (!m_purge.empty()) {
        if (!purgeReadings(m_purge.front(), lock))
            return removed;
    }
    lock.unlock();
    const QVector<Session> all = sessions(); // oldest first
    QVector<qint64> left;
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(limits.maxAgeDays) * 86400000;
    for (const Session& s : all) {
        const qint64 last = qMax(qMax(s.startMs, s.endMs), s.lastMs);
        if (limits.maxAgeDays > 0 && last < cutoff) {
            lock.lock();
            const bool gone = removeSession(s.id, lock);
            if (gone) {
                ++removed;
                if (!purgeReadings(s.id, lock))
                    return removed;
            }
            lock.unlock();
            if (gone)
                continue;
        }
        left.append(s.id);
    }
    if (limits.maxBytes > 0) {
        for (qint64 id : qAsConst(left)) {
            if (usedBytes() <= limits.maxBytes)
                break;
            lock.lock();
            if (removeSession(id, lock)) {
                ++removed;
                if (!purgeReadings(id, lock))
                    return removed;
            }
            lock.unlock();
        }
    }
    lock.lock();
    vacuumInPieces(lock);
    return removed;
}

void Journal::backgroundWork()
{
    Retention limits{0, 0};
    bool scheduled;
    {
        std::unique_lock<std::mutex> q(m_queueMutex);
        scheduled = m_retentionDue;
        if (scheduled)
            limits = m_scheduled;
        m_retentionDue = false;
        m_purgeDue = false;
    }
    // Without limits only what was deleted goes.
    const int removed = retain(limits);
    if (scheduled)
        emitLater([this, removed] { emit retentionApplied(removed); });
}

} // namespace journal
