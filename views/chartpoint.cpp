// SPDX-License-Identifier: MIT
#include "chartpoint.h"

#include <QPair>
#include <QVector>

#include <mutex>

namespace {

// The distinct function and unit pairs of the packed points. A meter has a few dozen; the table
// only grows, and once full the points keep their whole text instead.
class PartsTable
{
public:
    static constexpr int capacity = 127;

    // Index of the pair, or -1 when the table is full.
    int indexOf(const QString& function, const QString& unit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_last >= 0 && m_pairs.at(m_last).first == function && m_pairs.at(m_last).second == unit)
            return m_last;
        for (int i = 0; i < m_pairs.size(); ++i) {
            if (m_pairs.at(i).first == function && m_pairs.at(i).second == unit)
                return m_last = i;
        }
        if (m_pairs.size() >= capacity)
            return -1;
        m_pairs.append({function, unit});
        return m_last = m_pairs.size() - 1;
    }

    QPair<QString, QString> at(int i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pairs.at(i);
    }

private:
    std::mutex m_mutex; // points may be made on any thread
    QVector<QPair<QString, QString>> m_pairs;
    int m_last = -1;
};

PartsTable& partsTable()
{
    static PartsTable table;
    return table;
}

QString* heapText(quint64 text)
{
    return reinterpret_cast<QString*>(quintptr(text));
}

} // namespace

ChartPoint::ChartPoint(double value, const QDateTime& time, const QVariant& indicatorText)
    : m_value(value), m_time(time)
{
    setText(indicatorText.toString());
}

ChartPoint::ChartPoint(double value, const QDateTime& time, const QString& function, const QString& valueText,
                       const QString& unit)
    : m_value(value), m_time(time)
{
    // Packed when the value text fits seven Latin-1 characters whose last is not NUL (the end
    // is where the characters stop).
    bool packable = valueText.size() <= 7 && (valueText.isEmpty() || valueText.back() != QChar(0));
    quint64 chars = 0;
    for (int i = 0; packable && i < valueText.size(); ++i) {
        const ushort c = valueText.at(i).unicode();
        packable = c <= 0xFF;
        chars |= quint64(c) << (8 * i);
    }
    const int index = packable ? partsTable().indexOf(function, unit) : -1;
    if (index >= 0)
        m_text = (chars << 8) | (quint64(index) << 1) | 1u;
    else
        setText(readingText(time, function, valueText, unit));
}

ChartPoint::ChartPoint(const ChartPoint& other) : m_value(other.m_value), m_time(other.m_time)
{
    if (other.m_text & 1u)
        m_text = other.m_text;
    else if (other.m_text)
        setText(*heapText(other.m_text));
}

ChartPoint& ChartPoint::operator=(const ChartPoint& other)
{
    if (this != &other) {
        release();
        m_value = other.m_value;
        m_time = other.m_time;
        if (other.m_text & 1u)
            m_text = other.m_text;
        else if (other.m_text)
            setText(*heapText(other.m_text));
    }
    return *this;
}

ChartPoint::~ChartPoint()
{
    release();
}

QVariant ChartPoint::indicatorText() const
{
    if (!(m_text & 1u))
        return m_text ? *heapText(m_text) : QString();
    QString valueText;
    for (quint64 chars = m_text >> 8; chars; chars >>= 8)
        valueText.append(QChar(ushort(chars & 0xFF)));
    const QPair<QString, QString> parts = partsTable().at(int((m_text >> 1) & 0x7F));
    return readingText(m_time, parts.first, valueText, parts.second);
}

QString ChartPoint::readingText(const QDateTime& time, const QString& function, const QString& valueText,
                                const QString& unit)
{
    return QStringLiteral("%1: %2 %3%4")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), function, valueText, unit);
}

void ChartPoint::setText(const QString& text)
{
    m_text = text.isEmpty() ? 0 : quint64(quintptr(new QString(text)));
}

void ChartPoint::release()
{
    if (m_text && !(m_text & 1u))
        delete heapText(m_text);
    m_text = 0;
}
