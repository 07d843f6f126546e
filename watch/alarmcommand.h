// SPDX-License-Identifier: MIT
// The command a user has run when an alarm fires or clears: started without a shell, with the
// reading in environment variables, and never waited for.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

namespace watch {

struct AlarmContext
{
    QString event;    // "fired" or "cleared"
    QString rule;     // the rule's text
    qint64 utcMs = 0; // the reading's instant
    int utcOffset = 0;
    double value = 0.0; // in the base unit
    QString unit;       // the base unit
    QString function;
    QString display;    // the display's text as the meter sent it
};

// METERVIEW_EVENT, METERVIEW_RULE, METERVIEW_TIME (ISO 8601), METERVIEW_VALUE, METERVIEW_UNIT,
// METERVIEW_FUNCTION and METERVIEW_DISPLAY over base.
QProcessEnvironment alarmEnvironment(const AlarmContext& context,
                                     const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());

// The command line split as a shell would split words (quotes group, backslash escapes) but with
// nothing expanded, substituted or redirected: a reading can never change what runs. Empty when
// the line has no program or an unclosed quote.
QStringList splitCommand(const QString& command);

// Starts the command detached, its output discarded: one that hangs holds nothing up. False, with
// the reason in error, when it could not be started.
bool startAlarmCommand(const QString& command, const AlarmContext& context, QString* error);

} // namespace watch
