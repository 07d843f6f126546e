// SPDX-License-Identifier: MIT
#include "rule.h"

#include "modetable.h"
#include "readingrecord.h"

#include <QVector>

#include <cmath>

namespace watch {

namespace {

// Reads alarm rules from text, writes them back as text, and runs a rule against a stream of
// readings. tokens cuts the text into pieces, and Parser takes them left to right through one
// cursor, turning limits into the base unit, to build a Rule. RuleWatch keeps its own copy of a
// Rule and moves between idle, pending and fired as feed is called; an event comes back only when
// the alarm fires or clears. Time is taken from the readings, not from a clock, so nothing happens
// between calls.
struct Token
{
    enum class Type { Number, Word, Dots };
    Type type;
    QString text;
    double number = 0.0;
};

// Numbers, the ".." of a band, and words: a unit sticks to its number ("3.0V", "5s", "2%").
QVector<Token> tokens(const QString& text)
{
    QVector<Token> out;
    int i = 0;
    const int n = text.size();
    // False past the end, so the number tests below can look ahead without checking the length
    // first.
    const auto digit = [&](int at) { return at < n && text.at(at).isDigit(); };
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Tested ahead of the word branch, which would turn the pair into two lone dots.
        if (c == QLatin1Char('.') && i + 1 < n && text.at(i + 1) == QLatin1Char('.')) {
            out.push_back({Token::Type::Dots, QStringLiteral(".."), 0.0});
            i += 2;
            continue;
        }
        const bool sign = (c == QLatin1Char('-') || c == QLatin1Char('+'));
        // A sign belongs to a number only when a digit, or a dot and a digit, follows: "-5" and
        // "+.5" are numbers, while the sign in "-V" starts a word.
        if (digit(i) || (sign && (digit(i + 1) || (i + 2 < n && text.at(i + 1) == QLatin1Char('.') && digit(i + 2))))
            || (c == QLatin1Char('.') && digit(i + 1))) {
            const int start = i;
            if (sign)
                ++i;
            while (digit(i))
                ++i;
            // One dot belongs to the number only when a digit follows: "4.75..5.25" is a band.
            if (i < n && text.at(i) == QLatin1Char('.') && digit(i + 1)) {
                ++i;
                while (digit(i))
                    ++i;
            }
            // An exponent counts only when it has a digit: "2e3" is 2000, but "2eV" gives the
            // number 2 and the word "eV", with i left on the e.
            if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
                int j = i + 1;
                if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
                    ++j;
                if (digit(j)) {
                    i = j;
                    while (digit(i))
                        ++i;
                }
            }
            const QString s = text.mid(start, i - start);
            out.push_back({Token::Type::Number, s, s.toDouble()});
            continue;
        }
        // A word also ends at a digit or a dot, so "4750mV..5.25V" comes apart without spaces. A
        // lone dot stops the loop at once, and the step after it keeps the scan from staying there
        // forever.
        const int start = i;
        while (i < n && !text.at(i).isSpace() && !text.at(i).isDigit() && text.at(i) != QLatin1Char('.'))
            ++i;
        if (i == start)
            ++i; // a lone dot
        out.push_back({Token::Type::Word, text.mid(start, i - start), 0.0});
    }
    return out;
}

bool isBand(const Rule& rule)
{
    return rule.kind == Rule::Kind::Outside || rule.kind == Rule::Kind::Inside;
}

// What a hysteresis in per cent is of: the band's width, or |threshold| for below and above.
double percentBase(const Rule& rule)
{
    // The absolute value keeps the hysteresis from turning negative with the threshold: 1% of -20
    // V is 0.2 V.
    return isBand(rule) ? rule.high - rule.low : std::fabs(rule.low);
}

// Keeps these words from being read as units: "below 3 for 5s" fails for want of a unit instead of
// taking "for" as one.
bool isKeyword(const Token& t)
{
    return t.type == Token::Type::Word
           && (t.text.compare(QLatin1String("for"), Qt::CaseInsensitive) == 0
               || t.text.compare(QLatin1String("hysteresis"), Qt::CaseInsensitive) == 0);
}

// A unit as written ("mV", "KΩ") -> its base unit and the prefix's factor, from the engine's tables.
void splitUnit(const QString& written, QString& base, double& factor)
{
    // The bytes must outlive b, which may view them, until base has been built from it.
    const QByteArray utf8 = written.toUtf8();
    const std::string_view b = record::baseUnitOf(std::string_view(utf8.constData(), size_t(utf8.size())));
    base = QString::fromUtf8(b.data(), int(b.size()));
    // The prefix is what stands before the base unit, counted in QString characters and not in
    // UTF-8 bytes: in "KΩ" the Ω is two bytes but one character, which leaves "K".
    const QString prefix = written.left(written.size() - base.size());
    factor = prefix.isEmpty() ? 1.0 : prefixMultiplier(prefix);
}

// Serves one text: the cursor m_at only moves forward and is never reset. The first failure sets
// m_error and ends the parse.
class Parser
{
public:
    explicit Parser(const QString& text) : m_tokens(tokens(text)) {}

    std::optional<Rule> parse(QString* error)
    {
        std::optional<Rule> rule = parseRule();
        if (!rule && error)
            *error = m_error;
        return rule;
    }

private:
    bool atEnd() const { return m_at >= m_tokens.size(); }
    // Needs a token at the cursor, so callers test atEnd() first.
    const Token& peek() const { return m_tokens.at(m_at); }
    QString after() const { return m_at == 0 ? QString() : m_tokens.at(m_at - 1).text; }
    bool fail(const QString& message)
    {
        m_error = message;
        return false;
    }

    // A number with its unit; the value comes out in the base unit.
    bool quantity(double& value, QString& unit)
    {
        if (atEnd() || peek().type != Token::Type::Number)
            return fail(QStringLiteral("expected a number after '%1'").arg(after()));
        const double number = m_tokens.at(m_at++).number;
        if (atEnd() || peek().type != Token::Type::Word || isKeyword(peek()))
            return fail(QStringLiteral("expected a unit after '%1'").arg(after()));
        double factor = 1.0;
        splitUnit(m_tokens.at(m_at++).text, unit, factor);
        value = record::rounded(number * factor);
        return true;
    }

    bool duration(qint64& ms)
    {
        if (atEnd() || peek().type != Token::Type::Number)
            return fail(QStringLiteral("expected a duration after 'for'"));
        const double number = m_tokens.at(m_at++).number;
        if (atEnd() || peek().type != Token::Type::Word)
            return fail(QStringLiteral("expected ms, s, m or h after '%1'").arg(after()));
        // Case is ignored here, unlike in splitUnit, which passes the unit on as written. "m"
        // means minutes: "1.5m" is 90000 ms.
        const QString unit = m_tokens.at(m_at++).text.toLower();
        double factor = 0.0;
        if (unit == QLatin1String("ms"))
            factor = 1.0;
        else if (unit == QLatin1String("s"))
            factor = 1000.0;
        else if (unit == QLatin1String("m") || unit == QLatin1String("min"))
            factor = 60.0 * 1000.0;
        else if (unit == QLatin1String("h"))
            factor = 3600.0 * 1000.0;
        else
            return fail(QStringLiteral("unknown duration unit '%1': expected ms, s, m or h").arg(unit));
        const double value = std::round(number * factor);
        // The limit is checked before the conversion, as a double too large for qint64 has no
        // defined result; an infinite one stops here too. The sign is tested on number because a
        // tiny negative duration rounds to zero.
        if (number < 0 || value > 1e15)
            return fail(QStringLiteral("the duration must be between 0 and a few thousand years"));
        ms = qint64(value);
        return true;
    }

    std::optional<Rule> parseRule()
    {
        Rule rule;
        if (atEnd()) {
            fail(QStringLiteral("a rule starts with below, above, outside or inside"));
            return std::nullopt;
        }
        const QString kind = peek().text.toLower();
        if (kind == QLatin1String("below"))
            rule.kind = Rule::Kind::Below;
        else if (kind == QLatin1String("above"))
            rule.kind = Rule::Kind::Above;
        else if (kind == QLatin1String("outside"))
            rule.kind = Rule::Kind::Outside;
        else if (kind == QLatin1String("inside"))
            rule.kind = Rule::Kind::Inside;
        else {
            fail(QStringLiteral("unknown rule '%1': expected below, above, outside or inside").arg(peek().text));
            return std::nullopt;
        }
        ++m_at;
        if (!isBand(rule)) {
            if (!quantity(rule.low, rule.unit))
                return std::nullopt;
            // A single threshold lives in low, and the conditions for below and above read only
            // that.
            rule.high = rule.low;
        } else {
            // "4.75..5.25 V", or each end with its own unit: "4750 mV..5.25 V".
            if (atEnd() || peek().type != Token::Type::Number) {
                fail(QStringLiteral("expected a number after '%1'").arg(after()));
                return std::nullopt;
            }
            const double lowNumber = m_tokens.at(m_at++).number;
            QString lowUnit;
            double lowFactor = 1.0;
            if (!atEnd() && peek().type == Token::Type::Word && !isKeyword(peek()))
                splitUnit(m_tokens.at(m_at++).text, lowUnit, lowFactor);
            if (atEnd() || peek().type != Token::Type::Dots) {
                fail(QStringLiteral("expected '..' after '%1'").arg(after()));
                return std::nullopt;
            }
            ++m_at;
            if (!quantity(rule.high, rule.unit))
                return std::nullopt;
            // Base units are compared, so "4750 mV..5.25 V" passes, while volts against amperes do
            // not.
            if (!lowUnit.isEmpty() && lowUnit != rule.unit) {
                fail(QStringLiteral("the band's ends are in different units: %1 and %2").arg(lowUnit, rule.unit));
                return std::nullopt;
            }
            rule.low = record::rounded(lowNumber * lowFactor);
            // Equal ends are refused as well: a band of no width has no percentage to take.
            if (!(rule.low < rule.high)) {
                fail(QStringLiteral("the band's lower end must be below its upper end"));
                return std::nullopt;
            }
        }
        // Without a hysteresis clause 1% applies: 0.03 V for "below 3.0 V", 0.005 V for "outside
        // 4.75..5.25 V", and none for a threshold of 0. Both limits must be set by now, since
        // percentBase reads them.
        rule.hysteresis = percentBase(rule) / 100.0;

        bool haveFor = false;
        bool haveHysteresis = false;
        while (!atEnd()) {
            const Token& t = m_tokens.at(m_at++);
            const QString word = t.text.toLower();
            // The two clauses may come in either order but once each: a second "for" falls through
            // to the error.
            if (t.type == Token::Type::Word && word == QLatin1String("for") && !haveFor) {
                haveFor = true;
                if (!duration(rule.holdMs))
                    return std::nullopt;
            } else if (t.type == Token::Type::Word && word == QLatin1String("hysteresis") && !haveHysteresis) {
                haveHysteresis = true;
                if (!hysteresis(rule))
                    return std::nullopt;
            } else {
                fail(QStringLiteral("unexpected '%1'").arg(t.text));
                return std::nullopt;
            }
        }
        return rule;
    }

    // "hysteresis 2%" of the band (or of |threshold|), or an absolute "hysteresis 20 mV".
    bool hysteresis(Rule& rule)
    {
        if (atEnd() || peek().type != Token::Type::Number)
            return fail(QStringLiteral("expected a number after 'hysteresis'"));
        // The number is only looked at, not taken, because quantity reads it again when the
        // hysteresis is absolute.
        const double number = peek().number;
        if (number < 0)
            return fail(QStringLiteral("the hysteresis cannot be negative"));
        if (m_at + 1 < m_tokens.size() && m_tokens.at(m_at + 1).text == QLatin1String("%")) {
            m_at += 2;
            // For "outside 4.75..5.25 V hysteresis 2%" this gives 0.5 * 2 / 100 = 0.01 V.
            rule.hysteresis = percentBase(rule) * number / 100.0;
            return true;
        }
        QString unit;
        double value = 0.0;
        if (!quantity(value, unit))
            return false;
        if (unit != rule.unit)
            return fail(QStringLiteral("the hysteresis is in %1, the rule in %2").arg(unit, rule.unit));
        rule.hysteresis = value;
        return true;
    }

    QVector<Token> m_tokens;
    int m_at = 0;
    QString m_error;
};

QString numberText(double value)
{
    char buffer[record::numberLength + 1] = {};
    record::formatNumber(value, buffer);
    return QString::fromLatin1(buffer);
}

} // namespace

std::optional<Rule> Rule::parse(const QString& text, QString* error)
{
    return Parser(text).parse(error);
}

// Writes the resolved rule rather than the words it came from: limits in the base unit, the hold
// in milliseconds, and a hysteresis given in per cent as an absolute amount.
QString Rule::text() const
{
    // Indexed by the kind's number, so the order must follow that of Rule::Kind.
    static const char* const kinds[] = {"below", "above", "outside", "inside"};
    QString s = QLatin1String(kinds[int(kind)]) + QLatin1Char(' ');
    if (!isBand(*this))
        s += numberText(low);
    else
        s += numberText(low) + QLatin1String("..") + numberText(high);
    s += QLatin1Char(' ') + unit;
    if (holdMs > 0)
        s += QStringLiteral(" for %1ms").arg(holdMs);
    s += QStringLiteral(" hysteresis %1 %2").arg(numberText(hysteresis), unit);
    return s;
}

// With 4.75..5.25 V and a hysteresis of 1 V, clearing would need a value of at least 5.75 and at
// most 4.25. The cap of 0.25 V leaves the middle, 5.0 V, to clear at. Only this copy of the rule
// is changed.
RuleWatch::RuleWatch(const Rule& rule) : m_rule(rule)
{
    // A band rule must be able to come back inside its band.
    if (m_rule.kind == Rule::Kind::Outside)
        m_rule.hysteresis = std::min(m_rule.hysteresis, (m_rule.high - m_rule.low) / 2.0);
}

// A value exactly on a limit counts as inside the band and as neither below nor above.
bool RuleWatch::conditionHolds(double value) const
{
    switch (m_rule.kind) {
    case Rule::Kind::Below:
        return value < m_rule.low;
    case Rule::Kind::Above:
        return value > m_rule.low;
    case Rule::Kind::Outside:
        return value < m_rule.low || value > m_rule.high;
    case Rule::Kind::Inside:
        return value >= m_rule.low && value <= m_rule.high;
    }
    return false;
}

// Not the opposite of conditionHolds unless the hysteresis is 0. "below 3.0 V" with 0.03 V starts
// under 3.0 and ends at 3.03; a value of 3.01 does neither, so it leaves the state as it is and
// noise around the limit does not toggle the alarm.
bool RuleWatch::conditionEnded(double value) const
{
    const double h = m_rule.hysteresis;
    switch (m_rule.kind) {
    case Rule::Kind::Below:
        return value >= m_rule.low + h;
    case Rule::Kind::Above:
        return value <= m_rule.low - h;
    case Rule::Kind::Outside:
        return value >= m_rule.low + h && value <= m_rule.high - h;
    case Rule::Kind::Inside:
        return value < m_rule.low - h || value > m_rule.high + h;
    }
    return true;
}

std::optional<RuleWatch::Event> RuleWatch::feed(qint64 utcMs, double value, const QString& baseUnit, bool valid)
{
    // Checked before validity, so a change of unit ends a fired alarm even on an invalid reading.
    // A pending one is dropped without an event, and its hold starts anew later.
    if (baseUnit != m_rule.unit) {
        const bool wasFired = m_state == State::Fired;
        m_active = false;
        m_reason = QStringLiteral("the rule is in %1, the meter shows %2")
                       .arg(m_rule.unit, baseUnit.isEmpty() ? QStringLiteral("no unit") : baseUnit);
        m_state = State::Idle;
        if (wasFired)
            return Event{Event::Kind::Cleared, utcMs, value};
        return std::nullopt;
    }
    m_active = true;
    m_reason.clear();
    // Such a reading neither ends an alarm nor restarts a hold: state and m_sinceMs stay, and its
    // time still counts towards the hold.
    if (!valid || !std::isfinite(value))
        return std::nullopt;

    switch (m_state) {
    case State::Idle:
        if (!conditionHolds(value))
            return std::nullopt;
        m_state = State::Pending;
        // The hold runs from the first reading that meets the condition. The break leads to the
        // check below, so a rule with no hold fires on this same reading.
        m_sinceMs = utcMs;
        break;
    case State::Pending:
        // Only the end condition stops the hold, so a value that slips back into the hysteresis
        // keeps it running.
        if (conditionEnded(value)) {
            m_state = State::Idle;
            return std::nullopt;
        }
        break;
    case State::Fired:
        if (conditionEnded(value)) {
            m_state = State::Idle;
            return Event{Event::Kind::Cleared, utcMs, value};
        }
        // A fired alarm stays silent until it ends, giving one event however many readings follow.
        return std::nullopt;
    }
    // With a hold of 5000 ms begun at 10000, the first valid reading at 15000 or later fires,
    // unless it ended the condition above.
    if (utcMs - m_sinceMs >= m_rule.holdMs) {
        m_state = State::Fired;
        return Event{Event::Kind::Fired, utcMs, value};
    }
    return std::nullopt;
}

} // namespace watch
