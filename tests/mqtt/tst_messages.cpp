// SPDX-License-Identifier: MIT
// The publisher's plain parts: broker URLs, topic prefixes, payloads, discovery configs, the
// back-off and the window's password file.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "credentials.h"
#include "messages.h"
#include "publisher.h"

// Calls the mqtt helpers directly and compares what they return, with no broker running. A slot
// ending in _data fills a table, and the slot of the same name then runs once per row, fetching
// its columns by name. Payloads are parsed back into JSON objects before comparing, so the order
// of keys does not matter. The slots share no members; storedPassword() alone touches the file
// system, and it changes the environment of the whole process.
class TestMessages : public QObject
{
    Q_OBJECT
private slots:
    void url_data();
    void url();
    void prefix_data();
    void prefix();
    void defaultPrefix();
    void readingPayload();
    void discovery_data();
    void discovery();
    void retryDelay();
    void storedPassword();
};

// Accepted rows state every part expected of the endpoint. In refused rows the columns after "ok"
// are only fillers, because url() returns before it fetches them.
void TestMessages::url_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    // No port in the URL: the scheme decides, 1883 for mqtt and 8883 for mqtts in the next row.
    QTest::newRow("plain") << "mqtt://broker" << true << false << "broker" << 1883 << "";
    QTest::newRow("tls default port") << "mqtts://broker.lab" << true << true << "broker.lab" << 8883 << "";
    QTest::newRow("port and user") << "mqtt://lab@10.0.0.2:1884" << true << false << "10.0.0.2" << 1884 << "lab";
    QTest::newRow("upper-case scheme") << "MQTTS://h:9" << true << true << "h" << 9 << "";
    // The brackets only keep the address apart from the port, so the expected host is without
    // them.
    QTest::newRow("ipv6") << "mqtt://[::1]:1885" << true << false << "::1" << 1885 << "";
    QTest::newRow("password in the url") << "mqtt://u:p@h" << false << false << "" << 0 << "";
    // The colon alone is enough for a refusal, even with nothing after it.
    QTest::newRow("empty password in the url") << "mqtt://u:@h" << false << false << "" << 0 << "";
    QTest::newRow("other scheme") << "tcp://h" << false << false << "" << 0 << "";
    QTest::newRow("no host") << "mqtt://" << false << false << "" << 0 << "";
    QTest::newRow("a path") << "mqtt://h/topic" << false << false << "" << 0 << "";
    QTest::newRow("port out of range") << "mqtt://h:70000" << false << false << "" << 0 << "";
    QTest::newRow("not a url") << "h:1883" << false << false << "" << 0 << "";
}

void TestMessages::url()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    mqtt::Endpoint e;
    QString error;
    QCOMPARE(mqtt::parseUrl(url, &e, &error), ok);
    if (!ok) {
        QVERIFY(error.startsWith(QStringLiteral("--mqtt ")));
        // A password given in the URL is not repeated in the message.
        QVERIFY2(!error.contains(QLatin1String(":p@")), qPrintable(error));
        // What a refused URL leaves in the endpoint is not part of the contract checked here.
        return;
    }
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QCOMPARE(e.tls, tls);
    QCOMPARE(e.host, host);
    QCOMPARE(e.port, port);
    QCOMPARE(e.user, user);
    // What a message names: never the user.
    QVERIFY(!mqtt::describe(e).contains(QLatin1Char('@')));
}

// '+' and '#' are MQTT wildcards, which are not allowed in a topic that is published to. A slash
// at either end or a doubled one would make an empty level. A space inside a level is accepted.
void TestMessages::prefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("ok");
    QTest::newRow("levels") << "lab/bench 3/meter" << true;
    QTest::newRow("one level") << "meters" << true;
    QTest::newRow("plus") << "lab/+/x" << false;
    QTest::newRow("hash") << "lab/#" << false;
    QTest::newRow("leading slash") << "/lab" << false;
    QTest::newRow("trailing slash") << "lab/" << false;
    QTest::newRow("empty level") << "lab//x" << false;
    QTest::newRow("empty") << "" << false;
    // The hex escape ends at '[', so the text is "lab", the character 0x1B and "[2J".
    QTest::newRow("control character") << QStringLiteral("lab\x1b[2J") << false;
}

void TestMessages::prefix()
{
    QFETCH(QString, prefix);
    QFETCH(bool, ok);
    QString error;
    QCOMPARE(mqtt::checkPrefix(prefix, &error), ok);
    // The error text has to agree with the result: empty for an accepted prefix, filled for a
    // refused one.
    QCOMPARE(error.isEmpty(), ok);
}

void TestMessages::defaultPrefix()
{
    // With a serial number present the path plays no part: "p" does not appear in the result.
    QCOMPARE(mqtt::defaultPrefix(QStringLiteral("bench"), QStringLiteral("0042"), QStringLiteral("p")),
             QStringLiteral("meterview/bench/0042"));
    // What would split or widen a topic becomes '_'.
    QCOMPARE(mqtt::defaultPrefix(QStringLiteral("a/b"), QStringLiteral("x+#\n"), QString()),
             QStringLiteral("meterview/a_b/x___"));
    // No serial: a short hash of the path, the same for the same path, another for another.
    const QString one = mqtt::defaultPrefix(QStringLiteral("h"), QString(), QStringLiteral("\\\\?\\HID#1"));
    QCOMPARE(one, mqtt::defaultPrefix(QStringLiteral("h"), QString(), QStringLiteral("\\\\?\\HID#1")));
    QVERIFY(one != mqtt::defaultPrefix(QStringLiteral("h"), QString(), QStringLiteral("\\\\?\\HID#2")));
    // Twelve lower-case hex digits, so none of the path's backslashes, '?' or '#' can reach the
    // topic.
    QVERIFY(QRegularExpression(QStringLiteral("^meterview/h/[0-9a-f]{12}$")).match(one).hasMatch());
}

void TestMessages::readingPayload()
{
    record::Reading r;
    r.utcMs = 1767225600123;
    r.utcOffset = 3600;
    r.hasValue = true;
    // The value is in the base unit while the text is in the displayed one: -123.4 mV is -0.1234
    // V.
    r.value = -0.1234;
    r.baseUnit = QStringLiteral("V");
    r.text = QStringLiteral("-123.4");
    r.unit = QStringLiteral("mV");
    r.function = QStringLiteral("DCmV");
    r.hold = true;
    const QJsonObject o = QJsonDocument::fromJson(mqtt::readingPayload(r, 7, 42)).object();
    // The JSON Lines object of the logger, with the two numbers added.
    QJsonObject line = QJsonDocument::fromJson(record::jsonLine(r)).object();
    line.insert(QStringLiteral("session"), 7);
    line.insert(QStringLiteral("seq"), 42);
    // Comparing whole objects also catches a key that is missing or one too many.
    QCOMPARE(o, line);
    // 1767225600123 ms is midnight UTC on 1 January 2026 plus 123 ms; the offset of 3600 s moves
    // the clock to 01:00 and is written as +01:00.
    QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-01-01T01:00:00.123+01:00"));
}

void TestMessages::discovery_data()
{
    QTest::addColumn<QString>("baseUnit");
    QTest::addColumn<QString>("deviceClass");
    QTest::addColumn<QString>("unit");
    QTest::newRow("volt") << "V" << "voltage" << "V";
    QTest::newRow("ampere") << "A" << "current" << "A";
    QTest::newRow("hertz") << "Hz" << "frequency" << "Hz";
    // The single character U+2103 has to come out as two, the degree sign U+00B0 and a 'C';
    // Fahrenheit likewise.
    QTest::newRow("celsius") << QStringLiteral("\u2103") << "temperature" << QStringLiteral("\u00B0C");
    QTest::newRow("fahrenheit") << QStringLiteral("\u2109") << "temperature" << QStringLiteral("\u00B0F");
    QTest::newRow("ohm: no class") << QStringLiteral("\u03A9") << "" << QStringLiteral("\u03A9");
    QTest::newRow("farad: no class") << "F" << "" << "F";
    QTest::newRow("per cent: no class") << "%" << "" << "%";
    QTest::newRow("no unit") << "" << "" << "";
}

void TestMessages::discovery()
{
    QFETCH(QString, baseUnit);
    QFETCH(QString, deviceClass);
    QFETCH(QString, unit);
    mqtt::Meta meta;
    meta.model = QStringLiteral("QM270C");
    meta.serial = QStringLiteral("0042");
    meta.function = QStringLiteral("DCV");
    meta.version = QStringLiteral("2.00");
    const QString prefix = QStringLiteral("lab/bench-1");
    // The prefix has to fit into one topic level here, so "lab/bench-1" becomes "lab_bench-1"; the
    // state and availability topics below keep its slash.
    QCOMPARE(mqtt::discoveryTopic(prefix), QStringLiteral("homeassistant/sensor/lab_bench-1/reading/config"));
    const QJsonObject o = QJsonDocument::fromJson(mqtt::discoveryPayload(prefix, meta, baseUnit)).object();
    QCOMPARE(o.value(QStringLiteral("device_class")).toString(), deviceClass);
    // A missing key also reads as an empty string, so the comparison above cannot tell the two
    // apart. For a unit without a class the key must be absent, not empty.
    QCOMPARE(o.contains(QStringLiteral("device_class")), !deviceClass.isEmpty());
    QCOMPARE(o.value(QStringLiteral("unit_of_measurement")).toString(), unit);
    QCOMPARE(o.value(QStringLiteral("state_topic")).toString(), QStringLiteral("lab/bench-1/reading"));
    QCOMPARE(o.value(QStringLiteral("availability_topic")).toString(), QStringLiteral("lab/bench-1/status"));
    const QJsonObject device = o.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("QM270C 0042"));
    QCOMPARE(o.value(QStringLiteral("unique_id")).toString(), QStringLiteral("lab_bench-1_reading"));
}

void TestMessages::retryDelay()
{
    QList<int> delays;
    for (int attempt = 0; attempt < 9; ++attempt)
        delays << mqtt::Publisher::retryDelay(attempt, 1000, 60000);
    // The delay doubles from the first value: attempt 5 gives 32000, and attempt 6 would give
    // 64000 but is held at the limit of 60000.
    QCOMPARE(delays, (QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    // Doubling this often would overflow any integer type, so the limit has to hold for huge
    // attempt numbers as well.
    QCOMPARE(mqtt::Publisher::retryDelay(1000000, 1000, 60000), 60000);
}

void TestMessages::storedPassword()
{
    QTemporaryDir home;
    // Set before the first call that works out a path, so that the password goes into the
    // temporary folder and not into the configuration of the user running the test.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QString error;
    // The umlaut and the space show that the text survives encoding, writing and reading back.
    QVERIFY2(mqtt::storePassword(QStringLiteral("p\u00E4ss word"), &error), qPrintable(error));
    const QString path = mqtt::storedPasswordPath();
    QVERIFY(path.startsWith(home.path()));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others. The folder, checked next, also needs the owner's execute bit to be
    // entered, hence 0700.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(mqtt::storedPassword(), QStringLiteral("p\u00E4ss word"));
    // Storing an empty password means forgetting it: the call succeeds, the file is gone, and
    // reading afterwards gives an empty string.
    QVERIFY(mqtt::storePassword(QString(), &error));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(mqtt::storedPassword(), QString());
}

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
