// SPDX-License-Identifier: MIT
// Export of a journaled session of N readings as CSV and as XLSX: time (median of R runs), and
// peak memory of a process that does only the export (a fresh child each), at two sizes to show
// it flat; then Python's csv module and xlsxwriter writing the same rows, in the same run and on
// the same processors. Each export writes a new file, as the old one is removed before it.
// Usage: bench_journal_export [N [R [csv|xlsx] [nopython]]]
#include "dmmdata.h"
#include "dmmreading.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "journal.h"
#include "readingrecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A DCmV reading as the decoder makes it of its frame, journaled as the window does.
journal::Reading reading(const ModeTable& modes, int i)
{
    const QByteArray display = QByteArray::number(1.2345 + (i % 100) * 0.0001, 'f', 4);
    const std::unique_ptr<DmmData> d(decodeFrame(testframes::measurement(3, 0x31, display), modes));
    d->setDateTime(QDateTime::fromMSecsSinceEpoch(1765000000000 + qint64(i) * 1000, Qt::OffsetFromUTC, 3600));
    return journal::readingOf(*d);
}

qint64 fill(const QString& path, int n)
{
    journal::Journal j;
    j.setRetention({0, 0});
    if (!j.open(path))
        return 0;
    const testframes::ModeTables tables;
    const qint64 id = j.beginSession({});
    for (int i = 0; i < n; ++i) {
        j.append(reading(tables.t1, i));
        if (i % 200000 == 0)
            j.flush();
    }
    j.endSession();
    return id;
}

// Exports in a child process; its time and peak resident memory. Returns the time, or -1.
double exportInChild(const QString& path, qint64 id, journal::Format format, const QString& out, int n)
{
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return -1;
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
        const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        std::printf("%-5s %9d rows %8.3f s (cpu %7.3f s) %10.0f rows/s  peak RSS %6ld MB  file %6lld MB%s\n",
                    format == journal::Format::Csv ? "CSV" : "XLSX", n, s, cpu, n / s, u.ru_maxrss / 1024,
                    QFileInfo(out).size() / (1024 * 1024), ok ? "" : "  FAILED");
        std::fflush(stdout);
        const ssize_t w = write(pipeFd[1], &s, sizeof s);
        _exit(ok && w == sizeof s ? 0 : 2);
    }
    close(pipeFd[1]);
    double s = -1;
    if (read(pipeFd[0], &s, sizeof s) != sizeof s)
        s = -1;
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void median(const char* what, int n, std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    std::printf("%-5s %9d rows  median %8.3f s of %zu\n", what, n, t[t.size() / 2], t.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bool doCsv = true, doXlsx = true, python = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "csv") == 0)
            doXlsx = false;
        else if (std::strcmp(argv[i], "xlsx") == 0)
            doCsv = false;
        else if (std::strcmp(argv[i], "nopython") == 0)
            python = false;
    }
    QTemporaryDir dir;
    for (int size : {n / 4, n}) {
        const QString path = dir.filePath(QStringLiteral("j%1.sqlite").arg(size));
        // filled in a child of its own, so the exporting children fork from a small parent
        const pid_t filler = fork();
        if (filler == 0)
            _exit(fill(path, size) == 1 ? 0 : 1);
        int status = 0;
        waitpid(filler, &status, 0);
        const qint64 id = 1; // the only session of the file
        std::vector<double> csv, xlsx;
        for (int r = 0; r < runs; ++r) {
            if (doCsv) {
                QFile::remove(dir.filePath("out.csv"));
                csv.push_back(exportInChild(path, id, journal::Format::Csv, dir.filePath("out.csv"), size));
            }
            if (doXlsx) {
                QFile::remove(dir.filePath("out.xlsx"));
                xlsx.push_back(exportInChild(path, id, journal::Format::Xlsx, dir.filePath("out.xlsx"), size));
            }
        }
        if (doCsv)
            median("CSV", size, csv);
        if (doXlsx)
            median("XLSX", size, xlsx);
    }
    if (!python)
        return 0;
    // Python writes the rows the export wrote, typed as the exported fields say, read (untimed)
    // from an export of the larger session.
    const QString rows = dir.filePath(QStringLiteral("rows.csv"));
    {
        journal::Journal j;
        QString error;
        if (!j.open(dir.filePath(QStringLiteral("j%1.sqlite").arg(n)))
            || !j.exportSession(1, journal::Format::Csv, rows, {}, &error))
            return 1;
    }
    const char* const typeNames[] = {"time", "number", "text", "flag", "integer"};
    QByteArray types = "integer";
    for (const record::Field& f : record::fields)
        types += QByteArray(",") + typeNames[int(f.type)];
    // Debian's interpreter, which has xlsxwriter, not whichever python3 comes first on the path.
    const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/python_writers.py");
    const QByteArray command = "/usr/bin/python3 '" + QFile::encodeName(script) + "' '" + QFile::encodeName(rows)
                               + "' " + types + " " + QByteArray::number(runs) + (doCsv ? " csv" : "")
                               + (doXlsx ? " xlsx" : "");
    std::fflush(stdout);
    return std::system(command.constData()) == 0 ? 0 : 1;
}
