// SPDX-License-Identifier: MIT
// Builds meter frames for the tests, benchmarks and fuzzers: AB CD L payload sum.
#pragma once

#include <QByteArray>

#include "modetable.h"

namespace testframes {

inline QByteArray frame(const QByteArray& payload)
{
    QByteArray f;
    f.append(char(0xAB));
    f.append(char(0xCD));
    f.append(char(payload.size() + 2));
    f.append(payload);
    quint16 sum = 0;
    for (char c : f)
        sum = quint16(sum + quint8(c));
    f.append(char(sum >> 8));
    f.append(char(sum & 0xFF));
    return f;
}

// A measurement frame: mode, range byte, seven display characters (cut or padded with spaces),
// two bytes not read, three flag bytes.
inline QByteArray measurement(int mode, int range, const QByteArray& display, int f14 = 0, int f15 = 0,
                              int f16 = 0)
{
    QByteArray payload;
    payload.append(char(mode));
    payload.append(char(range));
    payload.append(display.leftJustified(7, ' ', true));
    payload.append(char(0x00));
    payload.append(char(0x00));
    payload.append(char(f14));
    payload.append(char(f15));
    payload.append(char(f16));
    return frame(payload);
}

inline QByteArray measurement(int mode, int range, const char (&display)[8], int f14 = 0, int f15 = 0,
                              int f16 = 0)
{
    return measurement(mode, range, QByteArray(display, 7), f14, f15, f16);
}

inline QByteArray ack()
{
    QByteArray payload(14, '\0');
    payload[0] = char(0xFF);
    return frame(payload);
}

// Both mode tables, built on construction and deleted with the object.
struct ModeTables
{
    ModeTable t1, t2;
    ModeTables() { buildModeTables(t1, t2); }
    ~ModeTables()
    {
        deleteModeTable(t1);
        deleteModeTable(t2);
    }
    ModeTables(const ModeTables&) = delete;
    ModeTables& operator=(const ModeTables&) = delete;
};

} // namespace testframes
