// SPDX-License-Identifier: MIT
// The Debian package: cpack -G DEB from the build holds the installed tree under /usr, declares
// what it needs of the system and none of its own libraries, carries its licence, changelog and
// manual pages as Debian expects (lintian finds nothing it has not been told why), has the
// programs' version, and the program runs unpacked.
#include <QDir>
#include <QFile>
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

// The package's control fields by name.
QMap<QString, QString> controlFields(const QString& deb, const QStringList& names, QString* failure)
{
    QMap<QString, QString> fields;
    const Run r = run("dpkg-deb", QStringList{"-f", deb} + names);
    if (!succeeded(r)) {
        *failure = describe(r);
        return fields;
    }
    // Asked for one field, dpkg-deb prints its value alone.
    if (names.size() == 1) {
        fields.insert(names.first(), r.out.trimmed());
        return fields;
    }
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
        fields.insert(line.section(':', 0, 0), line.section(':', 1).trimmed());
    return fields;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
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
        QVERIFY(m_root.isValid());
        const Run x = run("dpkg-deb", {"-x", m_deb, m_root.path()});
        QVERIFY2(succeeded(x), qPrintable(describe(x)));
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
        QString failure;
        const QMap<QString, QString> fields = controlFields(
            m_deb, {"Package", "Version", "Architecture", "Depends", "Recommends", "Maintainer", "Section"}, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(fields.value("Package"), QString("meterview"));
        QCOMPARE(fields.value("Architecture"), QString("amd64"));
        QVERIFY(!fields.value("Maintainer").isEmpty());

        const QStringList depends = packageNames(fields.value("Depends"));
        const QString abi = "qtbase-abi-" + QString(QT_VERSION_STR).replace('.', '-');
        for (const char* needed : {"libc6", "libstdc++6", "libqt5core5a", "libqt5gui5", "libqt5widgets5",
                                   "libqt5printsupport5", "libgsf-1-114", "libmosquitto1"}) {
            QVERIFY2(depends.contains(QLatin1String(needed)), qPrintable(QString(needed) + " missing: " + fields.value("Depends")));
        }
        QVERIFY2(depends.contains(abi), qPrintable(abi + " missing: " + fields.value("Depends")));
        // The broker and its clients are for the tests: publishing needs the client library alone.
        QVERIFY2(!depends.contains("mosquitto") && !depends.contains("mosquitto-clients"), qPrintable(fields.value("Depends")));
        for (const QString& name : depends) {
            QVERIFY2(!name.contains("meterview") && !name.contains("linkpicker") && !name.contains("hidwire") &&
                         !name.contains("winapi"),
                     qPrintable(name));
        }
        const QStringList recommends = packageNames(fields.value("Recommends"));
        QVERIFY2(recommends.contains("fonts-wqy-microhei") && recommends.contains("xdg-utils"),
                 qPrintable(fields.value("Recommends")));
    }

    // The maintainer scripts: after installing, the udev rule applies to a cable already plugged
    // in; after removing, the rules are read again. Neither calls ldconfig for the program's own
    // libraries, which no linker cache lists.
    void maintainerScriptsReloadUdev_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("does");
        QTest::newRow("postinst") << "postinst" << QByteArray("udevadm trigger --subsystem-match=hidraw");
        QTest::newRow("postrm") << "postrm" << QByteArray("udevadm control --reload-rules");
    }
    void maintainerScriptsReloadUdev()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, does);
        QTemporaryDir control;
        QVERIFY(control.isValid());
        const Run r = run("dpkg-deb", {"-e", m_deb, control.path()});
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        const QFileInfo file(control.filePath(script));
        QVERIFY(file.isExecutable());
        const Run syntax = run("sh", {"-n", file.filePath()});
        QVERIFY2(succeeded(syntax), qPrintable(describe(syntax)));
        QFile f(file.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains(does));
        QVERIFY(!QString::fromUtf8(text).contains(QRegularExpression(QStringLiteral("^\\s*ldconfig"), QRegularExpression::MultilineOption)));
    }

    // One version everywhere: the package is the programs' version with its own revision, and
    // both packaged programs, the changelog's newest entry and the manual pages say the same.
    void versionIsTheProgramsVersion()
    {
        QString failure;
        const QString version = controlFields(m_deb, {"Version"}, &failure).value("Version");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        static const QRegularExpression debianVersion(QStringLiteral("^([0-9][0-9.]*)-([0-9]+)$"));
        const auto m = debianVersion.match(version);
        QVERIFY2(m.hasMatch(), qPrintable(version));
        const QString upstream = m.captured(1);

        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("LD_LIBRARY_PATH");
        e.remove("DISPLAY");
        e.insert("XDG_DATA_HOME", m_root.filePath("data"));
        for (const QString& program : {QStringLiteral("meterview"), QStringLiteral("meterview-log")}) {
            const Run r = run(m_root.filePath("usr/bin/" + program), {"--version"}, e);
            QVERIFY2(succeeded(r), qPrintable(describe(r)));
            QCOMPARE(r.out.trimmed(), program + " " + upstream);
        }

        const Run changelog = run("gzip", {"-dc", m_root.filePath("usr/share/doc/meterview/changelog.Debian.gz")});
        QVERIFY2(succeeded(changelog), qPrintable(describe(changelog)));
        QVERIFY2(changelog.out.startsWith("meterview (" + version + ") "), qPrintable(changelog.out.section('\n', 0, 0)));
        for (const QString& program : {QStringLiteral("meterview"), QStringLiteral("meterview-log")}) {
            const Run page = run("gzip", {"-dc", m_root.filePath("usr/share/man/man1/" + program + ".1.gz")});
            QVERIFY2(succeeded(page), qPrintable(describe(page)));
            QVERIFY2(page.out.contains("\"" + program + " " + upstream + "\""), qPrintable(page.out.left(300)));
        }
    }

    // lintian, Debian's package checker, reports no error and no warning; what it would say
    // and is as intended is overridden in the package with its reason, and never an error.
    void lintianFindsNothingUnexplained()
    {
        const Run r = run("lintian", {"--show-overrides", m_deb});
        QVERIFY2(r.status == QProcess::NormalExit, qPrintable(describe(r)));
        QStringList problems;
        QStringList overridden;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("E: ") || line.startsWith("W: "))
                problems << line;
            else if (line.startsWith("O: "))
                overridden << line.section(' ', 2, 2);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        for (const QString& tag : overridden) {
            const Run explained = run("lintian-explain-tags", {tag});
            QVERIFY2(succeeded(explained), qPrintable(describe(explained)));
            QVERIFY2(!explained.out.contains(QRegularExpression("^E: " + QRegularExpression::escape(tag) + "$",
                                                                QRegularExpression::MultilineOption)),
                     qPrintable("an error is overridden: " + tag));
        }

        // Every override carries its reason in a comment just above it.
        const QStringList lines = readAll(m_root.filePath("usr/share/lintian/overrides/meterview")).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].trimmed().isEmpty() && !lines[i].startsWith('#'))
                QVERIFY2(i > 0 && lines[i - 1].startsWith('#'), qPrintable("no reason given for: " + lines[i]));
        }
    }

    // The machine-readable copyright file names the licence of LICENSE, with the same text.
    void copyrightFileIsTheLicence()
    {
        const QString copyright = readAll(m_root.filePath("usr/share/doc/meterview/copyright"));
        QVERIFY(copyright.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        QVERIFY(copyright.contains("\nFiles: *\nCopyright: 2027 The meterview developers\nLicense: MIT\n"));
        const int at = copyright.indexOf("\nLicense: MIT\n ");
        QVERIFY(at > 0);
        QStringList text;
        for (const QString& line : copyright.mid(at + 14).split('\n', Qt::SkipEmptyParts))
            text << (line == QLatin1String(" .") ? QString() : line.mid(1));
        const QString licence = readAll(env("MV_SOURCE_DIR") + "/LICENSE");
        QVERIFY(licence.startsWith("MIT License\n\nCopyright (c) 2027 The meterview developers\n\n"));
        QCOMPARE(text.join('\n') + '\n', licence.mid(licence.indexOf("Permission is hereby granted")));
    }

    // Unpacked anywhere, the packaged launcher starts the packaged program.
    void unpackedProgramStarts()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("LD_LIBRARY_PATH");
        e.remove("DISPLAY");
        e.insert("XDG_DATA_HOME", m_root.filePath("data"));
        const Run r = run(m_root.filePath("usr/bin/meterview"), {"--version"}, e);
        QVERIFY2(succeeded(r), qPrintable(describe(r)));
        QCOMPARE(r.out.trimmed(), QString("meterview 2.00"));
    }

private:
    QTemporaryDir m_work;
    QTemporaryDir m_root;  // the package unpacked
    QString m_deb;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
