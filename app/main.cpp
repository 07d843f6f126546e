// SPDX-License-Identifier: MIT
#include "optionsfile.h"
#include "simulation.h"
#include "startup.h"
#include "windowset.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <memory>

#ifndef Q_OS_WIN
// No debugger listens on a user's machine: the stand-in layer keeps the libraries' debugger output
// (their load banners) off the terminal, as Windows does without one.
extern "C" const int winapi_no_debugger = 1;
#endif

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

#ifdef SIGXFSZ
    // A file-size limit then fails the journal's write, which the window reports, instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(MV_VERSION_TEXT));

    const startup::Options options = startup::parseCommandLine(QCoreApplication::arguments());
    if (!options.ok) {
        std::fprintf(stderr, "meterview: %s\n", qPrintable(options.error));
        return 2;
    }

    if (!options.optionsFile.isEmpty())
        optionsfile::setPath(options.optionsFile);
    const QString language = optionsfile::readLanguage(optionsfile::path());
    auto* translator = new QTranslator;
    startup::installTranslation(translator, language);
    auto* qtTranslator = new QTranslator;
    startup::installQtTranslation(qtTranslator, language);

    // Simulated cables go on the bus before the window and its device link exist.
    std::shared_ptr<void> cables;
    if (options.simulate) {
        QString error;
        cables = simulation::plugCables(options.cables, &error);
        if (!cables) {
            std::fprintf(stderr, "meterview: --simulate: %s\n", qPrintable(error));
            delete qtTranslator;
            delete translator;
            return 2;
        }
    }

    auto* windows = new WindowSet;
    // As the window does with its own model name, which options.xml goes on recording.
    windows->setModel(options.model);
    windows->setJournal(!options.noJournal, options.journal);
    if (options.devices.isEmpty())
        windows->openWindow();
    for (const QString& device : options.devices)
        windows->openWindow(device);
    // The loop ends when the last window has closed.
    const int code = app.exec();

    delete windows;
    cables.reset();
    delete qtTranslator;
    delete translator;
    return code;
}
