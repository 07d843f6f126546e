// What the journal adds to each recorded reading: the intake into a visible window without a
// journal and with one, over the same readings. The GUI thread pays only the append; the
// writer thread's commits (a batch a second, synchronous=FULL) are counted as process CPU.
#include "widget.h"

#include "dmmdata.h"
#include "journal.h"
#include "modetable.h"
#include "mydmm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Figures
{
    double wallNs;
    double cpuNs;
};

// Feeds n readings in batches, the event loop running between them as in the program.
Figures run(const QString& journalPath, int n)
{
    auto* window = new Widget;
    window->show();
    QCoreApplication::processEvents();
    if (!journalPath.isEmpty())
        window->startJournal(journalPath);
    MyDmm* meter = window->meterDriver();
    const ModeEntry* entry = findMode(meter->activeModes(), 2, 0x31);
    const QDateTime start = QDateTime::currentDateTime();
    const QString texts[] = {"1.2345", "1.2346", "1.2347", "1.2348"};
    qint64 wall = 0;
    double cpu = 0;
    const int batch = 10000;
    for (int done = 0; done < n; done += batch) {
        std::vector<DmmData*> readings(batch);
        for (int i = 0; i < batch; ++i) {
            auto* d = new DmmData;
            d->setDateTime(start.addMSecs(qint64(done + i) * 1000));
            d->setModeEntry(entry);
            d->setValue(1.2345);
            d->setValueText(texts[i & 3]);
            d->setFunction(entry->name());
            d->setUnit(entry->unitText());
            d->setRange(entry->rangeText());
            readings[size_t(i)] = d;
        }
        const double c0 = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        for (DmmData* d : readings)
            emit meter->display(d);
        wall += timer.nsecsElapsed();
        cpu += cpuSeconds() - c0;
        QCoreApplication::processEvents();
    }
    // the commits still owed, counted too
    const double c0 = cpuSeconds();
    if (journal::Journal* j = window->recordingJournal())
        j->flush();
    cpu += cpuSeconds() - c0;
    delete window;
    return {double(wall) / n, cpu * 1e9 / n};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    QTemporaryDir dir;
    run(QString(), 20000); // warm-up
    const Figures without = run(QString(), n);
    const Figures with = run(dir.filePath("bench.sqlite"), n);
    std::printf("%d readings into a table of up to %d rows\n", n, n);
    std::printf("%-22s %14s %14s\n", "", "wall ns/rd", "cpu ns/rd");
    std::printf("%-22s %14.0f %14.0f\n", "intake, no journal", without.wallNs, without.cpuNs);
    std::printf("%-22s %14.0f %14.0f\n", "intake with journal", with.wallNs, with.cpuNs);
    std::printf("journal share: GUI thread %.1f %%, all threads %.1f %%\n",
                100.0 * (with.wallNs - without.wallNs) / without.wallNs,
                100.0 * (with.cpuNs - without.cpuNs) / without.cpuNs);
    return 0;
}
