// SPDX-License-Identifier: MIT
// The logging process: the cables chosen from the command line, each a CableLogger of its own,
// the outputs they write to, the stop and reopen signals, the status line and the summary.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <vector>

#include "cablelogger.h"
#include "logoptions.h"

namespace cli {

class AlarmCommands;
class DeviceWatch;
class OutputSink;
class StatusLine;

// A cable's name as a part of a file name: ASCII letters, digits, '-' and '_' kept, every other
// character (a separator, a dot, a control character) written as '_'.
QString fileNameOf(const QString& cable);
// --output with each "{cable}" replaced by fileNameOf(cable).
QString outputPathFor(const QString& pattern, const QString& cable);

// The first line of a regular file that is not empty, with its line end; empty otherwise.
QByteArray firstLineOf(const QString& path);

// One line of --list: kind, path, serial number or "-", VID:PID, separated by tabs.
QString cableLine(const HIDDeviceInfo& cable);

class Logger : public QObject
{
    Q_OBJECT
public:
    Logger(const LogOptions& options, StatusLine* status);
    ~Logger() override;

    // Connects and starts; false (with the exit code) when it cannot even begin.
    bool start(int* exitCode);
    // SIGINT, SIGTERM: stop, flush, close, summary, exit 0.
    void stop();
    // SIGHUP: the output file again, after a rotation.
    void reopenOutput();

    // Times that tests shorten (milliseconds), for every cable.
    void setSilenceWarning(int ms) { m_silenceMs = ms; }
    void setReplyTimeout(unsigned long ms) { m_replyTimeoutMs = ms; }
    // How often a cable without frames is looked for among the ones that open.
    void setProbeInterval(int ms) { m_probeMs = ms; }
    // How long alarm commands still running at the end are waited for before they are stopped.
    void setCommandGrace(int ms) { m_commandGraceMs = ms; }

signals:
    void finished(int exitCode);

private:
    bool chooseCables(QList<HIDDeviceInfo>* chosen, int* exitCode);
    // The files of a name given on the command line: one, or one per cable when it holds {cable}.
    bool planFiles(const QString& pattern, QStringList* paths, int* exitCode);
    // One publisher per cable, with the password read once; false (exit 2) when it cannot be read.
    bool enableMqtt(int* exitCode);
    void onCableEnded(int exitCode, bool stopsAll);
    void finish(int exitCode, bool summary);
    void updateStatus();

    LogOptions m_options;
    StatusLine* m_status;
    Linkpicker m_link; // only to list the cables present
    std::unique_ptr<DeviceWatch> m_watch;
    std::vector<std::unique_ptr<OutputSink>> m_sinks;
    std::unique_ptr<AlarmCommands> m_commands; // --on-alarm; outlives the cables that use it
    std::vector<std::unique_ptr<CableLogger>> m_cables;
    enum class State { Idle, Running, Done } m_state = State::Idle;
    int m_exitCode = 0;            // the worst of the cables that ended by themselves
    QElapsedTimer m_running;       // from the first cable that logs

    int m_silenceMs = 10000;
    unsigned long m_replyTimeoutMs = 5000;
    int m_probeMs = 1000;
    int m_commandGraceMs = 5000;
};

} // namespace cli
