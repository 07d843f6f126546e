// The recording journal: every recorded reading on disk within a second, in one SQLite file.
// Plain C++ and Qt Core; knows nothing of the window. One Journal per process and file, used
// from one thread.
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWaitCondition>

class QLockFile;
class QThread;

#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace journal {

class CsvWriter;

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
    static constexpr int schemaVersion = 1;
    // Readings are committed at most this often, and at once on endSession() and close().
    static constexpr int commitIntervalMs = 1000;

    explicit Journal(QObject* parent = nullptr);
    ~Journal() override; // ends an open session cleanly

    // The default file: recordings.sqlite in meterview's folder of the user's data folder
    // (e.g. ~/.local/share/meterview/recordings.sqlite), the same for every program.
    static QString defaultPath();

    // Opens or creates the file. False when it cannot be used; errorText() says why. A file that
    // is not a database, or is damaged, is renamed aside with a time stamp and never written.
    // One Journal at a time records into a file: a lock file beside it (left by a crashed process
    // it is taken over) keeps a second program out, so an open session of a live program is
    // never taken for a left-over.
    bool open(const QString& path);
    void close();
    bool isOpen() const;
    QString path() const;
    // Why the journal is unavailable (empty while it works). Once a write fails, the journal
    // closes itself and stays unavailable until opened again.
    QString errorText() const;
    // Where a damaged file was moved to, or empty.
    QString setAsidePath() const;

    // Sessions that have no end, oldest first (left over from a crash or a kill).
    QVector<Session> unfinishedSessions();
    // Marks a session left over from a crash as ended, at its last reading.
    bool markEnded(qint64 sessionId);

    // Starts a session; the current one, if any, is ended first. Returns the session id, 0 on failure.
    qint64 beginSession(const SessionInfo& info);
    // Queues a reading of the current session (starting one with empty info if none is open).
    // False once the journal is unavailable.
    bool append(const Reading& reading);
    // Writes the queued readings now.
    bool flush();
    // Writes what is queued and records the end of the current session.
    bool endSession();
    qint64 currentSession();
    // Readings queued but not yet committed.
    int pending();

    QVector<Session> sessions();
    Session session(qint64 id);
    // Reads the readings of a session in order, calling sink for each; sink returns false to stop.
    bool readReadings(qint64 sessionId, const std::function<bool(const Reading&)>& sink);
    // Deletes a session that is not the current one.
    bool deleteSession(qint64 sessionId);

    // Removes the oldest sessions past the limits, never the current one. Returns how many went.
    int applyRetention(const Retention& limits);
    // The limits endSession() applies.
    void setRetention(const Retention& limits);
    // The bytes the file's live pages take.
    qint64 usedBytes();

    // Writes a session to fileName through a temporary file renamed at the end: a failed or
    // cancelled export leaves no file behind and an existing file of that name untouched.
    bool exportSession(qint64 sessionId, Format format, const QString& fileName, const Progress& progress,
                       QString* error);

    // Rows per sheet of an XLSX export (the sheet limit less the header row); settable for tests.
    static int xlsxRowsPerSheet;

    // Commits made since open(), for diagnostics.
    int commitCount() const { return m_commits.load(); }

signals:
    // Emitted once when a write fails and the journal becomes unavailable, from the event loop of
    // the thread the journal lives in (also when the writer thread's commit failed).
    void failed(const QString& reason);

private:
    struct Pending
    {
        qint64 session;
        qint64 seq;
        Reading reading;
    };

    bool exec(const char* sql);
    bool fail(int rc, const QString& what = QString(), int systemErrno = -1);
    void closeDb();
    bool setUp();
    bool commitQueued(); // needs m_dbMutex
    bool endCurrent();   // needs m_dbMutex
    qint64 insertSession(const SessionInfo& info);
    void writerLoop();
    void stopWriter();
    bool deleteSessionLocked(qint64 id);
    sqlite3* openReader(QString* error);
    enum class ParallelResult { NotDone, Written, Cancelled, Failed };
    ParallelResult exportCsvInParallel(qint64 sessionId, CsvWriter& writer, const Progress& progress,
                                       QString* error);

    mutable QMutex m_dbMutex; // guards the connection, its statements, the session and the error text
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_count = nullptr;
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
    QString m_error;
    QString m_setAside;
    Retention m_retention;

    mutable QMutex m_queueMutex; // guards the queue, the session and sequence the next reading gets, the stop flag
    QWaitCondition m_wake;
    QVector<Pending> m_queue;
    qint64 m_session = 0;
    qint64 m_nextSeq = 1;
    bool m_available = false;
    bool m_stop = false;
    QElapsedTimer m_sinceCommit;
    QThread* m_writer = nullptr;
    std::atomic<int> m_commits{0};
};

} // namespace journal
