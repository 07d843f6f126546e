// SPDX-License-Identifier: MIT
// The packed rows behind the record table and the chart against what a table of whole reading
// objects showed: for readings of every function of both mode tables (normal, overloaded, with
// every flag byte), display texts with NUL and Latin-1 bytes, AC+DC, and instants on both sides
// of a clock change, every cell text, every indicator text and every chart value is the one the
// reading itself gives. Also the ways rows arrive (a reading, the journal's UTF-8 texts, a join
// of parts) and leave (a clear, a removal while a chart still shows them).
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "chartline.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "modetable.h"
#include "packedreadings.h"
#include "tablecolumn.h"

namespace {

// The table's six columns, for as long as the object lives.
struct Columns
{
    QList<TableColumn*> list{new TableColumn("No.", 1),   new TableColumn("Date/Time", 3),
                             new TableColumn("Function", 3), new TableColumn("Range", 2),
                             new TableColumn("Value", 2), new TableColumn("Unit", 2)};
    Columns() = default;
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;
    ~Columns() { qDeleteAll(list); }
};

// What a table of reading objects showed for a reading: the cells of its row and its indicator text.
QStringList oldCells(const DmmData& d, int row)
{
    return {QString::number(row + 1), d.dateTime().toString("yyyy-MM-dd hh:mm:ss"), d.function(), d.range(),
            d.valueText(), d.unit()};
}

QString oldIndicator(const DmmData& d)
{
    return QString("%1: %2 %3%4").arg(d.dateTime().toString("yyyy-MM-dd hh:mm:ss"), d.function(), d.valueText(),
                                      d.unit());
}

QStringList cellsOf(const DataModel& model, int row)
{
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.data(model.index(row, c)).toString();
    return cells;
}

// Every field of two readings, as text, so that a mismatch names the field.
QStringList fieldsOf(const DmmData& d)
{
    return {d.dateTime().isValid() ? QString::number(d.dateTime().toMSecsSinceEpoch()) : QString("none"),
            d.dateTime().toString("yyyy-MM-dd hh:mm:ss.zzz"),
            QString::number(d.value(), 'g', 17),
            d.valueText(),
            QString::number(d.overload()),
            d.unit(),
            d.range(),
            d.function(),
            QString::number(quintptr(d.modeEntry())),
            d.maxMin(),
            QString("%1%2%3%4%5%6").arg(d.hold()).arg(d.rel()).arg(d.flagB3()).arg(d.manualRange()).arg(d.lowBattery()).arg(d.flagB0()),
            d.peak(),
            d.coupling()};
}

} // namespace

class TestPackedReadings : public QObject
{
    Q_OBJECT
private:
    testframes::ModeTables tables;
    QByteArray savedTz;

    // A reading of every kind the meter and the journal can give, at instants across the clock
    // changes of the zone the test runs in.
    std::vector<std::unique_ptr<DmmData>> readings()
    {
        std::vector<std::unique_ptr<DmmData>> all;
        // The autumn change of 2026 in Berlin: 01:00 UTC, the hour from 02:00 shown twice; the
        // spring change at 01:00 UTC on 29 March skips 02:00 to 03:00.
        QVector<QDateTime> times;
        for (qint64 start : {qint64(1792886400000), qint64(1774742400000)}) // 25 Oct and 29 Mar, 00:00 UTC
            for (int i = 0; i < 12; ++i)
                times << QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 15 * 60 * 1000 + 123, Qt::LocalTime);
        times << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << QDateTime(QDate(987, 6, 5), QTime(4, 3, 2))
              << QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC) << QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600 + 1800)
              << QDateTime();
        int t = 0;
        auto when = [&times, &t]() { return times.at(t++ % times.size()); };

        const QByteArray displays[] = {" 1.234 ", "-0.0051", "  OL   ", " -0.L  ", "1234567", "  0.000"};
        int flags = 0;
        for (const ModeTable* table : {&tables.t1, &tables.t2}) {
            for (const ModeEntry* e : *table) {
                for (const QByteArray& display : displays) {
                    flags = (flags * 37 + 11) & 0xFF;
                    DmmData* d = decodeFrame(
                        testframes::measurement(e->modeByte(), e->rangeByte(), display, flags, flags ^ 0x5A, flags ^ 0xA5),
                        *table);
                    if (!d)
                        continue;
                    d->setDateTime(when());
                    all.emplace_back(d);
                }
            }
        }
        // Display bytes a noisy line can give, and texts the journal can hand back.
        const QString texts[] = {QString::fromLatin1("1.2\0" "34", 6), QString::fromLatin1("\0\0\0\0\0\0\0", 7),
                                 QString::fromLatin1("\xb5" "12.3\xe9", 6), QString::fromLatin1("\xff\x80 ok"),
                                 QString("12345678"), QString::fromUtf8("1\u22122"), QString(), QString("-OL")};
        const ModeEntry* acdc = findMode(tables.t2, 25, 0x31) ? findMode(tables.t2, 25, 0x31) : tables.t2.first();
        int i = 0;
        for (const QString& text : texts) {
            for (const char* coupling : {"", "AC", "DC"}) {
                auto d = std::make_unique<DmmData>();
                d->setDateTime(when());
                d->setValueText(text);
                d->setValue(i % 3 == 0 ? qQNaN() : i % 3 == 1 ? -1.5e-300 * i : 12345.678 * i);
                d->setOverload(i % 3 - 1);
                d->setCoupling(coupling);
                d->setFunction(*coupling ? QString("AC+DC: %1").arg(coupling) : QString("DCV"));
                d->setModeEntry(*coupling ? acdc : nullptr);
                d->setUnit(QString::fromUtf8(i % 2 ? "K\u03a9" : "\u2103"));
                d->setRange(i % 2 ? "60" : "-");
                d->setMaxMin(i % 4 == 0 ? "MAX" : "");
                d->setPeak(i % 5 == 0 ? "P-MIN" : "");
                d->setHold(i & 1);
                d->setLowBattery(i & 2);
                ++i;
                all.push_back(std::move(d));
            }
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        savedTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        // The zone must really change its clock here, or the instants test nothing.
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(1792886400000 + 50 * 60000, Qt::LocalTime);
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(1792886400000 + 70 * 60000, Qt::LocalTime);
        QCOMPARE(before.offsetFromUtc(), 7200);
        QCOMPARE(after.offsetFromUtc(), 3600);
        QCOMPARE(after.time(), QTime(2, 10));
    }
    void cleanupTestCase()
    {
        if (savedTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedTz);
        tzset();
    }

    // Every cell text, indicator text and chart value, as the readings themselves give them, and
    // each row read back as a reading, field for field.
    void rowsShowWhatTheReadingsShowed()
    {
        const Columns columns;
        DataModel model(columns.list);
        DMMChart chart;
        std::vector<QStringList> cells, fields;
        std::vector<QString> indicators;
        std::vector<double> values;
        for (auto& d : readings()) {
            cells.push_back(oldCells(*d, int(cells.size())));
            fields.push_back(fieldsOf(*d));
            indicators.push_back(oldIndicator(*d));
            values.push_back(d->value());
            const int row = model.appendRecord(d.release()) - 1;
            chart.addPoint(new ChartPoint(model.records(), row));
        }
        QVERIFY(cells.size() > 300);
        QCOMPARE(model.rowCount(), int(cells.size()));
        const ChartLine* line = chart.lines().first();
        QCOMPARE(line->pointCount(), int(cells.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            QCOMPARE(cellsOf(model, row), cells[size_t(row)]);
            QCOMPARE(line->indicatorText(row), indicators[size_t(row)]);
            QCOMPARE(line->point(row).indicatorText().toString(), indicators[size_t(row)]);
            // Bit for bit, NaN included.
            const double v = line->value(row);
            QCOMPARE(QByteArray::fromRawData(reinterpret_cast<const char*>(&v), sizeof v),
                     QByteArray::fromRawData(reinterpret_cast<const char*>(&values[size_t(row)]), sizeof v));
            QCOMPARE(fieldsOf(*model.record(row)), fields[size_t(row)]);
        }
    }

    // A chart point made from a reading's parts, or given its own text, shows what it showed
    // when the point kept them itself.
    void pointsOfTheirOwn()
    {
        DMMChart chart;
        std::vector<QString> expected;
        int i = 0;
        for (auto& d : readings()) {
            if (i++ % 2) {
                chart.addPoint(new ChartPoint(d->value(), d->dateTime(), d->function(), d->valueText(), d->unit()));
                expected.push_back(oldIndicator(*d));
            } else {
                const QString text = "own " + d->valueText();
                chart.addPoint(new ChartPoint(d->value(), d->dateTime(), text));
                expected.push_back(text);
            }
        }
        const ChartLine* line = chart.lines().first();
        for (int k = 0; k < line->pointCount(); ++k)
            QCOMPARE(line->indicatorText(k), expected[size_t(k)]);
    }

    // The journal hands texts as UTF-8: rows packed from them read as rows packed from readings.
    void journalRowsPackAsReadings()
    {
        PackedReadings fromReadings, fromRaw;
        for (auto& d : readings()) {
            fromReadings.append(*d);
            const QByteArray texts[7] = {d->valueText().toUtf8(), d->unit().toUtf8(),   d->range().toUtf8(),
                                         d->function().toUtf8(),  d->maxMin().toUtf8(), d->peak().toUtf8(),
                                         d->coupling().toUtf8()};
            auto view = [&texts](int i) { return std::string_view(texts[i].constData(), size_t(texts[i].size())); };
            PackedReadings::Raw r;
            r.hasTime = d->dateTime().isValid();
            r.utcMs = fromReadings.utcMs(fromReadings.size() - 1);
            r.utcOffset = fromReadings.utcOffset(fromReadings.size() - 1);
            r.value = d->value();
            r.valueText = view(0);
            r.unit = view(1);
            r.range = view(2);
            r.function = view(3);
            r.maxMin = view(4);
            r.peak = view(5);
            r.coupling = view(6);
            r.overload = d->overload();
            r.mode = d->modeEntry();
            r.hold = d->hold();
            r.rel = d->rel();
            r.flagB3 = d->flagB3();
            r.manualRange = d->manualRange();
            r.lowBattery = d->lowBattery();
            r.flagB0 = d->flagB0();
            fromRaw.append(r);
        }
        QCOMPARE(fromRaw.size(), fromReadings.size());
        for (int row = 0; row < fromRaw.size(); ++row) {
            QCOMPARE(fieldsOf(*fromRaw.dmmData(row)), fieldsOf(*fromReadings.dmmData(row)));
            QCOMPARE(fromRaw.dateTimeText(row), fromReadings.dateTimeText(row));
            QCOMPARE(fromRaw.indicatorText(row), fromReadings.indicatorText(row));
        }
    }

    // Pieces packed apart and joined read as the rows packed in one go, across a chunk boundary
    // (whole chunks change hands) and off it (rows are copied).
    void joinedPartsReadAsOne_data()
    {
        QTest::addColumn<int>("firstPart");
        QTest::newRow("on a chunk boundary") << ValueColumn::chunkSize;
        QTest::newRow("off a chunk boundary") << 1000;
        QTest::newRow("empty first part") << 0;
    }
    void joinedPartsReadAsOne()
    {
        QFETCH(int, firstPart);
        const std::vector<std::unique_ptr<DmmData>> kinds = readings();
        PackedReadings whole, first, second;
        const int n = firstPart + 3000;
        for (int i = 0; i < n; ++i) {
            DmmData& d = *kinds[size_t(i * 7 % int(kinds.size()))];
            d.setValue(i % 1001 == 5 ? qQNaN() : std::sin(i * 0.01) * 100);
            whole.append(d);
            (i < firstPart ? first : second).append(d);
        }
        first.take(second);
        QCOMPARE(second.size(), 0);
        QCOMPARE(first.size(), whole.size());
        for (int row = 0; row < n; ++row) {
            QCOMPARE(fieldsOf(*first.dmmData(row)), fieldsOf(*whole.dmmData(row)));
            QCOMPARE(first.dateTimeText(row), whole.dateTimeText(row));
        }
        // The joined block extremes are those of the rows.
        for (int from : {0, firstPart - 1, firstPart, firstPart + 31, n - 40}) {
            from = qMax(0, from);
            const ValueColumn::Extremes a = first.values().extremes(from, n - 1);
            const ValueColumn::Extremes b = whole.values().extremes(from, n - 1);
            QCOMPARE(a.lo, b.lo);
            QCOMPARE(a.hi, b.hi);
            QCOMPARE(a.nan, b.nan);
        }
    }

    // A table cleared or cut while a chart shows its rows: the table moves on to rows of its own,
    // the chart keeps showing what it showed.
    void chartKeepsItsRowsWhenTheTableLetsGo()
    {
        const Columns columns;
        DataModel model(columns.list);
        DMMChart chart;
        std::vector<QString> indicators;
        for (auto& d : readings()) {
            if (!std::isfinite(d->value()))
                continue;
            indicators.push_back(oldIndicator(*d));
            const int row = model.appendRecord(d.release()) - 1;
            chart.addPoint(new ChartPoint(model.records(), row));
        }
        const int n = model.rowCount();
        QVERIFY(model.removeRows(3, 10));
        QCOMPARE(model.rowCount(), n - 10);
        QCOMPARE(model.data(model.index(3, 4)).toString(), model.records()->valueText(3));
        model.clearRecords();
        QCOMPARE(model.rowCount(), 0);
        const ChartLine* line = chart.lines().first();
        QCOMPARE(line->pointCount(), n);
        for (int k = 0; k < n; ++k)
            QCOMPARE(line->indicatorText(k), indicators[size_t(k)]);
        // The table records again from its first row while the chart still holds the old ones.
        auto d = std::make_unique<DmmData>();
        d->setValueText("9.99");
        QCOMPARE(model.appendRecord(d.release()), 1);
        QCOMPARE(model.data(model.index(0, 4)).toString(), QString("9.99"));
        QCOMPARE(line->pointCount(), n);
    }

    // The chart's line is one stretch of the table's rows while it can be, and values of its own
    // once its points skip rows: both show the same points.
    void lineFollowsSkippedRows()
    {
        const Columns columns;
        DataModel model(columns.list);
        DMMChart all, some;
        for (int i = 0; i < 500; ++i) {
            auto d = std::make_unique<DmmData>();
            d->setValue(i % 7 == 3 ? qInf() : i * 0.5);
            d->setValueText(QString::number(i));
            const int row = model.appendRecord(d.release()) - 1;
            all.addPoint(new ChartPoint(model.records(), row));
            if (std::isfinite(model.records()->value(row)))
                some.addPoint(new ChartPoint(model.records(), row));
        }
        const ChartLine* a = all.lines().first();
        const ChartLine* s = some.lines().first();
        QCOMPARE(&a->column(), &model.records()->values());
        QVERIFY(&s->column() != &model.records()->values());
        int k = 0;
        for (int row = 0; row < 500; ++row) {
            QCOMPARE(a->value(row), model.records()->value(row));
            if (row % 7 == 3)
                continue;
            QCOMPARE(s->value(k), model.records()->value(row));
            QCOMPARE(s->indicatorText(k), model.records()->indicatorText(row));
            ++k;
        }
        QCOMPARE(s->pointCount(), k);
        // Rows given at once join the line the same way.
        DMMChart bulk;
        bulk.addRows(model.records(), 0, 3);
        bulk.addRows(model.records(), 4, 3);
        const ChartLine* b = bulk.lines().first();
        QCOMPARE(b->pointCount(), 6);
        QCOMPARE(b->value(3), model.records()->value(4));
        QCOMPARE(b->indicatorText(5), model.records()->indicatorText(6));
    }
};

QTEST_MAIN(TestPackedReadings)
#include "tst_packedreadings.moc"
