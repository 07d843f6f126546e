// SPDX-License-Identifier: MIT
#include "alarmsignals.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSoundEffect>
#include <QVariantMap>

// Signals an alarm in two independent ways, by a sound and by a D-Bus desktop notification, and
// counts what each has handed on. The sound effect is created on the first play() and then reused.
// The notifier first makes sure that the session bus is connected and the service registered. A
// true result means that the sound was asked to start or the message was queued, not that it was
// heard or shown.
AlarmSound::AlarmSound(QObject* parent) : QObject(parent) {}

QUrl AlarmSound::defaultSource()
{
    return QUrl(QStringLiteral("qrc:/sounds/alarm.wav"));
}

QSoundEffect* AlarmSound::effect()
{
    if (!m_effect) {
        m_effect = new QSoundEffect(this);
        m_effect->setSource(defaultSource());
    }
    return m_effect;
}

bool AlarmSound::play()
{
    if (!m_enabled)
        return false;
    ++m_plays;
    effect()->play();
    return true;
}

QUrl AlarmSound::source() const
{
    // Answers without creating the effect, so asking does not open the audio system.
    return m_effect ? m_effect->source() : defaultSource();
}

const QString DesktopNotifier::service = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::notify(const QString& summary, const QString& body)
{
#ifdef Q_OS_UNIX
    // Without a session bus to name, the bus library would try to start one for us.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        return false;
#endif
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service))
        return false;
    // The argument types are part of the D-Bus signature, hence the explicit casts: a plain int
    // for the urgency byte would not match.
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       service, QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QStringLiteral("meterview") << quint32(0) << QString() << summary << body << QStringList()
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}} << qint32(-1);
    if (!bus.send(call))
        return false;
    ++m_sent;
    return true;
}
