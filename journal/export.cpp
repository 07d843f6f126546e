// SPDX-License-Identifier: MIT
#include "exportwriter.h"
#include "schema.h"
#include "readplan.h"
#include "unitstatistics.h"

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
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

namespace journal {

namespace {

// The column before the reading's fields: the row's number in the export.
const char* const numberTitle = "No.";
// After them in a workbook, the UTC offset of a time.
const char* const offsetTitle = "UTC offset";
// The CSV's last column: alarm events and markers on the reading of their time.
const char* const eventTitle = "Event";

// Room for a column's title, and for a date and time with its milliseconds.
double columnWidth(const record::Field& f)
{
    return f.type == record::Type::Time ? 24 : qMax(10.0, double(std::strlen(f.title)) + 2);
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

// A row is formatted straight into the buffer, grown once to the most the row can take.
void csvRow(std::string& buf, const ExportRow& r)
{
    const size_t old = buf.size();
    buf.resize(old + 20 + 1 + record::csvRowBound(r.record) + 1 + record::csvFieldBound(r.event) + 2);
    char* const start = &buf[0];
    char* p = start + old;
    p = std::to_chars(p, p + 20, r.number).ptr;
    *p++ = ',';
    p = record::csvRow(p, r.record);
    *p++ = ',';
    p = record::csvField(p, r.event);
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

    bool beginTable(const QString& fileName, const std::vector<Column>& columns, QString* error) override
    {
        m_columns = columns;
        m_table = true;
        return begin(fileName, error);
    }

    bool cells(const record::Cell* cells) override
    {
        size_t bound = 2;
        for (size_t i = 0; i < m_columns.size(); ++i)
            bound += record::cellBound(cells[i]) + 1;
        const size_t old = m_buf.size();
        m_buf.resize(old + bound);
        char* const start = &m_buf[0];
        char* p = start + old;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (i > 0)
                *p++ = ',';
            p = record::csvCell(p, cells[i]);
        }
        *p++ = '\r';
        *p++ = '\n';
        m_buf.resize(size_t(p - start));
        return m_buf.size() < (1 << 20) - 4096 || drain();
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

    // The Event column's text of each reading that has one, by its place in the session.
    void setEvents(std::unordered_map<qint64, std::string> events) { m_events = std::move(events); }
    std::string_view eventAt(qint64 seq) const
    {
        if (m_events.empty())
            return std::string_view();
        const auto it = m_events.find(seq);
        return it == m_events.end() ? std::string_view() : std::string_view(it->second);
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
        if (m_table) {
            for (size_t i = 0; i < m_columns.size(); ++i) {
                if (i > 0)
                    m_buf.push_back(',');
                record::appendCsvField(m_buf, m_columns[i].title);
            }
            m_buf.append("\r\n");
            return;
        }
        record::appendCsvField(m_buf, numberTitle);
        m_buf.push_back(',');
        record::appendCsvHeader(m_buf, false);
        m_buf.push_back(',');
        record::appendCsvField(m_buf, eventTitle);
        m_buf.append("\r\n");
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
    bool m_table = false;
    std::vector<Column> m_columns;
    std::unordered_map<qint64, std::string> m_events; // read by the slices' threads, never changed then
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

    bool beginTable(const QString& fileName, const std::vector<Column>& columns, QString* error) override
    {
        m_columns = columns;
        m_table = true;
        return begin(fileName, error);
    }

    bool cells(const record::Cell* cells) override
    {
        if (m_row > lxw_row_t(Journal::xlsxRowsPerSheet) && !newSheet())
            return false;
        lxw_error e = LXW_NO_ERROR;
        lxw_col_t column = 0;
        for (size_t i = 0; i < m_columns.size(); ++i)
            e = lxw_error(e | cell(column++, cells[i]));
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].type != record::Type::Time)
                continue;
            char offset[record::offsetLength + 1] = {};
            record::formatOffset(cells[i].offset, offset);
            e = lxw_error(e | worksheet_write_string(m_sheet, m_row, column++, offset, nullptr));
        }
        ++m_row;
        return e == LXW_NO_ERROR;
    }

    // A session's export: its figures and its notes follow its readings on sheets of their own.
    void setNotes(const QVector<AlarmEvent>& events, const QVector<Marker>& markers) override
    {
        m_sessionSheets = true;
        m_notes.clear();
        addNotes(QString(), SessionNotes{events, markers});
    }

    // A table's notes: an Events sheet with the column each belongs to, no Statistics sheet.
    void setTableNotes(const std::vector<std::pair<QString, SessionNotes>>& notes) override
    {
        m_tableNotes = true;
        m_notes.clear();
        for (const auto& n : notes)
            addNotes(n.first, n.second);
    }

    bool row(const ExportRow& r) override
    {
        m_statistics.add(r.record.baseUnit, r.record.utcMs, r.record.utcOffset, r.record.hasValue ? r.record.value : qQNaN(),
                         r.record.overload == 0);
        if (m_row > lxw_row_t(Journal::xlsxRowsPerSheet) && !newSheet())
            return false;
        lxw_error e = worksheet_write_number(m_sheet, m_row, 0, double(r.number), nullptr);
        lxw_col_t column = 1;
        for (const record::Field& f : record::fields)
            e = lxw_error(e | cell(column++, f.get(r.record)));
        // A date cell has no offset: without it the hour a clock change repeats would be two
        // hours in one.
        for (const record::Field& f : record::fields) {
            if (f.type != record::Type::Time)
                continue;
            char offset[record::offsetLength + 1] = {};
            record::formatOffset(f.get(r.record).offset, offset);
            e = lxw_error(e | worksheet_write_string(m_sheet, m_row, column++, offset, nullptr));
        }
        ++m_row;
        return e == LXW_NO_ERROR;
    }

    bool finish(QString* error) override
    {
        if ((m_sessionSheets && (!statisticsSheet() || !eventsSheet())) || (m_tableNotes && !eventsSheet())) {
            *error = QStringLiteral("cannot write the workbook");
            abandon();
            return false;
        }
        const lxw_error e = workbook_close(m_book);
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
    // A spreadsheet date: days since 1899-12-30 in the clock's time.
    static double dateOf(qint64 utcMs, int offset)
    {
        return double(utcMs + qint64(offset) * 1000) / 86400000.0 + 25569.0;
    }

    lxw_error text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const QString& value)
    {
        if (value.isEmpty())
            return LXW_NO_ERROR;
        const QByteArray utf8 = value.toUtf8();
        return worksheet_write_string(sheet, row, column, utf8.constData(), nullptr);
    }

    lxw_error offset(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, int seconds)
    {
        char buffer[record::offsetLength + 1] = {};
        record::formatOffset(seconds, buffer);
        return worksheet_write_string(sheet, row, column, buffer, nullptr);
    }

    lxw_worksheet* sheetWithTitles(const char* name, const std::vector<const char*>& titles)
    {
        lxw_worksheet* sheet = workbook_add_worksheet(m_book, name);
        if (!sheet)
            return nullptr;
        lxw_col_t column = 0;
        for (const char* title : titles) {
            const bool date = std::strstr(title, "time") || std::strcmp(title, "Date/Time") == 0;
            worksheet_set_column(sheet, column, column, date ? 24 : qMax(10.0, double(std::strlen(title)) + 2),
                                 nullptr);
            worksheet_write_string(sheet, 0, column++, title, m_bold);
        }
        return sheet;
    }

    // The session's figures, one row per base unit.
    bool statisticsSheet()
    {
        lxw_worksheet* sheet = sheetWithTitles(
            "Statistics", {"Base unit", "Count", "Minimum", "Minimum time", "Minimum UTC offset", "Maximum",
                           "Maximum time", "Maximum UTC offset", "Mean", "Standard deviation", "Integral",
                           "Integral unit", "Overloads", "Non-numbers"});
        if (!sheet)
            return false;
        lxw_row_t row = 1;
        int e = LXW_NO_ERROR;
        const auto& byUnit = m_statistics.byUnit();
        for (auto it = byUnit.cbegin(); it != byUnit.cend(); ++it, ++row) {
            const watch::Statistics& st = it.value();
            e |= text(sheet, row, 0, it.key());
            e |= worksheet_write_number(sheet, row, 1, double(st.count()), nullptr);
            if (st.count() > 0) {
                e |= worksheet_write_number(sheet, row, 2, st.minimum(), nullptr);
                e |= worksheet_write_number(sheet, row, 3, dateOf(st.minimumMs(), st.minimumOffset()), m_date);
                e |= offset(sheet, row, 4, st.minimumOffset());
                e |= worksheet_write_number(sheet, row, 5, st.maximum(), nullptr);
                e |= worksheet_write_number(sheet, row, 6, dateOf(st.maximumMs(), st.maximumOffset()), m_date);
                e |= offset(sheet, row, 7, st.maximumOffset());
                e |= worksheet_write_number(sheet, row, 8, st.mean(), nullptr);
                e |= worksheet_write_number(sheet, row, 9, st.standardDeviation(), nullptr);
                if (watch::Statistics::integralMeaningful(it.key())) {
                    e |= worksheet_write_number(sheet, row, 10, st.integral(), nullptr);
                    e |= text(sheet, row, 11, it.key() + QLatin1Char('h'));
                }
            }
            e |= worksheet_write_number(sheet, row, 12, double(st.overloads()), nullptr);
            e |= worksheet_write_number(sheet, row, 13, double(st.nonNumbers()), nullptr);
        }
        return e == LXW_NO_ERROR;
    }

    // A line of the Events sheet.
    struct NoteRow
    {
        qint64 timeMs = 0;
        int utcOffset = 0;
        const char* kind = "";
        QString text;
        double value = qQNaN();
        QString unit;
        QString column; // of a table's note: the column it belongs to
    };

    // Events before markers at the same time, as they came.
    void addNotes(const QString& column, const SessionNotes& notes)
    {
        for (const AlarmEvent& ev : notes.events)
            m_notes.push_back(
                NoteRow{ev.timeMs, ev.utcOffset, AlarmEvent::kindName(ev.kind), ev.rule, ev.value, ev.unit, column});
        for (const Marker& m : notes.markers)
            m_notes.push_back(NoteRow{m.timeMs, m.utcOffset, "marker", m.text, qQNaN(), QString(), column});
    }

    // Alarm events and markers together, in the order of their time.
    bool eventsSheet()
    {
        std::vector<const char*> titles{"Date/Time", "UTC offset", "Kind", "Text", "Value", "Unit"};
        if (m_tableNotes)
            titles.push_back("Column");
        lxw_worksheet* sheet = sheetWithTitles("Events", titles);
        if (!sheet)
            return false;
        std::stable_sort(m_notes.begin(), m_notes.end(),
                         [](const NoteRow& a, const NoteRow& b) { return a.timeMs < b.timeMs; });
        lxw_row_t row = 1;
        int e = LXW_NO_ERROR;
        for (const NoteRow& n : m_notes) {
            e |= worksheet_write_number(sheet, row, 0, dateOf(n.timeMs, n.utcOffset), m_date);
            e |= offset(sheet, row, 1, n.utcOffset);
            e |= worksheet_write_string(sheet, row, 2, n.kind, nullptr);
            e |= text(sheet, row, 3, n.text);
            if (std::isfinite(n.value))
                e |= worksheet_write_number(sheet, row, 4, n.value, nullptr);
            e |= text(sheet, row, 5, n.unit);
            if (m_tableNotes)
                e |= text(sheet, row, 6, n.column);
            ++row;
        }
        return e == LXW_NO_ERROR;
    }

    lxw_error cell(lxw_col_t column, const record::Cell& c)
    {
        switch (c.type) {
        case record::Type::Time:
            // Spreadsheet dates are days since 1899-12-30 in the clock's time.
            return worksheet_write_number(m_sheet, m_row, column, dateOf(c.utcMs, c.offset), m_date);
        case record::Type::Number:
            return c.present ? worksheet_write_number(m_sheet, m_row, column, c.number, nullptr) : LXW_NO_ERROR;
        case record::Type::Text:
            if (c.text.empty())
                return LXW_NO_ERROR;
            m_text.assign(c.text.data(), c.text.size());
            return worksheet_write_string(m_sheet, m_row, column, m_text.c_str(), nullptr);
        case record::Type::Flag:
            return worksheet_write_boolean(m_sheet, m_row, column, c.integer, nullptr);
        case record::Type::Integer:
            return worksheet_write_number(m_sheet, m_row, column, c.integer, nullptr);
        }
        return LXW_NO_ERROR;
    }

    bool newSheet()
    {
        ++m_sheets;
        const QByteArray name = m_sheets == 1 ? QByteArray("Readings") : "Readings " + QByteArray::number(m_sheets);
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet)
            return false;
        if (m_table) {
            lxw_col_t column = 0;
            for (const Column& c : m_columns) {
                const double width = c.type == record::Type::Time ? 24 : qMax(10.0, double(c.title.size()) + 2);
                worksheet_set_column(m_sheet, column, column, width, nullptr);
                worksheet_write_string(m_sheet, 0, column++, c.title.c_str(), m_bold);
            }
            for (const Column& c : m_columns) {
                if (c.type == record::Type::Time)
                    worksheet_write_string(m_sheet, 0, column++, offsetTitle, m_bold);
            }
            m_row = 1;
            return true;
        }
        worksheet_write_string(m_sheet, 0, 0, numberTitle, m_bold);
        lxw_col_t column = 1;
        for (const record::Field& f : record::fields) {
            worksheet_set_column(m_sheet, column, column, columnWidth(f), nullptr);
            worksheet_write_string(m_sheet, 0, column++, f.title, m_bold);
        }
        for (const record::Field& f : record::fields) {
            if (f.type == record::Type::Time)
                worksheet_write_string(m_sheet, 0, column++, offsetTitle, m_bold);
        }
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
    bool m_table = false;
    std::vector<Column> m_columns;
    bool m_sessionSheets = false;
    watch::UnitStatistics m_statistics;
    bool m_tableNotes = false;
    std::vector<NoteRow> m_notes;
};

// The text's bytes as stored: asking for them as text would first copy each into a buffer of
// its own to end it with a NUL.
std::string_view viewOf(sqlite3_stmt* stmt, int column)
{
    const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string_view();
}

// The columns fillRow() reads, for the whole session and for one slice of it.
#define EXPORT_SELECT                                                                                    \
    "SELECT time_ms, utc_offset, base_value, overload, hold, rel, low_battery, manual_range,"            \
    " text, unit, range, function, max_min, peak, coupling, seq FROM readings"
const char* const exportSql = EXPORT_SELECT " WHERE session = ?1 ORDER BY seq";
const char* const exportSliceSql = EXPORT_SELECT " WHERE session = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq";
#undef EXPORT_SELECT

// The record's texts, in the order of the query's last columns.
constexpr std::string_view record::Record::*exportTexts[] = {
    &record::Record::text,   &record::Record::unit, &record::Record::range,   &record::Record::function,
    &record::Record::maxMin, &record::Record::peak, &record::Record::coupling};
constexpr int exportTextCount = int(sizeof exportTexts / sizeof exportTexts[0]);
constexpr int firstTextColumn = 8;

void fillRow(sqlite3_stmt* st, ExportRow& row)
{
    record::Record& r = row.record;
    r.utcMs = sqlite3_column_int64(st, 0);
    r.utcOffset = sqlite3_column_int(st, 1);
    r.overload = sqlite3_column_int(st, 3);
    const double base = sqlite3_column_double(st, 2);
    r.hasValue = r.overload == 0 && sqlite3_column_type(st, 2) != SQLITE_NULL && std::isfinite(base);
    // journals written before the rounding rule hold the binary noise of the prefix factor
    r.value = r.hasValue ? record::rounded(base) : 0.0;
    r.hold = sqlite3_column_int(st, 4) != 0;
    r.rel = sqlite3_column_int(st, 5) != 0;
    r.lowBattery = sqlite3_column_int(st, 6) != 0;
    r.manualRange = sqlite3_column_int(st, 7) != 0;
    for (int i = 0; i < exportTextCount; ++i)
        r.*exportTexts[i] = viewOf(st, firstTextColumn + i);
    r.baseUnit = record::baseUnitOf(r.unit);
    row.seq = sqlite3_column_int64(st, firstTextColumn + exportTextCount);
}

// One thread's reading handed to another: the rows of a batch with their texts packed into one
// buffer, so a batch costs no allocation per row once it has been used.
struct RowBatch
{
    struct Row
    {
        record::Record record;            // its texts empty: they are in the buffer
        quint32 text[exportTextCount][2]; // offset and length of each of exportTexts
        qint64 seq;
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
        for (int i = 0; i < exportTextCount; ++i) {
            const std::string_view view = e.record.*exportTexts[i];
            r.text[i][0] = quint32(text.size());
            r.text[i][1] = quint32(view.size());
            text.append(view);
            e.record.*exportTexts[i] = std::string_view();
        }
        e.record.baseUnit = std::string_view();
        r.record = e.record;
        r.seq = e.seq;
        rows.push_back(r);
    }
    void get(size_t i, ExportRow& out) const
    {
        const Row& r = rows[i];
        out.record = r.record;
        out.seq = r.seq;
        for (int k = 0; k < exportTextCount; ++k)
            out.record.*exportTexts[k] = std::string_view(text.data() + r.text[k][0], r.text[k][1]);
        out.record.baseUnit = record::baseUnitOf(out.record.unit);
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
                    row.event = writer.eventAt(row.seq);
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

namespace {

// The reading a note falls on: the last one at or before its time (the reading shown when it
// happened); a note before the first reading falls on the first. A binary search over the
// session's places, which may have gaps, on a clock taken to run forward.
qint64 readingAtOrBefore(sqlite3_stmt* st, qint64 first, qint64 last, qint64 timeMs)
{
    // The first reading at or after a place: its place and time, or false past the end.
    auto at = [&](qint64 place, qint64* seq, qint64* ms) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 2, place);
        if (sqlite3_step(st) != SQLITE_ROW)
            return false;
        *seq = sqlite3_column_int64(st, 0);
        *ms = sqlite3_column_int64(st, 1);
        return true;
    };
    qint64 seq = 0, ms = 0;
    if (!at(first, &seq, &ms) || ms > timeMs)
        return first;
    qint64 low = seq; // at or before the time
    if (!at(last, &seq, &ms) || ms <= timeMs)
        return last;
    qint64 high = last; // after it
    while (high - low > 1) {
        const qint64 mid = low + (high - low) / 2;
        if (!at(mid, &seq, &ms) || seq >= high)
            high = mid; // no reading between mid and high
        else if (ms <= timeMs)
            low = seq;
        else
            high = seq;
    }
    return low;
}

// The text of the Event column of each reading that has notes, several joined in time order.
std::unordered_map<qint64, std::string> placeNotes(sqlite3* db, qint64 sessionId, qint64 first, qint64 last,
                                                   const QVector<AlarmEvent>& events, const QVector<Marker>& markers)
{
    std::unordered_map<qint64, std::string> placed;
    if (last < first || (events.isEmpty() && markers.isEmpty()))
        return placed;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT seq, time_ms FROM readings WHERE session = ?1 AND seq >= ?2 ORDER BY seq LIMIT 1",
                           -1, &st, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(st);
        return placed;
    }
    sqlite3_bind_int64(st, 1, sessionId);
    // Both lists are in time order: merged, events before markers at the same time.
    int e = 0, m = 0;
    while (e < events.size() || m < markers.size()) {
        const bool takeEvent = m >= markers.size() || (e < events.size() && events[e].timeMs <= markers[m].timeMs);
        const qint64 timeMs = takeEvent ? events[e].timeMs : markers[m].timeMs;
        const QByteArray text = (takeEvent ? noteText(events[e++]) : noteText(markers[m++])).toUtf8();
        std::string& cell = placed[readingAtOrBefore(st, first, last, timeMs)];
        if (!cell.empty())
            cell += "; ";
        cell.append(text.constData(), size_t(text.size()));
    }
    sqlite3_finalize(st);
    return placed;
}

} // namespace

std::unique_ptr<ExportWriter> ExportWriter::create(Format format)
{
    if (format == Format::Xlsx)
        return std::make_unique<XlsxWriter>();
    return std::make_unique<CsvWriter>();
}

bool exportTable(Format format, const QString& fileName, const std::vector<Column>& columns,
                 const std::function<bool(ExportWriter& writer, QString* why)>& fill, QString* error)
{
    QString why;
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString tempName;
    if (!reserveBeside(fileName, &tempName, &why))
        return failWith(why);
    std::unique_ptr<ExportWriter> writer = ExportWriter::create(format);
    if (!writer->beginTable(tempName, columns, &why)) {
        QFile::remove(tempName);
        return failWith(why);
    }
    if (!fill(*writer, &why)) {
        writer->abandon();
        return failWith(why.isEmpty() ? Journal::tr("the export was cancelled") : why);
    }
    if (!writer->finish(&why))
        return failWith(why);
    if (!syncToDisk(tempName, &why) || !replaceFile(tempName, fileName)) {
        if (why.isEmpty())
            why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(tempName);
        return failWith(why);
    }
    return true;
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
    SessionSpan span;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
        span = sessionSpan(db, sessionId);
    const qint64 total = span.total, first = span.first, last = span.last;
    if (total < 0) {
        sqlite3_close_v2(db);
        if (sessionId == currentSession() && !holdReason().isEmpty())
            return failWith(tr("the recording is not in the file yet: %1").arg(holdReason()));
        return failWith(tr("the recording is no longer in the journal"));
    }

    // The notes in the same snapshot as the rows.
    QVector<AlarmEvent> events;
    QVector<Marker> markers;
    if (!schema::readNotes(db, sessionId, &events, &markers)) {
        sqlite3_close_v2(db);
        return failWith(tr("the journal cannot be read"));
    }

    QString tempName;
    if (!reserveBeside(fileName, &tempName, &why)) {
        sqlite3_close_v2(db);
        return failWith(why);
    }
    std::unique_ptr<ExportWriter> writer = ExportWriter::create(format);
    CsvWriter* const csv = format == Format::Csv ? static_cast<CsvWriter*>(writer.get()) : nullptr;
    if (csv)
        csv->setEvents(placeNotes(db, sessionId, first, last, events, markers));
    writer->setNotes(events, markers);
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
        const ParallelResult done = exportCsvInParallel(sessionId, first, last, *csv,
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
                if (csv)
                    row.event = csv->eventAt(row.seq);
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
