// SPDX-License-Identifier: MIT
#include "trigger.h"

#include <QtTest>

#include <functional>

using watch::NamedRule;
using watch::Trigger;
using watch::TriggeredRecording;

namespace {

constexpr qint64 step = 125; // eight readings a second
const QString volt = QStringLiteral("V");

NamedRule named(const char* text)
{
    QString error;
    const auto rule = NamedRule::parse(QLatin1String(text), &error);
    if (!rule)
        qFatal("%s", qPrintable(error));
    return *rule;
}

struct Run
{
    QList<QList<qint64>> batches; // what each reading gave to record (times), empty ones left out
    QList<qint64> recorded;
    qint64 firstBatchAt = -1;     // the reading that started the recording
};

// Feeds a reading every step from 0 to durationMs; the items are the readings' times.
Run feed(TriggeredRecording<qint64>& rec, qint64 durationMs, const std::function<double(qint64)>& shape,
         const std::function<bool(qint64)>& valid = nullptr)
{
    Run run;
    for (qint64 t = 0; t <= durationMs; t += step) {
        const std::vector<qint64> out = rec.feed(t, shape(t), volt, valid ? valid(t) : true, t);
        if (out.empty())
            continue;
        if (run.batches.isEmpty())
            run.firstBatchAt = t;
        run.batches.append(QList<qint64>(out.begin(), out.end()));
        run.recorded.append(QList<qint64>(out.begin(), out.end()));
    }
    return run;
}

QList<qint64> times(qint64 from, qint64 to)
{
    QList<qint64> list;
    for (qint64 t = from; t <= to; t += step)
        list << t;
    return list;
}

} // namespace

class TestTrigger : public QObject
{
    Q_OBJECT
private slots:
    void withoutStartRuleRecordsAtOnce()
    {
        TriggeredRecording<qint64> rec(Trigger::Settings{});
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Armed"));
        const Run run = feed(rec, 1000, [](qint64) { return 1.0; });
        QCOMPARE(run.recorded, times(0, 1000));
        QCOMPARE(run.batches.first().size(), 1);
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Recording"));
        QCOMPARE(rec.trigger().startedMs(), qint64(0));
    }

    // Started by a rule: first the readings of the last pre-trigger seconds, none older, then the
    // trigger's own reading, then one at a time; stopped by the stop rule at the reading it fires on.
    void startAndStopRules_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("preTriggerMs");
        QTest::addColumn<qint64>("startAt"); // the reading the recording starts at
        QTest::newRow("at once, 1 s before") << "above 5 V" << qint64(1000) << qint64(5000);
        QTest::newRow("held half a second, 2 s before") << "above 5 V for 500ms" << qint64(2000) << qint64(5500);
        QTest::newRow("the default 10 s, more than there is") << "above 5 V" << qint64(10000) << qint64(5000);
        QTest::newRow("none before") << "above 5 V" << qint64(0) << qint64(5000);
    }
    void startAndStopRules()
    {
        QFETCH(QString, start);
        QFETCH(qint64, preTriggerMs);
        QFETCH(qint64, startAt);
        Trigger::Settings settings;
        settings.start = NamedRule::parse(start, nullptr);
        settings.stop = named("below 3 V");
        settings.preTriggerMs = preTriggerMs;
        TriggeredRecording<qint64> rec(settings);
        // 4 V, above 5 V from 5 s, below 3 V from 8 s
        const Run run = feed(rec, 12000, [](qint64 t) { return t < 5000 ? 4.0 : t < 8000 ? 6.0 : 2.0; });
        QCOMPARE(run.firstBatchAt, startAt);
        QCOMPARE(run.batches.first(), times(qMax<qint64>(0, startAt - preTriggerMs), startAt));
        QCOMPARE(run.recorded, times(qMax<qint64>(0, startAt - preTriggerMs), 8000));
        QCOMPARE(rec.trigger().state(), Trigger::State::Stopped);
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Stopped by below 3 V"));
        QCOMPARE(rec.kept(), size_t(0));
    }

    void stopsAfterTheDuration()
    {
        Trigger::Settings settings;
        settings.start = named("above 5 V");
        settings.durationMs = 2000;
        settings.preTriggerMs = 500;
        TriggeredRecording<qint64> rec(settings);
        int checked = 0;
        const Run run = feed(rec, 10000, [&](qint64 t) {
            if (t == 6000) {
                // due two seconds after the start, on the readings' clock
                checked += rec.trigger().stopDueMs() == 7000;
            }
            return t < 5000 ? 4.0 : 6.0;
        });
        QCOMPARE(checked, 1);
        // the recording covers [start - 0.5 s, start + 2 s)
        QCOMPARE(run.recorded, times(4500, 6875));
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Stopped after 2 s"));
        QCOMPARE(rec.trigger().stopDueMs(), qint64(-1));
    }

    // Overloads are readings of the recording too: kept before the start, recorded after it.
    void overloadsAreKeptAndRecorded()
    {
        Trigger::Settings settings;
        settings.start = named("above 5 V");
        settings.preTriggerMs = 1000;
        TriggeredRecording<qint64> rec(settings);
        const Run run = feed(
            rec, 6000, [](qint64 t) { return t < 5000 ? 4.0 : 6.0; }, [](qint64 t) { return t != 4500 && t != 5500; });
        QCOMPARE(run.recorded, times(4000, 6000));
    }

    void otherUnitNeverStarts()
    {
        Trigger::Settings settings;
        settings.start = named("above 1 A");
        TriggeredRecording<qint64> rec(settings);
        const Run run = feed(rec, 2000, [](qint64) { return 9.0; });
        QVERIFY(run.recorded.isEmpty());
        QCOMPARE(rec.trigger().state(), Trigger::State::Armed);
        QVERIFY(!rec.trigger().startActive());
        QCOMPARE(rec.trigger().startReason(), QStringLiteral("the rule is in A, the meter shows V"));
        // the buffer stays bounded by the pre-trigger time while armed
        QVERIFY(rec.kept() <= size_t(10000 / step + 1));
    }

    void stoppedFromOutsideAndRearmed()
    {
        Trigger::Settings settings;
        settings.start = named("above 5 V");
        TriggeredRecording<qint64> rec(settings);
        QVERIFY(!rec.trigger().stop(QStringLiteral("by the user"))); // nothing to stop yet
        QCOMPARE(rec.feed(0, 6.0, volt, true, 0).size(), size_t(1));
        QVERIFY(rec.trigger().stop(QStringLiteral("by the user")));
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Stopped by the user"));
        QVERIFY(rec.feed(125, 6.0, volt, true, 125).empty());
        rec.rearm();
        QCOMPARE(rec.trigger().state(), Trigger::State::Armed);
        // fresh rules: the start fires again at the next reading that meets it
        QCOMPARE(rec.feed(250, 6.0, volt, true, 250).size(), size_t(1));
    }

    // A stop rule that holds at the start (no hold time) ends the recording at its first reading.
    void stopRuleHoldingAtTheStart()
    {
        Trigger::Settings settings;
        settings.start = named("above 5 V");
        settings.stop = named("above 4 V");
        TriggeredRecording<qint64> rec(settings);
        QVERIFY(rec.feed(0, 4.5, volt, true, 0).empty());
        QCOMPARE(rec.feed(125, 6.0, volt, true, 125), (std::vector<qint64>{0, 125}));
        QCOMPARE(rec.trigger().stateText(), QStringLiteral("Stopped by above 4 V"));
        QVERIFY(rec.feed(250, 6.0, volt, true, 250).empty());
    }
};

QTEST_GUILESS_MAIN(TestTrigger)
#include "tst_trigger.moc"
