// SPDX-License-Identifier: MIT
// Readings and helpers shared by the journal tests.
#pragma once

#include "journal.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace fixture {

// A second connection, as another program would have it.
struct Raw
{
    explicit Raw(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &db); }
    ~Raw() { sqlite3_close_v2(db); }
    qint64 number(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        qint64 v = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    QString text(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        QString v;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db = nullptr;
};

// The bytes of a file, empty when it cannot be read.
inline QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A reading of reading number i, varied so that every field changes somewhere.
inline journal::Reading reading(int i, qint64 startMs = 1765000000000)
{
    journal::Reading r;
    r.timeMs = startMs + qint64(i) * 250;
    r.utcOffset = (i % 3 - 1) * 3600;
    r.value = 1.0 + i * 0.001;
    r.baseValue = r.value / 1000.0;
    r.valueText = QString::number(r.value, 'f', 3);
    r.unit = i % 5 == 0 ? QStringLiteral("℃") : QStringLiteral("mV");
    r.range = QStringLiteral("600");
    r.function = i % 7 == 0 ? QStringLiteral("AC+DC: AC") : QStringLiteral("DCmV");
    r.overload = i % 11 == 0 ? -1 : 0;
    r.modeKey = 0x0203 + i % 2;
    r.maxMin = i % 13 == 0 ? QStringLiteral("MAX") : QString();
    r.peak = i % 17 == 0 ? QStringLiteral("P-MIN") : QString();
    r.coupling = i % 7 == 0 ? QStringLiteral("AC") : QString();
    r.hold = i & 1;
    r.rel = i & 2;
    r.flagB3 = i & 4;
    r.manualRange = i & 8;
    r.lowBattery = i & 16;
    r.flagB0 = i & 32;
    return r;
}

inline bool same(const journal::Reading& a, const journal::Reading& b)
{
    const bool values = (std::isnan(a.value) && std::isnan(b.value)) || a.value == b.value;
    const bool bases = (std::isnan(a.baseValue) && std::isnan(b.baseValue)) || a.baseValue == b.baseValue;
    return values && bases && a.timeMs == b.timeMs && a.utcOffset == b.utcOffset && a.valueText == b.valueText
           && a.unit == b.unit && a.range == b.range && a.function == b.function && a.overload == b.overload
           && a.modeKey == b.modeKey && a.maxMin == b.maxMin && a.peak == b.peak && a.coupling == b.coupling
           && a.hold == b.hold && a.rel == b.rel && a.flagB3 == b.flagB3 && a.manualRange == b.manualRange
           && a.lowBattery == b.lowBattery && a.flagB0 == b.flagB0;
}

inline QVector<journal::Reading> readAll(journal::Journal& j, qint64 session)
{
    QVector<journal::Reading> all;
    j.readReadings(session, [&](const journal::Reading& r) {
        all.append(r);
        return true;
    });
    return all;
}

// Runs a child part of the test in a new process of this same program (MV_JOURNAL_CHILD names the
// part); its exit code, or -1 when it was killed.
inline int inChild(const char* name, const QString& path)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MV_JOURNAL_CHILD"), QLatin1String(name));
    env.insert(QStringLiteral("MV_JOURNAL_PATH"), path);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!p.waitForFinished(90000))
        return 97;
    return p.exitStatus() == QProcess::CrashExit ? -1 : p.exitCode();
}

} // namespace fixture
