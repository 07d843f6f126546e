// SPDX-License-Identifier: MIT
#include "timeline.h"

#include "statistics.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

namespace watch {

namespace {

// A unit as powers of symbols: V, A, s and h, and any unit the algebra does not take apart
// (℃, %, ...) as a symbol of its own.
using Powers = std::map<QString, int>;

// Keeps recorded curves and the channels computed from them in step. Units are taken apart into
// powers of symbols, combined as the operation demands and turned back into a name, which also
// decides whether a channel may exist. New readings of a session are put in time order, then every
// channel built on it is recomputed from the earliest changed instant, and each channel that
// changes passes this on to its own dependants. This ends because a channel is stored after its
// sources and can only refer to curves that already existed.
struct Named
{
    const char* name;
    Powers powers;
};

// Names of the products of powers, tried in this order when a result is named.
const std::vector<Named>& namedUnits()
{
    // Read in both directions: from name to powers when parsing, from powers to name when
    // composing. Seconds and hours are separate symbols and are not converted, so A times s is C
    // while A times h is Ah.
    static const std::vector<Named> units = {
        {"V", {{"V", 1}}},
        {"A", {{"A", 1}}},
        {"s", {{"s", 1}}},
        {"h", {{"h", 1}}},
        {"W", {{"V", 1}, {"A", 1}}},
        {"Ω", {{"V", 1}, {"A", -1}}},
        {"S", {{"A", 1}, {"V", -1}}},
        {"Hz", {{"s", -1}}},
        {"F", {{"A", 1}, {"s", 1}, {"V", -1}}},
        {"C", {{"A", 1}, {"s", 1}}},
        {"J", {{"V", 1}, {"A", 1}, {"s", 1}}},
        {"Ah", {{"A", 1}, {"h", 1}}},
        {"Wh", {{"V", 1}, {"A", 1}, {"h", 1}}},
    };
    return units;
}

// Symbols in a composed name: the electrical ones first, then the rest by name.
int rankOf(const QString& symbol)
{
    static const QStringList order = {QStringLiteral("V"), QStringLiteral("A"), QStringLiteral("s"),
                                      QStringLiteral("h")};
    const int i = order.indexOf(symbol);
    // Symbols not in the list share the rank after h.
    return i < 0 ? order.size() : i;
}

void multiply(Powers& into, const Powers& by, int sign)
{
    for (const auto& p : by) {
        // A missing symbol starts at 0. Powers that reach 0 are erased, so that equal units are
        // equal maps and a dimensionless result is an empty one. into and by must be different
        // maps, as the erase would pull the element from under the loop. sign may be any whole
        // factor; parseFactor passes a power.
        const int e = (into[p.first] += sign * p.second);
        if (e == 0)
            into.erase(p.first);
    }
}

const QString superscripts[] = {QStringLiteral("⁰"), QStringLiteral("¹"), QStringLiteral("²"), QStringLiteral("³"),
                                QStringLiteral("⁴"), QStringLiteral("⁵"), QStringLiteral("⁶"), QStringLiteral("⁷"),
                                QStringLiteral("⁸"), QStringLiteral("⁹")};

// e must not be negative, since a minus sign has no entry in the table; name passes the absolute
// value.
QString powerText(int e)
{
    QString t;
    for (const QChar c : QString::number(e))
        t += superscripts[c.unicode() - '0'];
    return t;
}

// One factor of a composed name: a symbol with an optional power ("V²").
Powers parseFactor(QString text)
{
    int e = 0;
    int scale = 1;
    while (!text.isEmpty()) {
        int digit = -1;
        for (int d = 0; d < 10; ++d) {
            if (text.endsWith(superscripts[d]))
                digit = d;
        }
        if (digit < 0)
            break;
        // Digits are taken from the end, so the first one counts ones: "V¹²" gives 2, then 2 + 1 *
        // 10 = 12.
        e += digit * scale;
        scale *= 10;
        text.chop(superscripts[digit].size());
    }
    // No superscript was found, which means the first power.
    if (e == 0)
        e = 1;
    for (const Named& n : namedUnits()) {
        if (text == QString::fromUtf8(n.name)) {
            Powers p;
            multiply(p, n.powers, e);
            return p;
        }
    }
    // The "1" of a name such as "1/V" adds no symbol.
    return text.isEmpty() || text == QLatin1String("1") ? Powers() : Powers{{text, e}};
}

// A unit's powers: a named unit, a name this file composed ("V·h", "A²/(V·s)"), or a symbol.
Powers parse(const QString& unit)
{
    for (const Named& n : namedUnits()) {
        if (unit == QString::fromUtf8(n.name))
            return n.powers;
    }
    // "A²/(V·s)" splits into "A²" and "(V·s)"; without the brackets the lower factors V and s are
    // each subtracted, giving A 2, V -1, s -1.
    const int slash = unit.indexOf(QLatin1Char('/'));
    QString num = slash < 0 ? unit : unit.left(slash);
    QString den = slash < 0 ? QString() : unit.mid(slash + 1);
    if (den.startsWith(QLatin1Char('(')) && den.endsWith(QLatin1Char(')')))
        den = den.mid(1, den.size() - 2);
    Powers p;
    for (const QString& f : num.split(QStringLiteral("·"), Qt::SkipEmptyParts))
        multiply(p, parseFactor(f), 1);
    for (const QString& f : den.split(QStringLiteral("·"), Qt::SkipEmptyParts))
        multiply(p, parseFactor(f), -1);
    return p;
}

QString name(const Powers& powers)
{
    // Not an empty string, because derivedUnit uses that to report failure.
    if (powers.empty())
        return QStringLiteral("1");
    for (const Named& n : namedUnits()) {
        if (n.powers == powers)
            return QString::fromUtf8(n.name);
    }
    std::vector<std::pair<QString, int>> factors(powers.begin(), powers.end());
    // The map hands the factors over sorted by symbol; the stable sort keeps that order among
    // those of equal rank.
    std::stable_sort(factors.begin(), factors.end(), [](const auto& x, const auto& y) {
        return rankOf(x.first) < rankOf(y.first);
    });
    QStringList up, down;
    for (const auto& f : factors) {
        const int e = std::abs(f.second);
        (f.second > 0 ? up : down) << f.first + (e == 1 ? QString() : powerText(e));
    }
    QString text = up.isEmpty() ? QStringLiteral("1") : up.join(QStringLiteral("·"));
    // Brackets only around two or more factors, the form parse takes apart again.
    if (!down.isEmpty())
        text += QLatin1Char('/')
                + (down.size() == 1 ? down.first() : QLatin1Char('(') + down.join(QStringLiteral("·")) + QLatin1Char(')'));
    return text;
}

// A binary search, so the samples must be in time order. Gives the size when all are older than
// ms.
size_t firstAtOrAfter(const std::vector<Sample>& s, qint64 ms)
{
    return size_t(std::lower_bound(s.begin(), s.end(), ms, [](const Sample& x, qint64 t) { return x.utcMs < t; })
                  - s.begin());
}

} // namespace

QString derivedUnit(Operation op, const QString& a, const QString& b, QString* why)
{
    Powers p = parse(a);
    switch (op) {
    case Operation::Product:
        multiply(p, parse(b), 1);
        break;
    case Operation::Quotient:
        multiply(p, parse(b), -1);
        break;
    case Operation::Difference:
        // Compares powers rather than spelling, so "V·A" and "W" count as one unit.
        if (p != parse(b)) {
            if (why)
                *why = QStringLiteral("a difference needs one unit, not %1 and %2").arg(a, b);
            return QString();
        }
        break;
    case Operation::Integral:
        // Applied again to a result it raises the power: Ah becomes "A·h²".
        multiply(p, Powers{{QStringLiteral("h"), 1}}, 1);
        break;
    }
    return name(p);
}

QString operationSymbol(Operation op)
{
    switch (op) {
    case Operation::Product:
        return QStringLiteral("×");
    case Operation::Quotient:
        return QStringLiteral("/");
    case Operation::Difference:
        return QStringLiteral("−");
    case Operation::Integral:
        return QStringLiteral("∫");
    }
    return QString();
}

// Keeps only pointers: the curves must outlive the walk, and their samples must not change while
// it runs.
AlignedWalk::AlignedWalk(std::vector<const Curve*> curves, qint64 fromMs)
    : m_curves(std::move(curves)), m_next(m_curves.size()), m_at(m_curves.size())
{
    for (size_t k = 0; k < m_curves.size(); ++k) {
        // Starting past the older readings rather than dropping them lets latest still find the
        // one just before fromMs.
        m_next[k] = firstAtOrAfter(m_curves[k]->samples, fromMs);
        // Instants shared by curves are counted once per curve: two curves with readings at 10 and
        // 20 give 4 for 2 instants.
        m_bound += qint64(m_curves[k]->samples.size() - m_next[k]);
    }
}

bool AlignedWalk::next()
{
    bool any = false;
    qint64 t = 0;
    // The first pass finds the oldest instant not yet passed, the second moves every curve that
    // has a reading there beyond it.
    for (size_t k = 0; k < m_curves.size(); ++k) {
        const std::vector<Sample>& s = m_curves[k]->samples;
        if (m_next[k] < s.size() && (!any || s[m_next[k]].utcMs < t)) {
            t = s[m_next[k]].utcMs;
            any = true;
        }
    }
    if (!any)
        return false;
    m_ms = t;
    bool offsetTaken = false;
    for (size_t k = 0; k < m_curves.size(); ++k) {
        const std::vector<Sample>& s = m_curves[k]->samples;
        m_at[k] = 0;
        // Several readings of one curve at one instant: the last of them is its latest.
        while (m_next[k] < s.size() && s[m_next[k]].utcMs == t) {
            if (!offsetTaken) {
                m_offset = s[m_next[k]].offset;
                offsetTaken = true;
            }
            m_at[k] = 1;
            ++m_next[k];
        }
    }
    return true;
}

const Sample* AlignedWalk::latest(size_t k) const
{
    // m_next counts the readings passed, so the one before it is the latest and 0 means there is
    // none yet.
    return m_next[k] == 0 ? nullptr : &m_curves[k]->samples[m_next[k] - 1];
}

Timeline::Timeline() = default;
Timeline::~Timeline() = default;

// The pointer stays good while other curves are added, because the vector holds owners and not the
// curves themselves.
Curve* Timeline::find(int id)
{
    for (auto& c : m_curves) {
        if (c->id == id)
            return c.get();
    }
    return nullptr;
}

const Curve* Timeline::curve(int id) const
{
    return const_cast<Timeline*>(this)->find(id);
}

std::vector<int> Timeline::ids() const
{
    std::vector<int> out;
    for (const auto& c : m_curves)
        out.push_back(c->id);
    return out;
}

std::vector<Curve> Timeline::snapshot(const std::vector<int>& ids) const
{
    std::vector<Curve> out;
    for (int id : ids) {
        // Unknown ids are skipped, so the result can be shorter than the list asked for.
        if (const Curve* c = curve(id))
            out.push_back(*c);
    }
    return out;
}

int Timeline::addSession(const QString& name, const QString& unit)
{
    auto c = std::make_unique<Curve>();
    // Ids only count up and are not reused, not even after clear; 0 stays free to mean no curve.
    c->id = m_nextId++;
    c->name = name;
    c->unit = unit;
    m_curves.push_back(std::move(c));
    return m_curves.back()->id;
}

int Timeline::addChannel(Operation op, int a, int b, QString* why)
{
    const Curve* ca = curve(a);
    // The integral has one source; letting it stand in for the second keeps the checks below the
    // same for all operations.
    const Curve* cb = op == Operation::Integral ? ca : curve(b);
    if (!ca || !cb) {
        if (why)
            *why = QStringLiteral("a source of the channel is not there");
        return 0;
    }
    const QString unit = derivedUnit(op, ca->unit, cb->unit, why);
    if (unit.isEmpty())
        return 0;
    auto c = std::make_unique<Curve>();
    c->id = m_nextId++;
    c->channel = true;
    c->operation = op;
    c->a = a;
    // A b passed along with an integral is dropped, so that it does not make the channel a
    // dependant of that curve.
    c->b = op == Operation::Integral ? 0 : b;
    c->unit = unit;
    c->name = op == Operation::Integral ? QStringLiteral("∫ %1 dt").arg(ca->name)
                                        : QStringLiteral("%1 %2 %3").arg(ca->name, operationSymbol(op), cb->name);
    const int id = c->id;
    m_curves.push_back(std::move(c));
    // Starting at the smallest time computes the whole history. The channel must already be in the
    // list, since update looks it up by id.
    update(id, std::numeric_limits<qint64>::min());
    return id;
}

void Timeline::remove(int id)
{
    std::vector<int> gone = {id};
    // Channels come after their sources: one pass in order finds every dependant.
    for (const auto& c : m_curves) {
        // gone grows during the pass: with channel 2 made from 1 and channel 3 from 2, removing 1
        // collects 1, 2 and 3.
        if (c->channel && (std::count(gone.begin(), gone.end(), c->a) || std::count(gone.begin(), gone.end(), c->b)))
            gone.push_back(c->id);
    }
    for (int g : gone) {
        m_curves.erase(std::remove_if(m_curves.begin(), m_curves.end(), [g](const auto& c) { return c->id == g; }),
                       m_curves.end());
    }
}

void Timeline::clear()
{
    m_curves.clear();
}

void Timeline::append(int id, const Sample& sample)
{
    append(id, std::vector<Sample>{sample});
}

void Timeline::append(int id, const std::vector<Sample>& samples)
{
    Curve* c = find(id);
    // Channels take no readings from outside; update alone fills them.
    if (!c || c->channel || samples.empty())
        return;
    const size_t before = c->samples.size();
    size_t from = before;
    qint64 fromMs = std::numeric_limits<qint64>::max();
    for (const Sample& s : samples) {
        // A clock set back gives a reading older than the last: it goes in at its place in time.
        auto at = c->samples.end();
        // Equal times go after those already there, so the last to arrive counts as the latest at
        // its instant.
        if (!c->samples.empty() && s.utcMs < c->samples.back().utcMs)
            at = std::upper_bound(c->samples.begin(), c->samples.end(), s.utcMs,
                                  [](qint64 t, const Sample& x) { return t < x.utcMs; });
        // Taken before the insert, which can invalidate the iterator. Adding 25 to readings at 10,
        // 20 and 30 gives index 2.
        from = std::min(from, size_t(at - c->samples.begin()));
        fromMs = std::min(fromMs, s.utcMs);
        c->samples.insert(at, s);
    }
    // Once for the whole batch, from the earliest place and time touched.
    changedFrom(id, from, fromMs);
}

void Timeline::changedFrom(int id, size_t index, qint64 fromMs)
{
    if (changed)
        changed(id, index);
    // Channels come after their sources, so those of channels are updated in turn.
    std::vector<int> dependants;
    // Only direct dependants; a channel's own are reached when its update calls back here. One
    // that uses the curve as both sources is listed once.
    for (const auto& c : m_curves) {
        if (c->channel && (c->a == id || c->b == id))
            dependants.push_back(c->id);
    }
    for (int d : dependants)
        update(d, fromMs);
}

// Recomputes a channel from the instant fromMs on: readings of the sources before it are as they were.
void Timeline::update(int id, qint64 fromMs)
{
    Curve* c = find(id);
    if (!c || !c->channel)
        return;
    const Curve* a = curve(c->a);
    std::vector<Sample>& out = c->samples;
    const size_t keep = firstAtOrAfter(out, fromMs);
    const size_t before = out.size();

    if (c->operation == Operation::Integral) {
        // One value per reading of the source: from the first reading that changed on, the sum
        // goes on from the value before it, the trapezoids taken from that reading on.
        const size_t from = std::min(firstAtOrAfter(a->samples, fromMs), std::min(before, a->samples.size()));
        out.resize(from);
        Statistics sum;
        double base = 0.0;
        if (from > 0) {
            const Sample& last = a->samples[from - 1];
            // Alone it adds no area; it is the left end of the trapezoid to the first recomputed
            // reading. base carries the total up to it, so 1.5 followed by an area of 0.5 gives
            // 2.0.
            sum.add(last.utcMs, last.value, last.valid);
            base = out.back().value;
        }
        for (size_t i = from; i < a->samples.size(); ++i) {
            const Sample& s = a->samples[i];
            sum.add(s.utcMs, s.value, s.valid);
            // Valid even where the source is not: across an overload the running total simply
            // stays level.
            out.push_back(Sample{s.utcMs, s.offset, base + sum.integral(), true});
        }
        if (from < before || out.size() != before)
            changedFrom(id, from, from < a->samples.size() ? a->samples[from].utcMs : fromMs);
        return;
    }

    const Curve* b = curve(c->b);
    out.erase(out.begin() + std::ptrdiff_t(keep), out.end());
    // With V at 0 and 10 and A at 5, nothing comes out at 0; at 5 the V of 0 is used, at 10 the A
    // of 5.
    AlignedWalk walk({a, b}, fromMs);
    while (walk.next()) {
        const Sample* x = walk.latest(0);
        const Sample* y = walk.latest(1);
        if (!x || !y)
            continue; // one of them has no reading yet
        double v = 0.0;
        switch (c->operation) {
        case Operation::Product:
            v = x->value * y->value;
            break;
        case Operation::Quotient:
            v = x->value / y->value;
            break;
        case Operation::Difference:
            v = x->value - y->value;
            break;
        case Operation::Integral:
            break;
        }
        // A division by zero leaves no finite number, and the check here marks that sample invalid
        // instead of leaving it out.
        out.push_back(Sample{walk.utcMs(), walk.offset(), v, x->valid && y->valid && std::isfinite(v)});
    }
    // Tells of a change if old values were replaced or dropped, or new ones added; otherwise the
    // dependants are spared the work.
    if (keep < before || out.size() > before)
        changedFrom(id, keep, fromMs);
}

} // namespace watch
