// SPDX-License-Identifier: MIT
// METERVIEW_SIMULATE: the layer plugs the listed cables through the simulation library
// beside itself at load, and says so in one line when it cannot.
#include <QtTest>

class TestSimulate : public QObject
{
    Q_OBJECT

private slots:
    void startUp_data();
    void startUp();
};

void TestSimulate::startUp_data()
{
    QTest::addColumn<QString>("library"); // the libsim.so put beside the layer, if any
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QString>("complaint"); // empty: nothing on stderr
    QTest::newRow("two cables") << "fakesim" << QByteArray("alpha,beta")
                                << QByteArray("\\\\?\\hid#vid_0f0f&pid_0001#alpha#{4d1e55b2-f16f-11cf-88cb-001111000030}\n"
                                              "\\\\?\\hid#vid_0f0f&pid_0001#beta#{4d1e55b2-f16f-11cf-88cb-001111000030}\n")
                                << QString();
    QTest::newRow("variable unset") << "fakesim" << QByteArray() << QByteArray() << QString();
    QTest::newRow("no library") << QString() << QByteArray("alpha") << QByteArray() << "libsim.so";
    QTest::newRow("no entry point") << "fakesim-noentry" << QByteArray("alpha") << QByteArray() << "sim_plug_cables";
}

void TestSimulate::startUp()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, devices);
    QFETCH(QString, complaint);
    const QString testBin = QCoreApplication::applicationDirPath();
    const QString bin = qEnvironmentVariable("MV_BIN_DIR");
    QVERIFY(!bin.isEmpty());

    // A folder of its own, so that the library found beside the layer is the one put there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(bin + "/libwinapi.so", dir.filePath("libwinapi.so")));
    QVERIFY(QFile::copy(testBin + "/simprobe", dir.filePath("simprobe")));
    QFile(dir.filePath("simprobe")).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    if (!library.isEmpty())
        QVERIFY(QFile::copy(testBin + "/" + library + "/libsim.so", dir.filePath("libsim.so")));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_LIBRARY_PATH", dir.path());
    if (list.isEmpty())
        env.remove("METERVIEW_SIMULATE");
    else
        env.insert("METERVIEW_SIMULATE", QString::fromLatin1(list));
    probe.setProcessEnvironment(env);
    probe.start(dir.filePath("simprobe"), QStringList());
    QVERIFY(probe.waitForFinished(20000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput(), devices);
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    if (complaint.isEmpty()) {
        QCOMPARE(errors, QString());
    } else {
        QCOMPARE(errors.count('\n'), 1);
        QVERIFY2(errors.startsWith("METERVIEW_SIMULATE") && errors.contains(complaint), qPrintable(errors));
    }
}

QTEST_GUILESS_MAIN(TestSimulate)
#include "tst_simulate.moc"
