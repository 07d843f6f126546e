// The options readers and writer on their own: the pending-key scheme, conversions, the document.
#include "optionsfile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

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
                                     "SamplePoints", "Infinite", "SampleRate", "SkipRepeat"}));
        QCOMPARE(texts, (QStringList{"01abff", "0010", "1", "a<b&c", "QM270C", "2.00", "3", "0", "0", "1"}));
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

QTEST_GUILESS_MAIN(TestOptionsFile)
#include "tst_optionsfile.moc"
