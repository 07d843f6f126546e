// SPDX-License-Identifier: MIT
// Several curves side by side in one CSV or XLSX file: a time column, then a column per curve,
// a row at every instant any of them has a reading.
#pragma once

#include "journal.h"
#include "timeline.h"

#include <QString>

#include <vector>

namespace journal {

// A journaled reading as a curve's sample: its value in the base unit.
watch::Sample sampleOf(const Reading& reading);
// The base unit of a reading's unit as the display shows it (mV -> V).
QString baseUnitOf(const QString& unit);
// The name of a recording's curve: the cable (its serial, or its path when it has none) and the function.
QString curveName(const QString& serial, const QString& devicePath, const QString& function);
// Adds a journaled session to the timeline as a curve of its readings; its id, 0 with error set
// when the session is not in the journal or cannot be read.
int addSessionCurve(Journal& journal, qint64 sessionId, watch::Timeline& timeline, QString* error);

// The column title of a curve: its name and unit.
QString alignedTitle(const watch::Curve& curve);

// Writes the curves aligned by time: at each instant, every curve's latest reading at or before
// it (empty before its first reading and for an overload), never a later one. Streamed through
// the export's writers, with progress and cancel; a failed or cancelled export leaves no file.
bool exportAligned(const std::vector<watch::Curve>& curves, Format format, const QString& fileName,
                   const Progress& progress, QString* error);
// The same with each curve's alarm events and markers (notes, one per curve, in the curves'
// order): the CSV gains an Event column with the texts of the notes at each row (a note belongs to
// the last row at or before its time, the first row when it is older), the workbook an Events
// sheet listing them with the column each belongs to.
bool exportAligned(const std::vector<watch::Curve>& curves, const std::vector<SessionNotes>& notes, Format format,
                   const QString& fileName, const Progress& progress, QString* error);

} // namespace journal
