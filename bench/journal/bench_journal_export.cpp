// Export of a journaled session of N readings as CSV and as XLSX: time, and peak memory of a
// process that does only the export (a fresh child each), at two sizes to show it flat.
#include "journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

journal::Reading reading(int i)
{
    journal::Reading r;
    r.timeMs = 1765000000000 + qint64(i) * 1000;
    r.utcOffset = 3600;
    r.value = 1.2345 + (i % 100) * 0.0001;
    r.baseValue = r.value / 1000;
    r.valueText = QString::number(r.value, 'f', 4);
    r.unit = QStringLiteral("mV");
    r.range = QStringLiteral("600");
    r.function = QStringLiteral("DCmV");
    r.modeKey = 0x0231;
    return r;
}

qint64 fill(const QString& path, int n)
{
    journal::Journal j;
    j.setRetention({0, 0});
    if (!j.open(path))
        return 0;
    const qint64 id = j.beginSession({});
    for (int i = 0; i < n; ++i) {
        j.append(reading(i));
        if (i % 200000 == 0)
            j.flush();
    }
    j.endSession();
    return id;
}

// Exports in a child process; its time and peak resident memory.
void exportInChild(const QString& path, qint64 id, journal::Format format, const QString& out, int n)
{
    const pid_t pid = fork();
    if (pid == 0) {
        journal::Journal j;
        if (!j.open(path))
            _exit(1);
        QElapsedTimer t;
        t.start();
        QString error;
        const bool ok = j.exportSession(id, format, out, {}, &error);
        const double s = t.nsecsElapsed() * 1e-9;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        std::printf("%-5s %9d rows %8.3f s %10.0f rows/s  peak RSS %6ld MB  file %6lld MB%s\n",
                    format == journal::Format::Csv ? "CSV" : "XLSX", n, s, n / s, u.ru_maxrss / 1024,
                    QFileInfo(out).size() / (1024 * 1024), ok ? "" : "  FAILED");
        std::fflush(stdout);
        _exit(ok ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir dir;
    for (int size : {n / 4, n}) {
        const QString path = dir.filePath(QStringLiteral("j%1.sqlite").arg(size));
        // filled in a child of its own, so the exporting children fork from a small parent
        const pid_t filler = fork();
        if (filler == 0)
            _exit(fill(path, size) == 1 ? 0 : 1);
        int status = 0;
        waitpid(filler, &status, 0);
        const qint64 id = 1;
        exportInChild(path, id, journal::Format::Csv, dir.filePath("out.csv"), size);
        exportInChild(path, id, journal::Format::Xlsx, dir.filePath("out.xlsx"), size);
    }
    return 0;
}
