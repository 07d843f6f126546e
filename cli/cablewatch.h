// SPDX-License-Identifier: MIT
// What watches one logged cable's readings: its --alarm rules, the trigger of its recording
// (--start-when, --stop-when, --pre-trigger), and the events they give, told on standard error,
// kept in the journal and handed to the alarm command.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "journal.h"
#include "logoptions.h"
#include "readingrecord.h"
#include "rule.h"
#include "trigger.h"

namespace cli {

class AlarmCommands;

class CableWatch
{
public:
    // A reading in both the forms the logger records it in.
    struct Item
    {
        journal::Reading stored;
        record::Reading reading;
    };
    // Where the events go: a line for standard error, an event and a marker for the journal.
    struct Outlets
    {
        std::function<void(const QString&)> report;
        std::function<void(const journal::AlarmEvent&)> event;
        std::function<void(const journal::Marker&)> marker;
    };

    // The rules were checked when the options were read.
    CableWatch(const LogOptions& options, const QString& cable, AlarmCommands* commands, Outlets outlets);
    ~CableWatch();

    // Whether the options ask for anything to watch.
    static bool wanted(const LogOptions& options);

    // Said when logging begins: what the recording waits for, if anything.
    void begin();
    // A decoded reading: the alarms see it, then the trigger. Gives what to record now, oldest
    // first: the pre-trigger readings and this one at the start, this one while recording.
    std::vector<Item> feed(const Item& item);

    // What the last feed did.
    bool firedNow() const { return m_firedNow; }
    bool startedNow() const { return m_startedNow; }
    bool stoppedNow() const { return m_stoppedNow; }
    // Whether the recording waits for its start rule.
    bool armed() const;
    // The summary's lines: each rule's firings, the recording's state.
    QStringList summaryLines() const;

private:
    struct Alarm
    {
        watch::NamedRule rule;
        watch::RuleWatch watch;
        bool wasActive = true;
        int fired = 0;
    };
    void activeChanged(const QString& what, const watch::NamedRule& rule, bool active, const QString& reason);
    void alarmEvent(Alarm& alarm, const watch::RuleWatch::Event& event, const record::Reading& reading);

    QString m_cable;
    AlarmCommands* m_commands;
    Outlets m_out;
    std::vector<Alarm> m_alarms;
    std::unique_ptr<watch::TriggeredRecording<Item>> m_trigger;
    bool m_startWasActive = true;
    bool m_stopWasActive = true;
    bool m_firedNow = false;
    bool m_startedNow = false;
    bool m_stoppedNow = false;
};

} // namespace cli
