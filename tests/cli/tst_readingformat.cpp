// Readings as meterview-log writes them, from frames through the real decoder.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "readingformat.h"

using namespace testframes;

class TestReadingFormat : public QObject
{
    Q_OBJECT
private slots:
    void baseUnits_data();
    void baseUnits();
    void csvFieldsStayFields();
    void timesCarryTheirOffset();

private:
    ModeTables tables;
};

void TestReadingFormat::baseUnits_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("baseUnit");
    QTest::addColumn<QString>("unit");
    // Voltages and currents come in the display's prefix and are scaled here; frequency,
    // resistance and capacitance come already in the base unit and must not be scaled twice.
    QTest::newRow("DCmV") << measurement(3, 0x31, "-123.4 ") << true << -0.1234 << "V" << "mV";
    QTest::newRow("ACuA") << measurement(13, 0x30, " 123.4 ") << true << 0.0001234 << "A" << "uA";
    QTest::newRow("DCmA") << measurement(14, 0x30, " 12.34 ") << true << 0.01234 << "A" << "mA";
    QTest::newRow("FREQ kHz") << measurement(4, 0x32, " 1.234 ") << true << 1234.0 << "Hz" << "KHz";
    QTest::newRow("RES MΩ") << measurement(6, 0x34, " 1.234 ") << true << 1234000.0 << "Ω" << "MΩ";
    QTest::newRow("CAP uF") << measurement(9, 0x32, " 1.234 ") << true << 1.234e-6 << "F" << "uF";
    QTest::newRow("Celsius") << measurement(10, 0x30, "  25.0 ") << true << 25.0 << "℃" << "℃";
    QTest::newRow("hFE") << measurement(18, 0x30, "  123  ") << true << 123.0 << "" << "";
    QTest::newRow("overload") << measurement(2, 0x31, "  O.L  ") << false << 0.0 << "V" << "V";
    QTest::newRow("negative overload") << measurement(10, 0x30, " -O.L  ") << false << 0.0 << "℃" << "℃";
    QTest::newRow("not finite") << measurement(2, 0x31, "  inf  ") << false << 0.0 << "V" << "V";
}

void TestReadingFormat::baseUnits()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, hasValue);
    QFETCH(double, value);
    QFETCH(QString, baseUnit);
    QFETCH(QString, unit);
    std::unique_ptr<DmmData> data(decodeFrame(frame, tables.t1));
    QVERIFY(data);
    const cli::Reading r = cli::fromDmmData(*data);
    QCOMPARE(r.hasValue, hasValue);
    QCOMPARE(r.baseUnit, baseUnit);
    QCOMPARE(r.unit, unit);

    const QStringList fields = QString::fromUtf8(cli::csvLine(r)).trimmed().split(QLatin1Char(','));
    QCOMPARE(fields.size(), QString::fromUtf8(cli::csvHeader()).trimmed().split(QLatin1Char(',')).size());
    const QJsonObject json = QJsonDocument::fromJson(cli::jsonLine(r)).object();
    QCOMPARE(json.value("base_unit").toString(), baseUnit);
    QCOMPARE(json.value("overload").toInt(), data->overload());
    if (hasValue) {
        // The written text, not just the double: no rounding noise such as 0.012339999999999999.
        QCOMPARE(fields.at(1), QString::number(value, 'g', 12));
        QCOMPARE(fields.at(1).toDouble(), json.value("value").toDouble());
        QVERIFY(qAbs(json.value("value").toDouble() - value) <= qAbs(value) * 1e-12);
    } else {
        QCOMPARE(fields.at(1), QString());
        QVERIFY(json.value("value").isNull());
    }
}

void TestReadingFormat::csvFieldsStayFields()
{
    cli::Reading r;
    r.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::OffsetFromUTC, 0);
    r.text = QStringLiteral("1,2\"3") + QChar(0) + QStringLiteral("\n");
    r.function = QStringLiteral("AC+DC: AC");
    r.coupling = QStringLiteral("AC");
    r.hold = true;
    const QByteArray line = cli::csvLine(r);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    for (char c : line.left(line.size() - 1))
        QVERIFY2(quint8(c) >= 0x20, line.constData()); // CSV readers refuse a NUL
    QVERIFY(line.contains(QStringLiteral(",\"1,2\"\"3\uFFFD\uFFFD\",").toUtf8()));
    QVERIFY(line.startsWith("2026-01-02T03:04:05.006+00:00,,,"));
    QVERIFY(line.contains(",AC+DC: AC,1,0,,,AC,0,0,0\n"));

    // JSON keeps the text exactly.
    const QJsonObject json = QJsonDocument::fromJson(cli::jsonLine(r)).object();
    QCOMPARE(json.value("text").toString(), r.text);
    QCOMPARE(json.value("hold").toBool(), true);
    QCOMPARE(cli::jsonLine(r).count('\n'), 1);
}

void TestReadingFormat::timesCarryTheirOffset()
{
    const QDate d(2026, 12, 19);
    const QTime t(23, 59, 59, 999);
    QCOMPARE(cli::isoTime(QDateTime(d, t, Qt::OffsetFromUTC, 5 * 3600 + 1800)), QString("2026-12-19T23:59:59.999+05:30"));
    QCOMPARE(cli::isoTime(QDateTime(d, t, Qt::OffsetFromUTC, -3 * 3600)), QString("2026-12-19T23:59:59.999-03:00"));
    QCOMPARE(cli::isoTime(QDateTime(d, QTime(0, 0), Qt::UTC)), QString("2026-12-19T00:00:00.000+00:00"));
}

QTEST_APPLESS_MAIN(TestReadingFormat)
#include "tst_readingformat.moc"
