// One reading as meterview-log writes it, and its two line formats.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class DmmData;

namespace cli {

struct Reading
{
    QDateTime time;         // local time
    bool hasValue = false;  // false for an overload or a display that is no finite number
    double value = 0;       // in the base unit
    QString baseUnit;       // V, A, Hz, Ω, F, ℃, %, or empty
    QString text;           // the display as the meter sent it (spaces removed unless overload)
    QString unit;           // as the display shows it: mV, KΩ, ...
    QString range;
    QString function;
    bool hold = false;
    bool rel = false;
    QString maxMin;         // MAX, MIN or empty
    QString peak;           // P-MAX, P-MIN or empty
    QString coupling;       // AC, DC or empty
    bool lowBattery = false;
    int overload = 0;       // 1, -1 or 0
    bool manualRange = false;
};

Reading fromDmmData(const DmmData& data);

// "2026-12-19T03:04:05.123+01:00": milliseconds and the local offset, always.
QString isoTime(const QDateTime& time);

QByteArray csvHeader();
QByteArray csvLine(const Reading& reading);
QByteArray jsonLine(const Reading& reading);

} // namespace cli
