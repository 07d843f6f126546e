// SPDX-License-Identifier: MIT
#include "alarmcommands.h"

#include "statusline.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace cli {

// The command line is split once, so all runs share the same program and argument words. A text
// that gives no words makes run() return at once.
AlarmCommands::AlarmCommands(const QString& command, StatusLine* status)
    : m_command(command), m_words(watch::splitCommand(command)), m_status(status)
{
}

AlarmCommands::~AlarmCommands()
{
    // Without grace, a run still going is killed here, while the members that finish() uses still
    // exist.
    finish(0);
}

void AlarmCommands::report(const QString& text)
{
    m_status->event(text);
}

void AlarmCommands::run(const QString& key, const watch::AlarmContext& context, const QString& cable)
{
    if (m_words.isEmpty())
        return;
    if (m_running.contains(key)) {
        report(QStringLiteral("the alarm command for \"%1\" still runs from its last firing; not started again")
                   .arg(context.rule));
        return;
    }
    auto* process = new QProcess(this);
    QProcessEnvironment env = watch::alarmEnvironment(context);
    if (!cable.isEmpty())
        env.insert(QStringLiteral("METERVIEW_CABLE"), cable);
    process->setProcessEnvironment(env);
    process->setProgram(m_words.constFirst());
    process->setArguments(m_words.mid(1));
    // Standard output may be the readings' stream: the command's own output stays out of it. Its
    // errors go where the logger's do.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::errorOccurred, this, [this, process, key](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report(QStringLiteral("the alarm command \"%1\" could not be started: %2").arg(m_command, process->errorString()));
        // QProcess emits no finished signal after a failed start, so the key is freed here; left
        // in place, it would block later firings of the rule.
        m_running.remove(key);
        process->deleteLater();
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, key](int code, QProcess::ExitStatus status) {
                // The exit code means something only after a normal exit, so a crash is tested
                // first.
                if (status == QProcess::CrashExit)
                    report(QStringLiteral("the alarm command \"%1\" ended abnormally").arg(m_command));
                else if (code != 0)
                    report(QStringLiteral("the alarm command \"%1\" exited with code %2").arg(m_command).arg(code));
                if (m_running.value(key) == process)
                    m_running.remove(key);
                process->deleteLater();
            });
    // Entered before start(), since a failed start may be reported from inside that call and its
    // handler has to find the entry. The count therefore includes runs that fail to start.
    m_running.insert(key, process);
    ++m_started;
    process->start();
}

void AlarmCommands::finish(int graceMs)
{
    // One deadline serves all runs: with 2000 ms of grace and a first run that takes 1500, the
    // second gets about 500.
    const QDeadlineTimer deadline(qMax(0, graceMs));
    const QList<QProcess*> left = m_running.values();
    m_running.clear();
    for (QProcess* process : left) {
        // waitForFinished() emits finished, so the handlers are cut off first; this loop does the
        // reporting and deleting itself.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(int(deadline.remainingTime()))) {
            report(QStringLiteral("the alarm command \"%1\" still runs after %2 s; stopped")
                       .arg(m_command, QString::number(graceMs / 1000.0, 'g', 3)));
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
}

} // namespace cli
