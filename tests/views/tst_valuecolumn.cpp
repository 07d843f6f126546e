// SPDX-License-Identifier: MIT
// The chart's value column and its block extremes against a plain scan of the values: extremes of
// random ranges and the rows they fall on, where a run of values leaves a band, joins of columns;
// and the curve drawn from the block extremes against the polyline through every point, pixel for
// pixel, for random data in random chart sizes, point counts and zoomed ranges.
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "chartfixture.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "packedreadings.h"
#include "valuecolumn.h"

using namespace chartfixture;

namespace {

// Values a meter and line noise give: walks, plateaus, spikes, NaN, infinities and signed zeros.
std::vector<double> randomValues(QRandomGenerator& rng, int n, bool specials)
{
    std::vector<double> v(static_cast<size_t>(n));
    double walk = 0.0;
    for (int i = 0; i < n; ++i) {
        const int kind = int(rng.bounded(100));
        if (specials && kind == 0)
            v[size_t(i)] = std::numeric_limits<double>::quiet_NaN();
        else if (specials && kind == 1)
            v[size_t(i)] = rng.bounded(2) ? qInf() : -qInf();
        else if (specials && kind == 2)
            v[size_t(i)] = rng.bounded(2) ? 0.0 : -0.0;
        else if (kind < 30 && i > 0)
            v[size_t(i)] = v[size_t(i - 1)]; // a plateau
        else if (kind < 33)
            v[size_t(i)] = (rng.generateDouble() - 0.5) * 1e4; // a spike
        else
            v[size_t(i)] = (walk += rng.generateDouble() - 0.5);
    }
    return v;
}

ValueColumn::Extremes scan(const std::vector<double>& v, int from, int to)
{
    ValueColumn::Extremes e;
    for (int i = from; i <= to; ++i)
        e.add(v[size_t(i)]);
    return e;
}

// Equal, a zero of either sign being the same value (the chart places both on the same row).
bool sameValue(double a, double b)
{
    return a == b || (a != a && b != b);
}

} // namespace

class TestValueColumn : public QObject
{
    Q_OBJECT
private slots:
    void extremesAndBandsMatchAScan_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("specials");
        QTest::newRow("one value") << 1 << false;
        QTest::newRow("less than a block") << 31 << true;
        QTest::newRow("a few blocks") << 1000 << true;
        QTest::newRow("levels up, no NaN") << 300000 << false;
        QTest::newRow("levels up, with NaN and infinities") << 300000 << true;
    }
    void extremesAndBandsMatchAScan()
    {
        QFETCH(int, count);
        QFETCH(bool, specials);
        QRandomGenerator rng(quint32(count * 3 + specials));
        const std::vector<double> v = randomValues(rng, count, specials);
        ValueColumn column;
        for (double x : v)
            column.append(x);
        QCOMPARE(column.size(), count);
        for (int q = 0; q < 3000; ++q) {
            // Short and long ranges, on and off block edges.
            int from = int(rng.bounded(count));
            int length = q % 3 == 0 ? int(rng.bounded(std::min(count, 70))) : int(rng.bounded(count));
            if (q % 5 == 0)
                from &= ~31;
            const int to = std::min(count - 1, from + length);
            const ValueColumn::Extremes e = column.extremes(from, to);
            const ValueColumn::Extremes s = scan(v, from, to);
            QVERIFY2(sameValue(e.lo, s.lo) && sameValue(e.hi, s.hi) && e.nan == s.nan,
                     qPrintable(QString("%1..%2: %3 %4 / %5 %6").arg(from).arg(to).arg(e.lo).arg(e.hi).arg(s.lo).arg(s.hi)));
            double lo = 7, hi = 7;
            QCOMPARE(column.valueRange(from, to, lo, hi), !s.nan && s.any());

            // A band of rows as the chart asks: the row of a value, as a 1-pixel column sees it.
            const double scale = std::pow(10.0, rng.bounded(6) - 2.0) * (rng.bounded(2) ? 1 : -1);
            const double zero = rng.generateDouble() * 400;
            auto rowOf = [scale, zero](double x) {
                const double r = zero - scale * x;
                return r != r ? 0 : r >= 1e6 ? 1000000 : r <= -1e6 ? -1000000 : int(r);
            };
            const int target = rowOf(v[size_t(rng.bounded(count))]);
            auto onRow = [&rowOf, target](double x) { return rowOf(x) == target; };
            int first = from;
            while (first <= to && onRow(v[size_t(first)]))
                ++first;
            int last = to;
            while (last >= from && onRow(v[size_t(last)]))
                --last;
            QCOMPARE(column.firstNotOn(from, to, onRow), first);
            QCOMPARE(column.lastNotOn(from, to, onRow), last);

            // The rows of the extremes, as a pixel column of the chart needs them.
            int top = 7, bottom = 7;
            QCOMPARE(column.rowRange(from, to, rowOf, top, bottom), !s.nan && s.any());
            if (!s.nan) {
                const int a = rowOf(s.lo), b = rowOf(s.hi);
                QVERIFY2(top == std::min(a, b) && bottom == std::max(a, b),
                         qPrintable(QString("%1..%2: rows %3..%4, not %5..%6")
                                        .arg(from).arg(to).arg(top).arg(bottom).arg(std::min(a, b)).arg(std::max(a, b))));
            }
        }
    }

    // A flat scale puts every number on one row and an infinity on row 0, as the chart's rows do
    // when its span is infinite: a block whose extremes are infinities says nothing of the rows of
    // the numbers between them, so the edge of the range is read.
    void rowsBetweenInfinities()
    {
        ValueColumn column;
        column.append(-qInf());
        column.append(qInf());
        for (int i = 2; i < 32; ++i)
            column.append(1.0);
        for (int i = 0; i < 32; ++i)
            column.append(qInf());
        auto rowOf = [](double x) {
            const double r = 200.0 - 0.0 * x;
            return r != r ? 0 : int(r);
        };
        int top = -1, bottom = -1;
        QVERIFY(column.rowRange(29, 63, rowOf, top, bottom));
        QCOMPARE(top, 0);
        QCOMPARE(bottom, 200);
    }

    // A column joined from two reads as one appended in one go, on a chunk boundary and off it;
    // also when only the part taken over holds a NaN.
    void joinedColumnsMatch_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("nanBefore");
        QTest::newRow("one chunk, then more") << ValueColumn::chunkSize << true;
        QTest::newRow("three chunks, then a few") << 3 * ValueColumn::chunkSize << true;
        QTest::newRow("off the boundary") << 70000 << true;
        QTest::newRow("a NaN only after a chunk boundary") << ValueColumn::chunkSize << false;
        QTest::newRow("a NaN only after the boundary") << 70000 << false;
    }
    void joinedColumnsMatch()
    {
        QFETCH(int, first);
        QFETCH(bool, nanBefore);
        QRandomGenerator rng(static_cast<quint32>(first));
        const int n = first + 250000;
        std::vector<double> v = randomValues(rng, nanBefore ? n : first, nanBefore);
        if (!nanBefore) {
            const std::vector<double> after = randomValues(rng, n - first, true);
            v.insert(v.end(), after.begin(), after.end());
        }
        ValueColumn a, b, whole;
        for (int i = 0; i < n; ++i) {
            whole.append(v[size_t(i)]);
            (i < first ? a : b).append(v[size_t(i)]);
        }
        a.take(b);
        QCOMPARE(a.size(), n);
        QCOMPARE(b.size(), 0);
        for (int q = 0; q < 2000; ++q) {
            const int from = int(rng.bounded(n));
            const int to = std::min(n - 1, from + int(rng.bounded(n)));
            const ValueColumn::Extremes x = a.extremes(from, to), y = whole.extremes(from, to);
            QVERIFY(sameValue(x.lo, y.lo) && sameValue(x.hi, y.hi) && x.nan == y.nan);
        }
        // It goes on growing as any column.
        a.append(-1e300);
        QCOMPARE(a.extremes(n, n).lo, -1e300);
        QCOMPARE(a.extremes(0, n).lo, std::min(whole.extremes(0, n - 1).lo, -1e300));
    }

    // The curve from the block extremes and the polyline through every point give the same pixels,
    // for random sizes, point counts and data, whole and zoomed, and for a line that shows a
    // stretch of a table's rows starting part-way into them.
    void curveFromBlocksIsPixelIdentical()
    {
        QRandomGenerator rng(20270103);
        const QList<TableColumn*> columns{new TableColumn("No.", 1),   new TableColumn("Date/Time", 3),
                                          new TableColumn("Function", 3), new TableColumn("Range", 2),
                                          new TableColumn("Value", 2), new TableColumn("Unit", 2)};
        for (int round = 0; round < 14; ++round) {
            const QSize size(90 + int(rng.bounded(1100)), 90 + int(rng.bounded(400)));
            const int n = round < 4 ? 1 + int(rng.bounded(3000)) : 2000 + int(rng.bounded(150000));
            const std::vector<double> v = randomValues(rng, n, round % 3 == 0);
            const int skip = round % 2 ? int(rng.bounded(5000)) : 0; // table rows before the chart's
            DataModel model(columns);
            DMMChart chart;
            chart.resize(size);
            chart.setPrefixScaling(round % 4 == 1);
            for (int i = 0; i < skip + n; ++i) {
                auto* d = new DmmData;
                d->setValue(i < skip ? 1e9 : v[size_t(i - skip)]);
                model.appendRecord(d);
            }
            chart.addRows(model.records(), skip, n);
            const QString what = QString("round %1: %2x%3, %4 points from row %5")
                                     .arg(round).arg(size.width()).arg(size.height()).arg(n).arg(skip);
            const QImage fromBlocks = render(chart);
            chart.setCurveDecimation(false);
            const QImage full = render(chart);
            QVERIFY2(fromBlocks == full, qPrintable(what));
            const QRect plot = chart.plotRect();
            if (plot.width() < 40 || n < 10)
                continue;
            // A random zoom, right and down.
            const int x0 = int(rng.bounded(plot.width() / 2));
            const int x1 = x0 + 5 + int(rng.bounded(plot.width() - x0 - 5));
            drag(chart, plot.topLeft() + QPoint(x0, 1), plot.topLeft() + QPoint(x1, plot.height() - 1));
            const QImage zoomedFull = render(chart);
            chart.setCurveDecimation(true);
            QVERIFY2(render(chart) == zoomedFull, qPrintable(what + " zoomed"));
        }
        qDeleteAll(columns);
    }
};

QTEST_MAIN(TestValueColumn)
#include "tst_valuecolumn.moc"
