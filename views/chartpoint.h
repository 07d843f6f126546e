// One plotted sample of the trend chart.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

class ChartPoint
{
public:
    ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText)
        : m_value(value), m_time(time), m_indicatorText(indicatorText.toString().toUtf8())
    {
        m_indicatorText.squeeze(); // the conversion leaves room for three bytes a character
    }

    double value() const { return m_value; }
    QDateTime time() const { return m_time; }
    // A QString.
    QVariant indicatorText() const { return QString::fromUtf8(m_indicatorText); }

private:
    double m_value;
    QDateTime m_time;
    // Kept as UTF-8: a chart holds one text per reading, and only the indicator reads it back.
    QByteArray m_indicatorText;
};
