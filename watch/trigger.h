// SPDX-License-Identifier: MIT
// Recording that starts when a rule fires (or at once) and stops when another fires or after a
// duration, with the readings of the last seconds before the start kept for the recording.
#pragma once

#include "rule.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace watch {

// A rule with the text its user wrote it in, which is how it is named to them.
struct NamedRule
{
    Rule rule;
    QString text;
    // Parses text; on failure nothing, and error says why.
    static std::optional<NamedRule> parse(const QString& text, QString* error);
};

// The states and their changes, without the readings themselves.
class Trigger
{
public:
    struct Settings
    {
        std::optional<NamedRule> start; // none: recording from the first reading
        std::optional<NamedRule> stop;  // none: until the duration, or for good
        qint64 durationMs = -1;         // the recording's length from its start; -1: no limit
        qint64 preTriggerMs = 10000;    // readings this far before the start are recorded with it
    };
    enum class State { Armed, Recording, Stopped };
    // What a reading does: nothing (armed, or stopped), starts the recording (the readings kept
    // before it come first), is recorded, or is recorded as the last one.
    enum class Step { Skip, Start, Record, Stop };

    explicit Trigger(const Settings& settings);

    Step feed(qint64 utcMs, double value, const QString& baseUnit, bool valid);
    // Ends a recording from outside (the duration's timer, the user); false when none runs.
    bool stop(const QString& why);
    // Armed again after a stop, with fresh rules.
    void rearm();

    State state() const { return m_state; }
    // "Armed", "Recording", "Stopped by RULE", "Stopped after 5 s", ...
    QString stateText() const;
    qint64 startedMs() const { return m_startedMs; }
    // When the duration ends the recording (UTC ms), -1 without a duration or a recording.
    qint64 stopDueMs() const;
    const Settings& settings() const { return m_settings; }
    // Whether the start rule can fire with the readings in hand (the unit matches), and why not.
    bool startActive() const { return !m_startWatch || m_startWatch->active(); }
    QString startReason() const { return m_startWatch ? m_startWatch->reason() : QString(); }
    bool stopActive() const { return !m_stopWatch || m_stopWatch->active(); }
    QString stopReason() const { return m_stopWatch ? m_stopWatch->reason() : QString(); }

private:
    Settings m_settings;
    State m_state = State::Armed;
    std::optional<RuleWatch> m_startWatch;
    std::optional<RuleWatch> m_stopWatch;
    qint64 m_startedMs = -1;
    QString m_stoppedBy;
};

// The trigger over readings of any kind: the pre-trigger buffer holds them while armed.
template <typename T>
class TriggeredRecording
{
public:
    explicit TriggeredRecording(const Trigger::Settings& settings) : m_trigger(settings) {}

    // One reading; gives what to record now, oldest first: on the start the kept readings of the
    // last pre-trigger seconds and this one, while recording this one, else nothing.
    std::vector<T> feed(qint64 utcMs, double value, const QString& baseUnit, bool valid, T item)
    {
        std::vector<T> out;
        switch (m_trigger.feed(utcMs, value, baseUnit, valid)) {
        case Trigger::Step::Skip:
            if (m_trigger.state() == Trigger::State::Armed)
                keep(utcMs, std::move(item));
            break;
        case Trigger::Step::Start:
            // Nothing older than the pre-trigger time before the start; a clock that went back
            // keeps what lies within the window of the start.
            for (auto& kept : m_kept) {
                if (kept.first >= utcMs - m_trigger.settings().preTriggerMs && kept.first <= utcMs)
                    out.push_back(std::move(kept.second));
            }
            m_kept.clear();
            out.push_back(std::move(item));
            break;
        case Trigger::Step::Record:
        case Trigger::Step::Stop:
            out.push_back(std::move(item));
            break;
        }
        return out;
    }

    Trigger& trigger() { return m_trigger; }
    const Trigger& trigger() const { return m_trigger; }
    size_t kept() const { return m_kept.size(); }
    void rearm()
    {
        m_kept.clear();
        m_trigger.rearm();
    }

private:
    void keep(qint64 utcMs, T item)
    {
        m_kept.emplace_back(utcMs, std::move(item));
        m_newestMs = m_kept.size() == 1 ? utcMs : qMax(m_newestMs, utcMs);
        const qint64 oldest = m_newestMs - m_trigger.settings().preTriggerMs;
        while (!m_kept.empty() && m_kept.front().first < oldest)
            m_kept.pop_front();
    }

    Trigger m_trigger;
    std::deque<std::pair<qint64, T>> m_kept;
    qint64 m_newestMs = 0;
};

} // namespace watch
