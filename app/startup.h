// SPDX-License-Identifier: MIT
// Start-up steps of the program that tests call without running main.
#pragma once

#include <QString>
#include <QStringList>

class QProcessEnvironment;
class QTranslator;

namespace startup {

// Only "OTHER" selects the translation: loads "OTHER.qm" from the working directory and
// installs the translator whether or not the file was found. True when it was installed.
bool installTranslation(QTranslator* translator, const QString& language);

// With "OTHER" also Qt's own Chinese texts (message box buttons, print and file dialogs), from
// Qt's translation folder. True when they were found and installed.
bool installQtTranslation(QTranslator* translator, const QString& language);

// The command line, read after the application object exists. --help and --version print and
// leave the process.
struct Options
{
    bool simulate = false;    // --simulate[=LIST]: plug simulated cables before the window opens
    QString cables;           // LIST as the simulation reads it; a bare --simulate is one CH9329 cable
    QString model = QStringLiteral("QM270C");  // --model NAME: the meter model that picks the mode table
    QString optionsFile;      // --options-file FILE: the settings file instead of options.xml beside the program
    QString journal;          // --journal PATH: the recording journal's file (empty: the default one)
    bool noJournal = false;   // --no-journal: readings are kept in memory only
    QStringList devices;      // --device CABLE, repeatable: a window connected to each cable named
    bool ok = true;           // false: a bad command line, error holds the reason
    QString error;
};
Options parseCommandLine(const QStringList& arguments);

// True when the arguments ask only for --help or --version: they need no display, so the
// program starts them on the offscreen platform.
bool asksForTextOnly(const QStringList& arguments);

// Why the window cannot open here (the X platform without DISPLAY), or an empty string. Checked
// before the GUI application exists, which would abort instead.
QString displayProblem(const QStringList& arguments, const QProcessEnvironment& environment);

} // namespace startup
