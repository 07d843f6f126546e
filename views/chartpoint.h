// SPDX-License-Identifier: MIT
// One plotted sample of the trend chart.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

class ChartPoint
{
public:
    // A point that shows the given text on the indicator.
    ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText);
    // A reading's point: its indicator text, readingText() of these parts, is made only when the
    // indicator asks for it. A chart holds one point per recorded reading, and the finished text
    // is three times the size of the rest of the point.
    ChartPoint(double value, const QDateTime& time, const QString& function, const QString& valueText,
               const QString& unit);
    ChartPoint(const ChartPoint& other);
    ChartPoint& operator=(const ChartPoint& other);
    ~ChartPoint();

    double value() const { return m_value; }
    QDateTime time() const { return m_time; }
    // A QString.
    QVariant indicatorText() const;

    // "yyyy-MM-dd hh:mm:ss: function valueTextunit", the indicator text of a reading.
    static QString readingText(const QDateTime& time, const QString& function, const QString& valueText,
                               const QString& unit);

private:
    void setText(const QString& text);
    void release();

    double m_value;
    QDateTime m_time;
    // Either a reading's parts, packed (lowest bit set): an index into a table of the distinct
    // function and unit pairs in bits 1 to 7 and the value text's at most seven Latin-1
    // characters from bit 8 on; or a QString* with the text as given (null: empty).
    quint64 m_text = 0;
};
