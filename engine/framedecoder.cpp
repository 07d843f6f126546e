// SPDX-License-Identifier: MIT
#include "framedecoder.h"

#include <QDateTime>
#include <QString>

#include "dmmdata.h"
#include "readingrecord.h"

namespace {

constexpr int kDisplayOffset = 5;
constexpr int kDisplayLength = 7;
constexpr int kMinFrameLength = 17;

// Exactly the display's characters: taken by count, since a NUL among them is a character
// too and must not end the text (the QByteArray overload stops at the first one).
QString displayText(const QByteArray& frame)
{
    const int available = qBound(0, frame.size() - kDisplayOffset, kDisplayLength);
    if (available == 0)
        return QString();
    return QString::fromLatin1(frame.constData() + kDisplayOffset, available);
}

int overloadOfText(const QString& text)
{
    if (text.contains(QLatin1Char('O')) && text.contains(QLatin1Char('L')))
        return text.contains(QLatin1Char('-')) ? 1 : 2;
    return 0;
}

bool bit(char byte, int n)
{
    return (quint8(byte) >> n) & 1u;
}

} // namespace

int overloadState(const QByteArray& frame)
{
    return overloadOfText(displayText(frame));
}

DmmData* decodeFrame(const QByteArray& frame, const ModeTable& activeModes)
{
    if (frame.size() < kMinFrameLength)
        return nullptr;
    const ModeEntry* row = findMode(activeModes, quint8(frame.at(3)), quint8(frame.at(4)));
    if (!row)
        return nullptr;
    const int mode = row->modeByte();

    auto* data = new DmmData(nullptr);
    data->setModeEntry(row);
    data->setDateTime(QDateTime::currentDateTime());
    data->setUnit(row->unitText());

    const QString text = displayText(frame);
    double value = 0.0;
    switch (overloadOfText(text)) {
    case 1:
        data->setOverload(-1);
        data->setValueText(text);
        // The lower limit of a temperature range is already signed.
        value = isTemperatureMode(mode) ? double(row->fullScale()) : -double(row->fullScale());
        break;
    case 2:
        data->setOverload(1);
        data->setValueText(text);
        value = isTemperatureMode(mode) ? row->extra().toDouble() : double(row->fullScale());
        break;
    default: {
        data->setOverload(0);
        QString compact = text;
        compact.remove(QLatin1Char(' '));
        data->setValueText(compact);
        value = compact.toDouble(); // 0 when not a number
        break;
    }
    }
    // These modes' readings carry their value in the base unit.
    if (record::valueInBaseUnit(mode))
        value *= prefixMultiplier(row->prefix());
    data->setValue(value);

    data->setRange(row->rangeText());

    data->setFunction(row->name());

    const char flags1 = frame.at(14);
    data->setMaxMin(bit(flags1, 3) ? QStringLiteral("MAX") : bit(flags1, 2) ? QStringLiteral("MIN") : QString());
    data->setHold(bit(flags1, 1));
    data->setRel(bit(flags1, 0));

    const char flags2 = frame.at(15);
    data->setFlagB3(bit(flags2, 3));
    data->setManualRange(bit(flags2, 2));
    data->setLowBattery(bit(flags2, 1));
    data->setFlagB0(bit(flags2, 0));

    const char flags3 = frame.at(16);
    data->setPeak(bit(flags3, 2) ? QStringLiteral("P-MAX") : bit(flags3, 1) ? QStringLiteral("P-MIN") : QString());

    if (mode == 25) {
        const QString coupling = bit(flags3, 3) ? QStringLiteral("AC") : QStringLiteral("DC");
        data->setCoupling(coupling);
        data->setFunction(QStringLiteral("%1: %2").arg(row->name()).arg(coupling));
    }
    return data;
}

quint16 frameSum(const QByteArray& bytes, int from, int count)
{
    quint16 sum = 0;
    for (int i = from; i < from + count; ++i)
        sum = quint16(sum + quint8(bytes.at(i)));
    return sum;
}

bool completeFrameAt(const QByteArray& bytes, int at)
{
    if (at + 3 > bytes.size() || quint8(bytes.at(at)) != 0xAB || quint8(bytes.at(at + 1)) != 0xCD)
        return false;
    const int n = int(quint8(bytes.at(at + 2))) + 3;
    if (at + n > bytes.size())
        return false;
    const quint16 received = quint16(quint8(bytes.at(at + n - 2)) * 256 + quint8(bytes.at(at + n - 1)));
    return received == frameSum(bytes, at, n - 2);
}
