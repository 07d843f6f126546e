// SPDX-License-Identifier: MIT
// CPU share of the whole program (window, driver, device link and the simulated cable it talks
// to) connected to a meter at the default rhythm, the window visible on an X server.
//   bench_idle [SECONDS]   (default 30); without a DISPLAY it starts itself under xvfb-run.
#include "widget.h"

#include "datamodel.h"
#include "mydmm.h"

#include <sim/sim.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        // A real X server, so that the window is mapped and painted as on a desktop.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const std::string secs = std::to_string(seconds);
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0], secs.c_str(),
               static_cast<char*>(nullptr));
        std::perror("xvfb-run");
        return 1;
    }

    QApplication app(argc, argv);
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    sim::CableOptions options; // a CH9329 cable with the wire's real timing
    auto cable = sim::plugCable(options);

    auto* window = new Widget;
    window->show();
    window->findChild<QAction*>("actionConnect")->trigger();
    if (!window->meterDriver()->isOpen()) {
        std::fprintf(stderr, "bench_idle: the simulated meter did not open\n");
        return 1;
    }

    // Settle first: the first readings, the first paints.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const quint64 polls = cable->meter()->pollsAnswered();
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = processCpuSeconds() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;

    std::printf("%.1f s connected: %.3f s CPU = %.2f %% of one core; %llu polls answered, %d records\n", elapsed,
                cpu, 100.0 * cpu / elapsed, static_cast<unsigned long long>(cable->meter()->pollsAnswered() - polls),
                window->recordModel()->rowCount());
    window->close();
    delete window;
    cable->unplug();
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    return 0;
}
