// SPDX-License-Identifier: MIT
#include "mqttlink.h"

#include <QCoreApplication>

#include "journal.h"
#include "statusline.h"

namespace cli {

namespace {

// What still waits for the broker at the end may take this long to go.
const int kStopMs = 3000;

// Zero, a negative number, text that is no integer and an unset variable all give the fallback, so
// a setting of 0 cannot switch a time off.
int envMs(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

// Only fills the settings; no publisher exists until start(), which brings the journal's path.
MqttLink::MqttLink(const LogOptions& options, const QString& prefix, const QString& password, const QString& cableKind,
                   const HIDDeviceInfo& cable, StatusLine* status)
    : m_options(options), m_status(status)
{
    mqtt::Settings& s = m_settings;
    QString ignored;
    mqtt::parseUrl(options.mqttUrl, &s.endpoint, &ignored);
    // A password goes along only when the URL names a user.
    s.password = s.endpoint.user.isEmpty() ? QString() : password;
    s.caFile = options.mqttCaFile;
    s.prefix = prefix;
    s.discovery = options.mqttDiscovery;
    s.control = options.mqttControl;
    for (const Button& b : buttons())
        s.buttons << QLatin1String(b.name);
    s.meta.model = options.model;
    s.meta.cableKind = cableKind;
    s.meta.serial = cable.serialNumber;
    s.meta.version = QCoreApplication::applicationVersion();
    // Shorter times for the tests, which cannot wait a minute for a retry.
    s.firstRetryMs = envMs("METERVIEW_MQTT_RETRY_MS", s.firstRetryMs);
    s.maxRetryMs = envMs("METERVIEW_MQTT_RETRY_MAX_MS", s.maxRetryMs);
    s.stableMs = envMs("METERVIEW_MQTT_STABLE_MS", s.stableMs);
    s.queueLimit = envMs("METERVIEW_MQTT_QUEUE", 0);
}

MqttLink::~MqttLink() = default;

void MqttLink::start(const QString& journalPath)
{
    // Set before the publisher is built, since the settings are handed over in its constructor.
    m_settings.journalPath = journalPath;
    m_publisher.reset(new mqtt::Publisher(m_settings));
    // Queued onto this thread: the publisher says these from its own.
    connect(m_publisher.get(), &mqtt::Publisher::message, this, [this](const QString& text) { m_status->event(text); });
    connect(m_publisher.get(), &mqtt::Publisher::stateChanged, this, [this](const QString& text) { m_state = text; });
    // The broker sends a button's name; the table turns it back into the command byte, and an
    // unknown name emits nothing.
    connect(m_publisher.get(), &mqtt::Publisher::pressRequested, this, [this](const QString& name) {
        for (const Button& b : buttons())
            if (name == QLatin1String(b.name))
                emit pressRequested(b.command);
    });
    // Last, so that no early message or state comes before its connection.
    m_publisher->start();
}

void MqttLink::reading(const record::Reading& r, journal::Journal* journal, bool journaled)
{
    // Before start() and after finish() a reading is dropped here and takes no number.
    if (!m_publisher)
        return;
    const mqtt::Numbering::Numbers n = m_numbering.next(journal, journaled);
    // Stays true once a single reading was numbered outside the journal; finish() then no longer
    // says that the unsent ones stay there.
    m_ownNumbers = m_ownNumbers || !n.journaled;
    m_publisher->add(r, n.session, n.seq, n.journaled);
}

void MqttLink::pressDone(const QString& result)
{
    if (m_publisher)
        m_publisher->pressDone(result);
}

void MqttLink::beginFinish()
{
    if (m_publisher)
        m_publisher->requestStop(kStopMs);
}

void MqttLink::finish()
{
    if (!m_publisher)
        return;
    // Stopped first, so the counts include what went out during the wait. With 100 added, 90
    // acknowledged, 2 lost and 8 waiting, the text reads "MQTT: 90 of 100 readings published, 2
    // lost, 8 not sent (they stay in the journal)".
    m_publisher->stop(kStopMs);
    const mqtt::Publisher::Counts c = m_publisher->counts();
    QString text = QStringLiteral("MQTT: %1 of %2 readings published").arg(c.acknowledged).arg(c.added);
    if (c.fromJournal > 0)
        text += QStringLiteral(" (%1 from the journal)").arg(c.fromJournal);
    if (c.lost > 0)
        text += QStringLiteral(", %1 lost").arg(c.lost);
    if (c.waiting > 0)
        text += m_ownNumbers ? QStringLiteral(", %1 not sent").arg(c.waiting)
                             : QStringLiteral(", %1 not sent (they stay in the journal)").arg(c.waiting);
    m_summary = text;
    // A second finish() now returns early and keeps the summary.
    m_publisher.reset();
}

QString MqttLink::statusText() const
{
    return m_state.isEmpty() ? QString() : QStringLiteral("MQTT ") + m_state;
}

} // namespace cli
