// SPDX-License-Identifier: MIT
// The installed program: cmake --install into a DESTDIR gives the program folder, the launcher,
// the udev rule and the desktop entry, and nothing of the tests; the installed copy starts through
// its launcher from a folder of the user's own and keeps its settings there. The Debian package
// holds the same tree and runs once unpacked.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include "installtree.h"

#include "childprocess.h"
#include "savedoptions.h"

namespace {

using childprocess::Run;
using childprocess::run;
using childprocess::describe;
using childprocess::succeeded;

QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// The environment of a user's start: no library path that could hide a missing RPATH, no build
// folder, offscreen so that the window can open here.
QProcessEnvironment userEnvironment(const QString& dataHome)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "DISPLAY", "WAYLAND_DISPLAY", "METERVIEW_SIMULATE"})
        e.remove(QLatin1String(name));
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("METERVIEW_HIDRAW", "0");
    if (!dataHome.isEmpty())
        e.insert("XDG_DATA_HOME", dataHome);
    return e;
}

// Every file and link under root, as paths relative to it.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

const QString programDir = QStringLiteral("lib/meterview");

QMap<QString, QString> desktopEntry(const QString& path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0 && !line.startsWith('#'))
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// A manual page as plain text: roff's escaped hyphens and font changes taken out.
QString manualPageText(const QString& gzippedPage)
{
    const Run r = run("gzip", {"-dc", gzippedPage});
    if (!succeeded(r))
        return QString();
    QString text = r.out;
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    text.remove(QRegularExpression(QStringLiteral("\\f[BIRP]|\\[,/]")));
    return text;
}

// The long options a --help text names.
QStringList longOptions(const QString& help)
{
    QStringList options;
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z0-9-]*"));
    for (auto m = option.globalMatch(help); m.hasNext();) {
        const QString name = m.next().captured();
        if (!options.contains(name))
            options << name;
    }
    return options;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_destdir.isValid());
        QVERIFY(QFileInfo(env("MV_BUILD_DIR") + "/cmake_install.cmake").isFile());
        m_prefix = m_destdir.path() + "/usr";
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DESTDIR", m_destdir.path());
        const Run r = run(env("MV_CMAKE"), {"--install", env("MV_BUILD_DIR"), "--prefix", "/usr"}, e);
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
    }

    // Every file expected, nothing else: no test, benchmark, tool or test plug-in.
    void treeHoldsExactlyTheProgram()
    {
        const QStringList found = filesUnder(m_prefix);
        const QStringList expected = installtree::expected();
        QStringList missing;
        QStringList extra;
        for (const QString& f : expected) {
            if (!found.contains(f))
                missing << f;
        }
        for (const QString& f : found) {
            if (!expected.contains(f))
                extra << f;
        }
        QVERIFY2(missing.isEmpty() && extra.isEmpty(),
                 qPrintable("missing: " + missing.join(", ") + "\nextra: " + extra.join(", ")));
        QVERIFY(QFileInfo(m_prefix + "/bin/meterview").isExecutable());
        QVERIFY(QFileInfo(m_prefix + "/lib/meterview/meterview").isExecutable());
        QVERIFY(QDir(m_destdir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{"usr"});
    }

    // The install manifest names every file and link the install put down, the logger's link
    // included, and nothing else: what a packager or an uninstall reads from it is complete.
    void manifestListsEveryInstalledFile()
    {
        // It names the files below the prefix, without the DESTDIR.
        QFile manifest(env("MV_BUILD_DIR") + "/install_manifest.txt");
        QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList listed;
        for (const QString& line : QString::fromLocal8Bit(manifest.readAll()).split('\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith("/usr/"), qPrintable(line));
            listed << line.mid(5);
        }
        listed.sort();
        QCOMPARE(listed, filesUnder(m_prefix));
        QVERIFY(listed.contains("bin/meterview-log"));
    }

    // Each program's manual page names every option of its --help and the version that
    // --version gives, so the page cannot fall behind the program.
    void manualPagesFollowTheHelp_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << "meterview";
        QTest::newRow("logger") << "meterview-log";
    }
    void manualPagesFollowTheHelp()
    {
        QFETCH(QString, program);
        const QString binary = m_prefix + "/" + programDir + "/" + program;
        const Run help = run(binary, {"--help"}, userEnvironment(QString()));
        QVERIFY2(succeeded(help), qPrintable(describe(help)));
        const Run version = run(binary, {"--version"}, userEnvironment(QString()));
        QVERIFY2(succeeded(version), qPrintable(describe(version)));

        const QString page = manualPageText(m_prefix + "/share/man/man1/" + program + ".1.gz");
        QVERIFY2(page.contains(QRegularExpression("^\\.TH " + QRegularExpression::escape(program.toUpper()) + " \"1\" .*\"" +
                                                  QRegularExpression::escape(version.out.trimmed()) + "\"",
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(page.left(400)));
        const QStringList options = longOptions(help.out);
        QVERIFY2(options.size() >= 5, qPrintable(help.out));
        for (const QString& option : options)
            QVERIFY2(page.contains(option), qPrintable(program + ": " + option + " is not in the manual page"));
    }

    // The same bytes as in the build folder and the source tree: nothing stale or half written.
    void dataFilesAreTheBuiltOnes()
    {
        const struct
        {
            QString installed;
            QString origin;
        } files[] = {
            {"lib/meterview/OTHER.qm", env("MV_BIN_DIR") + "/OTHER.qm"},
            {"lib/meterview/Software User Manual.pdf", env("MV_BIN_DIR") + "/Software User Manual.pdf"},
            {"lib/udev/rules.d/70-meterview.rules", env("MV_SOURCE_DIR") + "/app/linux/70-meterview.rules"},
            {"share/applications/meterview.desktop", env("MV_SOURCE_DIR") + "/app/linux/meterview.desktop"},
            {"share/doc/meterview/copyright", env("MV_SOURCE_DIR") + "/app/linux/copyright"},
            {"share/lintian/overrides/meterview", env("MV_SOURCE_DIR") + "/app/linux/lintian-overrides"},
        };
        for (const auto& f : files) {
            QFile a(m_prefix + "/" + f.installed);
            QFile b(f.origin);
            QVERIFY2(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly), qPrintable(f.installed));
            const QByteArray bytes = a.readAll();
            QVERIFY2(!bytes.isEmpty() && bytes == b.readAll(), qPrintable(f.installed));
        }
        // The installed translation is the real one.
        QTranslator chinese;
        QVERIFY(chinese.load(m_prefix + "/lib/meterview/OTHER.qm"));
        QVERIFY(!chinese.translate("Widget", "Connect").isEmpty());
    }

    // The entry is valid and names the launcher on PATH and the installed icon; each icon is a
    // PNG of the size its folder says.
    void desktopEntryAndIcons()
    {
        const QString entry = m_prefix + "/share/applications/meterview.desktop";
        const Run v = run("desktop-file-validate", {entry}, QProcessEnvironment::systemEnvironment());
        QVERIFY2(v.status == QProcess::NormalExit && v.exitCode == 0 && v.out.trimmed().isEmpty(), qPrintable(describe(v)));
        const QMap<QString, QString> keys = desktopEntry(entry);
        QCOMPARE(keys.value("Exec").section(' ', 0, 0), QString("meterview"));
        QVERIFY(QFileInfo(m_prefix + "/bin/" + keys.value("Exec").section(' ', 0, 0)).isExecutable());
        QCOMPARE(keys.value("Icon"), QString("meterview"));
        QCOMPARE(keys.value("Terminal"), QString("false"));
        for (int size : {48, 128, 256}) {
            const QString file = QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/meterview.png").arg(m_prefix).arg(size);
            QImage icon;
            QVERIFY2(icon.load(file, "PNG"), qPrintable(file));
            QCOMPARE(icon.size(), QSize(size, size));
            // Drawn, not blank: a transparent corner and an opaque middle.
            QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        }
    }

    // Each binary of the program folder loads our libraries from that folder, with no library
    // path set, and misses none.
    void librariesResolveInsideTheProgramFolder()
    {
        const QString folder = QDir(m_prefix + "/" + programDir).canonicalPath();
        const QStringList ours = {"libLinkpicker.so", "libHidwire.so", "libwinapi.so", "libwinshell.so",
                                  "libSLABHIDtoUART.so", "libsim.so"};
        const QStringList binaries = {"meterview", "meterview-log", "libLinkpicker.so", "libHidwire.so", "libUartbridge.so",
                                      "libwinapi.so", "libwinshell.so", "libSLABHIDtoUART.so", "libsim.so"};
        int ourLinks = 0;
        for (const QString& binary : binaries) {
            const Run r = run("ldd", {folder + "/" + binary}, userEnvironment(QString()));
            QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
            QVERIFY2(!r.out.contains("not found"), qPrintable(binary + ":\n" + r.out));
            static const QRegularExpression line(QStringLiteral("^\\s*(\\S+) => (\\S+)"), QRegularExpression::MultilineOption);
            for (auto m = line.globalMatch(r.out); m.hasNext();) {
                const auto match = m.next();
                if (ours.contains(match.captured(1))) {
                    QCOMPARE(QFileInfo(match.captured(2)).canonicalPath(), folder);
                    ++ourLinks;
                }
            }
        }
        // meterview alone links Linkpicker, the stand-in layer, the shell and the simulation.
        QVERIFY2(ourLinks >= 4, qPrintable(QString::number(ourLinks)));
    }

    // --version through the launcher, started as a user does: from anywhere, also through a link
    // to the launcher in another folder.
    void launcherStartsTheInstalledProgram_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("simulate");
        QTest::newRow("launcher") << false << QString();
        QTest::newRow("link to the launcher") << true << QString();
        // The stand-in layer loads the simulation library from its own folder.
        QTest::newRow("cables from the environment") << false << "ch9329,uartbridge";
    }
    void launcherStartsTheInstalledProgram()
    {
        QFETCH(bool, throughLink);
        QFETCH(QString, simulate);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QString launcher = m_prefix + "/bin/meterview";
        if (throughLink) {
            QVERIFY(QFile::link(launcher, elsewhere.filePath("meterview")));
            launcher = elsewhere.filePath("meterview");
        }
        QProcessEnvironment e = userEnvironment(elsewhere.filePath("data"));
        if (!simulate.isEmpty())
            e.insert("METERVIEW_SIMULATE", simulate);
        const Run r = run(launcher, {"--version"}, e, elsewhere.path());
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(r.out.trimmed(), QString("meterview 2.00"));
        // The launcher found the user's folder: it had nothing to say.
        QVERIFY2(!r.err.contains("meterview:") && !r.err.contains("METERVIEW_SIMULATE"), qPrintable(r.err));
        QVERIFY(QFileInfo(elsewhere.filePath("data/meterview/OTHER.qm")).isSymLink());
    }

    // The logger from the PATH: a link into the program folder, which runs from anywhere and
    // sees the simulated cables of the environment.
    void loggerRunsFromThePath()
    {
        const QString logger = m_prefix + "/bin/meterview-log";
        QVERIFY(QFileInfo(logger).isSymLink());
        QCOMPARE(QFileInfo(logger).canonicalFilePath(),
                 QFileInfo(m_prefix + "/" + programDir + "/meterview-log").canonicalFilePath());
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QProcessEnvironment e = userEnvironment(elsewhere.filePath("data"));
        e.insert("METERVIEW_SIMULATE", "ch9329");
        const Run r = run(logger, {"--list"}, e, elsewhere.path());
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.startsWith("ch9329\t") && r.out.contains("\t1A86:E429"), qPrintable(describe(r)));
    }

    // The whole start from the install: the Chinese texts found through the user's folder, live
    // readings from a simulated cable, and options.xml written there on close, not into the
    // program folder. A stale link is renewed; a file the user put in place of a link stays.
    void installedStartKeepsItsSettingsInTheUsersFolder()
    {
        QVERIFY2(QDir(env("MV_PROBE_PLUGINS") + "/generic").exists(), qPrintable(env("MV_PROBE_PLUGINS")));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString userDir = home.filePath("data/meterview");
        QVERIFY(QDir().mkpath(userDir));
        QVERIFY(QFile::link(home.filePath("old/OTHER.qm"), userDir + "/OTHER.qm"));
        {
            QFile manual(userDir + "/Software User Manual.pdf");
            QVERIFY(manual.open(QIODevice::WriteOnly));
            manual.write("the user's own");
            QFile options(userDir + "/options.xml");
            QVERIFY(options.open(QIODevice::WriteOnly));
            options.write("<?xml version=\"1.0\"?>\n<options><Language>OTHER</Language><SampleRate>0</SampleRate></options>\n");
        }

        QProcessEnvironment e = userEnvironment(home.filePath("data"));
        e.insert("QT_PLUGIN_PATH", env("MV_PROBE_PLUGINS"));
        e.insert("QT_QPA_GENERIC_PLUGINS", "mainprobe");
        e.insert("MV_PROBE_OUT", home.filePath("probe.txt"));
        e.insert("MV_PROBE_CONNECT", "1");
        const Run r = run(m_prefix + "/bin/meterview", {"--simulate=ch9329:variant2:fast:mode=25", "--model", "QM270E"},
                          e, home.path());
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));

        QFile probe(home.filePath("probe.txt"));
        QVERIFY2(probe.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(describe(r)));
        QMap<QString, QString> seen;
        for (const QString& line : QString::fromUtf8(probe.readAll()).split('\n', Qt::SkipEmptyParts))
            seen.insert(line.section('=', 0, 0), line.section('=', 1));
        QCOMPARE(seen.value("failure"), QString());
        QTranslator chinese;
        QVERIFY(chinese.load(m_prefix + "/lib/meterview/OTHER.qm"));
        QCOMPARE(seen.value("action:actionConnect"), chinese.translate("Widget", "Connect"));
        QCOMPARE(seen.value("charts"), QString("both"));
        QVERIFY(seen.value("rows").toInt() > 0);

        const auto elements = savedoptions::elements(userDir + "/options.xml");
        QCOMPARE(elements.size(), 13);  // the window's ten, then the journal's two and the alarms
        QCOMPARE(elements[10].first, QString("JournalDays"));
        QCOMPARE(elements[11].first, QString("JournalMegabytes"));
        QCOMPARE(elements[3], qMakePair(QString("Language"), QString("OTHER")));
        QVERIFY(!elements[0].second.isEmpty());  // the geometry of this run
        QVERIFY(!QFile::exists(m_prefix + "/lib/meterview/options.xml"));

        QCOMPARE(QFileInfo(userDir + "/OTHER.qm").symLinkTarget(),
                 QFileInfo(m_prefix + "/lib/meterview/OTHER.qm").canonicalFilePath());
        QVERIFY(!QFileInfo(userDir + "/Software User Manual.pdf").isSymLink());
        QFile manual(userDir + "/Software User Manual.pdf");
        QVERIFY(manual.open(QIODevice::ReadOnly));
        QCOMPARE(manual.readAll(), QByteArray("the user's own"));
    }

    // Without a home of its own the launcher says so and starts the program in its folder.
    void withoutAHomeTheProgramStartsInItsFolder()
    {
        QProcessEnvironment e = userEnvironment(QString());
        e.remove("HOME");
        e.remove("XDG_DATA_HOME");
        const Run r = run(m_prefix + "/bin/meterview", {"--version"}, e);
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(r.out.trimmed(), QString("meterview 2.00"));
        QVERIFY2(r.err.startsWith("meterview: no folder of your own for the settings (HOME is not set); starting in the program folder\n") &&
                     r.err.count("meterview:") == 1,
                 qPrintable(r.err));
    }

    // A relative XDG_DATA_HOME does not count: the settings go below HOME.
    void relativeDataHomeIsIgnored()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment e = userEnvironment("relative/data");
        e.insert("HOME", home.path());
        const Run r = run(m_prefix + "/bin/meterview", {"--version"}, e, home.path());
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY(QFileInfo(home.filePath(".local/share/meterview/OTHER.qm")).isSymLink());
        QVERIFY(!QFileInfo::exists(home.filePath("relative")));
    }

private:
    QTemporaryDir m_destdir;
    QString m_prefix;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
