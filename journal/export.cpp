#include "exportwriter.h"

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dlfcn.h>
#include <minizip/zip.h>
#include <sched.h>
#endif

// libxlsxwriter deflates the package it writes at zlib's default level and has no setting for
// it, and that deflate is most of the time of a large XLSX export: on a sheet of a million rows
// the fastest level takes a third of the time, for a file a quarter larger. So while an export
// closes its workbook, on that thread only, the entries the library opens through minizip are
// deflated at the fastest level. This definition comes before minizip's for the library, as a
// program's own symbols are looked up first, and hands every call on to minizip's.
namespace journal {
thread_local bool fastDeflate = false;
}

#if defined(__linux__)
extern "C" int zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                                       const void* extrafield_local, uInt size_extrafield_local,
                                       const void* extrafield_global, uInt size_extrafield_global,
                                       const char* comment, int method, int level, int raw, int windowBits,
                                       int memLevel, int strategy, const char* password, uLong crcForCrypting,
                                       uLong versionMadeBy, uLong flagBase, int zip64)
{
    using Open = decltype(&zipOpenNewFileInZip4_64);
    static const Open minizip = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    if (!minizip)
        return ZIP_INTERNALERROR;
    if (journal::fastDeflate && method == Z_DEFLATED && !raw)
        level = Z_BEST_SPEED;
    return minizip(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                   size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy, password,
                   crcForCrypting, versionMadeBy, flagBase, zip64);
}
#endif

namespace journal {

const char* const exportColumns[7] = {"No.", "Date/Time", "Function", "Range", "Value", "Unit",
                                      "Value in base unit"};

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 yy = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2));
}

// The processors this process may run on: more reading threads than that only contend.
int usableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return QThread::idealThreadCount();
}

inline void put2(char* p, unsigned v)
{
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}

// Replaces a file by another in one step, as the file system allows.
bool replaceFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// Reserves a new file beside fileName, so that the last step is a rename within one folder. An
// export is an ordinary document: created as the user's other files are (the umask decides), or
// with the permissions of the file it replaces.
bool reserveBeside(const QString& fileName, QString* tempName, QString* error)
{
#ifdef _WIN32
    QTemporaryFile reserve(fileName + QStringLiteral(".XXXXXX.part"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) {
        *error = reserve.errorString();
        return false;
    }
    *tempName = reserve.fileName();
    return true;
#else
    struct stat target;
    const bool replacing = ::stat(QFile::encodeName(fileName).constData(), &target) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = fileName + QLatin1Char('.')
                             + QString::number(QRandomGenerator::global()->generate() % 0x1000000, 36)
                             + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (replacing && ::fchmod(fd, target.st_mode & 07777) != 0) {
            // the umask's permissions stay; the export goes on
        }
        ::close(fd);
        *tempName = name;
        return true;
    }
    *error = QString::fromLocal8Bit(std::strerror(EEXIST));
    return false;
#endif
}

// The written file on disk before it is renamed into place: after a power cut the name holds
// either the old file or the whole new one.
bool syncToDisk(const QString& fileName, QString* error)
{
#ifdef _WIN32
    Q_UNUSED(fileName);
    Q_UNUSED(error);
    return true; // MoveFileEx with MOVEFILE_WRITE_THROUGH
#else
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fdatasync(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(err));
    return ok;
#endif
}

// A spreadsheet takes a text that starts with one of these for a formula.
bool looksLikeFormula(std::string_view text)
{
    return !text.empty() && std::strchr("=+@\t\r", text.front()) != nullptr;
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
// Writes at p, which has room for fieldBound(text); returns the end.
char* csvField(char* p, std::string_view text)
{
    const bool formula = looksLikeFormula(text);
    bool plain = !formula;
    // a loop of its own: the fields are a few bytes, too short for a search per needle to pay
    for (size_t i = 0; plain && i < text.size(); ++i) {
        const char c = text[i];
        plain = c != ',' && c != '"' && c != '\r' && c != '\n';
    }
    if (plain) {
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    *p++ = '"';
    if (formula)
        *p++ = '\'';
    for (char c : text) {
        if (c == '"')
            *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

constexpr size_t fieldBound(std::string_view text)
{
    return 2 * text.size() + 3;
}

// A row is formatted straight into the buffer, grown once to the most the row can take.
void csvRow(std::string& buf, const ExportRow& r)
{
    const size_t old = buf.size();
    buf.resize(old + 20 + 1 + 29 + 1 + fieldBound(r.function) + 1 + fieldBound(r.range) + 1
               + fieldBound(r.valueText) + 1 + fieldBound(r.unit) + 1 + 32 + 2);
    char* const start = &buf[0];
    char* p = start + old;
    p = std::to_chars(p, p + 20, r.number).ptr;
    *p++ = ',';
    p += formatIsoTime(r.timeMs, r.utcOffset, p);
    *p++ = ',';
    p = csvField(p, r.function);
    *p++ = ',';
    p = csvField(p, r.range);
    *p++ = ',';
    p = csvField(p, r.valueText);
    *p++ = ',';
    p = csvField(p, r.unit);
    *p++ = ',';
    if (r.hasBaseValue)
        p = std::to_chars(p, p + 32, r.baseValue).ptr;
    *p++ = '\r';
    *p++ = '\n';
    buf.resize(size_t(p - start));
}

// An empty file opened for writing. Not simply "wb" on the empty file the export reserved: on
// ext4, truncating a file, even an empty one, has it written out in full when it is closed.
std::FILE* openEmpty(const QByteArray& name)
{
    if (std::FILE* f = std::fopen(name.constData(), "r+b")) {
        if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == 0)
            return f;
        std::fclose(f);
    }
    return std::fopen(name.constData(), "wb");
}

} // namespace

class CsvWriter : public ExportWriter
{
public:
    ~CsvWriter() override { abandon(); }

    bool begin(const QString& fileName, QString* error) override
    {
        m_name = fileName;
        m_file = openEmpty(QFile::encodeName(fileName));
        if (!m_file) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_buf.reserve(1 << 20);
        header();
        return true;
    }

    // Empties the file for a new start, the header written again.
    bool restart(QString* error)
    {
        m_buf.clear();
        m_file = std::freopen(QFile::encodeName(m_name).constData(), "wb", m_file);
        if (!m_file) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(m_name);
            return false;
        }
        header();
        return true;
    }

    bool row(const ExportRow& r) override
    {
        csvRow(m_buf, r);
        return m_buf.size() < (1 << 20) - 4096 || drain();
    }

    // Rows formatted elsewhere, in order.
    bool raw(const std::string& rows)
    {
        return drain() && std::fwrite(rows.data(), 1, rows.size(), m_file) == rows.size();
    }

    bool finish(QString* error) override
    {
        bool ok = drain() && std::fflush(m_file) == 0;
        const int err = errno;
        ok = std::fclose(m_file) == 0 && ok;
        m_file = nullptr;
        if (!ok) {
            *error = QString::fromLocal8Bit(std::strerror(err ? err : EIO));
            QFile::remove(m_name);
        }
        return ok;
    }

    void abandon() override
    {
        if (!m_file)
            return;
        std::fclose(m_file);
        m_file = nullptr;
        QFile::remove(m_name);
    }

private:
    void header()
    {
        m_buf.append("\xEF\xBB\xBF");
        for (int i = 0; i < 7; ++i) {
            if (i)
                m_buf.push_back(',');
            field(exportColumns[i]);
        }
        m_buf.append("\r\n");
    }

    void field(std::string_view text)
    {
        const size_t old = m_buf.size();
        m_buf.resize(old + fieldBound(text));
        m_buf.resize(size_t(csvField(&m_buf[old], text) - m_buf.data()));
    }

    bool drain()
    {
        const bool ok = std::fwrite(m_buf.data(), 1, m_buf.size(), m_file) == m_buf.size();
        m_buf.clear();
        return ok;
    }

    QString m_name;
    std::FILE* m_file = nullptr;
    std::string m_buf;
};

namespace {

class XlsxWriter : public ExportWriter
{
public:
    ~XlsxWriter() override { abandon(); }

    bool begin(const QString& fileName, QString* error) override
    {
        m_name = QFile::encodeName(fileName);
        // The sheets' temporary files go beside the export, not into a temporary folder that may be memory.
        m_tmpdir = QFile::encodeName(QFileInfo(fileName).absolutePath());
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmpdir.data();
        m_book = workbook_new_opt(m_name.constData(), &options);
        if (!m_book) {
            *error = QStringLiteral("cannot create the workbook");
            return false;
        }
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss.000");
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        return newSheet();
    }

    bool row(const ExportRow& r) override
    {
        if (m_row > lxw_row_t(Journal::xlsxRowsPerSheet) && !newSheet())
            return false;
        // Spreadsheet dates are days since 1899-12-30 in local time.
        const double serial = double(r.timeMs + qint64(r.utcOffset) * 1000) / 86400000.0 + 25569.0;
        lxw_error e = worksheet_write_number(m_sheet, m_row, 0, double(r.number), nullptr);
        e = lxw_error(e | worksheet_write_number(m_sheet, m_row, 1, serial, m_date));
        e = lxw_error(e | text(2, r.function));
        e = lxw_error(e | text(3, r.range));
        e = lxw_error(e | text(4, r.valueText));
        e = lxw_error(e | text(5, r.unit));
        if (r.hasBaseValue)
            e = lxw_error(e | worksheet_write_number(m_sheet, m_row, 6, r.baseValue, nullptr));
        ++m_row;
        return e == LXW_NO_ERROR;
    }

    bool finish(QString* error) override
    {
        fastDeflate = true;
        const lxw_error e = workbook_close(m_book);
        fastDeflate = false;
        m_book = nullptr;
        if (e != LXW_NO_ERROR) {
            *error = QString::fromUtf8(lxw_strerror(e));
            QFile::remove(QFile::decodeName(m_name));
            return false;
        }
        return true;
    }

    void abandon() override
    {
        if (!m_book)
            return;
        // Freed without closing: the workbook file is only created by workbook_close().
        lxw_workbook_free(m_book);
        m_book = nullptr;
        QFile::remove(QFile::decodeName(m_name));
    }

private:
    lxw_error text(int column, std::string_view s)
    {
        if (s.empty())
            return LXW_NO_ERROR;
        m_text.assign(s.data(), s.size());
        return worksheet_write_string(m_sheet, m_row, lxw_col_t(column), m_text.c_str(), nullptr);
    }

    bool newSheet()
    {
        ++m_sheets;
        const QByteArray name = m_sheets == 1 ? QByteArray("Readings") : "Readings " + QByteArray::number(m_sheets);
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet)
            return false;
        worksheet_set_column(m_sheet, 1, 1, 24, nullptr);
        worksheet_set_column(m_sheet, 2, 2, 12, nullptr);
        worksheet_set_column(m_sheet, 6, 6, 18, nullptr);
        for (int i = 0; i < 7; ++i)
            worksheet_write_string(m_sheet, 0, lxw_col_t(i), exportColumns[i], m_bold);
        m_row = 1;
        return true;
    }

    QByteArray m_name;
    QByteArray m_tmpdir;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_row_t m_row = 0;
    int m_sheets = 0;
    std::string m_text;
};

// The text's bytes as stored: asking for them as text would first copy each into a buffer of
// its own to end it with a NUL.
std::string_view viewOf(sqlite3_stmt* stmt, int column)
{
    const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string_view();
}

// The columns fillRow() reads, for the whole session and for one slice of it.
#define EXPORT_SELECT "SELECT time_ms, utc_offset, function, range, text, unit, base_value FROM readings"
const char* const exportSql = EXPORT_SELECT " WHERE session = ?1 ORDER BY seq";
const char* const exportSliceSql = EXPORT_SELECT " WHERE session = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq";
#undef EXPORT_SELECT

void fillRow(sqlite3_stmt* st, ExportRow& row)
{
    row.timeMs = sqlite3_column_int64(st, 0);
    row.utcOffset = sqlite3_column_int(st, 1);
    row.function = viewOf(st, 2);
    row.range = viewOf(st, 3);
    row.valueText = viewOf(st, 4);
    row.unit = viewOf(st, 5);
    row.hasBaseValue = sqlite3_column_type(st, 6) != SQLITE_NULL;
    row.baseValue = row.hasBaseValue ? sqlite3_column_double(st, 6) : 0.0;
    if (row.hasBaseValue && !std::isfinite(row.baseValue))
        row.hasBaseValue = false;
}

// One thread's reading handed to another: the rows of a batch with their texts packed into one
// buffer, so a batch costs no allocation per row once it has been used.
struct RowBatch
{
    struct Row
    {
        qint64 timeMs;
        int utcOffset;
        bool hasBaseValue;
        double baseValue;
        quint32 text[4][2]; // offset and length of function, range, value text, unit
    };
    std::string text;
    std::vector<Row> rows;

    void clear()
    {
        text.clear();
        rows.clear();
    }
    void add(sqlite3_stmt* st)
    {
        ExportRow e;
        fillRow(st, e);
        Row r;
        r.timeMs = e.timeMs;
        r.utcOffset = e.utcOffset;
        const std::string_view views[4] = {e.function, e.range, e.valueText, e.unit};
        for (int i = 0; i < 4; ++i) {
            r.text[i][0] = quint32(text.size());
            r.text[i][1] = quint32(views[i].size());
            text.append(views[i]);
        }
        r.hasBaseValue = e.hasBaseValue;
        r.baseValue = e.baseValue;
        rows.push_back(r);
    }
    void get(size_t i, ExportRow& out) const
    {
        const Row& r = rows[i];
        out.timeMs = r.timeMs;
        out.utcOffset = r.utcOffset;
        std::string_view* views[4] = {&out.function, &out.range, &out.valueText, &out.unit};
        for (int k = 0; k < 4; ++k)
            *views[k] = std::string_view(text.data() + r.text[k][0], r.text[k][1]);
        out.hasBaseValue = r.hasBaseValue;
        out.baseValue = r.baseValue;
    }
};

// Batches from a producer thread to the consumer, at most `depth` in flight, so memory stays
// bounded whatever the number of rows.
class BatchQueue
{
public:
    explicit BatchQueue(int depth)
    {
        for (int i = 0; i < depth; ++i)
            m_free.push_back(std::make_unique<RowBatch>());
    }
    // Producer: an empty batch to fill, or null once the consumer stopped.
    std::unique_ptr<RowBatch> take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_stop || !m_free.empty(); });
        if (m_stop)
            return nullptr;
        std::unique_ptr<RowBatch> b = std::move(m_free.front());
        m_free.pop_front();
        b->clear();
        return b;
    }
    void put(std::unique_ptr<RowBatch> b)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_full.push_back(std::move(b));
        m_cond.notify_all();
    }
    // Producer: no more batches; ok false when reading failed.
    void close(bool ok, const QString& why = QString())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_ok = ok;
        m_why = why;
        m_cond.notify_all();
    }
    // Consumer: the next full batch, or null at the end (see ok()).
    std::unique_ptr<RowBatch> next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_closed || !m_full.empty(); });
        if (m_full.empty())
            return nullptr;
        std::unique_ptr<RowBatch> b = std::move(m_full.front());
        m_full.pop_front();
        return b;
    }
    void recycle(std::unique_ptr<RowBatch> b)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(b));
        m_cond.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_cond.notify_all();
    }
    bool ok() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ok;
    }
    QString why() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_why;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::unique_ptr<RowBatch>> m_free;
    std::deque<std::unique_ptr<RowBatch>> m_full;
    bool m_stop = false;
    bool m_closed = false;
    bool m_ok = true;
    QString m_why;
};

// Stops and joins a producer on every way out.
struct Joiner
{
    BatchQueue& queue;
    std::thread& thread;
    ~Joiner()
    {
        queue.stop();
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

// A large CSV export is read and formatted in slices of the sequence numbers by several threads,
// each with a read connection of its own, and written in order while the next slices are read;
// reading the rows is the larger part of the work. A thread reads at most a few slices ahead of
// the writer, which bounds the memory whatever the number of readings.
Journal::ParallelResult Journal::exportCsvInParallel(qint64 sessionId, qint64 first, qint64 last, CsvWriter& writer,
                                                     const Progress& progress, const std::function<void()>& release,
                                                     QString* error)
{
    constexpr qint64 slice = 4096;
    constexpr size_t depth = 4; // slices a worker may have read ahead of the writer
    const int workers = qBound(1, usableProcessors(), 8);
    // Row numbers follow from the sequence numbers as long as none is missing; a slice that
    // finds fewer rows than its range sends the export back to the single reader.
    const qint64 count = last - first + 1;
    if (workers < 2 || count < 2 * slice)
        return ParallelResult::NotDone;

    struct Slice
    {
        qint64 from = 0;
        qint64 to = 0;
        std::string text;
        bool ok = true;
        bool whole = true; // every sequence number of the range was there
    };
    struct Worker
    {
        std::mutex mutex;
        std::condition_variable cond;
        std::deque<std::unique_ptr<Slice>> done;
        std::thread thread;
    };
    const qint64 slices = (count + slice - 1) / slice;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Worker>> pool;
    for (int w = 0; w < workers; ++w)
        pool.push_back(std::make_unique<Worker>());

    // Worker w reads slices w, w + workers, ...; the writer takes them back in that order.
    // Every worker takes its snapshot while the connection is held: no commit comes between them and
    // the snapshot the export began with.
    std::mutex startMutex;
    std::condition_variable startCond;
    int started = 0;
    auto work = [&, this](int w) {
        Worker& me = *pool[size_t(w)];
        sqlite3* reader = openReader(nullptr);
        sqlite3_stmt* st = nullptr;
        bool prepared = reader && sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
                        && sqlite3_prepare_v2(reader, exportSliceSql, -1, &st, nullptr) == SQLITE_OK;
        if (prepared) {
            sqlite3_stmt* touch = nullptr;
            prepared = sqlite3_prepare_v2(reader, "SELECT 1 FROM sessions LIMIT 1", -1, &touch, nullptr) == SQLITE_OK;
            const int rc = prepared ? sqlite3_step(touch) : SQLITE_ERROR;
            prepared = rc == SQLITE_ROW || rc == SQLITE_DONE;
            sqlite3_finalize(touch);
        }
        {
            std::lock_guard<std::mutex> lock(startMutex);
            ++started;
        }
        startCond.notify_all();
        for (qint64 k = w; k < slices && !stop; k += workers) {
            {
                std::unique_lock<std::mutex> lock(me.mutex);
                me.cond.wait(lock, [&] { return stop || me.done.size() < depth; });
            }
            if (stop)
                break;
            auto s = std::make_unique<Slice>();
            s->from = first + k * slice;
            s->to = qMin(last, s->from + slice - 1);
            s->ok = prepared;
            if (s->ok) {
                sqlite3_reset(st);
                sqlite3_bind_int64(st, 1, sessionId);
                sqlite3_bind_int64(st, 2, s->from);
                sqlite3_bind_int64(st, 3, s->to);
                s->text.reserve(size_t(s->to - s->from + 1) * 80);
                ExportRow row;
                row.number = s->from - first;
                int rc;
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                    ++row.number;
                    fillRow(st, row);
                    csvRow(s->text, row);
                }
                // A sequence number missing from the session would number the rest wrongly.
                s->ok = rc == SQLITE_DONE;
                s->whole = row.number == s->to - first + 1;
            }
            const bool failed = !s->ok || !s->whole;
            {
                std::lock_guard<std::mutex> lock(me.mutex);
                me.done.push_back(std::move(s));
            }
            me.cond.notify_all();
            if (failed)
                break;
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(reader);
    };
    for (int w = 0; w < workers; ++w)
        pool[size_t(w)]->thread = std::thread(work, w);
    {
        std::unique_lock<std::mutex> lock(startMutex);
        startCond.wait(lock, [&] { return started == workers; });
    }
    release();
    auto joinAll = [&] {
        stop = true;
        for (auto& w : pool) {
            {
                std::lock_guard<std::mutex> lock(w->mutex);
            }
            w->cond.notify_all();
            w->thread.join();
        }
    };

    for (qint64 k = 0; k < slices; ++k) {
        Worker& w = *pool[size_t(k % workers)];
        std::unique_ptr<Slice> s;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.cond.wait(lock, [&] { return !w.done.empty(); });
            s = std::move(w.done.front());
            w.done.pop_front();
        }
        w.cond.notify_all();
        if (!s->ok) {
            joinAll();
            *error = tr("the journal cannot be read");
            return ParallelResult::Failed;
        }
        if (!s->whole) {
            joinAll();
            return writer.restart(error) ? ParallelResult::NotDone : ParallelResult::Failed;
        }
        if (!writer.raw(s->text)) {
            joinAll();
            *error = tr("the file cannot be written");
            return ParallelResult::Failed;
        }
        const qint64 done = s->to - first + 1;
        if (progress && !progress(done, count)) {
            joinAll();
            return ParallelResult::Cancelled;
        }
    }
    joinAll();
    return ParallelResult::Written;
}

int formatIsoTime(qint64 timeMs, int utcOffset, char* out)
{
    const qint64 local = timeMs + qint64(utcOffset) * 1000;
    qint64 days = local / 86400000;
    qint64 msOfDay = local % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const unsigned ms = unsigned(msOfDay % 1000);
    const unsigned sec = unsigned(msOfDay / 1000);
    char* p = out;
    const unsigned year = unsigned(qBound(0, y, 9999));
    put2(p, year / 100);
    put2(p + 2, year % 100);
    p[4] = '-';
    put2(p + 5, m);
    p[7] = '-';
    put2(p + 8, d);
    p[10] = 'T';
    put2(p + 11, sec / 3600);
    p[13] = ':';
    put2(p + 14, sec / 60 % 60);
    p[16] = ':';
    put2(p + 17, sec % 60);
    p[19] = '.';
    p[20] = char('0' + ms / 100);
    put2(p + 21, ms % 100);
    const int off = utcOffset < 0 ? -utcOffset : utcOffset;
    p[23] = utcOffset < 0 ? '-' : '+';
    put2(p + 24, unsigned(off / 3600));
    p[26] = ':';
    put2(p + 27, unsigned(off / 60 % 60));
    return 29;
}

std::unique_ptr<ExportWriter> ExportWriter::create(Format format)
{
    if (format == Format::Xlsx)
        return std::make_unique<XlsxWriter>();
    return std::make_unique<CsvWriter>();
}

bool Journal::exportSession(qint64 sessionId, Format format, const QString& fileName, const Progress& progress,
                            QString* error)
{
    QString why;
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // The connection stays held until every reader has its snapshot.
    std::unique_lock<std::mutex> held(m_dbMutex);
    bool locked = true;
    auto release = [&] {
        if (locked)
            held.unlock();
        locked = false;
    };
    if (!m_db)
        return failWith(m_error.isEmpty() ? tr("the journal is not open") : m_error);
    commitQueued(); // readings held in memory are not in the file, and not in the export
    if (!m_db)
        return failWith(m_error);
    sqlite3* db = openReader(&why);
    if (!db)
        return failWith(why);
    qint64 total = -1, first = 0, last = -1;
    {
        // One aggregate each, so each is a single seek: both in one SELECT would scan the session.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(db,
                                  "SELECT readings, (SELECT min(seq) FROM readings WHERE session = ?1),"
                                  " (SELECT max(seq) FROM readings WHERE session = ?1) FROM sessions WHERE id = ?1",
                                  -1, &st, nullptr)
                   == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, sessionId);
            if (sqlite3_step(st) == SQLITE_ROW) {
                total = sqlite3_column_int64(st, 0);
                if (sqlite3_column_type(st, 1) != SQLITE_NULL) {
                    first = sqlite3_column_int64(st, 1);
                    last = sqlite3_column_int64(st, 2);
                }
            }
        }
        sqlite3_finalize(st);
    }
    if (total < 0) {
        sqlite3_close_v2(db);
        if (sessionId == currentSession() && !holdReason().isEmpty())
            return failWith(tr("the recording is not in the file yet: %1").arg(holdReason()));
        return failWith(tr("the recording is no longer in the journal"));
    }

    QString tempName;
    if (!reserveBeside(fileName, &tempName, &why)) {
        sqlite3_close_v2(db);
        return failWith(why);
    }
    std::unique_ptr<ExportWriter> writer = ExportWriter::create(format);
    if (!writer->begin(tempName, &why)) {
        sqlite3_close_v2(db);
        QFile::remove(tempName);
        return failWith(why);
    }

    // Completes the file, on disk before it takes the target's place.
    auto finishInto = [&] {
        if (!writer->finish(&why))
            return failWith(why);
        if (!syncToDisk(tempName, &why) || !replaceFile(tempName, fileName)) {
            if (why.isEmpty())
                why = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(tempName);
            return failWith(why);
        }
        return true;
    };

    if (format == Format::Csv) {
        const ParallelResult done = exportCsvInParallel(sessionId, first, last, static_cast<CsvWriter&>(*writer),
                                                        progress, release, &why);
        if (done != ParallelResult::NotDone)
            sqlite3_close_v2(db);
        if (done == ParallelResult::Cancelled || done == ParallelResult::Failed) {
            writer->abandon();
            return failWith(done == ParallelResult::Cancelled ? tr("the export was cancelled") : why);
        }
        if (done == ParallelResult::Written)
            return finishInto();
    }
    release();

    // One thread reads the rows while this one writes them.
    BatchQueue queue(4);
    std::thread reader([db, sessionId, &queue] {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, exportSql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, sessionId);
            std::unique_ptr<RowBatch> b;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                if (!b && !(b = queue.take()))
                    break;
                b->add(st);
                if (b->rows.size() == 4096)
                    queue.put(std::move(b));
            }
            if (b && !b->rows.empty())
                queue.put(std::move(b));
        }
        const bool done = rc == SQLITE_DONE;
        queue.close(done || rc == SQLITE_ROW, done || rc == SQLITE_ROW ? QString()
                                                                       : QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
    });
    bool ok = true;
    bool cancelled = false;
    {
        Joiner joiner{queue, reader};
        ExportRow row;
        while (ok && !cancelled) {
            std::unique_ptr<RowBatch> b = queue.next();
            if (!b)
                break;
            for (size_t i = 0; i < b->rows.size(); ++i) {
                ++row.number;
                b->get(i, row);
                if (!writer->row(row)) {
                    ok = false;
                    why = tr("the file cannot be written");
                    break;
                }
                if (progress && (row.number & 0x3FFF) == 0 && !progress(row.number, qMax(total, row.number))) {
                    cancelled = true;
                    break;
                }
            }
            queue.recycle(std::move(b));
        }
        if (ok && !cancelled && !queue.ok()) {
            ok = false;
            why = queue.why();
        }

        if (ok && !cancelled && progress)
            progress(row.number, row.number);
    }

    if (!ok || cancelled) {
        writer->abandon();
        return failWith(cancelled ? tr("the export was cancelled") : why);
    }
    return finishInto();
}

} // namespace journal
