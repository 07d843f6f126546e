// Cost of one reading through the intake (LCD, function key, limit and repeat rules, model
// append, table scroll, chart point) while the table grows to 1,000,000 rows. The readings
// enter through the driver's own display signal into a visible main window; the event loop
// runs only between the measured batches, so chart repaints are not counted.
#include "widget.h"

#include "datamodel.h"
#include "dmmdata.h"
#include "modetable.h"
#include "mydmm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int batch = 10000;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");

    auto* window = new Widget;
    window->show();
    QCoreApplication::processEvents();
    MyDmm* meter = window->meterDriver();
    const ModeEntry* entry = findMode(meter->activeModes(), 2, 0x31);
    const QDateTime start = QDateTime::currentDateTime();
    const QString texts[] = {"1.2345", "1.2346", "1.2347", "1.2348"};

    std::printf("%10s %14s\n", "rows", "ns/reading");
    double first = 0, last = 0;
    for (int done = 0; done < total; done += batch) {
        // The readings come from the decoder in the program; made here outside the measurement.
        std::vector<DmmData*> readings(batch);
        for (int i = 0; i < batch; ++i) {
            auto* d = new DmmData;
            d->setDateTime(start.addMSecs(qint64(done + i) * 1000));
            d->setModeEntry(entry);
            d->setValue(1.2345);
            d->setValueText(texts[i & 3]);
            d->setFunction(entry->name());
            d->setUnit(entry->unit());
            d->setRange(QStringLiteral("60"));
            readings[size_t(i)] = d;
        }
        QElapsedTimer timer;
        timer.start();
        for (DmmData* d : readings)
            emit meter->display(d);
        const double ns = double(timer.nsecsElapsed()) / batch;
        if (done == 0)
            first = ns;
        last = ns;
        const int rows = window->recordModel()->rowCount();
        if (done == 0 || (done + batch) % 100000 == 0)
            std::printf("%10d %14.0f\n", rows, ns);
        // Let the view and the chart settle outside the measured batch, as a running program would.
        if ((done + batch) % 100000 == 0)
            QCoreApplication::processEvents();
    }
    std::printf("first batch %.0f ns, last batch %.0f ns per reading (ratio %.2f)\n", first, last, last / first);
    window->close();
    delete window;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    return 0;
}
