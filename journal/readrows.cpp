// SPDX-License-Identifier: MIT
// Reading a session's rows as the file holds them, in parts read at once: a month of readings is
// opened in seconds when each part has a connection and a processor of its own.
#include "filecheck.h"
#include "journal.h"
#include "readingrow.h"
#include "readplan.h"

#include <sqlite3.h>

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace journal {

namespace {

// Every column of a row, as rowFrom() reads them, and its seq.
const char* const rowsSql = "SELECT " JOURNAL_READING_COLUMNS ", seq"
                            " FROM readings WHERE session = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq LIMIT ?4";
const int seqColumn = 19;

// A session keeps the kind of its readings (flags, mode, overload, the texts beside the value) for
// long stretches, and fetching those columns costs most of a row. So SQLite compares them with the
// previous row's, bound as ?5 .. ?18 (the rarely changing first), and hands the rest of a row of the
// same kind to handOn() as it goes: no result row, no column fetched. A row whose kind differs
// comes back as its seq, to be fetched whole; unbound, ?5 .. ?18 are NULL, so the first one does.
const char* const changesSql =
    "SELECT seq FROM readings WHERE session = ?1 AND seq BETWEEN ?2 AND ?3"
    " AND hand_on((flag_b0, low_battery, manual_range, flag_b3, rel, hold, mode, overload, coupling, peak,"
    " max_min, function, range, unit) IS (?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18),"
    " time_ms, utc_offset, value, text, base_value)"
    " ORDER BY seq";

// The columns of rowsSql that ?5 .. ?18 of changesSql stand for, in that order.
const int kindColumns[] = {18, 17, 16, 15, 14, 13, 9, 8, 12, 11, 10, 7, 6, 5};

// Each change costs two seeks and a row fetched whole: past this many, and one in rowsPerChange
// rows, the part reads on with every column, as a session whose kind keeps changing is read fastest.
// After a stretch of rows so read it tries comparing again, as a session may settle; each next
// stretch is twice as long, so that trying costs next to nothing where the kind never settles.
constexpr int changeAllowance = 32;
constexpr qint64 rowsPerChange = 256;
constexpr qint64 firstWholeStretch = 16384;
constexpr qint64 longestWholeStretch = qint64(1) << 20;

// A reader with its snapshot taken: a read transaction that has read.
sqlite3* snapshotOf(sqlite3* db)
{
    if (!db)
        return nullptr;
    sqlite3_stmt* touch = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
              && sqlite3_prepare_v2(db, "SELECT 1 FROM sessions LIMIT 1", -1, &touch, nullptr) == SQLITE_OK;
    if (ok) {
        const int rc = sqlite3_step(touch);
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    sqlite3_finalize(touch);
    if (!ok) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

struct Statement
{
    ~Statement() { sqlite3_finalize(st); }
    sqlite3_stmt* st = nullptr;
};

using Sink = std::function<bool(int part, const RowView& row)>;

// A part's rows on their way to the sink, from handOn() and from the rows fetched whole.
struct Handing
{
    Handing(int part, const Sink& sink, qint64 limit) : part(part), sink(sink), limit(limit) {}

    // False once the sink stopped (or threw: that is thrown again when SQLite has let go).
    bool give()
    {
        ++rows;
        try {
            if (sink(part, row))
                return true;
        } catch (...) {
            thrown = std::current_exception();
        }
        stopped = true;
        return false;
    }

    const int part;
    const Sink& sink;
    const qint64 limit;
    RowView row; // its kind is that of the last row fetched whole
    qint64 rows = 0;
    bool stopped = false;
    std::exception_ptr thrown;
};

// hand_on(same kind, time_ms, utc_offset, value, text, base_value): hands a row of the same kind on, and is
// true where the scan is to stop and come back: a row of another kind, the limit, the sink's stop.
void handOn(sqlite3_context* context, int, sqlite3_value** v)
{
    auto& h = *static_cast<Handing*>(sqlite3_user_data(context));
    if (sqlite3_value_int(v[0]) == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    RowView& r = h.row;
    r.timeMs = sqlite3_value_int64(v[1]);
    r.utcOffset = sqlite3_value_int(v[2]);
    r.value = sqlite3_value_type(v[3]) == SQLITE_NULL ? qQNaN() : sqlite3_value_double(v[3]);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v[4]));
    r.valueText = text ? std::string_view(text, size_t(sqlite3_value_bytes(v[4]))) : std::string_view();
    r.baseValue = sqlite3_value_type(v[5]) == SQLITE_NULL ? qQNaN() : sqlite3_value_double(v[5]);
    sqlite3_result_int(context, !h.give() || h.rows >= h.limit);
}

// Where a statement of rowsSql goes on: from seq, at most limit rows.
void startAt(sqlite3_stmt* st, qint64 seq, qint64 limit)
{
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 2, seq);
    sqlite3_bind_int64(st, 4, limit);
}

struct PartRead
{
    qint64 rows = 0;      // handed to the sink
    bool stopped = false; // by the sink
    bool done = false;    // every row of the range was read
};

// Reads the rows of session with from <= seq <= to, at most limit of them, handing each to sink.
PartRead readPart(sqlite3* db, qint64 session, qint64 from, qint64 to, qint64 limit, int part, const Sink& sink)
{
    Handing h(part, sink, limit);
    PartRead out;
    bool done = false;
    {
        // hand_on() points at this part's handing only while its statements live: the connection
        // may read again, in a restart.
        struct Registered
        {
            ~Registered()
            {
                if (db)
                    sqlite3_create_function_v2(db, "hand_on", 6, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
            }
            sqlite3* db = nullptr;
        } registered;
        if (db
            && sqlite3_create_function_v2(db, "hand_on", 6, SQLITE_UTF8 | SQLITE_DIRECTONLY, &h, handOn, nullptr,
                                          nullptr, nullptr)
                   == SQLITE_OK)
            registered.db = db;
        Statement changes, whole;
        if (!registered.db || sqlite3_prepare_v2(db, changesSql, -1, &changes.st, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db, rowsSql, -1, &whole.st, nullptr) != SQLITE_OK)
            return out;
        for (sqlite3_stmt* st : {changes.st, whole.st}) {
            sqlite3_bind_int64(st, 1, session);
            sqlite3_bind_int64(st, 3, to);
        }
        // The next rows are compared with the kind of the row whole stands on, as the file holds it.
        auto compareWithWhole = [&changes, &whole] {
            sqlite3_reset(changes.st);
            for (int i = 0; i < int(std::size(kindColumns)); ++i)
                sqlite3_bind_value(changes.st, 5 + i, sqlite3_column_value(whole.st, kindColumns[i]));
        };
        qint64 next = from;
        qint64 stretch = firstWholeStretch;
        int rc = SQLITE_DONE;
        while (!h.stopped && h.rows < limit) {
            int changed = 0;
            const qint64 counted = h.rows; // the rows the allowance grows by
            qint64 wholeFrom = -1;         // where the part reads on with every column
            sqlite3_reset(changes.st);
            sqlite3_bind_int64(changes.st, 2, next);
            while (!h.stopped && h.rows < limit && (rc = sqlite3_step(changes.st)) == SQLITE_ROW) {
                if (h.stopped || h.rows >= limit)
                    break; // hand_on() ended the scan
                const qint64 seq = sqlite3_column_int64(changes.st, 0);
                if (++changed > changeAllowance + (h.rows - counted) / rowsPerChange) {
                    wholeFrom = seq;
                    break;
                }
                startAt(whole.st, seq, 1);
                if (sqlite3_step(whole.st) != SQLITE_ROW)
                    break;
                compareWithWhole();
                sqlite3_bind_int64(changes.st, 2, seq + 1);
                // Its texts stay where SQLite has them until the next change: the rows up to it share them.
                rowFrom(whole.st, h.row);
                h.give();
            }
            if (wholeFrom < 0)
                break;
            startAt(whole.st, wholeFrom, limit - h.rows);
            next = -1;
            for (qint64 read = 1; (rc = sqlite3_step(whole.st)) == SQLITE_ROW; ++read) {
                rowFrom(whole.st, h.row);
                if (!h.give())
                    break;
                if (read == stretch) {
                    // Compared again from the next row on, with this one, whose texts stay put.
                    next = sqlite3_column_int64(whole.st, seqColumn) + 1;
                    compareWithWhole();
                    break;
                }
            }
            if (next < 0)
                break;
            stretch = std::min(2 * stretch, longestWholeStretch);
        }
        done = rc == SQLITE_DONE || h.rows >= limit;
    }
    if (h.thrown)
        std::rethrow_exception(h.thrown);
    out.rows = h.rows;
    out.stopped = h.stopped;
    out.done = done && !h.stopped;
    return out;
}

} // namespace

int usableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

SessionSpan sessionSpan(sqlite3* db, qint64 sessionId)
{
    SessionSpan span;
    // One aggregate each, so each is a single seek: both in one SELECT would scan the session.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT readings, (SELECT min(seq) FROM readings WHERE session = ?1),"
                           " (SELECT max(seq) FROM readings WHERE session = ?1) FROM sessions WHERE id = ?1",
                           -1, &st, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, sessionId);
        if (sqlite3_step(st) == SQLITE_ROW) {
            span.total = sqlite3_column_int64(st, 0);
            if (sqlite3_column_type(st, 1) != SQLITE_NULL) {
                span.first = sqlite3_column_int64(st, 1);
                span.last = sqlite3_column_int64(st, 2);
            }
        }
    }
    sqlite3_finalize(st);
    return span;
}

bool Journal::readRowsInParts(qint64 sessionId, qint64 limit, int parts, int alignment,
                              const std::function<bool(int part, const RowView& row)>& sink,
                                     const std::function<void()>& restart)
{
    struct Part
    {
        sqlite3* db = nullptr;
        qint64 from = 0;
        qint64 to = -1;
        qint64 limit = 0;
        bool exact = false; // every reading of from .. to is there
        bool ok = false;
        bool short_ = false; // fewer readings than its range: one is missing
    };
    std::vector<Part> plan;
    qint64 first = 0, last = -1, wanted = 0;
    {
        // Every reader takes its snapshot while the connection is held: no commit of this journal
        // comes between them.
        std::unique_lock<std::mutex> held(m_dbMutex);
        if (!m_db)
            return false;
        commitQueued(); // what is held in memory stays queued; the file is read as it is
        if (!m_db)
            return false;
        sqlite3* db = snapshotOf(openReader(nullptr));
        if (!db)
            return false;
        const SessionSpan found = sessionSpan(db, sessionId);
        const qint64 total = found.total;
        first = found.first;
        last = found.last;
        if (total < 0) {
            sqlite3_close_v2(db);
            return false;
        }
        const qint64 present = last - first + 1;
        wanted = std::min(std::max<qint64>(limit, 0), present);
        if (wanted <= 0) {
            sqlite3_close_v2(db);
            return true;
        }
        // Row numbers follow from the sequence numbers only when none is missing.
        const bool whole = total == present;
        const qint64 align = std::max(alignment, 1);
        int count = whole ? std::max(1, std::min(parts, usableProcessors())) : 1;
        qint64 span = (wanted + count - 1) / count;
        span = (span + align - 1) / align * align;
        count = int((wanted + span - 1) / span);
        for (int k = 0; k < count; ++k) {
            Part p;
            p.db = k == 0 ? db : snapshotOf(openReader(nullptr));
            if (whole) {
                p.from = first + k * span;
                p.to = std::min(first + wanted - 1, p.from + span - 1);
                p.limit = p.to - p.from + 1;
                p.exact = true;
            } else {
                p.from = first;
                p.to = last;
                p.limit = wanted;
            }
            plan.push_back(p);
        }
    }

    // A check of the file waits meanwhile: the parts want every processor.
    struct Pause
    {
        FileCheck& check;
        explicit Pause(FileCheck& c) : check(c) { check.pause(); }
        ~Pause() { check.resume(); }
    } pause(*m_check);

    auto read = [&](int k) {
        Part& p = plan[size_t(k)];
        const PartRead r = readPart(p.db, sessionId, p.from, p.to, p.limit, k, sink);
        // A part of a session without gaps holds every reading of its range.
        p.short_ = !r.stopped && r.done && p.exact && r.rows != p.limit;
        p.ok = r.stopped || (r.done && !p.short_);
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < int(plan.size()); ++k)
        threads.emplace_back(read, k);
    read(0);
    for (std::thread& t : threads)
        t.join();
    bool ok = true, gap = false;
    for (const Part& p : plan) {
        ok = ok && (p.ok || p.short_);
        gap = gap || p.short_;
    }
    if (ok && gap && restart) {
        // The session's count did not tell of a missing reading: read again in one part, from
        // the first part's snapshot, which all of them shared.
        restart();
        for (size_t k = 1; k < plan.size(); ++k)
            sqlite3_close_v2(plan[k].db);
        plan.resize(1);
        Part& p = plan.front();
        p.from = first;
        p.to = last;
        p.limit = wanted;
        p.exact = false;
        read(0);
        ok = p.ok;
    } else if (gap) {
        ok = false;
    }
    for (Part& p : plan) {
        if (p.db)
            sqlite3_close_v2(p.db);
    }
    return ok;
}

} // namespace journal
