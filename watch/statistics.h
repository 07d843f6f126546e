// SPDX-License-Identifier: MIT
// Running figures over a stream of readings: count, extremes with their times, mean and standard
// deviation, and the integral over time.
#pragma once

#include <QString>
#include <QtGlobal>

namespace watch {

class Statistics
{
public:
    // A reading in its base unit. valid false is an overload; a valid reading whose value is no
    // finite number counts as a non-number. Neither enters the figures, and both break the
    // integral's segment. utcOffset: the clock's offset at the reading (seconds east), kept with
    // the extremes' times.
    void add(qint64 utcMs, double value, bool valid, int utcOffset = 0);
    // A pause in this stream's readings (the meter measured something else meanwhile): the
    // integral takes no area across it.
    void gap() { m_tailOpen = false; }
    // Takes in the figures of a range that follows this one (Chan's formula for the moments).
    void merge(const Statistics& later);

    qint64 count() const { return m_count; }
    qint64 overloads() const { return m_overloads; }
    qint64 nonNumbers() const { return m_nonNumbers; }
    double minimum() const { return m_min; }
    qint64 minimumMs() const { return m_minMs; }
    int minimumOffset() const { return m_minOffset; }
    double maximum() const { return m_max; }
    qint64 maximumMs() const { return m_maxMs; }
    int maximumOffset() const { return m_maxOffset; }
    double mean() const { return m_shift + m_mean; }
    // The sample standard deviation (n - 1), as spreadsheets' STDEV; 0 below two readings.
    double standardDeviation() const;
    // Trapezoids between consecutive valid readings, in base unit times hours (A -> Ah, W -> Wh).
    double integral() const { return m_integral; }

    // Whether the integral of this base unit means something to a user.
    static bool integralMeaningful(const QString& baseUnit);
    // The figures as plain text lines, times at the given UTC offset (seconds east).
    QString text(const QString& baseUnit, int utcOffset = 0) const;
    // The figures in one line, as a summary gives them, each extreme's time at its own reading's
    // offset: "min 2.9 at TIME, max 4.2 at TIME, mean 3.5, sd 0.3, integral 0.2 Ah (120 readings,
    // 2 overloads, 1 non-number)"; the integral only where it means something.
    QString line(const QString& baseUnit) const;

private:
    qint64 m_count = 0;
    qint64 m_overloads = 0;
    qint64 m_nonNumbers = 0;
    double m_min = 0.0;
    qint64 m_minMs = 0;
    int m_minOffset = 0;
    double m_max = 0.0;
    qint64 m_maxMs = 0;
    int m_maxOffset = 0;
    double m_shift = 0.0; // the first valid reading; the moments below are of value - m_shift
    double m_mean = 0.0;
    double m_m2 = 0.0; // sum of squared deviations from the mean
    double m_integral = 0.0;

    // The ends of the stream, so that a merge can join the segment across the seam.
    bool m_any = false;
    bool m_headOpen = false; // the first reading was valid
    qint64 m_headMs = 0;
    double m_headValue = 0.0;
    bool m_tailOpen = false; // the last reading was valid
    qint64 m_tailMs = 0;
    double m_tailValue = 0.0;
};

} // namespace watch
