// SPDX-License-Identifier: MIT
// Frame decoding: the worked examples and the rules that tell families of modes apart.
#include <QtTest>
#include <memory>

#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "modetable.h"

using testframes::measurement;

class TestFrameDecoder : public QObject
{
    Q_OBJECT
private:
    ModeTable t1, t2;

    std::unique_ptr<DmmData> decode(const QByteArray& f, int which = 1)
    {
        return std::unique_ptr<DmmData>(decodeFrame(f, which == 1 ? t1 : t2));
    }

private slots:
    void initTestCase() { buildModeTables(t1, t2); }
    void cleanupTestCase()
    {
        deleteModeTable(t1);
        deleteModeTable(t2);
    }

    void newReadingIsBlank()
    {
        DmmData d(nullptr);
        QVERIFY(d.dateTime().isNull());
        QVERIFY(!d.modeEntry());
        QCOMPARE(d.value(), 0.0);
        QCOMPARE(d.overload(), 0);
        QVERIFY(d.valueText().isEmpty() && d.unit().isEmpty() && d.range().isEmpty());
        QVERIFY(d.function().isEmpty() && d.maxMin().isEmpty() && d.peak().isEmpty() && d.coupling().isEmpty());
        QVERIFY(!d.hold() && !d.rel() && !d.flagB3() && !d.manualRange() && !d.lowBattery() && !d.flagB0());
        QCOMPARE(QString::fromLatin1(d.metaObject()->className()), QStringLiteral("DmmData"));
    }

    void reading_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("overload");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("valueText");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("function");

        // Worked examples.
        QTest::newRow("RES 60K") << 1 << measurement(0x06, 0x32, " 12.34 ") << 0 << 12340.0 << "12.34"
                                 << QString::fromUtf8("KΩ") << "60" << "RES";
        QTest::newRow("DCmV 600m") << 1 << measurement(0x03, 0x31, "-123.4 ") << 0 << -123.4 << "-123.4" << "mV"
                                   << "600" << "DCmV";
        QTest::newRow("CAP 6u +OL") << 1 << measurement(0x09, 0x32, "  O.L  ") << 1 << 6e-6 << "  O.L  " << "uF"
                                    << "6" << "CAP";
        QTest::newRow("C -OL lower limit") << 1 << measurement(0x0A, 0x30, " -O.L  ") << -1 << -40.0 << " -O.L  "
                                           << QString::fromUtf8("℃") << "300" << "Celsius";
        QTest::newRow("C +OL upper limit") << 1 << measurement(0x0A, 0x30, "  O.L  ") << 1 << 300.0 << "  O.L  "
                                           << QString::fromUtf8("℃") << "300" << "Celsius";
        QTest::newRow("hFE") << 1 << measurement(0x12, 0x30, "  123  ") << 0 << 123.0 << "123" << "" << "-" << "hFE";

        // Overload sign and value per family.
        QTest::newRow("DCV 60 +OL") << 1 << measurement(0x02, 0x31, "  O.L  ") << 1 << 60.0 << "  O.L  " << "V"
                                    << "60" << "DCV";
        QTest::newRow("DCV 600 -OL") << 1 << measurement(0x02, 0x32, " -O.L  ") << -1 << -600.0 << " -O.L  " << "V"
                                     << "600" << "DCV";
        QTest::newRow("minus anywhere") << 1 << measurement(0x02, 0x32, "O.L   -") << -1 << -600.0 << "O.L   -"
                                        << "V" << "600" << "DCV";
        QTest::newRow("F upper range +OL") << 1 << measurement(0x0B, 0x31, "  O.L  ") << 1 << 1832.0 << "  O.L  "
                                           << QString::fromUtf8("℉") << "1832" << "Celsius";
        QTest::newRow("F upper range -OL") << 1 << measurement(0x0B, 0x31, " -O.L  ") << -1 << 572.0 << " -O.L  "
                                           << QString::fromUtf8("℉") << "1832" << "Celsius";
        QTest::newRow("FREQ 9K +OL scaled") << 1 << measurement(0x04, 0x32, "  O.L  ") << 1 << 9000.0 << "  O.L  "
                                            << "KHz" << "9" << "FREQ";
        QTest::newRow("RES 60M +OL scaled") << 1 << measurement(0x06, 0x35, "  O.L  ") << 1 << 60e6 << "  O.L  "
                                            << QString::fromUtf8("MΩ") << "60" << "RES";
        QTest::newRow("RES -OL scaled") << 1 << measurement(0x06, 0x31, " -O.L  ") << -1 << -6000.0 << " -O.L  "
                                        << QString::fromUtf8("KΩ") << "6" << "RES";
        QTest::newRow("lower-case o l normal") << 1 << measurement(0x02, 0x31, "  o.l  ") << 0 << 0.0 << "o.l" << "V"
                                               << "60" << "DCV";
        QTest::newRow("O without L") << 1 << measurement(0x02, 0x31, "  O.   ") << 0 << 0.0 << "O." << "V" << "60"
                                     << "DCV";
        QTest::newRow("L without O") << 1 << measurement(0x02, 0x31, "  L    ") << 0 << 0.0 << "L" << "V" << "60"
                                     << "DCV";

        // Base-unit scaling only for the listed modes.
        QTest::newRow("FREQ 99K") << 1 << measurement(0x04, 0x33, " 12.345") << 0 << 12345.0 << "12.345" << "KHz"
                                  << "99" << "FREQ";
        QTest::newRow("mode 22 FREQ 9M") << 1 << measurement(0x16, 0x35, " 1.2345") << 0 << 1.2345e6 << "1.2345"
                                         << "MHz" << "9" << "FREQ";
        QTest::newRow("CAP nF") << 1 << measurement(0x09, 0x30, " 47.1  ") << 0 << 47.1e-9 << "47.1" << "nF" << "60"
                                << "CAP";
        QTest::newRow("Short-Circuit") << 1 << measurement(0x07, 0x30, " 12.3  ") << 0 << 12.3 << "12.3"
                                       << QString::fromUtf8("Ω") << "600" << "Short-Circuit";
        QTest::newRow("DCmV not scaled") << 1 << measurement(0x03, 0x30, " 12.34 ") << 0 << 12.34 << "12.34"
                                         << "mV" << "60" << "DCmV";
        QTest::newRow("ACuA not scaled") << 1 << measurement(0x0D, 0x31, " 1234  ") << 0 << 1234.0 << "1234" << "uA"
                                         << "6000" << "ACuA";
        QTest::newRow("ACuA +OL not scaled") << 1 << measurement(0x0D, 0x31, "  O.L  ") << 1 << 6000.0 << "  O.L  "
                                             << "uA" << "6000" << "ACuA";
        QTest::newRow("DCmA -OL not scaled") << 1 << measurement(0x0E, 0x30, "-O.L   ") << -1 << -60.0 << "-O.L   "
                                             << "mA" << "60" << "DCmA";

        // Range text rules.
        QTest::newRow("Duty range dash") << 1 << measurement(0x05, 0x30, " 50.0  ") << 0 << 50.0 << "50.0" << "%"
                                         << "-" << "Duty Cycle";
        QTest::newRow("mode 23 dash") << 1 << measurement(0x17, 0x30, " 50.0  ") << 0 << 50.0 << "50.0" << "%"
                                      << "-" << "Duty Cycle";
        QTest::newRow("Live dash") << 1 << measurement(0x13, 0x30, "  ---  ") << 0 << 0.0 << "---" << "" << "-"
                                   << "Live";
        QTest::newRow("NCV 2nd range dash") << 1 << measurement(0x14, 0x31, "   5   ") << 0 << 5.0 << "5" << "" << "-"
                                            << "NCV";
        QTest::newRow("DCuA 2200 t2") << 2 << measurement(0x0C, 0x31, " 1000  ") << 0 << 1000.0 << "1000" << "uA"
                                      << "2200" << "DCuA";
        QTest::newRow("table2 RES 220M") << 2 << measurement(0x06, 0x36, "  O.L  ") << 1 << 220e6 << "  O.L  "
                                         << QString::fromUtf8("MΩ") << "220" << "RES";

        // Text that is not a number gives 0 but still a reading.
        QTest::newRow("not a number") << 1 << measurement(0x02, 0x31, " 1.2.3 ") << 0 << 0.0 << "1.2.3" << "V"
                                      << "60" << "DCV";
        QTest::newRow("all spaces") << 1 << measurement(0x02, 0x31, "       ") << 0 << 0.0 << "" << "V" << "60"
                                    << "DCV";
        QTest::newRow("latin1 byte kept") << 1 << measurement(0x02, 0x31, " 1\xB5" "2   ") << 0 << 0.0
                                          << QString::fromLatin1("1\xB5" "2") << "V" << "60" << "DCV";
        // Exactly seven characters, a NUL among them: the text is not cut at it.
        QTest::newRow("NUL first") << 1 << measurement(0x02, 0x31, "\0" "12.34 ") << 0 << 0.0
                                   << QString::fromLatin1("\0" "12.34", 6) << "V" << "60" << "DCV";
        QTest::newRow("NUL between O and L") << 1 << measurement(0x02, 0x31, "  O\0L  ") << 1 << 60.0
                                             << QString::fromLatin1("  O\0L  ", 7) << "V" << "60" << "DCV";
        QTest::newRow("NUL before the minus") << 1 << measurement(0x02, 0x32, "O.L\0  -") << -1 << -600.0
                                              << QString::fromLatin1("O.L\0  -", 7) << "V" << "600" << "DCV";
    }
    void reading()
    {
        QFETCH(int, table);
        QFETCH(QByteArray, frame);
        const QDateTime before = QDateTime::currentDateTime();
        auto d = decode(frame, table);
        QVERIFY(d);
        QVERIFY(!d->parent());
        QTEST(d->overload(), "overload");
        QFETCH(double, value);
        if (value == 0.0)
            QCOMPARE(d->value(), 0.0);
        else
            QCOMPARE(d->value(), value);
        QTEST(d->valueText(), "valueText");
        QTEST(d->unit(), "unit");
        QTEST(d->range(), "range");
        QTEST(d->function(), "function");
        QVERIFY(d->modeEntry());
        QCOMPARE(int(d->modeEntry()->modeByte()), int(quint8(frame.at(3))));
        QVERIFY(d->coupling().isEmpty());
        QVERIFY(d->dateTime() >= before && d->dateTime() <= QDateTime::currentDateTime());
        QCOMPARE(d->dateTime().timeSpec(), Qt::LocalTime);
    }

    void overloadState_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("state");
        QTest::newRow("normal") << measurement(2, 0x30, " 1.234 ") << 0;
        QTest::newRow("plain OL") << measurement(2, 0x30, "  O.L  ") << 2;
        QTest::newRow("negative OL") << measurement(2, 0x30, " -O.L  ") << 1;
        QTest::newRow("lower case") << measurement(2, 0x30, " -o.l  ") << 0;
        QTest::newRow("O only") << measurement(2, 0x30, " -O.   ") << 0;
        QTest::newRow("split L O") << measurement(2, 0x30, "L    O ") << 2;
        // Only bytes 5..11 count: an O and L in the flag bytes are no overload.
        QTest::newRow("outside display") << measurement(2, 0x30, " 1.234 ", 'O', 'L', '-') << 0;
        QTest::newRow("short frame") << QByteArray("\xAB\xCD\x03", 3) << 0;
        QTest::newRow("NUL between O and L") << measurement(2, 0x30, "  O\0L  ") << 2;
        QTest::newRow("display cut short") << QByteArray("\xAB\xCD\x0A\x02\x30  O.L", 10) << 2;
    }
    void overloadState()
    {
        QFETCH(QByteArray, frame);
        QTEST(::overloadState(frame), "state");
    }

    void flags_data()
    {
        QTest::addColumn<int>("f14");
        QTest::addColumn<int>("f15");
        QTest::addColumn<int>("f16");
        QTest::addColumn<QString>("maxMin");
        QTest::addColumn<QString>("peak");
        QTest::addColumn<QString>("bits"); // hold rel flagB3 manualRange lowBattery flagB0 as 0/1
        QTest::newRow("none") << 0 << 0 << 0 << "" << "" << "000000";
        QTest::newRow("MAX") << 0x08 << 0 << 0 << "MAX" << "" << "000000";
        QTest::newRow("MIN") << 0x04 << 0 << 0 << "MIN" << "" << "000000";
        QTest::newRow("MAX over MIN") << 0x0C << 0 << 0 << "MAX" << "" << "000000";
        QTest::newRow("HOLD") << 0x02 << 0 << 0 << "" << "" << "100000";
        QTest::newRow("REL") << 0x01 << 0 << 0 << "" << "" << "010000";
        QTest::newRow("high nibble ignored") << 0xF0 << 0xF0 << 0xF1 << "" << "" << "000000";
        QTest::newRow("flagB3") << 0 << 0x08 << 0 << "" << "" << "001000";
        QTest::newRow("manual") << 0 << 0x04 << 0 << "" << "" << "000100";
        QTest::newRow("low battery") << 0 << 0x02 << 0 << "" << "" << "000010";
        QTest::newRow("flagB0") << 0 << 0x01 << 0 << "" << "" << "000001";
        QTest::newRow("P-MAX") << 0 << 0 << 0x04 << "" << "P-MAX" << "000000";
        QTest::newRow("P-MIN") << 0 << 0 << 0x02 << "" << "P-MIN" << "000000";
        QTest::newRow("P-MAX over P-MIN") << 0 << 0 << 0x06 << "" << "P-MAX" << "000000";
        QTest::newRow("all") << 0xFF << 0xFF << 0xFF << "MAX" << "P-MAX" << "111111";
    }
    void flags()
    {
        QFETCH(int, f14);
        QFETCH(int, f15);
        QFETCH(int, f16);
        QFETCH(QString, bits);
        auto d = decode(measurement(2, 0x30, " 1.000 ", f14, f15, f16));
        QVERIFY(d);
        QTEST(d->maxMin(), "maxMin");
        QTEST(d->peak(), "peak");
        const QString got = QString("%1%2%3%4%5%6")
                                .arg(int(d->hold()))
                                .arg(int(d->rel()))
                                .arg(int(d->flagB3()))
                                .arg(int(d->manualRange()))
                                .arg(int(d->lowBattery()))
                                .arg(int(d->flagB0()));
        QCOMPARE(got, bits);
        QVERIFY(d->coupling().isEmpty()); // bit 3 of byte 16 means nothing outside AC+DC
        QCOMPARE(d->function(), QStringLiteral("DCV"));
    }

    void acPlusDc_data()
    {
        QTest::addColumn<int>("f16");
        QTest::addColumn<QString>("coupling");
        QTest::addColumn<QString>("peak");
        QTest::newRow("AC") << 0x08 << "AC" << "";
        QTest::newRow("DC") << 0x00 << "DC" << "";
        QTest::newRow("AC with peak") << 0x0C << "AC" << "P-MAX";
    }
    void acPlusDc()
    {
        QFETCH(int, f16);
        QFETCH(QString, coupling);
        auto d = decode(measurement(25, 0x31, " 12.34 ", 0, 0, f16), 2);
        QVERIFY(d);
        QCOMPARE(d->coupling(), coupling);
        QCOMPARE(d->function(), QStringLiteral("AC+DC: ") + coupling);
        QTEST(d->peak(), "peak");
        QCOMPARE(d->unit(), QStringLiteral("V"));
        QCOMPARE(d->range(), QStringLiteral("22"));
        QCOMPARE(d->value(), 12.34);
    }

    void noReading_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QByteArray>("frame");
        const QByteArray good = measurement(2, 0x30, " 1.000 ");
        QTest::newRow("empty") << 1 << QByteArray();
        QTest::newRow("16 bytes") << 1 << good.left(16);
        QTest::newRow("mode 24 on table 1") << 1 << measurement(24, 0x30, " 1.000 ");
        QTest::newRow("mode 25 on table 1") << 1 << measurement(25, 0x30, " 1.000 ");
        QTest::newRow("range byte 0") << 1 << measurement(2, 0x00, " 1.000 ");
        QTest::newRow("range past end") << 1 << measurement(1, 0x32, " 1.000 ");
        QTest::newRow("table 2 lacks ACmV 0x31") << 2 << measurement(1, 0x31, " 1.000 ");
        QTest::newRow("mode 26") << 2 << measurement(26, 0x30, " 1.000 ");
        QTest::newRow("ack byte") << 1 << testframes::ack();
    }
    void noReading()
    {
        QFETCH(int, table);
        QFETCH(QByteArray, frame);
        QVERIFY(!decode(frame, table));
    }

    void exactly17BytesDecodes()
    {
        // Byte 16 is the last one read; no checksum needed.
        const QByteArray f = measurement(2, 0x30, " 1.000 ", 0, 0, 0x04).left(17);
        auto d = decode(f);
        QVERIFY(d);
        QCOMPARE(d->peak(), QStringLiteral("P-MAX"));
    }

    void modeEntryPointsIntoActiveTable()
    {
        auto d = decode(measurement(2, 0x31, " 12.00 "), 2);
        QVERIFY(d);
        QVERIFY(t2.contains(const_cast<ModeEntry*>(d->modeEntry())));
        QCOMPARE(d->range(), QStringLiteral("22"));
    }
};

QTEST_APPLESS_MAIN(TestFrameDecoder)
#include "tst_framedecoder.moc"
