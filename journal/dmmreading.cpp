#include "dmmreading.h"

#include "dmmdata.h"

#include <limits>

namespace journal {

bool valueInBaseUnit(int mode)
{
    switch (mode) {
    case 4: case 6: case 7: case 9: case 18: case 19: case 20: case 22:
        return true;
    default:
        return false;
    }
}

Reading readingOf(const DmmData& d)
{
    Reading r;
    const QDateTime when = d.dateTime();
    if (when.isValid() && when.timeSpec() == Qt::LocalTime) {
        // Each conversion of a local time asks the C library, which looks at the time-zone file
        // every time; the offset is asked once per local hour instead.
        thread_local qint64 cachedHour = std::numeric_limits<qint64>::min();
        thread_local int cachedOffset = 0;
        const qint64 localMs = qint64(QDate(1970, 1, 1).daysTo(when.date())) * 86400000
                               + when.time().msecsSinceStartOfDay();
        const qint64 hour = localMs >= 0 ? localMs / 3600000 : (localMs - 3599999) / 3600000;
        if (hour != cachedHour) {
            cachedOffset = when.offsetFromUtc();
            cachedHour = hour;
        }
        r.utcOffset = cachedOffset;
        r.timeMs = localMs - qint64(cachedOffset) * 1000;
    } else if (when.isValid()) {
        r.timeMs = when.toMSecsSinceEpoch();
        r.utcOffset = when.offsetFromUtc();
    }
    r.value = d.value();
    r.baseValue = d.value();
    if (const ModeEntry* e = d.modeEntry()) {
        r.modeKey = int(e->key());
        if (!valueInBaseUnit(e->modeByte()))
            r.baseValue = d.value() * prefixMultiplier(e->prefix());
    }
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
    d->setDateTime(QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::OffsetFromUTC, r.utcOffset));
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
