#include "journal.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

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

const char* const readSql =
    "SELECT time_ms, utc_offset, value, base_value, text, unit, range, function, overload, mode,"
    " max_min, peak, coupling, hold, rel, flag_b3, manual_range, low_battery, flag_b0"
    " FROM readings WHERE session = ?1 ORDER BY seq";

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

Reading readingFrom(sqlite3_stmt* stmt)
{
    Reading r;
    r.timeMs = sqlite3_column_int64(stmt, 0);
    r.utcOffset = sqlite3_column_int(stmt, 1);
    // SQLite keeps a NaN as NULL.
    r.value = sqlite3_column_type(stmt, 2) == SQLITE_NULL ? qQNaN() : sqlite3_column_double(stmt, 2);
    r.baseValue = sqlite3_column_type(stmt, 3) == SQLITE_NULL ? qQNaN() : sqlite3_column_double(stmt, 3);
    r.valueText = columnText(stmt, 4);
    r.unit = columnText(stmt, 5);
    r.range = columnText(stmt, 6);
    r.function = columnText(stmt, 7);
    r.overload = sqlite3_column_int(stmt, 8);
    r.modeKey = sqlite3_column_int(stmt, 9);
    r.maxMin = columnText(stmt, 10);
    r.peak = columnText(stmt, 11);
    r.coupling = columnText(stmt, 12);
    r.hold = sqlite3_column_int(stmt, 13) != 0;
    r.rel = sqlite3_column_int(stmt, 14) != 0;
    r.flagB3 = sqlite3_column_int(stmt, 15) != 0;
    r.manualRange = sqlite3_column_int(stmt, 16) != 0;
    r.lowBattery = sqlite3_column_int(stmt, 17) != 0;
    r.flagB0 = sqlite3_column_int(stmt, 18) != 0;
    return r;
}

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

Journal::Journal(QObject* parent) : QObject(parent) {}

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
    QMutexLocker q(&m_queueMutex);
    return m_available;
}

QString Journal::path() const
{
    QMutexLocker lock(&m_dbMutex);
    return m_path;
}

QString Journal::errorText() const
{
    QMutexLocker lock(&m_dbMutex);
    return m_error;
}

QString Journal::setAsidePath() const
{
    QMutexLocker lock(&m_dbMutex);
    return m_setAside;
}

void Journal::setRetention(const Retention& limits)
{
    QMutexLocker lock(&m_dbMutex);
    m_retention = limits;
}

qint64 Journal::currentSession()
{
    QMutexLocker lock(&m_queueMutex);
    return m_session;
}

int Journal::pending()
{
    QMutexLocker lock(&m_queueMutex);
    return m_queue.size();
}

bool Journal::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || fail(rc);
}

// Turns a failed call into the one reason the user sees, and closes the connection: after a
// failed write nothing more is tried until the journal is opened again.
bool Journal::fail(int rc, const QString& what, int systemErrno)
{
    QString reason = what;
    if (reason.isEmpty()) {
        // A write refused for its size (a full disk, a file-size limit) comes as an I/O error.
        const int err = systemErrno >= 0 ? systemErrno : m_db ? sqlite3_system_errno(m_db) : 0;
        if ((rc & 0xFF) == SQLITE_IOERR && (err == ENOSPC || err == EFBIG))
            rc = SQLITE_FULL;
        switch (rc & 0xFF) {
        case SQLITE_FULL:
            reason = tr("the disk is full");
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            reason = tr("the file is in use by another program");
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            reason = tr("the file cannot be written");
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            reason = tr("the file is damaged");
            break;
        case SQLITE_CANTOPEN:
            reason = tr("the file cannot be opened");
            break;
        default:
            reason = tr("the file cannot be written (%1)").arg(QString::fromUtf8(sqlite3_errstr(rc)));
            break;
        }
    }
    bool wasWorking;
    {
        QMutexLocker q(&m_queueMutex);
        wasWorking = m_available;
    }
    m_error = reason;
    closeDb();
    // A failure while opening is told by open()'s result; only one of a working journal is signalled,
    // through the event loop, so that no receiver runs while the connection is locked.
    if (wasWorking)
        QMetaObject::invokeMethod(this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
    return false;
}

void Journal::closeDb()
{
    {
        QMutexLocker lock(&m_queueMutex);
        m_available = false;
        m_queue.clear();
        m_session = 0;
    }
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_finalize(m_count);
    m_count = nullptr;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_lock.reset();
}

bool Journal::open(const QString& path)
{
    close();
    QMutexLocker lock(&m_dbMutex);
    m_path = path;
    m_error.clear();
    m_setAside.clear();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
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
    m_lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a lock of a process that is gone is stale
    if (!m_lock->tryLock(0)) {
        const bool inUse = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        m_error = inUse ? tr("the file is in use by another program") : tr("the file cannot be opened");
        return false;
    }
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    // SQLite opens a write-protected file for reading only, without an error.
    if (sqlite3_db_readonly(m_db, "main") == 1)
        return fail(SQLITE_READONLY);
    sqlite3_extended_result_codes(m_db, 1);
    // Another program's short transaction is waited for; a long one makes the journal unavailable.
    sqlite3_busy_timeout(m_db, 500);
    if (!setUp())
        return false;

    {
        QMutexLocker q(&m_queueMutex);
        m_available = true;
        m_stop = false;
        m_session = 0;
        m_sinceCommit.start();
    }
    m_commits = 0;
    m_writer = QThread::create([this] { writerLoop(); });
    m_writer->start();
    return true;
}

// Reads the version, creates the schema in a new file and sets the modes. A damaged file is
// moved aside before anything is written to it.
bool Journal::setUp()
{
    int version = 0;
    int tables = 0;
    {
        Statement st(m_db, "PRAGMA user_version");
        int rc = st.rc;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_ROW)
                version = sqlite3_column_int(st.stmt, 0);
        }
        if (rc == SQLITE_OK || rc == SQLITE_ROW) {
            Statement count(m_db, "SELECT count(*) FROM sqlite_master");
            rc = count.rc;
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(count.stmt);
                if (rc == SQLITE_ROW)
                    tables = sqlite3_column_int(count.stmt, 0);
            }
        }
        if (rc != SQLITE_ROW) {
            if (!damaged(rc))
                return fail(rc);
            // fall through with the statements finalized
            version = -1;
        }
    }
    if (version < 0) {
        closeDb();
        const QString aside = m_path + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(m_path, aside)) {
            m_error = tr("the file is damaged and cannot be moved aside");
            return false;
        }
        // A write-ahead log beside it belongs to the damaged file, never to a new one.
        for (const char* suffix : {"-wal", "-shm"})
            QFile::rename(m_path + QLatin1String(suffix), aside + QLatin1String(suffix));
        m_setAside = aside;
        m_error = tr("the file was damaged and has been renamed to %1").arg(QFileInfo(aside).fileName());
        return false;
    }
    if (version > schemaVersion) {
        const QString reason = tr("the file was written by a newer version of meterview");
        closeDb();
        m_error = reason;
        return false;
    }
    if (version == 0 && tables > 0) {
        closeDb();
        m_error = tr("the file is not a recording journal");
        return false;
    }

    if (version == 0) {
        // Deleted sessions give their pages back to the file system.
        if (!exec("PRAGMA auto_vacuum = INCREMENTAL"))
            return false;
    }
    {
        Statement mode(m_db, "PRAGMA journal_mode = WAL");
        int rc = mode.rc == SQLITE_OK ? sqlite3_step(mode.stmt) : mode.rc;
        if (rc != SQLITE_ROW)
            return fail(rc);
        if (qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0)), "wal") != 0)
            return fail(SQLITE_CANTOPEN, tr("the file's folder does not allow a write-ahead log"));
    }
    if (!exec("PRAGMA synchronous = FULL"))
        return false;
    if (version == 0) {
        if (!exec("BEGIN IMMEDIATE"))
            return false;
        if (sqlite3_exec(m_db, schemaSql, nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const int rc = sqlite3_errcode(m_db);
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return fail(rc);
        }
        if (!exec("COMMIT"))
            return false;
    }
    int rc = sqlite3_prepare_v3(m_db, insertSql, -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v3(m_db, countSql, -1, SQLITE_PREPARE_PERSISTENT, &m_count, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    return true;
}

void Journal::close()
{
    stopWriter();
    QMutexLocker lock(&m_dbMutex);
    if (!m_db)
        return;
    endCurrent();
    if (m_db) {
        // Leaves the file without its log, as one self-contained file.
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    closeDb();
}

void Journal::stopWriter()
{
    if (!m_writer)
        return;
    {
        QMutexLocker q(&m_queueMutex);
        m_stop = true;
        m_wake.wakeAll();
    }
    m_writer->wait();
    delete m_writer;
    m_writer = nullptr;
}

void Journal::writerLoop()
{
    QMutexLocker q(&m_queueMutex);
    while (!m_stop) {
        if (m_queue.isEmpty()) {
            m_wake.wait(&m_queueMutex);
            continue;
        }
        const qint64 wait = commitIntervalMs - m_sinceCommit.elapsed();
        if (wait > 0) {
            m_wake.wait(&m_queueMutex, static_cast<unsigned long>(wait));
            continue;
        }
        q.unlock();
        {
            QMutexLocker lock(&m_dbMutex);
            if (m_db)
                commitQueued();
        }
        q.relock();
    }
}

bool Journal::commitQueued()
{
    QVector<Pending> batch;
    {
        QMutexLocker q(&m_queueMutex);
        batch.swap(m_queue);
        m_sinceCommit.restart();
    }
    if (batch.isEmpty())
        return true;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    int rc = SQLITE_OK;
    qint64 counted = 0;
    qint64 countedSession = batch.first().session;
    QString firstFunction = batch.first().reading.function;
    auto flushCount = [&]() {
        sqlite3_bind_int64(m_count, 1, counted);
        bindText(m_count, 2, firstFunction);
        sqlite3_bind_int64(m_count, 3, countedSession);
        const int step = sqlite3_step(m_count);
        sqlite3_reset(m_count);
        return step == SQLITE_DONE ? SQLITE_OK : step;
    };
    TextColumn texts[7];
    for (const Pending& p : qAsConst(batch)) {
        if (p.session != countedSession) {
            if ((rc = flushCount()) != SQLITE_OK)
                break;
            countedSession = p.session;
            counted = 0;
            firstFunction = p.reading.function;
        }
        const Reading& r = p.reading;
        sqlite3_stmt* s = m_insert;
        sqlite3_bind_int64(s, 1, p.session);
        sqlite3_bind_int64(s, 2, p.seq);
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
        const int step = sqlite3_step(s);
        sqlite3_reset(s);
        if (step != SQLITE_DONE) {
            rc = step;
            break;
        }
        ++counted;
    }
    sqlite3_clear_bindings(m_insert); // the bound bytes go with texts
    if (rc == SQLITE_OK)
        rc = flushCount();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int err = lastWriteErrno(m_db);
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(rc, QString(), err);
    }
    ++m_commits;
    return true;
}

qint64 Journal::insertSession(const SessionInfo& info)
{
    Statement st(m_db, "INSERT INTO sessions(start_ms, start_offset, model, cable, device_path, serial)"
                       " VALUES(?,?,?,?,?,?)");
    if (!st.ok())
        return fail(st.rc), 0;
    const QDateTime now = QDateTime::currentDateTime();
    sqlite3_bind_int64(st.stmt, 1, now.toMSecsSinceEpoch());
    sqlite3_bind_int(st.stmt, 2, now.offsetFromUtc());
    bindText(st.stmt, 3, info.model);
    bindText(st.stmt, 4, info.cableKind);
    bindText(st.stmt, 5, info.devicePath);
    bindText(st.stmt, 6, info.serial);
    const int rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_DONE)
        return fail(rc), 0;
    return sqlite3_last_insert_rowid(m_db);
}

qint64 Journal::beginSession(const SessionInfo& info)
{
    QMutexLocker lock(&m_dbMutex);
    if (!m_db)
        return 0;
    if (!endCurrent())
        return 0;
    const qint64 id = insertSession(info);
    if (id == 0)
        return 0;
    QMutexLocker q(&m_queueMutex);
    m_session = id;
    m_nextSeq = 1;
    return id;
}

bool Journal::append(const Reading& reading)
{
    QMutexLocker q(&m_queueMutex);
    if (!m_available)
        return false;
    if (m_session == 0) {
        q.unlock();
        if (beginSession(SessionInfo()) == 0)
            return false;
        q.relock();
        if (!m_available || m_session == 0)
            return false;
    }
    m_queue.append(Pending{m_session, m_nextSeq++, reading});
    if (m_queue.size() == 1)
        m_wake.wakeAll();
    return true;
}

bool Journal::flush()
{
    QMutexLocker lock(&m_dbMutex);
    return m_db && commitQueued();
}

bool Journal::endCurrent()
{
    if (!commitQueued())
        return false;
    qint64 id;
    {
        QMutexLocker q(&m_queueMutex);
        id = m_session;
        m_session = 0;
        m_nextSeq = 1;
    }
    if (id == 0)
        return true;
    Statement st(m_db, "UPDATE sessions SET end_ms = ?1, ended_cleanly = 1 WHERE id = ?2");
    if (!st.ok())
        return fail(st.rc);
    sqlite3_bind_int64(st.stmt, 1, QDateTime::currentMSecsSinceEpoch());
    sqlite3_bind_int64(st.stmt, 2, id);
    const int rc = sqlite3_step(st.stmt);
    return rc == SQLITE_DONE || fail(rc);
}

bool Journal::endSession()
{
    QMutexLocker lock(&m_dbMutex);
    if (!m_db)
        return false;
    if (!endCurrent())
        return false;
    const Retention limits = m_retention;
    lock.unlock();
    applyRetention(limits);
    return true;
}

QVector<Session> Journal::sessions()
{
    QVector<Session> list;
    QMutexLocker lock(&m_dbMutex);
    if (!m_db)
        return list;
    Statement st(m_db, (QByteArray(sessionColumns) + "ORDER BY start_ms, id").constData());
    if (!st.ok())
        return list;
    while (sqlite3_step(st.stmt) == SQLITE_ROW)
        list.append(sessionFrom(st.stmt));
    return list;
}

Session Journal::session(qint64 id)
{
    QMutexLocker lock(&m_dbMutex);
    if (!m_db)
        return Session();
    Statement st(m_db, (QByteArray(sessionColumns) + "WHERE id = ?1").constData());
    if (!st.ok())
        return Session();
    sqlite3_bind_int64(st.stmt, 1, id);
    return sqlite3_step(st.stmt) == SQLITE_ROW ? sessionFrom(st.stmt) : Session();
}

QVector<Session> Journal::unfinishedSessions()
{
    const qint64 current = currentSession();
    QVector<Session> list;
    for (const Session& s : sessions()) {
        if (s.open && s.id != current)
            list.append(s);
    }
    return list;
}

bool Journal::markEnded(qint64 sessionId)
{
    QMutexLocker lock(&m_dbMutex);
    if (!m_db || sessionId == currentSession())
        return false;
    Statement st(m_db, "UPDATE sessions SET end_ms = COALESCE("
                       "(SELECT time_ms FROM readings WHERE session = ?1 ORDER BY seq DESC LIMIT 1), start_ms)"
                       " WHERE id = ?1 AND end_ms IS NULL");
    if (!st.ok())
        return fail(st.rc);
    sqlite3_bind_int64(st.stmt, 1, sessionId);
    const int rc = sqlite3_step(st.stmt);
    return rc == SQLITE_DONE || fail(rc);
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
        QMutexLocker lock(&m_dbMutex);
        if (!m_db || !commitQueued())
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

bool Journal::deleteSessionLocked(qint64 id)
{
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    Statement readings(m_db, "DELETE FROM readings WHERE session = ?1");
    Statement session(m_db, "DELETE FROM sessions WHERE id = ?1");
    int rc = readings.ok() ? session.rc : readings.rc;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(readings.stmt, 1, id);
        sqlite3_bind_int64(session.stmt, 1, id);
        rc = sqlite3_step(readings.stmt);
        if (rc == SQLITE_DONE)
            rc = sqlite3_step(session.stmt);
        if (rc == SQLITE_DONE)
            rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(rc);
    }
    return true;
}

bool Journal::deleteSession(qint64 sessionId)
{
    QMutexLocker lock(&m_dbMutex);
    if (!m_db || sessionId == currentSession())
        return false;
    if (!deleteSessionLocked(sessionId))
        return false;
    sqlite3_exec(m_db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    return true;
}

qint64 Journal::usedBytes()
{
    QMutexLocker lock(&m_dbMutex);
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
    const qint64 current = currentSession();
    int removed = 0;
    const QVector<Session> all = sessions(); // oldest first
    QVector<qint64> left;
    if (limits.maxAgeDays > 0) {
        const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(limits.maxAgeDays) * 86400000;
        for (const Session& s : all) {
            const qint64 last = qMax(qMax(s.startMs, s.endMs), s.lastMs);
            if (s.id != current && last < cutoff) {
                QMutexLocker lock(&m_dbMutex);
                if (!m_db || !deleteSessionLocked(s.id))
                    return removed;
                ++removed;
            } else {
                left.append(s.id);
            }
        }
    } else {
        for (const Session& s : all)
            left.append(s.id);
    }
    if (limits.maxBytes > 0) {
        for (qint64 id : qAsConst(left)) {
            if (usedBytes() <= limits.maxBytes)
                break;
            if (id == current)
                continue;
            QMutexLocker lock(&m_dbMutex);
            if (!m_db || !deleteSessionLocked(id))
                return removed;
            ++removed;
        }
    }
    if (removed > 0) {
        QMutexLocker lock(&m_dbMutex);
        if (m_db)
            sqlite3_exec(m_db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    }
    return removed;
}

} // namespace journal
