// SPDX-License-Identifier: MIT
#include "modetable.h"

#include <cmath>
#include <vector>

ModeEntry::ModeEntry(qint64 key, int fullScale, const QString& name, const QString& spareText,
                     const QString& prefix, const QString& unit, const QVariant& extra)
    : m_key(key), m_fullScale(fullScale), m_name(name), m_spareText(spareText), m_prefix(prefix),
      m_unit(unit), m_extra(extra), m_unitText(prefix + unit)
{
    const int mode = modeByte();
    if (hasNoRangeMode(mode))
        m_rangeText = QStringLiteral("-");
    else if (isTemperatureMode(mode))
        m_rangeText = QString::number(m_extra.toInt());
    else
        m_rangeText = QString::number(m_fullScale);
}

bool isTemperatureMode(int mode)
{
    return mode == 10 || mode == 11;
}

bool hasNoRangeMode(int mode)
{
    switch (mode) {
    case 5: case 18: case 19: case 20: case 23:
        return true;
    default:
        return false;
    }
}

namespace {

// One range of a mode: full scale with its prefix; for temperature rows lower and upper limit.
struct RangeDefinition
{
    int fullScale;
    const char* prefix;
    int extra;
};

struct ModeDefinition
{
    int mode;
    const char* name;
    QString unit;
    std::vector<RangeDefinition> table1;
    std::vector<RangeDefinition> table2;
};

const QString kVolt = QStringLiteral("V");
const QString kAmp = QStringLiteral("A");
const QString kHertz = QStringLiteral("Hz");
const QString kPercent = QStringLiteral("%");
const QString kFarad = QStringLiteral("F");
const QString kOhm = QString(QChar(0x03A9));
const QString kCelsius = QString(QChar(0x2103));
const QString kFahrenheit = QString(QChar(0x2109));
const QString kNone;

const std::vector<ModeDefinition>& modeDefinitions()
{
    static const std::vector<ModeDefinition> definitions = {
        {0, "ACV", kVolt, {{6, "", 0}, {60, "", 0}, {600, "", 0}, {1000, "", 0}},
         {{2, "", 0}, {22, "", 0}, {220, "", 0}, {1000, "", 0}}},
        {1, "ACmV", kVolt, {{60, "m", 0}, {600, "m", 0}}, {{220, "m", 0}}},
        {2, "DCV", kVolt, {{6, "", 0}, {60, "", 0}, {600, "", 0}, {1000, "", 0}},
         {{2, "", 0}, {22, "", 0}, {220, "", 0}, {1000, "", 0}}},
        {3, "DCmV", kVolt, {{60, "m", 0}, {600, "m", 0}}, {{220, "m", 0}}},
        {4, "FREQ", kHertz,
         {{99, "", 0}, {999, "", 0}, {9, "K", 0}, {99, "K", 0}, {999, "K", 0}, {9, "M", 0}},
         {{22, "", 0}, {220, "", 0}, {2, "K", 0}, {22, "K", 0}, {220, "K", 0}, {2, "M", 0},
          {22, "M", 0}, {220, "M", 0}}},
        {5, "Duty Cycle", kPercent, {{999, "", 0}}, {{999, "", 0}}},
        {6, "RES", kOhm,
         {{600, "", 0}, {6, "K", 0}, {60, "K", 0}, {600, "K", 0}, {6, "M", 0}, {60, "M", 0}},
         {{220, "", 0}, {2, "K", 0}, {22, "K", 0}, {220, "K", 0}, {2, "M", 0}, {22, "M", 0},
          {220, "M", 0}}},
        {7, "Short-Circuit", kOhm, {{600, "", 0}}, {{200, "", 0}}},
        {8, "Diode", kVolt, {{6, "", 0}}, {{2, "", 0}}},
        {9, "CAP", kFarad,
         {{60, "n", 0}, {600, "n", 0}, {6, "u", 0}, {60, "u", 0}, {600, "u", 0}, {6, "m", 0},
          {60, "m", 0}},
         {{22, "n", 0}, {220, "n", 0}, {2, "u", 0}, {22, "u", 0}, {220, "u", 0}, {2, "m", 0},
          {22, "m", 0}, {220, "m", 0}}},
        {10, "Celsius", kCelsius, {{-40, "", 300}, {300, "", 1000}}, {{-40, "", 300}, {300, "", 1000}}},
        {11, "Celsius", kFahrenheit, {{-40, "", 572}, {572, "", 1832}},
         {{-40, "", 572}, {572, "", 1832}}},
        {12, "DCuA", kAmp, {{600, "u", 0}, {6000, "u", 0}}, {{220, "u", 0}, {2200, "u", 0}}},
        {13, "ACuA", kAmp, {{600, "u", 0}, {6000, "u", 0}}, {{220, "u", 0}, {2200, "u", 0}}},
        {14, "DCmA", kAmp, {{60, "m", 0}, {600, "m", 0}}, {{22, "m", 0}, {220, "m", 0}}},
        {15, "ACmA", kAmp, {{60, "m", 0}, {600, "m", 0}}, {{22, "m", 0}, {220, "m", 0}}},
        {16, "DCA", kAmp, {{6, "", 0}, {10, "", 0}}, {{2, "", 0}, {22, "", 0}}},
        {17, "ACA", kAmp, {{6, "", 0}, {10, "", 0}}, {{2, "", 0}, {22, "", 0}}},
        {18, "hFE", kNone, {{6000, "", 0}}, {{6000, "", 0}}},
        {19, "Live", kNone, {{6000, "", 0}}, {{6000, "", 0}}},
        {20, "NCV", kNone, {{6000, "", 0}, {6000, "", 0}}, {{6000, "", 0}, {6000, "", 0}}},
        {21, "LozV", kVolt, {{600, "", 0}, {1000, "", 0}}, {{600, "", 0}, {1000, "", 0}}},
        {22, "FREQ", kHertz,
         {{99, "", 0}, {999, "", 0}, {9, "K", 0}, {99, "K", 0}, {999, "K", 0}, {9, "M", 0}},
         {{99, "", 0}, {999, "", 0}, {9, "K", 0}, {99, "K", 0}, {999, "K", 0}, {9, "M", 0}}},
        {23, "Duty Cycle", kPercent, {{999, "", 0}}, {{999, "", 0}}},
        {24, "LPF", kVolt, {}, {{2, "", 0}, {22, "", 0}, {220, "", 0}, {1000, "", 0}}},
        {25, "AC+DC", kVolt, {}, {{2, "", 0}, {22, "", 0}, {220, "", 0}, {1000, "", 0}}},
    };
    return definitions;
}

void appendRows(ModeTable& table, const ModeDefinition& definition, const std::vector<RangeDefinition>& ranges)
{
    int rangeByte = 0x30;
    for (const RangeDefinition& r : ranges) {
        const qint64 key = qint64(definition.mode) * 256 + rangeByte++;
        table.append(new ModeEntry(key, r.fullScale, QString::fromLatin1(definition.name), QString(),
                                   QString::fromLatin1(r.prefix), definition.unit, QVariant(r.extra)));
    }
}

} // namespace

void deleteModeTable(ModeTable& table)
{
    qDeleteAll(table);
    table.clear();
}

void buildModeTables(ModeTable& modeTable1, ModeTable& modeTable2)
{
    deleteModeTable(modeTable1);
    deleteModeTable(modeTable2);
    for (const ModeDefinition& definition : modeDefinitions())
        appendRows(modeTable1, definition, definition.table1);
    for (const ModeDefinition& definition : modeDefinitions())
        appendRows(modeTable2, definition, definition.table2);
}

const ModeEntry* findMode(const ModeTable& activeModes, quint8 mode, quint8 range)
{
    for (const ModeEntry* entry : activeModes) {
        if (quint8((entry->key() >> 8) & 0xFF) == mode && quint8(entry->key() & 0xFF) == range)
            return entry;
    }
    return nullptr;
}

const QVector<PrefixEntry> unitPrefixes = {
    {1e12, QStringLiteral("T")}, {1e9, QStringLiteral("G")},  {1e6, QStringLiteral("M")},
    {1e3, QStringLiteral("k")},  {1e3, QStringLiteral("K")},  {1.0, QStringLiteral(" ")},
    {1.0, QString()},            {1e-3, QStringLiteral("m")}, {1e-6, QStringLiteral("u")},
    {1e-9, QStringLiteral("n")}, {1e-12, QStringLiteral("p")},
};

double prefixMultiplier(const QString& prefix)
{
    for (const PrefixEntry& row : unitPrefixes) {
        if (row.prefix == prefix)
            return row.multiplier;
    }
    return 1.0;
}

double scaleToPrefix(double value, double& factor, QString& prefix, int offset, int firstRow, int lastRow)
{
    if (value == 0.0) {
        prefix = QStringLiteral(" ");
        return value;
    }
    const double magnitude = std::fabs(value);
    const int n = unitPrefixes.size();
    const int first = firstRow < 0 ? 0 : firstRow;
    // Any negative last row means the table's end, as -1 does.
    const int last = (lastRow < 0 || lastRow >= n) ? n - 1 : lastRow;

    int position = last + 1;
    for (int i = first; i <= last; ++i) {
        if (unitPrefixes[i].multiplier <= magnitude) {
            position = i;
            break;
        }
    }
    // Widen before adding so that an extreme offset cannot overflow.
    const qint64 shifted = qBound<qint64>(0, qint64(position) + offset, n - 1);
    const PrefixEntry& row = unitPrefixes[int(shifted)];
    factor = 1.0 / row.multiplier;
    prefix = row.prefix;
    return factor * value;
}
