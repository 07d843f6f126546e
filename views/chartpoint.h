// SPDX-License-Identifier: MIT
// One plotted sample of the trend chart.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

class PackedReadings;

class ChartPoint
{
public:
    // A point that shows the given text on the indicator.
    ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText);
    // A reading's point: its indicator text is readingText() of these parts.
    ChartPoint(double value, const QDateTime& time, const QString& function, const QString& valueText,
               const QString& unit);
    // The point of a recorded row: value, time and text are the row's. A line keeps the row, not
    // a copy of it.
    ChartPoint(std::shared_ptr<const PackedReadings> rows, int row);

    double value() const;
    QDateTime time() const;
    // A QString.
    QVariant indicatorText() const;

    // The recorded row the point stands for, if any.
    const std::shared_ptr<const PackedReadings>& rows() const { return m_rows; }
    int row() const { return m_row; }
    // The parts of a reading's point, when it was made from them.
    bool hasParts() const { return m_hasParts; }
    QString function() const { return m_function; }
    QString valueText() const { return m_valueText; }
    QString unit() const { return m_unit; }

    // "yyyy-MM-dd hh:mm:ss: function valueTextunit", the indicator text of a reading.
    static QString readingText(const QDateTime& time, const QString& function, const QString& valueText,
                               const QString& unit);

private:
    double m_value = 0.0;
    QDateTime m_time;
    QString m_text;
    bool m_hasParts = false;
    QString m_function;
    QString m_valueText;
    QString m_unit;
    std::shared_ptr<const PackedReadings> m_rows;
    int m_row = -1;
};
