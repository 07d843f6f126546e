// SPDX-License-Identifier: MIT
#include "rule.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <random>

using watch::Rule;
using watch::RuleWatch;

// Lets the data table store a Rule::Kind in its "kind" column and QTEST read it back. The macro
// specialises a Qt template, so it has to stay outside the namespaces.
Q_DECLARE_METATYPE(Rule::Kind)

namespace {

// A reading every 125 ms, as a meter sends eight a second.
constexpr qint64 step = 125;
const QString volt = QStringLiteral("V");

// The times of the events a watch reported, in the order they came, so the list sizes are the
// number of fires and clears.
struct Run
{
    QList<qint64> fired;
    QList<qint64> cleared;
};

// Runs one rule over a made-up signal and collects its events. Both ends are fed: 60000 ms gives
// 481 readings, at 0, 125 and so on up to 60000. All of them are valid and in volts, so only rules
// in V make sense here.
Run watchShape(const QString& ruleText, qint64 durationMs, const std::function<double(qint64)>& shape)
{
    QString error;
    const std::optional<Rule> rule = Rule::parse(ruleText, &error);
    // A rule that does not parse is a mistake in the test table, so the run is aborted. QVERIFY is
    // no choice here, because it returns without a value and this function has to return a Run.
    if (!rule)
        qFatal("%s", qPrintable(error));
    RuleWatch watch(*rule);
    Run run;
    for (qint64 t = 0; t <= durationMs; t += step) {
        // Most readings cause no event and return nothing. The time kept is the one in the event,
        // not t, so the expected times also check how events are stamped.
        if (const auto e = watch.feed(t, shape(t), volt, true))
            (e->kind == RuleWatch::Event::Kind::Fired ? run.fired : run.cleared) << e->utcMs;
    }
    return run;
}

} // namespace

// Parsing is checked from tables, where a slot ending in _data supplies the rows for the slot of
// the same name. The watch is then fed whole signals, and single readings where one exact step
// matters.
class TestRule : public QObject
{
    Q_OBJECT

private slots:
    void parseGood_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rule::Kind>("kind");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("holdMs");
        QTest::addColumn<double>("hysteresis");
        // With a single threshold, low and high are both set to it. No hysteresis is given, so it
        // is 1% of the threshold: 0.01 × 3.0 = 0.03.
        QTest::newRow("below with hold") << "below 3.0 V for 5s" << Rule::Kind::Below << 3.0 << 3.0 << "V"
                                         << qint64(5000) << 0.03;
        QTest::newRow("above, no hold") << "above 1.5 A" << Rule::Kind::Above << 1.5 << 1.5 << "A" << qint64(0)
                                        << 0.015;
        // For a band the default is 1% of its width, not of its ends: 0.01 × (5.25 − 4.75) =
        // 0.005.
        QTest::newRow("outside band") << "outside 4.75..5.25 V for 2s" << Rule::Kind::Outside << 4.75 << 5.25
                                      << "V" << qint64(2000) << 0.005;
        QTest::newRow("inside band") << "inside 4.75..5.25 V" << Rule::Kind::Inside << 4.75 << 5.25 << "V"
                                     << qint64(0) << 0.005;
        // Values are stored in the base unit: 3000 mV becomes 3.0 with unit V, and the default
        // hysteresis follows from the scaled value.
        QTest::newRow("prefix") << "below 3000 mV" << Rule::Kind::Below << 3.0 << 3.0 << "V" << qint64(0) << 0.03;
        // Keywords may be in capitals, the unit may touch the number, and a capital K is read as
        // kilo: 4.7 × 1000 = 4700, of which 1% is 47.
        QTest::newRow("kilo-ohm, glued") << "ABOVE 4.7KΩ for 250ms" << Rule::Kind::Above << 4700.0 << 4700.0
                                         << "Ω" << qint64(250) << 47.0;
        // Each end may have a prefix of its own; 4750 mV and 5.25 V are scaled before they are put
        // together.
        QTest::newRow("band ends with units") << "outside 4750 mV .. 5.25 V" << Rule::Kind::Outside << 4.75
                                              << 5.25 << "V" << qint64(0) << 0.005;
        // A percentage refers to the threshold: 2% of 3 V is 0.06 V.
        QTest::newRow("hysteresis percent") << "below 3 V hysteresis 2%" << Rule::Kind::Below << 3.0 << 3.0
                                            << "V" << qint64(0) << 0.06;
        // The hysteresis may come before the hold. An absolute one is scaled like a threshold, 50
        // mA to 0.05, and "m" after a duration means minutes: 1.5 × 60000 = 90000 ms.
        QTest::newRow("hysteresis absolute, then hold")
            << "inside 1..2 A hysteresis 50 mA for 1.5m" << Rule::Kind::Inside << 1.0 << 2.0 << "A"
            << qint64(90000) << 0.05;
        // The default is taken from the size of the threshold, so −10 gives 0.1 and not −0.1; a
        // negative hysteresis would clear on the wrong side.
        QTest::newRow("hours, negative threshold") << "below -10 ℃ for 2h" << Rule::Kind::Below << -10.0 << -10.0
                                                   << "℃" << qint64(7200000) << 0.1;
        // 1% of zero is zero, so this rule has no hysteresis at all unless one is written out.
        QTest::newRow("zero threshold") << "above 0 V" << Rule::Kind::Above << 0.0 << 0.0 << "V" << qint64(0)
                                        << 0.0;
        QTest::newRow("exponent") << "above 1e-3 A" << Rule::Kind::Above << 0.001 << 0.001 << "A" << qint64(0)
                                  << 0.00001;
    }
    void parseGood()
    {
        QFETCH(QString, text);
        QString error;
        const std::optional<Rule> rule = Rule::parse(text, &error);
        QVERIFY2(rule, qPrintable(error));
        QTEST(rule->kind, "kind");
        QTEST(rule->low, "low");
        QTEST(rule->high, "high");
        QTEST(rule->unit, "unit");
        QTEST(rule->holdMs, "holdMs");
        QFETCH(double, hysteresis);
        // The hysteresis is often a product and may be off in its last digits. The tolerance is
        // 1e-12 up to a hysteresis of 1 and grows with it above that, to 4.7e-11 for 47.
        QVERIFY2(std::fabs(rule->hysteresis - hysteresis) <= 1e-12 * std::max(1.0, hysteresis),
                 qPrintable(QString::number(rule->hysteresis, 'g', 17)));
        // The text a rule gives reads back as the same rule.
        const std::optional<Rule> again = Rule::parse(rule->text(), &error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(again->kind, rule->kind);
        QCOMPARE(again->low, rule->low);
        QCOMPARE(again->high, rule->high);
        QCOMPARE(again->unit, rule->unit);
        QCOMPARE(again->holdMs, rule->holdMs);
        // The text has to carry a hysteresis that is not the default: if "2%" of 3 V were left
        // out, the rule would read back with 0.03 instead of 0.06.
        QCOMPARE(again->hysteresis, rule->hysteresis);
    }

    // The messages are compared word for word, so a new wording in the parser means a new row
    // here. Many of them quote the last word that was understood, to show where the rule went
    // wrong.
    void parseBad_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "  " << "a rule starts with below, above, outside or inside";
        QTest::newRow("unknown kind") << "under 3 V" << "unknown rule 'under': expected below, above, outside or inside";
        QTest::newRow("no number") << "below V" << "expected a number after 'below'";
        QTest::newRow("nothing after") << "above" << "expected a number after 'above'";
        QTest::newRow("no unit") << "below 3.0" << "expected a unit after '3.0'";
        // "for" is a keyword and is not taken for a unit, so the complaint is about the missing
        // unit and not about "5s".
        QTest::newRow("keyword for unit") << "below 3.0 for 5s" << "expected a unit after '3.0'";
        // The V is accepted as the lower end's own unit, which is why the dots are expected after
        // it and not after the number.
        QTest::newRow("band without dots") << "outside 4.75 V" << "expected '..' after 'V'";
        // The number must end before the two dots; reading "4.75." as a number would leave a
        // single dot behind.
        QTest::newRow("band without end") << "inside 4.75.." << "expected a number after '..'";
        QTest::newRow("band reversed") << "inside 5.25..4.75 V" << "the band's lower end must be below its upper end";
        QTest::newRow("band units differ") << "outside 1 A..5 V" << "the band's ends are in different units: A and V";
        QTest::newRow("no duration") << "below 3 V for" << "expected a duration after 'for'";
        QTest::newRow("duration without unit") << "below 3 V for 5" << "expected ms, s, m or h after '5'";
        QTest::newRow("bad duration unit") << "below 3 V for 5 days" << "unknown duration unit 'days': expected ms, s, m or h";
        // The minus sign is read as part of a good number, and the range check then turns it down.
        QTest::newRow("negative duration") << "below 3 V for -5s" << "the duration must be between 0 and a few thousand years";
        // Units are compared after the prefix is taken off, so the message names A although the
        // rule says mA.
        QTest::newRow("hysteresis unit") << "below 3 V hysteresis 5 mA" << "the hysteresis is in A, the rule in V";
        QTest::newRow("hysteresis missing") << "below 3 V hysteresis" << "expected a number after 'hysteresis'";
        QTest::newRow("negative hysteresis") << "below 3 V hysteresis -1%" << "the hysteresis cannot be negative";
        QTest::newRow("trailing") << "below 3 V now" << "unexpected 'now'";
        // The hold is accepted once; a second one is treated like any other surplus word.
        QTest::newRow("twice for") << "below 3 V for 1s for 2s" << "unexpected 'for'";
    }
    void parseBad()
    {
        QFETCH(QString, text);
        QString error;
        QVERIFY(!Rule::parse(text, &error));
        QTEST(error, "message");
    }

    // Input shapes against "below 3.0 V": when it fires and when it clears, in ms.
    void shapes_data()
    {
        // A firstFireMs of −1 means that the row does not fix the time of the first fire; the ramp
        // has a check of its own in shapes().
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("fires");
        QTest::addColumn<int>("clears");
        QTest::addColumn<qint64>("firstFireMs");
        QTest::addColumn<QString>("shape");
        // The voltage drops at 10 s and the 5 s hold ends at 15 s. It is back at 4.0 V from 20 s,
        // which gives the one clear.
        QTest::newRow("step down and up") << "below 3.0 V for 5s" << 1 << 1 << qint64(15000) << "step";
        QTest::newRow("ramp 4.2 V through 3.0 V") << "below 3.0 V for 5s" << 1 << 0 << qint64(-1) << "ramp";
        // The noise reaches 3.02 V at most, short of the 3.03 V where the hysteresis ends, so a
        // fired rule does not clear. To fire at all, the hold has to outlast some 40 readings,
        // many of them slightly above 3.0 V: only a value past the hysteresis may break it.
        QTest::newRow("noise at the threshold, held") << "below 3.0 V for 5s" << 1 << 0 << qint64(-1) << "noise";
        QTest::newRow("noise at the threshold, at once") << "below 3.0 V" << 1 << 0 << qint64(-1) << "noise";
        // Low for 2 s of the 5 s needed, so the hold is broken before it is complete.
        QTest::newRow("spike shorter than the hold") << "below 3.0 V for 5s" << 0 << 0 << qint64(-1) << "spike";
        QTest::newRow("spike without hold") << "below 3.0 V" << 1 << 1 << qint64(10000) << "spike";
        // 5.4 V from 10 s on is outside, and with the 2 s hold this fires at 12000 ms. The return
        // to 5.0 V lies well past the 5.245 V needed to clear.
        QTest::newRow("band, step out and back") << "outside 4.75..5.25 V for 2s" << 1 << 1 << qint64(12000)
                                                 << "band";
        // Held inside from the start, out at 10 s, back in at 20 s: fires again after its hold.
        QTest::newRow("band, inside twice") << "inside 4.75..5.25 V for 2s" << 2 << 1 << qint64(2000) << "band";
    }
    void shapes()
    {
        QFETCH(QString, rule);
        QFETCH(QString, shape);
        // The fixed seed makes the noise the same in every run and on every row.
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> noise(-0.02, 0.02);
        std::function<double(qint64)> f;
        qint64 duration = 60000;
        // A shape name that matches none of these gets the band signal of the last branch.
        if (shape == QLatin1String("step")) // 10 s at 2.5 V from t = 10 s
            f = [](qint64 t) { return t >= 10000 && t < 20000 ? 2.5 : 4.0; };
        else if (shape == QLatin1String("ramp")) // 4.2 V falling 10 mV a second
            f = [](qint64 t) { return 4.2 - 0.01 * double(t) / 1000.0; };
        else if (shape == QLatin1String("noise"))
            f = [&](qint64) { return 3.0 + noise(random); };
        else if (shape == QLatin1String("spike")) // 2 s at 2.0 V
            f = [](qint64 t) { return t >= 10000 && t < 12000 ? 2.0 : 4.0; };
        else
            f = [](qint64 t) { return t >= 10000 && t < 20000 ? 5.4 : 5.0; };
        // At 10 mV a second the ramp takes 120 s to reach 3.0 V, so the usual 60 s would end
        // before anything happens.
        if (shape == QLatin1String("ramp"))
            duration = 200000;
        const Run run = watchShape(rule, duration, f);
        QTEST(int(run.fired.size()), "fires");
        QTEST(int(run.cleared.size()), "clears");
        QFETCH(qint64, firstFireMs);
        // value(0) gives 0 for an empty list, so a missing fire shows up as a failed comparison
        // and not as an access out of range.
        if (firstFireMs >= 0)
            QCOMPARE(run.fired.value(0), firstFireMs);
        if (shape == QLatin1String("ramp")) {
            // The ramp crosses 3.0 V at 120 s; within one reading of 5 s after that.
            const qint64 crossing = 120000;
            // Allows 125000 to 125125 ms: rounding decides whether the reading at exactly 120 s
            // already counts as below 3.0 V, which moves the start of the hold by one reading.
            QVERIFY2(run.fired.value(0) >= crossing + 5000 && run.fired.value(0) <= crossing + 5000 + step,
                     qPrintable(QString::number(run.fired.value(0))));
        }
        if (!run.fired.isEmpty() && !run.cleared.isEmpty())
            QVERIFY(run.cleared.first() > run.fired.first());
    }

    // A value that comes back only inside the hysteresis does not clear; past it, it does.
    void clearsPastTheHysteresis()
    {
        RuleWatch watch(*Rule::parse(QStringLiteral("above 1.5 A"), nullptr)); // hysteresis 15 mA
        const QString amp = QStringLiteral("A");
        QVERIFY(watch.feed(0, 1.6, amp, true));
        QVERIFY(watch.fired());
        // 1.49 A is below the threshold but above 1.5 − 0.015 = 1.485 A, so the rule stays fired.
        QVERIFY(!watch.feed(125, 1.49, amp, true));
        // Over the threshold again without having cleared: no second Fired is reported.
        QVERIFY(!watch.feed(250, 1.6, amp, true));
        // Exactly on the edge already counts as past it.
        const auto cleared = watch.feed(375, 1.485, amp, true);
        QVERIFY(cleared && cleared->kind == RuleWatch::Event::Kind::Cleared);
        QCOMPARE(cleared->value, 1.485);
        QVERIFY(!watch.fired());
    }

    // Overloads and non-numbers neither hold nor break the condition: the hold runs on.
    void invalidReadingsDoNotBreakTheHold()
    {
        RuleWatch watch(*Rule::parse(QStringLiteral("below 3 V for 1s"), nullptr));
        QVERIFY(!watch.feed(0, 2.0, volt, true));
        QVERIFY(!watch.feed(500, 0.0, volt, false));
        // This one is marked valid, so the watch has to notice by itself that it is not a number.
        QVERIFY(!watch.feed(900, std::nan(""), volt, true));
        // The 1 s hold is over by now, but an invalid reading does not fire, and its 9.0 V does
        // not break the hold.
        QVERIFY(!watch.feed(1200, 9.0, volt, false));
        // The first valid reading after the hold fires and gives its own time, 1300 and not 1000.
        // Had the hold started again after the invalid readings, nothing would come before 2300.
        const auto fired = watch.feed(1300, 2.0, volt, true);
        QVERIFY(fired && fired->kind == RuleWatch::Event::Kind::Fired);
        QCOMPARE(fired->utcMs, qint64(1300));
    }

    void otherUnitIsInactive()
    {
        RuleWatch watch(*Rule::parse(QStringLiteral("below 3 V"), nullptr));
        // A watch counts as active before its first reading.
        QVERIFY(watch.active());
        // 0.001 is below 3 as a number; it must not fire because the unit differs.
        QVERIFY(!watch.feed(0, 0.001, QStringLiteral("A"), true));
        QVERIFY(!watch.active());
        QCOMPARE(watch.reason(), QStringLiteral("the rule is in V, the meter shows A"));
        QVERIFY(!watch.fired());
        // The right unit is enough to make the rule active again, and without a hold it fires on
        // that same reading.
        QVERIFY(watch.feed(125, 2.0, volt, true));
        QVERIFY(watch.active());
        QVERIFY(watch.reason().isEmpty());
        // A fired rule that goes inactive clears, so that every Fired has its Cleared.
        const auto cleared = watch.feed(250, 2.0, QStringLiteral("Ω"), true);
        // 2.0 would still meet the condition, so it is the change of unit that clears the rule.
        QVERIFY(cleared && cleared->kind == RuleWatch::Event::Kind::Cleared);
        // Already cleared, so staying in the wrong unit reports nothing more.
        QVERIFY(!watch.feed(375, 2.0, QStringLiteral("Ω"), true));
    }
};

QTEST_GUILESS_MAIN(TestRule)
#include "tst_rule.moc"
