#include "readingformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

#include "dmmdata.h"
#include "modetable.h"

namespace cli {

namespace {

// Modes whose value the decoder already brings to the base unit (frequency, resistance,
// continuity, capacitance, hFE, live wire, NCV).
bool valueInBaseUnit(int mode)
{
    switch (mode) {
    case 4: case 6: case 7: case 9: case 18: case 19: case 20: case 22:
        return true;
    default:
        return false;
    }
}

QString number(double v)
{
    // Twelve digits hide the binary rounding of the prefix factor (12.34 mV is 0.01234 V).
    return QString::number(v, 'g', 12);
}

// RFC 4180: quoted when it holds a separator, a quote or a line break. Control characters
// (a NUL in a noisy display) become U+FFFD, since CSV readers refuse them.
QString csvField(QString field)
{
    for (QChar& c : field)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(0xFFFD);
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')))
        return QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return field;
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

Reading fromDmmData(const DmmData& data)
{
    Reading r;
    r.time = data.dateTime();
    r.text = data.valueText();
    r.unit = data.unit();
    r.range = data.range();
    r.function = data.function();
    r.hold = data.hold();
    r.rel = data.rel();
    r.maxMin = data.maxMin();
    r.peak = data.peak();
    r.coupling = data.coupling();
    r.lowBattery = data.lowBattery();
    r.overload = data.overload();
    r.manualRange = data.manualRange();
    double value = data.value();
    if (const ModeEntry* entry = data.modeEntry()) {
        r.baseUnit = entry->unit();
        if (!valueInBaseUnit(entry->modeByte()))
            value *= prefixMultiplier(entry->prefix());
    }
    r.hasValue = r.overload == 0 && std::isfinite(value);
    // Rounded to what the display can carry, so 12.34 mV is 0.01234 V in every format.
    r.value = r.hasValue ? number(value).toDouble() : 0;
    return r;
}

QString isoTime(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

QByteArray csvHeader()
{
    return QByteArrayLiteral("time,value,base_unit,text,unit,range,function,hold,rel,maxmin,peak,coupling,"
                             "low_battery,overload,manual_range\n");
}

QByteArray csvLine(const Reading& r)
{
    const QStringList fields = {
        isoTime(r.time),     r.hasValue ? number(r.value) : QString(), csvField(r.baseUnit),
        csvField(r.text),    csvField(r.unit),  csvField(r.range),    csvField(r.function),
        flag(r.hold),        flag(r.rel),       csvField(r.maxMin),   csvField(r.peak),
        csvField(r.coupling), flag(r.lowBattery), QString::number(r.overload), flag(r.manualRange),
    };
    return fields.join(QLatin1Char(',')).toUtf8() + '\n';
}

QByteArray jsonLine(const Reading& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), isoTime(r.time));
    o.insert(QStringLiteral("value"), r.hasValue ? QJsonValue(r.value) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("base_unit"), r.baseUnit);
    o.insert(QStringLiteral("text"), r.text);
    o.insert(QStringLiteral("unit"), r.unit);
    o.insert(QStringLiteral("range"), r.range);
    o.insert(QStringLiteral("function"), r.function);
    o.insert(QStringLiteral("hold"), r.hold);
    o.insert(QStringLiteral("rel"), r.rel);
    o.insert(QStringLiteral("maxmin"), r.maxMin);
    o.insert(QStringLiteral("peak"), r.peak);
    o.insert(QStringLiteral("coupling"), r.coupling);
    o.insert(QStringLiteral("low_battery"), r.lowBattery);
    o.insert(QStringLiteral("overload"), r.overload);
    o.insert(QStringLiteral("manual_range"), r.manualRange);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace cli
