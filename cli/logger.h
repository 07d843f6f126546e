// SPDX-License-Identifier: MIT
// The logging session: one cable through the same device link and meter driver as the
// window, readings out to a sink, button presses, a pulled cable and a silent meter.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <memory>

#include "linkpicker.h"
#include "logoptions.h"
#include "mydmm.h"
#include "readingrecord.h"
#include "wirecapture.h"

namespace journal {
class Journal;
}

namespace cli {

class DeviceWatch;
class OutputSink;
class StatusLine;

// The driver, telling also of the acknowledgements it completes a button command with.
class LogDmm : public MyDmm
{
    Q_OBJECT
public:
    using MyDmm::MyDmm;
    void handleFrame(const QByteArray& frame) override;

signals:
    void frameReceived(); // every frame that sums up, answer or acknowledgement
    void acknowledged();
};

// A device link set up as the window sets up its own.
void configureLink(Linkpicker& link);

// The cables present of the kinds asked for: CH9329 cables first, then bridges.
QList<HIDDeviceInfo> presentCables(Linkpicker& link, CableKind kind);
QString kindName(DeviceModel model);
// One line of --list: kind, path, serial number or "-", VID:PID, separated by tabs.
QString cableLine(const HIDDeviceInfo& cable);
// The journal file the window keeps by default (in the data folder named after the window).
QString windowJournalPath();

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

    // Times that tests shorten (milliseconds).
    void setSilenceWarning(int ms) { m_silenceMs = ms; }
    void setReplyTimeout(unsigned long ms) { m_replyTimeoutMs = ms; }
    // How often a cable without frames is looked for among the ones that open.
    void setProbeInterval(int ms) { m_probeMs = ms; }

signals:
    void finished(int exitCode);

private slots:
    void onDisplay(const DmmData* data);
    void onBytes(const byte* data, int len);
    void onFrame();
    void onSilenceTimer();
    void onProbeTimer();
    void onRemoved(const QString& path);
    void onArrived(const QString& path);
    void onLinkClosed();
    void onAcknowledged();
    void onAckTimeout();
    void onDurationTimer();

private:
    void pressNext();
    void startWatching();
    void startLogging();
    void lost(const QString& why = QString());
    bool tryReconnect();
    void finish(int exitCode, bool summary);
    bool openJournal(int* exitCode);
    void journalReading(const DmmData& data);
    void reportEvent(const QString& text);
    void updateStatus();
    QString describe(const HIDDeviceInfo& info) const;

    LogOptions m_options;
    StatusLine* m_status;
    Linkpicker m_link;
    LogDmm m_dmm;
    std::unique_ptr<DeviceWatch> m_watch;
    std::unique_ptr<OutputSink> m_sink;
    std::unique_ptr<journal::Journal> m_journal;
    std::unique_ptr<WireCapture> m_capture;
    HIDDeviceInfo m_cable;          // the cable chosen at start; its path follows a replug
    enum class State { Idle, Pressing, Logging, Lost, Done } m_state = State::Idle;
    State m_resume = State::Logging; // what a reconnect goes back to

    int m_pressIndex = 0;
    int m_unacknowledged = 0;
    QTimer m_ackTimer;
    unsigned long m_replyTimeoutMs;

    int m_silenceMs = 10000;
    QElapsedTimer m_sinceFrame;     // a silent spell lasts until a frame sums up, whatever bytes come
    qint64 m_bytesSinceFrame = 0;
    bool m_silenceWarned = false;
    bool m_captureFailed = false;
    bool m_answered = false; // a frame came since the cable was connected
    QTimer m_silenceTimer;
    // A node whose transfers fail without a removal (no udev event in a container, some hubs)
    // looks like a silent meter, but drops out of the cables that open: after a few looks in a
    // row it counts as pulled.
    int m_probeMs = 1000;
    int m_failedProbes = 0;
    QTimer m_probeTimer;
    QTimer m_recheckTimer;          // while lost: in case an arrival went unseen
    QTimer m_durationTimer;

    QElapsedTimer m_running;
    qint64 m_written = 0;
    bool m_haveLast = false;
    record::Reading m_last;
    struct Stats {
        qint64 n = 0;
        double min = 0, max = 0, sum = 0;
    };
    QMap<QString, Stats> m_stats;   // by base unit
};

} // namespace cli
