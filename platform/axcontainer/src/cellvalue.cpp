// SPDX-License-Identifier: MIT
#include "sheetmodel.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstring>
#include <limits>

namespace ax {
namespace cellvalue {

namespace {

const qint64 kEpoch = QDate(1899, 12, 30).toJulianDay();
const QDate kFirstDate(1900, 1, 1);
const QDate kFirstMarch(1900, 3, 1);

// Reads 1..maxDigits decimal digits at pos.
bool digits(const QChar* s, int n, int& pos, int minDigits, int maxDigits, int* value)
{
    int v = 0;
    int count = 0;
    while (pos < n && count < maxDigits && s[pos].unicode() >= '0' && s[pos].unicode() <= '9') {
        v = v * 10 + (s[pos].unicode() - '0');
        ++pos;
        ++count;
    }
    if (count < minDigits)
        return false;
    *value = v;
    return true;
}

bool parseTime(const QChar* s, int n, int& pos, int* msecs, bool* withSeconds)
{
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!digits(s, n, pos, 1, 2, &h) || pos >= n || s[pos] != QLatin1Char(':'))
        return false;
    ++pos;
    if (!digits(s, n, pos, 2, 2, &m))
        return false;
    *withSeconds = false;
    if (pos < n && s[pos] == QLatin1Char(':')) {
        ++pos;
        if (!digits(s, n, pos, 2, 2, &sec))
            return false;
        *withSeconds = true;
        if (pos < n && s[pos] == QLatin1Char('.')) {
            ++pos;
            int frac = 0;
            const int start = pos;
            if (!digits(s, n, pos, 1, 3, &frac))
                return false;
            for (int i = pos - start; i < 3; ++i)
                frac *= 10;
            ms = frac;
            int ignored;
            digits(s, n, pos, 0, 9, &ignored);  // finer than a millisecond: dropped
        }
    }
    if (h > 23 || m > 59 || sec > 59)
        return false;
    *msecs = ((h * 60 + m) * 60 + sec) * 1000 + ms;
    return true;
}

} // namespace

int characterWidth(const QString& text)
{
    int width = 0;
    const QChar* u = text.constData();
    for (int i = 0, n = text.size(); i < n; ++i) {
        const ushort c = u[i].unicode();
        if (c < 0x1100) {
            width += 1;
        } else if (QChar::isHighSurrogate(c)) {
            width += 2;
            ++i;
        } else if ((c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                   || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
                   || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)) {
            width += 2;  // full-width characters take two columns
        } else {
            width += 1;
        }
    }
    return width;
}

namespace {

// A date format split into codes and literals; "m" is minutes after an hour or before seconds.
struct DateToken
{
    char code;  // 'y', 'M', 'd', 'h', 'm', 's', 'a' (AM/PM) or 0 for a literal
    int count;
    QString literal;
};

struct DatePattern
{
    std::vector<DateToken> tokens;
    bool twelveHour = false;
    int fixedWidth = -1;  // the width every date takes in this format; -1 when it varies
};

int tokenWidth(const DateToken& t)
{
    switch (t.code) {
    case 0: return characterWidth(t.literal);
    case 'y': return t.count <= 2 ? 2 : 4;
    case 'a': return 2;
    default: return t.count == 2 ? 2 : -1;  // single digits and names vary
    }
}

DatePattern parsePattern(const QString& format)
{
    DatePattern p;
    std::vector<DateToken>& tokens = p.tokens;
    const int n = format.size();
    for (int i = 0; i < n;) {
        const QChar c = format[i];
        const char lc = char(c.toLower().unicode() < 128 ? c.toLower().unicode() : 0);
        if (c == QLatin1Char('"')) {
            int j = format.indexOf(QLatin1Char('"'), i + 1);
            if (j < 0)
                j = n;
            tokens.push_back({0, 0, format.mid(i + 1, j - i - 1)});
            i = j + 1;
        } else if (c == QLatin1Char('\\') && i + 1 < n) {
            tokens.push_back({0, 0, QString(format[i + 1])});
            i += 2;
        } else if (c == QLatin1Char('[')) {
            const int j = format.indexOf(QLatin1Char(']'), i);
            i = j < 0 ? n : j + 1;  // colours, conditions and elapsed-time brackets are not shown
        } else if (format.midRef(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            tokens.push_back({'a', 1, QString()});
            p.twelveHour = true;
            i += 5;
        } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
            int j = i;
            while (j < n && format[j].toLower() == QLatin1Char(lc))
                ++j;
            tokens.push_back({lc, j - i, QString()});
            i = j;
        } else {
            tokens.push_back({0, 0, QString(c)});
            ++i;
        }
    }
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].code != 'm')
            continue;
        bool minutes = false;
        for (size_t b = k; b-- > 0;)
            if (tokens[b].code) {
                minutes = tokens[b].code == 'h';
                break;
            }
        for (size_t f = k + 1; !minutes && f < tokens.size(); ++f)
            if (tokens[f].code) {
                minutes = tokens[f].code == 's';
                break;
            }
        if (!minutes)
            tokens[k].code = 'M';
    }
    p.fixedWidth = 0;
    for (const DateToken& t : tokens) {
        const int w = tokenWidth(t);
        if (w < 0) {
            p.fixedWidth = -1;
            break;
        }
        p.fixedWidth += w;
    }
    return p;
}

void appendNumber(QString& out, int v, int width)
{
    const QString digitsText = QString::number(v);
    for (int i = digitsText.size(); i < width; ++i)
        out += QLatin1Char('0');
    out += digitsText;
}

QString renderDate(const DatePattern& p, const QDate& date, int msecs)
{
    static const char* const months[] = {"January", "February", "March", "April", "May", "June",
                                         "July", "August", "September", "October", "November",
                                         "December"};
    static const char* const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                       "Saturday", "Sunday"};
    int y, mo, d;
    date.getDate(&y, &mo, &d);
    const int secs = msecs / 1000;
    const int hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
    QString out;
    for (const DateToken& t : p.tokens) {
        switch (t.code) {
        case 0: out += t.literal; break;
        case 'y': t.count <= 2 ? appendNumber(out, y % 100, 2) : appendNumber(out, y, 4); break;
        case 'M':
            if (t.count <= 2)
                appendNumber(out, mo, t.count);
            else
                out += QLatin1String(months[mo - 1], t.count == 3 ? 3 : int(strlen(months[mo - 1])));
            break;
        case 'd':
            if (t.count <= 2)
                appendNumber(out, d, t.count);
            else {
                const char* name = days[date.dayOfWeek() - 1];
                out += QLatin1String(name, t.count == 3 ? 3 : int(strlen(name)));
            }
            break;
        case 'h': {
            int h = hour;
            if (p.twelveHour)
                h = h % 12 == 0 ? 12 : h % 12;
            appendNumber(out, h, qMin(t.count, 2));
            break;
        }
        case 'm': appendNumber(out, minute, qMin(t.count, 2)); break;
        case 's': appendNumber(out, second, qMin(t.count, 2)); break;
        case 'a': out += hour < 12 ? QLatin1String("AM") : QLatin1String("PM"); break;
        }
    }
    return out;
}

const DatePattern& patternFor(const QString& format)
{
    // AutoFit renders every cell of a column with the same format: keep the last one.
    thread_local QString lastFormat;
    thread_local DatePattern lastPattern;
    thread_local bool valid = false;
    if (!valid || lastFormat != format) {
        lastPattern = parsePattern(format);
        lastFormat = format;
        valid = true;
    }
    return lastPattern;
}

QString generalNumber(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(static_cast<qint64>(v));
    return QString::number(v, 'g', 10);
}

void setText(Cell& cell, const QString& s, WorkbookData& book)
{
    if (s.isEmpty()) {
        cell.kind = Cell::Empty;
        return;
    }
    // Pooled while the text is at hand: saving later needs no look-up of its characters.
    cell.kind = Cell::Text;
    cell.string = book.strings.intern(s);
}

void setNumber(Cell& cell, double v)
{
    cell.kind = Cell::Number;
    cell.number = v;
}

} // namespace

double serialFromDate(const QDate& date, int msecs)
{
    if (!date.isValid() || date < kFirstDate)
        return std::numeric_limits<double>::quiet_NaN();
    qint64 days = date.toJulianDay() - kEpoch;
    if (date < kFirstMarch)
        days -= 1;
    return double(days) + msecs / 86400000.0;
}

double serialFromDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return serialFromDate(dt.date(), dt.time().msecsSinceStartOfDay());
}

bool splitSerial(double serial, QDate* date, int* msecs)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0)
        return false;
    qint64 days = static_cast<qint64>(std::floor(serial));
    qint64 ms = std::llround((serial - double(days)) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    if (days < 60)
        days += 1;
    *date = days == 0 ? QDate(1899, 12, 31) : QDate::fromJulianDay(kEpoch + days);
    *msecs = int(ms);
    return true;
}

QDateTime dateTimeFromSerial(double serial)
{
    QDate date;
    int msecs;
    if (!splitSerial(serial, &date, &msecs))
        return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs));
}

bool parseDateText(const QString& text, double* serial, QString* impliedFormat)
{
    const QChar* s = text.constData();
    int n = text.size();
    int pos = 0;
    while (pos < n && s[pos].isSpace())
        ++pos;
    while (n > pos && s[n - 1].isSpace())
        --n;
    if (pos >= n || s[pos].unicode() < '0' || s[pos].unicode() > '9')
        return false;

    const int start = pos;
    int first = 0;
    digits(s, n, pos, 1, 4, &first);
    if (pos < n && (s[pos] == QLatin1Char('-') || s[pos] == QLatin1Char('/'))) {
        if (pos - start != 4)
            return false;
        const QChar sep = s[pos++];
        int month = 0, day = 0;
        if (!digits(s, n, pos, 1, 2, &month) || pos >= n || s[pos] != sep)
            return false;
        ++pos;
        if (!digits(s, n, pos, 1, 2, &day))
            return false;
        const QDate date(first, month, day);
        if (!date.isValid() || date < kFirstDate)
            return false;
        int msecs = 0;
        bool withTime = false, withSeconds = false;
        if (pos < n) {
            if (s[pos] != QLatin1Char(' ') && s[pos] != QLatin1Char('T'))
                return false;
            ++pos;
            if (!parseTime(s, n, pos, &msecs, &withSeconds))
                return false;
            withTime = true;
        }
        if (pos != n)
            return false;
        *serial = serialFromDate(date, msecs);
        if (impliedFormat)
            *impliedFormat = !withTime ? QStringLiteral("yyyy-mm-dd")
                           : withSeconds ? QStringLiteral("yyyy-mm-dd hh:mm:ss")
                                         : QStringLiteral("yyyy-mm-dd hh:mm");
        return true;
    }
    pos = start;
    int msecs = 0;
    bool withSeconds = false;
    if (!parseTime(s, n, pos, &msecs, &withSeconds) || pos != n)
        return false;
    *serial = msecs / 86400000.0;
    if (impliedFormat)
        *impliedFormat = withSeconds ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
    return true;
}

bool isTextFormat(const QString& format)
{
    return format == QLatin1String("@");
}

bool isDateFormat(const QString& format)
{
    if (format.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return false;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            const int j = format.indexOf(QLatin1Char(']'), i);
            const QString inner = format.mid(i + 1, j - i - 1).toLower();
            if (inner == QLatin1String("h") || inner == QLatin1String("hh")
                || inner == QLatin1String("m") || inner == QLatin1String("mm")
                || inner == QLatin1String("s") || inner == QLatin1String("ss"))
                return true;
            if (j < 0)
                break;
            i = j;
        } else {
            switch (c.toLower().unicode()) {
            case 'y': case 'm': case 'd': case 'h': case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

QString displayText(const Cell& cell, const WorkbookData& book)
{
    const QString& format = book.formats.at(cell.format);
    switch (cell.kind) {
    case Cell::Empty:
        return QString();
    case Cell::Text:
        return book.strings.text(cell.string);
    case Cell::Boolean:
        return cell.code ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Cell::Error:
        switch (cell.code) {
        case 0x00: return QStringLiteral("#NULL!");
        case 0x07: return QStringLiteral("#DIV/0!");
        case 0x0F: return QStringLiteral("#VALUE!");
        case 0x17: return QStringLiteral("#REF!");
        case 0x1D: return QStringLiteral("#NAME?");
        case 0x24: return QStringLiteral("#NUM!");
        default: return QStringLiteral("#N/A");
        }
    case Cell::Number:
        if (isDateFormat(format)) {
            QDate date;
            int msecs;
            if (!splitSerial(cell.number, &date, &msecs))
                return QString(11, QLatin1Char('#'));  // no date for it
            return renderDate(patternFor(format), date, msecs);
        }
        return generalNumber(cell.number);
    }
    return QString();
}

int fixedDateWidth(const QString& format)
{
    return patternFor(format).fixedWidth;
}

int displayWidth(const Cell& cell, const WorkbookData& book)
{
    const QString& format = book.formats.at(cell.format);
    switch (cell.kind) {
    case Cell::Text:
        return book.strings.width(cell.string);
    case Cell::Number:
        if (isDateFormat(format)) {
            const DatePattern& p = patternFor(format);
            QDate date;
            int msecs;
            if (p.fixedWidth >= 0 && splitSerial(cell.number, &date, &msecs))
                return p.fixedWidth;
        } else {
            const double v = cell.number;
            if (v == std::floor(v) && std::fabs(v) < 1e15) {
                int digitCount = v < 0 ? 2 : 1;
                for (double a = std::fabs(v); a >= 10; a = std::floor(a / 10))
                    ++digitCount;
                return digitCount;
            }
        }
        break;
    default:
        break;
    }
    return characterWidth(displayText(cell, book));
}

void assign(Cell& cell, const QVariant& value, WorkbookData& book)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        cell.kind = Cell::Empty;
        return;
    case QMetaType::Bool:
        cell.kind = Cell::Boolean;
        cell.code = value.toBool() ? 1 : 0;
        return;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::SChar: case QMetaType::UChar:
        setNumber(cell, value.toDouble());
        return;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: {
        double serial;
        QString implied;
        if (value.userType() == QMetaType::QTime) {
            const QTime t = value.toTime();
            serial = t.isValid() ? t.msecsSinceStartOfDay() / 86400000.0
                                 : std::numeric_limits<double>::quiet_NaN();
            implied = QStringLiteral("hh:mm:ss");
        } else {
            serial = value.userType() == QMetaType::QDate ? serialFromDate(value.toDate(), 0)
                                                          : serialFromDateTime(value.toDateTime());
            implied = value.userType() == QMetaType::QDate ? QStringLiteral("yyyy-mm-dd")
                                                           : QStringLiteral("yyyy-mm-dd hh:mm:ss");
        }
        if (std::isnan(serial)) {
            setText(cell, value.toString(), book);  // before 1900: no serial for it
            return;
        }
        setNumber(cell, serial);
        if (cell.format == 0)
            cell.format = quint16(book.formatIndex(implied));
        return;
    }
    default:
        break;
    }

    const QString text = value.userType() == QMetaType::QString
                             ? *static_cast<const QString*>(value.constData())
                             : value.toString();
    if (book.formatKind(cell.format) == WorkbookData::TextKind || text.isEmpty()) {
        setText(cell, text, book);
        return;
    }
    double serial;
    QString implied;
    if (parseDateText(text, &serial, &implied)) {
        setNumber(cell, serial);
        if (cell.format == 0)
            cell.format = quint16(book.formatIndex(implied));
        return;
    }
    // Typed numbers become numbers; "inf", "nan" and hexadecimal stay text.
    const QChar first = text.trimmed().isEmpty() ? QChar() : text.trimmed().at(0);
    if (first.isDigit() || first == QLatin1Char('-') || first == QLatin1Char('+')
        || first == QLatin1Char('.')) {
        bool ok = false;
        const double v = QLocale::c().toDouble(text.trimmed(), &ok);
        if (ok && std::isfinite(v)) {
            setNumber(cell, v);
            return;
        }
    }
    setText(cell, text, book);
}

QVariant read(const Cell& cell, const WorkbookData& book, bool asValue2)
{
    switch (cell.kind) {
    case Cell::Empty:
        return QVariant();
    case Cell::Text:
        return book.strings.text(cell.string);
    case Cell::Boolean:
        return bool(cell.code);
    case Cell::Error:
        return int(cell.code);
    case Cell::Number:
        if (!asValue2 && isDateFormat(book.formats.at(cell.format))) {
            const QDateTime dt = dateTimeFromSerial(cell.number);
            if (dt.isValid())
                return dt;
        }
        return cell.number;
    }
    return QVariant();
}

} // namespace cellvalue
} // namespace ax
