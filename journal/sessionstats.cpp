// SPDX-License-Identifier: MIT
#include "sessionstats.h"

#include "journal.h"
#include "readingrecord.h"

#include <cmath>

namespace journal {

watch::Statistics& UnitStatistics::of(std::string_view baseUnit)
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

void UnitStatistics::add(const record::Record& r)
{
    of(r.baseUnit).add(r.utcMs, r.hasValue ? r.value : qQNaN(), r.overload == 0, r.utcOffset);
}

void UnitStatistics::add(const Reading& r)
{
    // The value as the exports give it: rounded, nothing for an overload.
    if (r.unit != m_lastShown || m_lastShownUtf8.isNull()) {
        m_lastShown = r.unit;
        m_lastShownUtf8 = r.unit.toUtf8();
    }
    const std::string_view unit =
        record::baseUnitOf(std::string_view(m_lastShownUtf8.constData(), size_t(m_lastShownUtf8.size())));
    const bool valid = r.overload == 0;
    const double value = valid && std::isfinite(r.baseValue) ? record::rounded(r.baseValue) : qQNaN();
    of(unit).add(r.timeMs, value, valid, r.utcOffset);
}

QMap<QString, watch::Statistics> Journal::statistics(qint64 sessionId)
{
    UnitStatistics figures;
    readReadings(sessionId, [&](const Reading& r) {
        figures.add(r);
        return true;
    });
    return figures.byUnit();
}

} // namespace journal
