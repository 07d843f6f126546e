// SPDX-License-Identifier: MIT
// What the journal adds to each recorded reading, against the window's intake cost per reading
// (a visible window without a journal, the GUI thread's time in its display slot). Two ways,
// runs alternating, medians of R:
// - the journal alone over the same readings: the conversion, the append and every commit they
//   need (a batch a second, synchronous=FULL), as the processor time of all threads from the
//   first append until the last commit is done;
// - the window's GUI thread with a journal against without, which pays only the append.
// Usage: bench_journal_intake [N [R]]
#include "widget.h"

#include "dmmdata.h"
#include "dmmreading.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "journal.h"
#include "modetable.h"
#include "mydmm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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

constexpr int batch = 10000;

// A batch of the bench's readings (DCV, decoded from their frames), the i-th of a run that
// started at start.
std::vector<DmmData*> makeBatch(const ModeTable& modes, const QDateTime& start, int done)
{
    static const QByteArray frames[] = {
        testframes::measurement(2, 0x31, "1.2345"), testframes::measurement(2, 0x31, "1.2346"),
        testframes::measurement(2, 0x31, "1.2347"), testframes::measurement(2, 0x31, "1.2348")};
    std::vector<DmmData*> readings(batch);
    for (int i = 0; i < batch; ++i) {
        DmmData* d = decodeFrame(frames[i & 3], modes);
        d->setDateTime(start.addMSecs(qint64(done + i) * 1000));
        readings[size_t(i)] = d;
    }
    return readings;
}

// Feeds n readings in batches, the event loop running between them as in the program.
Figures run(const QString& journalPath, int n)
{
    auto* window = new Widget;
    window->show();
    QCoreApplication::processEvents();
    if (!journalPath.isEmpty())
        window->startJournal(journalPath);
    MyDmm* meter = window->meterDriver();
    const QDateTime start = QDateTime::currentDateTime();
    qint64 wall = 0;
    double cpu = 0;
    for (int done = 0; done < n; done += batch) {
        std::vector<DmmData*> readings = makeBatch(meter->activeModes(), start, done);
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

// The journal alone over the same readings: each converted and appended as the window does,
// and every commit they need, on the writer thread and at the end.
Figures journalAlone(const QString& path, const ModeTable& modes, int n)
{
    journal::Journal j;
    j.setRetention({0, 0});
    if (!j.open(path))
        return {0, 0};
    j.beginSession({});
    const QDateTime start = QDateTime::currentDateTime();
    std::vector<std::vector<DmmData*>> batches;
    for (int done = 0; done < n; done += batch)
        batches.push_back(makeBatch(modes, start, done));
    const double c0 = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    for (const std::vector<DmmData*>& readings : batches) {
        for (DmmData* d : readings)
            j.append(journal::readingOf(*d));
    }
    const qint64 wall = timer.nsecsElapsed(); // the appending thread's share
    j.endSession();
    j.flush();
    const double cpu = cpuSeconds() - c0;
    for (const std::vector<DmmData*>& readings : batches)
        qDeleteAll(readings);
    return {double(wall) / n, cpu * 1e9 / n};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(batch, std::atoi(argv[1]) / batch * batch) : 200000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    QTemporaryDir dir;
    run(QString(), 20000); // warm-up
    std::vector<double> withoutWall, withWall, aloneWall, aloneCpu;
    // the mode table of a window that is never shown, for the journal-alone runs
    const Widget modes;
    const ModeTable& table = modes.meterDriver()->activeModes();
    for (int r = 0; r < runs; ++r) {
        const Figures without = run(QString(), n);
        const QString path = dir.filePath(QStringLiteral("bench%1.sqlite").arg(r));
        const Figures with = run(path, n);
        const Figures alone = journalAlone(dir.filePath(QStringLiteral("alone%1.sqlite").arg(r)), table, n);
        withoutWall.push_back(without.wallNs);
        withWall.push_back(with.wallNs);
        aloneWall.push_back(alone.wallNs);
        aloneCpu.push_back(alone.cpuNs);
        std::printf("run %d: intake %.0f / %.0f ns without / with the journal, journal alone %.0f ns cpu\n", r + 1,
                    without.wallNs, with.wallNs, alone.cpuNs);
        std::fflush(stdout);
    }
    const double wo = median(withoutWall), wi = median(withWall), al = median(aloneCpu);
    std::printf("%d readings into a table of up to %d rows, medians of %d\n", n, n, runs);
    std::printf("%-22s %14s %14s\n", "", "GUI ns/rd", "cpu ns/rd");
    std::printf("%-22s %14.0f %14s\n", "intake, no journal", wo, "");
    std::printf("%-22s %14.0f %14s\n", "intake with journal", wi, "");
    std::printf("%-22s %14.0f %14.0f\n", "journal alone", median(aloneWall), al);
    std::printf("journal cost per reading: %.1f %% of the intake (alone, all threads); GUI thread with the journal "
                "%+.1f %%\n",
                100.0 * al / wo, 100.0 * (wi - wo) / wo);
    return 0;
}
