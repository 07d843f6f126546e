// SPDX-License-Identifier: MIT
#include "cablelogger.h"

#include "alarmcommands.h"
#include "cablewatch.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "journal.h"
#include "outputsink.h"
#ifdef MV_HAVE_MQTT
#include "mqttlink.h"
#endif
#include "statusline.h"

namespace cli {

namespace {

// A command missing from the button table is shown as plain hex digits: 65 gives "41".
QString buttonName(quint8 command)
{
    for (const Button& b : buttons())
        if (b.command == command)
            return QLatin1String(b.name);
    return QString::number(command, 16);
}

// Looks in a row that miss the cable before it counts as pulled: one miss may be another
// program holding it for a moment.
const int kFailedProbesForLoss = 3;

// The kind a cable in hand is of, to look for it again among the present ones.
CableKind kindOf(DeviceModel model)
{
    // Any model other than ModelUartbridge counts as Ch9329, the same split that kindName() makes.
    return model == ModelUartbridge ? CableKind::Uartbridge : CableKind::Ch9329;
}

} // namespace

// The signals go out before the base class takes the frame, so frames that carry no reading also
// reset the silence and probe clocks through onFrame(). An acknowledgement is still passed on to
// the base class.
void LogDmm::handleFrame(const QByteArray& frame)
{
    emit frameReceived();
    if (frame.size() > 3 && quint8(frame.at(3)) == AckByte)
        emit acknowledged();
    MyDmm::handleFrame(frame);
}

void configureLink(Linkpicker& link)
{
    link.setCh9329VID(0x1A86);
    link.setCh9329PID(0xE429);
    link.setUartbridgeVID(0x10C4);
    link.setUartbridgePID(0xEA80);
    link.setBaudrate(9600);
    link.setReadTimeout(100);
    link.setWriteTimeout(100);
}

// Each test leaves out a kind only when the other one is asked for, so a CableKind value that is
// neither of the two lists both, Ch9329 cables first.
QList<HIDDeviceInfo> presentCables(Linkpicker& link, CableKind kind)
{
    QList<HIDDeviceInfo> cables;
    if (kind != CableKind::Uartbridge)
        cables += link.getDeivces(ModelCh9329);
    if (kind != CableKind::Ch9329)
        cables += link.getDeivces(ModelUartbridge);
    return cables;
}

QString kindName(DeviceModel model)
{
    return model == ModelUartbridge ? QStringLiteral("uartbridge") : QStringLiteral("ch9329");
}

// Gives, for example, "ch9329 /dev/hidraw0 (serial 123)"; the part in brackets is dropped when the
// serial number is empty.
QString describeCable(const HIDDeviceInfo& info)
{
    QString text = kindName(info.model) + QLatin1Char(' ') + info.path;
    if (!info.serialNumber.isEmpty())
        text += QStringLiteral(" (serial %1)").arg(info.serialNumber);
    return text;
}

CableLogger::CableLogger(const HIDDeviceInfo& cable, const LogOptions& options, StatusLine* status)
    : m_options(options), m_status(status), m_dmm(&m_link), m_cable(cable)
{
    configureLink(m_link);
    connect(&m_dmm, &Dmm::display, this, &CableLogger::onDisplay);
    connect(&m_dmm, &LogDmm::acknowledged, this, &CableLogger::onAcknowledged);
    // Queued: a loss is acted on outside the link's own signal.
    connect(&m_dmm, &Dmm::closed, this, &CableLogger::onLinkClosed, Qt::QueuedConnection);
    connect(&m_link, &Linkpicker::readyRead, this, &CableLogger::onBytes);
    connect(&m_dmm, &LogDmm::frameReceived, this, &CableLogger::onFrame);
    m_ackTimer.setSingleShot(true);
    connect(&m_ackTimer, &QTimer::timeout, this, &CableLogger::onAckTimeout);
    m_remoteTimer.setSingleShot(true);
    connect(&m_remoteTimer, &QTimer::timeout, this, &CableLogger::onRemoteTimeout);
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_silenceTimer, &QTimer::timeout, this, &CableLogger::onSilenceTimer);
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_probeTimer, &QTimer::timeout, this, &CableLogger::onProbeTimer);
    // The one repeating timer: it looks for a lost cable every 5 s until tryReconnect() or
    // finish() stops it. The others are single-shot and are started again by their handlers where
    // needed.
    m_recheckTimer.setInterval(5000);
    connect(&m_recheckTimer, &QTimer::timeout, this, [this] { tryReconnect(); });
    m_durationTimer.setSingleShot(true);
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_durationTimer, &QTimer::timeout, this, &CableLogger::onDurationTimer);
}

CableLogger::~CableLogger()
{
#ifdef MV_HAVE_MQTT
    m_mqtt.reset(); // before the journal it reads back from
#endif
    m_dmm.close();
    m_dmm.setWireCapture(nullptr); // it goes before the driver
    if (m_journal)
        m_journal->close(); // ends the session cleanly
}

// Has to come before the first reading counts: onDisplay() drops readings as long as there is no
// sink.
void CableLogger::setOutput(OutputSink* sink, bool cableColumn)
{
    m_sink = sink;
    m_cableColumn = cableColumn;
}

// Returns false, with exitCode set to 1, only when a journal given by path cannot be opened. In
// the other cases it returns true and leaves exitCode alone, and m_journal may then be null.
bool CableLogger::openJournal(int* exitCode)
{
    if (!m_options.streaming || !m_options.journal)
        return true;
    m_journal.reset(new journal::Journal);
    // Sessions are only added here; which old ones go is the window's choice (its options).
    m_journal->setRetention(journal::Retention{0, 0});
    const QString path = m_options.journalPath.isEmpty() ? journal::Journal::defaultPath() : m_options.journalPath;
    if (!m_journal->open(path)) {
        const QString why = QStringLiteral("recording journal %1 unavailable: %2").arg(path, m_journal->errorText());
        // The error text is copied into why before this. A null m_journal is what the later steps
        // take as logging without a journal.
        m_journal.reset();
        // A journal asked for by name is part of the job; the default one (unwritable, say)
        // is not worth the readings.
        if (!m_options.journalPath.isEmpty()) {
            m_status->error(m_namedEvents ? name() + QStringLiteral(": ") + why : why);
            *exitCode = 1;
            return false;
        }
        reportEvent(why + QStringLiteral("; readings go to the output only"));
        return true;
    }
    if (!m_journal->openNote().isEmpty())
        reportEvent(QStringLiteral("recording journal %1: %2").arg(path, m_journal->openNote()));
    connect(m_journal.get(), &journal::Journal::failed, this, [this](const QString& reason) {
        reportEvent(QStringLiteral("recording journal unavailable: %1; readings go to the output only").arg(reason));
    });
    connect(m_journal.get(), &journal::Journal::holding, this, [this](const QString& reason) {
        reportEvent(QStringLiteral("recording journal cannot be written: %1; readings wait in memory").arg(reason));
    });
    connect(m_journal.get(), &journal::Journal::resumed, this, [this](qint64 lost) {
        reportEvent(lost == 0 ? QStringLiteral("recording journal written again, no reading lost")
                              : QStringLiteral("recording journal written again; %1 readings did not fit in memory "
                                               "and are lost")
                                    .arg(lost));
    });
    connect(m_journal.get(), &journal::Journal::notice, this,
            [this](const QString& text) { reportEvent(QStringLiteral("recording journal: %1").arg(text)); });
    return true;
}

#ifdef MV_HAVE_MQTT
// Only creates the link; start() sets it going once the cable is open, so this has to be called
// before start().
void CableLogger::enableMqtt(const QString& prefix, const QString& password)
{
    const QString kind = cable::kindOf(m_cable);
    m_mqtt.reset(new MqttLink(m_options, prefix, password, kind, m_cable, m_status));
    connect(m_mqtt.get(), &MqttLink::pressRequested, this, &CableLogger::onRemotePress);
}
#else
void CableLogger::enableMqtt(const QString&, const QString&) {}
#endif

QString CableLogger::mqttStatus() const
{
#ifdef MV_HAVE_MQTT
    return m_mqtt ? m_mqtt->statusText() : QString();
#else
    return QString();
#endif
}

// The head of the queue is the press in progress and stays there until remoteDone() takes it off.
// Only a press put into an empty queue has to be sent from here; later ones follow from
// remoteDone().
void CableLogger::onRemotePress(quint8 command)
{
    if (m_state == State::Done)
        return;
    m_remotePresses << command;
    if (m_remotePresses.size() == 1)
        remoteNext();
}

void CableLogger::remoteNext()
{
    // Pressed while logging; asked for during the start's presses or a loss, it waits for that.
    if (m_remotePresses.isEmpty() || m_state != State::Logging || m_remoteTimer.isActive())
        return;
    m_dmm.sendCommand(QByteArray(1, char(m_remotePresses.first())));
    // Outlasts the three sends of the pacing thread by a second: a reply timeout of 500 ms gives
    // 2500 ms. The running timer also marks a press as in flight, for remoteNext() and
    // onAcknowledged().
    m_remoteTimer.start(int(3 * m_replyTimeoutMs + 1000));
}

// Ends the press at the head of the queue, which must not be empty. The timer is stopped first
// because remoteNext() sends nothing while it runs.
void CableLogger::remoteDone(const QString& result)
{
    m_remoteTimer.stop();
    reportEvent(result);
#ifdef MV_HAVE_MQTT
    if (m_mqtt)
        m_mqtt->pressDone(result);
#endif
    m_remotePresses.removeFirst();
    remoteNext();
}

void CableLogger::onRemoteTimeout()
{
    if (!m_remotePresses.isEmpty())
        remoteDone(QStringLiteral("no acknowledgement for %1").arg(buttonName(m_remotePresses.first())));
}

// Begins the session on first need, by a reading, an alarm event or a marker, so a run that brings
// none of them leaves no empty session. Returns false when there is no open journal or the session
// cannot begin; callers then skip the write.
bool CableLogger::ensureSession()
{
    if (!m_journal || !m_journal->isOpen())
        return false;
    if (m_journal->currentSession() == 0) {
        journal::SessionInfo info;
        info.model = m_options.model;
        info.cableKind = cable::kindOf(m_cable);
        info.devicePath = m_cable.path;
        info.serial = m_cable.serialNumber;
        if (m_journal->beginSession(info) == 0)
            return false;
    }
    return true;
}

bool CableLogger::journalReading(const journal::Reading& stored)
{
    return ensureSession() && m_journal->append(stored);
}

// On false, m_error says why and neither the watching nor the logging has begun. The model, pacing
// and capture are set before the link opens.
bool CableLogger::start()
{
    m_dmm.setModel(m_options.model);
    m_dmm.setSampleRate(m_options.intervalMs);
    m_dmm.setSkipRepeat(m_options.skipRepeat);
    m_dmm.setPacingTimes(m_replyTimeoutMs, 100);

    if (!m_capturePath.isEmpty()) {
        m_capture.reset(new WireCapture);
        const QString kind = cable::kindOf(m_cable);
        if (!m_capture->streamTo(m_capturePath,
                                 WireCapture::header(QStringLiteral("meterview-log " MV_VERSION_TEXT), m_options.model,
                                                     kind, m_cable.path, m_cable.serialNumber),
                                 &m_error))
            return false;
        m_dmm.setWireCapture(m_capture.get());
    }

    m_link.setPreferredPath(m_cable.path);
    if (!m_dmm.open()) {
        const QString cause = m_link.lastErrorText();
        m_error = QStringLiteral("cannot open %1").arg(describeCable(m_cable))
                  + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause);
        return false;
    }
    reportEvent(QStringLiteral("connected to %1").arg(describeCable(m_cable)));
#ifdef MV_HAVE_MQTT
    // Started only after the cable has opened, so a failed start() never sets it going. The path
    // is empty when no journal is open.
    if (m_mqtt)
        m_mqtt->start(m_journal && m_journal->isOpen() ? m_journal->path() : QString());
#endif
    // Runs before the presses too, since the cable can be lost or the meter fall silent while they
    // are being sent.
    startWatching();
    if (!m_options.presses.isEmpty()) {
        m_state = State::Pressing;
        pressNext();
    } else {
        startLogging();
    }
    return true;
}

// Sends the button at m_pressIndex; onAcknowledged() and onAckTimeout() move the index on and call
// this again. At the end of the list a run without streaming exits with 1 if any button went
// unacknowledged, else 0. A streaming run starts logging either way.
void CableLogger::pressNext()
{
    if (m_state != State::Pressing)
        return;
    if (m_pressIndex >= m_options.presses.size()) {
        if (!m_options.streaming)
            end(m_unacknowledged ? 1 : 0, false);
        else
            startLogging();
        return;
    }
    m_dmm.sendCommand(QByteArray(1, char(m_options.presses.at(m_pressIndex))));
    // The pacing thread gives a button up after three sends without an answer.
    m_ackTimer.start(int(3 * m_replyTimeoutMs + 1000));
}

void CableLogger::onAcknowledged()
{
    // An acknowledgement does not name its button, so the running timer tells whose it is. The two
    // kinds of press do not overlap: remote ones are sent only in Logging, the start's only in
    // Pressing.
    if (m_remoteTimer.isActive() && !m_remotePresses.isEmpty()) {
        remoteDone(QStringLiteral("pressed %1").arg(buttonName(m_remotePresses.first())));
        return;
    }
    // With no press waiting, an acknowledgement changes nothing; without this test it would move
    // m_pressIndex past a button.
    if (m_state != State::Pressing || !m_ackTimer.isActive())
        return;
    m_ackTimer.stop();
    reportEvent(QStringLiteral("pressed %1").arg(buttonName(m_options.presses.at(m_pressIndex))));
    ++m_pressIndex;
    pressNext();
}

// A button without an answer does not hold up the rest: it is counted for the exit code and the
// next one is sent.
void CableLogger::onAckTimeout()
{
    if (m_pressIndex >= m_options.presses.size())
        return;
    ++m_unacknowledged;
    reportEvent(QStringLiteral("no acknowledgement for %1").arg(buttonName(m_options.presses.at(m_pressIndex))));
    ++m_pressIndex;
    pressNext();
}

void CableLogger::startLogging()
{
    // Set before remoteNext() below, which sends the presses that came in during the start only in
    // this state.
    m_state = State::Logging;
    m_running.start();
    emit loggingStarted();
    remoteNext();
    if (CableWatch::wanted(m_options) && !m_alarms) {
        CableWatch::Outlets out;
        out.report = [this](const QString& text) { reportEvent(text); };
        // Events and markers may come before the first written reading, so each makes sure of a
        // session first. Without an open journal they are dropped.
        out.event = [this](const journal::AlarmEvent& e) {
            if (ensureSession())
                m_journal->addEvent(e);
        };
        out.marker = [this](const journal::Marker& m) {
            if (ensureSession())
                m_journal->addMarker(m);
        };
        m_alarms.reset(new CableWatch(m_options, name(), m_commands, out));
        m_alarms->begin();
    }
    // With a start rule the duration is the recording's, from the trigger on.
    if (!m_alarms || !m_alarms->armed())
        m_sinceStart.start();
    // Called directly to arm the timer. While a start rule is still waiting, m_sinceStart is not
    // valid and watchReading() does this at the trigger.
    if (m_options.durationMs > 0 && m_sinceStart.isValid())
        onDurationTimer();
    if (m_state == State::Logging)
        emit changed();
}

void CableLogger::onDurationTimer()
{
    // On the monotonic clock, in steps a timer can take (days are more than an int of ms).
    const qint64 left = m_options.durationMs - m_sinceStart.elapsed();
    // One step is at most 1 << 30 ms, about 12.4 days. A run of 30 days, 2,592,000,000 ms, takes
    // two full steps and a last one of about 444,516,000 ms. A timer that fires early is simply
    // armed again for the rest.
    if (left <= 0)
        end(0, false);
    else
        m_durationTimer.start(int(qMin<qint64>(left, 1 << 30)));
}

void CableLogger::onDisplay(const DmmData* data)
{
    // The reading belongs to its receiver.
    std::unique_ptr<const DmmData> owned(data);
    if (!data || m_state != State::Logging || !m_sink)
        return;
    if (m_options.durationMs > 0 && m_sinceStart.isValid() && m_sinceStart.elapsed() > m_options.durationMs)
        return; // the stop is due
    const record::Reading r = record::readingOf(*data);
    // The alarms and the trigger see every reading, repeats too: a value that stays where it is
    // still holds a rule's condition.
    if (m_alarms)
        watchReading(journal::readingOf(*data), r);
    else if (!isRepeat(r))
        onRecord(journal::readingOf(*data), r);
}

// Compares with the last reading written, not the last one received. Values A, A, B, A are written
// as A, B, A, and the same text with another unit or function is not a repeat.
bool CableLogger::isRepeat(const record::Reading& r) const
{
    return m_options.skipRepeat && m_haveLast && r.text == m_last.text && r.unit == m_last.unit
           && r.function == m_last.function;
}

void CableLogger::watchReading(const journal::Reading& stored, const record::Reading& r)
{
    // feed() decides what this reading brings to the record. Its items pass the repeat check one
    // at a time, each against the one written just before it.
    const std::vector<CableWatch::Item> items = m_alarms->feed({stored, r});
    // The duration counts from the reading that sets off the start rule. The validity test keeps a
    // clock that already runs from being set back.
    if (m_alarms->startedNow() && !m_sinceStart.isValid()) {
        m_sinceStart.start();
        if (m_options.durationMs > 0)
            onDurationTimer();
    }
    for (const CableWatch::Item& item : items) {
        if (isRepeat(item.reading))
            continue;
        onRecord(item.stored, item.reading);
        if (m_state != State::Logging)
            return; // the count reached, or the output failed
    }
    // Tested after the items are written, so they are in the output before the run ends. When one
    // reading both stops the recording and fires an alarm, the stop wins and the exit code is 0,
    // not 3.
    if (m_alarms->stoppedNow())
        end(0, false);
    else if (m_alarms->firedNow() && m_options.exitOnAlarm)
        end(3, true);
}

// The output comes first, then the journal, then MQTT. A reading the output does not take goes to
// neither of the others and is not counted.
void CableLogger::onRecord(const journal::Reading& stored, const record::Reading& r)
{
    // A JSON line always says its cable; a CSV line only where several cables share the output.
    const QByteArray line = m_options.format == Format::JsonLines ? record::jsonLine(r, name())
                            : m_cableColumn                       ? record::csvLine(r, name())
                                                                  : record::csvLine(r);
    if (!m_sink->write(line)) {
        // Given up for a stop signal: the stop it asks for, the reading not written.
        if (m_sink->cancelled()) {
            end(0, true);
            return;
        }
        m_status->error(m_sink->error());
        end(1, true);
        return;
    }
    const bool journaled = journalReading(stored);
#ifdef MV_HAVE_MQTT
    if (m_mqtt)
        m_mqtt->reading(r, m_journal.get(), journaled);
#else
    Q_UNUSED(journaled)
#endif
    ++m_written;
    // Updated before recorded is emitted, so receivers find the count, the last reading and the
    // figures already including this one.
    m_last = r;
    m_haveLast = true;
    // A reading without a value goes in as NaN, so that no stale or default number is taken for a
    // measurement.
    m_figures.add(r.baseUnit, r.utcMs, r.utcOffset, r.hasValue ? r.value : qQNaN(), r.overload == 0);
    emit recorded(r);
    if (m_state != State::Logging)
        return; // a receiver ended it
    emit changed();
    // m_written counts written readings only, so skipped repeats do not use up the count. With a
    // count of 5, the fifth line written ends the run.
    if (m_options.count > 0 && m_written >= m_options.count)
        end(0, false);
}

// Called at the start and after each reconnect, so the time a cable was away is not taken for
// silence or for failed looks.
void CableLogger::startWatching()
{
    m_sinceFrame.start();
    m_bytesSinceFrame = 0;
    m_silenceWarned = false;
    m_failedProbes = 0;
    m_silenceTimer.start(m_silenceMs);
    m_probeTimer.start(m_probeMs);
}

// onFrame() sets the sum back to 0, so a sum above 0 in onSilenceTimer() means that bytes arrive
// but form no valid frame.
void CableLogger::onBytes(const byte*, int len)
{
    m_bytesSinceFrame += qMax(0, len);
}

void CableLogger::onFrame()
{
    // A capture that stops writing is noticed at the next frame and reported once; the readings do
    // not depend on it.
    if (m_capture && !m_capture->streamError().isEmpty() && !m_captureFailed) {
        m_captureFailed = true;
        reportEvent(m_capture->streamError() + QStringLiteral("; logging goes on without it"));
    }
    // Stays set for the whole run, across reconnects too, so the hint in onSilenceTimer() is for a
    // meter that has never sent a frame.
    m_answered = true;
    m_sinceFrame.restart();
    m_bytesSinceFrame = 0;
    m_silenceWarned = false;
}

void CableLogger::onSilenceTimer()
{
    if (m_state != State::Pressing && m_state != State::Logging)
        return;
    // Checked only when due, not on every read: while the meter answers this wakes once a period.
    const qint64 quiet = m_sinceFrame.elapsed();
    // Sleeps only for what is left of the period: with a limit of 10000 ms and a frame 4000 ms
    // ago, the next look is in 6000 ms.
    if (quiet < m_silenceMs) {
        m_silenceTimer.start(int(m_silenceMs - quiet));
        return;
    }
    // One warning per silent stretch; the next frame or a reconnect allows another.
    if (!m_silenceWarned) {
        m_silenceWarned = true;
        const QString seconds = QString::number(m_silenceMs / 1000.0, 'g', 4);
        if (m_bytesSinceFrame > 0)
            reportEvent(QStringLiteral("no valid frame from the meter for %1 s (%2 bytes that make none); still polling")
                            .arg(seconds)
                            .arg(m_bytesSinceFrame));
        else
            reportEvent(QStringLiteral("no reply from the meter for %1 s; still polling").arg(seconds));
        if (!m_answered && m_bytesSinceFrame == 0)
            reportEvent(MyDmm::noAnswerHint());
    }
    // Goes on after the warning, so that a later silence is noticed as well.
    m_silenceTimer.start(m_silenceMs);
}

// In the other states the timer is not started again; after a reconnect startWatching() does that.
void CableLogger::onProbeTimer()
{
    if (m_state != State::Pressing && m_state != State::Logging)
        return;
    // Looked at only while no frame comes: a meter that answers costs nothing here.
    const qint64 quiet = m_sinceFrame.elapsed();
    if (quiet < m_probeMs) {
        m_failedProbes = 0;
        m_probeTimer.start(int(m_probeMs - quiet));
        return;
    }
    bool opens = false;
    for (const HIDDeviceInfo& c : presentCables(m_link, kindOf(m_cable.model)))
        opens = opens || c.path.compare(m_cable.path, Qt::CaseInsensitive) == 0;
    // Only misses in a row count, and one hit sets them back to 0. With m_probeMs at 2000 and no
    // frames, looks that miss at about 2, 4 and 6 s make the third one report the loss.
    m_failedProbes = opens ? 0 : m_failedProbes + 1;
    if (m_failedProbes >= kFailedProbesForLoss) {
        lost(QStringLiteral("it is listed but no longer opens"));
        return;
    }
    m_probeTimer.start(m_probeMs);
}

// Removals of other devices are ignored, and so is one that comes after the loss was already
// noticed. Paths are compared without regard to case.
void CableLogger::deviceRemoved(const QString& path)
{
    if ((m_state == State::Pressing || m_state == State::Logging)
        && path.compare(m_cable.path, Qt::CaseInsensitive) == 0)
        lost();
}

void CableLogger::onLinkClosed()
{
    // Queued: by now the link may be open again (a reconnect) or closed by us on purpose.
    if ((m_state == State::Pressing || m_state == State::Logging) && !m_dmm.isOpen())
        lost();
}

// Callers must be in Pressing or Logging: that state is kept in m_resume, and tryReconnect() puts
// it back.
void CableLogger::lost(const QString& why)
{
    m_resume = m_state;
    m_state = State::Lost;
    ++m_losses;
    // The duration timer is left running, so the time a cable is away counts towards the duration.
    m_silenceTimer.stop();
    m_probeTimer.stop();
    m_ackTimer.stop(); // a button not yet answered is sent again once the cable is back
    // The remote press stays at the head of its queue and is sent again by remoteNext() after the
    // reconnect.
    m_remoteTimer.stop();
    m_dmm.close();
    const QString cause = m_link.lastErrorText();
    const QString cable = describeCable(m_cable) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why)
                          + (cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause));
    if (!m_options.reconnect) {
        m_status->error(QStringLiteral("lost the cable %1").arg(cable));
        end(1, true);
        return;
    }
    reportEvent(QStringLiteral("lost the cable %1; waiting for it to return").arg(cable));
    emit changed();
    // The cable may be back already, so one attempt is made at once; the 5 s rechecks start only
    // if it fails.
    if (!tryReconnect())
        m_recheckTimer.start();
}

void CableLogger::deviceArrived(const QString&)
{
    if (m_state == State::Lost)
        tryReconnect();
}

// Reached from lost(), from a device arrival and from the recheck timer. A false return leaves the
// state as it was, so the next arrival or recheck tries again.
bool CableLogger::tryReconnect()
{
    if (m_state != State::Lost)
        return false;
    // The same cable: the same interface path, or the same serial number on another port.
    HIDDeviceInfo back;
    for (const HIDDeviceInfo& c : presentCables(m_link, kindOf(m_cable.model))) {
        if (c.path.compare(m_cable.path, Qt::CaseInsensitive) == 0
            || (!m_cable.serialNumber.isEmpty() && c.serialNumber == m_cable.serialNumber)) {
            back = c;
            break;
        }
    }
    if (back.path.isEmpty())
        return false;
    m_link.setPreferredPath(back.path);
    if (!m_dmm.open())
        return false;
    // The cable may have returned under another path; later removals and probes have to be
    // compared with the new one.
    m_cable = back;
    m_recheckTimer.stop();
    m_state = m_resume;
    startWatching();
    reportEvent(QStringLiteral("reconnected to %1").arg(describeCable(m_cable)));
    emit changed();
    // Only one of the two calls sends anything: remoteNext() needs Logging, pressNext() needs
    // Pressing. The button at m_pressIndex was not acknowledged before the loss and goes out
    // again.
    remoteNext();
    if (m_state == State::Pressing)
        pressNext();
    return true;
}

// Everything is closed before ended is emitted, so a receiver can ask for the summary right away.
// The state test keeps the signal to one per run, and the first exit code stands.
void CableLogger::end(int exitCode, bool stopsAll)
{
    if (m_state == State::Done)
        return;
    finish();
    emit ended(exitCode, stopsAll);
}

void CableLogger::beginFinish()
{
#ifdef MV_HAVE_MQTT
    if (m_mqtt)
        m_mqtt->beginFinish();
#endif
}

// Can be called directly to stop without the ended signal; a second call does nothing.
void CableLogger::finish()
{
    if (m_state == State::Done)
        return;
    // Has to be noted before the state is overwritten on the next line.
    m_lostAtTheEnd = m_state == State::Lost;
    // Set before anything is closed, so that handlers set off by the closing find the run over and
    // do not take it for a loss.
    m_state = State::Done;
    m_ackTimer.stop();
    m_remoteTimer.stop();
    m_silenceTimer.stop();
    m_probeTimer.stop();
    m_recheckTimer.stop();
    m_durationTimer.stop();
    m_dmm.close();
#ifdef MV_HAVE_MQTT
    // What still waits for the broker goes first, while the journal it may be read from is open.
    if (m_mqtt)
        m_mqtt->finish();
#endif
    if (m_journal && m_journal->isOpen()) {
        // Either the session's number or the reason it could not be ended is kept for
        // summaryLines(). The reason for holding readings back is preferred to the general error
        // text.
        if (m_journal->endSession())
            m_session = m_journal->lastEnded();
        else
            m_unended = m_journal->holdReason().isEmpty() ? m_journal->errorText() : m_journal->holdReason();
    }
}

// Meant for after finish(), which fills in m_session and m_unended; before that the lines about
// the journal are absent.
QStringList CableLogger::summaryLines() const
{
    QStringList lines;
    const auto& byUnit = m_figures.byUnit();
    for (auto it = byUnit.cbegin(); it != byUnit.cend(); ++it)
        lines << QStringLiteral("  %1: %2")
                     .arg(it.key().isEmpty() ? QStringLiteral("(no unit)") : it.key(), it.value().line(it.key()));
    if (m_alarms) {
        for (const QString& line : m_alarms->summaryLines())
            lines << QStringLiteral("  ") + line;
    }
#ifdef MV_HAVE_MQTT
    if (m_mqtt && !m_mqtt->summaryLine().isEmpty())
        lines << m_mqtt->summaryLine();
#endif
    // A session number other than 0 comes only from an open journal in finish(), so m_journal is
    // not null here.
    if (m_session != 0)
        lines << QStringLiteral("recorded as session %1 in %2").arg(m_session).arg(m_journal->path());
    else if (m_journal && !m_unended.isEmpty())
        lines << QStringLiteral("the session could not be ended in the recording journal %1: %2; %3 readings "
                                "were not written")
                     .arg(m_journal->path(), m_unended)
                     .arg(m_journal->pending());
    return lines;
}

void CableLogger::reportEvent(const QString& text)
{
    m_status->event(m_namedEvents ? name() + QStringLiteral(": ") + text : text);
}

} // namespace cli
