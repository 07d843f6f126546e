// SPDX-License-Identifier: MIT
// The parts of the journal's schema that came with version 2, for the file's set-up and its look.
#pragma once

#include <QString>

namespace journal {
namespace schema {

// The tables of alarm events and markers, and the trigger that deletes them with their session.
extern const char* const notesSql;

// Whether the file's tables and indexes (their names sorted, comma-separated) are those of the
// version it says it is; a version-1 file is upgraded in place when it is opened.
bool knownTables(const QString& names, int version);

} // namespace schema
} // namespace journal
