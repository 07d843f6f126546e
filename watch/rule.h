// SPDX-License-Identifier: MIT
// Alarm rules written as text ("below 3.0 V for 5s", "outside 4.75..5.25 V hysteresis 20 mV")
// and the watch that turns a stream of readings into fired and cleared events.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace watch {

struct Rule
{
    enum class Kind { Below, Above, Outside, Inside };

    Kind kind = Kind::Below;
    double low = 0.0;  // the threshold of below and above; the band's lower end
    double high = 0.0; // the band's upper end (equals low for below and above)
    QString unit;      // the base unit, UTF-8 text as the engine gives it: V, A, Ω, ℃
    qint64 holdMs = 0; // how long the condition must hold before the rule fires
    // How far past the threshold the value must come back before the rule clears. Default 1 % of
    // the band, or of |threshold| for below and above (so a rule at 0 has none unless given).
    double hysteresis = 0.0;

    // Parses a rule; on failure returns nothing and puts one message into error.
    static std::optional<Rule> parse(const QString& text, QString* error);
    // The rule in the form parse reads.
    QString text() const;
};

class RuleWatch
{
public:
    struct Event
    {
        enum class Kind { Fired, Cleared };
        Kind kind = Kind::Fired;
        qint64 utcMs = 0;
        double value = 0.0;
    };

    explicit RuleWatch(const Rule& rule);

    // One reading, value in its base unit. Gives at most one event: Fired once the condition has
    // held for the hold time (at the first reading at or after it), Cleared once the value is
    // back past the threshold by the hysteresis. The hysteresis also keeps a pending hold alive:
    // a noisy value hovering at the threshold neither restarts the hold nor chatters.
    // An invalid reading (overload, no number) neither holds nor breaks the condition: an
    // overload says nothing of which side the value is on.
    std::optional<Event> feed(qint64 utcMs, double value, const QString& baseUnit, bool valid);

    const Rule& rule() const { return m_rule; }
    bool fired() const { return m_state == State::Fired; }
    // False while the readings are in another unit than the rule's; reason says why. A fired
    // rule clears when it goes inactive, so every Fired has its Cleared.
    bool active() const { return m_active; }
    QString reason() const { return m_reason; }

private:
    enum class State { Idle, Pending, Fired };
    bool conditionHolds(double value) const;
    bool conditionEnded(double value) const;

    Rule m_rule;
    State m_state = State::Idle;
    qint64 m_sinceMs = 0;
    bool m_active = true;
    QString m_reason;
};

} // namespace watch
