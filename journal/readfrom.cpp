// SPDX-License-Identifier: MIT
#include "readfrom.h"

#include <sqlite3.h>

#include <QFile>

#include <cmath>

#include "readingrow.h"

namespace journal {

namespace {

// Reads a session's stored readings in sequence order over a private read-only SQLite connection
// and turns them into logger records. open() prepares two statements that read() and lastSeq()
// rebind on each call, and every failure leaves its text in m_error. The connection is opened
// without SQLite's mutex, so one thread at a time may use an object.
const char* const readFromSql = "SELECT " JOURNAL_READING_COLUMNS ", seq FROM readings"
                                " WHERE session = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq LIMIT ?4";
// The shared column list fills indexes 0 to 18, so the seq appended after it is 19; a column added
// there moves this too.
const int seqColumn = 19;
const char* const lastSeqSql = "SELECT MAX(seq) FROM readings WHERE session = ?1";

} // namespace

ReadingsFrom::~ReadingsFrom()
{
    close();
}

bool ReadingsFrom::open(const QString& path)
{
    close();
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc == SQLITE_OK) {
        // The writer holds its lock only for a commit.
        sqlite3_busy_timeout(m_db, 500);
        if (sqlite3_prepare_v2(m_db, readFromSql, -1, &m_read, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(m_db, lastSeqSql, -1, &m_last, nullptr) == SQLITE_OK)
            return true;
    }
    // The message belongs to the connection, so it is copied before close() frees it.
    m_error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    close();
    return false;
}

// Finalizing or closing null does nothing, so this may run repeatedly, on a half-opened object
// too.
void ReadingsFrom::close()
{
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_last);
    m_read = m_last = nullptr;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// On -1 the sink may already have received rows. To go on after a full batch, pass the last seq
// plus one: after 41, 42.
int ReadingsFrom::read(qint64 session, qint64 fromSeq, qint64 toSeq, int limit,
                       const std::function<void(qint64, const Reading&)>& sink)
{
    if (!m_db)
        return -1;
    sqlite3_bind_int64(m_read, 1, session);
    sqlite3_bind_int64(m_read, 2, fromSeq);
    sqlite3_bind_int64(m_read, 3, toSeq);
    sqlite3_bind_int(m_read, 4, limit);
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(m_read)) == SQLITE_ROW) {
        sink(sqlite3_column_int64(m_read, seqColumn), readingFrom(m_read));
        ++rows;
    }
    if (rc != SQLITE_DONE)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    // Reset at once: a statement left open would hold its snapshot and keep the log from shrinking.
    sqlite3_reset(m_read);
    return rc == SQLITE_DONE ? rows : -1;
}

qint64 ReadingsFrom::lastSeq(qint64 session)
{
    if (!m_db)
        return -1;
    sqlite3_bind_int64(m_last, 1, session);
    const int rc = sqlite3_step(m_last);
    // MAX yields one row even for a session without readings; its NULL reads as 0.
    const qint64 last = rc == SQLITE_ROW ? sqlite3_column_int64(m_last, 0) : -1;
    if (rc != SQLITE_ROW)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_reset(m_last);
    return last;
}

record::Reading recordReadingOf(const Reading& j)
{
    record::Reading r;
    r.utcMs = j.timeMs;
    r.utcOffset = j.utcOffset;
    r.text = j.valueText;
    r.unit = j.unit;
    r.range = j.range;
    r.function = j.function;
    r.hold = j.hold;
    r.rel = j.rel;
    r.maxMin = j.maxMin;
    r.peak = j.peak;
    r.coupling = j.coupling;
    r.lowBattery = j.lowBattery;
    r.overload = j.overload;
    r.manualRange = j.manualRange;
    // Kept in a local because base may point into these bytes.
    const QByteArray unit = r.unit.toUtf8();
    const std::string_view base = record::baseUnitOf(std::string_view(unit.constData(), size_t(unit.size())));
    r.baseUnit = QString::fromUtf8(base.data(), int(base.size()));
    // An overloaded or non-finite reading gets 0.0 with hasValue false, so check the flag before
    // using the value.
    r.hasValue = r.overload == 0 && std::isfinite(j.baseValue);
    r.value = r.hasValue ? record::rounded(j.baseValue) : 0.0;
    return r;
}

} // namespace journal
