// SPDX-License-Identifier: MIT
// A journaled session read straight into the window's packed rows.
#pragma once

#include <QtGlobal>

#include "modetable.h"

namespace watch {
class Statistics;
}

class PackedReadings;

namespace journal {
class Journal;
}

// Appends at most limit readings of a session, from its first, to rows, reading parts of the
// session at once; the mode rows are looked up in modes by their journaled keys. False when the
// session could not be read whole; rows is then as it was. figures, when given, gets the rows'
// figures as each reading entered them when it was recorded (its value in the base unit as the
// journal kept it).
bool readSessionRows(journal::Journal& journal, qint64 sessionId, qint64 limit, const ModeTable& modes,
                     PackedReadings& rows, watch::Statistics* figures = nullptr);
