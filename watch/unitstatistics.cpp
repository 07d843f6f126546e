// SPDX-License-Identifier: MIT
#include "unitstatistics.h"

namespace watch {

Statistics& UnitStatistics::of(std::string_view baseUnit)
{
    // Readings come in runs of one unit: the map is looked at only when it changes.
    if (!m_last || baseUnit != m_lastUnit) {
        m_lastUnit.assign(baseUnit.data(), baseUnit.size());
        m_last = &m_byUnit[QString::fromUtf8(baseUnit.data(), int(baseUnit.size()))];
        // Coming back to a unit: its readings paused while the meter showed another, and the
        // integral takes no area across the pause.
        m_last->gap();
    }
    return *m_last;
}

void UnitStatistics::add(std::string_view baseUnit, qint64 utcMs, int utcOffset, double value, bool valid)
{
    of(baseUnit).add(utcMs, value, valid, utcOffset);
}

void UnitStatistics::add(const QString& baseUnit, qint64 utcMs, int utcOffset, double value, bool valid)
{
    const QByteArray utf8 = baseUnit.toUtf8();
    add(std::string_view(utf8.constData(), size_t(utf8.size())), utcMs, utcOffset, value, valid);
}

} // namespace watch
