// SPDX-License-Identifier: MIT
#include "packedreadings.h"


#include <algorithm>
#include <cstring>

#include "dmmdata.h"
#include "readingrecord.h"

namespace {

// The wall-clock milliseconds of 0001-01-01 and 10000-01-01: the years a table text shows as they are.
constexpr qint64 firstYearMs = -62135596800000;
constexpr qint64 pastLastYearMs = 253402300800000;

// A string_view has no terminating NUL, so the length goes along with the pointer; the QString
// gets its own copy of the text.
QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

} // namespace

// Mixes the same eight fields that Kind::operator== compares, so equal kinds hash equally, as
// m_kindIndex needs. A field added to one belongs in the other too. The mode counts by its
// address, not its contents. The running h feeds each step, so the same text in function and in
// range gives different sums.
uint qHash(const PackedReadings::Kind& kind, uint seed)
{
    uint h = seed;
    auto mix = [&h](uint v) { h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2); };
    for (const QString* text : {&kind.function, &kind.range, &kind.unit, &kind.coupling, &kind.maxMin, &kind.peak})
        mix(qHash(*text));
    mix(qHash(kind.overload));
    mix(qHash(quintptr(kind.mode)));
    return h;
}

PackedReadings::PackedReadings() = default;
PackedReadings::~PackedReadings() = default;

// Packs the six switches into bits 0 to 5 and leaves the higher bits to startRow and setText. Hold
// and manual range together give 1 | 8 = 9.
quint16 PackedReadings::flagBits(bool hold, bool rel, bool b3, bool manual, bool battery, bool b0)
{
    return quint16((hold ? holdFlag : 0) | (rel ? relFlag : 0) | (b3 ? b3Flag : 0) | (manual ? manualFlag : 0)
                   | (battery ? batteryFlag : 0) | (b0 ? b0Flag : 0));
}

// The first step of every append: the caller must follow it with setText or a point text, and with
// a kind. Rows are found by shift and mask, the high bits of the row picking the chunk and the low
// bits the place in it. Without a time, utcMs and offset are ignored, the stored instant is 0 and
// noTime is what tells it from the epoch.
int PackedReadings::startRow(double value, bool hasTime, qint64 utcMs, int offset, quint16 flags)
{
    const int row = m_values.size();
    if ((row & (chunkSize - 1)) == 0 && size_t(row >> chunkShift) == m_chunks.size())
        m_chunks.emplace_back(new Chunk); // left uninitialised: pages count once written
    Chunk& c = *m_chunks[size_t(row >> chunkShift)];
    const int at = row & (chunkSize - 1);
    c.time[at] = hasTime ? utcMs : 0;
    c.flags[at] = quint16(flags | (hasTime ? 0 : noTime));
    // The chunk's memory is uninitialised, so the kind gets a defined value here; until one is
    // set, kind() finds no entry for the row and returns an empty Kind.
    c.kind[at] = extraKind;
    // Only a change of offset is recorded, so m_offsets stays sorted by row, which utcOffset()
    // relies on. Rows at 3600, 3600 and 7200 seconds leave (0, 3600) and (2, 7200).
    if (hasTime && (m_offsets.empty() || m_offsets.back().second != offset))
        m_offsets.emplace_back(row, offset);
    // size() is the length of this column, so the row counts as present only from here on; the row
    // number had to be read before.
    m_values.append(value);
    return row;
}

// Packs up to seven characters of Latin-1, one byte each, and sends anything longer or wider to
// m_longTexts. The length is ORed into the flags, so it must be called once for a row whose length
// bits are still zero. Five characters add 5 << 6 = 320.
void PackedReadings::setText(int row, const QString& text)
{
    Chunk& c = *m_chunks[size_t(row >> chunkShift)];
    const int at = row & (chunkSize - 1);
    bool packs = text.size() <= textBytes;
    for (int i = 0; packs && i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        // Bytes already written when a wide character turns up do no harm: longText then makes
        // valueText() ignore them.
        packs = u <= 0xFF;
        c.text[at][i] = char(u);
    }
    if (packs) {
        c.flags[at] = quint16(c.flags[at] | (text.size() << lengthShift));
    } else {
        c.flags[at] = quint16(c.flags[at] | longText);
        m_longTexts.insert(row, text);
    }
}

// Gives each distinct kind one number, trying the last one used before the hash. Numbers run from
// 0 to 65534; once they are used up, a new kind gets extraKind and its caller must keep the kind
// by row. m_lastKind is left alone in that case.
quint16 PackedReadings::kindIndex(const Kind& kind)
{
    if (m_lastKind != extraKind && m_kinds[m_lastKind] == kind)
        return m_lastKind;
    auto it = m_kindIndex.constFind(kind);
    if (it != m_kindIndex.constEnd())
        return m_lastKind = *it;
    if (m_kinds.size() >= extraKind)
        return extraKind;
    m_kinds.push_back(kind);
    const quint16 index = quint16(m_kinds.size() - 1);
    m_kindIndex.insert(kind, index);
    return m_lastKind = index;
}

void PackedReadings::setKind(int row, const Kind& kind)
{
    const quint16 index = kindIndex(kind);
    m_chunks[size_t(row >> chunkShift)]->kind[row & (chunkSize - 1)] = index;
    if (index == extraKind)
        m_extraKinds.insert(row, kind);
}

void PackedReadings::append(const DmmData& d)
{
    const QDateTime t = d.dateTime();
    const bool hasTime = t.isValid();
    // For an invalid time startRow discards whatever instant and offset come back here.
    const record::Instant when = record::instantOf(t);
    const int row = startRow(d.value(), hasTime, when.utcMs, when.offset,
                             flagBits(d.hold(), d.rel(), d.flagB3(), d.manualRange(), d.lowBattery(), d.flagB0()));
    setText(row, d.valueText());
    Kind k;
    k.function = d.function();
    k.range = d.range();
    k.unit = d.unit();
    k.coupling = d.coupling();
    k.maxMin = d.maxMin();
    k.peak = d.peak();
    k.overload = d.overload();
    // Only the pointer is stored, so the mode entry must live as long as rows that refer to it are
    // read.
    k.mode = d.modeEntry();
    setKind(row, k);
}

// Stores the same columns as the DmmData overload but avoids making QStrings where it can. The
// kind is sought in three steps: against the previous raw reading, then by its bytes in
// m_rawKinds, and only then as a Kind through kindIndex.
void PackedReadings::append(const Raw& r)
{
    const int row = startRow(r.value, r.hasTime, r.utcMs, r.utcOffset,
                             flagBits(r.hold, r.rel, r.flagB3, r.manualRange, r.lowBattery, r.flagB0));
    // The display text: plain ASCII of at most seven bytes packs as it is.
    bool ascii = r.valueText.size() <= size_t(textBytes);
    // Bytes from 0x80 up belong to multi-byte UTF-8 and cannot be copied as Latin-1: the degree
    // sign is C2 B0 in UTF-8 but the single byte B0 when packed. Such texts go through setText,
    // which decodes them first and may still pack them.
    for (size_t i = 0; ascii && i < r.valueText.size(); ++i)
        ascii = quint8(r.valueText[i]) < 0x80;
    if (ascii) {
        Chunk& c = *m_chunks[size_t(row >> chunkShift)];
        const int at = row & (chunkSize - 1);
        std::memcpy(c.text[at], r.valueText.data(), r.valueText.size());
        c.flags[at] = quint16(c.flags[at] | (int(r.valueText.size()) << lengthShift));
    } else {
        setText(row, fromUtf8(r.valueText));
    }

    // Readings in a row mostly share their kind: compared by their bytes before anything is made.
    const std::string_view parts[] = {r.function, r.range, r.unit, r.coupling, r.maxMin, r.peak};
    // An extraKind here means there is no previous kind to compare with, whatever m_rawParts still
    // holds.
    if (m_rawKind != extraKind && r.overload == m_rawOverload && r.mode == m_rawMode) {
        bool same = true;
        for (int i = 0; same && i < 6; ++i)
            same = parts[i] == std::string_view(m_rawParts[i]);
        if (same) {
            m_chunks[size_t(row >> chunkShift)]->kind[row & (chunkSize - 1)] = m_rawKind;
            return;
        }
    }
    // The key joins the six texts, the overload and the mode's address. The NUL after each text
    // keeps the borders: "ab" and "c" must not give the same key as "a" and "bc".
    m_rawKey.clear();
    for (std::string_view part : {r.function, r.range, r.unit, r.coupling, r.maxMin, r.peak}) {
        m_rawKey.append(part.data(), part.size());
        m_rawKey.push_back('\0');
    }
    m_rawKey.append(reinterpret_cast<const char*>(&r.overload), sizeof r.overload);
    m_rawKey.append(reinterpret_cast<const char*>(&r.mode), sizeof r.mode);
    quint16 index = extraKind;
    // Wraps m_rawKey without copying, for the lookup only; m_rawKey must not change while this key
    // is in use.
    const QByteArray key = QByteArray::fromRawData(m_rawKey.data(), int(m_rawKey.size()));
    auto it = m_rawKinds.constFind(key);
    if (it != m_rawKinds.constEnd()) {
        index = *it;
    } else {
        Kind k;
        k.function = fromUtf8(r.function);
        k.range = fromUtf8(r.range);
        k.unit = fromUtf8(r.unit);
        k.coupling = fromUtf8(r.coupling);
        k.maxMin = fromUtf8(r.maxMin);
        k.peak = fromUtf8(r.peak);
        k.overload = r.overload;
        k.mode = r.mode;
        index = kindIndex(k);
        // An overflowing kind is kept for this row alone and is not entered in m_rawKinds, since
        // extraKind names no particular kind.
        if (index == extraKind) {
            m_extraKinds.insert(row, k);
        } else {
            // A deep copy, because m_rawKey is overwritten by a later reading while the hash keeps
            // its key.
            m_rawKinds.insert(QByteArray(m_rawKey.data(), int(m_rawKey.size())), index);
        }
    }
    m_chunks[size_t(row >> chunkShift)]->kind[row & (chunkSize - 1)] = index;
    m_rawKind = index;
    m_rawOverload = r.overload;
    m_rawMode = r.mode;
    // Remembered in the order of parts, which the comparison above depends on.
    for (int i = 0; i < 6; ++i)
        m_rawParts[i].assign(parts[i].data(), parts[i].size());
}

void PackedReadings::appendPoint(double value, const QDateTime& time, const QString& function,
                                 const QString& valueText, const QString& unit)
{
    const bool hasTime = time.isValid();
    const record::Instant when = record::instantOf(time);
    const int row = startRow(value, hasTime, when.utcMs, when.offset, 0);
    setText(row, valueText);
    Kind k;
    k.function = function;
    k.unit = unit;
    setKind(row, k);
}

void PackedReadings::appendPoint(double value, const QDateTime& time, const QString& indicatorText)
{
    const bool hasTime = time.isValid();
    const record::Instant when = record::instantOf(time);
    // No value text is set, so the length bits stay zero and valueText() gives an empty string;
    // ownText sends indicatorText() to m_pointTexts.
    const int row = startRow(value, hasTime, when.utcMs, when.offset, ownText);
    setKind(row, Kind());
    m_pointTexts.insert(row, indicatorText);
}

// Rebuilds the row through the normal append steps, so its kind gets this store's number and its
// side-table entries the new row number. The length, longText and noTime bits are left out of the
// mask because startRow and setText set them afresh.
void PackedReadings::copyRow(const PackedReadings& from, int row)
{
    const quint16 f = from.flags(row);
    const bool hasTime = from.hasTime(row);
    const int to = startRow(from.value(row), hasTime, from.utcMs(row), from.utcOffset(row),
                            quint16(f & (holdFlag | relFlag | b3Flag | manualFlag | batteryFlag | b0Flag | ownText)));
    setText(to, from.valueText(row));
    setKind(to, from.kind(row));
    if (f & ownText)
        m_pointTexts.insert(to, from.m_pointTexts.value(row));
}

void PackedReadings::take(PackedReadings& other)
{
    if (other.isEmpty())
        return;
    const int before = size();
    // Chunks can be handed over only when this store ends on a chunk boundary, or the shift and
    // mask would miss the moved rows. Otherwise the rows are copied one by one.
    if (before % chunkSize != 0) {
        for (int row = 0; row < other.size(); ++row)
            copyRow(other, row);
        other.clear();
        return;
    }
    // Whole chunks change hands, their kinds renumbered into this store's.
    std::vector<quint16> map(other.m_kinds.size());
    for (size_t k = 0; k < other.m_kinds.size(); ++k)
        map[k] = kindIndex(other.m_kinds[k]);
    const int n = other.size();
    for (int row = 0; row < n; ++row) {
        quint16& k = other.m_chunks[size_t(row >> chunkShift)]->kind[row & (chunkSize - 1)];
        if (k != extraKind) {
            // If this store has no number left for the kind, the row keeps it in m_extraKinds
            // under its new number. Rows that were extraKind already are moved by the loop below.
            const quint16 mapped = map[k];
            if (mapped == extraKind)
                m_extraKinds.insert(before + row, other.m_kinds[k]);
            k = mapped;
        }
    }
    for (auto it = other.m_extraKinds.cbegin(); it != other.m_extraKinds.cend(); ++it)
        m_extraKinds.insert(before + it.key(), it.value());
    for (auto it = other.m_longTexts.cbegin(); it != other.m_longTexts.cend(); ++it)
        m_longTexts.insert(before + it.key(), it.value());
    for (auto it = other.m_pointTexts.cbegin(); it != other.m_pointTexts.cend(); ++it)
        m_pointTexts.insert(before + it.key(), it.value());
    // Offsets shift by the rows already here, and an entry that repeats the offset in force at the
    // join is dropped.
    for (const auto& o : other.m_offsets) {
        if (m_offsets.empty() || m_offsets.back().second != o.second)
            m_offsets.emplace_back(before + o.first, o.second);
    }
    for (auto& chunk : other.m_chunks)
        m_chunks.push_back(std::move(chunk));
    m_values.take(other.m_values);
    m_lastKind = extraKind;
    m_rawKind = extraKind;
    other.clear();
}

// Copies the rows outside first .. last, both ends included, in their order; with first greater
// than last every row is kept. Kinds used only by dropped rows do not reach the new store.
std::unique_ptr<PackedReadings> PackedReadings::without(int first, int last) const
{
    auto kept = std::make_unique<PackedReadings>();
    for (int row = 0; row < size(); ++row) {
        if (row < first || row > last)
            kept->copyRow(*this, row);
    }
    return kept;
}

void PackedReadings::clear()
{
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_values.clear();
    m_kinds.clear();
    m_kindIndex.clear();
    m_lastKind = extraKind;
    m_rawKey.clear();
    m_rawKinds.clear();
    // This also retires m_rawParts, which keep their old texts but are not compared while
    // m_rawKind is extraKind.
    m_rawKind = extraKind;
    m_offsets.clear();
    m_offsets.shrink_to_fit();
    m_longTexts.clear();
    m_pointTexts.clear();
    m_extraKinds.clear();
}

qint64 PackedReadings::utcMs(int row) const
{
    return m_chunks[size_t(row >> chunkShift)]->time[row & (chunkSize - 1)];
}

// Finds the last change at or before the row. With (0, 3600) and (100, 7200), row 50 gives 3600
// and row 100 gives 7200. Rows before the first timed one give 0.
int PackedReadings::utcOffset(int row) const
{
    auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), row,
                               [](int r, const std::pair<int, int>& o) { return r < o.first; });
    return it == m_offsets.begin() ? 0 : std::prev(it)->second;
}

QDateTime PackedReadings::dateTime(int row) const
{
    if (!hasTime(row))
        return QDateTime();
    return record::dateTimeOf(utcMs(row), utcOffset(row));
}

QString PackedReadings::dateTimeText(int row) const
{
    if (!hasTime(row))
        return QDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // From the instant and its offset, as the exports write it: a QDateTime would parse its format
    // at every call, and the table and the export ask for this text row by row.
    const qint64 ms = utcMs(row);
    const int offset = utcOffset(row);
    const qint64 wall = ms + qint64(offset) * 1000;
    if (wall < firstYearMs || wall >= pastLastYearMs)
        return dateTime(row).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    char iso[record::isoTimeLength];
    record::formatIsoTime(ms, offset, iso);
    // Index 10 follows the ten characters of the date; the first 19 characters are date, separator
    // and time, without the offset.
    iso[10] = ' ';
    return QString::fromLatin1(iso, 19);
}

QString PackedReadings::valueText(int row) const
{
    const quint16 f = flags(row);
    if (f & longText)
        return m_longTexts.value(row);
    const Chunk& c = *m_chunks[size_t(row >> chunkShift)];
    return QString::fromLatin1(c.text[row & (chunkSize - 1)], (f & lengthMask) >> lengthShift);
}

// The reference may point into m_kinds, so it must not be held across an append, take or clear.
const PackedReadings::Kind& PackedReadings::kind(int row) const
{
    const quint16 k = m_chunks[size_t(row >> chunkShift)]->kind[row & (chunkSize - 1)];
    if (k != extraKind)
        return m_kinds[k];
    static const Kind none;
    auto it = m_extraKinds.constFind(row);
    return it == m_extraKinds.constEnd() ? none : *it;
}

QString PackedReadings::readingText(const QString& dateTimeText, const QString& function, const QString& valueText,
                                    const QString& unit)
{
    // The four-argument arg() replaces all places in one pass, so a percent sign followed by a
    // digit in a text is not taken for a placeholder.
    return QStringLiteral("%1: %2 %3%4").arg(dateTimeText, function, valueText, unit);
}

QString PackedReadings::indicatorText(int row) const
{
    if (flags(row) & ownText)
        return m_pointTexts.value(row);
    const Kind& k = kind(row);
    return readingText(dateTimeText(row), k.function, valueText(row), k.unit);
}

std::unique_ptr<DmmData> PackedReadings::dmmData(int row) const
{
    auto d = std::make_unique<DmmData>();
    const Kind& k = kind(row);
    d->setDateTime(dateTime(row));
    d->setValue(value(row));
    d->setValueText(valueText(row));
    d->setOverload(k.overload);
    d->setUnit(k.unit);
    d->setRange(k.range);
    d->setFunction(k.function);
    d->setModeEntry(k.mode);
    d->setMaxMin(k.maxMin);
    d->setHold(hold(row));
    d->setRel(rel(row));
    d->setFlagB3(flagB3(row));
    d->setManualRange(manualRange(row));
    d->setLowBattery(lowBattery(row));
    d->setFlagB0(flagB0(row));
    d->setPeak(k.peak);
    d->setCoupling(k.coupling);
    return d;
}

// Chunks count at full size even when partly filled. The kinds, the hashes and the side texts are
// not included.
size_t PackedReadings::bytes() const
{
    return m_chunks.size() * sizeof(Chunk) + m_values.bytes() + m_offsets.capacity() * sizeof(std::pair<int, int>);
}
