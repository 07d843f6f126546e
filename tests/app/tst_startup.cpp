// Start-up: which language installs the translator, where "OTHER.qm" is looked for, the command line.
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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
        QTest::newRow("none") << QStringList{"meterview"} << true << false << "";
        QTest::newRow("bare") << QStringList{"meterview", "--simulate"} << true << true << "ch9329";
        QTest::newRow("list") << QStringList{"meterview", "--simulate=uartbridge,ch9329:variant2"} << true << true
                              << "uartbridge,ch9329:variant2";
        QTest::newRow("separate value is a positional argument")
            << QStringList{"meterview", "--simulate", "uartbridge"} << true << true << "ch9329";
        QTest::newRow("unknown option") << QStringList{"meterview", "--bogus"} << false << false << "";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(bool, simulate);
        QFETCH(QString, cables);
        const startup::Options o = startup::parseCommandLine(args);
        QCOMPARE(o.ok, ok);
        QCOMPARE(o.simulate, simulate);
        QCOMPARE(o.cables, cables);
        QCOMPARE(o.error.isEmpty(), ok);
    }

    void programDocumentsSimulate()
    {
        QProcess p;
        p.start(QString::fromLocal8Bit(qgetenv("MV_BIN_DIR")) + "/meterview", {"--help"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(out.contains("--simulate <LIST>"), qPrintable(out));
        QVERIFY(out.contains("uartbridge"));

        p.start(QString::fromLocal8Bit(qgetenv("MV_BIN_DIR")) + "/meterview", {"--simulate=nonsense"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("--simulate"));
    }

private:
    QTemporaryDir m_dir;
    QString m_cwd;
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
