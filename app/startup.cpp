// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QTranslator>

namespace startup {

bool installTranslation(QTranslator* translator, const QString& language)
{
    if (language != QLatin1String("OTHER"))
        return false;
    // The result of the load does not matter: an empty translator leaves the texts as they are.
    translator->load(QStringLiteral("OTHER.qm"));
    QCoreApplication::installTranslator(translator);
    return true;
}

bool installQtTranslation(QTranslator* translator, const QString& language)
{
    if (language != QLatin1String("OTHER"))
        return false;
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(translator);
}

Options parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main", "Shows, records and charts the readings of a handheld multimeter on a USB cable.\n"
           "Start it from its own folder: \"OTHER.qm\" (the Chinese texts) and \"Software User Manual.pdf\" "
           "are looked for in the working directory.\n"
           "Click Connect to reach the meter; without a cable, --simulate gives one.\n"
           "The wire debug output (every frame, every display tick) is off; "
           "QT_LOGGING_RULES=\"meterview.wire.debug=true\" turns it on."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QCoreApplication::translate("main", "Plug simulated meter cables before the window opens, so the program runs without "
           "hardware. LIST names cables separated by commas, each \"ch9329\" or \"uartbridge\" with "
           "options after colons (variant1, variant2, fast, serial=TEXT, baud=N, mode=N, seed=N), "
           "for example --simulate=ch9329:variant2,uartbridge. A bare --simulate plugs one CH9329 "
           "cable."),
        QStringLiteral("LIST"));
    QCommandLineOption model(
        QStringLiteral("model"),
        QCoreApplication::translate("main", "The meter model, which selects its ranges and functions (default QM270C). A name with "
           "the letter E, such as QM270E, is a meter of the second variant (ranges 2 / 22 / 220, LPF, "
           "AC+DC): use it with a variant2 cable. options.xml keeps QM270C."),
        QStringLiteral("NAME"), QStringLiteral("QM270C"));
    QCommandLineOption optionsFile(
        QStringLiteral("options-file"),
        QCoreApplication::translate("main", "Keep the settings in FILE instead of options.xml beside the program. The "
           "installed launcher uses it, since the program's folder is not the user's to write."),
        QStringLiteral("FILE"));
    QCommandLineOption journal(
        QStringLiteral("journal"),
        QCoreApplication::translate("main", "Keep the recording journal in the file PATH instead of recordings.sqlite in the "
           "user's data folder. Every recorded reading is written there within a second, so a "
           "recording survives a crash."),
        QStringLiteral("PATH"));
    QCommandLineOption noJournal(
        QStringLiteral("no-journal"),
        QCoreApplication::translate("main", "Keep no recording journal: readings are kept in memory only."));
    QCommandLineOption device(
        QStringLiteral("device"),
        QCoreApplication::translate("main", "Connect the cable CABLE, named by its serial number or its interface path, "
           "without the Device List; the window title shows it. Given several times, each cable gets a "
           "window of its own. New Window (Ctrl+N) opens a window for another cable later."),
        QStringLiteral("CABLE"));
    parser.addOptions({simulate, model, optionsFile, journal, noJournal, device});

    // QCommandLineParser has no optional values: a bare --simulate stands for the default cable.
    QStringList args = arguments;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--simulate") || args[i] == QLatin1String("-simulate"))
            args[i] = QStringLiteral("--simulate=ch9329");
    }

    Options options;
    if (!parser.parse(args)) {
        options.ok = false;
        options.error = parser.errorText();
        return options;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(simulate)) {
        options.simulate = true;
        options.cables = parser.value(simulate);
    }
    options.model = parser.value(model);
    if (parser.isSet(optionsFile)) {
        options.optionsFile = parser.value(optionsFile);
        if (options.optionsFile.isEmpty()) {
            options.ok = false;
            options.error = QStringLiteral("--options-file needs a file name");
        }
    }
    if (parser.isSet(journal) && parser.isSet(noJournal)) {
        options.ok = false;
        options.error = QCoreApplication::translate("main", "--journal and --no-journal exclude each other.");
        return options;
    }
    if (parser.isSet(journal)) {
        options.journal = parser.value(journal);
        if (options.journal.isEmpty()) {
            options.ok = false;
            options.error = QCoreApplication::translate("main", "--journal needs a file name.");
            return options;
        }
    }
    options.noJournal = parser.isSet(noJournal);
    options.devices = parser.values(device);
    if (options.devices.contains(QString())) {
        options.ok = false;
        options.error = QCoreApplication::translate("main", "--device needs a serial number or an interface path.");
        return options;
    }
    return options;
}

bool asksForTextOnly(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        for (const char* text : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (a == QLatin1String(text))
                return true;
        }
    }
    return false;
}

QString displayProblem(const QStringList& arguments, const QProcessEnvironment& environment)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The platform Qt will pick: -platform NAME, else QT_QPA_PLATFORM (a list tried in order,
    // options after a colon), else X.
    QString platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
            platforms = arguments[i + 1];
    }
    bool onlyX = true;
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.section(QLatin1Char(':'), 0, 0).trimmed() != QLatin1String("xcb"))
            onlyX = false;
    }
    if (onlyX && environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QStringLiteral("no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen");
#else
    Q_UNUSED(arguments)
    Q_UNUSED(environment)
#endif
    return QString();
}

} // namespace startup
