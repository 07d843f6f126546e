// SPDX-License-Identifier: MIT
// meterview-log: the meter on its cable from a command line, without a window.
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

#include "logger.h"
#include "logoptions.h"
#include "signalpipe.h"
#include "statusline.h"

#ifdef MV_HAVE_SIM
#include <sim/sim.h>
#endif

#ifndef Q_OS_WIN
// Standard error is this program's user interface: the stand-in layer's debugger output (the
// libraries' load banners) stays out of it, as on Windows without a debugger.
extern "C" const int winapi_no_debugger = 1;
#endif

namespace {

const char kVersion[] = MV_VERSION_TEXT;

bool platformChosen(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

int envMs(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

int listCables(const cli::LogOptions& options, cli::StatusLine* status)
{
    Linkpicker link;
    cli::configureLink(link);
    const QList<HIDDeviceInfo> cables = cli::presentCables(link, options.cable);
    // An empty list says so where a person reads it; an empty JSON array says it already.
    if (cables.isEmpty() && options.format != cli::Format::Json)
        status->event(QStringLiteral("no cable found"));
    if (options.format == cli::Format::Json) {
        QJsonArray array;
        for (const HIDDeviceInfo& c : cables) {
            QJsonObject o;
            o.insert(QStringLiteral("kind"), cli::kindName(c.model));
            o.insert(QStringLiteral("path"), c.path);
            o.insert(QStringLiteral("serial"), c.serialNumber.isEmpty() ? QJsonValue() : QJsonValue(c.serialNumber));
            o.insert(QStringLiteral("vid_pid"), QString::asprintf("%04X:%04X", c.vid, c.pid));
            array.append(o);
        }
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
    } else {
        for (const HIDDeviceInfo& c : cables)
            std::printf("%s\n", qUtf8Printable(cli::cableLine(c)));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before the application exists: help, version and usage errors touch nothing else.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const cli::LogOptions options = cli::parseArguments(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "meterview-log: %s\n", qUtf8Printable(options.error));
        return 2;
    }
    if (options.help) {
        // Named as a user calls it, whatever path started it.
        char name[] = "meterview-log";
        char* plain[] = {name, nullptr};
        int count = 1;
        QCoreApplication text(count, plain);
        std::fputs(qUtf8Printable(cli::usage()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("meterview-log %s\n", kVersion);
        return 0;
    }

#ifndef Q_OS_WIN
    // No window is ever shown; the device notifications need no display either.
    if (!platformChosen(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meterview-log"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    // The library's diagnostics and the wire's hex dumps only when asked for;
    // QT_LOGGING_RULES still overrides both.
    QLoggingCategory::setFilterRules(options.debug ? QStringLiteral("*.debug=true") : QStringLiteral("*.debug=false"));
    const bool readingsToStdout = options.streaming && options.output.isEmpty() && !options.list;
    cli::StatusLine status(options.quiet, cli::statusLineFits(2, 1, readingsToStdout));
    cli::installMessageHandler(&status);

#ifdef MV_HAVE_SIM
    // Plugged for as long as the device link that reads them lives (destroyed after it).
    std::vector<std::shared_ptr<sim::Cable>> cables;
#endif
    if (options.simulate) {
#ifdef MV_HAVE_SIM
        std::string reason;
        cables = sim::plugCables(options.cables.toStdString(), &reason);
        if (cables.empty()) {
            std::fprintf(stderr, "meterview-log: --simulate: %s\n",
                         reason.empty() ? "the list names no cable" : reason.c_str());
            return 2;
        }
#else
        std::fprintf(stderr, "meterview-log: --simulate: this build has no simulated cables\n");
        return 2;
#endif
    }

    if (options.list)
        return listCables(options, &status);

    int code = 0;
    {
        cli::Logger logger(options, &status);
        logger.setSilenceWarning(envMs("METERVIEW_LOG_SILENCE_MS", 10000));
        logger.setReplyTimeout(static_cast<unsigned long>(envMs("METERVIEW_LOG_REPLY_MS", 5000)));
        logger.setProbeInterval(envMs("METERVIEW_LOG_PROBE_MS", 1000));
        logger.setCommandGrace(envMs("METERVIEW_LOG_COMMAND_GRACE_MS", 5000));
        cli::SignalPipe signalPipe;
        QObject::connect(&signalPipe, &cli::SignalPipe::stopRequested, &logger, &cli::Logger::stop);
        QObject::connect(&signalPipe, &cli::SignalPipe::reopenRequested, &logger, &cli::Logger::reopenOutput);
        QObject::connect(&logger, &cli::Logger::finished, &app, [](int exitCode) { QCoreApplication::exit(exitCode); },
                         Qt::QueuedConnection);
        if (!logger.start(&code))
            return code;
        code = app.exec();
    }
    return code;
}
