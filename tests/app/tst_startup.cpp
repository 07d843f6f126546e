// SPDX-License-Identifier: MIT
// Start-up: which language installs the translators, where "OTHER.qm" is looked for, the command line,
// and what the program decides before the GUI exists.
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_cwd = QDir::currentPath();
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    void cleanup() { QDir::setCurrent(m_cwd); }

    void onlyOtherInstalls_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("installed");
        QTest::newRow("OTHER") << "OTHER" << true;
        QTest::newRow("EN") << "EN" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading space") << " OTHER" << false;
        QTest::newRow("lower case") << "other" << false;
        QTest::newRow("trailing line feed") << "OTHER\n" << false;
    }
    void onlyOtherInstalls()
    {
        QFETCH(QString, language);
        QFETCH(bool, installed);
        // No OTHER.qm in the working directory: the empty translator is installed all the same.
        QVERIFY(!QFile::exists("OTHER.qm"));
        QTranslator translator;
        QCOMPARE(startup::installTranslation(&translator, language), installed);
        QVERIFY(translator.isEmpty());
        // removeTranslator succeeds only for a translator that the application holds.
        QCOMPARE(QCoreApplication::removeTranslator(&translator), installed);
        QCOMPARE(QCoreApplication::translate("Widget", "Connect"), QString("Connect"));
    }

    void translationComesFromTheWorkingDirectory()
    {
        const QString qm = QString::fromLocal8Bit(qgetenv("MV_TEST_QM"));
        QVERIFY2(QFile::exists(qm), qPrintable(qm));
        QVERIFY(QFile::copy(qm, m_dir.filePath("OTHER.qm")));
        QTranslator translator;
        QVERIFY(startup::installTranslation(&translator, "OTHER"));
        QCOMPARE(QCoreApplication::translate("Widget", "Connect"), QString::fromUtf8("连接"));
        QVERIFY(QCoreApplication::removeTranslator(&translator));

        // Found only under its plain name in the working directory, not beside the executable.
        const QString besideExecutable = QCoreApplication::applicationDirPath() + "/OTHER.qm";
        QVERIFY(!QFile::exists(besideExecutable));
        QVERIFY(QFile::copy(qm, besideExecutable));
        QTemporaryDir empty;
        QVERIFY(QDir::setCurrent(empty.path()));
        QTranslator elsewhere;
        const bool installed = startup::installTranslation(&elsewhere, "OTHER");
        QFile::remove(besideExecutable);
        QVERIFY(installed);
        QVERIFY(elsewhere.isEmpty());
        QVERIFY(QCoreApplication::removeTranslator(&elsewhere));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<QString>("cables");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("optionsFile");
        const QString c = "QM270C";
        const QString none;
        QTest::newRow("none") << QStringList{"meterview"} << true << false << "" << c << none;
        QTest::newRow("bare") << QStringList{"meterview", "--simulate"} << true << true << "ch9329" << c << none;
        QTest::newRow("list") << QStringList{"meterview", "--simulate=uartbridge,ch9329:variant2"} << true << true
                              << "uartbridge,ch9329:variant2" << c << none;
        QTest::newRow("separate value is a positional argument")
            << QStringList{"meterview", "--simulate", "uartbridge"} << true << true << "ch9329" << c << none;
        QTest::newRow("unknown option") << QStringList{"meterview", "--bogus"} << false << false << "" << c << none;
        QTest::newRow("model") << QStringList{"meterview", "--model", "QM270E", "--simulate=ch9329:variant2"}
                               << true << true << "ch9329:variant2" << "QM270E" << none;
        QTest::newRow("model with =") << QStringList{"meterview", "--model=QM270E"} << true << false << ""
                                      << "QM270E" << none;
        QTest::newRow("model without a name") << QStringList{"meterview", "--model"} << false << false << ""
                                              << c << none;
        QTest::newRow("options file") << QStringList{"meterview", "--options-file", "/home/u/o.xml", "--simulate"}
                                      << true << true << "ch9329" << c << "/home/u/o.xml";
        QTest::newRow("options file, the last one counts")
            << QStringList{"meterview", "--options-file=a.xml", "--options-file=b.xml"} << true << false << "" << c
            << "b.xml";
        QTest::newRow("options file without a name") << QStringList{"meterview", "--options-file"} << false
                                                     << false << "" << c << none;
        QTest::newRow("options file with an empty name") << QStringList{"meterview", "--options-file="} << false
                                                         << false << "" << c << none;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(bool, simulate);
        QFETCH(QString, cables);
        QFETCH(QString, model);
        QFETCH(QString, optionsFile);
        const startup::Options o = startup::parseCommandLine(args);
        QCOMPARE(o.ok, ok);
        QCOMPARE(o.simulate, simulate);
        QCOMPARE(o.cables, cables);
        QCOMPARE(o.model, model);
        QCOMPARE(o.error.isEmpty(), ok);
        if (ok)
            QCOMPARE(o.optionsFile, optionsFile);
    }

    void journalOnTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<bool>("noJournal");
        QTest::newRow("default") << QStringList{"meterview"} << true << "" << false;
        QTest::newRow("--journal PATH") << QStringList{"meterview", "--journal", "a b.sqlite"} << true << "a b.sqlite"
                                        << false;
        QTest::newRow("--journal=PATH") << QStringList{"meterview", "--journal=x.sqlite"} << true << "x.sqlite" << false;
        QTest::newRow("--no-journal") << QStringList{"meterview", "--no-journal"} << true << "" << true;
        QTest::newRow("both") << QStringList{"meterview", "--journal", "x", "--no-journal"} << false << "" << false;
        QTest::newRow("--journal without a name") << QStringList{"meterview", "--journal"} << false << "" << false;
        QTest::newRow("--journal with an empty name") << QStringList{"meterview", "--journal="} << false << "" << false;
    }
    void journalOnTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, journal);
        QFETCH(bool, noJournal);
        const startup::Options o = startup::parseCommandLine(args);
        QCOMPARE(o.ok, ok);
        QCOMPARE(o.error.isEmpty(), ok);
        if (ok) {
            QCOMPARE(o.journal, journal);
            QCOMPARE(o.noJournal, noJournal);
        }
    }

    void devicesOnTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("devices");
        QTest::newRow("none") << QStringList{"meterview"} << true << QStringList{};
        QTest::newRow("a serial") << QStringList{"meterview", "--device", "SIM00001"} << true << QStringList{"SIM00001"};
        QTest::newRow("a path with =") << QStringList{"meterview", "--device=\\\\?\\HID#VID_10C4&PID_EA80#1"} << true
                                       << QStringList{"\\\\?\\HID#VID_10C4&PID_EA80#1"};
        QTest::newRow("several, in order") << QStringList{"meterview", "--device", "B", "--simulate", "--device", "A"}
                                           << true << QStringList{"B", "A"};
        QTest::newRow("without a name") << QStringList{"meterview", "--device"} << false << QStringList{};
        QTest::newRow("with an empty name") << QStringList{"meterview", "--device", "A", "--device="} << false
                                            << QStringList{};
    }
    void devicesOnTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QStringList, devices);
        const startup::Options o = startup::parseCommandLine(args);
        QCOMPARE(o.ok, ok);
        QCOMPARE(o.error.isEmpty(), ok);
        if (ok)
            QCOMPARE(o.devices, devices);
    }

    void qtOwnTextsFollowOther_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("installed");
        QTest::newRow("OTHER") << "OTHER" << true;
        QTest::newRow("EN") << "EN" << false;
        QTest::newRow("empty") << "" << false;
    }
    void qtOwnTextsFollowOther()
    {
        QFETCH(QString, language);
        QFETCH(bool, installed);
        QTranslator translator;
        QCOMPARE(startup::installQtTranslation(&translator, language), installed);
        const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
        const QString print = QCoreApplication::translate("QPrintDialog", "Print");
        QCOMPARE(QCoreApplication::removeTranslator(&translator), installed);
        if (installed) {
            QCOMPARE(yes, QString::fromUtf8("是(&Y)"));
            QVERIFY(print != QLatin1String("Print"));
        } else {
            QCOMPARE(yes, QString("&Yes"));
        }
    }

    void textOnlyArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("textOnly");
        QTest::newRow("none") << QStringList{"meterview"} << false;
        QTest::newRow("--help") << QStringList{"meterview", "--help"} << true;
        QTest::newRow("-h late") << QStringList{"meterview", "--simulate", "-h"} << true;
        QTest::newRow("-?") << QStringList{"meterview", "-?"} << true;
        QTest::newRow("--help-all") << QStringList{"meterview", "--help-all"} << true;
        QTest::newRow("-v") << QStringList{"meterview", "-v"} << true;
        QTest::newRow("--version") << QStringList{"meterview", "--version"} << true;
        QTest::newRow("program name alone") << QStringList{"--help"} << false;
        QTest::newRow("after --") << QStringList{"meterview", "--", "--help"} << false;
        QTest::newRow("as a value") << QStringList{"meterview", "--model=--help"} << false;
    }
    void textOnlyArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, textOnly);
        QCOMPARE(startup::asksForTextOnly(args), textOnly);
    }

    void displayProblem_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, "-" for unset
        QTest::addColumn<QString>("display");   // DISPLAY, "-" for unset
        QTest::addColumn<bool>("problem");
        const QStringList none{"meterview"};
        QTest::newRow("nothing set") << none << "-" << "-" << true;
        QTest::newRow("empty DISPLAY") << none << "-" << "" << true;
        QTest::newRow("DISPLAY") << none << "-" << ":0" << false;
        QTest::newRow("xcb without DISPLAY") << none << "xcb" << "-" << true;
        QTest::newRow("xcb with options") << none << "xcb:nomitshm" << "-" << true;
        QTest::newRow("offscreen") << none << "offscreen" << "-" << false;
        QTest::newRow("list with a fallback") << none << "xcb;offscreen" << "-" << false;
        QTest::newRow("wayland") << none << "wayland" << "-" << false;
        QTest::newRow("-platform offscreen") << QStringList{"meterview", "-platform", "offscreen"} << "-" << "-"
                                             << false;
        QTest::newRow("-platform xcb over offscreen")
            << QStringList{"meterview", "-platform", "xcb"} << "offscreen" << "-" << true;
    }
    void displayProblem()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(bool, problem);
        QProcessEnvironment env;
        if (platform != QLatin1String("-"))
            env.insert("QT_QPA_PLATFORM", platform);
        if (display != QLatin1String("-"))
            env.insert("DISPLAY", display);
        const QString text = startup::displayProblem(args, env);
        QCOMPARE(text, problem ? QString("no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen") : QString());
    }

private:
    QTemporaryDir m_dir;
    QString m_cwd;
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
