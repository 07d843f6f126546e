// One plotted sample of the trend chart.
#pragma once

#include <QDateTime>
#include <QVariant>

class ChartPoint
{
public:
    ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText)
        : m_value(value), m_time(time), m_indicatorText(indicatorText)
    {
    }

    double value() const { return m_value; }
    QDateTime time() const { return m_time; }
    QVariant indicatorText() const { return m_indicatorText; }

private:
    double m_value;
    QDateTime m_time;
    QVariant m_indicatorText; // a QString
};
