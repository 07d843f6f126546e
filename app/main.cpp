#include "mydmm.h"
#include "optionsfile.h"
#include "startup.h"
#include "widget.h"

#include <sim/sim.h>

#include <QApplication>
#include <QProcessEnvironment>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[])
{
    // Decided before the GUI application exists, which aborts when it finds no display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (startup::asksForTextOnly(rawArguments)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        const QString problem = startup::displayProblem(rawArguments, QProcessEnvironment::systemEnvironment());
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "meterview: %s\n", qPrintable(problem));
            return 1;
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.00"));

    const startup::Options options = startup::parseCommandLine(QCoreApplication::arguments());
    if (!options.ok) {
        std::fprintf(stderr, "meterview: %s\n", qPrintable(options.error));
        return 2;
    }

    const QString language = optionsfile::readLanguage(optionsfile::path());
    auto* translator = new QTranslator;
    startup::installTranslation(translator, language);
    auto* qtTranslator = new QTranslator;
    startup::installQtTranslation(qtTranslator, language);

    // Simulated cables go on the bus before the window and its device link exist.
    std::vector<std::shared_ptr<sim::Cable>> cables;
    if (options.simulate) {
        std::string error;
        cables = sim::plugCables(options.cables.toStdString(), &error);
        if (cables.empty()) {
            std::fprintf(stderr, "meterview: --simulate: %s\n",
                         error.empty() ? "the list names no cable" : error.c_str());
            delete qtTranslator;
            delete translator;
            return 2;
        }
    }

    auto* window = new Widget;
    // As the window does with its own model name, which options.xml goes on recording.
    window->meterDriver()->setModel(options.model);
    window->show();
    const int code = app.exec();

    delete window;
    cables.clear();
    delete qtTranslator;
    delete translator;
    return code;
}
