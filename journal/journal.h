// SPDX-License-Identifier: MIT
// The recording journal: every recorded reading on disk within a second, in one SQLite file.
// Plain C++ and Qt Core; knows nothing of the window. One Journal per recorder (a window, a logged
// cable), used from one thread; any number of them, in one process or in many, record into the
// same file at once, each into sessions of its own.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include "notes.h"
#include "statistics.h"

class QThread;

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace journal {

class CsvWriter;
class FileCheck;
class Owners;
struct NoteOp;

// What is known of the meter and cable when a session begins.
struct SessionInfo
{
    QString model;      // meter model name
    QString cableKind;  // e.g. "CH9329", "Uartbridge", "simulated"
    QString devicePath; // interface path of the cable
    QString serial;     // cable serial number, when it has one
};

// One recorded reading, as the window recorded it.
struct Reading
{
    qint64 timeMs = 0;     // milliseconds since 1970-01-01 UTC
    int utcOffset = 0;     // seconds east of UTC at that moment
    double value = 0.0;    // as decoded (NaN allowed)
    double baseValue = 0.0; // the value in the base unit (V, A, Hz, Ω, F ...)
    QString valueText;
    QString unit;
    QString range;
    QString function;
    int overload = 0;
    int modeKey = -1;      // mode byte << 8 | range byte of the matched mode row, -1 when none
    QString maxMin;
    QString peak;
    QString coupling;
    bool hold = false;
    bool rel = false;
    bool flagB3 = false;
    bool manualRange = false;
    bool lowBattery = false;
    bool flagB0 = false;
};

// A journaled reading as the file holds it, for readers that pack readings their own way: the
// texts are UTF-8 and valid only during the call that hands the row over.
struct RowView
{
    qint64 timeMs = 0;
    int utcOffset = 0;
    double value = 0.0; // NaN allowed
    double baseValue = 0.0; // the value in the base unit, as recorded (NaN allowed)
    std::string_view valueText;
    std::string_view unit;
    std::string_view range;
    std::string_view function;
    int overload = 0;
    int modeKey = -1;
    std::string_view maxMin;
    std::string_view peak;
    std::string_view coupling;
    bool hold = false;
    bool rel = false;
    bool flagB3 = false;
    bool manualRange = false;
    bool lowBattery = false;
    bool flagB0 = false;
};

// The reading a row holds, its texts copied.
Reading readingOf(const RowView& row);

struct Session
{
    qint64 id = 0;
    qint64 startMs = 0;
    int startOffset = 0;
    qint64 endMs = -1;      // -1 while the session is open or after it did not end cleanly
    bool endedCleanly = false;
    bool open = false;      // no end recorded yet
    qint64 readings = 0;
    qint64 firstMs = -1;    // time of the first and last reading, -1 without readings
    qint64 lastMs = -1;
    int firstOffset = 0;    // the UTC offsets those two readings were recorded with
    int lastOffset = 0;
    QString function;       // function of the first reading
    QString model;
    QString cableKind;
    QString devicePath;
    QString serial;
};

struct Retention
{
    int maxAgeDays = 90;                 // 0: no age limit
    qint64 maxBytes = 1024LL * 1024 * 1024; // 0: no size limit
};

// Export formats of exportSession().
enum class Format { Csv, Xlsx };

// Called now and then during an export with the rows written so far and the total;
// returning false cancels the export.
using Progress = std::function<bool(qint64 done, qint64 total)>;

class Journal : public QObject
{
    Q_OBJECT
public:
    static constexpr int schemaVersion = 2; // 2: alarm events and markers
    // Marks a file as a recording journal of ours ("MVJ1"), whatever its user_version says.
    static constexpr int applicationId = 0x4D564A31;
    // Readings are committed at most this often, and at once on endSession() and close().
    static constexpr int commitIntervalMs = 1000;
    // While the file cannot take writes (a full disk, a file-size limit), at most this many readings
    // wait in memory (tens of megabytes at most, hours of a meter's readings); later ones are
    // counted as lost.
    static constexpr int defaultHoldLimit = 100000;
    // The first retry of a failed write comes after this many milliseconds, each next one after twice
    // as long, up to a minute. Settable for tests.
    static std::atomic<int> firstRetryMs;
    // What a commit has written reaches the main file at least this often, so that a copy of the
    // main file alone holds all but the last interval. Settable for tests.
    static std::atomic<int> checkpointIntervalMs;
    // Deletions go in pieces of at most this many readings, each its own transaction, so that no
    // recorder's commit waits long behind one. Settable for tests.
    static std::atomic<int> deletePieceRows;
    // Where the file system takes no locks, an open session of another recorder counts as left
    // over once its last reading (its start, without readings) is this old. Settable for tests.
    static std::atomic<qint64> unknownOwnerMs;

    explicit Journal(QObject* parent = nullptr);
    ~Journal() override; // ends an open session cleanly

    // The default file: recordings.sqlite in meterview's folder of the user's data folder
    // (e.g. ~/.local/share/meterview/recordings.sqlite), the same for every program.
    static QString defaultPath();

    // Opens or creates the file (0600, in folders created 0700). False when it cannot be used;
    // errorText() says why. Another program's database is refused untouched. A damaged file is
    // renamed aside with a time stamp, never written, and a new journal is started in its place
    // (openNote() says so). Any number of Journals may have the file open: each holds the sessions
    // it writes by locks on a lock file beside it (PATH.lock), so an open session of a live
    // recorder is never taken for a left-over. No lock is ever waited for; a lock another host
    // holds on a network folder counts as live.
    bool open(const QString& path);
    void close();
    bool isOpen() const;
    QString path() const;
    // Why the journal is unavailable (empty while it works).
    QString errorText() const;
    // Where a damaged file was last moved to, or empty.
    QString setAsidePath() const;
    // What open() had to do to go on (a damaged file set aside), empty when nothing.
    QString openNote() const;

    // Readings waiting in memory because writes fail; the reason, empty while writes succeed.
    QString holdReason() const;
    void setHoldLimit(int readings);
    // Readings dropped since open() because the memory bound was reached while writes failed.
    qint64 lostReadings() const;

    // Sessions that have no end and whose recorder is gone, oldest first (left over from a crash
    // or a kill). The open sessions of live recorders, here or in other programs, are not listed.
    QVector<Session> unfinishedSessions();
    // A live recorder, this one or another, writes the session.
    bool isRecording(qint64 sessionId);
    // Marks a session left over from a crash as ended, at its last reading; false for a session
    // whose recorder lives.
    bool markEnded(qint64 sessionId);

    // Starts a session; the current one, if any, is ended first. Returns the session id the file
    // gives it, 0 on failure. While writes are held the session starts in memory with a negative
    // id, and gets its id in the file when it reaches it (currentSession() then tells it).
    qint64 beginSession(const SessionInfo& info);
    // Queues a reading of the current session (starting one with empty info if none is open).
    // False once the journal is unavailable, or when the reading is lost to the memory bound.
    bool append(const Reading& reading);
    // Writes the queued readings now (also a retry of held ones, whatever the back-off).
    bool flush();
    // Writes what is queued and records the end of the current session. False when that could not
    // be written: holdReason() or errorText() says why; held, it is retried like any write.
    bool endSession();
    qint64 currentSession();
    // The session the last endSession() ended, by its id in the file at path(); 0 when none was open.
    qint64 lastEnded();
    // Readings queued but not yet committed.
    int pending();

    QVector<Session> sessions();
    Session session(qint64 id);
    // Reads the readings of a session in order, calling sink for each; sink returns false to stop.
    bool readReadings(qint64 sessionId, const std::function<bool(const Reading&)>& sink);
    // Reads at most limit readings of a session from its first, in order, split into consecutive
    // parts (at most parts, and no more than the processors this program may use) that are read
    // at once, each on a thread of its own from one snapshot of the file; every part but the last
    // holds a multiple of alignment readings when no reading of the session is missing.
    // sink(part, row) runs on the part's thread; false stops that part. When a part finds a
    // reading missing, restart() is called and the rows come again in one part (without restart,
    // that is a failure). False when the session could not be read whole.
    bool readRowsInParts(qint64 sessionId, qint64 limit, int parts, int alignment,
                         const std::function<bool(int part, const RowView& row)>& sink,
                         const std::function<void()>& restart = {});
    // Deletes a session no live recorder writes. It is gone from the list at once; its readings
    // are deleted by the writer thread in pieces, the file shrinking as they go.
    bool deleteSession(qint64 sessionId);

    // Alarm events and markers, kept with the session they belong to. Added to the current session
    // (starting one with empty info if none is open, as append() does) and on disk when the call
    // returns, unless writes are held: then they wait in memory with the readings. False once the
    // journal is unavailable. Their id fields are ignored: the journal gives them.
    bool addEvent(const AlarmEvent& event);
    bool addMarker(const Marker& marker);
    // A marker on another session (e.g. one restored after a crash): written at once; false when
    // that session is not in the file.
    bool addMarker(qint64 sessionId, const Marker& marker);
    // A session's events and markers in the order of their time (ties: in the order added).
    QVector<AlarmEvent> events(qint64 sessionId);
    QVector<Marker> markers(qint64 sessionId);
    // A session's figures per base unit, from its readings as the exports give them.
    QMap<QString, watch::Statistics> statistics(qint64 sessionId);

    // Removes the oldest sessions past the limits, never one a live recorder writes, in pieces
    // (between them the journal's and other recorders' commits go on). Returns how many went.
    // Takes as long as the deletion: a window calls scheduleRetention() instead.
    int applyRetention(const Retention& limits);
    // Applies the limits on the writer thread, in the same pieces, between its commits;
    // retentionApplied() tells when it is done.
    void scheduleRetention(const Retention& limits);
    // The limits endSession() schedules.
    void setRetention(const Retention& limits);
    // The bytes the file's live pages take.
    qint64 usedBytes();

    // Writes a session to fileName through a temporary file renamed at the end: a failed or
    // cancelled export leaves no file behind and an existing file of that name untouched. Every
    // row comes from one snapshot of the journal; a session that is not there is an error.
    bool exportSession(qint64 sessionId, Format format, const QString& fileName, const Progress& progress,
                       QString* error);

    // Rows per sheet of an XLSX export (the sheet limit less the header row); settable for tests.
    static int xlsxRowsPerSheet;

    // Commits made since open(), for diagnostics.
    int commitCount() const { return m_commits.load(); }
    // Transactions of deletion pieces since open(), for diagnostics.
    int deletePieces() const { return m_pieces.load(); }
    // Called between two pieces of a deletion, with nothing of the journal held, on the thread that
    // deletes; for diagnostics and tests.
    void setBetweenPieces(std::function<void()> hook);

signals:
    // Emitted once when the journal becomes unavailable for good, from the event loop of the thread
    // the journal lives in (also when the writer thread hit it).
    void failed(const QString& reason);
    // Writes began to fail; readings are held in memory and retried. Once per spell.
    void holding(const QString& reason);
    // The held readings are on disk again; lost counts those dropped during the spell.
    void resumed(qint64 lost);
    // The journal goes on in a new file at its path: the old one was replaced, removed or damaged.
    void notice(const QString& text);
    // A scheduled retention is done; removed sessions went.
    void retentionApplied(int removed);

private:
    struct Op
    {
        enum Kind { Begin, Add, End, Note } kind = Add;
        qint64 session = 0;
        qint64 seq = 0;        // Add
        qint64 timeMs = 0;     // End
        Reading reading;       // Add
        std::shared_ptr<const NoteOp> note; // Note: an event or a marker
    };
    struct Began
    {
        qint64 timeMs = 0;
        int offset = 0;
        SessionInfo info;
    };
    enum class Look { New, Ours, OursUnmarked, Newer, Foreign, Damaged };
    enum class Owner { Mine, Live, Gone };

    bool exec(const char* sql);
    bool fail(int rc, const QString& what = QString(), int systemErrno = -1);
    bool trouble(int rc, int systemErrno = -1); // needs m_dbMutex
    void closeDb();
    void closeConnection();
    bool openFile();                     // needs m_dbMutex
    // checkDue: the file was left without being closed and is to be checked before it is written.
    Look look(QString* why, bool alone, bool* checkDue = nullptr);
    void startCheck();   // needs m_dbMutex
    bool settleCheck();  // needs m_dbMutex; false when the journal could not go on
    bool setUp(Look kind);
    bool moveAside();
    void setLogAside();
    enum class Restart { Replaced, Damaged };
    bool startOver(Restart why); // needs m_dbMutex
    static QString reasonOf(int rc, int systemErrno);
    Owner ownerOf(const Session& s); // needs m_dbMutex
    qint64 pickId(int* rc);          // needs m_dbMutex, in a write transaction
    void renameSession(qint64 from, qint64 to); // needs m_dbMutex and m_queueMutex
    void hold(const QString& reason);
    bool stillAtPath() const;
    bool commitQueued(); // needs m_dbMutex
    int writeOps(const std::vector<Op>& ops, std::vector<std::pair<qint64, qint64>>* assigned);
    bool endCurrent();   // needs m_dbMutex
    void checkpoint();   // needs m_dbMutex
    void writerLoop();
    void stopWriter();
    bool removeSession(qint64 id, std::unique_lock<std::mutex>& lock); // needs m_dbMutex
    // Runs sql (the session's id as ?1) when the session is there and its recorder gone, in one
    // write transaction with that look; ran says whether it did. False on a failure. Needs m_dbMutex.
    bool runIfOwnerGone(qint64 id, const char* sql, bool* ran);
    bool purgePiece(qint64 id, std::unique_lock<std::mutex>& lock, bool* done); // needs m_dbMutex
    bool purgeReadings(qint64 id, std::unique_lock<std::mutex>& lock);
    void findOrphans(); // needs m_dbMutex
    bool vacuumInPieces(std::unique_lock<std::mutex>& lock);
    bool betweenPieces(std::unique_lock<std::mutex>& lock);
    int retain(const Retention& limits);
    void backgroundWork();
    bool upgradeSchema();                 // needs m_dbMutex
    int writeNote(qint64 session, const Op& op); // inside writeOps' transaction, session: the file's id
    bool queueNote(const std::shared_ptr<const NoteOp>& note);
    // With m_queueMutex held by q: a session is open, one with empty info begun if none was (q is
    // let go meanwhile); false once the journal is unavailable.
    bool haveSession(std::unique_lock<std::mutex>& q);
    sqlite3* openReader(QString* error);
    void emitLater(const std::function<void()>& signal);
    enum class ParallelResult { NotDone, Written, Cancelled, Failed };
    ParallelResult exportCsvInParallel(qint64 sessionId, qint64 first, qint64 last, CsvWriter& writer,
                                       const Progress& progress, const std::function<void()>& release, QString* error);

    mutable std::mutex m_dbMutex; // guards the connection, its statements, the file's identity, the texts
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_count = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_end = nullptr;
    std::unique_ptr<Owners> m_owners;  // the sessions this recorder holds, and who holds the others
    std::unique_ptr<FileCheck> m_check; // of a file left unclosed: nothing is written before it answers
    QSet<qint64> m_owned;              // ids in the file this recorder holds
    std::vector<qint64> m_purge;       // sessions gone from the list whose readings are still there
    quint64 m_device = 0;              // the open file, to notice when the path names another
    quint64 m_inode = 0;
    QString m_path;
    QString m_error;
    QString m_setAside;
    QString m_openNote;
    Retention m_retention;
    QHash<qint64, Began> m_began;     // sessions begun in this run whose end is not on disk yet
    qint64 m_nextProvisional = -1;    // the in-memory id of the next session begun while held
    std::atomic<qint64> m_lastCheckpointMs{0}; // steady clock
    std::atomic<bool> m_written{false};         // commits since the last checkpoint

    mutable std::mutex m_queueMutex; // guards everything from here to the writer
    std::condition_variable m_wake;
    std::vector<Op> m_queue;
    qint64 m_session = 0;
    qint64 m_nextSeq = 1;
    qint64 m_lastEnded = 0;
    bool m_available = false;
    bool m_stop = false;
    QElapsedTimer m_sinceCommit;
    QString m_holdReason;             // non-empty while writes fail
    int m_holdLimit = defaultHoldLimit;
    int m_held = 0;                   // readings in the queue
    qint64 m_lost = 0;
    qint64 m_lostInSpell = 0;
    int m_retryMs = 0;                // the back-off of the next retry
    QElapsedTimer m_sinceFailure;
    QThread* m_writer = nullptr;
    bool m_retentionDue = false;      // a scheduled retention waits for the writer
    Retention m_scheduled;
    bool m_purgeDue = false;          // deleted sessions' readings wait for the writer
    std::function<void()> m_betweenPieces;
    std::atomic<int> m_commits{0};
    std::atomic<int> m_pieces{0};
};

} // namespace journal
