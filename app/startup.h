// Start-up steps of the program that tests call without running main.
#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

namespace startup {

// Only "OTHER" selects the translation: loads "OTHER.qm" from the working directory and
// installs the translator whether or not the file was found. True when it was installed.
bool installTranslation(QTranslator* translator, const QString& language);

// The command line: --simulate[=LIST] plugs simulated cables (LIST as the simulation reads
// it; a bare --simulate is one CH9329 cable). --help and --version print and leave.
struct Options
{
    bool simulate = false;
    QString cables;
    bool ok = true;       // false: a bad command line, error holds the reason
    QString error;
};
Options parseCommandLine(const QStringList& arguments);

} // namespace startup
