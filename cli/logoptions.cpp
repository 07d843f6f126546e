#include "logoptions.h"

#include <QRegularExpression>

namespace cli {

namespace {

// Options that take a value, written as "--name VALUE" or "--name=VALUE".
const QStringList kValued = {"--cable", "--device", "--model", "--interval", "--count", "--duration",
                             "--format", "--output", "--press", "--journal"};
const QStringList kFlags = {"--help", "--version", "--list", "--skip-repeat", "--no-reconnect", "--quiet",
                            "--debug", "--simulate", "--no-journal"};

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
    bool streamingAsked = false;
    auto fail = [&o](const QString& why) {
        o.error = why;
        return o;
    };
    for (int i = 1; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QLatin1String("-h"))
            name = QStringLiteral("--help");
        if (kValued.contains(name)) {
            if (!hasValue) {
                if (i + 1 >= arguments.size())
                    return fail(QStringLiteral("%1 needs a value").arg(name));
                value = arguments.at(++i);
            }
        } else if (kFlags.contains(name)) {
            if (hasValue && name != QLatin1String("--simulate"))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name.startsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("unknown option %1").arg(arguments.at(i)));
        } else {
            return fail(QStringLiteral("unexpected argument \"%1\"").arg(name));
        }

        if (name == QLatin1String("--help")) {
            o.help = true;
        } else if (name == QLatin1String("--version")) {
            o.version = true;
        } else if (name == QLatin1String("--list")) {
            o.list = true;
        } else if (name == QLatin1String("--cable")) {
            if (value == QLatin1String("ch9329"))
                o.cable = CableKind::Ch9329;
            else if (value == QLatin1String("uartbridge"))
                o.cable = CableKind::Uartbridge;
            else
                return fail(QStringLiteral("--cable takes ch9329 or uartbridge, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--device")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--device needs a path or a serial number"));
            o.device = value;
        } else if (name == QLatin1String("--model")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--model needs a name"));
            o.model = value;
        } else if (name == QLatin1String("--interval")) {
            qint64 ms = 0;
            if (!parseCount(value, 86400000, &ms))
                return fail(QStringLiteral("--interval takes milliseconds from 0 to 86400000, not \"%1\"").arg(value));
            o.intervalMs = int(ms);
            streamingAsked = true;
        } else if (name == QLatin1String("--count")) {
            if (!parseCount(value, Q_INT64_C(1000000000000), &o.count) || o.count == 0)
                return fail(QStringLiteral("--count takes a number of readings from 1, not \"%1\"").arg(value));
            streamingAsked = true;
        } else if (name == QLatin1String("--duration")) {
            o.durationMs = parseDuration(value);
            if (o.durationMs <= 0)
                return fail(QStringLiteral("--duration takes a time such as 90s, 15m, 2h or 3d, not \"%1\"").arg(value));
            streamingAsked = true;
        } else if (name == QLatin1String("--format")) {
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
        } else if (name == QLatin1String("--output")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--output needs a file name"));
            o.output = value;
            streamingAsked = true;
        } else if (name == QLatin1String("--press")) {
            bool known = false;
            for (const Button& b : buttons()) {
                if (value == QLatin1String(b.name)) {
                    o.presses << b.command;
                    known = true;
                }
            }
            if (!known) {
                QStringList names;
                for (const Button& b : buttons())
                    names << QLatin1String(b.name);
                return fail(QStringLiteral("--press takes one of %1, not \"%2\"").arg(names.join(QLatin1Char(' ')), value));
            }
        } else if (name == QLatin1String("--skip-repeat")) {
            o.skipRepeat = true;
            streamingAsked = true;
        } else if (name == QLatin1String("--journal")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--journal needs a file name"));
            o.journalPath = value;
        } else if (name == QLatin1String("--no-journal")) {
            o.journal = false;
        } else if (name == QLatin1String("--no-reconnect")) {
            o.reconnect = false;
        } else if (name == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (name == QLatin1String("--debug")) {
            o.debug = true;
        } else if (name == QLatin1String("--simulate")) {
            o.simulate = true;
            o.cables = hasValue ? value : QStringLiteral("ch9329");
        }
    }
    if (o.help || o.version)
        return o;
    if (!o.journal && !o.journalPath.isEmpty())
        return fail(QStringLiteral("--journal and --no-journal exclude each other"));
    if (o.list) {
        if (o.formatGiven && o.format == Format::JsonLines)
            return fail(QStringLiteral("--list takes --format json, not jsonl"));
        if (!o.presses.isEmpty() || o.count > 0 || o.durationMs > 0 || !o.output.isEmpty())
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
    return QStringLiteral(
        "Usage: meterview-log [OPTIONS]\n"
        "Logs a multimeter on its USB cable without a window, or presses its buttons.\n"
        "\n"
        "  --list                 list the cables present (with --format json: a JSON array)\n"
        "  --cable ch9329|uartbridge\n"
        "                         the kind of cable to use\n"
        "  --device PATH|SERIAL   the cable to use, by interface path or serial number\n"
        "  --model NAME           the meter model (default QM270C; QM270E: the second mode table)\n"
        "  --interval MS          one reading every MS milliseconds; 0: every frame (default 1000)\n"
        "  --count N              stop after N readings\n"
        "  --duration TIME        stop after TIME: 90s, 15m, 2h, 3d (or 500ms)\n"
        "  --skip-repeat          leave out a reading that repeats the one before\n"
        "  --format csv|jsonl     the format of the readings (default csv)\n"
        "  --output FILE          append the readings to FILE (default: standard output)\n"
        "  --press BUTTON         press a button: hold rel range auto select light maxmin\n"
        "                         exit-maxmin peak exit-peak hz (repeatable); alone, exit after it\n"
        "  --journal FILE         record into this journal file (default: the window's journal)\n"
        "  --no-journal           keep no journal, only the output\n"
        "  --no-reconnect         exit 1 when the cable is pulled, instead of waiting for it\n"
        "  --simulate[=LIST]      plug simulated cables first (default: one CH9329 cable)\n"
        "  --quiet                nothing on standard error but errors\n"
        "  --debug                the meter wire's debug output on standard error\n"
        "  --help, --version\n"
        "\n"
        "SIGINT or SIGTERM stops (with a summary on standard error), SIGHUP reopens the output file.\n"
        "Exit codes: 0 done, 1 runtime failure, 2 usage error.\n");
}

} // namespace cli
