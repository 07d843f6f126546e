// SPDX-License-Identifier: MIT
#include "messages.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace mqtt {

namespace {

// Builds the topics and JSON payloads for a broker and checks the address and prefix a user gives.
// A prefix from checkPrefix() or defaultPrefix() is the root to which the topic functions add
// their suffixes. The discovery config refers to those same topics by calling the same functions,
// so a changed suffix carries over to it. Nothing here keeps state between calls.
const char kDiscoveryRoot[] = "homeassistant";

bool isControl(QChar c)
{
    // Covers 0x00 to 0x1F and 0x7F to 0x9F; 0xA0, the no-break space, is not counted.
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}

// The part of a prefix that names a device in the discovery topic and ids.
QString nodeId(const QString& prefix)
{
    // Keeps ASCII letters, digits and '-', so "meterview/lab/A.1" becomes "meterview_lab_A_1". The
    // mapping is not reversible: "a/b" and "a_b" give the same id.
    QString id;
    for (QChar c : prefix)
        id += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return id;
}

} // namespace

bool parseUrl(const QString& text, Endpoint* endpoint, QString* error)
{
    const QUrl url(text, QUrl::StrictMode);
    // Writes the reason and returns false, so each check can end with return fail(...).
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("--mqtt %1: %2").arg(url.isValid() ? url.toString(QUrl::RemovePassword) : text, why);
        return false;
    };
    if (!url.isValid())
        return fail(QStringLiteral("not a URL"));
    // Filled locally and copied out at the end, so a rejected URL leaves the caller's endpoint
    // unchanged.
    Endpoint e;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mqtt"))
        e.tls = false;
    else if (scheme == QLatin1String("mqtts"))
        e.tls = true;
    else
        return fail(QStringLiteral("the scheme is mqtt:// or mqtts://"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("no host"));
    // Never taken from the command line, where every user of the machine can read it.
    if (!url.password().isEmpty() || text.contains(QLatin1String(":@")))
        return fail(QStringLiteral("a password does not go into the URL; use --mqtt-password-file or "
                                   "METERVIEW_MQTT_PASSWORD"));
    // A lone trailing slash is accepted, as it names no topic.
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("a broker URL has no path; the topic goes into --mqtt-topic"));
    e.host = url.host();
    // A port in the URL wins; otherwise it is 8883 with TLS and 1883 without. An explicit port 0
    // is refused below.
    e.port = url.port(e.tls ? 8883 : 1883);
    if (e.port <= 0 || e.port > 65535)
        return fail(QStringLiteral("bad port"));
    e.user = url.userName();
    *endpoint = e;
    return true;
}

QString describe(const Endpoint& e)
{
    const QString host = e.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + e.host + QLatin1Char(']') : e.host;
    return QStringLiteral("%1://%2:%3").arg(e.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), host).arg(e.port);
}

bool checkPrefix(const QString& prefix, QString* error)
{
    // The first rule that matches supplies the reason, and an empty reason means the prefix
    // passed. The length is counted in UTF-8 bytes, and its limit lies below MQTT's 65535-byte
    // maximum for a topic, which leaves room for the suffixes.
    QString why;
    if (prefix.isEmpty())
        why = QStringLiteral("empty");
    else if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        why = QStringLiteral("+ and # are wildcards, not names");
    else if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) || prefix.contains(QLatin1String("//")))
        why = QStringLiteral("an empty topic level");
    else if (std::any_of(prefix.begin(), prefix.end(), isControl))
        why = QStringLiteral("a control character");
    else if (prefix.toUtf8().size() > 60000)
        why = QStringLiteral("too long");
    if (why.isEmpty())
        return true;
    *error = QStringLiteral("--mqtt-topic: %1").arg(why);
    return false;
}

QString topicLevel(const QString& text)
{
    QString level;
    for (QChar c : text)
        level += c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || isControl(c) ? QLatin1Char('_') : c;
    // An empty name becomes "_", because an empty level is something checkPrefix() refuses.
    return level.isEmpty() ? QStringLiteral("_") : level;
}

QString defaultPrefix(const QString& hostName, const QString& serial, const QString& devicePath)
{
    // The path is long and changes with the port; its hash is short and as stable as the path.
    const QString cable = !serial.isEmpty()
                              ? serial
                              : QString::fromLatin1(
                                    QCryptographicHash::hash(devicePath.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // Both parts go through topicLevel(), so a slash in a serial number cannot add a level: host
    // "lab" and serial "A/1" give "meterview/lab/A_1". Without a serial number the last level is
    // 12 hex digits of the hash.
    return QStringLiteral("meterview/%1/%2").arg(topicLevel(hostName.isEmpty() ? QStringLiteral("localhost") : hostName),
                                                 topicLevel(cable));
}

QString readingTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/reading");
}

QString statusTopic(const QString& prefix)
{
    // Also the availability topic in discoveryPayload(), which expects the texts "online" and
    // "offline" on it.
    return prefix + QStringLiteral("/status");
}

QString metaTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/meta");
}

QString pressTopic(const QString& prefix)
{
    return prefix + QStringLiteral("/press");
}

QString pressResultTopic(const QString& prefix)
{
    // A level below the press topic, so a subscription to exactly PREFIX/press does not receive
    // the results.
    return prefix + QStringLiteral("/press/result");
}

QByteArray readingPayload(const record::Reading& reading, qint64 session, qint64 seq)
{
    const record::Utf8Record utf8(reading);
    QJsonObject o = record::jsonObject(utf8.get());
    // insert() replaces a value already stored under the same key, so these two names take
    // precedence over the record's own.
    o.insert(QStringLiteral("session"), session);
    o.insert(QStringLiteral("seq"), seq);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray metaPayload(const Meta& m)
{
    QJsonObject o;
    o.insert(QStringLiteral("model"), m.model);
    o.insert(QStringLiteral("cable"), m.cableKind);
    // The key is present even without a serial number, as JSON null; the other fields are written
    // as empty strings when empty.
    o.insert(QStringLiteral("serial"), m.serial.isEmpty() ? QJsonValue() : QJsonValue(m.serial));
    o.insert(QStringLiteral("function"), m.function);
    o.insert(QStringLiteral("unit"), m.unit);
    o.insert(QStringLiteral("version"), m.version);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString deviceClassOf(const QString& baseUnit)
{
    // Only the classes such a system defines: it has none for resistance or capacitance, and
    // refuses a config that names a class it does not know.
    static const struct { const char* unit; const char* deviceClass; } classes[] = {
        {"V", "voltage"}, {"A", "current"}, {"Hz", "frequency"}, {"\u2103", "temperature"}, {"\u2109", "temperature"},
        {"\u00B0C", "temperature"}, {"\u00B0F", "temperature"},
    };
    // The match is exact and expects an unscaled unit: "V" gives "voltage", while "mV" falls
    // through to the empty result.
    for (const auto& c : classes)
        if (baseUnit == QString::fromUtf8(c.unit))
            return QLatin1String(c.deviceClass);
    return QString();
}

QString discoveryUnitOf(const QString& baseUnit)
{
    // The single-character degree signs become two characters, the degree sign and the letter;
    // other units pass unchanged.
    if (baseUnit == QStringLiteral("\u2103"))
        return QStringLiteral("\u00B0C");
    if (baseUnit == QStringLiteral("\u2109"))
        return QStringLiteral("\u00B0F");
    return baseUnit;
}

QString discoveryTopic(const QString& prefix)
{
    // The prefix is flattened to one level here: "meterview/lab/A_1" gives
    // "homeassistant/sensor/meterview_lab_A_1/reading/config".
    return QStringLiteral("%1/sensor/%2/reading/config").arg(QLatin1String(kDiscoveryRoot), nodeId(prefix));
}

QByteArray discoveryPayload(const QString& prefix, const Meta& meta, const QString& baseUnit)
{
    // The same id appears in the discovery topic, the device identifiers and unique_id, so a
    // changed prefix announces a different device.
    const QString node = nodeId(prefix);
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{node});
    device.insert(QStringLiteral("name"), meta.serial.isEmpty() ? meta.model : meta.model + QLatin1Char(' ') + meta.serial);
    device.insert(QStringLiteral("model"), meta.model);
    device.insert(QStringLiteral("sw_version"), meta.version);
    QJsonObject o;
    o.insert(QStringLiteral("name"), meta.function.isEmpty() ? QStringLiteral("Reading") : meta.function);
    o.insert(QStringLiteral("unique_id"), node + QStringLiteral("_reading"));
    o.insert(QStringLiteral("object_id"), node + QStringLiteral("_reading"));
    o.insert(QStringLiteral("state_topic"), readingTopic(prefix));
    // The template takes the key "value" from the JSON on the state topic, so that key has to keep
    // its name in the reading object.
    o.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.value }}"));
    o.insert(QStringLiteral("json_attributes_topic"), readingTopic(prefix));
    o.insert(QStringLiteral("availability_topic"), statusTopic(prefix));
    o.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
    o.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
    const QString deviceClass = deviceClassOf(baseUnit);
    if (!deviceClass.isEmpty())
        o.insert(QStringLiteral("device_class"), deviceClass);
    // Without a unit, both keys are left out. A unit with no device class, such as one for
    // resistance, still gets its unit and "measurement".
    if (!baseUnit.isEmpty()) {
        o.insert(QStringLiteral("unit_of_measurement"), discoveryUnitOf(baseUnit));
        o.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    }
    o.insert(QStringLiteral("device"), device);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace mqtt
