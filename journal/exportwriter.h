// SPDX-License-Identifier: MIT
// The file side of an export: rows in, CSV or XLSX out. Texts come as UTF-8 views straight from
// the database, so a row costs no string conversion.
#pragma once

#include "journal.h"
#include "readingrecord.h"

#include <QString>

#include <memory>
#include <string_view>

namespace journal {

// A row of an export: its number, then the reading's fields as record::fields lists them.
struct ExportRow
{
    qint64 number = 0;
    qint64 seq = 0;         // the reading's place in its session
    record::Record record;
    std::string_view event; // the CSV's Event column: the notes that fall on this reading
};

class ExportWriter
{
public:
    virtual ~ExportWriter() = default;
    // Writes into fileName, replacing what it holds (the caller renames it into place).
    virtual bool begin(const QString& fileName, QString* error) = 0;
    // The session's alarm events and markers, before the rows, for a writer that lists them.
    virtual void setNotes(const QVector<AlarmEvent>& events, const QVector<Marker>& markers)
    {
        Q_UNUSED(events);
        Q_UNUSED(markers);
    }
    virtual bool row(const ExportRow& r) = 0;
    virtual bool finish(QString* error) = 0;
    // Drops the file after a failure or a cancel.
    virtual void abandon() = 0;
    static std::unique_ptr<ExportWriter> create(Format format);
};

} // namespace journal
