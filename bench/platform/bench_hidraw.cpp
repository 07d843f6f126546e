// SPDX-License-Identifier: MIT
// hidraw provider figures: poll -> the whole answer at a Linkpicker::readyRead receiver through
// a mocked hidraw node, beside the same through the simulated bus, 10,000 frames each; plug ->
// device in the list; and the CPU an idle meterview uses with the provider on and no cable.
// Re-runs itself under umockdev's preload.
#include "mockhidraw.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hidrawprovider.h"
#include "linkpicker.h"

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray poll = QByteArray::fromHex("abcd035e01d9");

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void configure(Linkpicker& link, unsigned readTimeout = 100)
{
    link.setCh9329VID(0x1A86);
    link.setCh9329PID(0xE429);
    link.setUartbridgeVID(0x10C4);
    link.setUartbridgePID(0xEA80);
    link.setBaudrate(9600);
    link.setReadTimeout(readTimeout);
    link.setWriteTimeout(100);
}

void latency(const char* name, unsigned readTimeout, int frames)
{
    Linkpicker link;
    configure(link, readTimeout);
    if (!link.open()) {
        std::printf("%s: could not open the cable\n", name);
        return;
    }
    std::vector<double> micros;
    micros.reserve(size_t(frames));
    QEventLoop loop;
    Clock::time_point start;
    int expected = 0, got = 0;
    QObject::connect(&link, &Linkpicker::readyRead, &loop, [&](const byte* data, int len) {
        if (got == 0 && len >= 3)
            expected = 3 + data[2];
        got += len;
        if (expected > 0 && got >= expected) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            loop.quit();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&loop]() { loop.exit(1); });
    int lost = 0;
    for (int i = 0; i < frames; ++i) {
        got = expected = 0;
        start = Clock::now();
        link.write(reinterpret_cast<const byte*>(poll.constData()), poll.size());
        guard.start(2000);
        if (loop.exec() != 0)
            ++lost;
        guard.stop();
    }
    link.close();
    std::printf("%-44s frames %6d  median %8.1f us  p99 %8.1f us  max %8.1f us  lost %d\n", name, frames,
                percentile(micros, 0.5), percentile(micros, 0.99), percentile(micros, 1.0), lost);
}

// A bridge read returns when its count is full or at its time-out, so the bridge runs with 1 ms
// (as bench_linkpicker does); the CH9329 with the program's 100 ms.
void frames(sim::Bridge bridge, const char* kind, unsigned readTimeout, int count)
{
    {
        mockhidraw::Testbed bed;
        mockhidraw::SimCable cable = mockhidraw::simCable(bridge);
        bed.add(cable.usb, cable.sim->chip());
        hidrawprovider::start();
        latency((std::string(kind) + ", mocked hidraw node").c_str(), readTimeout, count);
        hidrawprovider::stop();
    }
    sim::CableOptions options(bridge);
    options.realisticTiming = false;
    auto cable = sim::plugCable(options);
    latency((std::string(kind) + ", simulated bus").c_str(), readTimeout, count);
}

void plugToList(int times)
{
    mockhidraw::Testbed bed;
    hidrawprovider::start();
    Linkpicker link;
    configure(link);
    mockhidraw::SimCable cable = mockhidraw::simCable(sim::Bridge::Uartbridge);
    std::vector<double> micros;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        const int node = bed.add(cable.usb, cable.sim->chip());
        QElapsedTimer deadline;
        deadline.start();
        while (link.getDeivces(ModelUartbridge).isEmpty() && deadline.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        bed.remove(node);
        while (!link.getDeivces(ModelUartbridge).isEmpty() && deadline.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    hidrawprovider::stop();
    std::printf("%-44s times %6d  median %8.1f us  p99 %8.1f us\n", "plug -> listed by getDeivces", times,
                percentile(micros, 0.5), percentile(micros, 0.99));
}

// CPU seconds a process has used, from /proc.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void idleProgram(const QString& program, bool provider, int seconds)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_PRELOAD");
    env.remove("UMOCKDEV_DIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (provider)
        env.remove("METERVIEW_HIDRAW");
    else
        env.insert("METERVIEW_HIDRAW", "0");
    p.setProcessEnvironment(env);
    p.start(program, QStringList());
    if (!p.waitForStarted(5000)) {
        std::printf("cannot start %s\n", qPrintable(program));
        return;
    }
    // Settle after start-up, then measure.
    QThread::sleep(2);
    const double before = cpuSeconds(p.processId());
    QThread::sleep(unsigned(seconds));
    const double after = cpuSeconds(p.processId());
    p.kill();
    p.waitForFinished(5000);
    std::printf("idle meterview, provider %-3s, %d s: %.3f s CPU = %.3f %% of a core\n", provider ? "on" : "off",
                seconds, after - before, 100.0 * (after - before) / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        std::string value = "libumockdev-preload.so.0";
        if (preload && *preload)
            value += std::string(":") + preload;
        setenv("LD_PRELOAD", value.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    frames(sim::Bridge::Ch9329, "CH9329 (read timeout 100 ms)", 100, count);
    frames(sim::Bridge::Uartbridge, "Uartbridge (read timeout 1 ms)", 1, count);
    plugToList(100);
    const QString program = QCoreApplication::applicationDirPath() + "/../bin/meterview";
    if (idleSeconds > 0) {
        idleProgram(program, true, idleSeconds);
        idleProgram(program, false, idleSeconds);
    }
    return 0;
}
