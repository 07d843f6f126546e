// SPDX-License-Identifier: MIT
// What goes to an MQTT broker: where (the broker's address, the topics) and what (a reading with
// its session and sequence number, the retained description of the cable, the discovery config
// of a home automation system). Plain functions, no network.
#pragma once

#include <QByteArray>
#include <QString>

#include "readingrecord.h"

namespace mqtt {

// mqtt://[user@]host[:port] or mqtts://[user@]host[:port]; an IPv6 host in brackets.
struct Endpoint
{
    bool tls = false;
    QString host;
    int port = 1883;
    QString user; // empty: no login
};
bool parseUrl(const QString& url, Endpoint* endpoint, QString* error);
// The address as a message names it: no user, no password.
QString describe(const Endpoint& endpoint);

// A topic prefix the user gave: no wildcards, no empty level at either end, no control
// characters. False with a reason otherwise.
bool checkPrefix(const QString& prefix, QString* error);
// One topic level made of a name: what MQTT would read as a separator or a wildcard, and what a
// terminal would act on, becomes '_'.
QString topicLevel(const QString& text);
// meterview/<host name>/<cable serial>, or a short hash of the interface path where the cable
// has no serial number.
QString defaultPrefix(const QString& hostName, const QString& serial, const QString& devicePath);

// PREFIX/reading, PREFIX/status, ...
QString readingTopic(const QString& prefix);
QString statusTopic(const QString& prefix);
QString metaTopic(const QString& prefix);
QString pressTopic(const QString& prefix);
QString pressResultTopic(const QString& prefix);

// The logger's JSON Lines object with the session and the sequence number in it, compact.
QByteArray readingPayload(const record::Reading& reading, qint64 session, qint64 seq);

// What is retained on PREFIX/meta: the meter and cable, what the meter shows, the program.
struct Meta
{
    QString model;
    QString cableKind;
    QString serial;
    QString function;
    QString unit;
    QString version;
};
QByteArray metaPayload(const Meta& meta);

// The device class a home automation system knows for a base unit (voltage for V, ...), empty
// for the others; and the unit as it spells it (°C rather than the display's ℃).
QString deviceClassOf(const QString& baseUnit);
QString discoveryUnitOf(const QString& baseUnit);

// The retained sensor config of the reading under PREFIX, on discoveryTopic(prefix), grouped
// under one device per cable.
QString discoveryTopic(const QString& prefix);
QByteArray discoveryPayload(const QString& prefix, const Meta& meta, const QString& baseUnit);

} // namespace mqtt
