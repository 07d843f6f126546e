// SPDX-License-Identifier: MIT
// Several recordings on one time axis: their curves, the math channels computed from them (product,
// quotient, difference, running integral) with the unit derived from the sources', and the aligned
// walk that pairs every curve's latest reading at each instant. Plain logic, no widgets.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <memory>
#include <vector>


namespace watch {

// One reading of a curve, in the curve's unit.
struct Sample
{
    qint64 utcMs = 0;
    int offset = 0;     // seconds east of UTC at that instant
    double value = 0.0;
    bool valid = false; // false for an overload or a value that is no finite number
};

enum class Operation { Product, Quotient, Difference, Integral };

// The unit of a channel from its sources' units (base units: V, A, Ω, ...): V × A = W, V / A = Ω,
// a difference keeps the unit both share, the integral over time multiplies by hours (A → Ah,
// W → Wh). Empty, with why set, when the operation does not apply (a difference of two units).
// b is not used by the integral. A dimensionless result is "1".
QString derivedUnit(Operation op, const QString& a, const QString& b, QString* why = nullptr);

// The symbol of an operation as a channel's name shows it.
QString operationSymbol(Operation op);

struct Curve
{
    int id = 0;
    QString name; // the cable and function, or how a channel is made
    QString unit;
    bool channel = false;
    Operation operation = Operation::Product; // of a channel
    int a = 0;                                // a channel's sources; b is 0 for the integral
    int b = 0;
    std::vector<Sample> samples; // in time order
};

// Walks the instants at which any of the curves has a reading, oldest first; at each, every
// curve's latest reading at or before it. Never one from after the instant.
class AlignedWalk
{
public:
    // Starts at the first instant at or after fromMs.
    explicit AlignedWalk(std::vector<const Curve*> curves, qint64 fromMs = std::numeric_limits<qint64>::min());
    // Moves to the next instant; false at the end.
    bool next();
    qint64 utcMs() const { return m_ms; }
    // The offset of the reading at this instant (the first curve's that has one).
    int offset() const { return m_offset; }
    // Curve k's latest reading at this instant, null before its first.
    const Sample* latest(size_t k) const;
    // Whether curve k has a reading at exactly this instant.
    bool at(size_t k) const { return m_at[k] != 0; }
    // Readings of all curves at or after the start: a bound on the instants.
    qint64 remainingBound() const { return m_bound; }

private:
    std::vector<const Curve*> m_curves;
    std::vector<size_t> m_next; // first reading not yet passed
    std::vector<char> m_at;
    qint64 m_ms = 0;
    int m_offset = 0;
    qint64 m_bound = 0;
};

// The curves of a combined view: sessions fed with readings, channels kept up to date from them.
class Timeline
{
public:
    Timeline();
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A new curve of readings; its id (from 1 on).
    int addSession(const QString& name, const QString& unit);
    // A channel from curves a and b (b unused for the integral); 0 with why set when the units
    // do not allow it or a source is missing.
    int addChannel(Operation op, int a, int b, QString* why = nullptr);
    // Removes a curve and every channel made from it.
    void remove(int id);
    void clear();

    // Readings of a session. A reading older than the curve's last goes in at its place in time.
    void append(int id, const Sample& sample);
    void append(int id, const std::vector<Sample>& samples);

    const Curve* curve(int id) const;
    // Every curve, in the order they were added.
    std::vector<int> ids() const;
    // Copies of the curves, as they are now, for work that must not see later readings.
    std::vector<Curve> snapshot(const std::vector<int>& ids) const;

    // Told of every curve whose readings changed, and the first index that did (the old size
    // when readings were only added at the end).
    std::function<void(int id, size_t from)> changed;

private:
    Curve* find(int id);
    // Tells of a change and makes the channels from the curve again from that instant on.
    void changedFrom(int id, size_t index, qint64 fromMs);
    void update(int channel, qint64 fromMs);

    std::vector<std::unique_ptr<Curve>> m_curves; // a channel after its sources
    int m_nextId = 1;
};

} // namespace watch
