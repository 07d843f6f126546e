// SPDX-License-Identifier: MIT
// The curves of several recordings on one time axis: the unit algebra, the pairing of readings by
// time (never with a later one, whatever order they arrive in), and the channels.
#include "timeline.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using watch::Curve;
using watch::Operation;
using watch::Sample;
using watch::Timeline;

Q_DECLARE_METATYPE(watch::Operation)

namespace {

Sample at(qint64 ms, double value, bool valid = true)
{
    return Sample{ms, 3600, value, valid};
}

// "t:v t:v ..." with "t:-" for an overload.
std::vector<Sample> parseSamples(const QString& text)
{
    std::vector<Sample> out;
    for (const QString& item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        const bool valid = parts.at(1) != QLatin1String("-");
        out.push_back(at(parts.at(0).toLongLong(), valid ? parts.at(1).toDouble() : 0.0, valid));
    }
    return out;
}

QString format(const std::vector<Sample>& samples)
{
    QStringList items;
    for (const Sample& s : samples)
        items << QStringLiteral("%1:%2").arg(s.utcMs).arg(s.valid ? QString::number(s.value) : QStringLiteral("-"));
    return items.join(QLatin1Char(' '));
}

// The latest reading at or before ms, found the slow way.
const Sample* latestOf(const std::vector<Sample>& s, qint64 ms)
{
    const Sample* found = nullptr;
    for (const Sample& x : s) {
        if (x.utcMs <= ms)
            found = &x;
    }
    return found;
}

} // namespace

class TestTimeline : public QObject
{
    Q_OBJECT

private slots:
    void derivedUnits_data()
    {
        QTest::addColumn<Operation>("op");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("unit");
        QTest::newRow("V x A") << Operation::Product << "V" << "A" << "W";
        QTest::newRow("A x V") << Operation::Product << "A" << "V" << "W";
        QTest::newRow("A x Ω") << Operation::Product << "A" << "Ω" << "V";
        QTest::newRow("V x V") << Operation::Product << "V" << "V" << "V²";
        QTest::newRow("Hz x s") << Operation::Product << "Hz" << "s" << "1";
        QTest::newRow("℃ x A") << Operation::Product << "℃" << "A" << "A·℃";
        QTest::newRow("V / A") << Operation::Quotient << "V" << "A" << "Ω";
        QTest::newRow("V / Ω") << Operation::Quotient << "V" << "Ω" << "A";
        QTest::newRow("W / V") << Operation::Quotient << "W" << "V" << "A";
        QTest::newRow("A / V") << Operation::Quotient << "A" << "V" << "S";
        QTest::newRow("V / V") << Operation::Quotient << "V" << "V" << "1";
        QTest::newRow("℃ / Hz") << Operation::Quotient << "℃" << "Hz" << "s·℃";
        QTest::newRow("V / W") << Operation::Quotient << "V" << "W" << "1/A";
        QTest::newRow("% / (V A)") << Operation::Quotient << "%" << "W" << "%/(V·A)";
        QTest::newRow("V - V") << Operation::Difference << "V" << "V" << "V";
        QTest::newRow("W - V·A") << Operation::Difference << "W" << "V·A" << "W";
        QTest::newRow("V - A") << Operation::Difference << "V" << "A" << "";
        QTest::newRow("℃ - ℉") << Operation::Difference << "℃" << "℉" << "";
        QTest::newRow("∫ A") << Operation::Integral << "A" << "" << "Ah";
        QTest::newRow("∫ W") << Operation::Integral << "W" << "" << "Wh";
        QTest::newRow("∫ V") << Operation::Integral << "V" << "" << "V·h";
        QTest::newRow("∫ Ah") << Operation::Integral << "Ah" << "" << "A·h²";
        // Composed names read back: channels of channels keep their algebra.
        QTest::newRow("V·h / h") << Operation::Quotient << "V·h" << "h" << "V";
        QTest::newRow("A·h² / h") << Operation::Quotient << "A·h²" << "h" << "Ah";
        QTest::newRow("V² / W") << Operation::Quotient << "V²" << "W" << "Ω";
        QTest::newRow("1/A x W") << Operation::Product << "1/A" << "W" << "V";
        QTest::newRow("%/(V·A) x W") << Operation::Product << "%/(V·A)" << "W" << "%";
    }
    void derivedUnits()
    {
        QFETCH(Operation, op);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, unit);
        QString why;
        QCOMPARE(watch::derivedUnit(op, a, b, &why), unit);
        QCOMPARE(why.isEmpty(), !unit.isEmpty());
    }

    // The product channel of two interleaved recordings: a value at every instant either has a
    // reading, from both latest readings at that instant, none before both have one.
    void alignment_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("product");
        QTest::newRow("alternating") << "0:1 20:2 40:3" << "10:10 30:20 50:30" << "10:10 20:20 30:40 40:60 50:90";
        QTest::newRow("same instants") << "0:1 10:2 20:3" << "0:5 10:6 20:7" << "0:5 10:12 20:21";
        QTest::newRow("b starts late") << "0:1 10:2 20:3 30:4" << "25:10" << "25:30 30:40";
        QTest::newRow("b in a burst") << "0:2 100:3" << "10:1 11:2 12:3" << "10:2 11:4 12:6 100:9";
        QTest::newRow("a ends early") << "0:2" << "5:1 6:2 7:3" << "5:2 6:4 7:6";
        QTest::newRow("overload") << "0:1 10:- 20:3" << "5:10 15:20" << "5:10 10:- 15:- 20:60";
        QTest::newRow("two at one instant") << "0:1 10:2 10:4" << "10:10" << "10:40";
        QTest::newRow("b before a") << "50:2 60:3" << "0:1 10:7 40:5" << "50:10 60:15";
    }
    void alignment()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, product);
        Timeline t;
        const int ia = t.addSession("A", "V");
        const int ib = t.addSession("B", "A");
        t.append(ia, parseSamples(a));
        t.append(ib, parseSamples(b));
        const int p = t.addChannel(Operation::Product, ia, ib);
        QVERIFY(p > 0);
        QCOMPARE(format(t.curve(p)->samples), product);
        QCOMPARE(t.curve(p)->unit, QStringLiteral("W"));

        // The same readings arriving one by one, with the channel there from the start.
        Timeline live;
        const int la = live.addSession("A", "V");
        const int lb = live.addSession("B", "A");
        const int lp = live.addChannel(Operation::Product, la, lb);
        std::vector<std::pair<int, Sample>> arrivals;
        for (const Sample& s : parseSamples(a))
            arrivals.push_back({la, s});
        for (const Sample& s : parseSamples(b))
            arrivals.push_back({lb, s});
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const auto& x, const auto& y) { return x.second.utcMs < y.second.utcMs; });
        for (const auto& arrival : arrivals)
            live.append(arrival.first, arrival.second);
        QCOMPARE(format(live.curve(lp)->samples), product);
    }

    // Readings of two windows reach the view in any order: the channels come out as if every
    // reading had been there from the start, and no value uses a reading from after its instant.
    void arrivalOrderDoesNotMatter()
    {
        std::mt19937 random(23);
        for (int round = 0; round < 20; ++round) {
            std::vector<Sample> a, b;
            qint64 ta = 0, tb = 3;
            for (int i = 0; i < 40; ++i) {
                ta += 1 + qint64(random() % 30);
                tb += 1 + qint64(random() % 30);
                a.push_back(at(ta, double(random() % 100) / 10.0, random() % 10 != 0));
                b.push_back(at(tb, 1.0 + double(random() % 100) / 10.0, random() % 10 != 0));
            }
            Timeline t;
            const int ia = t.addSession("A", "V");
            const int ib = t.addSession("B", "A");
            const int product = t.addChannel(Operation::Product, ia, ib);
            const int quotient = t.addChannel(Operation::Quotient, ia, ib);
            const int difference = t.addChannel(Operation::Difference, ia, ia);
            const int energy = t.addChannel(Operation::Integral, product, 0);
            // Each recording in order, the two interleaved at random with a lag of either.
            size_t i = 0, j = 0;
            while (i < a.size() || j < b.size()) {
                if (j == b.size() || (i < a.size() && random() % 2))
                    t.append(ia, a[i++]);
                else
                    t.append(ib, b[j++]);
            }
            const std::vector<Sample>& p = t.curve(product)->samples;
            const std::vector<Sample>& q = t.curve(quotient)->samples;
            QCOMPARE(p.size(), q.size());
            for (size_t k = 0; k < p.size(); ++k) {
                if (k > 0)
                    QVERIFY(p[k].utcMs > p[k - 1].utcMs);
                const Sample* x = latestOf(a, p[k].utcMs);
                const Sample* y = latestOf(b, p[k].utcMs);
                QVERIFY(x && y);
                QCOMPARE(p[k].valid, x->valid && y->valid);
                if (p[k].valid) {
                    QCOMPARE(p[k].value, x->value * y->value);
                    QCOMPARE(q[k].value, x->value / y->value);
                }
            }
            // An instant for every reading from the first at which both have one.
            const qint64 start = std::max(a.front().utcMs, b.front().utcMs);
            size_t instants = 0;
            std::vector<qint64> all;
            for (const auto* s : {&a, &b})
                for (const Sample& x : *s)
                    all.push_back(x.utcMs);
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            instants = size_t(std::count_if(all.begin(), all.end(), [start](qint64 ms) { return ms >= start; }));
            QCOMPARE(p.size(), instants);
            QCOMPARE(t.curve(difference)->samples.size(), a.size());

            // The integral of the product, made again from each late reading on, equals one made at the end.
            Timeline whole;
            const int wa = whole.addSession("A", "V");
            const int wb = whole.addSession("B", "A");
            whole.append(wa, a);
            whole.append(wb, b);
            const int wp = whole.addChannel(Operation::Product, wa, wb);
            const int we = whole.addChannel(Operation::Integral, wp, 0);
            const std::vector<Sample>& e = t.curve(energy)->samples;
            const std::vector<Sample>& we2 = whole.curve(we)->samples;
            QCOMPARE(e.size(), we2.size());
            for (size_t k = 0; k < e.size(); ++k) {
                QCOMPARE(e[k].utcMs, we2[k].utcMs);
                QVERIFY(std::fabs(e[k].value - we2[k].value) <= 1e-12 * std::max(1.0, std::fabs(we2[k].value)));
            }
        }
    }

    // A 5.00 V source and a 2.000 A load read every half second for a minute.
    void powerAndCharge()
    {
        Timeline t;
        const int volts = t.addSession("SRC DCV", "V");
        const int amps = t.addSession("LOAD DCA", "A");
        const int watts = t.addChannel(Operation::Product, volts, amps);
        const int charge = t.addChannel(Operation::Integral, amps, 0);
        const int energy = t.addChannel(Operation::Integral, watts, 0);
        const int ohms = t.addChannel(Operation::Quotient, volts, amps);
        const qint64 t0 = 1790000000000;
        for (int i = 0; i <= 120; ++i) {
            t.append(volts, at(t0 + i * 500 + 120, 5.0));
            t.append(amps, at(t0 + i * 500, 2.0));
        }
        QCOMPARE(t.curve(watts)->unit, QStringLiteral("W"));
        QCOMPARE(t.curve(charge)->unit, QStringLiteral("Ah"));
        QCOMPARE(t.curve(energy)->unit, QStringLiteral("Wh"));
        QCOMPARE(t.curve(ohms)->unit, QStringLiteral("Ω"));
        QCOMPARE(t.curve(charge)->name, QStringLiteral("∫ LOAD DCA dt"));
        QCOMPARE(t.curve(watts)->name, QStringLiteral("SRC DCV × LOAD DCA"));
        for (const Sample& s : t.curve(watts)->samples)
            QCOMPARE(s.value, 10.0);
        QCOMPARE(t.curve(ohms)->samples.back().value, 2.5);
        // 60 s at 2 A: 33.3 mAh, within one reading's worth (2 A for half a second).
        const double oneReading = 2.0 * 0.5 / 3600.0;
        QVERIFY(std::fabs(t.curve(charge)->samples.back().value - 2.0 * 60 / 3600) <= oneReading);
        QCOMPARE(QString::number(t.curve(charge)->samples.back().value * 1000, 'f', 1), QStringLiteral("33.3"));
        QVERIFY(std::fabs(t.curve(energy)->samples.back().value - 10.0 * 60 / 3600) <= 10 * 0.5 / 3600);
    }

    // An overload adds no area and breaks the segment, as the statistics' integral does.
    void integralAcrossOverload()
    {
        Timeline t;
        const int amps = t.addSession("A", "A");
        const int charge = t.addChannel(Operation::Integral, amps, 0);
        t.append(amps, parseSamples("0:1 3600000:1 5400000:- 7200000:3 10800000:3"));
        QCOMPARE(format(t.curve(charge)->samples), QStringLiteral("0:0 3600000:1 5400000:1 7200000:1 10800000:4"));
    }

    void channelsNeedFittingSources()
    {
        Timeline t;
        const int v = t.addSession("V", "V");
        const int a = t.addSession("A", "A");
        QString why;
        QCOMPARE(t.addChannel(Operation::Difference, v, a, &why), 0);
        QVERIFY(why.contains("V") && why.contains("A"));
        QCOMPARE(t.addChannel(Operation::Product, v, 99, &why), 0);
        const int w = t.addChannel(Operation::Product, v, a);
        const int wh = t.addChannel(Operation::Integral, w, 0);
        const int ohm = t.addChannel(Operation::Quotient, v, a);
        // Removing a source takes every channel made from it, directly or not.
        t.remove(a);
        QCOMPARE(t.ids(), (std::vector<int>{v}));
        QVERIFY(!t.curve(w) && !t.curve(wh) && !t.curve(ohm));
        t.append(v, at(0, 1.0)); // nothing left that would use the removed curves
        QCOMPARE(t.curve(v)->samples.size(), size_t(1));
    }

    // The view learns which curve changed from where: the end for new readings, earlier for a
    // reading that belongs before the last.
    void changeNotices()
    {
        Timeline t;
        const int a = t.addSession("A", "V");
        const int b = t.addSession("B", "V");
        const int d = t.addChannel(Operation::Difference, a, b);
        std::vector<std::pair<int, size_t>> seen;
        t.changed = [&](int id, size_t from) { seen.push_back({id, from}); };
        t.append(a, parseSamples("0:5 20:6"));
        t.append(b, parseSamples("10:1"));
        QCOMPARE(format(t.curve(d)->samples), QStringLiteral("10:4 20:5"));
        seen.clear();
        t.append(b, at(15, 2.0)); // late: the channel's instant 20 is made again
        QCOMPARE(format(t.curve(d)->samples), QStringLiteral("10:4 15:3 20:4"));
        QCOMPARE(seen, (std::vector<std::pair<int, size_t>>{{b, 1}, {d, 1}}));
        seen.clear();
        t.append(a, at(5, 9.0)); // a clock set back: in at its place
        QCOMPARE(format(t.curve(a)->samples), QStringLiteral("0:5 5:9 20:6"));
        QCOMPARE(seen.front(), (std::pair<int, size_t>{a, 1}));
    }

    // The aligned walk: every instant once, every curve's latest reading at it.
    void alignedWalk()
    {
        Curve a, b, c;
        a.samples = parseSamples("0:1 10:2 30:3");
        b.samples = parseSamples("10:7 20:8");
        watch::AlignedWalk walk({&a, &b, &c});
        QStringList rows;
        while (walk.next()) {
            QStringList row{QString::number(walk.utcMs())};
            for (size_t k = 0; k < 3; ++k) {
                const Sample* s = walk.latest(k);
                row << (s ? QString::number(s->value) : QStringLiteral("_")) + (walk.at(k) ? "*" : "");
            }
            rows << row.join(QLatin1Char(' '));
        }
        QCOMPARE(rows, (QStringList{"0 1* _ _", "10 2* 7* _", "20 2 8* _", "30 3* 8 _"}));
        watch::AlignedWalk late({&a, &b}, 15);
        QVERIFY(late.next());
        QCOMPARE(late.utcMs(), qint64(20));
        QCOMPARE(late.latest(0)->value, 2.0);
        QCOMPARE(late.remainingBound(), qint64(2));
    }
};

QTEST_APPLESS_MAIN(TestTimeline)
#include "tst_timeline.moc"
