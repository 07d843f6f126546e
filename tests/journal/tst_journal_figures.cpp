// SPDX-License-Identifier: MIT
// What the exports say of a session beyond its readings: the CSV's Event column (alarm events
// and markers on the reading of their time), the workbook's Statistics and Events sheets, and the
// session's figures, all checked against what Debian's Python computes from the exported files.
#include "journalfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using journal::AlarmEvent;
using journal::Format;
using journal::Journal;
using journal::Marker;
using journal::Reading;

namespace {

// figures.py on the exports; its JSON.
QJsonObject figures(const QString& csv, const QString& xlsx = QString())
{
    QProcess p;
    QStringList args{QFINDTESTDATA("figures.py"), csv};
    if (!xlsx.isEmpty())
        args << xlsx;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

bool close(double a, double b)
{
    return std::fabs(a - b) <= 1e-9 * qMax(std::fabs(a), std::fabs(b)) + 1e-300;
}

// The program's figures of one unit against Python's; empty when they agree.
QString compare(const QString& unit, const watch::Statistics& s, const QJsonObject& py)
{
    QStringList bad;
    if (py[QStringLiteral("count")].toInt() != s.count())
        bad << QStringLiteral("count %1 / %2").arg(s.count()).arg(py[QStringLiteral("count")].toInt());
    if (py[QStringLiteral("overloads")].toInt() != s.overloads())
        bad << QStringLiteral("overloads");
    if (py[QStringLiteral("nonNumbers")].toInt() != s.nonNumbers())
        bad << QStringLiteral("non-numbers");
    if (s.count() > 0) {
        const auto number = [&](const char* key, double mine) {
            const double theirs = py[QLatin1String(key)].toDouble();
            if (!close(mine, theirs))
                bad << QStringLiteral("%1 %2 / %3").arg(QLatin1String(key)).arg(mine, 0, 'g', 17).arg(theirs, 0, 'g', 17);
        };
        number("minimum", s.minimum());
        number("maximum", s.maximum());
        number("mean", s.mean());
        number("sd", s.standardDeviation());
        if (py.contains(QStringLiteral("integral"))) // the sheet gives one only where it means something
            number("integral", s.integral());
        if (qint64(py[QStringLiteral("minimumMs")].toDouble()) != s.minimumMs()
            || qint64(py[QStringLiteral("maximumMs")].toDouble()) != s.maximumMs())
            bad << QStringLiteral("times of the extremes");
    }
    return bad.isEmpty() ? QString() : unit + QStringLiteral(": ") + bad.join(QStringLiteral(", "));
}

AlarmEvent alarm(AlarmEvent::Kind kind, qint64 timeMs, double value)
{
    AlarmEvent e;
    e.kind = kind;
    e.timeMs = timeMs;
    e.utcOffset = 3600;
    e.rule = QStringLiteral("below 3.0 V for 5s");
    e.value = value;
    e.unit = QStringLiteral("V");
    return e;
}

Marker marker(qint64 timeMs, const QString& text)
{
    Marker m;
    m.timeMs = timeMs;
    m.utcOffset = -18000;
    m.text = text;
    return m;
}

} // namespace

class TestJournalFigures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void notesInBothExports_data();
    void notesInBothExports();
    void figuresOfAMixedSession();
    void figuresOfAMillionReadings();

private:
    QTemporaryDir dir;
    Journal j;
};

void TestJournalFigures::initTestCase()
{
    j.setRetention({0, 0}); // the fixture's readings are of a past year
    QVERIFY(j.open(dir.filePath(QStringLiteral("rec.sqlite"))));
}

void TestJournalFigures::notesInBothExports_data()
{
    QTest::addColumn<int>("readings");
    QTest::newRow("small: one reader") << 20;
    QTest::newRow("large: read in slices") << 20000;
}

// Each note on the row of the last reading at or before its time (one before the first reading on
// the first row), several on one row in time order; all of them in the workbook's Events sheet.
void TestJournalFigures::notesInBothExports()
{
    QFETCH(int, readings);
    const qint64 id = j.beginSession({});
    for (int i = 0; i < readings; ++i)
        QVERIFY(j.append(fixture::reading(i)));
    const auto at = [](int i) { return fixture::reading(i).timeMs; };
    QMap<int, QString> expected; // row number -> Event column
    QVERIFY(j.addMarker(marker(at(0) - 5000, QStringLiteral("before, the first"))));
    QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Fired, at(3), 2.95)));
    QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Acknowledged, at(5) + 200, qQNaN())));
    QVERIFY(j.addEvent(alarm(AlarmEvent::Kind::Cleared, at(5) + 100, 3.04)));
    QVERIFY(j.addMarker(marker(at(readings - 1) + 10000, QStringLiteral("after the last; \"quoted\""))));
    expected[1] = QStringLiteral("Marker: before, the first");
    expected[4] = QStringLiteral("Alarm fired: below 3.0 V for 5s (2.95 V)");
    expected[6] = QStringLiteral("Alarm cleared: below 3.0 V for 5s (3.04 V); Alarm acknowledged: below 3.0 V for 5s");
    expected[readings] = QStringLiteral("Marker: after the last; \"quoted\"");
    if (readings > 10000) {
        // on both sides of a slice's end, and deep in a later slice
        QVERIFY(j.addMarker(marker(at(4095), QStringLiteral("end of a slice"))));
        QVERIFY(j.addMarker(marker(at(4096), QStringLiteral("start of the next"))));
        QVERIFY(j.addMarker(marker(at(9000) + 249, QStringLiteral("just before the next reading"))));
        expected[4096] = QStringLiteral("Marker: end of a slice");
        expected[4097] = QStringLiteral("Marker: start of the next");
        expected[9001] = QStringLiteral("Marker: just before the next reading");
    }
    QVERIFY(j.endSession());

    const QString csv = dir.filePath(QStringLiteral("notes.csv"));
    const QString xlsx = dir.filePath(QStringLiteral("notes.xlsx"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, csv, {}, &error), qPrintable(error));
    QVERIFY2(j.exportSession(id, Format::Xlsx, xlsx, {}, &error), qPrintable(error));
    const QJsonObject py = figures(csv, xlsx);
    QVERIFY(!py.isEmpty());

    QMap<int, QString> found;
    for (const QJsonValue& row : py[QStringLiteral("events")].toArray())
        found[row.toArray()[0].toInt()] = row.toArray()[1].toString();
    QCOMPARE(found, expected);

    // The sheet: every note once, in time order, with its own clock's time.
    const QJsonArray sheet = py[QStringLiteral("sheet")].toArray();
    const QVector<AlarmEvent> events = j.events(id);
    const QVector<Marker> markers = j.markers(id);
    QCOMPARE(sheet.size(), events.size() + markers.size());
    const QJsonArray first = sheet[0].toArray();
    QCOMPARE(qint64(first[0].toDouble()), at(0) - 5000);
    QCOMPARE(first[1].toString(), QStringLiteral("-05:00"));
    QCOMPARE(first[2].toString(), QStringLiteral("marker"));
    QCOMPARE(first[3].toString(), QStringLiteral("before, the first"));
    QVERIFY(first[4].isNull());
    const QJsonArray fired = sheet[1].toArray();
    QCOMPARE(qint64(fired[0].toDouble()), at(3));
    QCOMPARE(fired[1].toString(), QStringLiteral("+01:00"));
    QCOMPARE(fired[2].toString(), QStringLiteral("fired"));
    QCOMPARE(fired[3].toString(), QStringLiteral("below 3.0 V for 5s"));
    QCOMPARE(fired[4].toDouble(), 2.95);
    QCOMPARE(fired[5].toString(), QStringLiteral("V"));
    QCOMPARE(sheet[2].toArray()[2].toString(), QStringLiteral("cleared"));
    QCOMPARE(sheet[3].toArray()[2].toString(), QStringLiteral("acknowledged"));
    QVERIFY(sheet[3].toArray()[4].isNull()); // no value
    qint64 previous = 0;
    for (const QJsonValue& row : sheet) {
        const qint64 ms = qint64(row.toArray()[0].toDouble());
        QVERIFY(ms >= previous);
        previous = ms;
    }
}

// Overloads, non-numbers and three units, switching back and forth: the figures per unit of the
// journal and of the workbook's Statistics sheet agree with Python's from the CSV.
void TestJournalFigures::figuresOfAMixedSession()
{
    const qint64 id = j.beginSession({});
    for (int i = 0; i < 300; ++i) {
        Reading r = fixture::reading(i); // ℃ every fifth, else mV; an overload every eleventh
        if (i % 23 == 0)
            r.value = r.baseValue = qQNaN();
        if (i >= 100 && i < 160) {
            r.unit = QStringLiteral("mA");
            r.baseValue = (500.0 + std::sin(i * 0.3) * 40.0) / 1000.0;
            r.overload = i == 130 ? 1 : 0;
        }
        QVERIFY(j.append(r));
    }
    QVERIFY(j.endSession());
    const QString csv = dir.filePath(QStringLiteral("mixed.csv"));
    const QString xlsx = dir.filePath(QStringLiteral("mixed.xlsx"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, csv, {}, &error), qPrintable(error));
    QVERIFY2(j.exportSession(id, Format::Xlsx, xlsx, {}, &error), qPrintable(error));
    const QJsonObject py = figures(csv, xlsx);
    const QJsonObject fromCsv = py[QStringLiteral("csv")].toObject();
    const QJsonObject fromSheet = py[QStringLiteral("xlsx")].toObject();
    const QMap<QString, watch::Statistics> mine = j.statistics(id);
    QCOMPARE(mine.keys(), (QStringList{QStringLiteral("A"), QStringLiteral("V"), QStringLiteral("℃")}));
    QCOMPARE(QStringList(fromCsv.keys()), mine.keys());
    QCOMPARE(QStringList(fromSheet.keys()), mine.keys());
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        QVERIFY(it.value().overloads() > 0);
        const QString againstCsv = compare(it.key(), it.value(), fromCsv[it.key()].toObject());
        QVERIFY2(againstCsv.isEmpty(), qPrintable(againstCsv));
        const QString againstSheet = compare(it.key(), it.value(), fromSheet[it.key()].toObject());
        QVERIFY2(againstSheet.isEmpty(), qPrintable(againstSheet));
    }
    QVERIFY(mine.value(QStringLiteral("V")).nonNumbers() > 0);
    // an integral only where it means something: ampere-hours, not volt-hours
    QCOMPARE(fromSheet[QStringLiteral("A")].toObject()[QStringLiteral("integralUnit")].toString(), QStringLiteral("Ah"));
    QVERIFY(!fromSheet[QStringLiteral("V")].toObject().contains(QStringLiteral("integral")));
    QVERIFY(mine.value(QStringLiteral("A")).integral() > 0);
}

// A million readings: numerically stable figures, within 1e-9 of Python's exact sums.
void TestJournalFigures::figuresOfAMillionReadings()
{
    const qint64 id = j.beginSession({});
    QVERIFY(j.endSession());
    const int total = 1000000;
    {
        // Filled in one statement: what is tested here is the figures, not a million appends. A
        // current of 0.5 A with noise, a few thousand V readings in the middle, overloads and
        // non-numbers sprinkled, and a clock change.
        fixture::Raw raw(j.path());
        const QByteArray sql = QStringLiteral(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %1)"
            " INSERT INTO readings SELECT %2, i, 1765000000000 + i * 125, CASE WHEN i < 600000 THEN 3600 ELSE 7200 END,"
            " 0, CASE WHEN i % 997 = 0 THEN NULL"
            "  WHEN i BETWEEN 400000 AND 403000 THEN 230.0 + ((i * 7919) % 1009) * 0.001"
            "  ELSE 0.5 + ((i * 7919) % 1009) * 0.00001 - i * 1e-9 END,"
            " '0', CASE WHEN i BETWEEN 400000 AND 403000 THEN 'V' ELSE 'mA' END, '60', 'DCmA',"
            " CASE WHEN i % 1013 = 0 THEN 1 ELSE 0 END, 0, '', '', '', 0, 0, 0, 0, 0, 0 FROM c;"
            "UPDATE sessions SET readings = %1 WHERE id = %2;")
                                   .arg(total)
                                   .arg(id)
                                   .toUtf8();
        QVERIFY(raw.exec(sql.constData()));
    }
    const QString csv = dir.filePath(QStringLiteral("million.csv"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, csv, {}, &error), qPrintable(error));
    const QMap<QString, watch::Statistics> mine = j.statistics(id);
    const QJsonObject fromCsv = figures(csv)[QStringLiteral("csv")].toObject();
    QCOMPARE(mine.keys(), (QStringList{QStringLiteral("A"), QStringLiteral("V")}));
    QCOMPARE(QStringList(fromCsv.keys()), mine.keys());
    qint64 counted = 0;
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        const QString against = compare(it.key(), it.value(), fromCsv[it.key()].toObject());
        QVERIFY2(against.isEmpty(), qPrintable(against));
        counted += it.value().count() + it.value().overloads() + it.value().nonNumbers();
    }
    QCOMPARE(counted, qint64(total));
}

QTEST_GUILESS_MAIN(TestJournalFigures)
#include "tst_journal_figures.moc"
