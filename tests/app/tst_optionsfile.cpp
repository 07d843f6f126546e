// SPDX-License-Identifier: MIT
// The options readers and writer on their own: the pending-key scheme, conversions, the document.
#include "optionsfile.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Applied = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Applied)

namespace {

Applied readAll(const QByteArray& document, const QStringList& keys)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    Applied applied;
    optionsfile::read(&buffer, keys, [&applied](const QString& key, const QString& text) {
        applied.append({key, text});
    });
    return applied;
}

const QStringList settingKeys = {"FixedLanguage", "Language", "SamplePoints", "Infinite", "SampleRate", "SkipRepeat"};

// The writer runs in a child process (this binary again) that a real limit applies to.
const char childFlag[] = "--write-options-child";
constexpr int childWrote = 0;
constexpr int childRefused = 3;
constexpr int childSetupFailed = 4;

// Values whose document is several kilobytes, so a small file-size limit cuts it.
optionsfile::Values bulkyValues()
{
    optionsfile::Values v;
    v.geometry = QByteArray(3000, '\x5a');
    v.state = QByteArray(1000, '\x0f');
    v.language = "OTHER";
    v.samplePoints = 4321;
    return v;
}

// argv: flag, "fsize=N" or "as-nobody", file. Exits with childWrote or childRefused.
int childWrite(int argc, char** argv)
{
    if (argc != 4)
        return childSetupFailed;
    const QByteArray mode(argv[2]);
    // Past the limit write() must fail with EFBIG instead of the signal ending the process.
    signal(SIGXFSZ, SIG_IGN);
    if (mode.startsWith("fsize=")) {
        const rlim_t limit = mode.mid(6).toULongLong();
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0)
            return childSetupFailed;
    } else if (mode == "as-nobody") {
        // Root writes anywhere; an ordinary user is refused new files in a folder without write access.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            const gid_t gid = nobody ? nobody->pw_gid : 65534;
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                return childSetupFailed;
            prctl(PR_SET_DUMPABLE, 1); // the leak checker attaches to its own process at exit
        }
    } else {
        return childSetupFailed;
    }
    return optionsfile::write(QString::fromLocal8Bit(argv[3]), bulkyValues()) ? childWrote : childRefused;
}

int runChild(const QString& mode, const QString& file)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag), mode, file});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

QByteArray contentOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A complete options file as a previous run left it.
QByteArray writeOldFile(const QString& file)
{
    optionsfile::Values old;
    old.language = "EN";
    old.samplePoints = 12;
    old.sampleRate = 250;
    const QByteArray bytes = optionsfile::serialize(old);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QByteArray();
    return bytes;
}

} // namespace

class TestOptionsFile : public QObject
{
    Q_OBJECT
private slots:
    void pendingKey_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Applied>("expected");

        QTest::newRow("flat") << QByteArray("<?xml version=\"1.0\"?><options><Language>OTHER</Language>"
                                            "<SampleRate>250</SampleRate></options>")
                              << Applied{{"Language", "OTHER"}, {"SampleRate", "250"}};
        QTest::newRow("nested at any depth, any order")
            << QByteArray("<options><a><b><SampleRate>7</SampleRate></b></a><c><Language>EN</Language></c></options>")
            << Applied{{"SampleRate", "7"}, {"Language", "EN"}};
        QTest::newRow("no root element named options")
            << QByteArray("<settings><Infinite>0</Infinite></settings>") << Applied{{"Infinite", "0"}};
        QTest::newRow("text kept as it stands") << QByteArray("<options><Language> OTHER </Language></options>")
                                                << Applied{{"Language", " OTHER "}};
        QTest::newRow("empty element: the next start replaces the key")
            << QByteArray("<options><Language></Language>\n  <SampleRate>5</SampleRate></options>")
            << Applied{{"SampleRate", "5"}};
        QTest::newRow("self-closing element") << QByteArray("<options><Language/><SkipRepeat>1</SkipRepeat></options>")
                                              << Applied{{"SkipRepeat", "1"}};
        QTest::newRow("whitespace chunk keeps the key pending")
            << QByteArray("<options><Language>\n \t </Language><!-- c -->OTHER</options>")
            << Applied{{"Language", "OTHER"}};
        QTest::newRow("only the first chunk counts")
            << QByteArray("<options><Language>EN<!-- split -->OTHER</Language></options>") << Applied{{"Language", "EN"}};
        QTest::newRow("a child element takes the key over")
            << QByteArray("<options><Language><x/>OTHER</Language></options>") << Applied{};
        QTest::newRow("a nested options element leaves the key pending")
            << QByteArray("<options><Language><options/>OTHER</Language></options>") << Applied{{"Language", "OTHER"}};
        QTest::newRow("text under the root has no key") << QByteArray("<options>stray<Language>EN</Language></options>")
                                                        << Applied{{"Language", "EN"}};
        QTest::newRow("foreign key settles the pending key")
            << QByteArray("<options><Model>QM9</Model>xx<Version>3</Version></options>") << Applied{};
        QTest::newRow("CDATA is text") << QByteArray("<options><Language><![CDATA[OTHER]]></Language></options>")
                                       << Applied{{"Language", "OTHER"}};
        QTest::newRow("escaped text") << QByteArray("<options><Language>&lt;x&gt;</Language></options>")
                                      << Applied{{"Language", "<x>"}};
        QTest::newRow("repeated key applies each time")
            << QByteArray("<options><SampleRate>1</SampleRate><SampleRate>2</SampleRate></options>")
            << Applied{{"SampleRate", "1"}, {"SampleRate", "2"}};
        QTest::newRow("malformed: keys before the error stay")
            << QByteArray("<options><SampleRate>5</SampleRate><<Language>OTHER</Language></options>")
            << Applied{{"SampleRate", "5"}};
        QTest::newRow("truncated") << QByteArray("<options><Infinite>0</Infinite><SkipRep")
                                   << Applied{{"Infinite", "0"}};
        QTest::newRow("not XML at all") << QByteArray("\x00\xff garbage", 10) << Applied{};
        QTest::newRow("empty") << QByteArray() << Applied{};
    }
    void pendingKey()
    {
        QFETCH(QByteArray, document);
        QFETCH(Applied, expected);
        QCOMPARE(readAll(document, settingKeys), expected);
    }

    void eachReaderKnowsOnlyItsKeys()
    {
        const QByteArray doc("<options><Geometry>0a0b</Geometry><Language>OTHER</Language></options>");
        QCOMPARE(readAll(doc, {"Geometry", "State"}), (Applied{{"Geometry", "0a0b"}}));
        QCOMPARE(readAll(doc, {"Language"}), (Applied{{"Language", "OTHER"}}));
    }

    void conversions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("decimal") << "1000" << 1000;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("not a number") << "many" << 0;
        QTest::newRow("trailing letters") << "12ms" << 0;
        QTest::newRow("hex is not read") << "0x10" << 0;
        QTest::newRow("leading zero stays decimal") << "010" << 10;
        QTest::newRow("too large for int") << "2147483648" << 0;
        QTest::newRow("largest int") << "2147483647" << 2147483647;
        QTest::newRow("blank around it") << " 42 " << 42;
    }
    void conversions()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(optionsfile::toInt(text), number);
        QCOMPARE(optionsfile::toFlag(text), number != 0);
    }

    void hexBlocks()
    {
        QCOMPARE(optionsfile::toBytes("00ff10"), QByteArray("\x00\xff\x10", 3));
        QCOMPARE(optionsfile::toBytes("ABcd"), QByteArray("\xab\xcd"));
        // Odd or invalid digits give bytes that the restore functions then reject.
        QVERIFY(optionsfile::toBytes("zz") != QByteArray("zz"));
    }

    void documentHasTenElementsInOrder()
    {
        optionsfile::Values v;
        v.geometry = QByteArray("\x01\xab\xff", 3);
        v.state = QByteArray("\x00\x10", 2);
        v.fixedLanguage = true;
        v.language = "a<b&c";
        v.model = "QM270C";
        v.version = "2.00";
        v.samplePoints = 3;
        v.infinite = false;
        v.sampleRate = 0;
        v.skipRepeat = true;
        v.alarms = "{\"rules\":[\"below 3 V\"]}";
        const QByteArray doc = optionsfile::serialize(v);
        QVERIFY(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

        QXmlStreamReader reader(doc);
        QStringList names, texts;
        int depth = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                ++depth;
                QVERIFY(reader.attributes().isEmpty());
                if (depth == 1) {
                    QCOMPARE(reader.name().toString(), QString("options"));
                } else {
                    QCOMPARE(depth, 2);
                    names << reader.name().toString();
                    texts << reader.readElementText();
                    --depth;
                }
            } else if (reader.isEndElement()) {
                --depth;
            }
        }
        QVERIFY(!reader.hasError());
        QCOMPARE(names, (QStringList{"Geometry", "State", "FixedLanguage", "Language", "Model", "Version",
                                     "SamplePoints", "Infinite", "SampleRate", "SkipRepeat", "JournalDays",
                                     "JournalMegabytes", "Alarms"}));
        QCOMPARE(texts, (QStringList{"01abff", "0010", "1", "a<b&c", "QM270C", "2.00", "3", "0", "0", "1", "90",
                                     "1024", "{\"rules\":[\"below 3 V\"]}"}));
        QVERIFY(doc.contains("a&lt;b&amp;c"));
        // Auto-formatting puts each element on a line of its own.
        QVERIFY(doc.contains("\n    <Geometry>01abff</Geometry>\n"));
    }

    void writeThenReadRestoresEveryValue()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("options.xml");
        optionsfile::Values v;
        v.language = "OTHER";
        v.samplePoints = 77;
        v.sampleRate = 125;
        v.infinite = false;
        v.skipRepeat = true;
        v.fixedLanguage = true;
        QVERIFY(optionsfile::write(file, v));
        QCOMPARE(optionsfile::readLanguage(file), QString("OTHER"));
        QMap<QString, QString> got;
        optionsfile::read(file, settingKeys, [&got](const QString& k, const QString& t) { got[k] = t; });
        QCOMPARE(got.value("SamplePoints"), QString("77"));
        QCOMPARE(got.value("SampleRate"), QString("125"));
        QCOMPARE(got.value("Infinite"), QString("0"));
        QCOMPARE(got.value("SkipRepeat"), QString("1"));
        QCOMPARE(got.value("FixedLanguage"), QString("1"));
        // Empty blocks are empty elements, which no reader applies.
        QVERIFY(!got.contains("Geometry"));

        // A carriage return in a text survives the round trip.
        v.language = "a\rb";
        QVERIFY(optionsfile::write(file, v));
        QCOMPARE(optionsfile::readLanguage(file), QString("a\rb"));

        // A second write replaces the content entirely and leaves no temporary file behind.
        v.language.clear();
        QVERIFY(optionsfile::write(file, v));
        QCOMPARE(optionsfile::readLanguage(file), QString());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"options.xml"});
    }

    void unwritablePlaces()
    {
        QTemporaryDir dir;
        optionsfile::Values v;
        QVERIFY(!optionsfile::write(dir.filePath("missing/options.xml"), v));
        // A folder where the file should be.
        QVERIFY(QDir(dir.path()).mkdir("options.xml"));
        QVERIFY(!optionsfile::write(dir.filePath("options.xml"), v));
    }

    // A full disk, made real with a file-size limit on the writing process.
    void fullDiskKeepsTheOldFile_data()
    {
        const int size = optionsfile::serialize(bulkyValues()).size();
        QVERIFY(size > 8000);
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("written");
        QTest::newRow("no room at all") << 0 << false;
        QTest::newRow("1 KiB") << 1024 << false;
        QTest::newRow("one byte short") << size - 1 << false;
        QTest::newRow("room for all of it") << size << true;
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(int, limit);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("options.xml");
        const QByteArray old = writeOldFile(file);
        QVERIFY(!old.isEmpty());

        QCOMPARE(runChild(QStringLiteral("fsize=%1").arg(limit), file), written ? childWrote : childRefused);
        QCOMPARE(contentOf(file), written ? optionsfile::serialize(bulkyValues()) : old);
        // No temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"options.xml"});
    }

    // A folder that refuses new files: the save fails rather than rewriting the file in place.
    void folderRefusingNewFilesKeepsTheOldFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("options.xml");
        const QByteArray old = writeOldFile(file);
        QVERIFY(!old.isEmpty());
        // The file itself stays writable for the child; only the folder is closed.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
        const int result = runChild(QStringLiteral("as-nobody"), file);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);

        QCOMPARE(result, childRefused);
        QCOMPARE(contentOf(file), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"options.xml"});
    }

    void missingFileChangesNothing()
    {
        QTemporaryDir dir;
        bool called = false;
        optionsfile::read(dir.filePath("none.xml"), settingKeys, [&called](const QString&, const QString&) {
            called = true;
        });
        QVERIFY(!called);
        QCOMPARE(optionsfile::readLanguage(dir.filePath("none.xml")), QString());
    }

    void pathIsBesideTheExecutable()
    {
        QCOMPARE(optionsfile::path(), QCoreApplication::applicationDirPath() + "/options.xml");
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], childFlag) == 0)
        return childWrite(argc, argv);
    QCoreApplication app(argc, argv);
    TestOptionsFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_optionsfile.moc"
