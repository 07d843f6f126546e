// SPDX-License-Identifier: MIT
// Curves side by side in one file: sessions read from a real journal, channels made from them,
// written aligned by time to CSV and XLSX and read back by Python's csv module and openpyxl,
// which also work out the alignment themselves from the readings.
#include "alignedexport.h"
#include "journalfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

using journal::Format;
using journal::Journal;
using watch::Operation;

// Lets the data tables carry a Format through addColumn() and QFETCH.
Q_DECLARE_METATYPE(journal::Format)

namespace {

// 14:13:20 UTC on 21 September 2026, so 15:13:20 at the UTC+1 these tests use. The expected texts
// in notesInBothFormats() follow from it.
const qint64 t0 = 1790000000000;

// Runs Debian's python (which has the readers) on a script; its standard output as JSON.
QJsonDocument python(const QString& script, const QStringList& args)
{
    // A script that fails or takes over two minutes gives a null document, whose object() is
    // empty. Callers therefore have to check for something that must be present, not just for the
    // absence of complaints.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// Reads the export (csv or xlsx) and the readings it was made from, pairs the readings by time
// itself, and reports what differs. Columns: time, then the curves as listed in the readings file.
const char* const checker = R"py(
import csv, datetime, json, sys
kind, path, source = sys.argv[1:4]
curves = json.load(open(source))
if kind == 'csv':
    with open(path, newline='', encoding='utf-8-sig') as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    def when(row):
        t = datetime.datetime.fromisoformat(row[0])
        return round(t.timestamp() * 1000), int(t.utcoffset().total_seconds())
    def value(row, k):
        return None if row[k] == '' else float(row[k])
else:
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    header, body = None, []
    for sheet in book.worksheets:
        rows = list(sheet.iter_rows(values_only=True))
        if header is None:
            header = list(rows[0])
        elif list(rows[0]) != header:
            print(json.dumps({'error': 'sheet header differs'})); sys.exit(0)
        body += [list(r) for r in rows[1:]]
    at = header.index('UTC offset')
    def when(row):
        sign = 1 if row[at][0] == '+' else -1
        offset = sign * (int(row[at][1:3]) * 3600 + int(row[at][4:6]) * 60)
        local = row[0].replace(tzinfo=datetime.timezone(datetime.timedelta(seconds=offset)))
        return round(local.timestamp() * 1000), offset
    def value(row, k):
        return row[k]
instants = sorted({s[0] for c in curves for s in c['samples']})
bad = []
if len(body) != len(instants):
    bad.append('rows %d, instants %d' % (len(body), len(instants)))
for i, (row, t) in enumerate(zip(body, instants)):
    ms, offset = when(row)
    if ms != t:
        bad.append('row %d at %d, not %d' % (i, ms, t))
    for k, c in enumerate(curves):
        before = [s for s in c['samples'] if s[0] <= t]
        want = None if not before or before[-1][2] is None else before[-1][2]
        got = value(row, k + 1)
        if (want is None) != (got is None) or (want is not None and abs(got - want) > 1e-9 * max(1, abs(want))):
            bad.append('row %d curve %d: %r, not %r' % (i, k, got, want))
    if len(bad) > 5:
        break
last = {header[k + 1]: value(body[-1], k + 1) for k in range(len(curves))}
print(json.dumps({'header': header, 'rows': len(body), 'bad': bad, 'last': last,
                  'first': when(body[0])}))
)py";

// Simpler than fixture::reading(): value and base value are equal and the offset is fixed at
// UTC+1. A non-zero overload makes the curve's sample invalid, as sessionsFromTheJournal() checks.
journal::Reading reading(qint64 ms, double base, const QString& unit, const QString& function, int overload = 0)
{
    journal::Reading r;
    r.timeMs = ms;
    r.utcOffset = 3600;
    r.value = base;
    r.baseValue = base;
    r.valueText = QString::number(base, 'f', 3);
    r.unit = unit;
    r.function = function;
    r.overload = overload;
    return r;
}

} // namespace

class TestAlignedExport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // The readings file the checker reads: each curve's samples as [ms, offset, value or null].
    QString writeSource(const std::vector<watch::Curve>& curves)
    {
        // The order of curves here has to be that of the export's columns, since the checker
        // matches curve k with column k + 1.
        QJsonArray all;
        for (const watch::Curve& c : curves) {
            QJsonArray samples;
            // JSON numbers are doubles. Milliseconds of this size, about 1.8e12, are far below
            // 2^53 and stay exact. An invalid sample becomes null, which the checker expects to
            // find as an empty cell.
            for (const watch::Sample& s : c.samples)
                samples.append(QJsonArray{double(s.utcMs), s.offset, s.valid ? QJsonValue(s.value) : QJsonValue()});
            all.append(QJsonObject{{"name", c.name}, {"samples", samples}});
        }
        const QString path = dir.filePath("source.json");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
        // The file is closed as f goes out of scope, so its bytes are written before the caller
        // starts Python. An empty path means it could not be opened.
        return path;
    }

    // A 5.00 V source and a 2.000 A load recorded for 60 s by two recorders into one journal,
    // each at its own pace, the load once overloaded; the view's curves and channels from them.
    void recordBench(watch::Timeline& t, int ids[4])
    {
        const QString path = dir.filePath("bench.sqlite");
        // Several test runs record the bench under this one name, and sessions of an earlier run
        // must not stay in it.
        QFile::remove(path);
        qint64 source = 0, load = 0;
        {
            // This journal is destroyed before the next one opens the file, so the curves are
            // built from what was stored and not from anything the writer still holds.
            Journal j;
            QVERIFY(j.open(path));
            journal::SessionInfo info;
            info.serial = "SRC-1";
            source = j.beginSession(info);
            // 151 readings at 130, 530, ... 60130 ms. The load's 121 fall on multiples of 500 ms,
            // so the two never share an instant and the readings alone give 151 + 121 = 272 of
            // them.
            for (int i = 0; i <= 150; ++i)
                j.append(reading(t0 + 130 + i * 400, 5.0, "V", "DCV"));
            QVERIFY(j.endSession());
            // Without a serial number the curve takes its name from the device path, which
            // sessionsFromTheJournal() checks.
            info.serial.clear();
            info.devicePath = "sim-path-2";
            load = j.beginSession(info);
            // Reading 60, at 30 s, is the overloaded one. Its 0.0 must not be taken for a measured
            // zero: the checker wants an empty cell there.
            for (int i = 0; i <= 120; ++i)
                j.append(reading(t0 + i * 500, i == 60 ? 0.0 : 2.0, "A", "DCA", i == 60 ? 1 : 0));
            QVERIFY(j.endSession());
        }
        Journal j;
        QVERIFY(j.open(path));
        QString why;
        ids[0] = journal::addSessionCurve(j, source, t, &why);
        ids[1] = journal::addSessionCurve(j, load, t, &why);
        QVERIFY2(ids[0] && ids[1], qPrintable(why));
        // No session has this id, so no curve is added: the result is 0 and the reason is put in
        // why.
        QCOMPARE(journal::addSessionCurve(j, load + 100, t, &why), 0);
        QVERIFY(!why.isEmpty());
        ids[2] = t.addChannel(Operation::Product, ids[0], ids[1]);
        // An integral works on one curve, and 0 stands in the place of the second.
        ids[3] = t.addChannel(Operation::Integral, ids[1], 0);
        QVERIFY(ids[2] && ids[3]);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void sessionsFromTheJournal()
    {
        watch::Timeline t;
        int ids[4] = {};
        recordBench(t, ids);
        QCOMPARE(t.curve(ids[0])->name, QStringLiteral("SRC-1 DCV"));
        QCOMPARE(t.curve(ids[1])->name, QStringLiteral("sim-path-2 DCA"));
        QCOMPARE(t.curve(ids[0])->unit, QStringLiteral("V"));
        // The overloaded reading still counts among the 121: it is kept as an invalid sample, not
        // dropped, so that it breaks the curve.
        QCOMPARE(t.curve(ids[1])->samples.size(), size_t(121));
        QVERIFY(!t.curve(ids[1])->samples[60].valid);
        QCOMPARE(t.curve(ids[2])->samples.back().value, 10.0);
        // 60 s at 2 A, less the second the overload breaks.
        QVERIFY(std::fabs(t.curve(ids[3])->samples.back().value - 2.0 * 59 / 3600) < 1e-12);
    }

    void readBack_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("kind");
        // 0 leaves the journal's own limit in place. With 100, the 272 or more rows cannot fit on
        // two sheets, so the checker has to join the sheets and finds the same header repeated on
        // each.
        QTest::addColumn<int>("rowsPerSheet");
        QTest::newRow("csv") << Format::Csv << "csv" << 0;
        QTest::newRow("xlsx") << Format::Xlsx << "xlsx" << 0;
        QTest::newRow("xlsx, three sheets") << Format::Xlsx << "xlsx" << 100;
    }
    void readBack()
    {
        QFETCH(Format, format);
        QFETCH(QString, kind);
        QFETCH(int, rowsPerSheet);
        watch::Timeline t;
        int ids[4] = {};
        recordBench(t, ids);
        // The order of ids given here becomes the order of the columns, for the export and the
        // checker's source file alike.
        const std::vector<watch::Curve> curves = t.snapshot({ids[0], ids[1], ids[2], ids[3]});
        const QString source = writeSource(curves);
        QVERIFY(!source.isEmpty());
        const QString file = dir.filePath("aligned." + kind);
        // The limit is static and so shared by the whole program. It is changed only around the
        // export.
        const int saved = Journal::xlsxRowsPerSheet;
        if (rowsPerSheet)
            Journal::xlsxRowsPerSheet = rowsPerSheet;
        qint64 lastDone = -1, lastTotal = -1;
        QString error;
        // Returning true lets the export go on; cancelAndFailure() shows what false does. The last
        // pair of numbers is kept to check that progress ended at its total.
        const bool ok = journal::exportAligned(curves, format, file, [&](qint64 done, qint64 total) {
            lastDone = done;
            lastTotal = total;
            return true;
        }, &error);
        // Put back before the next check, because a failing QVERIFY2 returns from the function and
        // would leave the small limit to later tests.
        Journal::xlsxRowsPerSheet = saved;
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(lastDone > 0 && lastDone == lastTotal);

        const QJsonObject r = python(checker, {kind, file, source}).object();
        QVERIFY2(r.value("bad").toArray().isEmpty(), QJsonDocument(r.value("bad").toArray()).toJson().constData());
        // Also catches a checker that did not get through: after a Python failure or a differing
        // sheet header "bad" is missing and looks empty, but "rows" is then 0 while lastDone is
        // above 0.
        QCOMPARE(r.value("rows").toInt(), int(lastDone));
        QCOMPARE(r.value("header").toArray().at(0).toString(), QStringLiteral("Date/Time"));
        QStringList titles;
        // Column 0 is the time and the curves follow it directly in both formats. The workbook's
        // UTC offset column comes after them, and the checker finds it by its title.
        for (int k = 1; k <= 4; ++k)
            titles << r.value("header").toArray().at(k).toString();
        QCOMPARE(titles, (QStringList{"SRC-1 DCV (V)", "sim-path-2 DCA (A)", "SRC-1 DCV × sim-path-2 DCA (W)",
                                      "∫ sim-path-2 DCA dt (Ah)"}));
        const QJsonObject last = r.value("last").toObject();
        QCOMPARE(QString::number(last.value("SRC-1 DCV × sim-path-2 DCA (W)").toDouble(), 'f', 2),
                 QStringLiteral("10.00"));
        // In mAh: 32.78 rounds to 32.8, whereas a full 60 s at 2 A would give 33.3.
        QCOMPARE(QString::number(last.value("∫ sim-path-2 DCA dt (Ah)").toDouble() * 1000, 'f', 1),
                 QStringLiteral("32.8")); // the overload's second is missing from 33.3
        // The first instant is the load's first reading, recorded at UTC+1.
        QCOMPARE(r.value("first").toArray().at(1).toInt(), 3600);
    }

    // Each curve's alarm events and markers go with it: in the CSV's Event column on the last row
    // at or before them (the first row for one older than every reading), several on one row
    // joined; in the workbook on an Events sheet that names each one's column.
    void notesInBothFormats()
    {
        watch::Timeline t;
        const int v = t.addSession("SRC DCV", "V");
        const int a = t.addSession("LOAD DCA", "A");
        // The samples of v at 0, 1 and 2 s and of a at 0.5 and 1.5 s interleave into five
        // instants, hence five rows.
        t.append(v, {watch::Sample{t0 + 0, 3600, 5.0, true}, watch::Sample{t0 + 1000, 3600, 5.0, true},
                     watch::Sample{t0 + 2000, 3600, 5.0, true}});
        t.append(a, {watch::Sample{t0 + 500, 3600, 2.0, true}, watch::Sample{t0 + 1500, 3600, 2.5, true}});
        const int w = t.addChannel(Operation::Product, v, a);
        journal::SessionNotes nv, na;
        journal::AlarmEvent fired;
        // Exactly on an instant of the load, so it belongs to that row and not to the one before.
        fired.timeMs = t0 + 1500;
        fired.utcOffset = 3600;
        fired.rule = "above 2.2 A";
        fired.value = 2.5;
        fired.unit = "A";
        na.events << fired;
        journal::Marker m;
        // Lies 400 ms before the first row, so no row is at or before it and it goes to the first.
        m.timeMs = t0 - 400; // before any reading
        m.utcOffset = 3600;
        m.text = "start";
        nv.markers << m;
        // The last instant not after 1.7 s is 1.5 s, so this marker shares a row with the alarm.
        m.timeMs = t0 + 1700; // between two instants
        // The comma has to be quoted in the CSV, or the reader would split the Event field in two
        // and the last column would hold only "moved".
        m.text = "probe, moved";
        nv.markers << m;
        m.timeMs = t0 + 2000; // on the last
        m.text = "end";
        nv.markers << m;
        const std::vector<watch::Curve> curves = t.snapshot({v, a, w});
        const QString csv = dir.filePath("notes.csv"), xlsx = dir.filePath("notes.xlsx");
        QString error;
        for (const QString& file : {csv, xlsx}) {
            // The notes run parallel to the curves, one entry each: the product channel has none
            // of its own and gets an empty one. The export is also given no progress callback
            // here.
            QVERIFY2(journal::exportAligned(curves, {nv, na, journal::SessionNotes()},
                                            file.endsWith("csv") ? Format::Csv : Format::Xlsx, file, {}, &error),
                     qPrintable(error));
        }
        // Hands back the CSV's last column and the workbook's sheets. JSON has no dates, so date
        // cells are turned into ISO text before printing.
        const char* const reader = R"py(
import csv, json, sys, openpyxl
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f))
book = openpyxl.load_workbook(sys.argv[2], read_only=True)
sheets = {s.title: [list(r) for r in s.iter_rows(values_only=True)] for s in book.worksheets}
events = [[c.isoformat() if hasattr(c, 'isoformat') else c for c in r] for r in sheets.get('Events', [])]
print(json.dumps({'header': rows[0], 'events': [r[-1] for r in rows[1:]], 'titles': list(sheets),
                  'first': sheets[book.sheetnames[0]][0], 'sheet': events}))
)py";
        const QJsonObject r = python(reader, {csv, xlsx}).object();
        // An empty object means Python failed. Checked first, so that the cause is not hidden
        // behind a mismatch further down.
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.value("header").toArray().last().toString(), QStringLiteral("Event"));
        QStringList events;
        for (const QJsonValue& e : r.value("events").toArray())
            events << e.toString();
        // Instants 0, 0.5, 1, 1.5, 2 s.
        QCOMPARE(events, (QStringList{"SRC DCV (V): Marker: start", "", "",
                                      "LOAD DCA (A): Alarm fired: above 2.2 A (2.5 A); SRC DCV (V): Marker: probe, moved",
                                      "SRC DCV (V): Marker: end"}));
        QCOMPARE(r.value("titles").toArray(), (QJsonArray{"Readings", "Events"}));
        // The workbook keeps its notes on their own sheet, so the readings sheet must not have the
        // CSV's extra column.
        QVERIFY(!r.value("first").toArray().contains("Event"));
        const QJsonArray sheet = r.value("sheet").toArray();
        // The header and the four notes, ordered by time across the curves.
        QCOMPARE(sheet.size(), 5);
        QCOMPARE(sheet.at(0).toArray(),
                 (QJsonArray{"Date/Time", "UTC offset", "Kind", "Text", "Value", "Unit", "Column"}));
        // t0 less 400 ms is 14:13:19.600 UTC. The cell holds the local time an hour later, with
        // the offset in a column of its own. A marker has no value or unit, so those cells are
        // empty.
        QCOMPARE(sheet.at(1).toArray(),
                 (QJsonArray{"2026-09-21T15:13:19.600000", "+01:00", "marker", "start", QJsonValue(), QJsonValue(),
                             "SRC DCV (V)"}));
        QCOMPARE(sheet.at(2).toArray(), (QJsonArray{"2026-09-21T15:13:21.500000", "+01:00", "fired", "above 2.2 A", 2.5,
                                                    "A", "LOAD DCA (A)"}));
        QCOMPARE(sheet.at(3).toArray().at(3).toString(), QStringLiteral("probe, moved"));
        QCOMPARE(sheet.at(4).toArray().at(3).toString(), QStringLiteral("end"));
    }

    // Cancelled or failed, the export leaves no file of its own and an existing file as it was.
    void cancelAndFailure_data()
    {
        QTest::addColumn<Format>("format");
        QTest::newRow("csv") << Format::Csv;
        QTest::newRow("xlsx") << Format::Xlsx;
    }
    void cancelAndFailure()
    {
        QFETCH(Format, format);
        watch::Timeline t;
        const int id = t.addSession("big", "V");
        std::vector<watch::Sample> samples;
        // The cancel comes at the second progress call, so the export needs enough rows to report
        // at least twice.
        for (int i = 0; i < 50000; ++i)
            samples.push_back(watch::Sample{qint64(i) * 10, 0, double(i), true});
        t.append(id, samples);
        QTemporaryDir folder;
        const QString file = folder.filePath("kept.out");
        {
            // The block closes the file, so its text is on disk before the export is pointed at
            // it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("what was there");
        }
        int calls = 0;
        QString error;
        // Goes on after the first call and cancels at the second. That calls ends at exactly 2
        // shows that the callback is not asked again once it has said no.
        QVERIFY(!journal::exportAligned(t.snapshot({id}), format, file, [&](qint64, qint64) { return ++calls < 2; },
                                        &error));
        QCOMPARE(calls, 2);
        QVERIFY(!error.isEmpty());
        QCOMPARE(fixture::contents(file), QByteArray("what was there"));
        // The target's folder holds only the old file, so a partly written one left beside it
        // would show up here.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"kept.out"});

        // A folder that does not exist is a failure with a reason. The export must not create the
        // folders, nor disturb the file from the first half.
        QVERIFY(!journal::exportAligned(t.snapshot({id}), format, folder.filePath("no/such/folder/x"), {}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"kept.out"});
    }
};

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAlignedExport)
#include "tst_alignedexport.moc"
