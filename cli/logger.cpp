// SPDX-License-Identifier: MIT
#include "logger.h"

#include "devicewatch.h"
#include "outputsink.h"
#include "signalpipe.h"
#include "statusline.h"

namespace cli {

namespace {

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

} // namespace

QString cableLine(const HIDDeviceInfo& c)
{
    // A tab or an escape sequence inside a device's string neither splits the columns nor reaches the terminal.
    return QStringLiteral("%1\t%2\t%3\t%4")
        .arg(kindName(c.model), printable(c.path),
             c.serialNumber.isEmpty() ? QStringLiteral("-") : printable(c.serialNumber),
             QString::asprintf("%04X:%04X", c.vid, c.pid));
}

Logger::Logger(const LogOptions& options, StatusLine* status) : m_options(options), m_status(status)
{
    configureLink(m_link);
}

Logger::~Logger()
{
    // The cables first: they write into the sinks until they are gone.
    m_cables.clear();
    m_sinks.clear();
}

bool Logger::chooseCables(QList<HIDDeviceInfo>* chosen, int* exitCode)
{
    const QList<HIDDeviceInfo> cables = presentCables(m_link, m_options.cable);
    if (!m_options.device.isEmpty()) {
        for (const HIDDeviceInfo& c : cables)
            if (c.path.compare(m_options.device, Qt::CaseInsensitive) == 0
                || (!c.serialNumber.isEmpty() && c.serialNumber == m_options.device))
                *chosen << c;
        if (chosen->isEmpty()) {
            m_status->error(QStringLiteral("no cable \"%1\" present").arg(m_options.device));
            *exitCode = 1;
            return false;
        }
    } else {
        *chosen = cables;
    }
    if (chosen->isEmpty()) {
        m_status->error(QStringLiteral("no cable found"));
        *exitCode = 1;
        return false;
    }
    if (chosen->size() > 1) {
        for (const HIDDeviceInfo& c : *chosen)
            m_status->message(describeCable(c));
        m_status->error(QStringLiteral("several cables: choose one with --device"));
        *exitCode = 2;
        return false;
    }
    return true;
}

bool Logger::start(int* exitCode)
{
    QList<HIDDeviceInfo> chosen;
    if (!chooseCables(&chosen, exitCode))
        return false;
    for (const HIDDeviceInfo& c : chosen) {
        std::unique_ptr<CableLogger> cable(new CableLogger(c, m_options, m_status));
        cable->setSilenceWarning(m_silenceMs);
        cable->setReplyTimeout(m_replyTimeoutMs);
        cable->setProbeInterval(m_probeMs);
        m_cables.push_back(std::move(cable));
    }
    // The journals before the output: a named pipe may wait for its reader, and a journal that
    // cannot be had is an error before that.
    for (auto& cable : m_cables)
        if (!cable->openJournal(exitCode))
            return false;
    if (m_options.streaming) {
        const QByteArray header = m_options.format == Format::Csv ? record::csvHeaderLine() : QByteArray();
        m_sinks.emplace_back(new OutputSink(m_options.output, header));
        OutputSink* sink = m_sinks.back().get();
        sink->setCancel(&SignalPipe::stopPending);
        if (!sink->open()) {
            m_status->error(sink->error());
            *exitCode = 1;
            return false;
        }
        for (auto& cable : m_cables)
            cable->setOutput(sink, false);
    }

    m_watch.reset(new DeviceWatch);
    for (auto& cable : m_cables) {
        CableLogger* c = cable.get();
        connect(m_watch.get(), &DeviceWatch::arrived, c, &CableLogger::deviceArrived);
        connect(m_watch.get(), &DeviceWatch::removed, c, &CableLogger::deviceRemoved);
        connect(c, &CableLogger::ended, this, &Logger::onCableEnded);
        connect(c, &CableLogger::changed, this, &Logger::updateStatus);
        connect(c, &CableLogger::loggingStarted, this, [this] {
            if (!m_running.isValid())
                m_running.start();
        });
    }
    m_state = State::Running;
    for (auto& cable : m_cables) {
        if (!cable->start()) {
            m_status->error(cable->error());
            *exitCode = 1;
            return false;
        }
    }
    return true;
}

void Logger::onCableEnded(int exitCode, bool stopsAll)
{
    m_exitCode = qMax(m_exitCode, exitCode);
    if (stopsAll) {
        finish(exitCode, true);
        return;
    }
    for (const auto& cable : m_cables)
        if (!cable->isDone())
            return;
    finish(m_exitCode, true);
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
    if (m_state != State::Running)
        return;
    for (auto& sink : m_sinks) {
        if (!sink->reopen()) {
            m_status->error(sink->error());
            finish(1, true);
            return;
        }
        m_status->event(QStringLiteral("reopened %1").arg(sink->name()));
    }
}

void Logger::finish(int exitCode, bool summary)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    for (auto& cable : m_cables)
        cable->finish();
    for (auto& sink : m_sinks)
        sink->close();
    m_status->clear();
    if (summary && m_options.streaming) {
        const qint64 ms = m_running.isValid() ? m_running.elapsed() : 0;
        qint64 written = 0;
        for (const auto& cable : m_cables)
            written += cable->written();
        m_status->event(QStringLiteral("stopped: %1 readings in %2").arg(written).arg(elapsedText(ms)));
        for (const auto& cable : m_cables)
            for (const QString& line : cable->summaryLines())
                m_status->event(line);
    }
    emit finished(exitCode);
}

void Logger::updateStatus()
{
    if (!m_status->terminal() || m_state != State::Running || m_cables.empty())
        return;
    const CableLogger& c = *m_cables.front();
    // The cable comes last: a narrow terminal cuts its long path, not the figures.
    const QString cable = kindName(c.cable().model) + QLatin1Char(' ') + c.name();
    if (c.isLost()) {
        m_status->status(QStringLiteral("lost, waiting for it | ") + cable);
        return;
    }
    const double seconds = c.loggingMs() / 1000.0;
    QString text = QStringLiteral("%1 readings").arg(c.written());
    if (seconds > 0)
        text += QStringLiteral(" | %1/s").arg(QString::number(c.written() / seconds, 'f', 2));
    if (c.haveLast())
        text += QStringLiteral(" | %1 %2 %3").arg(c.last().text.trimmed(), c.last().unit, c.last().function);
    m_status->status(text + QStringLiteral(" | ") + cable);
}

} // namespace cli
