// SPDX-License-Identifier: MIT
// Recorded readings packed column by column: about 27 bytes a reading (value, instant, the seven
// display characters, flags and an index into the distinct function, range and unit texts), so
// that a month of a meter's readings fits in memory. Texts are made only when a row is asked for.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "valuecolumn.h"

class DmmData;
class ModeEntry;

class PackedReadings
{
public:
    // What a reading shares with many others: its texts beside the display, its overload and its
    // mode row.
    struct Kind
    {
        QString function;
        QString range;
        QString unit;
        QString coupling;
        QString maxMin;
        QString peak;
        int overload = 0;
        const ModeEntry* mode = nullptr;
        bool operator==(const Kind& o) const
        {
            return overload == o.overload && mode == o.mode && function == o.function && range == o.range
                && unit == o.unit && coupling == o.coupling && maxMin == o.maxMin && peak == o.peak;
        }
    };

    // A reading as the journal hands it: texts in UTF-8, valid for the call only.
    struct Raw
    {
        bool hasTime = true;
        qint64 utcMs = 0;
        int utcOffset = 0; // seconds east of UTC at that instant
        double value = 0.0;
        std::string_view valueText;
        std::string_view unit;
        std::string_view range;
        std::string_view function;
        std::string_view maxMin;
        std::string_view peak;
        std::string_view coupling;
        int overload = 0;
        const ModeEntry* mode = nullptr;
        bool hold = false;
        bool rel = false;
        bool flagB3 = false;
        bool manualRange = false;
        bool lowBattery = false;
        bool flagB0 = false;
    };

    PackedReadings();
    ~PackedReadings();
    PackedReadings(const PackedReadings&) = delete;
    PackedReadings& operator=(const PackedReadings&) = delete;

    int size() const { return m_values.size(); }
    bool isEmpty() const { return size() == 0; }

    // Appends a reading; the reading itself is not kept.
    void append(const DmmData& data);
    void append(const Raw& raw);
    // A chart point's parts: the indicator text is made from them.
    void appendPoint(double value, const QDateTime& time, const QString& function, const QString& valueText,
                     const QString& unit);
    // A chart point with a text of its own.
    void appendPoint(double value, const QDateTime& time, const QString& indicatorText);
    // Moves other's rows behind these; other is empty afterwards.
    void take(PackedReadings& other);
    // A new store with every row but first .. last.
    std::unique_ptr<PackedReadings> without(int first, int last) const;
    void clear();

    // The fields of a row.
    double value(int row) const { return m_values.at(row); }
    bool hasTime(int row) const { return !(flags(row) & noTime); }
    qint64 utcMs(int row) const;
    int utcOffset(int row) const;
    // The wall-clock time of the row's instant at the offset it was recorded with; invalid when none.
    QDateTime dateTime(int row) const;
    // "yyyy-MM-dd hh:mm:ss" of dateTime().
    QString dateTimeText(int row) const;
    QString valueText(int row) const;
    const Kind& kind(int row) const;
    QString function(int row) const { return kind(row).function; }
    QString range(int row) const { return kind(row).range; }
    QString unit(int row) const { return kind(row).unit; }
    QString coupling(int row) const { return kind(row).coupling; }
    QString maxMin(int row) const { return kind(row).maxMin; }
    QString peak(int row) const { return kind(row).peak; }
    int overload(int row) const { return kind(row).overload; }
    const ModeEntry* modeEntry(int row) const { return kind(row).mode; }
    bool hold(int row) const { return flags(row) & holdFlag; }
    bool rel(int row) const { return flags(row) & relFlag; }
    bool flagB3(int row) const { return flags(row) & b3Flag; }
    bool manualRange(int row) const { return flags(row) & manualFlag; }
    bool lowBattery(int row) const { return flags(row) & batteryFlag; }
    bool flagB0(int row) const { return flags(row) & b0Flag; }
    // "yyyy-MM-dd hh:mm:ss: function valueTextunit", or the point's own text.
    QString indicatorText(int row) const;
    // The indicator text of a reading's parts.
    static QString readingText(const QString& dateTimeText, const QString& function, const QString& valueText,
                               const QString& unit);
    // The row as the decoder made the reading; the caller owns it.
    std::unique_ptr<DmmData> dmmData(int row) const;

    // The values with their block extremes, for the chart.
    const ValueColumn& values() const { return m_values; }

    // Bytes held by the rows and their index, for benchmarks.
    size_t bytes() const;

private:
    static constexpr int chunkShift = ValueColumn::chunkShift;
    static constexpr int chunkSize = ValueColumn::chunkSize;
    static constexpr int textBytes = 7;
    enum : quint16 {
        holdFlag = 1 << 0,
        relFlag = 1 << 1,
        b3Flag = 1 << 2,
        manualFlag = 1 << 3,
        batteryFlag = 1 << 4,
        b0Flag = 1 << 5,
        lengthShift = 6, // bits 6 to 8: how many of the seven characters are used
        lengthMask = 7 << lengthShift,
        longText = 1 << 9,   // the display text is in m_longTexts
        noTime = 1 << 10,    // the reading has no date and time
        ownText = 1 << 11,   // a point's own indicator text is in m_pointTexts
    };
    static constexpr quint16 extraKind = 0xFFFF; // the kind is in m_extraKinds

    struct Chunk
    {
        qint64 time[chunkSize];
        char text[chunkSize][textBytes];
        quint16 kind[chunkSize];
        quint16 flags[chunkSize];
    };

    quint16 flags(int row) const { return m_chunks[size_t(row >> chunkShift)]->flags[row & (chunkSize - 1)]; }
    // Starts a row: its value, instant and flags; returns its number.
    int startRow(double value, bool hasTime, qint64 utcMs, int offset, quint16 flags);
    void setText(int row, const QString& text);
    void setKind(int row, const Kind& kind);
    quint16 kindIndex(const Kind& kind);
    static quint16 flagBits(bool hold, bool rel, bool b3, bool manual, bool battery, bool b0);
    void copyRow(const PackedReadings& from, int row);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    ValueColumn m_values;
    std::vector<Kind> m_kinds;
    QHash<Kind, quint16> m_kindIndex;
    quint16 m_lastKind = extraKind;
    std::string m_rawKey; // a raw reading's kind texts, as the key of m_rawKinds
    // The last raw reading's kind, by its parts.
    quint16 m_rawKind = extraKind;
    std::string m_rawParts[6];
    int m_rawOverload = 0;
    const ModeEntry* m_rawMode = nullptr;
    QHash<QByteArray, quint16> m_rawKinds; // raw kind texts already seen
    // Where the offset from UTC changes: the first row and the offset from there on.
    std::vector<std::pair<int, int>> m_offsets;
    // The rare rows that do not pack.
    QHash<int, QString> m_longTexts;
    QHash<int, QString> m_pointTexts;
    QHash<int, Kind> m_extraKinds;
};

uint qHash(const PackedReadings::Kind& kind, uint seed = 0);
