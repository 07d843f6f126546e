// SPDX-License-Identifier: MIT
// What a reader of a session's rows plans its reads by: where the readings lie in the file, and
// how many threads may read them at once.
#pragma once

#include <QtGlobal>

struct sqlite3;

namespace journal {

struct SessionSpan
{
    qint64 total = -1; // the session's count of readings; -1 when the session is not in the file
    qint64 first = 0;  // the first and last sequence numbers of its readings; last < first: none
    qint64 last = -1;
};

// Read on the given connection, in the snapshot of the transaction it has begun.
SessionSpan sessionSpan(sqlite3* db, qint64 sessionId);

// The processors this process may run on: more reading threads than that only contend.
int usableProcessors();

} // namespace journal
