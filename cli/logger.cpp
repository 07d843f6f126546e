// SPDX-License-Identifier: MIT
#include "logger.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include "alarmcommands.h"
#include "cablename.h"
#include "devicewatch.h"
#ifdef MV_HAVE_MQTT
#include "credentials.h"
#include "messages.h"
#endif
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

const QLatin1String kCableField("{cable}");

} // namespace

QString fileNameOf(const QString& cable)
{
    // Only what every file system takes in a name: no separator, no dot (so no "..", no hidden
    // file, no second extension), no control character, no drive colon, no wildcard.
    QString name = cable;
    for (QChar& c : name) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
                          || u == '_';
        if (!keep)
            c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString outputPathFor(const QString& pattern, const QString& cable)
{
    QString path = pattern;
    return path.replace(kCableField, fileNameOf(cable));
}

QByteArray firstLineOf(const QString& path)
{
    // Only a file with something in it: a named pipe would wait here for a writer.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() == 0)
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readLine(64 * 1024);
}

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
    auto choice = [&](const QList<HIDDeviceInfo>& among, const QString& why) {
        for (const HIDDeviceInfo& c : among)
            m_status->message(describeCable(c));
        m_status->error(why);
        *exitCode = 2;
        return false;
    };
    for (const QString& device : m_options.devices) {
        QList<HIDDeviceInfo> matches;
        for (const HIDDeviceInfo& c : cables)
            if (cable::isNamed(c, device))
                matches << c;
        if (matches.isEmpty()) {
            m_status->error(QStringLiteral("no cable \"%1\" present").arg(device));
            *exitCode = 1;
            return false;
        }
        if (matches.size() > 1)
            return choice(matches, QStringLiteral("several cables are \"%1\": choose each by its path").arg(device));
        // Named twice (by path and by serial number, say): logged once.
        bool known = false;
        for (const HIDDeviceInfo& c : *chosen)
            known = known || c.path == matches.first().path;
        if (!known)
            *chosen << matches.first();
    }
    if (m_options.devices.isEmpty())
        *chosen = cables;
    if (chosen->isEmpty()) {
        m_status->error(QStringLiteral("no cable found"));
        *exitCode = 1;
        return false;
    }
    if (chosen->size() > 1 && m_options.devices.isEmpty() && !m_options.all)
        return choice(*chosen, QStringLiteral("several cables: choose with --device, or log them all with --all"));
    return true;
}

bool Logger::planFiles(const QString& pattern, QStringList* paths, int* exitCode)
{
    if (!pattern.contains(kCableField)) {
        *paths = QStringList{pattern};
        return true;
    }
    for (const auto& cable : m_cables) {
        const QString path = outputPathFor(pattern, cable->name());
        // Names that differ only in what the file name cannot hold, or in case (which some file
        // systems ignore), would mix two cables in one file.
        for (int i = 0; i < paths->size(); ++i) {
            if (paths->at(i).compare(path, Qt::CaseInsensitive) == 0) {
                m_status->error(QStringLiteral("the cables %1 and %2 would write to the same file %3")
                                    .arg(m_cables[size_t(i)]->name(), cable->name(), path));
                *exitCode = 2;
                return false;
            }
        }
        *paths << path;
    }
    return true;
}

bool Logger::start(int* exitCode)
{
    QList<HIDDeviceInfo> chosen;
    if (!chooseCables(&chosen, exitCode))
        return false;
    const bool several = chosen.size() > 1;
    if (!m_options.onAlarm.isEmpty())
        m_commands.reset(new AlarmCommands(m_options.onAlarm, m_status));
    for (const HIDDeviceInfo& c : chosen) {
        std::unique_ptr<CableLogger> cable(new CableLogger(c, m_options, m_status));
        cable->setAlarmCommands(m_commands.get());
        cable->setSilenceWarning(m_silenceMs);
        cable->setReplyTimeout(m_replyTimeoutMs);
        cable->setProbeInterval(m_probeMs);
        cable->setNamedEvents(several);
        m_cables.push_back(std::move(cable));
    }
    if (!m_options.mqttUrl.isEmpty() && m_options.streaming && !enableMqtt(exitCode))
        return false;
    QStringList paths;
    if (m_options.streaming && !planFiles(m_options.output, &paths, exitCode))
        return false;
    if (!m_options.capture.isEmpty()) {
        QStringList captures;
        if (!planFiles(m_options.capture, &captures, exitCode))
            return false;
        // One capture replays as one cable.
        if (size_t(captures.size()) < m_cables.size()) {
            m_status->error(QStringLiteral("--capture with several cables needs {cable} in the file name"));
            *exitCode = 2;
            return false;
        }
        for (size_t i = 0; i < m_cables.size(); ++i)
            m_cables[i]->setCapture(captures.at(int(i)));
    }
    // The journals before the output: a named pipe may wait for its reader, and a journal that
    // cannot be had is an error before that.
    for (auto& cable : m_cables)
        if (!cable->openJournal(exitCode))
            return false;
    if (m_options.streaming) {
        const bool csv = m_options.format == Format::Csv;
        std::vector<bool> cableColumn;
        for (const QString& path : paths) {
            // One output for all: the lines say their cable. One file each: the file says it.
            bool column = several && paths.size() == 1;
            // A CSV file appended to keeps the columns its header has.
            const QByteArray first = csv ? firstLineOf(path) : QByteArray();
            if (first == record::csvHeaderLine(true)) {
                column = true;
            } else if (column && first == record::csvHeaderLine(false)) {
                m_status->error(QStringLiteral("%1 has no cable column for the readings of several cables: choose "
                                               "another file, or {cable} in its name")
                                    .arg(path));
                *exitCode = 1;
                return false;
            }
            cableColumn.push_back(column);
            m_sinks.emplace_back(new OutputSink(path, csv ? record::csvHeaderLine(column) : QByteArray()));
            OutputSink* sink = m_sinks.back().get();
            sink->setCancel(&SignalPipe::stopPending);
            if (!sink->open()) {
                m_status->error(sink->error());
                *exitCode = 1;
                return false;
            }
        }
        for (size_t i = 0; i < m_cables.size(); ++i) {
            const size_t sink = m_sinks.size() == 1 ? 0 : i;
            m_cables[i]->setOutput(m_sinks[sink].get(), cableColumn[sink]);
        }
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

bool Logger::enableMqtt(int* exitCode)
{
#ifdef MV_HAVE_MQTT
    QString password, error;
    if (!mqtt::programPassword(m_options.mqttPasswordFile, &password, &error)) {
        m_status->error(error);
        *exitCode = 2;
        return false;
    }
    for (auto& cable : m_cables) {
        // Several cables under one prefix the user gave: a level each below it.
        const HIDDeviceInfo& c = cable->cable();
        const QString prefix = m_options.mqttTopic.isEmpty()
                                   ? mqtt::defaultPrefix(QSysInfo::machineHostName(), c.serialNumber, c.path)
                               : m_cables.size() > 1 ? m_options.mqttTopic + QLatin1Char('/') + mqtt::topicLevel(cable->name())
                                                     : m_options.mqttTopic;
        cable->enableMqtt(prefix, password);
    }
    return true;
#else
    Q_UNUSED(exitCode)
    return true;
#endif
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
        cable->beginFinish();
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
        if (m_cables.size() == 1) {
            m_status->event(QStringLiteral("stopped: %1 readings in %2").arg(written).arg(elapsedText(ms)));
            for (const QString& line : m_cables.front()->summaryLines())
                m_status->event(line);
        } else {
            // Each cable's lines begin with its name, as its events do.
            m_status->event(QStringLiteral("stopped: %1 readings in %2 from %3 cables")
                                .arg(written)
                                .arg(elapsedText(ms))
                                .arg(m_cables.size()));
            for (const auto& cable : m_cables) {
                const QString name = cable->name() + QStringLiteral(": ");
                QString line = name + QStringLiteral("%1 readings").arg(cable->written());
                if (cable->losses() == 1)
                    line += QStringLiteral(", the cable lost once");
                else if (cable->losses() > 1)
                    line += QStringLiteral(", the cable lost %1 times").arg(cable->losses());
                if (cable->lostAtTheEnd())
                    line += QStringLiteral(", still lost at the stop");
                m_status->event(line);
                for (const QString& more : cable->summaryLines())
                    m_status->event(name + more.trimmed());
            }
        }
    }
    // After the summary: a notification the last alarm started gets its moment to go out.
    if (m_commands)
        m_commands->finish(m_commandGraceMs);
    emit finished(exitCode);
}

void Logger::updateStatus()
{
    if (!m_status->terminal() || m_state != State::Running || m_cables.empty())
        return;
    if (m_cables.size() > 1) {
        // The total and its rate, then each cable's count in the order they were chosen; a narrow
        // terminal cuts the last cables, not the total.
        qint64 written = 0;
        for (const auto& cable : m_cables)
            written += cable->written();
        const double seconds = m_running.isValid() ? m_running.elapsed() / 1000.0 : 0;
        QString text = QStringLiteral("%1 readings").arg(written);
        if (seconds > 0)
            text += QStringLiteral(" | %1/s").arg(QString::number(written / seconds, 'f', 2));
        for (const auto& cable : m_cables)
            text += QStringLiteral(" | %1 %2").arg(cable->name(), cable->isLost() ? QStringLiteral("lost")
                                                                                  : QString::number(cable->written()));
        m_status->status(text);
        return;
    }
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
    if (!c.mqttStatus().isEmpty())
        text += QStringLiteral(" | ") + c.mqttStatus();
    m_status->status(text + QStringLiteral(" | ") + cable);
}

} // namespace cli
