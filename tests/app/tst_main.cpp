// SPDX-License-Identifier: MIT
// The built program started for real: its command line on a machine without a display, a Chinese
// start from its own folder that closes and writes options.xml, and a second-variant meter chosen
// with --model. A probe plug-in inside the program reports what the window shows (mainprobe.cpp).
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include "childprocess.h"
#include "savedoptions.h"

namespace {

using childprocess::Run;
using childprocess::run;
using childprocess::describe;
using childprocess::succeeded;
using childprocess::binDir;

// The environment of a start without any display: no X, no platform chosen.
QProcessEnvironment headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

} // namespace

class TestMain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(binDir() + "/meterview"), qPrintable(binDir()));
        QVERIFY(QFile::exists(QString::fromLocal8Bit(qgetenv("MV_PROBE_PLUGINS")) + "/generic"));
    }

    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("--help") << QStringList{"--help"}
                                << QStringList{"--simulate <LIST>", "uartbridge", "--model <NAME>", "QM270E",
                                               "QT_LOGGING_RULES=\"meterview.wire.debug=true\"", "Connect",
                                               "--journal <PATH>", "recordings.sqlite", "--no-journal",
                                               "--device <CABLE>", "Ctrl+N"};
        QTest::newRow("-h after another option") << QStringList{"--model", "QM270E", "-h"}
                                                 << QStringList{"--model <NAME>"};
        QTest::newRow("--version") << QStringList{"--version"} << QStringList{"meterview 2.00"};
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, texts);
        const Run r = run(binDir() + "/meterview", args, headless());
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 0);
        for (const QString& text : texts)
            QVERIFY2(r.out.contains(text), qPrintable(text + " missing from:\n" + r.out));
    }

    void startWithoutDisplaySaysSoInOneLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("platform");
        QTest::newRow("no platform") << QStringList{} << QString();
        QTest::newRow("X named") << QStringList{"--simulate"} << "xcb";
        QTest::newRow("X named on the command line") << QStringList{"-platform", "xcb"} << QString();
    }
    void startWithoutDisplaySaysSoInOneLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, platform);
        QProcessEnvironment env = headless();
        if (!platform.isEmpty())
            env.insert("QT_QPA_PLATFORM", platform);
        const Run r = run(binDir() + "/meterview", args, env);
        QCOMPARE(r.status, QProcess::NormalExit);  // not an abort
        QCOMPARE(r.exitCode, 1);
        const QString line = "meterview: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n";
        QCOMPARE(r.err, line);  // that line alone, no library banner before it
    }

    void badCommandLineIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("bad cable list") << QStringList{"--simulate=nonsense"} << "--simulate";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
        QTest::newRow("model without name") << QStringList{"--model"} << "model";
        QTest::newRow("device without name") << QStringList{"--device="} << "--device";
    }
    void badCommandLineIsRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const Run r = run(binDir() + "/meterview", args, env);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(text), qPrintable(r.err));
    }

    // As scripts/run.sh starts it: from its own folder, where "OTHER.qm" lies beside it.
    void chineseStartFromItsFolderAndClose()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = installCopy(folder.path());
        QVERIFY(QFile::copy(binDir() + "/OTHER.qm", folder.filePath("OTHER.qm")));
        writeOptions(folder.path(), "<Language>OTHER</Language>");

        const QMap<QString, QString> seen = startWithProbe(program, {}, folder.path(), false);
        QCOMPARE(seen.value("failure"), QString());
        QCOMPARE(seen.value("title"), QString("QM-4170 v2.00 "));

        QTranslator chinese;
        QVERIFY(chinese.load(folder.filePath("OTHER.qm")));
        const struct
        {
            const char* key;
            const char* english;
        } texts[] = {{"action:actionConnect", "Connect"}, {"action:actionOption", "Options"},
                     {"action:actionClose", "Close"},     {"action:actionHold", "Hold"},
                     {"dock:dwRecord", "Record"},         {"dock:dwChart", "Chart"}};
        for (const auto& t : texts) {
            const QString expected = chinese.translate("Widget", t.english);
            QVERIFY2(!expected.isEmpty() && expected != QLatin1String(t.english), t.english);
            QCOMPARE(seen.value(t.key), expected);
        }
        // Qt's own buttons follow.
        QTranslator qt;
        QVERIFY(qt.load("qtbase_zh_CN", QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
        QCOMPARE(seen.value("qt:Yes"), qt.translate("QPlatformTheme", "&Yes"));
        QVERIFY(seen.value("qt:Yes") != QLatin1String("&Yes"));

        // Close wrote all ten elements, in order, beside the program, then the journal's two and the alarms.
        const auto elements = savedoptions::elements(folder.filePath("options.xml"));
        QStringList names;
        for (const auto& e : elements)
            names << e.first;
        QCOMPARE(names, (QStringList{"Geometry", "State", "FixedLanguage", "Language", "Model", "Version",
                                     "SamplePoints", "Infinite", "SampleRate", "SkipRepeat", "JournalDays",
                                     "JournalMegabytes", "Alarms"}));
        QCOMPARE(elements[3].second, QString("OTHER"));
        QVERIFY(!elements[0].second.isEmpty());
    }

    void englishWithoutTranslationFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = installCopy(folder.path());
        const QMap<QString, QString> seen = startWithProbe(program, {}, folder.path(), false);
        QCOMPARE(seen.value("failure"), QString());
        QCOMPARE(seen.value("action:actionConnect"), QString("Connect"));
        QCOMPARE(seen.value("qt:Yes"), QString("&Yes"));
        QCOMPARE(savedoptions::elements(folder.filePath("options.xml")).size(), 13);
    }

    // A meter of the second variant in AC+DC: only its own mode table knows the function, and
    // the window then charts AC and DC apart.
    void secondVariantMeterWithModelShowsBothCharts()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = installCopy(folder.path());
        writeOptions(folder.path(), "<SampleRate>0</SampleRate>");
        const QMap<QString, QString> seen = startWithProbe(
            program, {"--simulate=ch9329:variant2:fast:mode=25", "--model", "QM270E"}, folder.path(), true);
        QCOMPARE(seen.value("failure"), QString());
        QCOMPARE(seen.value("charts"), QString("both"));
        QVERIFY(seen.value("rows").toInt() > 0);
        // options.xml goes on naming the window's own model.
        bool found = false;
        for (const auto& e : savedoptions::elements(folder.filePath("options.xml"))) {
            if (e.first == QLatin1String("Model")) {
                QCOMPARE(e.second, QString("QM270C"));
                found = true;
            }
        }
        QVERIFY(found);
    }

    // Each cable named at start gets a window of its own, connected and named in its title; a
    // name that matches no cable leaves its window unconnected. The program ends once the probe
    // has closed them all, and the last to close wrote options.xml.
    void cablesNamedAtStartEachGetAWindow()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = installCopy(folder.path());
        const QMap<QString, QString> seen = startWithProbe(
            program,
            {"--simulate=uartbridge:fast:serial=AAA1,uartbridge:fast:serial=BBB2", "--device", "BBB2", "--device",
             "AAA1", "--device", "CCC3"},
            folder.path(), false);
        QCOMPARE(seen.value("failure"), QString());
        QStringList titles;
        for (int i = 0; seen.contains(QStringLiteral("window%1").arg(i)); ++i)
            titles << seen.value(QStringLiteral("window%1").arg(i));
        titles.sort();
        QCOMPARE(titles, (QStringList{"QM-4170 v2.00 ", "QM-4170 v2.00 \u2013 AAA1", "QM-4170 v2.00 \u2013 BBB2"}));
        // the window's ten, the journal's two and the alarms
        QCOMPARE(savedoptions::elements(folder.filePath("options.xml")).size(), 13);
    }

private:
    // The program keeps options.xml beside itself: each start gets a copy of it in a folder of its
    // own, with its libraries still found in the build's folder.
    QString installCopy(const QString& folder)
    {
        const QString program = folder + "/meterview";
        if (!QFile::copy(binDir() + "/meterview", program))
            return QString();
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeUser);
        return program;
    }

    void writeOptions(const QString& folder, const QByteArray& elements)
    {
        QFile f(folder + "/options.xml");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<options>" + elements + "</options>\n");
    }

    QMap<QString, QString> startWithProbe(const QString& program, const QStringList& args,
                                          const QString& folder, bool connect)
    {
        QMap<QString, QString> seen;
        if (program.isEmpty()) {
            seen.insert("failure", "no copy of the program");
            return seen;
        }
        QProcessEnvironment env = childprocess::probeEnvironment("mainprobe", folder + "/probe.txt", folder);
        env.insert("MV_PROBE_CONNECT", connect ? "1" : "0");
        const Run r = run(program, args, env, folder);
        if (r.status != QProcess::NormalExit || r.exitCode != 0) {
            seen.insert("failure", QStringLiteral("exit %1: %2").arg(r.exitCode).arg(r.err));
            return seen;
        }
        QFile f(folder + "/probe.txt");
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            seen.insert("failure", "the probe wrote nothing: " + r.err);
            return seen;
        }
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
            seen.insert(line.section('=', 0, 0), line.section('=', 1));
        return seen;
    }
};

QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
