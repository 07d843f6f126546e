// SPDX-License-Identifier: MIT
// CPU share of the whole process while MyDmm polls a simulated meter at the default rhythm.
// Usage: bench_driver_cpu [seconds, default 30] [ch9329|uartbridge, default both]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dmmdata.h"
#include "linkpicker.h"
#include "mydmm.h"
#include "sim/sim.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU seconds of every thread of this process, by thread name (Linux /proc; schedstat's first
// field is the time on the CPU in nanoseconds).
QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> result;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed() + QLatin1Char('/') + tid;
        result[name] = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return result;
}

int runOne(sim::Bridge bridge, int seconds)
{
    sim::CableOptions options;
    options.bridge = bridge;
    auto cable = sim::plugCable(options);
    Linkpicker link;
    link.setCh9329VID(0x1A86);
    link.setCh9329PID(0xE429);
    link.setUartbridgeVID(0x10C4);
    link.setUartbridgePID(0xEA80);
    link.setBaudrate(9600);
    link.setReadTimeout(100);
    link.setWriteTimeout(100);
    MyDmm dmm(&link, nullptr);
    int shown = 0;
    QObject::connect(&dmm, &Dmm::display, [&shown](const DmmData* d) {
        ++shown;
        delete d;
    });
    if (!dmm.open()) {
        std::printf("could not open the simulated cable\n");
        return 1;
    }
    const QMap<QString, double> threads0 = threadCpuSeconds();
    const double cpu0 = processCpuSeconds();
    const double wall0 = wallSeconds();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = wallSeconds() - wall0;
    const auto polls = cable->meter()->pollsAnswered();
    const QMap<QString, double> threads1 = threadCpuSeconds();
    dmm.close();
    std::printf("%-10s: process CPU %.3f s over %.1f s wall = %.3f %% of one core; %llu polls answered, "
                "%d readings shown\n",
                bridge == sim::Bridge::Ch9329 ? "ch9329" : "uartbridge", cpu, wall, 100.0 * cpu / wall,
                static_cast<unsigned long long>(polls), shown);
    for (auto it = threads1.cbegin(); it != threads1.cend(); ++it) {
        const double used = it.value() - threads0.value(it.key());
        if (used > 0.0005)
            std::printf("    thread %-24s %.4f CPU s\n", qPrintable(it.key()), used);
    }
    cable->unplug();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet); // the debug log is not part of the figure
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    const char* which = argc > 2 ? argv[2] : "";
    int rc = 0;
    if (!*which || !std::strcmp(which, "ch9329"))
        rc |= runOne(sim::Bridge::Ch9329, seconds);
    if (!*which || !std::strcmp(which, "uartbridge"))
        rc |= runOne(sim::Bridge::Uartbridge, seconds);
    return rc;
}
