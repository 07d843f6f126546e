// SPDX-License-Identifier: MIT
#include "sessionrows.h"

#include "journal.h"
#include "packedreadings.h"
#include "statistics.h"
#include "valuecolumn.h"

#include <memory>
#include <vector>

// Reads a session in up to eight parts, converts each journal row into a packed reading, and joins
// the parts into the caller's rows. The row callback writes only to the part whose number it is
// given, so the parts share no changing state. The caller's rows and figures are touched only
// after the whole read has succeeded, which is why a failure leaves both as they were.
bool readSessionRows(journal::Journal& journal, qint64 sessionId, qint64 limit, const ModeTable& modes,
                     PackedReadings& rows, watch::Statistics* figures)
{
    // Each part packs into rows of its own, on its own thread, with its own figures; the parts join
    // in order at the end, chunk by chunk.
    struct Part
    {
        PackedReadings rows;
        watch::Statistics figures;
        // The last looked-up mode, so a run of rows with the same key costs one lookup. The
        // starting pair, -1 and null, already agrees with a row that has no mode.
        int lastKey = -1;
        const ModeEntry* lastMode = nullptr;
    };
    constexpr int maxParts = 8;
    std::vector<std::unique_ptr<Part>> parts;
    // All parts exist before the read starts, so the callbacks only index the vector and never
    // resize it.
    for (int i = 0; i < maxParts; ++i)
        parts.push_back(std::make_unique<Part>());
    const bool ok = journal.readRowsInParts(
        sessionId, limit, maxParts, ValueColumn::chunkSize, [&parts, &modes, figures](int k, const journal::RowView& r) {
            Part& p = *parts[size_t(k)];
            if (r.modeKey != p.lastKey) {
                p.lastKey = r.modeKey;
                // The key holds two bytes, high then low: 0x0203 is looked up as 2 and 3. A
                // negative key means no mode.
                p.lastMode = r.modeKey >= 0
                                 ? findMode(modes, quint8((r.modeKey >> 8) & 0xFF), quint8(r.modeKey & 0xFF))
                                 : nullptr;
            }
            PackedReadings::Raw raw;
            raw.utcMs = r.timeMs;
            raw.utcOffset = r.utcOffset;
            raw.value = r.value;
            raw.valueText = r.valueText;
            raw.unit = r.unit;
            raw.range = r.range;
            raw.function = r.function;
            raw.maxMin = r.maxMin;
            raw.peak = r.peak;
            raw.coupling = r.coupling;
            raw.overload = r.overload;
            raw.mode = p.lastMode;
            raw.hold = r.hold;
            raw.rel = r.rel;
            raw.flagB3 = r.flagB3;
            raw.manualRange = r.manualRange;
            raw.lowBattery = r.lowBattery;
            raw.flagB0 = r.flagB0;
            p.rows.append(raw);
            if (figures)
                p.figures.add(r.timeMs, r.baseValue, r.overload == 0, r.utcOffset);
            return true;
        },
        [&parts] {
            // Discards what was packed so far, so that rows delivered again are not counted twice.
            // The cached key and mode may stay, since the mode table does not change during the
            // read.
            for (auto& p : parts) {
                p->rows.clear();
                p->figures = watch::Statistics();
            }
        });
    if (!ok)
        return false;
    for (auto& p : parts) {
        rows.take(p->rows);
        if (figures)
            figures->merge(p->figures);
    }
    return true;
}
