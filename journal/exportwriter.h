// SPDX-License-Identifier: MIT
// The file side of an export: rows in, CSV or XLSX out. Texts come as UTF-8 views straight from
// the database, so a row costs no string conversion.
#pragma once

#include "journal.h"
#include "readingrecord.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal {

// A row of an export: its number, then the reading's fields as record::fields lists them.
struct ExportRow
{
    qint64 number = 0;
    qint64 seq = 0;         // the reading's place in its session
    record::Record record;
    std::string_view event; // the CSV's Event column: the notes that fall on this reading
};

// A column of a table other than the readings' (UTF-8 title). A workbook follows a table's time
// columns with their UTC offsets, as it does a reading's.
struct Column
{
    std::string title;
    record::Type type = record::Type::Number;
};

class ExportWriter
{
public:
    virtual ~ExportWriter() = default;
    // Writes into fileName, replacing what it holds (the caller renames it into place).
    virtual bool begin(const QString& fileName, QString* error) = 0;
    // The session's alarm events and markers, before the rows, for a writer that lists them (a
    // workbook then has its Statistics and Events sheets; without this call it has neither).
    virtual void setNotes(const QVector<AlarmEvent>& events, const QVector<Marker>& markers)
    {
        Q_UNUSED(events);
        Q_UNUSED(markers);
    }
    // A table's notes, each list with the name of the column it belongs to, for a writer that
    // lists them (a workbook then has an Events sheet naming each note's column).
    virtual void setTableNotes(const std::vector<std::pair<QString, SessionNotes>>& notes) { Q_UNUSED(notes); }
    virtual bool row(const ExportRow& r) = 0;
    // The same file for a table of the given columns instead of readings; rows then come as cells,
    // one per column, and ExportRow rows are not taken.
    virtual bool beginTable(const QString& fileName, const std::vector<Column>& columns, QString* error) = 0;
    virtual bool cells(const record::Cell* cells) = 0;
    virtual bool finish(QString* error) = 0;
    // Drops the file after a failure or a cancel.
    virtual void abandon() = 0;
    static std::unique_ptr<ExportWriter> create(Format format);
};

// Writes a table to fileName as exportSession() writes a session: through a temporary file beside
// it, renamed into place once complete, so a failure or a cancel leaves no file and an existing one
// untouched. fill writes the rows; it returns false to stop, with *why set on a failure and left
// empty on a cancel.
bool exportTable(Format format, const QString& fileName, const std::vector<Column>& columns,
                 const std::function<bool(ExportWriter& writer, QString* why)>& fill, QString* error);

} // namespace journal
