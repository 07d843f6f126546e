// SPDX-License-Identifier: MIT
#include "dmmreading.h"

#include "dmmdata.h"
#include "readingrecord.h"

namespace journal {

Reading readingOf(const DmmData& d)
{
    Reading r;
    const record::Instant when = record::instantOf(d.dateTime());
    r.timeMs = when.utcMs;
    r.utcOffset = when.offset;
    r.value = d.value();
    r.baseValue = record::baseValueOf(d);
    if (const ModeEntry* e = d.modeEntry())
        r.modeKey = int(e->key());
    r.valueText = d.valueText();
    r.unit = d.unit();
    r.range = d.range();
    r.function = d.function();
    r.overload = d.overload();
    r.maxMin = d.maxMin();
    r.peak = d.peak();
    r.coupling = d.coupling();
    r.hold = d.hold();
    r.rel = d.rel();
    r.flagB3 = d.flagB3();
    r.manualRange = d.manualRange();
    r.lowBattery = d.lowBattery();
    r.flagB0 = d.flagB0();
    return r;
}

DmmData* dmmDataOf(const Reading& r, const ModeTable& modes)
{
    auto* d = new DmmData(nullptr);
    // At the offset it was recorded with: the same wall-clock time, without a time-zone lookup.
    d->setDateTime(record::dateTimeOf(r.timeMs, r.utcOffset));
    d->setValue(r.value);
    d->setValueText(r.valueText);
    d->setOverload(r.overload);
    d->setUnit(r.unit);
    d->setRange(r.range);
    d->setFunction(r.function);
    if (r.modeKey >= 0)
        d->setModeEntry(findMode(modes, quint8((r.modeKey >> 8) & 0xFF), quint8(r.modeKey & 0xFF)));
    d->setMaxMin(r.maxMin);
    d->setHold(r.hold);
    d->setRel(r.rel);
    d->setFlagB3(r.flagB3);
    d->setManualRange(r.manualRange);
    d->setLowBattery(r.lowBattery);
    d->setFlagB0(r.flagB0);
    d->setPeak(r.peak);
    d->setCoupling(r.coupling);
    return d;
}

} // namespace journal
