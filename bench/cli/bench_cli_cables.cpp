// SPDX-License-Identifier: MIT
// meterview-log with 1, 4 and 16 fast simulated cables in one process: the CPU time of the whole
// process (getrusage of the child, from wait4) per cable and per reading. Start-up is taken out
// by two runs of each case, a short one and a long one: the figures are the difference.
// Usage: bench_cli_cables [seconds the long run is longer, default 20]
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Spawns the logger twice for each case, journal off and then on with 1, 4 and 16 simulated
// cables, and prints what the longer run added. runLogger fills a Run from the child's resource
// usage and the lines of its CSV, and main subtracts the two. The runs share one output path in a
// temporary folder, so they go one after another and each removes the former file first. Within a
// journal setting the one-cable case has to come first, since the others are divided by it.
extern char** environ;

namespace {

struct Run
{
    double cpu = 0;    // user + system seconds of the process and all its threads
    double wall = 0;
    qint64 readings = 0;
};

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Blocks until the child has ended. A failed spawn or wait gives a Run of zeros, and readings also
// stays 0 when the output file cannot be opened.
Run runLogger(const QString& program, const QStringList& args, const QString& output)
{
    QFile::remove(output);
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString& a : args)
        texts.push_back(a.toLocal8Bit());
    // argv borrows the buffers of texts, so texts must stay unchanged and alive until posix_spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (QByteArray& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Keeps what the child prints out of the table this program writes; the readings are counted
    // from the output file instead.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t pid = 0;
    const double start = now();
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return r;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, where RUSAGE_CHILDREN would add up all the
    // children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wall = now() - start;
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    QFile file(output);
    if (file.open(QIODevice::ReadOnly))
        r.readings = file.readAll().count('\n') - 1; // the header
    return r;
}

QString cableList(int cables)
{
    QStringList list;
    // Gives each cable its own serial, padded to two digits: for two cables the list is
    // uartbridge:serial=C00:fast,uartbridge:serial=C01:fast.
    for (int i = 0; i < cables; ++i)
        list << QStringLiteral("uartbridge:serial=C%1:fast").arg(i, 2, 10, QLatin1Char('0'));
    return list.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double longer = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20;
    const double shortRun = 3;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/meterview-log");
    QTemporaryDir folder;
    // The children inherit these through environ, so they are set before the first spawn. The data
    // home lies in the temporary folder, which is removed at the end.
    qputenv("METERVIEW_HIDRAW", "0");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", folder.path().toLocal8Bit());
    const QString output = folder.path() + QStringLiteral("/readings.csv");

    std::printf("fast uartbridge cables in one process, --interval 0, the long run %.0f s longer than the short one\n",
                longer);
    double perCableOfOne = 0;
    for (const bool journal : {false, true}) {
        for (const int cables : {1, 4, 16}) {
            QStringList args{QStringLiteral("--simulate=") + cableList(cables), QStringLiteral("--all"),
                             QStringLiteral("--interval"), QStringLiteral("0"), QStringLiteral("--output"), output};
            if (!journal)
                args << QStringLiteral("--no-journal");
            // With the default argument the durations are 3000ms here and 23000ms for b.
            // Everything else is the same, so a cost both runs pay once cancels out in b - a.
            const Run a = runLogger(program, args + QStringList{QStringLiteral("--duration"),
                                                                 QStringLiteral("%1ms").arg(qint64(shortRun * 1000))},
                                    output);
            const Run b = runLogger(program, args + QStringList{QStringLiteral("--duration"),
                                                                 QStringLiteral("%1ms").arg(qint64((shortRun + longer) * 1000))},
                                    output);
            const double cpu = b.cpu - a.cpu;
            const double wall = b.wall - a.wall;
            const qint64 readings = b.readings - a.readings;
            // For example, 2 s of CPU in 20 s of wall time with 4 cables is 100 * 2 / 20 / 4 = 2.5
            // per cent each.
            const double perCable = 100.0 * cpu / wall / cables; // per cent of one core
            // Renewed for each journal setting, so the ratios for 4 and 16 cables compare with one
            // cable under the same setting.
            if (cables == 1)
                perCableOfOne = perCable;
            std::printf("%-10s %2d cables: CPU %7.3f s in %5.1f s = %6.3f %% of one core per cable (%.2fx one cable), "
                        "%7lld readings = %7.1f/s, %6.1f us CPU per reading\n",
                        journal ? "journal" : "no journal", cables, cpu, wall, perCable,
                        perCableOfOne > 0 ? perCable / perCableOfOne : 0.0, static_cast<long long>(readings),
                        double(readings) / wall, readings > 0 ? 1e6 * cpu / double(readings) : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
