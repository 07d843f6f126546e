// SPDX-License-Identifier: MIT
// Mode tables (mode byte + range byte -> function, unit, range) and the SI prefix table.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

// One row of a mode table; immutable once built.
class ModeEntry
{
public:
    ModeEntry(qint64 key, int fullScale, const QString& name, const QString& spareText,
              const QString& prefix, const QString& unit, const QVariant& extra);

    qint64 key() const { return m_key; }
    int fullScale() const { return m_fullScale; }
    QString name() const { return m_name; }
    QString spareText() const { return m_spareText; }
    QString prefix() const { return m_prefix; }
    QString unit() const { return m_unit; }
    QVariant extra() const { return m_extra; }
    // The unit and range texts every reading of this row shows, made once so that readings
    // share them instead of holding new strings each.
    QString unitText() const { return m_unitText; }
    QString rangeText() const { return m_rangeText; }

    // The two bytes the key is made of.
    quint8 modeByte() const { return quint8((m_key >> 8) & 0xFF); }
    quint8 rangeByte() const { return quint8(m_key & 0xFF); }

private:
    qint64 m_key;
    int m_fullScale;
    QString m_name;
    QString m_spareText;
    QString m_prefix;
    QString m_unit;
    QVariant m_extra;
    QString m_unitText;
    QString m_rangeText;
};

// Mode families the decoder treats apart, by mode byte.
bool isTemperatureMode(int mode); // lower and upper limit in the row, the range text is the upper one
bool hasNoRangeMode(int mode);    // the range text is "-"

using ModeTable = QList<ModeEntry*>;

// Deletes the rows of both tables and fills them anew (63 and 73 rows, ascending keys).
void buildModeTables(ModeTable& modeTable1, ModeTable& modeTable2);

// Deletes every row of the table and empties it.
void deleteModeTable(ModeTable& table);

// The first row of activeModes whose key matches both bytes, or null.
const ModeEntry* findMode(const ModeTable& activeModes, quint8 mode, quint8 range);

struct PrefixEntry
{
    double multiplier;
    QString prefix;
};

// Program-wide SI prefix table, largest multiplier first (eleven rows, "k"/"K" and " "/"" twice over).
extern const QVector<PrefixEntry> unitPrefixes;

// Multiplier of the first row whose prefix equals the text exactly; 1.0 when none does.
double prefixMultiplier(const QString& prefix);

// Picks the prefix row for |value| (searching rows firstRow..lastRow, -1 meaning the table's ends),
// shifts it by offset, writes 1/multiplier to factor and the row's prefix to prefix, and returns
// value * factor. A value of exactly 0 gives prefix " ", leaves factor untouched and returns 0.
double scaleToPrefix(double value, double& factor, QString& prefix, int offset = 0, int firstRow = -1,
                     int lastRow = -1);
