// SPDX-License-Identifier: MIT
#include "chartpoint.h"

#include "packedreadings.h"

ChartPoint::ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText)
    : m_value(value), m_time(time), m_text(indicatorText.toString())
{
}

ChartPoint::ChartPoint(double value, const QDateTime& time, const QString& function, const QString& valueText,
                       const QString& unit)
    : m_value(value), m_time(time), m_hasParts(true), m_function(function), m_valueText(valueText), m_unit(unit)
{
}

ChartPoint::ChartPoint(std::shared_ptr<const PackedReadings> rows, int row) : m_rows(std::move(rows)), m_row(row)
{
    if (m_rows && (m_row < 0 || m_row >= m_rows->size())) {
        m_rows.reset();
        m_row = -1;
    }
}

double ChartPoint::value() const
{
    return m_rows ? m_rows->value(m_row) : m_value;
}

QDateTime ChartPoint::time() const
{
    return m_rows ? m_rows->dateTime(m_row) : m_time;
}

QVariant ChartPoint::indicatorText() const
{
    if (m_rows)
        return m_rows->indicatorText(m_row);
    if (m_hasParts)
        return readingText(m_time, m_function, m_valueText, m_unit);
    return m_text;
}

QString ChartPoint::readingText(const QDateTime& time, const QString& function, const QString& valueText,
                                const QString& unit)
{
    return PackedReadings::readingText(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), function, valueText, unit);
}
