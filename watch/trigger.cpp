// SPDX-License-Identifier: MIT
#include "trigger.h"

namespace watch {

namespace {

// Runs a recording's life from armed through recording to stopped, one reading at a time, and
// words the result for display. Each reading goes through feed, which consults the start watch
// while armed, then the duration and the stop watch while recording, and returns what the caller
// should do with it. Once stopped, readings are skipped until rearm builds fresh watches.
QString durationText(qint64 ms)
{
    if (ms % 3600000 == 0)
        return QStringLiteral("%1 h").arg(ms / 3600000);
    if (ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

} // namespace

std::optional<NamedRule> NamedRule::parse(const QString& text, QString* error)
{
    const std::optional<Rule> rule = Rule::parse(text, error);
    if (!rule)
        return std::nullopt;
    // The rule is parsed from the text as given; only the stored name has its whitespace trimmed
    // and collapsed.
    return NamedRule{*rule, text.simplified()};
}

Trigger::Trigger(const Settings& settings) : m_settings(settings)
{
    rearm();
}

void Trigger::rearm()
{
    // The stop watch stays empty until the start, and an empty start watch lets the first reading
    // start the recording, even an invalid one.
    m_startWatch.reset();
    m_stopWatch.reset();
    if (m_settings.start)
        m_startWatch.emplace(m_settings.start->rule);
    m_state = State::Armed;
    m_startedMs = -1;
    m_stoppedBy.clear();
}

Trigger::Step Trigger::feed(qint64 utcMs, double value, const QString& baseUnit, bool valid)
{
    switch (m_state) {
    case State::Stopped:
        return Step::Skip;
    case State::Armed: {
        if (m_startWatch) {
            const auto event = m_startWatch->feed(utcMs, value, baseUnit, valid);
            if (!event || event->kind != RuleWatch::Event::Kind::Fired)
                return Step::Skip;
        }
        m_state = State::Recording;
        m_startedMs = utcMs;
        // The stop rule watches from the start on: what held before it says nothing of the recording.
        if (m_settings.stop) {
            m_stopWatch.emplace(m_settings.stop->rule);
            // The starting reading counts for the stop rule too. The result is still Start, so
            // this reading is recorded even when the state is already Stopped.
            m_stopWatch->feed(utcMs, value, baseUnit, valid);
            if (m_stopWatch->fired()) {
                // A stop rule without a hold that holds at the start ends the recording at once.
                m_state = State::Stopped;
                m_stoppedBy = m_settings.stop->text;
            }
        }
        return Step::Start;
    }
    case State::Recording:
        break;
    }
    // The duration is checked before the stop rule and its end is exclusive: started at 1000 with
    // 5000 ms, a reading at 5999 can be recorded, one at 6000 is skipped.
    if (m_settings.durationMs >= 0 && utcMs - m_startedMs >= m_settings.durationMs) {
        stop(QStringLiteral("after ") + durationText(m_settings.durationMs));
        return Step::Skip;
    }
    if (m_stopWatch) {
        const auto event = m_stopWatch->feed(utcMs, value, baseUnit, valid);
        if (event && event->kind == RuleWatch::Event::Kind::Fired) {
            m_state = State::Stopped;
            m_stoppedBy = m_settings.stop->text;
            return Step::Stop;
        }
    }
    return Step::Record;
}

bool Trigger::stop(const QString& why)
{
    // A recording that has already ended keeps its first reason.
    if (m_state != State::Recording)
        return false;
    m_state = State::Stopped;
    m_stoppedBy = why;
    return true;
}

qint64 Trigger::stopDueMs() const
{
    if (m_state != State::Recording || m_settings.durationMs < 0)
        return -1;
    return m_startedMs + m_settings.durationMs;
}

QString Trigger::stateText() const
{
    switch (m_state) {
    case State::Armed:
        return QStringLiteral("Armed");
    case State::Recording:
        return QStringLiteral("Recording");
    case State::Stopped:
        break;
    }
    // A rule is named as written; a reason of another kind ("after 5 s") follows as it is.
    if (m_settings.stop && m_stoppedBy == m_settings.stop->text)
        return QStringLiteral("Stopped by %1").arg(m_stoppedBy);
    return QStringLiteral("Stopped %1").arg(m_stoppedBy);
}

} // namespace watch
