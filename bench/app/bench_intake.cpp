// SPDX-License-Identifier: MIT
// Cost of one reading against the table size, in a shown main window.
//
// Intake only: the readings enter through the driver's own display signal (LCD, function key,
// limit and repeat rules, model append, table scroll, chart point) in batches of 10,000, and the
// event loop runs only between the batches, so no painting is counted.
//
// Painted: at 10k, 100k and 1M rows, each reading is followed by the event loop, so the window
// paints what that reading changed (LCD, row header, table, chart) before the next one arrives,
// as in the running program. Figures are medians of 5 runs of 200 readings; the last column is
// the main chart's full repaint on its own, at the same size and point count. With 20,000,000
// rows, 20M is a checkpoint too.
//
// Memory: the growth of the resident set from the empty window to the last row, per recorded
// reading (the rows, the chart's view of them, the table's row header).
//
// usage: bench_intake [ROWS] [slow]   (default 1000000 rows of the sweep; see Feeder)
#include "widget.h"

#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "modetable.h"
#include "mydmm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

struct Feeder
{
    MyDmm* meter;
    QDateTime start;
    int made = 0;
    std::vector<QByteArray> frames;

    bool slow = false;

    // The readings come from the decoder, eight a second, from frames of a DC voltage on the 2 V
    // range; made here outside the measurement. By default the display steps 0.7 mV a reading
    // through 100 mV and starts again, a sweep every 18 s: a pixel column of a short record holds
    // a short step of it, one of a long record the whole sweep, a bar the raster engine fills in
    // every column from about 150 points a column on. With "slow" the voltage swings by 40 mV
    // over a day with a count or two of noise: a column holds a row or a few at any length, and
    // a run of points on one row ends somewhere inside the column rather than at once.
    std::vector<DmmData*> make(int n)
    {
        constexpr int counts = 1000; // 1.2000 V .. 1.2999 V
        if (frames.empty()) {
            for (int i = 0; i < counts; ++i)
                frames.push_back(testframes::measurement(2, 0x31, QString(" %1 ").arg(1.2 + i * 0.0001, 6, 'f', 4).toLatin1()));
        }
        constexpr double perDay = 8.0 * 86400.0;
        std::vector<DmmData*> readings(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i, ++made) {
            int count = int(size_t(made) * 7 % counts);
            if (slow) {
                const double swing = 400.0 * std::sin(2.0 * M_PI * made / perDay);
                const int noise = int((quint32(made) * 2654435761u) >> 30) - 2; // -2 .. 1 counts
                count = std::clamp(500 + int(std::lround(swing)) + noise, 0, counts - 1);
            }
            DmmData* d = decodeFrame(frames[size_t(count)], meter->activeModes());
            d->setDateTime(start.addMSecs(qint64(made) * 125));
            readings[size_t(i)] = d;
        }
        return readings;
    }
};

// Resident set in bytes.
double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int batch = 10000;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");

    auto* window = new Widget;
    window->show();
    for (int i = 0; i < 1000 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    MyDmm* meter = window->meterDriver();
    auto* chart = window->findChild<DMMChart*>(QStringLiteral("chart"));
    Feeder feeder{meter, QDateTime::currentDateTime(), 0, {}};
    feeder.slow = argc > 2 && qstrcmp(argv[2], "slow") == 0;

    const int checkpoints[] = {10000, 100000, 1000000, 20000000};
    const double residentAtStart = residentBytes();
    struct Row
    {
        int rows;
        double intakeNs;
        double paintedUs;
        double chartUs;
    };
    std::vector<Row> table;
    double intakeNs = 0;
    bool painted = true;
    size_t next = 0; // the next checkpoint
    while (window->recordModel()->rowCount() < total) {
        const int rowsNow = window->recordModel()->rowCount();
        const int goal = next < std::size(checkpoints) ? std::min(checkpoints[next], total) : total;
        const int count = std::max(1, std::min(batch, goal - rowsNow));
        std::vector<DmmData*> readings = feeder.make(count);
        QElapsedTimer timer;
        timer.start();
        for (DmmData* d : readings)
            emit meter->display(d);
        if (count == batch)
            intakeNs = double(timer.nsecsElapsed()) / count;
        // Let the view and the chart settle outside the measured batch, as a running program would.
        QCoreApplication::processEvents();

        const int rows = window->recordModel()->rowCount();
        if (rows < goal)
            continue;
        ++next;
        std::vector<double> runs, chartRuns;
        for (int run = 0; run < 5; ++run) {
            const int n = 200;
            std::vector<DmmData*> shown = feeder.make(n);
            QElapsedTimer t;
            t.start();
            for (DmmData* d : shown) {
                emit meter->display(d);
                QCoreApplication::processEvents();
            }
            runs.push_back(double(t.nsecsElapsed()) / n / 1000.0);
            // The chart's share: its full repaint on its own.
            t.start();
            for (int i = 0; i < 20; ++i) {
                chart->setPrefixScaling(chart->prefixScaling()); // marks every layer stale
                chart->repaint();
            }
            chartRuns.push_back(double(t.nsecsElapsed()) / 20 / 1000.0);
            // Each reading must have reached the chart's picture: its last full repaint shows it.
            painted = painted && chart->viewLast() == chart->lines().first()->pointCount() - 1;
        }
        table.push_back({rows, intakeNs, median(runs), median(chartRuns)});
        if (rows >= total)
            break;
    }

    std::printf("%10s %18s %22s %10s %26s\n", "rows", "intake ns/reading", "painted us/reading", "vs first",
                "of it chart repaint us");
    for (const Row& r : table)
        std::printf("%10d %18.0f %22.1f %10.2f %26.1f\n", r.rows, r.intakeNs, r.paintedUs,
                    r.paintedUs / table.front().paintedUs, r.chartUs);
    const int rows = window->recordModel()->rowCount();
    std::printf("resident set growth: %.1f MB for %d readings, %.1f bytes per reading\n",
                (residentBytes() - residentAtStart) / 1e6, rows, (residentBytes() - residentAtStart) / rows);
    if (!painted)
        std::printf("ERROR: the chart did not repaint after every reading\n");
    window->close();
    delete window;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    return painted ? 0 : 1;
}
