// The Debian package: cpack -G DEB from the build holds the installed tree under /usr, declares
// what it needs of the system and none of its own libraries, and the program runs unpacked.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "installtree.h"

#include "childprocess.h"

namespace {

using childprocess::Run;
using childprocess::run;
using childprocess::describe;
using childprocess::succeeded;

QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// "libfoo (>= 1.2), bar | baz" as the package names it mentions.
QStringList packageNames(const QString& field)
{
    QStringList names;
    for (const QString& alternative : field.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
        names << alternative.trimmed().section(' ', 0, 0);
    return names;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const Run r = run(env("MV_CPACK"), {"-G", "DEB", "--config", env("MV_BUILD_DIR") + "/CPackConfig.cmake",
                                            "-B", m_work.filePath("out")});
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        const QStringList debs = QDir(m_work.filePath("out")).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.filePath("out/" + debs.first());
        QVERIFY2(debs.first().startsWith("meterview_") && debs.first().endsWith("_amd64.deb"), qPrintable(debs.first()));
    }

    // The same files as cmake --install gives, under /usr; no file of the tests, one link.
    void contentsAreTheInstalledTree()
    {
        const Run r = run("dpkg-deb", {"-c", m_deb});
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        QStringList files;
        static const QRegularExpression entry(QStringLiteral("^(\\S)\\S+\\s+root/root\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\./(.*)$"));
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const auto m = entry.match(line);
            QVERIFY2(m.hasMatch(), qPrintable("owner or form: " + line));
            if (m.captured(1) == QLatin1String("d"))
                continue;
            if (m.captured(1) == QLatin1String("l")) {
                // The one link: the logger on the PATH, into the program folder.
                QCOMPARE(m.captured(2), QString("usr/bin/meterview-log -> ../lib/meterview/meterview-log"));
                files << QStringLiteral("usr/bin/meterview-log");
                continue;
            }
            QCOMPARE(m.captured(1), QString("-"));
            files << m.captured(2);
        }
        files.sort();
        QStringList expected;
        for (const QString& f : installtree::expected())
            expected << "usr/" + f;
        QCOMPARE(files, expected);
        QVERIFY(r.out.contains(QRegularExpression(QStringLiteral("^-rwxr-xr-x .* \\./usr/bin/meterview$"),
                                                  QRegularExpression::MultilineOption)));
    }

    // Depends names the system's libraries and the exact Qt release of its private interfaces,
    // never a library the package carries itself.
    void controlFieldsAreSensible()
    {
        const Run r = run("dpkg-deb", {"-f", m_deb, "Package", "Version", "Architecture", "Depends", "Recommends",
                                       "Maintainer", "Section"});
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        QMap<QString, QString> fields;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            fields.insert(line.section(':', 0, 0), line.section(':', 1).trimmed());
        QCOMPARE(fields.value("Package"), QString("meterview"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(fields.value("Version")).hasMatch(),
                 qPrintable(fields.value("Version")));
        QCOMPARE(fields.value("Architecture"), QString("amd64"));
        QVERIFY(!fields.value("Maintainer").isEmpty());

        const QStringList depends = packageNames(fields.value("Depends"));
        const QString abi = "qtbase-abi-" + QString(QT_VERSION_STR).replace('.', '-');
        for (const char* needed : {"libc6", "libstdc++6", "libqt5core5a", "libqt5gui5", "libqt5widgets5",
                                   "libqt5printsupport5", "libgsf-1-114"}) {
            QVERIFY2(depends.contains(QLatin1String(needed)), qPrintable(QString(needed) + " missing: " + fields.value("Depends")));
        }
        QVERIFY2(depends.contains(abi), qPrintable(abi + " missing: " + fields.value("Depends")));
        for (const QString& name : depends) {
            QVERIFY2(!name.contains("meterview") && !name.contains("linkpicker") && !name.contains("hidwire") &&
                         !name.contains("winapi"),
                     qPrintable(name));
        }
        const QStringList recommends = packageNames(fields.value("Recommends"));
        QVERIFY2(recommends.contains("fonts-wqy-microhei") && recommends.contains("xdg-utils"),
                 qPrintable(fields.value("Recommends")));
    }

    // The maintainer script that applies the udev rule to a cable already plugged in.
    void postinstReloadsUdev()
    {
        QTemporaryDir control;
        QVERIFY(control.isValid());
        const Run r = run("dpkg-deb", {"-e", m_deb, control.path()});
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        const QFileInfo postinst(control.filePath("postinst"));
        QVERIFY(postinst.isExecutable());
        const Run syntax = run("sh", {"-n", postinst.filePath()});
        QVERIFY2(succeeded(syntax), qPrintable(describe(syntax)));
        QFile f(postinst.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("udevadm trigger --subsystem-match=hidraw"));
    }

    // Unpacked anywhere, the packaged launcher starts the packaged program.
    void unpackedProgramStarts()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Run x = run("dpkg-deb", {"-x", m_deb, root.path()});
        QVERIFY2(succeeded(x), qPrintable(describe(x)));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("LD_LIBRARY_PATH");
        e.remove("DISPLAY");
        e.insert("XDG_DATA_HOME", root.filePath("data"));
        const Run r = run(root.filePath("usr/bin/meterview"), {"--version"}, e);
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        QCOMPARE(r.out.trimmed(), QString("meterview 2.00"));
    }

private:
    QTemporaryDir m_work;
    QString m_deb;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
