// SPDX-License-Identifier: MIT
// The columns of a reading row and their reader, shared by the journal's readers.
#pragma once

#include "journal.h"

// The columns rowFrom() and readingFrom() read, in this order, from the first column of a
// statement on.
#define JOURNAL_READING_COLUMNS                                                                    \
    "time_ms, utc_offset, value, base_value, text, unit, range, function, overload, mode,"       \
    " max_min, peak, coupling, hold, rel, flag_b3, manual_range, low_battery, flag_b0"

namespace journal {

// JOURNAL_READING_COLUMNS of the statement's current row; a row's texts are valid until the
// statement steps or is reset.
void rowFrom(sqlite3_stmt* stmt, RowView& row);
Reading readingFrom(sqlite3_stmt* stmt);

} // namespace journal
