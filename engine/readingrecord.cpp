// SPDX-License-Identifier: MIT
#include "readingrecord.h"

#include "dmmdata.h"
#include "modetable.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace record {

// Turns a decoded DmmData into one CSV row or one JSON line. readingOf copies the data into a
// Reading and works out the value in the base unit, Utf8Record exposes that as a Record of UTF-8
// views, and the fields table turns the Record into typed Cells, from which the CSV and JSON
// writers both work. The CSV writers fill raw memory: a bound is asked first, the string grown to
// it, the cells written and the string cut to the real end. Records and text Cells only borrow
// their bytes, so the Utf8Record must outlive them.
bool valueInBaseUnit(int mode)
{
    // In these modes baseValueOf takes the value as it stands; in the others it multiplies by the
    // row's prefix first.
    switch (mode) {
    case 4: case 6: case 7: case 9: case 18: case 19: case 20: case 22:
        return true;
    default:
        return false;
    }
}

// Strips leading spaces and one prefix letter, so "kHz" gives "Hz". The result points into the
// caller's bytes and is valid only as long as they are.
std::string_view baseUnitOf(std::string_view unit)
{
    // The one-letter prefixes of the program's prefix table, as UTF-8.
    static const std::string prefixes = [] {
        // Collected once, on the first call. Trimming makes the " " and "" rows empty, and the
        // size test then drops them along with prefixes that take several bytes in UTF-8.
        std::string letters;
        for (const PrefixEntry& row : unitPrefixes) {
            const QByteArray p = row.prefix.trimmed().toUtf8();
            if (p.size() == 1)
                letters += p.at(0);
        }
        return letters;
    }();
    while (!unit.empty() && unit.front() == ' ')
        unit.remove_prefix(1);
    // A unit of a single letter is kept even if that letter is also a prefix; otherwise nothing
    // would be left of it.
    if (unit.size() > 1 && prefixes.find(unit.front()) != std::string::npos)
        unit.remove_prefix(1);
    return unit;
}

// Rounds to twelve significant digits, which removes the binary residue a prefix multiplication
// can leave.
double rounded(double value)
{
    // Zero has no finite logarithm and neither has an infinity or NaN; converting that result to
    // int below would be undefined.
    if (!std::isfinite(value) || value == 0.0)
        return value;
    static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Digits to keep after the decimal point. Powers of ten up to 1e22 are exact, so the
    // division or product below is the double nearest the twelve-digit decimal.
    const int decimals = 11 - int(std::floor(std::log10(std::fabs(value))));
    // 1234.5 has its first digit at 10^3, so decimals is 11 - 3 = 8; the product 123450000000 is
    // rounded as a whole number and divided back.
    if (decimals >= 0 && decimals <= 22)
        return std::round(value * powers[decimals]) / powers[decimals];
    // From 1e12 up, digits before the decimal point are rounded: 1.5e13 gives decimals -2, so it
    // is rounded to whole hundreds.
    if (decimals < 0 && decimals >= -22)
        return std::round(value / powers[-decimals]) * powers[-decimals];
    // Magnitudes outside the table, such as 1e-12 with decimals 23, go through text. Both calls
    // use the same C locale, so the decimal point matches.
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return std::strtod(text, nullptr);
}

double baseValueOf(const DmmData& data)
{
    return baseValueOf(data.value(), data.modeEntry());
}

double baseValueOf(double value, const ModeEntry* mode)
{
    // Without a mode row the value is only rounded. A prefix missing from the table counts as 1.0.
    if (mode && !valueInBaseUnit(mode->modeByte()))
        value *= prefixMultiplier(mode->prefix());
    return rounded(value);
}

// An invalid time gives a default Instant. Otherwise the offset is the clock reading taken as if
// it were UTC, minus the true UTC time: 12:00 on a clock two hours ahead gives 7200 seconds.
Instant instantOf(const QDateTime& when)
{
    Instant i;
    if (!when.isValid())
        return i;
    // The clock fields against the instant: a local time knows which pass of a repeated hour
    // it is, so its offset is the one its zone had then.
    i.utcMs = when.toMSecsSinceEpoch();
    const qint64 clockMs =
        qint64(QDate(1970, 1, 1).daysTo(when.date())) * 86400000 + when.time().msecsSinceStartOfDay();
    i.offset = int((clockMs - i.utcMs) / 1000);
    return i;
}

// The result carries a fixed offset, not a zone, so it shows the recorded clock time whatever the
// local zone is now.
QDateTime dateTimeOf(qint64 utcMs, int offset)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, offset);
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int& y, unsigned& m, unsigned& d)
{
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1 January 1970.
    z += 719468;
    // Division truncates towards zero, so negative days are shifted first to land in the earlier
    // 400-year era of 146097 days.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365; without the corrections the last days of
    // some years would fall into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 yy = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five from there has 153 days.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    y = int(yy + (m <= 2));
}

// Holds for 0 to 99 only; a larger value would give a first character that is no digit.
inline void put2(char* p, unsigned v)
{
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}

Cell timeCell(qint64 utcMs, int offset)
{
    Cell c;
    c.type = Type::Time;
    c.utcMs = utcMs;
    c.offset = offset;
    return c;
}

// With present false the CSV field stays empty and the JSON value is null.
Cell numberCell(bool present, double number)
{
    Cell c;
    c.type = Type::Number;
    c.present = present;
    c.number = number;
    return c;
}

Cell textCell(std::string_view text)
{
    Cell c;
    c.type = Type::Text;
    c.text = text;
    return c;
}

Cell flagCell(bool on)
{
    Cell c;
    c.type = Type::Flag;
    c.integer = on ? 1 : 0;
    return c;
}

Cell integerCell(int n)
{
    Cell c;
    c.type = Type::Integer;
    c.integer = n;
    return c;
}

// A spreadsheet takes a text that starts with one of these for a formula.
bool looksLikeFormula(std::string_view text)
{
    // A leading minus does not count, so a text such as "-12.34" is written unchanged.
    return !text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '@');
}

bool isControl(char c)
{
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for controls.
    return quint8(c) < 0x20 || c == 0x7F;
}

} // namespace

// Upper limit of what csvCell writes for the same cell. The two must change together, or a row
// could run past its buffer.
size_t cellBound(const Cell& c)
{
    switch (c.type) {
    case Type::Time:
        return isoTimeLength;
    case Type::Number:
        return numberLength;
    case Type::Text:
        return csvFieldBound(c.text);
    case Type::Flag:
        return 1;
    case Type::Integer:
        // The longest int, -2147483648, takes 11 characters.
        return 11;
    }
    return 0;
}

// Writes the cell at p, with no terminator, and returns the position after it. The caller provides
// at least cellBound(c) bytes.
char* csvCell(char* p, const Cell& c)
{
    switch (c.type) {
    case Type::Time:
        return p + formatIsoTime(c.utcMs, c.offset, p);
    case Type::Number:
        return c.present ? formatNumber(c.number, p) : p;
    case Type::Text:
        return csvField(p, c.text);
    case Type::Flag:
        *p = c.integer ? '1' : '0';
        return p + 1;
    case Type::Integer:
        return std::to_chars(p, p + 11, c.integer).ptr;
    }
    return p;
}

// Writes the local clock time followed by its offset, as in "1970-01-01T00:00:00.000+00:00",
// without a terminating null.
int formatIsoTime(qint64 utcMs, int offset, char* out)
{
    const qint64 local = utcMs + qint64(offset) * 1000;
    qint64 days = local / 86400000;
    qint64 msOfDay = local % 86400000;
    // Times before 1970 leave a negative remainder: -1 ms becomes day -1 with 86399999 ms, that is
    // 23:59:59.999 on 31 December 1969.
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
    // Clamped because the layout has exactly four digits for the year.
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
    formatOffset(offset, p + 23);
    return isoTimeLength;
}

// Seconds of the offset are dropped: -12600 gives "-03:30".
int formatOffset(int offset, char* out)
{
    const int off = offset < 0 ? -offset : offset;
    out[0] = offset < 0 ? '-' : '+';
    put2(out + 1, unsigned(off / 3600));
    out[3] = ':';
    put2(out + 4, unsigned(off / 60 % 60));
    return offsetLength;
}

QString isoTime(qint64 utcMs, int offset)
{
    char text[isoTimeLength];
    // The length must be passed along, as the text has no terminating null.
    return QString::fromLatin1(text, formatIsoTime(utcMs, offset, text));
}

// Gives the shortest text that reads back as the same double, with a point as decimal sign in any
// locale.
char* formatNumber(double value, char* out)
{
    return std::to_chars(out, out + numberLength, value).ptr;
}

// Copies a plain text as it is. A text with a comma or quote is put in quotes with its quotes
// doubled, so a"b becomes "a""b"; one that looks like a formula also gets an apostrophe, so =1+2
// becomes "'=1+2".
char* csvField(char* p, std::string_view text)
{
    const bool formula = looksLikeFormula(text);
    bool plain = !formula;
    // a loop of its own: the fields are a few bytes, too short for a search per needle to pay
    for (size_t i = 0; plain && i < text.size(); ++i) {
        const char c = text[i];
        plain = c != ',' && c != '"' && !isControl(c);
    }
    if (plain) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    bool quoted = formula;
    for (size_t i = 0; !quoted && i < text.size(); ++i)
        quoted = text[i] == ',' || text[i] == '"';
    if (quoted)
        *p++ = '"';
    if (formula)
        *p++ = '\'';
    for (char c : text) {
        // Each control byte becomes the three bytes of U+FFFD. A line break in a text therefore
        // cannot split the row, and controls alone need no quotes.
        if (isControl(c)) {
            std::memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
            continue;
        }
        if (c == '"')
            *p++ = '"';
        *p++ = c;
    }
    if (quoted)
        *p++ = '"';
    return p;
}

// Grows the string to the worst case, writes in place and cuts it back. The text must not point
// into out, since the resize can move its memory.
void appendCsvField(std::string& out, std::string_view text)
{
    const size_t old = out.size();
    out.resize(old + csvFieldBound(text));
    out.resize(size_t(csvField(&out[old], text) - out.data()));
}

// The order here is the column order of both header and rows. A new entry appears in CSV and JSON
// at once; its getter must return a cell of the type named beside it.
const std::vector<Field> fields = {
    {"Date/Time", "time", Type::Time, [](const Record& r) { return timeCell(r.utcMs, r.utcOffset); }},
    {"Value in base unit", "value", Type::Number,
     [](const Record& r) { return numberCell(r.hasValue, r.value); }},
    {"Base unit", "base_unit", Type::Text, [](const Record& r) { return textCell(r.baseUnit); }},
    {"Value", "text", Type::Text, [](const Record& r) { return textCell(r.text); }},
    {"Unit", "unit", Type::Text, [](const Record& r) { return textCell(r.unit); }},
    {"Range", "range", Type::Text, [](const Record& r) { return textCell(r.range); }},
    {"Function", "function", Type::Text, [](const Record& r) { return textCell(r.function); }},
    {"Hold", "hold", Type::Flag, [](const Record& r) { return flagCell(r.hold); }},
    {"Rel", "rel", Type::Flag, [](const Record& r) { return flagCell(r.rel); }},
    {"Max/Min", "maxmin", Type::Text, [](const Record& r) { return textCell(r.maxMin); }},
    {"Peak", "peak", Type::Text, [](const Record& r) { return textCell(r.peak); }},
    {"Coupling", "coupling", Type::Text, [](const Record& r) { return textCell(r.coupling); }},
    {"Low battery", "low_battery", Type::Flag, [](const Record& r) { return flagCell(r.lowBattery); }},
    {"Overload", "overload", Type::Integer, [](const Record& r) { return integerCell(r.overload); }},
    {"Manual range", "manual_range", Type::Flag, [](const Record& r) { return flagCell(r.manualRange); }},
};

size_t csvRowBound(const Record& r)
{
    // One byte per field for the commas, which is one more than a row needs.
    size_t n = fields.size();
    for (const Field& f : fields)
        n += cellBound(f.get(r));
    return n;
}

// Needs csvRowBound(r) bytes at p and adds no line end.
char* csvRow(char* p, const Record& r)
{
    bool first = true;
    for (const Field& f : fields) {
        if (!first)
            *p++ = ',';
        first = false;
        p = csvCell(p, f.get(r));
    }
    return p;
}

void appendCsvRow(std::string& out, const Record& r)
{
    const size_t old = out.size();
    out.resize(old + csvRowBound(r));
    out.resize(size_t(csvRow(&out[old], r) - out.data()));
}

// Names the columns by key or by title, in the same order as csvRow.
void appendCsvHeader(std::string& out, bool byKey)
{
    bool first = true;
    for (const Field& f : fields) {
        if (!first)
            out.push_back(',');
        first = false;
        appendCsvField(out, byKey ? f.key : f.title);
    }
}

// QJsonObject sorts its keys, so the order of the fields table does not carry over.
QJsonObject jsonObject(const Record& r)
{
    QJsonObject o;
    for (const Field& f : fields) {
        const Cell c = f.get(r);
        // a time is its ISO 8601 text; an absent number null
        o.insert(QLatin1String(f.key), c.type == Type::Time ? QJsonValue(isoTime(c.utcMs, c.offset))
                                                             : QJsonValue::fromVariant(cellValue(c)));
    }
    return o;
}

// An absent number gives an invalid QVariant, which jsonObject turns into null. Text is copied, so
// the result may outlive the cell's bytes.
QVariant cellValue(const Cell& c)
{
    switch (c.type) {
    case Type::Time:
        return dateTimeOf(c.utcMs, c.offset);
    case Type::Number:
        return c.present ? QVariant(c.number) : QVariant();
    case Type::Text:
        return QString::fromUtf8(c.text.data(), int(c.text.size()));
    case Type::Flag:
        return c.integer != 0;
    case Type::Integer:
        return c.integer;
    }
    return QVariant();
}

Reading readingOf(const DmmData& data)
{
    Reading r;
    const Instant when = instantOf(data.dateTime());
    r.utcMs = when.utcMs;
    r.utcOffset = when.offset;
    r.text = data.valueText();
    r.unit = data.unit();
    r.range = data.range();
    r.function = data.function();
    r.hold = data.hold();
    r.rel = data.rel();
    r.maxMin = data.maxMin();
    r.peak = data.peak();
    r.coupling = data.coupling();
    r.lowBattery = data.lowBattery();
    r.overload = data.overload();
    r.manualRange = data.manualRange();
    // A named variable, because base points into its bytes until baseUnit is made from them.
    const QByteArray unit = r.unit.toUtf8();
    const std::string_view base = baseUnitOf(std::string_view(unit.constData(), size_t(unit.size())));
    r.baseUnit = QString::fromUtf8(base.data(), int(base.size()));
    const double value = baseValueOf(data);
    // An overload or a non-finite result counts as no value, and value is then set to 0 so that no
    // meaningless number is kept.
    r.hasValue = r.overload == 0 && std::isfinite(value);
    r.value = r.hasValue ? value : 0.0;
    return r;
}

// The two arrays pair up by position; a text added to one needs its view at the same index in the
// other.
Utf8Record::Utf8Record(const Reading& reading)
{
    const QString* texts[8] = {&reading.baseUnit, &reading.text, &reading.unit,   &reading.range,
                               &reading.function, &reading.maxMin, &reading.peak, &reading.coupling};
    std::string_view* views[8] = {&m_record.baseUnit, &m_record.text, &m_record.unit,   &m_record.range,
                                  &m_record.function, &m_record.maxMin, &m_record.peak, &m_record.coupling};
    for (int i = 0; i < 8; ++i) {
        // The member keeps the bytes alive, so the view must be taken from it after the assignment
        // and not from the temporary.
        m_texts[i] = texts[i]->toUtf8();
        *views[i] = std::string_view(m_texts[i].constData(), size_t(m_texts[i].size()));
    }
    m_record.utcMs = reading.utcMs;
    m_record.utcOffset = reading.utcOffset;
    m_record.hasValue = reading.hasValue;
    m_record.value = reading.value;
    m_record.hold = reading.hold;
    m_record.rel = reading.rel;
    m_record.lowBattery = reading.lowBattery;
    m_record.manualRange = reading.manualRange;
    m_record.overload = reading.overload;
}

namespace {

const char kCableKey[] = "cable";

} // namespace

// The cable column comes last, as in csvLine. Pass true only if the lines below are written with a
// non-null cable, or the columns will not match.
QByteArray csvHeaderLine(bool withCable)
{
    std::string out;
    appendCsvHeader(out, true);
    if (withCable)
        out.append(",").append(kCableKey);
    out.push_back('\n');
    return QByteArray(out.data(), int(out.size()));
}

QByteArray csvHeaderLine()
{
    return csvHeaderLine(false);
}

QByteArray csvLine(const Reading& reading, const QString& cable)
{
    const Utf8Record utf8(reading);
    std::string out;
    appendCsvRow(out, utf8.get());
    // A null cable leaves the column out, while an empty but non-null one still writes its comma
    // and an empty field.
    if (!cable.isNull()) {
        const QByteArray name = cable.toUtf8();
        out.push_back(',');
        appendCsvField(out, std::string_view(name.constData(), size_t(name.size())));
    }
    out.push_back('\n');
    return QByteArray(out.data(), int(out.size()));
}

QByteArray csvLine(const Reading& reading)
{
    return csvLine(reading, QString());
}

QByteArray jsonLine(const Reading& reading, const QString& cable)
{
    const Utf8Record utf8(reading);
    QJsonObject object = jsonObject(utf8.get());
    if (!cable.isNull())
        object.insert(QLatin1String(kCableKey), cable);
    // Compact output has no line breaks of its own, so each object takes exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray jsonLine(const Reading& reading)
{
    return jsonLine(reading, QString());
}

} // namespace record
