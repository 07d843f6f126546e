// SPDX-License-Identifier: MIT
// Reads a session's readings onwards from a sequence number, through a read-only connection of
// its own: for a reader on another thread that picks up where it left off (a publisher catching
// up after an outage), while the journal's own writer goes on.
#pragma once

#include <QString>

#include <functional>

#include "journal.h"
#include "readingrecord.h"

namespace journal {

class ReadingsFrom
{
public:
    ReadingsFrom() = default;
    ~ReadingsFrom();
    ReadingsFrom(const ReadingsFrom&) = delete;
    ReadingsFrom& operator=(const ReadingsFrom&) = delete;

    // Opens the file read-only (never creating it). False with error() when it cannot.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString error() const { return m_error; }

    // Calls sink with the sequence number and reading of each row of session with fromSeq <= seq
    // <= toSeq, in order, at most limit rows. Returns the rows read, -1 on an error.
    int read(qint64 session, qint64 fromSeq, qint64 toSeq, int limit,
             const std::function<void(qint64 seq, const Reading&)>& sink);
    // The highest sequence number on disk for the session, 0 when it has none, -1 on an error.
    qint64 lastSeq(qint64 session);

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_read = nullptr;
    sqlite3_stmt* m_last = nullptr;
    QString m_error;
};

// A journal reading as the logger's record of it: the texts, the base-unit value, the flags.
record::Reading recordReadingOf(const Reading& reading);

} // namespace journal
