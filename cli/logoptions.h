// SPDX-License-Identifier: MIT
// The command line of meterview-log, read into one record without touching any device.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

enum class Format { Csv, JsonLines, Json };
enum class CableKind { Any, Ch9329, Uartbridge };

struct LogOptions
{
    bool help = false;
    bool version = false;
    bool list = false;
    CableKind cable = CableKind::Any;
    QStringList devices;            // interface paths or serial numbers, in the order given
    bool all = false;               // every cable present (of the kind asked for)
    QString model = QStringLiteral("QM270C");
    int intervalMs = 1000;          // the driver's sample rate; 0: every frame
    qint64 count = -1;              // readings to write; -1: no limit
    qint64 durationMs = -1;         // -1: no limit
    bool skipRepeat = false;
    Format format = Format::Csv;
    bool formatGiven = false;
    QString output;                 // empty: standard output
    QString capture;                // the wire capture's file; empty: none
    bool simulate = false;
    QString cables;                 // the simulation's cable list
    QList<quint8> presses;          // button command bytes, in order
    bool journal = true;            // record into the window's journal too
    QString journalPath;            // empty: the window's default file
    QStringList alarms;             // --alarm rules, as written
    QString onAlarm;                // the command run when an alarm fires, empty: none
    bool exitOnAlarm = false;
    QString startWhen;              // recording starts when this rule fires, empty: at once
    QString stopWhen;               // and stops when this one fires, empty: never
    qint64 preTriggerMs = 10000;    // readings this long before the start go into the recording
    bool reconnect = true;
    bool quiet = false;
    bool debug = false;
    QString mqttUrl;                // empty: no publishing
    QString mqttTopic;              // empty: the default prefix
    QString mqttPasswordFile;
    QString mqttCaFile;
    bool mqttDiscovery = false;
    bool mqttControl = false;
    // True when something asks for readings: with --press alone the program exits once the
    // buttons are done.
    bool streaming = true;
    QString error;                  // non-empty: a usage error, one line
};

LogOptions parseArguments(const QStringList& arguments);

// "90s", "15m", "2h", "3d", "250ms", or a number of seconds; -1 when the text is none of these.
qint64 parseDuration(const QString& text);

// The button names --press takes, in the order of the window's command toolbar.
struct Button
{
    const char* name;
    quint8 command;
};
const QList<Button>& buttons();

// The --help text; needs an application object (QCommandLineParser names the program from it).
QString usage();

} // namespace cli
