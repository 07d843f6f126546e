// SPDX-License-Identifier: MIT
// What a session holds beside its readings: the events of its alarm rules and the user's markers.
#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <limits>

namespace journal {

struct AlarmEvent
{
    enum class Kind { Fired = 0, Cleared = 1, Acknowledged = 2 };

    qint64 id = 0;        // given by the journal; 0 before it is stored
    qint64 timeMs = 0;    // milliseconds since 1970-01-01 UTC
    int utcOffset = 0;    // seconds east of UTC at that moment
    Kind kind = Kind::Fired;
    QString rule;         // the rule as its user wrote it
    double value = std::numeric_limits<double>::quiet_NaN(); // the reading's value, base unit; NaN for none
    QString unit;         // the base unit of value

    // "fired", "cleared", "acknowledged": as stored, and in the exports and environment.
    static const char* kindName(Kind kind);
    static bool kindFromName(const QString& name, Kind* kind);
};

struct Marker
{
    qint64 id = 0;        // given by the journal; 0 before it is stored
    qint64 timeMs = 0;
    int utcOffset = 0;
    QString text;         // short; longer texts are cut to maxTextLength characters
    static constexpr int maxTextLength = 200;
};

// What a recording holds beside its readings, each list in time order.
struct SessionNotes
{
    QVector<AlarmEvent> events;
    QVector<Marker> markers;
    bool isEmpty() const { return events.isEmpty() && markers.isEmpty(); }
};

// The one line an event or a marker takes in the CSV export's Event column.
QString noteText(const AlarmEvent& event);
QString noteText(const Marker& marker);

} // namespace journal
