// SPDX-License-Identifier: MIT
// One logged cable: its own device link, meter driver and journal session, the button presses,
// a pulled cable that comes back, a silent meter. The process around it (cli::Logger) owns the
// options, the outputs, the signals and the summary.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "cablename.h"
#include "linkpicker.h"
#include "logoptions.h"
#include "mydmm.h"
#include "readingrecord.h"
#include "wirecapture.h"
#include "unitstatistics.h"

class DmmData;

namespace journal {
class Journal;
struct Reading;
}

namespace cli {

class AlarmCommands;
class CableWatch;
class MqttLink;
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
// "ch9329 PATH" or "uartbridge PATH (serial S)", for the messages.
QString describeCable(const HIDDeviceInfo& info);

class CableLogger : public QObject
{
    Q_OBJECT
public:
    CableLogger(const HIDDeviceInfo& cable, const LogOptions& options, StatusLine* status);
    ~CableLogger() override;

    // Times that tests shorten (milliseconds).
    void setSilenceWarning(int ms) { m_silenceMs = ms; }
    void setReplyTimeout(unsigned long ms) { m_replyTimeoutMs = ms; }
    void setProbeInterval(int ms) { m_probeMs = ms; }
    // Events of this cable begin with its name, for a process that logs several.
    void setNamedEvents(bool named) { m_namedEvents = named; }

    // Where the readings go (not owned; several cables may share it), and whether each line
    // carries the cable's name (CSV; a JSON line always does).
    void setOutput(OutputSink* sink, bool cableColumn);
    // Every frame exchanged with this cable's meter into this file (none: empty).
    void setCapture(const QString& path) { m_capturePath = path; }
    // The process's --on-alarm command, for this cable's alarms (not owned; may be null).
    void setAlarmCommands(AlarmCommands* commands) { m_commands = commands; }
    // Publishes the readings to the broker of --mqtt, under prefix, logging in with password.
    void enableMqtt(const QString& prefix, const QString& password);
    // False (with the exit code) when a journal named on the command line cannot be used.
    bool openJournal(int* exitCode);
    // Opens the cable and starts with the presses, or the readings; false: error() says why.
    bool start();
    QString error() const { return m_error; }

    // The first step of finish() for what takes a moment (the broker's last messages), so that
    // several cables take it together.
    void beginFinish();
    // Stops for good: the link closed, the journal session ended. Repeated calls do nothing.
    void finish();

    const HIDDeviceInfo& cable() const { return m_cable; }
    QString name() const { return cable::nameOf(m_cable); }
    bool isDone() const { return m_state == State::Done; }
    bool isLost() const { return m_state == State::Lost; }
    bool isLogging() const { return m_state == State::Logging; }
    qint64 written() const { return m_written; }
    int losses() const { return m_losses; }
    bool lostAtTheEnd() const { return m_lostAtTheEnd; }
    bool haveLast() const { return m_haveLast; }
    const record::Reading& last() const { return m_last; }
    // Milliseconds since this cable began to log (0 before).
    qint64 loggingMs() const { return m_running.isValid() ? m_running.elapsed() : 0; }
    // "MQTT connected" or "MQTT waiting: REASON" while publishing, else empty.
    QString mqttStatus() const;
    // The summary's lines of this cable after its count: figures per unit, the journal session.
    QStringList summaryLines() const;

public slots:
    // From the process's one device watch: every interface that arrives or leaves.
    void deviceArrived(const QString& path);
    void deviceRemoved(const QString& path);

signals:
    void loggingStarted();
    // Every reading, once written: the one road out of a cable for what watches readings.
    void recorded(const record::Reading& reading);
    // Something to redraw in the status line: a reading, a loss, a return.
    void changed();
    // Done by itself: the count or the duration reached, the presses over, a failure. With
    // stopsAll the process ends (a failed output, a pulled cable it may not wait for).
    void ended(int exitCode, bool stopsAll);

private slots:
    void onDisplay(const DmmData* data);
    void onBytes(const byte* data, int len);
    void onFrame();
    void onSilenceTimer();
    void onProbeTimer();
    void onLinkClosed();
    void onAcknowledged();
    void onAckTimeout();
    void onDurationTimer();
    void onRemotePress(quint8 command);
    void onRemoteTimeout();

private:
    // Each decoded reading passes here, once: to the output, into the journal, into the figures.
    void onRecord(const journal::Reading& stored, const record::Reading& reading);
    // The alarms and the trigger see a reading; what they let through is recorded.
    void watchReading(const journal::Reading& stored, const record::Reading& reading);
    // With --skip-repeat: the reading says what the last one written said.
    bool isRepeat(const record::Reading& reading) const;
    // The journal's session of this cable, begun with its description when none is open.
    bool ensureSession();
    void pressNext();
    void startWatching();
    void startLogging();
    void lost(const QString& why = QString());
    bool tryReconnect();
    void end(int exitCode, bool stopsAll);
    bool journalReading(const journal::Reading& stored);
    void remoteNext();
    void remoteDone(const QString& result);
    void reportEvent(const QString& text);

    LogOptions m_options;
    StatusLine* m_status;
    Linkpicker m_link;
    LogDmm m_dmm;
    OutputSink* m_sink = nullptr;
    bool m_cableColumn = false;
    bool m_namedEvents = false;
    std::unique_ptr<journal::Journal> m_journal;
    QString m_capturePath;
    std::unique_ptr<WireCapture> m_capture;
    bool m_captureFailed = false;
    HIDDeviceInfo m_cable;          // the cable chosen at start; its path follows a replug
    QString m_error;
    enum class State { Idle, Pressing, Logging, Lost, Done } m_state = State::Idle;
    State m_resume = State::Logging; // what a reconnect goes back to

    int m_pressIndex = 0;
    int m_unacknowledged = 0;
    QTimer m_ackTimer;
    unsigned long m_replyTimeoutMs = 5000;
#ifdef MV_HAVE_MQTT
    std::unique_ptr<MqttLink> m_mqtt; // where the build can publish
#endif
    QList<quint8> m_remotePresses;  // asked for on the broker, oldest first; the first is under way
    QTimer m_remoteTimer;           // while that one waits for its acknowledgement

    int m_silenceMs = 10000;
    QElapsedTimer m_sinceFrame;     // a silent spell lasts until a frame sums up, whatever bytes come
    qint64 m_bytesSinceFrame = 0;
    bool m_silenceWarned = false;
    bool m_answered = false;        // a frame came since the cable was connected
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
    int m_losses = 0;               // times the cable was pulled or stopped opening
    bool m_lostAtTheEnd = false;
    bool m_haveLast = false;
    record::Reading m_last;
    watch::UnitStatistics m_figures; // of the readings recorded, by base unit
    AlarmCommands* m_commands = nullptr;
    std::unique_ptr<CableWatch> m_alarms; // with --alarm, --start-when or --stop-when
    QElapsedTimer m_sinceStart;     // what --duration counts from: logging, or the trigger
    qint64 m_session = 0;           // the journal session ended at the finish
    QString m_unended;              // why it could not be ended
};

} // namespace cli
