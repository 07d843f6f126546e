// SPDX-License-Identifier: MIT
// What a reading becomes in every export: its value in the base unit, its instant with the UTC
// offset of that moment, the ISO 8601 text, CSV fields, the JSON object, and the one list of
// exported fields that the journal's CSV and XLSX, the logger's CSV and JSON Lines and the
// spreadsheet export all walk. Adding a field to every export is one entry in `fields`.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <string>
#include <string_view>
#include <vector>

class DmmData;
class ModeEntry;

namespace record {

// Modes whose decoded value is already in the base unit (frequency, resistance, continuity,
// capacitance, hFE, live wire, NCV); the others carry the prefix their display shows.
bool valueInBaseUnit(int mode);

// The base unit of a unit as the display shows it: mV -> V, KΩ -> Ω, ℃ -> ℃. UTF-8.
std::string_view baseUnitOf(std::string_view unit);

// Twelve significant digits: what a display can carry, without the binary noise of a prefix
// factor (-123.4 mV is -0.1234 V, not -0.12340000000000001). NaN and infinities stay.
double rounded(double value);

// The value of a decoded reading in its base unit, rounded (NaN allowed).
double baseValueOf(const DmmData& data);
// The same for a value as its display shows it, in the mode it was measured in (none: as it is).
double baseValueOf(double value, const ModeEntry* mode);

// An instant and the offset of the zone's clock at it, seconds east of UTC.
struct Instant
{
    qint64 utcMs = 0;
    int offset = 0;
};

// The instant of a date and time, with the offset its zone had at that instant: in the hour a
// clock change repeats, the two passes keep their own offsets.
Instant instantOf(const QDateTime& when);
// The wall-clock time it was then, at the offset it was recorded with.
QDateTime dateTimeOf(qint64 utcMs, int offset);

// "2026-10-25T02:30:00.000+01:00": milliseconds and the offset, always; isoTimeLength bytes.
constexpr int isoTimeLength = 29;
int formatIsoTime(qint64 utcMs, int offset, char* out);
QString isoTime(qint64 utcMs, int offset);
// Its last part, "+01:00": offsetLength bytes.
constexpr int offsetLength = 6;
int formatOffset(int offset, char* out);

// The shortest text that reads back as the same double; at most numberLength bytes.
constexpr int numberLength = 32;
char* formatNumber(double value, char* out);

// One CSV field (RFC 4180): quoted when it holds a comma or a quote, its quotes doubled; a text a
// spreadsheet would take for a formula (= + @ first) is kept as text by a leading '; control
// characters, which CSV readers refuse, become U+FFFD. Writes at most csvFieldBound() bytes.
constexpr size_t csvFieldBound(std::string_view text)
{
    return 3 * text.size() + 4;
}
char* csvField(char* out, std::string_view text);
void appendCsvField(std::string& out, std::string_view text);

// A reading as the exports see it; the texts are UTF-8 and belong to whoever made the record.
struct Record
{
    qint64 utcMs = 0;
    int utcOffset = 0;
    bool hasValue = false; // false for an overload or a value that is no finite number
    double value = 0.0;    // in the base unit, rounded
    std::string_view baseUnit;
    std::string_view text; // the display as the meter sent it (spaces removed unless overload)
    std::string_view unit; // as the display shows it: mV, KΩ, ...
    std::string_view range;
    std::string_view function;
    std::string_view maxMin;   // MAX, MIN or empty
    std::string_view peak;     // P-MAX, P-MIN or empty
    std::string_view coupling; // AC, DC or empty
    bool hold = false;
    bool rel = false;
    bool lowBattery = false;
    bool manualRange = false;
    int overload = 0; // 1, -1 or 0
};

// The value of one field of a record, typed.
enum class Type { Time, Number, Text, Flag, Integer };
struct Cell
{
    Type type = Type::Text;
    qint64 utcMs = 0;      // Time
    int offset = 0;        // Time
    bool present = false;  // Number: false leaves the cell empty
    double number = 0.0;   // Number
    std::string_view text; // Text
    int integer = 0;       // Flag (0 or 1) and Integer
};

struct Field
{
    const char* title; // column title of the journal's exports and the spreadsheet, in every language
    const char* key;   // JSON key and column of the logger's CSV
    Type type;
    Cell (*get)(const Record&);
};

// One cell as a CSV field: at most cellBound() bytes.
size_t cellBound(const Cell& c);
char* csvCell(char* out, const Cell& c);

// Every exported field, in the order every export writes them.
extern const std::vector<Field> fields;

// The fields of a record as CSV, comma-separated, without a line end (csvRowBound() bytes at most).
size_t csvRowBound(const Record& r);
char* csvRow(char* out, const Record& r);
void appendCsvRow(std::string& out, const Record& r);
// The titles, or with byKey the JSON keys, as a CSV header without a line end.
void appendCsvHeader(std::string& out, bool byKey);

QJsonObject jsonObject(const Record& r);

// A cell as a spreadsheet value: a date and time, a double (none when absent), a text, a bool or an int.
QVariant cellValue(const Cell& c);

// A decoded reading's record with texts of its own, as the logger keeps it.
struct Reading
{
    qint64 utcMs = 0;
    int utcOffset = 0;
    bool hasValue = false;
    double value = 0.0;
    QString baseUnit;
    QString text;
    QString unit;
    QString range;
    QString function;
    QString maxMin;
    QString peak;
    QString coupling;
    bool hold = false;
    bool rel = false;
    bool lowBattery = false;
    bool manualRange = false;
    int overload = 0;
};

Reading readingOf(const DmmData& data);

// A reading's texts as UTF-8 and its record over them, for as long as this object lives.
class Utf8Record
{
public:
    explicit Utf8Record(const Reading& reading);
    Utf8Record(const Utf8Record&) = delete;
    Utf8Record& operator=(const Utf8Record&) = delete;
    const Record& get() const { return m_record; }

private:
    QByteArray m_texts[8];
    Record m_record;
};

// The logger's lines: a header of keys, one CSV line or one JSON object a reading, each with "\n".
QByteArray csvHeaderLine();
QByteArray csvLine(const Reading& reading);
QByteArray jsonLine(const Reading& reading);
// The same naming the cable a reading came from: a last CSV column and a JSON key, "cable".
QByteArray csvHeaderLine(bool withCable);
QByteArray csvLine(const Reading& reading, const QString& cable);
QByteArray jsonLine(const Reading& reading, const QString& cable);

} // namespace record
