// SPDX-License-Identifier: MIT
// The parts of the journal's schema that came with version 2, for the file's set-up and its look.
#pragma once

#include <QString>
#include <QVector>

#include "notes.h"

struct sqlite3;

namespace journal {
namespace schema {

// The tables of alarm events and markers, and the trigger that deletes them with their session.
extern const char* const notesSql;

// Whether the file's tables and indexes (their names sorted, comma-separated) are those of the
// version it says it is; a version-1 file is upgraded in place when it is opened.
bool knownTables(const QString& names, int version);

// A session's events and markers in the order of their time, read on the given connection (and
// so in its snapshot). False when they cannot be read.
bool readNotes(sqlite3* db, qint64 session, QVector<AlarmEvent>* events, QVector<Marker>* markers);

} // namespace schema
} // namespace journal
