// SPDX-License-Identifier: MIT
// Runs a built program as a child process and keeps what it said, for tests that start the
// real binaries.
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace childprocess {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Waits for the end with a deadline far beyond any normal run: a hang fails instead of stalling.
inline Run run(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QString& workingDirectory = QString())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(110000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish");
        return r;
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline bool succeeded(const Run& r)
{
    return r.status == QProcess::NormalExit && r.exitCode == 0;
}

inline QString describe(const Run& r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}

// The folder the built programs are in.
inline QString binDir()
{
    return QString::fromLocal8Bit(qgetenv("MV_BIN_DIR"));
}

// The program's environment with a probe plug-in loaded (offscreen), its report going to out and
// its data folder, the journal's default, under folder.
inline QProcessEnvironment probeEnvironment(const QString& probe, const QString& out, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_PLUGIN_PATH", QString::fromLocal8Bit(qgetenv("MV_PROBE_PLUGINS")));
    env.insert("QT_QPA_GENERIC_PLUGINS", probe);
    env.insert("MV_PROBE_OUT", out);
    env.insert("LD_LIBRARY_PATH", binDir());
    env.insert("XDG_DATA_HOME", folder + "/data");
    return env;
}

// The lines of a probe's report that start with prefix, without it.
inline QStringList probeLines(const QString& file, const QString& prefix)
{
    QFile f(file);
    QStringList lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            lines << line.mid(prefix.size());
    }
    return lines;
}

} // namespace childprocess
