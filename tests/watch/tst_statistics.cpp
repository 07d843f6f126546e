// SPDX-License-Identifier: MIT
#include "statistics.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using watch::Statistics;

namespace {

// One call of Statistics::add(), kept so that the same readings can also go to reference().
struct Sample
{
    qint64 ms;
    double value;
    bool valid;
};

// The figures the slow way: two passes in long double, the integral segment by segment.
struct Reference
{
    long double mean = 0, sd = 0, integral = 0, min = 0, max = 0;
    qint64 count = 0;
};

// Needs at least two usable samples: the mean divides by their count and the standard deviation by
// the count less one.
Reference reference(const std::vector<Sample>& samples)
{
    Reference r;
    long double sum = 0;
    bool first = true;
    for (const Sample& s : samples) {
        if (!s.valid || !std::isfinite(s.value))
            continue;
        sum += s.value;
        ++r.count;
        // The flag is needed because min and max start at 0; without it the minimum of
        // all-positive values would stay 0.
        if (first || s.value < r.min)
            r.min = s.value;
        if (first || s.value > r.max)
            r.max = s.value;
        first = false;
    }
    // The mean has to be complete before the deviations from it can be summed, hence the second
    // pass.
    r.mean = sum / r.count;
    long double squares = 0;
    for (const Sample& s : samples) {
        if (s.valid && std::isfinite(s.value))
            squares += (s.value - r.mean) * (s.value - r.mean);
    }
    // The sample standard deviation, divided by n − 1: for 2 and 4 the squares add up to 2, giving
    // √(2 / 1) = 1.414.
    r.sd = std::sqrt(squares / (r.count - 1));
    // Trapezoids between direct neighbours, in value × hours (3600000 ms to the hour). A bad
    // sample takes away the segments on both sides of it; its good neighbours are not joined
    // across it.
    for (size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (a.valid && b.valid && std::isfinite(a.value) && std::isfinite(b.value))
            r.integral += (long double)(b.ms - a.ms) / 3600000.0L * (a.value + b.value) / 2;
    }
    return r;
}

void expectClose(long double actual, long double expected, long double relative)
{
    // The floor keeps the division defined when the expected figure is 0; in that case only
    // practically exact agreement passes.
    const long double scale = std::max(std::fabs(expected), 1e-300L);
    // QFAIL leaves only this helper. The test is marked as failed, but its later lines still run.
    if (std::fabs(actual - expected) / scale > relative)
        QFAIL(qPrintable(QStringLiteral("%1 differs from %2").arg(double(actual), 0, 'g', 17).arg(double(expected), 0, 'g', 17)));
}

// Adds the samples from "from" up to but not including "to", so two calls that share an index
// split a list without overlap. The default end is cut down to the size of the list.
void feed(Statistics& s, const std::vector<Sample>& samples, size_t from = 0, size_t to = size_t(-1))
{
    to = std::min(to, samples.size());
    for (size_t i = from; i < to; ++i)
        s.add(samples[i].ms, samples[i].value, samples[i].valid);
}

} // namespace

// Long random series are checked against reference(), short ones against figures worked out by
// hand.
class TestStatistics : public QObject
{
    Q_OBJECT

private slots:
    // A million readings far from zero: a sum of squares would lose every digit of the spread.
    void largeOffsetAgainstTwoPass()
    {
        std::mt19937_64 random(7);
        std::normal_distribution<double> noise(0.0, 0.01);
        std::vector<Sample> samples;
        samples.reserve(1000000);
        // The squares are near 1e12 while the variance is near 1e-4. That is 16 decimal digits
        // apart, about all that a double holds.
        for (int i = 0; i < 1000000; ++i)
            samples.push_back({1700000000000LL + i * 125LL, 1e6 + noise(random), true});
        Statistics s;
        feed(s, samples);
        const Reference r = reference(samples);
        QCOMPARE(s.count(), r.count);
        expectClose(s.mean(), r.mean, 1e-9);
        expectClose(s.standardDeviation(), r.sd, 1e-9);
        expectClose(s.integral(), r.integral, 1e-9);
        // Compared exactly, as an extreme is one of the values fed in and no arithmetic has
        // touched it.
        QCOMPARE(s.minimum(), double(r.min));
        QCOMPARE(s.maximum(), double(r.max));
    }

    void overloadsAndNonNumbersStayOut()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // 1 A for an hour, an overload, 3 A for an hour: the overload breaks the segment.
        const std::vector<Sample> samples = {
            {0, 1.0, true},          {3600000, 1.0, true}, {3700000, 99.0, false}, {3800000, 3.0, true},
            {7400000, 3.0, true},    {7500000, nan, true}, {7600000, -inf, true},  {7700000, 0.5, true},
        };
        Statistics s;
        feed(s, samples);
        const Reference r = reference(samples);
        // Eight samples less one overload, one NaN and one infinity leave five.
        QCOMPARE(s.count(), qint64(5));
        QCOMPARE(s.overloads(), qint64(1));
        QCOMPARE(s.nonNumbers(), qint64(2));
        // 1 A × 1 h + 3 A × 1 h = 4 Ah. The last reading adds nothing, because the one before it
        // is not a number.
        QCOMPARE(s.integral(), 4.0);
        QCOMPARE(s.minimum(), 0.5);
        QCOMPARE(s.minimumMs(), qint64(7700000));
        QCOMPARE(s.maximum(), 3.0);
        QCOMPARE(s.maximumMs(), qint64(3800000)); // the first time it was reached
        expectClose(s.mean(), r.mean, 1e-12);
        expectClose(s.standardDeviation(), r.sd, 1e-12);
    }

    void integralOfConstantCurrent()
    {
        Statistics s;
        // 481 readings enclose 480 steps of 125 ms, which is exactly 60 s; 2 A over 1/60 h is
        // 0.0333 Ah.
        for (int i = 0; i <= 60 * 8; ++i)
            s.add(i * 125, 2.0, true);
        QVERIFY(std::fabs(s.integral() - 2.0 / 60.0) < 1e-15); // 33.33 mAh
        QVERIFY(s.text(QStringLiteral("A")).contains(QStringLiteral("Integral: 0.0333333333333 Ah")));
        // Volts get no integral line, although the integral itself is kept whatever the unit.
        QVERIFY(!s.text(QStringLiteral("V")).contains(QStringLiteral("Integral")));
    }

    // A gap takes no area, but leaves the moments alone.
    void gapBreaksTheIntegralOnly()
    {
        Statistics s;
        s.add(0, 1.0, true);
        s.add(3600000, 1.0, true);
        // Without this call the hour between 1 A and 3 A would add a trapezoid of 2 Ah, and the
        // integral would be 6 instead of 4.
        s.gap();
        s.add(7200000, 3.0, true);
        s.add(10800000, 3.0, true);
        QCOMPARE(s.integral(), 4.0);
        QCOMPARE(s.count(), qint64(4));
        QCOMPARE(s.mean(), 2.0);
    }

    // Two ranges merged give the figures of the whole, the segment across the seam included,
    // and a seam at an overload adds no area.
    void mergeEqualsWhole_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("overloadAt");
        // "split" is the index of the first reading in the second range; an overloadAt of −1
        // matches no index, so all readings are valid.
        QTest::newRow("middle") << 5000 << -1;
        QTest::newRow("first empty") << 0 << -1;
        QTest::newRow("second empty") << 10000 << -1;
        QTest::newRow("one reading first") << 1 << -1;
        // Reading 4999 is the last of the first range. The merge has to know that it was an
        // overload and not join the last good reading to the second range.
        QTest::newRow("overload ends the first") << 5000 << 4999;
        QTest::newRow("overload starts the second") << 5000 << 5000;
    }
    void mergeEqualsWhole()
    {
        QFETCH(int, split);
        QFETCH(int, overloadAt);
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<Sample> samples;
        for (int i = 0; i < 10000; ++i)
            samples.push_back({i * 1000LL, 230.0 + noise(random), i != overloadAt});
        Statistics whole, first, second;
        feed(whole, samples);
        feed(first, samples, 0, size_t(split));
        feed(second, samples, size_t(split));
        // The order matters: the segment across the seam runs from the last reading of "first" to
        // the first one of "second", so the earlier range takes in the later one.
        first.merge(second);
        const Reference r = reference(samples);
        QCOMPARE(first.count(), whole.count());
        QCOMPARE(first.overloads(), whole.overloads());
        QCOMPARE(first.minimum(), whole.minimum());
        QCOMPARE(first.minimumMs(), whole.minimumMs());
        QCOMPARE(first.maximum(), whole.maximum());
        // Merging rounds differently from adding one by one, so these three are held to the
        // reference within a tolerance, while counts and extremes must match exactly.
        expectClose(first.mean(), r.mean, 1e-12);
        expectClose(first.standardDeviation(), r.sd, 1e-9);
        expectClose(first.integral(), r.integral, 1e-12);
    }

    // The extremes keep the clock's offset of their reading, also across a merge.
    void extremesKeepTheirOffsets()
    {
        Statistics first, second;
        first.add(1000, 2.0, true, 3600);
        first.add(2000, 4.0, true, 7200);
        second.add(3000, 1.0, true, -3600);
        second.add(4000, 5.0, true, 19800);
        QCOMPARE(first.minimumOffset(), 3600);
        QCOMPARE(first.maximumOffset(), 7200);
        // Both extremes now come from "second", 1.0 and 5.0, and their offsets must move along
        // with the values and times.
        first.merge(second);
        QCOMPARE(first.minimumMs(), qint64(3000));
        QCOMPARE(first.minimumOffset(), -3600);
        QCOMPARE(first.maximumOffset(), 19800);
        Statistics empty;
        // An empty range has no extremes to compare with and must take over those of the other,
        // offsets included.
        empty.merge(second);
        QCOMPARE(empty.maximumOffset(), 19800);
    }

    void summaryLine()
    {
        Statistics s;
        QCOMPARE(s.line(QStringLiteral("A")), QStringLiteral("(0 readings)"));
        // An overload is counted but is not a reading, so the line still has no figures to show.
        s.add(0, 0.0, false);
        QCOMPARE(s.line(QStringLiteral("A")), QStringLiteral("(0 readings, 1 overload)"));
        // 3600000 ms is 01:00 UTC, shown as 02:00 at +01:00. The next reading, 02:00 UTC, is shown
        // as 01:30 at −00:30: each extreme uses the offset of its own reading.
        s.add(3600000, 1.0, true, 3600);
        s.add(7200000, 3.0, true, -1800);
        s.add(7300000, std::nan(""), true);
        s.add(7400000, 0.0, false);
        // The integral is the one hour between 1 A and 3 A at their average of 2 A. The non-number
        // and the overload after it add no area.
        QCOMPARE(s.line(QStringLiteral("A")),
                 QStringLiteral("min 1 at 1970-01-01T02:00:00.000+01:00, max 3 at 1970-01-01T01:30:00.000-00:30, "
                                "mean 2, sd 1.41421356237, integral 2 Ah (2 readings, 2 overloads, 1 non-number)"));
        QVERIFY(!s.line(QStringLiteral("V")).contains(QLatin1String("integral")));
        // With one reading, n − 1 is zero; the deviation is given as 0 and not as the result of a
        // division by zero. The count takes the singular.
        Statistics one;
        one.add(0, 2.0, true);
        QCOMPARE(one.line(QStringLiteral("V")),
                 QStringLiteral("min 2 at 1970-01-01T00:00:00.000+00:00, max 2 at 1970-01-01T00:00:00.000+00:00, "
                                "mean 2, sd 0 (1 reading)"));
    }

    void textLines()
    {
        Statistics s;
        // Without readings the minimum, maximum, mean and deviation are left out altogether and
        // not printed as zeros.
        QCOMPARE(s.text(QStringLiteral("V")), QStringLiteral("Count: 0\nOverloads: 0\nNon-numbers: 0\n"));
        s.add(1000, 2.0, true);
        s.add(2000, 4.0, true);
        s.add(3000, 0.0, false);
        // The readings were added without an offset, so the +01:00 comes from the argument: 1000
        // ms is shown as 01:00:01.
        QCOMPARE(s.text(QStringLiteral("V"), 3600),
                 QStringLiteral("Count: 2\n"
                                "Minimum: 2 V at 1970-01-01T01:00:01.000+01:00\n"
                                "Maximum: 4 V at 1970-01-01T01:00:02.000+01:00\n"
                                "Mean: 3 V\n"
                                "Standard deviation: 1.41421356237 V\n"
                                "Overloads: 1\n"
                                "Non-numbers: 0\n"));
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
