// SPDX-License-Identifier: MIT
// More readings than a sheet holds: 1,100,000 of them over two sheets of an XLSX export, every
// row present and numbered in order (read back by Python's zipfile, not by our writer).
#include "journalfixture.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using journal::Format;
using journal::Journal;

namespace {

// Counts the rows of every sheet without building them, and checks that column A numbers them
// 1, 2, 3 ... across the sheets.
const char* const xlsxCounter = R"py(
import json, re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted((n for n in z.namelist() if re.match(r'xl/worksheets/sheet\d+\.xml$', n)),
               key=lambda n: int(re.search(r'(\d+)', n.rsplit('/', 1)[1]).group(1)))
cell = re.compile(rb'<c r="A(\d+)"[^>]*><v>(\d+)</v>')
counts, expected, ok = [], 1, True
for n in names:
    data = z.read(n)
    rows = data.count(b'<row ')
    for m in cell.finditer(data):
        if int(m.group(2)) != expected:
            ok = False
        expected += 1
    counts.append(rows)
print(json.dumps({'rows': counts, 'numbered': expected - 1, 'ok': ok}))
)py";

} // namespace

class TestJournalXlsxBig : public QObject
{
    Q_OBJECT
private slots:
    void millionRowsSpanTwoSheets();

private:
    QTemporaryDir dir;
};

void TestJournalXlsxBig::millionRowsSpanTwoSheets()
{
    Journal j;
    QVERIFY(j.open(dir.filePath(QStringLiteral("big.sqlite"))));
    const qint64 id = j.beginSession({});
    QVERIFY(j.endSession());
    const int total = 1100000;
    {
        // Filled in one statement: what is tested here is the export, not a million appends.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("big.sqlite"))).constData(), &db),
                 SQLITE_OK);
        const QByteArray sql = QStringLiteral(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %1)"
            " INSERT INTO readings SELECT %2, i, 1765000000000 + i * 250, 3600, i * 0.001, i * 0.000001,"
            " printf('%.3f', i * 0.001), 'mV', '600', 'DCmV', 0, 515, '', '', '', 0, 0, 0, 0, 0, 0 FROM c;"
            "UPDATE sessions SET readings = %1 WHERE id = %2;")
                                   .arg(total)
                                   .arg(id)
                                   .toUtf8();
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QCOMPARE(j.session(id).readings, qint64(total));
    const QString file = dir.filePath(QStringLiteral("big.xlsx"));
    QString error;
    QVERIFY2(j.exportSession(id, Format::Xlsx, file, {}, &error), qPrintable(error));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(xlsxCounter), file});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QJsonObject counted = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray rows = counted["rows"].toArray();
    QCOMPARE(rows.size(), 4); // two of readings, then the statistics and the events
    QCOMPARE(rows[0].toInt(), 1048576); // a full first sheet, header included
    QCOMPARE(rows[1].toInt(), total - 1048575 + 1);
    QCOMPARE(rows[2].toInt(), 2); // one base unit
    QCOMPARE(rows[3].toInt(), 1); // no events: the titles alone
    QCOMPARE(counted["numbered"].toInt(), total);
    QVERIFY(counted["ok"].toBool());
}

QTEST_GUILESS_MAIN(TestJournalXlsxBig)
#include "tst_journal_xlsx_big.moc"
