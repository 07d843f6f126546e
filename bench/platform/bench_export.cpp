// SPDX-License-Identifier: MIT
// The record export end to end (the automation conversation, the workbook built and saved)
// for 1,000, 10,000 and 65,535 rows, against python3-xlwt writing the same cells.
#include "exportsequence.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardItemModel>
#include <QStringList>
#include <QTemporaryDir>

#ifdef MV_BENCH_DATAMODEL
#include "datamodel.h"
#include "dmmdata.h"
#include "tablecolumn.h"
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QStringList kTitles = {"No.", "Date/Time", "Function", "Range", "Value", "Unit"};

#ifdef MV_BENCH_DATAMODEL
// The program's own record model, with readings as the meter delivers them.
struct Records
{
    QList<TableColumn*> columns;
    std::unique_ptr<DataModel> model;

    explicit Records(int rows)
    {
        const int weights[] = {1, 3, 3, 2, 2, 2};
        for (int i = 0; i < kTitles.size(); ++i)
            columns.append(new TableColumn(kTitles[i], weights[i]));
        model = std::make_unique<DataModel>(columns);
        const QDateTime start(QDate(2026, 12, 18), QTime(8, 0));
        for (int r = 0; r < rows; ++r) {
            auto* d = new DmmData;
            d->setDateTime(start.addSecs(r));
            d->setFunction("DC V");
            d->setRange("20V");
            d->setValueText(QString::number(1.234 + r * 0.001, 'f', 3));
            d->setUnit("V");
            model->appendRecord(d);
        }
    }
    ~Records()
    {
        model.reset();
        qDeleteAll(columns);
    }
    const QAbstractItemModel& table() const { return *model; }
};
#else
// Without the views library: a table with the same display data.
struct Records
{
    std::unique_ptr<QStandardItemModel> model;

    explicit Records(int rows) : model(std::make_unique<QStandardItemModel>(rows, 6))
    {
        model->setHorizontalHeaderLabels(kTitles);
        const QDateTime start(QDate(2026, 12, 18), QTime(8, 0));
        for (int r = 0; r < rows; ++r) {
            model->setData(model->index(r, 0), r + 1);
            model->setData(model->index(r, 1), start.addSecs(r).toString("yyyy-MM-dd hh:mm:ss"));
            model->setData(model->index(r, 2), "DC V");
            model->setData(model->index(r, 3), "20V");
            model->setData(model->index(r, 4), QString::number(1.234 + r * 0.001, 'f', 3));
            model->setData(model->index(r, 5), "V");
        }
    }
    const QAbstractItemModel& table() const { return *model; }
};
#endif

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the export's own loop costs: reading every cell's display data into the list of rows.
double readOutSeconds(const QAbstractItemModel& model)
{
    QElapsedTimer t;
    t.start();
    QVariantList table;
    for (int r = 0; r < model.rowCount(); ++r) {
        QVariantList row;
        for (int k = 0; k < model.columnCount(); ++k)
            row.append(model.data(model.index(r, k), Qt::DisplayRole));
        table.append(QVariant(row));
    }
    return t.nsecsElapsed() / 1e9;
}

double best(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double xlwtSeconds(const QString& script, int rows, const QString& file)
{
    QProcess p;
    p.start("/usr/bin/python3", {script, QString::number(rows), file});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "xlwt failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The benchmark binary lives in <build>/bench-bin, the build folder in the source tree.
    const QString source = qEnvironmentVariable("MV_SOURCE_DIR", QCoreApplication::applicationDirPath() + "/../..");
    const QString xlwt = source + "/bench/platform/xlwt_export.py";
    if (!QFile::exists(xlwt)) {
        std::fprintf(stderr, "cannot find %s (set MV_SOURCE_DIR)\n", qPrintable(xlwt));
        return 1;
    }

    // --no-xlwt: time the export alone (for profiling).
    const bool withXlwt = !app.arguments().contains("--no-xlwt");
#ifdef MV_BENCH_DATAMODEL
    std::printf("model: DataModel\n");
#else
    std::printf("model: QStandardItemModel\n");
#endif
    std::printf("seconds, fastest and median of the runs; \"model\" is the part of the export spent\n"
                "reading the model's cells, the rest is the automation stand-in\n");
    std::printf("%8s %10s %10s %10s %10s %10s %8s %8s\n", "rows", "export", "(median)", "model",
                "xlwt", "(median)", "ratio", "(median)");
    bool met = true;
    for (int rows : {1000, 10000, 65535}) {
        Records records(rows);
        const QString ours = dir.filePath(QString("ours-%1.xls").arg(rows));
        const int runs = rows > 10000 ? 7 : 15;
        std::vector<double> times, theirs, readOut;
        for (int i = 0; i < runs; ++i)
            readOut.push_back(readOutSeconds(records.table()));
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            if (exportsequence::run(records.table(), ours) != exportsequence::Result::Saved) {
                std::fprintf(stderr, "export of %d rows failed\n", rows);
                return 1;
            }
            times.push_back(t.nsecsElapsed() / 1e9);
        }
        if (withXlwt)
            for (int i = 0; i < 3; ++i)
                theirs.push_back(xlwtSeconds(xlwt, rows, dir.filePath(QString("xlwt-%1.xls").arg(rows))));
        else
            theirs.push_back(0);
        const double a = best(times), b = best(theirs);
        std::printf("%8d %10.4f %10.4f %10.4f %10.4f %10.4f %7.1fx %7.1fx\n", rows, a, median(times),
                    best(readOut), b, median(theirs), b / a, median(theirs) / median(times));
        met = met && b / a >= 10;
    }
    std::printf("target (at least 10x faster than xlwt at every size, fastest runs): %s\n",
                met ? "met" : "NOT met");
    return 0;
}
