// SPDX-License-Identifier: MIT
// A reading's record as every export writes it, from frames through the real decoder: the value
// in the base unit, the annunciators, the CSV line and the JSON object of the same reading.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "readingrecord.h"

using namespace testframes;

namespace {

// The CSV fields of a line, split as RFC 4180 reads them.
QStringList splitCsv(const QString& line)
{
    QStringList out;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line.at(i + 1) == '"')
                field += c, ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out << field;
            field.clear();
        } else {
            field += c;
        }
    }
    out << field;
    return out;
}

// A JSON value as the CSV writes it.
QString asCsv(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool() ? "1" : "0";
    if (v.isNull())
        return QString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

} // namespace

class TestReadingRecord : public QObject
{
    Q_OBJECT
private slots:
    void recordsOfFrames_data();
    void recordsOfFrames();
    void theLoggersHeaderAndKeysStay();
    void theCableColumnAndKey_data();
    void theCableColumnAndKey();
    void baseUnitOfEveryModeRow();
    void rounding_data();
    void rounding();
    void csvFields_data();
    void csvFields();
    void isoTime_data();
    void isoTime();
    void fieldsAreTypedAsTheyDescribe();

private:
    ModeTables tables;
};

void TestReadingRecord::recordsOfFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("table");
    // every field after the time, as the logger's CSV writes them
    QTest::addColumn<QString>("fields");
    // value, base_unit, text, unit, range, function, hold, rel, maxmin, peak, coupling, low_battery,
    // overload, manual_range. Voltages and currents come in the display's prefix and are scaled;
    // frequency, resistance and capacitance come in the base unit and must not be scaled twice.
    QTest::newRow("DCmV, no rounding noise") << measurement(3, 0x31, "-123.4 ") << 1
                                             << "-0.1234,V,-123.4,mV,600,DCmV,0,0,,,,0,0,0";
    QTest::newRow("ACuA") << measurement(13, 0x30, " 123.4 ") << 1 << "0.0001234,A,123.4,uA,600,ACuA,0,0,,,,0,0,0";
    QTest::newRow("DCmA") << measurement(14, 0x30, " 12.34 ") << 1 << "0.01234,A,12.34,mA,60,DCmA,0,0,,,,0,0,0";
    QTest::newRow("FREQ kHz") << measurement(4, 0x32, " 1.234 ") << 1 << "1234,Hz,1.234,KHz,9,FREQ,0,0,,,,0,0,0";
    QTest::newRow("RES MΩ") << measurement(6, 0x34, " 1.234 ") << 1 << "1234000,Ω,1.234,MΩ,6,RES,0,0,,,,0,0,0";
    QTest::newRow("CAP uF") << measurement(9, 0x32, " 1.234 ") << 1 << "1.234e-06,F,1.234,uF,6,CAP,0,0,,,,0,0,0";
    QTest::newRow("Celsius") << measurement(10, 0x30, "  25.0 ") << 1 << "25,℃,25.0,℃,300,Celsius,0,0,,,,0,0,0";
    QTest::newRow("hFE, no unit") << measurement(18, 0x30, "  123  ") << 1 << "123,,123,,-,hFE,0,0,,,,0,0,0";
    QTest::newRow("overload: no value") << measurement(2, 0x31, "  O.L  ") << 1
                                        << ",V,  O.L  ,V,60,DCV,0,0,,,,0,1,0";
    QTest::newRow("negative overload") << measurement(10, 0x30, " -O.L  ") << 1
                                       << ",℃, -O.L  ,℃,300,Celsius,0,0,,,,0,-1,0";
    QTest::newRow("not finite") << measurement(2, 0x31, "  inf  ") << 1 << ",V,inf,V,60,DCV,0,0,,,,0,0,0";
    QTest::newRow("hold, rel, MAX") << measurement(3, 0x31, "  0.03 ", 0x0B) << 1
                                    << "3e-05,V,0.03,mV,600,DCmV,1,1,MAX,,,0,0,0";
    QTest::newRow("MIN, P-MAX") << measurement(3, 0x31, "  0.03 ", 0x04, 0, 0x04) << 1
                                << "3e-05,V,0.03,mV,600,DCmV,0,0,MIN,P-MAX,,0,0,0";
    QTest::newRow("low battery, manual range") << measurement(3, 0x31, "  0.03 ", 0, 0x06) << 1
                                               << "3e-05,V,0.03,mV,600,DCmV,0,0,,,,1,0,1";
    QTest::newRow("AC+DC: AC") << measurement(25, 0x30, " 1.234 ", 0, 0, 0x08) << 2
                               << "1.234,V,1.234,V,2,AC+DC: AC,0,0,,,AC,0,0,0";
    QTest::newRow("AC+DC: DC") << measurement(25, 0x30, " 1.234 ") << 2 << "1.234,V,1.234,V,2,AC+DC: DC,0,0,,,DC,0,0,0";
    // a display the line noise made a formula of stays text (and, being no number, reads 0)
    QTest::newRow("noise as a formula") << measurement(2, 0x31, "=1+2   ") << 1
                                        << "0,V,\"'=1+2\",V,60,DCV,0,0,,,,0,0,0";
}

// One reading, one record: the logger's CSV line and its JSON object say the same for every key,
// and the time is the reading's instant with its offset.
void TestReadingRecord::recordsOfFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, table);
    QFETCH(QString, fields);
    std::unique_ptr<DmmData> data(decodeFrame(frame, table == 1 ? tables.t1 : tables.t2));
    QVERIFY(data);
    const QDateTime when(QDate(2026, 12, 19), QTime(3, 4, 5, 6), Qt::OffsetFromUTC, 3600);
    data->setDateTime(when);
    const record::Reading r = record::readingOf(*data);

    const QByteArray line = record::csvLine(r);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    const QString text = QString::fromUtf8(line.chopped(1));
    QCOMPARE(text, "2026-12-19T03:04:05.006+01:00," + fields);

    const QStringList keys = QString::fromUtf8(record::csvHeaderLine()).trimmed().split(',');
    const QStringList values = splitCsv(text);
    QCOMPARE(values.size(), keys.size());
    const QJsonObject json = QJsonDocument::fromJson(record::jsonLine(r)).object();
    QCOMPARE(json.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        const QJsonValue v = json.value(keys[i]);
        if (keys[i] == "text") // JSON keeps the display exactly, with no guard
            QCOMPARE(v.toString(), data->valueText());
        else if (v.isDouble() && !values[i].isEmpty())
            QCOMPARE(values[i].toDouble(), v.toDouble());
        else
            QCOMPARE(values[i], asCsv(v));
    }
    QCOMPARE(QDateTime::fromString(json.value("time").toString(), Qt::ISODateWithMs), when);
}

// The logger's CSV header is its interface: the fields' keys in their order.
void TestReadingRecord::theLoggersHeaderAndKeysStay()
{
    QCOMPARE(record::csvHeaderLine(),
             QByteArray("time,value,base_unit,text,unit,range,function,hold,rel,maxmin,peak,coupling,"
                        "low_battery,overload,manual_range\n"));
}

void TestReadingRecord::theCableColumnAndKey_data()
{
    QTest::addColumn<QString>("cable");
    QTest::addColumn<QString>("field"); // the last CSV field as a reader gets it back
    QTest::newRow("serial") << "A1" << "A1";
    QTest::newRow("interface path")
        << "\\\\?\\HID#VID_1A86&PID_E429#7&1&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"
        << "\\\\?\\HID#VID_1A86&PID_E429#7&1&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
    QTest::newRow("comma and quote") << "a,\"b\"" << "a,\"b\"";
    QTest::newRow("formula") << "=HYPERLINK(1)" << "'=HYPERLINK(1)";
    QTest::newRow("control character") << "x\ty" << QString("x") + QChar(0xFFFD) + "y";
}

// A cable's name in the line: the last CSV column after the same fields, and a JSON key that
// keeps the name exactly.
void TestReadingRecord::theCableColumnAndKey()
{
    QFETCH(QString, cable);
    QFETCH(QString, field);
    std::unique_ptr<DmmData> data(decodeFrame(measurement(3, 0x31, "-123.4 "), tables.t1));
    QVERIFY(data);
    data->setDateTime(QDateTime(QDate(2026, 12, 19), QTime(3, 4, 5, 6), Qt::OffsetFromUTC, 3600));
    const record::Reading r = record::readingOf(*data);

    const QByteArray header = record::csvHeaderLine(true);
    QCOMPARE(header, record::csvHeaderLine().chopped(1) + ",cable\n");
    QCOMPARE(record::csvHeaderLine(false), record::csvHeaderLine());
    const QByteArray line = record::csvLine(r, cable);
    QVERIFY(line.endsWith('\n'));
    const QByteArray plain = record::csvLine(r);
    QVERIFY(line.startsWith(plain.chopped(1) + ','));
    const QStringList values = splitCsv(QString::fromUtf8(line.chopped(1)));
    QCOMPARE(values.size(), header.count(',') + 1);
    QCOMPARE(values.last(), field);

    const QJsonObject json = QJsonDocument::fromJson(record::jsonLine(r, cable)).object();
    QJsonObject without = QJsonDocument::fromJson(record::jsonLine(r)).object();
    QVERIFY(!without.contains("cable"));
    QCOMPARE(json.value("cable").toString(), cable);
    without.insert("cable", cable);
    QCOMPARE(json, without);
}

// The base unit follows from the unit text alone (an export of the journal has no mode row):
// for every row of both tables it is the row's own unit.
void TestReadingRecord::baseUnitOfEveryModeRow()
{
    int rows = 0;
    for (const ModeTable* t : {&tables.t1, &tables.t2}) {
        for (const ModeEntry* e : *t) {
            const QByteArray unit = e->unitText().toUtf8();
            const std::string_view base = record::baseUnitOf(std::string_view(unit.constData(), size_t(unit.size())));
            QCOMPARE(QString::fromUtf8(base.data(), int(base.size())), e->unit());
            ++rows;
        }
    }
    QCOMPARE(rows, 63 + 73);
}

void TestReadingRecord::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("mV to V") << -123.4 * 1e-3 << "-0.1234";
    QTest::newRow("uA to A") << 12.34 * 1e-6 << "1.234e-05";
    QTest::newRow("nF to F") << 47.1 * 1e-9 << "4.71e-08";
    QTest::newRow("twelve digits kept") << 123456.789012 << "123456.789012";
    QTest::newRow("a thirteenth rounded") << 1.0000000000004 << "1";
    QTest::newRow("large") << 1.23456789012345e30 << "1.23456789012e+30";
    QTest::newRow("tiny") << 1.5e-300 << "1.5e-300";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "-0";
}

void TestReadingRecord::rounding()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    char out[record::numberLength];
    const double r = record::rounded(value);
    QCOMPARE(QString::fromLatin1(out, int(record::formatNumber(r, out) - out)), text);
    QCOMPARE(record::rounded(r), r); // once is enough
    QVERIFY(std::isnan(record::rounded(qQNaN())));
    QVERIFY(std::isinf(record::rounded(qInf())));
}

void TestReadingRecord::csvFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << QByteArray("DCmV") << QByteArray("DCmV");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"");
    QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("\"a\"\"b\"");
    QTest::newRow("formula =") << QByteArray("=1+2") << QByteArray("\"'=1+2\"");
    QTest::newRow("formula +") << QByteArray("+1") << QByteArray("\"'+1\"");
    QTest::newRow("formula @") << QByteArray("@A1") << QByteArray("\"'@A1\"");
    QTest::newRow("a minus is a number") << QByteArray("-1.234") << QByteArray("-1.234");
    QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    QTest::newRow("NUL and tab") << QByteArray("1\0\t2", 4) << QByteArray("1\xEF\xBF\xBD\xEF\xBF\xBD" "2");
    QTest::newRow("DEL with comma") << QByteArray("\x7F,") << QByteArray("\"\xEF\xBF\xBD,\"");
    QTest::newRow("UTF-8 kept") << QByteArray("KΩ") << QByteArray("KΩ");
}

void TestReadingRecord::csvFields()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, field);
    std::string out = "x,";
    record::appendCsvField(out, std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(QByteArray::fromStdString(out), "x," + field);
    QVERIFY(size_t(field.size()) <= record::csvFieldBound(std::string_view(text.constData(), size_t(text.size()))));
}

void TestReadingRecord::isoTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << 0 << "1970-01-01T00:00:00.000+00:00";
    QTest::newRow("east, next day") << qint64(1709650029042) << 3600 * 13 << "2024-03-06T03:47:09.042+13:00";
    QTest::newRow("west, half hour") << qint64(1709650029999) << -(3 * 3600 + 30 * 60)
                                     << "2024-03-05T11:17:09.999-03:30";
    QTest::newRow("leap day") << qint64(1709164800000) << 0 << "2024-02-29T00:00:00.000+00:00";
    QTest::newRow("before 1970") << qint64(-1) << 0 << "1969-12-31T23:59:59.999+00:00";
}

void TestReadingRecord::isoTime()
{
    QFETCH(qint64, ms);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QCOMPARE(record::isoTime(ms, offset), text);
    // the same instant and offset as Qt reads them, and as the recorded clock shows them
    const QDateTime read = QDateTime::fromString(text, Qt::ISODateWithMs);
    QCOMPARE(read.toMSecsSinceEpoch(), ms);
    QCOMPARE(read.offsetFromUtc(), offset);
    QCOMPARE(record::dateTimeOf(ms, offset).toString(Qt::ISODateWithMs), offset ? text : text.chopped(6) + "Z");
}

// What an exporter reads of a field's type is what its cells carry; keys and titles are unique.
void TestReadingRecord::fieldsAreTypedAsTheyDescribe()
{
    QSet<QString> keys, titles;
    record::Record r;
    for (const record::Field& f : record::fields) {
        QCOMPARE(int(f.get(r).type), int(f.type));
        keys.insert(f.key);
        titles.insert(f.title);
    }
    QCOMPARE(keys.size(), int(record::fields.size()));
    QCOMPARE(titles.size(), int(record::fields.size()));
}

QTEST_APPLESS_MAIN(TestReadingRecord)
#include "tst_readingrecord.moc"
