// SPDX-License-Identifier: MIT
// Recorders sharing one journal file.
// - Commit latency with 1 and 16 recorders on one file: each recorder (a Journal of its own, on a
//   thread of its own, as windows and loggers are) takes 10 readings a second and commits them
//   once a second, the recorders' seconds spread evenly; the time of each commit (flush()),
//   waits for the others included, p50 / p99 / max.
// - A million-reading session deleted while one recorder commits every 20 ms: the longest that
//   recorder's commit took, for the deletion in one transaction (as it was) and in pieces
//   (deleteSession()), with how long each deletion took in all.
// Usage: bench_journal_shared [SECONDS [READINGS]]
#include "journal.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using journal::Journal;
using journal::Reading;
using Clock = std::chrono::steady_clock;

namespace {

Reading reading(int i)
{
    static const QString unit = QStringLiteral("V"), range = QStringLiteral("6"), function = QStringLiteral("DCV");
    Reading r;
    r.timeMs = 1765000000000 + qint64(i) * 100;
    r.value = 1.0 + (i % 1000) * 0.0001;
    r.baseValue = r.value;
    r.valueText = QString::number(r.value, 'f', 4);
    r.unit = unit;
    r.range = range;
    r.function = function;
    return r;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void commitLatency(const QString& path, int recorders, int seconds)
{
    std::vector<std::vector<double>> took(static_cast<size_t>(recorders));
    std::vector<std::thread> pool;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
    for (int k = 0; k < recorders; ++k) {
        pool.emplace_back([&, k] {
            Journal j;
            j.setRetention({0, 0});
            if (!j.open(path) || j.beginSession({QStringLiteral("QM"), {}, {}, QString::number(k)}) <= 0) {
                std::fprintf(stderr, "recorder %d: %s\n", k, qPrintable(j.errorText()));
                return;
            }
            int n = 0;
            for (int s = 0; s < seconds; ++s) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(s * 1000 + k * 1000 / recorders));
                for (int i = 0; i < 10; ++i)
                    j.append(reading(n++));
                const Clock::time_point t0 = Clock::now();
                if (!j.flush())
                    std::fprintf(stderr, "recorder %d: commit held: %s\n", k, qPrintable(j.holdReason()));
                took[size_t(k)].push_back(ms(Clock::now() - t0));
            }
            j.endSession();
        });
    }
    for (auto& t : pool)
        t.join();
    std::vector<double> all;
    for (const auto& v : took)
        all.insert(all.end(), v.begin(), v.end());
    std::printf("commit latency, %2d recorder(s) on one file: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu commits)\n",
                recorders, at(all, 0.5), at(all, 0.99), at(all, 1.0), all.size());
}

// The longest commit of a recorder committing every 20 ms while body runs.
double longestCommitDuring(const QString& path, const std::function<void()>& body)
{
    std::atomic<bool> stop{false};
    double longest = 0;
    Journal rec;
    rec.setRetention({0, 0});
    rec.open(path);
    rec.beginSession({});
    std::thread recorder([&] {
        int n = 0;
        while (!stop) {
            rec.append(reading(n++));
            const Clock::time_point t0 = Clock::now();
            if (!rec.flush())
                std::fprintf(stderr, "commit held: %s\n", qPrintable(rec.holdReason()));
            longest = std::max(longest, ms(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    body();
    stop = true;
    recorder.join();
    rec.endSession();
    return longest;
}

qint64 bigSession(const QString& path, int readings)
{
    Journal j;
    j.setRetention({0, 0});
    j.open(path);
    const qint64 id = j.beginSession({});
    for (int i = 0; i < readings; ++i) {
        j.append(reading(i));
        if (i % 50000 == 49999)
            j.flush();
    }
    j.endSession();
    return id;
}

void deletion(const QString& folder, int readings)
{
    const QString whole = folder + QStringLiteral("/whole.sqlite");
    const QString pieces = folder + QStringLiteral("/pieces.sqlite");
    const qint64 a = bigSession(whole, readings);
    const qint64 b = bigSession(pieces, readings);

    double wholeMs = 0;
    const double wholeHold = longestCommitDuring(whole, [&] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(whole).constData(), &db);
        sqlite3_busy_timeout(db, 5000);
        const QByteArray sql = "BEGIN IMMEDIATE; DELETE FROM readings WHERE session = " + QByteArray::number(a)
                               + "; DELETE FROM sessions WHERE id = " + QByteArray::number(a)
                               + "; COMMIT; PRAGMA incremental_vacuum;";
        const Clock::time_point t0 = Clock::now();
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        wholeMs = ms(Clock::now() - t0);
        sqlite3_close(db);
    });

    double piecesMs = 0;
    int count = 0;
    const double piecesHold = longestCommitDuring(pieces, [&] {
        Journal j;
        j.setRetention({0, 0});
        j.open(pieces);
        const Clock::time_point t0 = Clock::now();
        j.deleteSession(b);
        // the writer thread deletes; a retention scheduled after it tells when it is done
        QEventLoop loop;
        QObject::connect(&j, &Journal::retentionApplied, &loop, &QEventLoop::quit);
        j.scheduleRetention({0, 0});
        loop.exec();
        piecesMs = ms(Clock::now() - t0);
        count = j.deletePieces();
    });
    std::printf("deleting a %d-reading session, one transaction: %.0f ms in all; longest commit of another "
                "recorder meanwhile %.1f ms\n",
                readings, wholeMs, wholeHold);
    std::printf("deleting a %d-reading session, in pieces of %d: %.0f ms in all, %d transactions; longest commit of "
                "another recorder meanwhile %.1f ms\n",
                readings, Journal::deletePieceRows.load(), piecesMs, count, piecesHold);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int readings = argc > 2 ? std::atoi(argv[2]) : 1000000;
    QTemporaryDir dir;
    for (int recorders : {1, 16})
        commitLatency(dir.filePath(QStringLiteral("shared-%1.sqlite").arg(recorders)), recorders, seconds);
    deletion(dir.path(), readings);
    return 0;
}
