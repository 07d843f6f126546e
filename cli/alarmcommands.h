// SPDX-License-Identifier: MIT
// The --on-alarm command of the logging process: run without a shell at every firing, with the
// reading in its environment, never waited for while readings come; at the end it is given a
// moment to finish and is then stopped, so that no run outlives the logger unseen.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "alarmcommand.h"

class QProcess;

namespace cli {

class StatusLine;

class AlarmCommands : public QObject
{
    Q_OBJECT
public:
    AlarmCommands(const QString& command, StatusLine* status);
    ~AlarmCommands() override;

    // A firing of the rule named by key (the cable's and the rule's): one run per key at a time,
    // so that a command that hangs piles up no copies of itself; a firing while the last run goes
    // on starts none and says so. cable, when not empty, goes in METERVIEW_CABLE.
    void run(const QString& key, const watch::AlarmContext& context, const QString& cable);
    // Waits at most graceMs in all for the runs still going, then stops them.
    void finish(int graceMs);
    int running() const { return int(m_running.size()); }
    // Runs started since the beginning.
    int started() const { return m_started; }

private:
    void report(const QString& text);

    QString m_command;
    QStringList m_words; // the program and its arguments, split once
    StatusLine* m_status;
    QHash<QString, QProcess*> m_running; // by key; owned (children of this object)
    int m_started = 0;
};

} // namespace cli
