// SPDX-License-Identifier: MIT
// meterview-log as a user runs it: the CPU share of the whole process while it logs a
// simulated meter at the default rhythm, and the cost of a reading at --interval 0.
// Usage: bench_cli [seconds of the first case, default 60] [seconds of the others, default 20]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// User and system CPU seconds of a process and all its threads, from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// The same for each thread, by name and id: which share is the logger's main thread, which the
// pacing thread, the device's worker, and the simulated cable's clock (in-process here).
QStringList threadCpu(qint64 pid)
{
    QStringList lines;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        comm.open(QIODevice::ReadOnly);
        QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
        lines << QStringLiteral("    thread %1/%2: %3 CPU s")
                     .arg(QString::fromLocal8Bit(comm.readAll().trimmed()), tid)
                     .arg(cpu, 0, 'f', 3);
    }
    return lines;
}

struct Result
{
    double seconds = 0;
    double cpu = 0;
    qint64 readings = 0;
    QStringList threads;
};

Result measure(const QString& program, const QStringList& args, double seconds)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForStarted();
    Result r;
    // Start-up (and the cable's opening) is left out: measured from the first reading on.
    QByteArray out;
    while (!out.contains('\n') || out.count('\n') < 2) {
        if (!p.waitForReadyRead(10000))
            break;
        out += p.readAllStandardOutput();
    }
    const double cpu0 = cpuSeconds(p.processId());
    const qint64 lines0 = out.count('\n');
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000)) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    r.cpu = cpuSeconds(p.processId()) - cpu0;
    r.threads = threadCpu(p.processId());
    r.seconds = wall.elapsed() / 1000.0;
    out += p.readAllStandardOutput();
    r.readings = out.count('\n') - lines0;
    p.terminate();
    p.waitForFinished(10000);
    return r;
}

void report(const char* what, const Result& r)
{
    std::printf("%-58s %6.1f s  CPU %7.3f s = %6.3f %% of one core  %6lld readings = %6.2f/s", what, r.seconds,
                r.cpu, 100.0 * r.cpu / r.seconds, static_cast<long long>(r.readings), r.readings / r.seconds);
    if (r.readings > 0)
        std::printf("  %7.1f us CPU per reading", 1e6 * r.cpu / double(r.readings));
    std::printf("\n");
    for (const QString& line : r.threads)
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double first = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 60;
    const double others = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : 20;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/meterview-log");
    qputenv("METERVIEW_HIDRAW", "0");
    // The journal the logger keeps by default goes into a folder of this run, not the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());

    report("default rhythm (1000 ms), CH9329 with wire timing",
           measure(program, {"--simulate=ch9329"}, first));
    report("default rhythm, CH9329 with wire timing, --no-journal",
           measure(program, {"--simulate=ch9329", "--no-journal"}, others));
    report("--interval 0, CH9329 with wire timing (9600 baud)",
           measure(program, {"--simulate=ch9329", "--interval", "0"}, others));
    report("--interval 0, fast CH9329 (no wire time)",
           measure(program, {"--simulate=ch9329:fast", "--interval", "0"}, others));
    report("--interval 0, fast CH9329, --no-journal",
           measure(program, {"--simulate=ch9329:fast", "--interval", "0", "--no-journal"}, others));
    report("--interval 0, fast CH9329, JSON Lines",
           measure(program, {"--simulate=ch9329:fast", "--interval", "0", "--format", "jsonl"}, others));
    report("--interval 0, fast uartbridge",
           measure(program, {"--simulate=uartbridge:fast", "--interval", "0"}, others));
    return 0;
}
