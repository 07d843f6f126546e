// SPDX-License-Identifier: MIT
#include "dmmdata.h"
#include "dmmreading.h"
#include "exportwriter.h"
#include "journalfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <ctime>
#include <memory>
#include <sys/stat.h>

#include <sqlite3.h>
#include <xlsxwriter.h>

using journal::Format;
using journal::Journal;
using journal::Reading;

Q_DECLARE_METATYPE(journal::Format)

namespace {

// Runs Debian's python (which has the readers) on a script; its standard output as JSON.
QJsonDocument python(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

const char* const csvReader = R"py(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))
)py";

// Checks a CSV of fixture readings row by row: numbered 1..N, times and values as fixture::reading(i).
const char* const csvChecker = R"py(
import csv, datetime, json, sys
bad, n = [], 0
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = csv.reader(f)
    header = next(rows)
    at, base = header.index('Date/Time'), header.index('Value in base unit')
    for i, row in enumerate(rows):
        n += 1
        when = datetime.datetime.fromisoformat(row[at])
        ms = round(when.timestamp() * 1000)
        value = 1.0 + i * 0.001
        overload = i % 11 == 0
        if row[0] != str(i + 1) or ms != 1765000000000 + i * 250 \
                or (row[base] != '' if overload else abs(float(row[base]) - value / 1000) > 1e-12):
            bad.append(i)
print(json.dumps({'rows': n, 'bad': bad[:5]}))
)py";

const char* const xlsxReader = R"py(
import json, sys, datetime, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = []
for sheet in book.worksheets:
    rows = []
    for row in sheet.iter_rows(values_only=True):
        cells = []
        for v in row:
            if isinstance(v, datetime.datetime):
                cells.append({'date': v.isoformat(timespec='milliseconds')})
            elif isinstance(v, (int, float)) and not isinstance(v, bool):
                cells.append({'number': v})
            else:
                cells.append(v)
        rows.append(cells)
    out.append({'name': sheet.title, 'rows': rows})
print(json.dumps(out))
)py";


// The column of a field in both exports, after the row's number.
int col(const char* title)
{
    for (size_t i = 0; i < record::fields.size(); ++i) {
        if (qstrcmp(record::fields[i].title, title) == 0)
            return int(i) + 1;
    }
    return -1;
}

// The fixture session: texts a CSV must quote, a NaN, a negative UTC offset, a non-ASCII unit.
QVector<Reading> trickyReadings()
{
    QVector<Reading> list;
    for (int i = 0; i < 6; ++i)
        list.append(fixture::reading(i));
    list[1].function = QStringLiteral("a,b \"c\"");
    list[2].valueText = QStringLiteral("=1+2");
    list[3].value = list[3].baseValue = qQNaN();
    list[4].utcOffset = -(5 * 3600 + 30 * 60);
    list[4].timeMs = 1765000000042;
    list[5].unit = QStringLiteral("KΩ");
    list[5].range = QString();
    return list;
}

} // namespace

class TestJournalExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void csvReadByPython();
    void xlsxReadByOpenpyxl();
    void cancelAndFailureLeaveNoFile();
    void largeCsvInSlices();
    void exportReadsOneSnapshot();
    void exportIsAnOrdinaryDocument();
    void rowsInOrder_data();
    void rowsInOrder();
    void readByLibreOffice();
    void baseValueWithoutNoise();
    void clockChanges_data();
    void clockChanges();

private:
    qint64 session(const QVector<Reading>& readings);
    QTemporaryDir dir;
    Journal j;
};

void TestJournalExport::initTestCase()
{
    QVERIFY(j.open(dir.filePath(QStringLiteral("rec.sqlite"))));
}

qint64 TestJournalExport::session(const QVector<Reading>& readings)
{
    const qint64 id = j.beginSession({});
    for (const Reading& r : readings)
        j.append(r);
    j.endSession();
    return id;
}

void TestJournalExport::csvReadByPython()
{
    const QVector<Reading> readings = trickyReadings();
    const qint64 id = session(readings);
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, file, {}, &error), qPrintable(error));
    QFile raw(file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(raw.readAll().startsWith("\xEF\xBB\xBFNo.,"));

    const QJsonArray rows = python(QString::fromLatin1(csvReader), {file}).array();
    QCOMPARE(rows.size(), readings.size() + 1);
    QVariantList titles{"No."};
    for (const record::Field& f : record::fields)
        titles << f.title;
    titles << "Event"; // last, so that readers of the columns before it go on as they were
    QCOMPARE(rows[0].toArray().toVariantList(), titles);
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (int i = 0; i < readings.size(); ++i) {
        const QJsonArray row = rows[i + 1].toArray();
        const Reading& r = readings[i];
        QCOMPARE(row.size(), titles.size());
        QCOMPARE(row[0].toString(), QString::number(i + 1));
        const QDateTime when = QDateTime::fromString(row[col("Date/Time")].toString(), Qt::ISODateWithMs);
        QCOMPARE(when.toMSecsSinceEpoch(), r.timeMs);
        QCOMPARE(when.offsetFromUtc(), r.utcOffset);
        QCOMPARE(row[col("Function")].toString(), r.function);
        QCOMPARE(row[col("Range")].toString(), r.range);
        // a text a spreadsheet would run as a formula is kept as text
        QCOMPARE(row[col("Value")].toString(), r.valueText.startsWith('=') ? "'" + r.valueText : r.valueText);
        QCOMPARE(row[col("Unit")].toString(), r.unit);
        QCOMPARE(row[col("Base unit")].toString(), r.unit.mid(r.unit == QStringLiteral("℃") ? 0 : 1));
        if (std::isnan(r.baseValue) || r.overload != 0)
            QCOMPARE(row[col("Value in base unit")].toString(), QString());
        else
            QCOMPARE(row[col("Value in base unit")].toString().toDouble(), r.baseValue);
        // what the display said besides the value: relative, held, recorded extremes ...
        QCOMPARE(row[col("Hold")].toString(), flag(r.hold));
        QCOMPARE(row[col("Rel")].toString(), flag(r.rel));
        QCOMPARE(row[col("Max/Min")].toString(), r.maxMin);
        QCOMPARE(row[col("Peak")].toString(), r.peak);
        QCOMPARE(row[col("Coupling")].toString(), r.coupling);
        QCOMPARE(row[col("Low battery")].toString(), flag(r.lowBattery));
        QCOMPARE(row[col("Overload")].toString(), QString::number(r.overload));
        QCOMPARE(row[col("Manual range")].toString(), flag(r.manualRange));
    }
    QCOMPARE(rows[5].toArray()[col("Date/Time")].toString(), QStringLiteral("2025-12-06T00:16:40.042-05:30"));
}

void TestJournalExport::xlsxReadByOpenpyxl()
{
    const QVector<Reading> readings = trickyReadings() + trickyReadings();
    const qint64 id = session(readings);
    const QString file = dir.filePath(QStringLiteral("out.xlsx"));
    const int saved = Journal::xlsxRowsPerSheet;
    Journal::xlsxRowsPerSheet = 5;
    QString error;
    const bool ok = j.exportSession(id, Format::Xlsx, file, {}, &error);
    Journal::xlsxRowsPerSheet = saved;
    QVERIFY2(ok, qPrintable(error));

    const QJsonArray sheets = python(QString::fromLatin1(xlsxReader), {file}).array();
    QCOMPARE(sheets.size(), 5); // 12 rows at 5 a sheet, then the statistics and the events
    QCOMPARE(sheets[0].toObject()["name"].toString(), QStringLiteral("Readings"));
    QCOMPARE(sheets[1].toObject()["name"].toString(), QStringLiteral("Readings 2"));
    QCOMPARE(sheets[3].toObject()["name"].toString(), QStringLiteral("Statistics"));
    QCOMPARE(sheets[4].toObject()["name"].toString(), QStringLiteral("Events"));
    int n = 0;
    for (int sheet = 0; sheet < 3; ++sheet) {
        const QJsonArray rows = sheets[sheet].toObject()["rows"].toArray();
        // the number, the fields, then the offset of the date's clock
        QCOMPARE(rows[0].toArray().size(), int(record::fields.size()) + 2);
        QCOMPARE(rows[0].toArray().last().toString(), QStringLiteral("UTC offset"));
        QCOMPARE(rows[0].toArray()[col("Date/Time")].toString(), QStringLiteral("Date/Time"));
        for (int k = 1; k < rows.size(); ++k, ++n) {
            const QJsonArray row = rows[k].toArray();
            const Reading& r = readings[n];
            QCOMPARE(row[0].toObject()["number"].toDouble(), double(n + 1));
            // local time of the reading, to the millisecond, as a date cell
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC).addSecs(r.utcOffset);
            QCOMPARE(row[col("Date/Time")].toObject()["date"].toString(),
                     local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
            QCOMPARE(row[col("Function")].toString(), r.function);
            QCOMPARE(row[col("Range")].toString(), r.range);
            QCOMPARE(row[col("Value")].toString(), r.valueText);
            QCOMPARE(row[col("Unit")].toString(), r.unit);
            if (std::isnan(r.baseValue) || r.overload != 0)
                QVERIFY(row[col("Value in base unit")].isNull());
            else
                QCOMPARE(row[col("Value in base unit")].toObject()["number"].toDouble(), r.baseValue);
            // annunciators as booleans, texts empty when off
            QCOMPARE(row[col("Hold")].toBool(), r.hold);
            QCOMPARE(row[col("Rel")].toBool(), r.rel);
            QCOMPARE(row[col("Low battery")].toBool(), r.lowBattery);
            QCOMPARE(row[col("Manual range")].toBool(), r.manualRange);
            QCOMPARE(row[col("Max/Min")].toString(), r.maxMin);
            QCOMPARE(row[col("Peak")].toString(), r.peak);
            QCOMPARE(row[col("Coupling")].toString(), r.coupling);
            QCOMPARE(row[col("Overload")].toObject()["number"].toDouble(), double(r.overload));
            QCOMPARE(row.last().toString(), record::isoTime(r.timeMs, r.utcOffset).right(6));
        }
    }
    QCOMPARE(n, readings.size());
}

// A cancelled export and a failed one leave no file of their own, and the file that was there
// before stays as it was.
void TestJournalExport::cancelAndFailureLeaveNoFile()
{
    QVector<Reading> readings;
    for (int i = 0; i < 40000; ++i)
        readings.append(fixture::reading(i));
    const qint64 id = session(readings);
    const QString folder = dir.filePath(QStringLiteral("cancel"));
    QVERIFY(QDir().mkpath(folder));
    for (Format format : {Format::Csv, Format::Xlsx}) {
        const QString file = folder + (format == Format::Csv ? "/old.csv" : "/old.xlsx");
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the user's own file");
        }
        qint64 seen = 0;
        QString error;
        QVERIFY(!j.exportSession(id, format, file,
                                 [&](qint64 done, qint64 total) {
                                     seen = done;
                                     return total == 40000 && done < 20000;
                                 },
                                 &error));
        QVERIFY(seen >= 20000 && seen < 40000);
        QVERIFY(error.contains(QLatin1String("cancelled")));
        QFile old(file);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the user's own file"));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        QFile::remove(file);
    }
    QString error;
    QVERIFY(!j.exportSession(id, Format::Csv, folder + "/missing/x.csv", {}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // and a full run reports its progress up to the end
    qint64 last = 0;
    QVERIFY(j.exportSession(id, Format::Csv, folder + "/all.csv",
                            [&](qint64 done, qint64) {
                                last = done;
                                return true;
                            },
                            &error));
    QCOMPARE(last, qint64(40000));
}

// Many readings are read and formatted in slices by several threads; the file is still every row
// once, in order, and a cancel still leaves nothing.
void TestJournalExport::largeCsvInSlices()
{
    const int n = 300001;
    QVector<Reading> readings;
    for (int i = 0; i < n; ++i)
        readings.append(fixture::reading(i));
    const qint64 id = session(readings);
    const QString file = dir.filePath(QStringLiteral("large.csv"));
    QString error;
    qint64 last = 0;
    QVERIFY2(j.exportSession(id, Format::Csv, file,
                             [&](qint64 done, qint64 total) {
                                 last = done;
                                 return total == n;
                             },
                             &error),
             qPrintable(error));
    QCOMPARE(last, qint64(n));
    const QJsonObject checked = python(QString::fromLatin1(csvChecker), {file}).object();
    QCOMPARE(checked["rows"].toInt(), n);
    QCOMPARE(checked["bad"].toArray().size(), 0);

    const QString cancelled = dir.filePath(QStringLiteral("large-cancelled.csv"));
    QVERIFY(!j.exportSession(id, Format::Csv, cancelled, [](qint64, qint64) { return false; }, &error));
    QVERIFY(error.contains(QLatin1String("cancelled")));
    QVERIFY(QDir(dir.path()).entryList({"large-cancelled*"}).isEmpty());
}

// A session deleted while its export runs (retention, the Recordings dialog) is still exported
// whole, from the snapshot the export began with; a session no longer there is an error that
// leaves an existing file as it was.
void TestJournalExport::exportReadsOneSnapshot()
{
    const int n = 300001;
    QVector<Reading> readings;
    for (int i = 0; i < n; ++i)
        readings.append(fixture::reading(i));
    const qint64 id = session(readings);
    const QString folder = dir.filePath(QStringLiteral("snapshot"));
    QVERIFY(QDir().mkpath(folder));
    auto own = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write("the user's own file") > 0;
    };
    const QString file = folder + QStringLiteral("/all.csv");
    QVERIFY(own(file));
    bool deleted = false;
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, file,
                             [&](qint64, qint64) {
                                 if (!deleted)
                                     deleted = j.deleteSession(id);
                                 return true;
                             },
                             &error),
             qPrintable(error));
    QVERIFY(deleted);
    QCOMPARE(j.session(id).id, qint64(0));
    const QJsonObject checked = python(QString::fromLatin1(csvChecker), {file}).object();
    QCOMPARE(checked["rows"].toInt(), n);
    QCOMPARE(checked["bad"].toArray().size(), 0);

    for (Format format : {Format::Csv, Format::Xlsx}) {
        const QString gone = folder + (format == Format::Csv ? "/gone.csv" : "/gone.xlsx");
        QVERIFY(own(gone));
        QVERIFY(!j.exportSession(id, format, gone, {}, &error));
        QVERIFY2(error.contains(QLatin1String("no longer")), qPrintable(error));
        QFile f(gone);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the user's own file"));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
}

// An export is an ordinary document: a new file gets the permissions the umask gives, a file it
// replaces keeps its own.
void TestJournalExport::exportIsAnOrdinaryDocument()
{
    const qint64 id = session(trickyReadings());
    auto mode = [](const QString& file) {
        struct stat st;
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const mode_t old = ::umask(022);
    for (const char* name : {"document.csv", "document.xlsx"}) {
        const QString file = dir.filePath(QLatin1String(name));
        const Format format = file.endsWith(QLatin1String(".csv")) ? Format::Csv : Format::Xlsx;
        QString error;
        QVERIFY2(j.exportSession(id, format, file, {}, &error), qPrintable(error));
        QCOMPARE(mode(file), 0644);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0664) == 0);
        QVERIFY2(j.exportSession(id, format, file, {}, &error), qPrintable(error));
        QCOMPARE(mode(file), 0664);
    }
    ::umask(old);
}

void TestJournalExport::rowsInOrder_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("gaps");
    // enough rows for several batches and, for CSV, for the slices
    QTest::newRow("csv") << Format::Csv << 70000 << false;
    QTest::newRow("csv, gaps") << Format::Csv << 70000 << true;
    QTest::newRow("xlsx") << Format::Xlsx << 10000 << false;
    QTest::newRow("xlsx, gaps") << Format::Xlsx << 10000 << true;
}

// An export holds its session's rows only, each once and in order, numbered from 1 without the
// gaps of missing sequence numbers, between sessions recorded before and after it.
void TestJournalExport::rowsInOrder()
{
    QFETCH(Format, format);
    QFETCH(int, n);
    QFETCH(bool, gaps);
    QVector<Reading> readings;
    for (int i = 0; i < n; ++i)
        readings.append(fixture::reading(i));
    session({fixture::reading(900000), fixture::reading(900001)});
    const qint64 id = session(readings);
    session({fixture::reading(900002)});
    QVERIFY(j.flush());

    QVector<int> kept;
    for (int i = 0; i < n; ++i) {
        if (!gaps || i % 997 != 3)
            kept.append(i);
    }
    if (gaps) {
        sqlite3* db = nullptr;
        QVERIFY(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("rec.sqlite"))).constData(), &db)
                == SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "DELETE FROM readings WHERE session = ?1 AND seq % 997 = ?2", -1, &st, nullptr),
                 SQLITE_OK);
        sqlite3_bind_int64(st, 1, id);
        // sequence numbers of a session start at 1
        sqlite3_bind_int(st, 2, 4);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_DONE);
    }

    const QString file = dir.filePath(format == Format::Csv ? QStringLiteral("order.csv") : QStringLiteral("order.xlsx"));
    QString error;
    QVERIFY2(j.exportSession(id, format, file, {}, &error), qPrintable(error));

    QVector<QJsonArray> rows;
    if (format == Format::Csv) {
        const QJsonArray all = python(QString::fromLatin1(csvReader), {file}).array();
        for (int k = 1; k < all.size(); ++k)
            rows.append(all[k].toArray());
    } else {
        const QJsonArray sheets = python(QString::fromLatin1(xlsxReader), {file}).array();
        QCOMPARE(sheets.size(), 3);
        const QJsonArray all = sheets[0].toObject()["rows"].toArray();
        for (int k = 1; k < all.size(); ++k)
            rows.append(all[k].toArray());
    }
    QCOMPARE(rows.size(), kept.size());
    for (int k = 0; k < rows.size(); ++k) {
        const Reading& r = readings[kept[k]];
        const QJsonArray& row = rows[k];
        char iso[32];
        const int len = record::formatIsoTime(r.timeMs, r.utcOffset, iso);
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC).addSecs(r.utcOffset);
        if (format == Format::Csv) {
            QCOMPARE(row[0].toString(), QString::number(k + 1));
            QCOMPARE(row[col("Date/Time")].toString(), QString::fromLatin1(iso, len));
        } else {
            QCOMPARE(row[0].toObject()["number"].toDouble(), double(k + 1));
            QCOMPARE(row[col("Date/Time")].toObject()["date"].toString(),
                     local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        }
        QCOMPARE(row[col("Value")].toString(), r.valueText);
        QCOMPARE(row[col("Unit")].toString(), r.unit);
    }
}

void TestJournalExport::readByLibreOffice()
{
    const QVector<Reading> readings = trickyReadings();
    const qint64 id = session(readings);
    const QString folder = dir.filePath(QStringLiteral("office"));
    QVERIFY(QDir().mkpath(folder + "/out"));
    QString error;
    QVERIFY(j.exportSession(id, Format::Csv, folder + "/a.csv", {}, &error));
    QVERIFY(j.exportSession(id, Format::Xlsx, folder + "/b.xlsx", {}, &error));
    // LibreOffice turns each of them into CSV of its own, so both files pass through its readers.
    const QString profile = QUrl::fromLocalFile(folder + "/profile").toString();
    const QString toCsv = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1");
    const QList<QStringList> runs = {
        {"--convert-to", toCsv, "--outdir", folder + "/out", folder + "/b.xlsx"},
        {"--infilter=CSV:44,34,76,1", "--convert-to", toCsv, "--outdir", folder + "/out", folder + "/a.csv"}};
    for (const QStringList& run : runs) {
        QProcess office;
        office.setWorkingDirectory(folder);
        office.start(QStringLiteral("soffice"), QStringList{"-env:UserInstallation=" + profile, "--headless"} + run);
        QVERIFY(office.waitForFinished(180000));
        QCOMPARE(office.exitCode(), 0);
    }
    const QJsonArray fromXlsx = python(QString::fromLatin1(csvReader), {folder + "/out/b.csv"}).array();
    const QJsonArray fromCsv = python(QString::fromLatin1(csvReader), {folder + "/out/a.csv"}).array();
    QCOMPARE(fromXlsx.size(), readings.size() + 1);
    QCOMPARE(fromCsv.size(), readings.size() + 1);
    for (int i = 0; i < readings.size(); ++i) {
        const QJsonArray x = fromXlsx[i + 1].toArray();
        const QJsonArray c = fromCsv[i + 1].toArray();
        QCOMPARE(x[0].toString(), QString::number(i + 1));
        QCOMPARE(c[0].toString(), QString::number(i + 1));
        QCOMPARE(x[col("Function")].toString(), readings[i].function);
        QCOMPARE(c[col("Function")].toString(), readings[i].function);
        QCOMPARE(x[col("Unit")].toString(), readings[i].unit);
        QCOMPARE(c[col("Unit")].toString(), readings[i].unit);
        if (!std::isnan(readings[i].baseValue) && readings[i].overload == 0) {
            QCOMPARE(x[col("Value in base unit")].toString().toDouble(), readings[i].baseValue);
            QCOMPARE(c[col("Value in base unit")].toString().toDouble(), readings[i].baseValue);
        }
    }
}

// -123.4 mV is -0.1234 V in the file, not the product's -0.12340000000000001.
void TestJournalExport::baseValueWithoutNoise()
{
    ModeTable t1, t2;
    buildModeTables(t1, t2);
    DmmData d;
    d.setModeEntry(findMode(t1, 3, 0x31));
    QVERIFY(d.modeEntry());
    d.setValue(-123.4);
    d.setValueText(QStringLiteral("-123.4"));
    d.setUnit(d.modeEntry()->unitText());
    const qint64 id = session({journal::readingOf(d)});
    deleteModeTable(t1);
    deleteModeTable(t2);
    const QString file = dir.filePath(QStringLiteral("noise.csv"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Csv, file, {}, &error), qPrintable(error));
    const QJsonArray rows = python(QString::fromLatin1(csvReader), {file}).array();
    QCOMPARE(rows[1].toArray()[col("Value in base unit")].toString(), QStringLiteral("-0.1234"));
    QCOMPARE(rows[1].toArray()[col("Base unit")].toString(), QStringLiteral("V"));
}

// Instants and UTC offsets of each CSV row's time, as Python reads them.
const char* const csvTimes = R"py(
import csv, datetime, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = csv.reader(f)
    at = next(rows).index('Date/Time')
    times = [datetime.datetime.fromisoformat(row[at]) for row in rows]
print(json.dumps([[round(t.timestamp() * 1000), int(t.utcoffset().total_seconds())] for t in times]))
)py";

void TestJournalExport::clockChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("from"); // the zone's next change after this day
    QTest::newRow("Europe/Berlin, spring") << QByteArray("Europe/Berlin") << QDate(2026, 3, 1);
    QTest::newRow("Europe/Berlin, autumn") << QByteArray("Europe/Berlin") << QDate(2026, 10, 1);
    QTest::newRow("America/New_York, spring") << QByteArray("America/New_York") << QDate(2026, 3, 1);
    QTest::newRow("America/New_York, autumn") << QByteArray("America/New_York") << QDate(2026, 10, 20);
    // a change of half an hour
    QTest::newRow("Australia/Lord_Howe, autumn") << QByteArray("Australia/Lord_Howe") << QDate(2026, 3, 20);
    QTest::newRow("Australia/Lord_Howe, spring") << QByteArray("Australia/Lord_Howe") << QDate(2026, 9, 20);
}

// Readings taken on the local clock across a change of the clocks, and in the hour the autumn
// change repeats, keep their instant and the offset of that instant in the journal, its restore,
// both exports and the logger's lines.
void TestJournalExport::clockChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, from);
    const QTimeZone tz(zone);
    QVERIFY(tz.isValid());
    const qint64 change =
        tz.nextTransition(QDateTime(from, QTime(0, 0), Qt::UTC)).atUtc.toMSecsSinceEpoch();
    QVERIFY(change > QDateTime(from, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    auto restoreZone = qScopeGuard([&] {
        if (saved.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    });

    // every five minutes from 90 minutes before the change to 90 after, and the moments around it
    QVector<qint64> instants;
    for (qint64 t = change - 90 * 60000; t <= change + 90 * 60000; t += 5 * 60000)
        instants << t;
    instants << change - 1 << change + 1;
    const qint64 id = j.beginSession({});
    for (qint64 ms : instants) {
        // as the decoder stamps a reading: the clock's time now
        DmmData d;
        d.setDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
        d.setValueText(QStringLiteral("1.000"));
        d.setValue(1.0);
        const int offset = tz.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        const journal::Reading r = journal::readingOf(d);
        QCOMPARE(r.timeMs, ms);
        QCOMPARE(r.utcOffset, offset);
        j.append(r);
        // the logger's CSV and JSON lines
        const record::Reading logged = record::readingOf(d);
        const QDateTime csvTime = QDateTime::fromString(
            QString::fromUtf8(record::csvLine(logged)).section(',', 0, 0), Qt::ISODateWithMs);
        QCOMPARE(csvTime.toMSecsSinceEpoch(), ms);
        QCOMPARE(csvTime.offsetFromUtc(), offset);
        const QDateTime jsonTime = QDateTime::fromString(
            QJsonDocument::fromJson(record::jsonLine(logged)).object()["time"].toString(), Qt::ISODateWithMs);
        QCOMPARE(jsonTime.toMSecsSinceEpoch(), ms);
        QCOMPARE(jsonTime.offsetFromUtc(), offset);
    }
    j.endSession();

    // restored, each at the clock and offset it was recorded with
    const QVector<Reading> stored = fixture::readAll(j, id);
    QCOMPARE(stored.size(), instants.size());
    ModeTable none;
    for (int i = 0; i < stored.size(); ++i) {
        std::unique_ptr<DmmData> back(journal::dmmDataOf(stored[i], none));
        const int offset = tz.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instants[i], Qt::UTC));
        QCOMPARE(back->dateTime().toMSecsSinceEpoch(), instants[i]);
        QCOMPARE(back->dateTime().offsetFromUtc(), offset);
    }

    QString error;
    const QString csv = dir.filePath(QStringLiteral("clock.csv"));
    QVERIFY2(j.exportSession(id, Format::Csv, csv, {}, &error), qPrintable(error));
    const QJsonArray times = python(QString::fromLatin1(csvTimes), {csv}).array();
    QCOMPARE(times.size(), instants.size());
    const QString xlsx = dir.filePath(QStringLiteral("clock.xlsx"));
    QVERIFY2(j.exportSession(id, Format::Xlsx, xlsx, {}, &error), qPrintable(error));
    const QJsonArray sheets = python(QString::fromLatin1(xlsxReader), {xlsx}).array();
    const QJsonArray rows = sheets[0].toObject()["rows"].toArray();
    QCOMPARE(rows.size(), instants.size() + 1);
    for (int i = 0; i < instants.size(); ++i) {
        const int offset = tz.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instants[i], Qt::UTC));
        QCOMPARE(times[i].toArray()[0].toVariant().toLongLong(), instants[i]);
        QCOMPARE(times[i].toArray()[1].toInt(), offset);
        // a spreadsheet date is the clock's time then; the offset beside it makes it one instant
        const QJsonArray row = rows[i + 1].toArray();
        const QDateTime clock = QDateTime::fromString(row[col("Date/Time")].toObject()["date"].toString(),
                                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const QDateTime instant = QDateTime::fromString(
            clock.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + row.last().toString(), Qt::ISODateWithMs);
        QCOMPARE(instant.toMSecsSinceEpoch(), instants[i]);
        QCOMPARE(instant.offsetFromUtc(), offset);
    }
}

QTEST_GUILESS_MAIN(TestJournalExport)
#include "tst_journal_export.moc"
