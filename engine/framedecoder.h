// SPDX-License-Identifier: MIT
// Measurement frame -> reading. Pure functions: no I/O, no state.
#pragma once

#include <QByteArray>

#include "modetable.h"

class DmmData;

// 0 normal, 1 overload shown with a minus sign, 2 overload without one (display bytes 5-11).
int overloadState(const QByteArray& frame);

// A new reading (no parent, owned by the caller) for a measurement frame, decoded through
// activeModes; null when the frame is shorter than 17 bytes or its mode/range has no row.
DmmData* decodeFrame(const QByteArray& frame, const ModeTable& activeModes);

// The 16-bit sum of count bytes from offset from.
quint16 frameSum(const QByteArray& bytes, int from, int count);
// Whether a complete frame (AB CD, length, payload) with a matching sum starts at offset at.
bool completeFrameAt(const QByteArray& bytes, int at);
