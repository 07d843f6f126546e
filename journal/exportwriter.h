// The file side of an export: rows in, CSV or XLSX out. Texts come as UTF-8 views straight from
// the database, so a row costs no string conversion.
#pragma once

#include "journal.h"

#include <QString>

#include <memory>
#include <string_view>

namespace journal {

struct ExportRow
{
    qint64 number = 0;
    qint64 timeMs = 0;
    int utcOffset = 0;
    std::string_view function;
    std::string_view range;
    std::string_view valueText;
    std::string_view unit;
    bool hasBaseValue = false; // false for a NaN or infinite value: the cell stays empty
    double baseValue = 0.0;
};

class ExportWriter
{
public:
    virtual ~ExportWriter() = default;
    // Writes into fileName, replacing what it holds (the caller renames it into place).
    virtual bool begin(const QString& fileName, QString* error) = 0;
    virtual bool row(const ExportRow& r) = 0;
    virtual bool finish(QString* error) = 0;
    // Drops the file after a failure or a cancel.
    virtual void abandon() = 0;
    static std::unique_ptr<ExportWriter> create(Format format);
};

// The column titles of both formats.
extern const char* const exportColumns[7];

// Formats milliseconds since the epoch at a UTC offset (seconds) as ISO 8601 with milliseconds
// and the offset, e.g. 2026-03-05T14:07:09.042+01:00. Returns the length written (29) into out.
int formatIsoTime(qint64 timeMs, int utcOffset, char* out);

} // namespace journal
