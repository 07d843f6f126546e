// SPDX-License-Identifier: MIT
#include "statistics.h"

#include "readingrecord.h"

#include <QStringList>

#include <cmath>

namespace watch {

namespace {

// Accumulates figures one reading at a time, so no reading has to be kept, and prints them as a
// single line or as a block of text. A usable reading closes a trapezoid with the one before it if
// the segment is still open, then updates the extremes and the shifted moments. Figures of
// consecutive ranges can be joined: the moments are combined and one more trapezoid may bridge the
// seam. The order of the ranges matters, because the result takes its open end from the later one.
constexpr double msPerHour = 3600.0 * 1000.0;

double trapezoid(qint64 fromMs, double from, qint64 toMs, double to)
{
    // A clock that went back makes no area.
    if (toMs <= fromMs)
        return 0.0;
    // Hours between the readings times the mean of both values: 2 A to 4 A over 1800000 ms gives
    // 0.5 * 6 / 2 = 1.5 Ah.
    return double(toMs - fromMs) / msPerHour * (from + to) / 2.0;
}

} // namespace

void Statistics::add(qint64 utcMs, double value, bool valid, int utcOffset)
{
    // A NaN or an infinity let into the moments would spoil the mean and deviation for good, so
    // only finite values go past the check below.
    const bool good = valid && std::isfinite(value);
    if (!m_any) {
        m_any = true;
        // Describes the very first reading even when it is unusable, so that merge draws no
        // trapezoid onto a range that starts with an overload.
        m_headOpen = good;
        m_headMs = utcMs;
        m_headValue = value;
    }
    if (!good) {
        if (valid)
            ++m_nonNumbers;
        else
            ++m_overloads;
        // Closes the segment: the next good reading starts a new one, and the hole between adds no
        // area.
        m_tailOpen = false;
        return;
    }
    if (m_tailOpen)
        m_integral += trapezoid(m_tailMs, m_tailValue, utcMs, value);
    m_tailOpen = true;
    m_tailMs = utcMs;
    m_tailValue = value;

    ++m_count;
    if (m_count == 1 || value < m_min) {
        m_min = value;
        m_minMs = utcMs;
        m_minOffset = utcOffset;
    }
    if (m_count == 1 || value > m_max) {
        m_max = value;
        m_maxMs = utcMs;
        m_maxOffset = utcOffset;
    }
    // Welford over the distance from the first reading: far from zero (1e6 with noise of 0.01) a sum
    // of squares loses every digit, and even Welford's mean rounds at the offset's last digit; the
    // difference of two nearby doubles is exact, so the shifted figures keep the noise's digits.
    if (m_count == 1)
        m_shift = value;
    const double x = value - m_shift;
    const double delta = x - m_mean;
    m_mean += delta / double(m_count);
    // One factor uses the old mean, the other the new. Readings 1 and 3: x = 2, delta = 2, the
    // mean becomes 1, and the sum grows by 2 * 1 = 2.
    m_m2 += delta * (x - m_mean);
}

void Statistics::merge(const Statistics& later)
{
    if (!later.m_any)
        return;
    if (!m_any) {
        *this = later;
        return;
    }
    // Worked out before the tail fields are overwritten further down, since the seam needs this
    // range's own last reading.
    double integral = m_integral + later.m_integral;
    if (m_tailOpen && later.m_headOpen)
        integral += trapezoid(m_tailMs, m_tailValue, later.m_headMs, later.m_headValue);

    if (later.m_count > 0) {
        if (m_count == 0) {
            m_min = later.m_min;
            m_minMs = later.m_minMs;
            m_minOffset = later.m_minOffset;
            m_max = later.m_max;
            m_maxMs = later.m_maxMs;
            m_maxOffset = later.m_maxOffset;
            m_shift = later.m_shift;
            m_mean = later.m_mean;
            m_m2 = later.m_m2;
        } else {
            // Strict, as in add: on a tie the earlier time stays.
            if (later.m_min < m_min) {
                m_min = later.m_min;
                m_minMs = later.m_minMs;
                m_minOffset = later.m_minOffset;
            }
            if (later.m_max > m_max) {
                m_max = later.m_max;
                m_maxMs = later.m_maxMs;
                m_maxOffset = later.m_maxOffset;
            }
            const double na = double(m_count);
            const double nb = double(later.m_count);
            const double n = na + nb;
            // The two means have different shifts, so both differences count. Merging {5} into {1,
            // 3}: delta = (5 - 1) + (0 - 1) = 3, the mean becomes 1 + 3 * 1 / 3 = 2 above the
            // shift of 1, and the squares 2 + 9 * 2 * 1 / 3 = 8.
            const double delta = (later.m_shift - m_shift) + (later.m_mean - m_mean);
            m_mean += delta * nb / n;
            m_m2 += later.m_m2 + delta * delta * na * nb / n;
        }
    }
    // Must follow the block above, whose weights and empty-range test need the old count.
    m_count += later.m_count;
    m_overloads += later.m_overloads;
    m_nonNumbers += later.m_nonNumbers;
    m_integral = integral;
    m_tailOpen = later.m_tailOpen;
    m_tailMs = later.m_tailMs;
    m_tailValue = later.m_tailValue;
}

double Statistics::standardDeviation() const
{
    if (m_count < 2)
        return 0.0;
    // For 1, 3 and 5 the sum is 8, so this gives sqrt(8 / 2) = 2.
    return std::sqrt(m_m2 / double(m_count - 1));
}

bool Statistics::integralMeaningful(const QString& baseUnit)
{
    return baseUnit == QLatin1String("A") || baseUnit == QLatin1String("W");
}

QString Statistics::line(const QString& baseUnit) const
{
    const auto number = [](double value) {
        // One longer than the longest number and zeroed, so the text ends in a null for
        // fromLatin1.
        char buffer[record::numberLength + 1] = {};
        record::formatNumber(record::rounded(value), buffer);
        return QString::fromLatin1(buffer);
    };
    QStringList parts;
    if (m_count > 0) {
        parts << QStringLiteral("min %1 at %2").arg(number(m_min), record::isoTime(m_minMs, m_minOffset));
        parts << QStringLiteral("max %1 at %2").arg(number(m_max), record::isoTime(m_maxMs, m_maxOffset));
        parts << QStringLiteral("mean %1").arg(number(mean()));
        parts << QStringLiteral("sd %1").arg(number(standardDeviation()));
        if (integralMeaningful(baseUnit))
            parts << QStringLiteral("integral %1 %2h").arg(number(m_integral), baseUnit);
    }
    QStringList counts{QStringLiteral("%1 reading%2").arg(m_count).arg(m_count == 1 ? "" : "s")};
    if (m_overloads > 0)
        counts << QStringLiteral("%1 overload%2").arg(m_overloads).arg(m_overloads == 1 ? "" : "s");
    if (m_nonNumbers > 0)
        counts << QStringLiteral("%1 non-number%2").arg(m_nonNumbers).arg(m_nonNumbers == 1 ? "" : "s");
    const QString tail = QLatin1Char('(') + counts.join(QStringLiteral(", ")) + QLatin1Char(')');
    // Without a usable reading the counts stand alone, as in "(0 readings, 2 overloads)".
    return parts.isEmpty() ? tail : parts.join(QStringLiteral(", ")) + QLatin1Char(' ') + tail;
}

QString Statistics::text(const QString& baseUnit, int utcOffset) const
{
    const auto number = [&](double value) {
        char buffer[record::numberLength + 1] = {};
        record::formatNumber(record::rounded(value), buffer);
        QString s = QString::fromLatin1(buffer);
        if (!baseUnit.isEmpty())
            s += QLatin1Char(' ') + baseUnit;
        return s;
    };
    QStringList lines;
    lines << QStringLiteral("Count: %1").arg(m_count);
    if (m_count > 0) {
        lines << QStringLiteral("Minimum: %1 at %2").arg(number(m_min), record::isoTime(m_minMs, utcOffset));
        lines << QStringLiteral("Maximum: %1 at %2").arg(number(m_max), record::isoTime(m_maxMs, utcOffset));
        lines << QStringLiteral("Mean: %1").arg(number(mean()));
        lines << QStringLiteral("Standard deviation: %1").arg(number(standardDeviation()));
        // number already ends in the unit, so the bare h after it turns "1.5 A" into "1.5 Ah".
        if (integralMeaningful(baseUnit))
            lines << QStringLiteral("Integral: %1h").arg(number(m_integral));
    }
    lines << QStringLiteral("Overloads: %1").arg(m_overloads);
    lines << QStringLiteral("Non-numbers: %1").arg(m_nonNumbers);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace watch
