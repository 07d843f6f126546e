// SPDX-License-Identifier: MIT
#include "logoptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include "alarmcommand.h"
#include "rule.h"
#ifdef MV_HAVE_MQTT
#include "messages.h"
#endif

namespace cli {

namespace {

bool parseCount(const QString& text, qint64 max, qint64* value)
{
    if (text.isEmpty() || !text.at(0).isDigit())
        return false;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v > max)
        return false;
    *value = v;
    return true;
}

QString buttonNames()
{
    QStringList names;
    for (const Button& b : buttons())
        names << QLatin1String(b.name);
    return names.join(QLatin1Char(' '));
}

// Every option of the program, in the order --help lists them.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("List the cables present: kind, path, serial number or \"-\", VID:PID, "
                                           "separated by tabs; with --format json a JSON array.")};
    QCommandLineOption cable{QStringLiteral("cable"), QStringLiteral("The kind of cable to use."),
                             QStringLiteral("ch9329|uartbridge")};
    QCommandLineOption device{QStringLiteral("device"),
                              QStringLiteral("The cable to use, by interface path (in any case) or serial number; "
                                             "repeated, several cables at once."),
                              QStringLiteral("PATH|SERIAL")};
    QCommandLineOption allCables{QStringLiteral("all"),
                                 QStringLiteral("Log every cable present (of the --cable kind) at once.")};
    QCommandLineOption model{QStringLiteral("model"),
                             QStringLiteral("The meter model (default QM270C; QM270E: the second mode table)."),
                             QStringLiteral("NAME")};
    QCommandLineOption interval{QStringLiteral("interval"),
                                QStringLiteral("One reading every MS milliseconds; 0: every frame (default 1000)."),
                                QStringLiteral("MS")};
    QCommandLineOption count{QStringLiteral("count"), QStringLiteral("Stop after N readings."), QStringLiteral("N")};
    QCommandLineOption duration{QStringLiteral("duration"),
                                QStringLiteral("Stop after TIME: 90s, 15m, 2h, 3d (or 500ms)."), QStringLiteral("TIME")};
    QCommandLineOption skipRepeat{QStringLiteral("skip-repeat"),
                                  QStringLiteral("Leave out a reading that repeats the one before (text, unit and "
                                                 "function).")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("The format of the readings (default csv); --list also takes json. "
                                             "A JSON line names its cable (serial number, or path) under \"cable\"; "
                                             "CSV has a last column \"cable\" where several cables share the output."),
                              QStringLiteral("csv|jsonl")};
    QCommandLineOption output{QStringLiteral("output"),
                              QStringLiteral("Append the readings to FILE (default: standard output); a named pipe "
                                             "waits for its reader. {cable} in FILE: one file per cable, {cable} "
                                             "replaced by its serial number or path, every character but ASCII "
                                             "letters, digits, - and _ written as _."),
                              QStringLiteral("FILE")};
    QCommandLineOption capture{QStringLiteral("capture"),
                               QStringLiteral("Write every frame exchanged with the meter to FILE, one line each (a "
                                              "wire capture for a bug report; --simulate=replay:FILE plays it back); "
                                              "with several cables FILE holds {cable}, as in --output."),
                               QStringLiteral("FILE")};
    QCommandLineOption press{QStringLiteral("press"),
                             QStringLiteral("Press a button: %1 (repeatable); alone, exit after it.").arg(buttonNames()),
                             QStringLiteral("BUTTON")};
    QCommandLineOption alarm{QStringLiteral("alarm"),
                             QStringLiteral("Watch for RULE (repeatable): \"below 3.0 V for 5s\", \"above 1.5 A\", "
                                            "\"outside 4.75..5.25 V for 2s\", \"inside 1..2 A\", with prefixes "
                                            "(3000 mV) and \"hysteresis 2%\" or \"hysteresis 20 mV\" (default 1 %). "
                                            "Each firing and clearing is one line on standard error and an event in "
                                            "the journal."),
                             QStringLiteral("RULE")};
    QCommandLineOption onAlarm{QStringLiteral("on-alarm"),
                               QStringLiteral("Run CMD (without a shell; quotes group words) each time an alarm "
                                              "fires, with METERVIEW_EVENT, METERVIEW_RULE, METERVIEW_VALUE, "
                                              "METERVIEW_UNIT, METERVIEW_TIME, METERVIEW_FUNCTION, METERVIEW_DISPLAY "
                                              "and METERVIEW_CABLE set. One run per rule at a time: a firing while "
                                              "the last run goes on starts none."),
                               QStringLiteral("CMD")};
    QCommandLineOption exitOnAlarm{QStringLiteral("exit-on-alarm"),
                                   QStringLiteral("Stop when an alarm fires: the summary, then exit code 3.")};
    QCommandLineOption startWhen{QStringLiteral("start-when"),
                                 QStringLiteral("Record only from when RULE fires, the --pre-trigger readings "
                                                "before it first; --duration then counts from there."),
                                 QStringLiteral("RULE")};
    QCommandLineOption stopWhen{QStringLiteral("stop-when"),
                                QStringLiteral("Stop recording when RULE fires (that reading is the last)."),
                                QStringLiteral("RULE")};
    QCommandLineOption preTrigger{QStringLiteral("pre-trigger"),
                                  QStringLiteral("With --start-when: the readings of the last TIME before the start "
                                                 "go into the recording (default 10s; 0: none)."),
                                  QStringLiteral("TIME")};
    QCommandLineOption journal{QStringLiteral("journal"),
                               QStringLiteral("Record into this journal file (default: the window's journal)."),
                               QStringLiteral("FILE")};
    QCommandLineOption noJournal{QStringLiteral("no-journal"), QStringLiteral("Keep no journal, only the output.")};
    QCommandLineOption noReconnect{QStringLiteral("no-reconnect"),
                                   QStringLiteral("Exit 1 when the cable is pulled or stops answering reads, instead "
                                                  "of waiting for it.")};
    // QCommandLineParser has no optional values: a bare --simulate is rewritten to the default list.
    QCommandLineOption simulate{QStringLiteral("simulate"),
                                QStringLiteral("Plug simulated cables first, as the window's --simulate[=LIST] does "
                                               "(a bare --simulate: one CH9329 cable)."),
                                QStringLiteral("LIST")};
    QCommandLineOption mqtt{QStringLiteral("mqtt"),
                            QStringLiteral("Publish every reading to the broker at URL: mqtt://[user@]host[:port], "
                                           "or mqtts:// for TLS."),
                            QStringLiteral("URL")};
    QCommandLineOption mqttTopic{QStringLiteral("mqtt-topic"),
                                 QStringLiteral("The topic prefix (default meterview/HOST/SERIAL)."),
                                 QStringLiteral("PREFIX")};
    QCommandLineOption mqttPasswordFile{QStringLiteral("mqtt-password-file"),
                                        QStringLiteral("The broker password is the first line of FILE (else the "
                                                       "variable METERVIEW_MQTT_PASSWORD)."),
                                        QStringLiteral("FILE")};
    QCommandLineOption mqttCaFile{QStringLiteral("mqtt-cafile"),
                                  QStringLiteral("Trust the CA certificates in FILE for mqtts:// (default: the "
                                                 "system's)."),
                                  QStringLiteral("FILE")};
    QCommandLineOption mqttDiscovery{QStringLiteral("mqtt-discovery"),
                                     QStringLiteral("Publish home automation discovery configs (retained).")};
    QCommandLineOption mqttControl{QStringLiteral("mqtt-control"),
                                   QStringLiteral("Press the buttons named on PREFIX/press; results on "
                                                  "PREFIX/press/result.")};
    QCommandLineOption quiet{QStringLiteral("quiet"), QStringLiteral("Nothing on standard error but errors.")};
    QCommandLineOption debug{QStringLiteral("debug"),
                             QStringLiteral("The meter wire's debug output on standard error.")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version and exit.")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Logs a multimeter on its USB cable without a window, or presses its buttons."));
        parser.addOptions(all());
    }

    QList<QCommandLineOption> all() const
    {
        return {list,       cable,      device,     allCables,  model,       interval,    count,
                duration,   skipRepeat, format,     output,     capture,     press,       alarm,
                onAlarm,    exitOnAlarm, startWhen, stopWhen,   preTrigger,  journal,     noJournal,
                noReconnect, simulate,  mqtt,       mqttTopic,  mqttPasswordFile, mqttCaFile, mqttDiscovery,
                mqttControl, quiet,     debug,      help,       version};
    }

    // "--name" or "-name" of an option that takes its value from the next argument (--simulate
    // takes one only after "=").
    bool takesNextValue(const QString& argument) const
    {
        if (!argument.startsWith(QLatin1Char('-')) || argument.contains(QLatin1Char('=')))
            return false;
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        for (const QCommandLineOption& o : all())
            if (!o.valueName().isEmpty() && o.names().contains(name))
                return name != simulate.names().constFirst();
        return false;
    }
};

} // namespace

const QList<Button>& buttons()
{
    static const QList<Button> list = {
        {"range", 0x46},  {"auto", 0x47},       {"rel", 0x48},  {"hz", 0x49},        {"hold", 0x4A},
        {"light", 0x4B},  {"select", 0x4C},     {"maxmin", 0x41}, {"exit-maxmin", 0x42}, {"peak", 0x4D},
        {"exit-peak", 0x4E},
    };
    return list;
}

qint64 parseDuration(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})(ms|s|m|h|d)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return -1;
    const qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    if (unit == QLatin1String("ms"))
        return n;
    if (unit.isEmpty() || unit == QLatin1String("s"))
        return n * 1000;
    if (unit == QLatin1String("m"))
        return n * 60 * 1000;
    if (unit == QLatin1String("h"))
        return n * 3600 * 1000;
    return n * 86400 * 1000;
}

LogOptions parseArguments(const QStringList& arguments)
{
    LogOptions o;
    auto fail = [&o](const QString& why) {
        o.error = why;
        return o;
    };
    Parser p;
    QStringList args = arguments;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        if (p.takesNextValue(args[i]))
            ++i; // the value, whatever it looks like
        else if (args[i] == QLatin1String("--simulate") || args[i] == QLatin1String("-simulate"))
            args[i] = QStringLiteral("--simulate=ch9329");
    }
    // parse() needs no application object: usage errors touch nothing else.
    QCommandLineParser& parser = p.parser;
    if (!parser.parse(args))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));

    o.help = parser.isSet(p.help);
    o.version = parser.isSet(p.version);
    if (o.help || o.version)
        return o;
    o.list = parser.isSet(p.list);
    bool streamingAsked = false;

    if (parser.isSet(p.cable)) {
        const QString value = parser.value(p.cable);
        if (value == QLatin1String("ch9329"))
            o.cable = CableKind::Ch9329;
        else if (value == QLatin1String("uartbridge"))
            o.cable = CableKind::Uartbridge;
        else
            return fail(QStringLiteral("--cable takes ch9329 or uartbridge, not \"%1\"").arg(value));
    }
    for (const QString& value : parser.values(p.device)) {
        if (value.isEmpty())
            return fail(QStringLiteral("--device needs a path or a serial number"));
        o.devices << value;
    }
    o.all = parser.isSet(p.allCables);
    if (o.all && !o.devices.isEmpty())
        return fail(QStringLiteral("--all and --device exclude each other"));
    if (parser.isSet(p.model)) {
        o.model = parser.value(p.model);
        if (o.model.isEmpty())
            return fail(QStringLiteral("--model needs a name"));
    }
    if (parser.isSet(p.interval)) {
        const QString value = parser.value(p.interval);
        qint64 ms = 0;
        if (!parseCount(value, 86400000, &ms))
            return fail(QStringLiteral("--interval takes milliseconds from 0 to 86400000, not \"%1\"").arg(value));
        o.intervalMs = int(ms);
        streamingAsked = true;
    }
    if (parser.isSet(p.count)) {
        const QString value = parser.value(p.count);
        if (!parseCount(value, Q_INT64_C(1000000000000), &o.count) || o.count == 0)
            return fail(QStringLiteral("--count takes a number of readings from 1, not \"%1\"").arg(value));
        streamingAsked = true;
    }
    if (parser.isSet(p.duration)) {
        const QString value = parser.value(p.duration);
        o.durationMs = parseDuration(value);
        if (o.durationMs <= 0)
            return fail(QStringLiteral("--duration takes a time such as 90s, 15m, 2h or 3d, not \"%1\"").arg(value));
        streamingAsked = true;
    }
    if (parser.isSet(p.format)) {
        const QString value = parser.value(p.format);
        if (value == QLatin1String("csv"))
            o.format = Format::Csv;
        else if (value == QLatin1String("jsonl"))
            o.format = Format::JsonLines;
        else if (value == QLatin1String("json"))
            o.format = Format::Json;
        else
            return fail(QStringLiteral("--format takes csv or jsonl (json with --list), not \"%1\"").arg(value));
        o.formatGiven = true;
        streamingAsked = true;
    }
    if (parser.isSet(p.output)) {
        o.output = parser.value(p.output);
        if (o.output.isEmpty())
            return fail(QStringLiteral("--output needs a file name"));
        streamingAsked = true;
    }
    for (const QString& value : parser.values(p.press)) {
        bool known = false;
        for (const Button& b : buttons()) {
            if (value == QLatin1String(b.name)) {
                o.presses << b.command;
                known = true;
            }
        }
        if (!known)
            return fail(QStringLiteral("--press takes one of %1, not \"%2\"").arg(buttonNames(), value));
    }
    if (parser.isSet(p.skipRepeat)) {
        o.skipRepeat = true;
        streamingAsked = true;
    }
    if (parser.isSet(p.capture)) {
        o.capture = parser.value(p.capture);
        if (o.capture.isEmpty())
            return fail(QStringLiteral("--capture needs a file name"));
    }
    // A rule is checked here, so that a bad one is a usage error before any cable is touched.
    auto rule = [&](const QCommandLineOption& option, const QString& text, QString* why) {
        QString error;
        if (watch::Rule::parse(text, &error))
            return true;
        *why = QStringLiteral("--%1 \"%2\": %3").arg(option.names().constFirst(), text, error);
        return false;
    };
    QString why;
    for (const QString& value : parser.values(p.alarm)) {
        if (!rule(p.alarm, value, &why))
            return fail(why);
        o.alarms << value;
    }
    if (parser.isSet(p.onAlarm)) {
        o.onAlarm = parser.value(p.onAlarm);
        if (watch::splitCommand(o.onAlarm).isEmpty())
            return fail(QStringLiteral("--on-alarm \"%1\" names no program (or a quote is not closed)").arg(o.onAlarm));
        if (o.alarms.isEmpty())
            return fail(QStringLiteral("--on-alarm needs a rule to watch: --alarm RULE"));
    }
    o.exitOnAlarm = parser.isSet(p.exitOnAlarm);
    if (o.exitOnAlarm && o.alarms.isEmpty())
        return fail(QStringLiteral("--exit-on-alarm needs a rule to watch: --alarm RULE"));
    if (parser.isSet(p.startWhen)) {
        o.startWhen = parser.value(p.startWhen);
        if (!rule(p.startWhen, o.startWhen, &why))
            return fail(why);
    }
    if (parser.isSet(p.stopWhen)) {
        o.stopWhen = parser.value(p.stopWhen);
        if (!rule(p.stopWhen, o.stopWhen, &why))
            return fail(why);
    }
    if (parser.isSet(p.preTrigger)) {
        const QString value = parser.value(p.preTrigger);
        o.preTriggerMs = parseDuration(value);
        if (o.preTriggerMs < 0)
            return fail(QStringLiteral("--pre-trigger takes a time such as 10s or 500ms, not \"%1\"").arg(value));
        if (o.startWhen.isEmpty())
            return fail(QStringLiteral("--pre-trigger needs --start-when"));
    }
    if (!o.alarms.isEmpty() || !o.startWhen.isEmpty() || !o.stopWhen.isEmpty())
        streamingAsked = true;

    if (parser.isSet(p.journal)) {
        o.journalPath = parser.value(p.journal);
        if (o.journalPath.isEmpty())
            return fail(QStringLiteral("--journal needs a file name"));
    }
    o.journal = !parser.isSet(p.noJournal);
    o.reconnect = !parser.isSet(p.noReconnect);
    o.quiet = parser.isSet(p.quiet);
    o.debug = parser.isSet(p.debug);
    if (parser.isSet(p.simulate)) {
        o.simulate = true;
        o.cables = parser.value(p.simulate);
    }

    if (parser.isSet(p.mqtt)) {
#ifndef MV_HAVE_MQTT
        return fail(QStringLiteral("--mqtt: this build cannot publish to MQTT"));
#else
        o.mqttUrl = parser.value(p.mqtt);
        mqtt::Endpoint endpoint;
        if (!mqtt::parseUrl(o.mqttUrl, &endpoint, &why))
            return fail(why);
        if (parser.isSet(p.mqttTopic)) {
            o.mqttTopic = parser.value(p.mqttTopic);
            if (!mqtt::checkPrefix(o.mqttTopic, &why))
                return fail(why);
        }
        o.mqttPasswordFile = parser.value(p.mqttPasswordFile);
        if (parser.isSet(p.mqttPasswordFile) && endpoint.user.isEmpty())
            return fail(QStringLiteral("--mqtt-password-file needs a user name in the URL (mqtt://USER@HOST)"));
        o.mqttCaFile = parser.value(p.mqttCaFile);
        if (parser.isSet(p.mqttCaFile) && !endpoint.tls)
            return fail(QStringLiteral("--mqtt-cafile is for an mqtts:// URL"));
        o.mqttDiscovery = parser.isSet(p.mqttDiscovery);
        o.mqttControl = parser.isSet(p.mqttControl);
#endif
    } else {
        for (const QCommandLineOption* option : {&p.mqttTopic, &p.mqttPasswordFile, &p.mqttCaFile, &p.mqttDiscovery, &p.mqttControl})
            if (parser.isSet(*option))
                return fail(QStringLiteral("--%1 needs --mqtt").arg(option->names().constFirst()));
    }

    if (!o.journal && !o.journalPath.isEmpty())
        return fail(QStringLiteral("--journal and --no-journal exclude each other"));
    if (o.list) {
        if (o.formatGiven && o.format == Format::JsonLines)
            return fail(QStringLiteral("--list takes --format json, not jsonl"));
        if (!o.presses.isEmpty() || o.count > 0 || o.durationMs > 0 || !o.output.isEmpty() || !o.capture.isEmpty()
            || !o.alarms.isEmpty() || !o.startWhen.isEmpty() || !o.stopWhen.isEmpty())
            return fail(QStringLiteral("--list lists the cables and takes no reading options"));
        return o;
    }
    if (o.format == Format::Json)
        return fail(QStringLiteral("--format json is for --list; readings take csv or jsonl"));
    o.streaming = o.presses.isEmpty() || streamingAsked;
    return o;
}

QString usage()
{
    const Parser p;
    return p.parser.helpText()
           + QStringLiteral(
               "\n"
               "SIGINT or SIGTERM stops (with a summary on standard error), SIGHUP reopens the output file.\n"
               "Exit codes: 0 done, 1 runtime failure, 2 usage error, 3 an alarm fired with --exit-on-alarm.\n");
}

} // namespace cli
