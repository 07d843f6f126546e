// SPDX-License-Identifier: MIT
#include "cablewatch.h"

#include "alarmcommands.h"

#include <QStringList>

#include <cmath>

namespace cli {

namespace {

QString numberText(double value)
{
    // One byte longer than numberLength and zeroed, so the text still ends in a null when the
    // formatter fills all numberLength characters.
    char buffer[record::numberLength + 1] = {};
    record::formatNumber(value, buffer);
    return QString::fromLatin1(buffer);
}

// "2.95 V at 2027-01-03T12:00:00.000+01:00"
QString valueAt(double value, const QString& unit, qint64 utcMs, int offset)
{
    QString text = numberText(value);
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text + QStringLiteral(" at ") + record::isoTime(utcMs, offset);
}

// Dereferences the parse result untested, so the constructor calls it for the start and stop
// options only when they are not empty.
watch::NamedRule named(const QString& text)
{
    // Checked when the options were read: a rule that does not parse never reaches here.
    return *watch::NamedRule::parse(text, nullptr);
}

} // namespace

bool CableWatch::wanted(const LogOptions& options)
{
    return !options.alarms.isEmpty() || !options.startWhen.isEmpty() || !options.stopWhen.isEmpty();
}

CableWatch::CableWatch(const LogOptions& options, const QString& cable, AlarmCommands* commands, Outlets outlets)
    : m_cable(cable), m_commands(commands), m_out(std::move(outlets))
{
    for (const QString& text : options.alarms) {
        const watch::NamedRule rule = named(text);
        m_alarms.push_back(Alarm{rule, watch::RuleWatch(rule.rule)});
    }
    // m_trigger stays null when neither rule is given, and feed() then passes every reading on.
    // With only one of them, the other setting stays unset.
    if (!options.startWhen.isEmpty() || !options.stopWhen.isEmpty()) {
        watch::Trigger::Settings settings;
        if (!options.startWhen.isEmpty())
            settings.start = named(options.startWhen);
        if (!options.stopWhen.isEmpty())
            settings.stop = named(options.stopWhen);
        settings.preTriggerMs = options.preTriggerMs;
        // The duration is the logger's own timer, which runs whether or not readings come.
        m_trigger = std::make_unique<watch::TriggeredRecording<Item>>(settings);
    }
}

CableWatch::~CableWatch() = default;

bool CableWatch::armed() const
{
    // The start rule is tested too: with only a stop rule there is nothing to wait for, whatever
    // state the trigger reports.
    return m_trigger && m_trigger->trigger().state() == watch::Trigger::State::Armed
           && m_trigger->trigger().settings().start;
}

void CableWatch::begin()
{
    // armed() has proved that the start rule exists, so s.start may be dereferenced. The
    // pre-trigger time is told in seconds with no trailing zeros: 2500 ms gives "2.5".
    if (armed()) {
        const watch::Trigger::Settings& s = m_trigger->trigger().settings();
        m_out.report(QStringLiteral("armed: recording starts when \"%1\" fires, with the readings of the %2 s "
                                    "before it")
                         .arg(s.start->text, QString::number(s.preTriggerMs / 1000.0, 'g', 6)));
    }
}

void CableWatch::activeChanged(const QString& what, const watch::NamedRule& rule, bool active, const QString& reason)
{
    if (active)
        m_out.report(QStringLiteral("%1 \"%2\" active again").arg(what, rule.text));
    else
        m_out.report(QStringLiteral("%1 \"%2\" inactive: %3").arg(what, rule.text, reason));
}

// Firing and clearing are both reported and journalled; only firing counts and runs the command.
// Time and value come from the event, while the offset, unit, function and display text come from
// the reading that caused it.
void CableWatch::alarmEvent(Alarm& alarm, const watch::RuleWatch::Event& event, const record::Reading& r)
{
    const bool fired = event.kind == watch::RuleWatch::Event::Kind::Fired;
    m_out.report(QStringLiteral("alarm %1: %2 (%3)")
                     .arg(fired ? QStringLiteral("fired") : QStringLiteral("cleared"), alarm.rule.text,
                          valueAt(event.value, r.baseUnit, event.utcMs, r.utcOffset)));
    journal::AlarmEvent stored;
    stored.kind = fired ? journal::AlarmEvent::Kind::Fired : journal::AlarmEvent::Kind::Cleared;
    stored.timeMs = event.utcMs;
    stored.utcOffset = r.utcOffset;
    stored.rule = alarm.rule.text;
    stored.value = event.value;
    stored.unit = r.baseUnit;
    m_out.event(stored);
    if (!fired)
        return;
    ++alarm.fired;
    m_firedNow = true;
    if (m_commands) {
        watch::AlarmContext context;
        context.event = QStringLiteral("fired");
        context.rule = alarm.rule.text;
        context.utcMs = event.utcMs;
        context.utcOffset = r.utcOffset;
        context.value = event.value;
        context.unit = r.baseUnit;
        context.function = r.function;
        context.display = r.text;
        // The cable's name goes into the first argument because the cables share one command
        // runner: the same rule on two cables gives two different strings.
        m_commands->run(m_cable + QLatin1Char('\n') + alarm.rule.text, context, m_cable);
    }
}

std::vector<CableWatch::Item> CableWatch::feed(const Item& item)
{
    m_firedNow = m_startedNow = m_stoppedNow = false;
    const record::Reading& r = item.reading;
    // A reading without a number is fed as NaN, not skipped, so the rules still get its time, unit
    // and overload flag.
    const double value = r.hasValue ? r.value : std::nan("");
    const bool valid = r.overload == 0;
    for (Alarm& alarm : m_alarms) {
        const std::optional<watch::RuleWatch::Event> event = alarm.watch.feed(r.utcMs, value, r.baseUnit, valid);
        // Only a change is reported. As wasActive starts true, a rule that is inactive from the
        // first reading is told once, and one that is active from the start is not mentioned.
        if (alarm.watch.active() != alarm.wasActive) {
            alarm.wasActive = alarm.watch.active();
            activeChanged(QStringLiteral("alarm"), alarm.rule, alarm.wasActive, alarm.watch.reason());
        }
        if (event)
            alarmEvent(alarm, *event, r);
    }
    if (!m_trigger)
        return {item};

    const watch::Trigger& t = m_trigger->trigger();
    const watch::Trigger::State before = t.state();
    std::vector<Item> out = m_trigger->feed(r.utcMs, value, r.baseUnit, valid, item);
    // Uses the state before the feed, so a change on the very reading that starts the recording is
    // still told; once recording, the start rule's activity is no longer reported.
    if (t.settings().start && t.startActive() != m_startWasActive && before == watch::Trigger::State::Armed) {
        m_startWasActive = t.startActive();
        activeChanged(QStringLiteral("start rule"), *t.settings().start, m_startWasActive, t.startReason());
    }
    // Uses the state after the feed, so the stop rule is first looked at on the reading that
    // starts the recording, and no more once it has stopped.
    if (t.settings().stop && t.state() == watch::Trigger::State::Recording && t.stopActive() != m_stopWasActive) {
        m_stopWasActive = t.stopActive();
        activeChanged(QStringLiteral("stop rule"), *t.settings().stop, m_stopWasActive, t.stopReason());
    }
    // With a stop rule only, there is no start text to quote, so no start is reported. The reading
    // that fired is part of out and is not counted: 4 items mean 3 from before it.
    if (before == watch::Trigger::State::Armed && t.state() != watch::Trigger::State::Armed && t.settings().start) {
        m_startedNow = true;
        const QString text = QStringLiteral("Recording started by %1").arg(t.settings().start->text);
        m_out.report(QStringLiteral("recording started by \"%1\" (%2), with %3 readings from before it")
                         .arg(t.settings().start->text, valueAt(value, r.baseUnit, r.utcMs, r.utcOffset))
                         .arg(out.size() - 1));
        journal::Marker marker;
        marker.timeMs = r.utcMs;
        marker.utcOffset = r.utcOffset;
        marker.text = text;
        m_out.marker(marker);
    }
    if (before != watch::Trigger::State::Stopped && t.state() == watch::Trigger::State::Stopped) {
        m_stoppedNow = true;
        m_out.report(QStringLiteral("recording stopped by \"%1\" (%2)")
                         .arg(t.settings().stop->text, valueAt(value, r.baseUnit, r.utcMs, r.utcOffset)));
        journal::Marker marker;
        marker.timeMs = r.utcMs;
        marker.utcOffset = r.utcOffset;
        marker.text = t.stateText();
        m_out.marker(marker);
    }
    return out;
}

QStringList CableWatch::summaryLines() const
{
    QStringList lines;
    for (const Alarm& alarm : m_alarms) {
        QString line = QStringLiteral("alarm \"%1\": fired %2").arg(alarm.rule.text);
        // A rule that never fired reads "fired 0 times".
        line = alarm.fired == 1 ? line.arg(QStringLiteral("once")) : line.arg(QStringLiteral("%1 times").arg(alarm.fired));
        if (!alarm.watch.active())
            line += QStringLiteral(", inactive at the end: ") + alarm.watch.reason();
        lines << line;
    }
    if (m_trigger)
        lines << QStringLiteral("recording: ") + m_trigger->trigger().stateText();
    return lines;
}

} // namespace cli
