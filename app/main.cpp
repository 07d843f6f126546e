#include "optionsfile.h"
#include "startup.h"
#include "widget.h"

#include <sim/sim.h>

#include <QApplication>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[])
{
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

    // Simulated cables go on the bus before the window and its device link exist.
    std::vector<std::shared_ptr<sim::Cable>> cables;
    if (options.simulate) {
        std::string error;
        cables = sim::plugCables(options.cables.toStdString(), &error);
        if (cables.empty()) {
            std::fprintf(stderr, "meterview: --simulate: %s\n",
                         error.empty() ? "the list names no cable" : error.c_str());
            delete translator;
            return 2;
        }
    }

    auto* window = new Widget;
    window->show();
    const int code = app.exec();

    delete window;
    cables.clear();
    delete translator;
    return code;
}
