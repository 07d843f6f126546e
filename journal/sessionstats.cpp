// SPDX-License-Identifier: MIT
// A session's figures, from its readings as the exports give them.
#include "journal.h"
#include "readingrecord.h"
#include "unitstatistics.h"

#include <cmath>

namespace journal {

QMap<QString, watch::Statistics> Journal::statistics(qint64 sessionId)
{
    watch::UnitStatistics figures;
    QString shown;      // the last reading's unit as the display showed it
    QByteArray utf8;
    readReadings(sessionId, [&](const Reading& r) {
        if (utf8.isNull() || r.unit != shown) {
            shown = r.unit;
            utf8 = r.unit.toUtf8();
        }
        const std::string_view base = record::baseUnitOf(std::string_view(utf8.constData(), size_t(utf8.size())));
        // Rounded, and nothing for an overload, as in the exports.
        const bool valid = r.overload == 0;
        const double value = valid && std::isfinite(r.baseValue) ? record::rounded(r.baseValue) : qQNaN();
        figures.add(base, r.timeMs, r.utcOffset, value, valid);
        return true;
    });
    return figures.byUnit();
}

} // namespace journal
