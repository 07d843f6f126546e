// SPDX-License-Identifier: MIT
// Restore of N journaled readings into the window (the question answered Yes at once) against
// the same readings through the intake one by one, each into a fresh window; and the journal's
// reading of the session's rows alone, without the window.
//
// usage: bench_journal_restore [N [INTAKE [FILE]]]   (default 1000000; INTAKE readings of the N go
// through the intake, all of them by default; FILE keeps the journal between runs, made when it
// is not there)
#include "widget.h"

#include "datamodel.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "journal.h"
#include "modetable.h"
#include "mydmm.h"
#include "valuecolumn.h"

#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int intakeCount = argc > 2 ? std::min(n, std::atoi(argv[2])) : n;
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    QTemporaryDir dir;
    const QString path = argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.filePath("bench.sqlite");
    const bool made = QFile::exists(path);

    // A session the crash left open, of readings a meter gives, eight a second.
    const QByteArray frames[] = {
        testframes::measurement(2, 0x31, "1.2345"), testframes::measurement(2, 0x31, "1.2346"),
        testframes::measurement(2, 0x31, "1.2347"), testframes::measurement(2, 0x31, "1.2348")};
    auto reading = [&frames](int i, const ModeTable& modes) {
        DmmData* d = decodeFrame(frames[i & 3], modes);
        d->setDateTime(QDateTime::fromMSecsSinceEpoch(1765000000000 + qint64(i) * 125));
        return d;
    };
    if (!made) {
        Widget probe;
        const ModeTable& modes = probe.meterDriver()->activeModes();
        journal::Journal j;
        j.setRetention({0, 0});
        if (!j.open(path))
            return 1;
        j.beginSession({});
        for (int i = 0; i < n; ++i) {
            DmmData* d = reading(i, modes);
            j.append(journal::readingOf(*d));
            delete d;
            if (i % 200000 == 0)
                j.flush();
        }
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, "UPDATE sessions SET end_ms = NULL", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // The window keeps every recording: the journal's default limits would remove this one, which
    // is larger than a gigabyte, right after it was opened.
    {
        QFile options(QCoreApplication::applicationDirPath() + "/options.xml");
        if (!options.open(QIODevice::WriteOnly))
            return 1;
        options.write("<options><Infinite>1</Infinite><JournalDays>0</JournalDays>"
                      "<JournalMegabytes>0</JournalMegabytes></options>");
    }
    double restoreS = 0, askedS = 0;
    int restored = 0;
    {
        auto* window = new Widget;
        window->show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        QTimer yes;
        QObject::connect(&yes, &QTimer::timeout, [&t, &askedS] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                askedS = t.nsecsElapsed() * 1e-9;
                box->button(QMessageBox::Yes)->click();
            }
        });
        yes.start(0);
        t.start();
        window->startJournal(path);
        QCoreApplication::processEvents();
        restoreS = t.nsecsElapsed() * 1e-9;
        restored = window->recordModel()->rowCount();
        delete window;
    }
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");

    // The journal's part alone: the session's rows read into a sink that only counts them, in as
    // many parts as the window asks for.
    double rowsS = 0;
    int partsUsed = 0;
    qint64 rowsRead = 0;
    {
        journal::Journal j;
        if (!j.open(path) || j.sessions().isEmpty())
            return 1;
        // Each part is read on a thread of its own: its count is its own, on a cache line of its own.
        struct alignas(64) Count
        {
            qint64 rows = 0;
        };
        Count counts[8];
        QElapsedTimer t;
        t.start();
        const bool read = j.readRowsInParts(j.sessions().last().id, n, 8, ValueColumn::chunkSize,
                                            [&counts](int part, const journal::RowView&) {
                                                ++counts[part & 7].rows;
                                                return true;
                                            });
        rowsS = t.nsecsElapsed() * 1e-9;
        if (!read)
            return 1;
        for (const Count& c : counts) {
            rowsRead += c.rows;
            partsUsed += c.rows > 0 ? 1 : 0;
        }
    }

    double intakeS = 0;
    {
        auto* window = new Widget;
        window->show();
        QCoreApplication::processEvents();
        MyDmm* meter = window->meterDriver();
        const int batch = 10000;
        for (int done = 0; done < intakeCount; done += batch) {
            std::vector<DmmData*> readings;
            for (int i = done; i < qMin(intakeCount, done + batch); ++i)
                readings.push_back(reading(i, meter->activeModes()));
            QElapsedTimer t;
            t.start();
            for (DmmData* d : readings)
                emit meter->display(d);
            QCoreApplication::processEvents();
            intakeS += t.nsecsElapsed() * 1e-9;
        }
        delete window;
    }
    std::printf("restore of %d readings (%d rows): %.3f s, including reading them from the journal\n", n, restored,
                restoreS);
    std::printf("  of it opening the journal (until the question; the file's check then runs beside): %.3f s\n", askedS);
    std::printf("  of it opening the session into the window (after the answer): %.3f s\n", restoreS - askedS);
    std::printf("the session's rows read from the journal alone: %.3f s (%lld rows, %d threads, %.0f ns per row"
                " per thread)\n",
                rowsS, static_cast<long long>(rowsRead), partsUsed,
                rowsS * 1e9 * std::max(partsUsed, 1) / double(std::max<qint64>(rowsRead, 1)));
    // The intake's cost per reading does not grow with the table; a shorter intake run is scaled.
    const double intakeAll = intakeS * n / intakeCount;
    std::printf("the same readings through the intake one by one: %.3f s (%d of them measured, %.2f us each)\n",
                intakeAll, intakeCount, intakeS / intakeCount * 1e6);
    std::printf("restore is %.1fx faster\n", intakeAll / restoreS);
    return 0;
}
