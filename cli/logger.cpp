// SPDX-License-Identifier: MIT
#include "logger.h"

#include <QCoreApplication>


#include "devicewatch.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "journal.h"
#include "outputsink.h"
#include "signalpipe.h"
#include "statusline.h"

namespace cli {

namespace {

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
    return model == ModelUartbridge ? CableKind::Uartbridge : CableKind::Ch9329;
}

QString elapsedText(qint64 ms)
{
    const qint64 h = ms / 3600000, m = ms / 60000 % 60;
    const double s = double(ms % 60000) / 1000.0;
    if (h > 0)
        return QString::asprintf("%lldh %02lldm %06.3fs", h, m, s);
    if (m > 0)
        return QString::asprintf("%lldm %06.3fs", m, s);
    return QString::asprintf("%.3fs", s);
}

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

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

QString cableLine(const HIDDeviceInfo& c)
{
    // A tab or an escape sequence inside a device's string neither splits the columns nor reaches the terminal.
    return QStringLiteral("%1\t%2\t%3\t%4")
        .arg(kindName(c.model), printable(c.path),
             c.serialNumber.isEmpty() ? QStringLiteral("-") : printable(c.serialNumber),
             QString::asprintf("%04X:%04X", c.vid, c.pid));
}

Logger::Logger(const LogOptions& options, StatusLine* status)
    : m_options(options), m_status(status), m_dmm(&m_link), m_replyTimeoutMs(5000)
{
    configureLink(m_link);
    connect(&m_dmm, &Dmm::display, this, &Logger::onDisplay);
    connect(&m_dmm, &LogDmm::acknowledged, this, &Logger::onAcknowledged);
    // Queued: a loss is acted on outside the link's own signal.
    connect(&m_dmm, &Dmm::closed, this, &Logger::onLinkClosed, Qt::QueuedConnection);
    connect(&m_link, &Linkpicker::readyRead, this, &Logger::onBytes);
    connect(&m_dmm, &LogDmm::frameReceived, this, &Logger::onFrame);
    m_ackTimer.setSingleShot(true);
    connect(&m_ackTimer, &QTimer::timeout, this, &Logger::onAckTimeout);
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_silenceTimer, &QTimer::timeout, this, &Logger::onSilenceTimer);
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_probeTimer, &QTimer::timeout, this, &Logger::onProbeTimer);
    m_recheckTimer.setInterval(5000);
    connect(&m_recheckTimer, &QTimer::timeout, this, [this] { tryReconnect(); });
    m_durationTimer.setSingleShot(true);
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_durationTimer, &QTimer::timeout, this, &Logger::onDurationTimer);
}

Logger::~Logger()
{
    m_dmm.close();
    if (m_journal)
        m_journal->close(); // ends the session cleanly
}

bool Logger::openJournal(int* exitCode)
{
    if (!m_options.streaming || !m_options.journal)
        return true;
    m_journal.reset(new journal::Journal);
    // Sessions are only added here; which old ones go is the window's choice (its options).
    m_journal->setRetention(journal::Retention{0, 0});
    const QString path = m_options.journalPath.isEmpty() ? journal::Journal::defaultPath() : m_options.journalPath;
    if (!m_journal->open(path)) {
        const QString why = QStringLiteral("recording journal %1 unavailable: %2").arg(path, m_journal->errorText());
        m_journal.reset();
        // A journal asked for by name is part of the job; the default one (unwritable, say)
        // is not worth the readings.
        if (!m_options.journalPath.isEmpty()) {
            m_status->error(why);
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

void Logger::journalReading(const DmmData& data)
{
    if (!m_journal || !m_journal->isOpen())
        return;
    if (m_journal->currentSession() == 0) {
        journal::SessionInfo info;
        info.model = m_options.model;
        info.cableKind = m_cable.model == ModelUartbridge ? QStringLiteral("Uartbridge") : QStringLiteral("CH9329");
        info.devicePath = m_cable.path;
        info.serial = m_cable.serialNumber;
        if (m_journal->beginSession(info) == 0)
            return;
    }
    m_journal->append(journal::readingOf(data));
}

QString Logger::describe(const HIDDeviceInfo& info) const
{
    QString text = kindName(info.model) + QLatin1Char(' ') + info.path;
    if (!info.serialNumber.isEmpty())
        text += QStringLiteral(" (serial %1)").arg(info.serialNumber);
    return text;
}

bool Logger::start(int* exitCode)
{
    const QList<HIDDeviceInfo> cables = presentCables(m_link, m_options.cable);
    QList<HIDDeviceInfo> chosen;
    if (!m_options.device.isEmpty()) {
        for (const HIDDeviceInfo& c : cables)
            if (c.path.compare(m_options.device, Qt::CaseInsensitive) == 0
                || (!c.serialNumber.isEmpty() && c.serialNumber == m_options.device))
                chosen << c;
        if (chosen.isEmpty()) {
            m_status->error(QStringLiteral("no cable \"%1\" present").arg(m_options.device));
            *exitCode = 1;
            return false;
        }
    } else {
        chosen = cables;
    }
    if (chosen.isEmpty()) {
        m_status->error(QStringLiteral("no cable found"));
        *exitCode = 1;
        return false;
    }
    if (chosen.size() > 1) {
        for (const HIDDeviceInfo& c : chosen)
            m_status->message(describe(c));
        m_status->error(QStringLiteral("several cables: choose one with --device"));
        *exitCode = 2;
        return false;
    }
    m_cable = chosen.first();

    if (!openJournal(exitCode))
        return false;
    if (m_options.streaming) {
        m_sink.reset(new OutputSink(m_options.output, m_options.format == Format::Csv ? record::csvHeaderLine() : QByteArray()));
        m_sink->setCancel(&SignalPipe::stopPending);
        if (!m_sink->open()) {
            m_status->error(m_sink->error());
            *exitCode = 1;
            return false;
        }
    }

    m_dmm.setModel(m_options.model);
    m_dmm.setSampleRate(m_options.intervalMs);
    m_dmm.setSkipRepeat(m_options.skipRepeat);
    m_dmm.setPacingTimes(m_replyTimeoutMs, 100);
    m_watch.reset(new DeviceWatch);
    connect(m_watch.get(), &DeviceWatch::arrived, this, &Logger::onArrived);
    connect(m_watch.get(), &DeviceWatch::removed, this, &Logger::onRemoved);

    m_link.setPreferredPath(m_cable.path);
    if (!m_dmm.open()) {
        const QString cause = m_link.lastErrorText();
        m_status->error(QStringLiteral("cannot open %1").arg(describe(m_cable))
                        + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause));
        *exitCode = 1;
        return false;
    }
    reportEvent(QStringLiteral("connected to %1").arg(describe(m_cable)));
    startWatching();
    if (!m_options.presses.isEmpty()) {
        m_state = State::Pressing;
        pressNext();
    } else {
        startLogging();
    }
    return true;
}

void Logger::pressNext()
{
    if (m_state != State::Pressing)
        return;
    if (m_pressIndex >= m_options.presses.size()) {
        if (!m_options.streaming)
            finish(m_unacknowledged ? 1 : 0, false);
        else
            startLogging();
        return;
    }
    m_dmm.sendCommand(QByteArray(1, char(m_options.presses.at(m_pressIndex))));
    // The pacing thread gives a button up after three sends without an answer.
    m_ackTimer.start(int(3 * m_replyTimeoutMs + 1000));
}

void Logger::onAcknowledged()
{
    if (m_state != State::Pressing || !m_ackTimer.isActive())
        return;
    m_ackTimer.stop();
    reportEvent(QStringLiteral("pressed %1").arg(buttonName(m_options.presses.at(m_pressIndex))));
    ++m_pressIndex;
    pressNext();
}

void Logger::onAckTimeout()
{
    if (m_pressIndex >= m_options.presses.size())
        return;
    ++m_unacknowledged;
    reportEvent(QStringLiteral("no acknowledgement for %1").arg(buttonName(m_options.presses.at(m_pressIndex))));
    ++m_pressIndex;
    pressNext();
}

void Logger::startLogging()
{
    m_state = State::Logging;
    m_running.start();
    if (m_options.durationMs > 0)
        onDurationTimer();
    updateStatus();
}

void Logger::onDurationTimer()
{
    // On the monotonic clock, in steps a timer can take (days are more than an int of ms).
    const qint64 left = m_options.durationMs - m_running.elapsed();
    if (left <= 0)
        finish(0, true);
    else
        m_durationTimer.start(int(qMin<qint64>(left, 1 << 30)));
}

void Logger::onDisplay(const DmmData* data)
{
    // The reading belongs to its receiver.
    std::unique_ptr<const DmmData> owned(data);
    if (!data || m_state != State::Logging || !m_sink)
        return;
    if (m_options.durationMs > 0 && m_running.elapsed() > m_options.durationMs)
        return; // the stop is due
    const record::Reading r = record::readingOf(*data);
    if (m_options.skipRepeat && m_haveLast && r.text == m_last.text && r.unit == m_last.unit
        && r.function == m_last.function)
        return;
    const QByteArray line = m_options.format == Format::Csv ? record::csvLine(r) : record::jsonLine(r);
    if (!m_sink->write(line)) {
        // Given up for a stop signal: the stop it asks for, the reading not written.
        if (m_sink->cancelled()) {
            finish(0, true);
            return;
        }
        m_status->error(m_sink->error());
        finish(1, true);
        return;
    }
    journalReading(*data);
    ++m_written;
    m_last = r;
    m_haveLast = true;
    if (r.hasValue) {
        Stats& s = m_stats[r.baseUnit];
        if (s.n == 0 || r.value < s.min)
            s.min = r.value;
        if (s.n == 0 || r.value > s.max)
            s.max = r.value;
        s.sum += r.value;
        ++s.n;
    }
    updateStatus();
    if (m_options.count > 0 && m_written >= m_options.count)
        finish(0, true);
}

void Logger::startWatching()
{
    m_sinceFrame.start();
    m_bytesSinceFrame = 0;
    m_silenceWarned = false;
    m_failedProbes = 0;
    m_silenceTimer.start(m_silenceMs);
    m_probeTimer.start(m_probeMs);
}

void Logger::onBytes(const byte*, int len)
{
    m_bytesSinceFrame += qMax(0, len);
}

void Logger::onFrame()
{
    m_sinceFrame.restart();
    m_bytesSinceFrame = 0;
    m_silenceWarned = false;
}

void Logger::onSilenceTimer()
{
    if (m_state != State::Pressing && m_state != State::Logging)
        return;
    // Checked only when due, not on every read: while the meter answers this wakes once a period.
    const qint64 quiet = m_sinceFrame.elapsed();
    if (quiet < m_silenceMs) {
        m_silenceTimer.start(int(m_silenceMs - quiet));
        return;
    }
    if (!m_silenceWarned) {
        m_silenceWarned = true;
        const QString seconds = QString::number(m_silenceMs / 1000.0, 'g', 4);
        if (m_bytesSinceFrame > 0)
            reportEvent(QStringLiteral("no valid frame from the meter for %1 s (%2 bytes that make none); still polling")
                            .arg(seconds)
                            .arg(m_bytesSinceFrame));
        else
            reportEvent(QStringLiteral("no reply from the meter for %1 s; still polling").arg(seconds));
    }
    m_silenceTimer.start(m_silenceMs);
}

void Logger::onProbeTimer()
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
    m_failedProbes = opens ? 0 : m_failedProbes + 1;
    if (m_failedProbes >= kFailedProbesForLoss) {
        lost(QStringLiteral("it is listed but no longer opens"));
        return;
    }
    m_probeTimer.start(m_probeMs);
}

void Logger::onRemoved(const QString& path)
{
    if ((m_state == State::Pressing || m_state == State::Logging)
        && path.compare(m_cable.path, Qt::CaseInsensitive) == 0)
        lost();
}

void Logger::onLinkClosed()
{
    // Queued: by now the link may be open again (a reconnect) or closed by us on purpose.
    if ((m_state == State::Pressing || m_state == State::Logging) && !m_dmm.isOpen())
        lost();
}

void Logger::lost(const QString& why)
{
    m_resume = m_state;
    m_state = State::Lost;
    m_silenceTimer.stop();
    m_probeTimer.stop();
    m_ackTimer.stop(); // a button not yet answered is sent again once the cable is back
    m_dmm.close();
    const QString cause = m_link.lastErrorText();
    const QString cable = describe(m_cable) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why)
                          + (cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause));
    if (!m_options.reconnect) {
        m_status->error(QStringLiteral("lost the cable %1").arg(cable));
        finish(1, true);
        return;
    }
    reportEvent(QStringLiteral("lost the cable %1; waiting for it to return").arg(cable));
    updateStatus();
    if (!tryReconnect())
        m_recheckTimer.start();
}

void Logger::onArrived(const QString&)
{
    if (m_state == State::Lost)
        tryReconnect();
}

bool Logger::tryReconnect()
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
    m_cable = back;
    m_recheckTimer.stop();
    m_state = m_resume;
    startWatching();
    reportEvent(QStringLiteral("reconnected to %1").arg(describe(m_cable)));
    updateStatus();
    if (m_state == State::Pressing)
        pressNext();
    return true;
}

void Logger::stop()
{
    if (m_state == State::Idle) {
        emit finished(0);
        return;
    }
    finish(0, true);
}

void Logger::reopenOutput()
{
    if (!m_sink || m_state == State::Done)
        return;
    if (!m_sink->reopen()) {
        m_status->error(m_sink->error());
        finish(1, true);
        return;
    }
    reportEvent(QStringLiteral("reopened %1").arg(m_sink->name()));
}

void Logger::finish(int exitCode, bool summary)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_ackTimer.stop();
    m_silenceTimer.stop();
    m_probeTimer.stop();
    m_recheckTimer.stop();
    m_durationTimer.stop();
    m_dmm.close();
    if (m_sink)
        m_sink->close();
    qint64 session = 0;
    QString unended;
    if (m_journal && m_journal->isOpen()) {
        if (m_journal->endSession())
            session = m_journal->lastEnded();
        else
            unended = m_journal->holdReason().isEmpty() ? m_journal->errorText() : m_journal->holdReason();
    }
    m_status->clear();
    if (summary && m_options.streaming) {
        const qint64 ms = m_running.isValid() ? m_running.elapsed() : 0;
        reportEvent(QStringLiteral("stopped: %1 readings in %2").arg(m_written).arg(elapsedText(ms)));
        for (auto it = m_stats.cbegin(); it != m_stats.cend(); ++it) {
            const Stats& s = it.value();
            reportEvent(QStringLiteral("  %1: min %2, max %3, mean %4 (%5 readings)")
                      .arg(it.key().isEmpty() ? QStringLiteral("(no unit)") : it.key(), num(s.min), num(s.max),
                           num(s.sum / double(s.n)))
                      .arg(s.n));
        }
        if (session != 0)
            reportEvent(QStringLiteral("recorded as session %1 in %2").arg(session).arg(m_journal->path()));
        else if (m_journal && !unended.isEmpty())
            reportEvent(QStringLiteral("the session could not be ended in the recording journal %1: %2; %3 readings "
                                       "were not written")
                            .arg(m_journal->path(), unended)
                            .arg(m_journal->pending()));
    }
    emit finished(exitCode);
}

void Logger::reportEvent(const QString& text)
{
    m_status->event(text);
}

void Logger::updateStatus()
{
    if (!m_status->terminal())
        return;
    // The cable comes last: a narrow terminal cuts its long path, not the figures.
    const QString cable = kindName(m_cable.model) + QLatin1Char(' ')
                          + (m_cable.serialNumber.isEmpty() ? m_cable.path : m_cable.serialNumber);
    if (m_state == State::Lost) {
        m_status->status(QStringLiteral("lost, waiting for it | ") + cable);
        return;
    }
    const double seconds = m_running.isValid() ? m_running.elapsed() / 1000.0 : 0;
    QString text = QStringLiteral("%1 readings").arg(m_written);
    if (seconds > 0)
        text += QStringLiteral(" | %1/s").arg(QString::number(m_written / seconds, 'f', 2));
    if (m_haveLast)
        text += QStringLiteral(" | %1 %2 %3").arg(m_last.text.trimmed(), m_last.unit, m_last.function);
    m_status->status(text + QStringLiteral(" | ") + cable);
}

} // namespace cli
