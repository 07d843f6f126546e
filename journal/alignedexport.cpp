// SPDX-License-Identifier: MIT
#include "alignedexport.h"

#include "exportwriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace journal {

// Turns journaled recordings into timeline curves, and writes several curves as one table with a
// row per instant. addSessionCurve() reads a session through sampleOf() and hands the samples to a
// watch::Timeline. Both forms of exportAligned() go through writeAligned(), where exportTable()
// looks after the file and calls back a lambda that steps through the instants with
// watch::AlignedWalk and passes rows to the writer. An overloaded or non-finite reading stays in
// its curve as an invalid sample, which becomes an empty cell.
watch::Sample sampleOf(const Reading& r)
{
    watch::Sample s;
    s.utcMs = r.timeMs;
    s.offset = r.utcOffset;
    s.valid = r.overload == 0 && std::isfinite(r.baseValue);
    s.value = s.valid ? r.baseValue : 0.0;
    return s;
}

QString baseUnitOf(const QString& unit)
{
    const QByteArray utf8 = unit.toUtf8();
    // The result may be a view into utf8, so those bytes must live until fromUtf8() has copied
    // them.
    const std::string_view base = record::baseUnitOf(std::string_view(utf8.constData(), size_t(utf8.size())));
    return QString::fromUtf8(base.data(), int(base.size()));
}

QString curveName(const QString& serial, const QString& devicePath, const QString& function)
{
    const QString cable = !serial.isEmpty() ? serial : devicePath;
    // Both texts go in with one arg() call, so a "%2" inside a device path is not taken for a
    // placeholder.
    return cable.isEmpty() ? function : QStringLiteral("%1 %2").arg(cable, function);
}

int addSessionCurve(Journal& journal, qint64 sessionId, watch::Timeline& timeline, QString* error)
{
    const Session session = journal.session(sessionId);
    if (session.id == 0) {
        if (error)
            *error = Journal::tr("the recording is no longer in the journal");
        return 0;
    }
    std::vector<watch::Sample> samples;
    // Without the lower bound a negative count would become a huge size_t; the count only sizes
    // the first allocation.
    samples.reserve(size_t(qMax<qint64>(0, session.readings)));
    QString unit;
    const bool ok = journal.readReadings(sessionId, [&](const Reading& r) {
        if (unit.isEmpty() && !r.unit.isEmpty())
            unit = baseUnitOf(r.unit);
        samples.push_back(sampleOf(r));
        return true;
    });
    if (!ok) {
        if (error)
            *error = journal.errorText().isEmpty() ? Journal::tr("the journal cannot be read") : journal.errorText();
        return 0;
    }
    // The timeline is touched only after the whole session was read, so a failed read leaves no
    // partial curve in it.
    const int id = timeline.addSession(curveName(session.serial, session.devicePath, session.function), unit);
    timeline.append(id, samples);
    return id;
}

QString alignedTitle(const watch::Curve& curve)
{
    return curve.unit.isEmpty() || curve.unit == QLatin1String("1") ? curve.name
                                                                      : QStringLiteral("%1 (%2)").arg(curve.name, curve.unit);
}

namespace {

// A note's line in the Event column: the curve it belongs to and what happened.
struct PlacedNote
{
    qint64 timeMs = 0;
    std::string text;
};

bool writeAligned(const std::vector<watch::Curve>& curves, const std::vector<SessionNotes>* notes, Format format,
                  const QString& fileName, const Progress& progress, QString* error)
{
    // Column 0 is the time, column k + 1 belongs to curves[k], and the Event column, if there is
    // one, comes last; the code that fills the rows relies on this layout.
    std::vector<Column> columns;
    columns.push_back(Column{record::fields.front().title, record::Type::Time});
    std::vector<const watch::Curve*> sources;
    for (const watch::Curve& c : curves) {
        columns.push_back(Column{alignedTitle(c).toStdString(), record::Type::Number});
        sources.push_back(&c);
    }
    // The CSV's Event column, in time order; a workbook lists the notes on a sheet instead.
    const bool eventColumn = notes && format == Format::Csv;
    std::vector<PlacedNote> placed;
    std::vector<std::pair<QString, SessionNotes>> named;
    if (notes) {
        for (size_t k = 0; k < curves.size() && k < notes->size(); ++k) {
            const SessionNotes& n = (*notes)[k];
            if (n.isEmpty())
                continue;
            const QString title = alignedTitle(curves[k]);
            named.emplace_back(title, n);
            for (const AlarmEvent& ev : n.events)
                placed.push_back(PlacedNote{ev.timeMs, (title + QStringLiteral(": ") + noteText(ev)).toStdString()});
            for (const Marker& m : n.markers)
                placed.push_back(PlacedNote{m.timeMs, (title + QStringLiteral(": ") + noteText(m)).toStdString()});
        }
        // Stable, so notes of the same time keep the order they were added in: by curve, and
        // within a curve events before markers.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const PlacedNote& a, const PlacedNote& b) { return a.timeMs < b.timeMs; });
    }
    if (eventColumn)
        columns.push_back(Column{"Event", record::Type::Text});
    // Returning false with why left empty means a cancel, which exportTable() reports as such; a
    // failed write has to set why.
    return exportTable(format, fileName, columns, [&](ExportWriter& writer, QString* why) {
        if (notes)
            writer.setTableNotes(named);
        watch::AlignedWalk walk(sources);
        // Each instant takes at least one reading: the readings bound the rows.
        const qint64 bound = walk.remainingBound();
        // A row is written once the next instant is known: the notes before that instant are its own.
        std::vector<record::Cell> cells(columns.size()), held;
        cells[0].type = record::Type::Time;
        for (size_t k = 1; k < cells.size(); ++k)
            cells[k].type = record::Type::Number;
        if (eventColumn)
            cells.back().type = record::Type::Text;
        size_t nextNote = 0;
        std::string eventText;
        // Puts the waiting notes older than beforeMs, the next row's instant, into this row. With
        // instants 1000, 2000 and 3000 and notes at 500, 2000 and 2500, the first row takes 500
        // and the second takes 2000 and 2500. nextNote only moves forward, so each note is written
        // once.
        auto write = [&](std::vector<record::Cell>& row, qint64 beforeMs) {
            if (eventColumn) {
                eventText.clear();
                for (; nextNote < placed.size() && placed[nextNote].timeMs < beforeMs; ++nextNote) {
                    if (!eventText.empty())
                        eventText += "; ";
                    eventText += placed[nextNote].text;
                }
                row.back().text = eventText;
            }
            if (writer.cells(row.data()))
                return true;
            *why = Journal::tr("the file cannot be written");
            return false;
        };
        qint64 rows = 0;
        while (walk.next()) {
            if (!held.empty() && !write(held, walk.utcMs()))
                return false;
            cells[0].utcMs = walk.utcMs();
            cells[0].offset = walk.offset();
            for (size_t k = 0; k < sources.size(); ++k) {
                const watch::Sample* s = walk.latest(k);
                cells[k + 1].present = s && s->valid;
                cells[k + 1].number = s && s->valid ? record::rounded(s->value) : 0.0;
            }
            held = cells;
            ++rows;
            // Asked every 16384 rows, when the low 14 bits are zero; qMax keeps the total from
            // falling below the rows already done.
            if (progress && (rows & 0x3FFF) == 0 && !progress(rows, qMax(bound, rows)))
                return false;
        }
        if (!held.empty() && !write(held, std::numeric_limits<qint64>::max()))
            return false;
        if (progress)
            progress(rows, rows);
        return true;
    }, error);
}

} // namespace

bool exportAligned(const std::vector<watch::Curve>& curves, Format format, const QString& fileName,
                   const Progress& progress, QString* error)
{
    // Null differs from an empty list of notes: null gives a CSV without an Event column, an empty
    // list one whose Event cells are empty.
    return writeAligned(curves, nullptr, format, fileName, progress, error);
}

bool exportAligned(const std::vector<watch::Curve>& curves, const std::vector<SessionNotes>& notes, Format format,
                   const QString& fileName, const Progress& progress, QString* error)
{
    return writeAligned(curves, &notes, format, fileName, progress, error);
}

} // namespace journal
