#include "startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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

Options parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Shows, records and charts the readings of a handheld multimeter on a USB cable."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QCoreApplication::translate(
            "main", "Plug simulated meter cables before the window opens, so the program runs without "
                    "hardware. LIST names cables separated by commas, each \"ch9329\" or \"uartbridge\" with "
                    "options after colons (variant1, variant2, fast, serial=TEXT, baud=N, mode=N, seed=N), "
                    "for example --simulate=ch9329:variant2,uartbridge. A bare --simulate plugs one CH9329 "
                    "cable."),
        QStringLiteral("LIST"));
    parser.addOption(simulate);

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
    return options;
}

} // namespace startup
