// SPDX-License-Identifier: MIT
// The mode tables checked cell by cell against the published table, and the prefix table lookups.
#include <QtTest>

#include "modetable.h"

namespace {

struct ModeRow
{
    int mode;
    const char* name;
    const char* unit; // UTF-8
    const char* table1; // "-" when the table has no row for the mode
    const char* table2;
};

// Each cell: the ranges for range bytes 0x30, 0x31 ... as "fullScale[ prefix]", or
// "lower … upper" for temperature rows.
const ModeRow kRows[] = {
    {0, "ACV", "V", "6 / 60 / 600 / 1000", "2 / 22 / 220 / 1000"},
    {1, "ACmV", "V", "60 m / 600 m", "220 m"},
    {2, "DCV", "V", "6 / 60 / 600 / 1000", "2 / 22 / 220 / 1000"},
    {3, "DCmV", "V", "60 m / 600 m", "220 m"},
    {4, "FREQ", "Hz", "99 / 999 / 9 K / 99 K / 999 K / 9 M", "22 / 220 / 2 K / 22 K / 220 K / 2 M / 22 M / 220 M"},
    {5, "Duty Cycle", "%", "999", "999"},
    {6, "RES", "Ω", "600 / 6 K / 60 K / 600 K / 6 M / 60 M", "220 / 2 K / 22 K / 220 K / 2 M / 22 M / 220 M"},
    {7, "Short-Circuit", "Ω", "600", "200"},
    {8, "Diode", "V", "6", "2"},
    {9, "CAP", "F", "60 n / 600 n / 6 u / 60 u / 600 u / 6 m / 60 m", "22 n / 220 n / 2 u / 22 u / 220 u / 2 m / 22 m / 220 m"},
    {10, "Celsius", "℃", "-40 … 300 / 300 … 1000", "-40 … 300 / 300 … 1000"},
    {11, "Celsius", "℉", "-40 … 572 / 572 … 1832", "-40 … 572 / 572 … 1832"},
    {12, "DCuA", "A", "600 u / 6000 u", "220 u / 2200 u"},
    {13, "ACuA", "A", "600 u / 6000 u", "220 u / 2200 u"},
    {14, "DCmA", "A", "60 m / 600 m", "22 m / 220 m"},
    {15, "ACmA", "A", "60 m / 600 m", "22 m / 220 m"},
    {16, "DCA", "A", "6 / 10", "2 / 22"},
    {17, "ACA", "A", "6 / 10", "2 / 22"},
    {18, "hFE", "", "6000", "6000"},
    {19, "Live", "", "6000", "6000"},
    {20, "NCV", "", "6000 / 6000", "6000 / 6000"},
    {21, "LozV", "V", "600 / 1000", "600 / 1000"},
    {22, "FREQ", "Hz", "99 / 999 / 9 K / 99 K / 999 K / 9 M", "99 / 999 / 9 K / 99 K / 999 K / 9 M"},
    {23, "Duty Cycle", "%", "999", "999"},
    {24, "LPF", "V", "-", "2 / 22 / 220 / 1000"},
    {25, "AC+DC", "V", "-", "2 / 22 / 220 / 1000"},
};

struct Expected
{
    qint64 key;
    int fullScale;
    QString name, prefix, unit;
    int extra;
};

QList<Expected> expectedTable(int which)
{
    QList<Expected> out;
    for (const ModeRow& row : kRows) {
        const QString cell = QString::fromUtf8(which == 1 ? row.table1 : row.table2);
        if (cell == QLatin1String("-"))
            continue;
        int rangeByte = 0x30;
        for (const QString& part : cell.split(QStringLiteral(" / "))) {
            Expected e;
            e.key = qint64(row.mode) * 256 + rangeByte++;
            e.name = QString::fromUtf8(row.name);
            e.unit = QString::fromUtf8(row.unit);
            e.extra = 0;
            if (part.contains(QStringLiteral(" … "))) {
                const QStringList limits = part.split(QStringLiteral(" … "));
                e.fullScale = limits.at(0).toInt();
                e.extra = limits.at(1).toInt();
            } else {
                const QStringList bits = part.split(QLatin1Char(' '));
                e.fullScale = bits.at(0).toInt();
                e.prefix = bits.size() > 1 ? bits.at(1) : QString();
            }
            out.append(e);
        }
    }
    return out;
}

} // namespace

class TestModeTable : public QObject
{
    Q_OBJECT
private:
    ModeTable t1, t2;

private slots:
    void initTestCase() { buildModeTables(t1, t2); }
    void cleanupTestCase()
    {
        deleteModeTable(t1);
        deleteModeTable(t2);
    }

    void tableMatchesPublishedCells_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("rows");
        QTest::newRow("modeTable1") << 1 << 63;
        QTest::newRow("modeTable2") << 2 << 73;
    }
    void tableMatchesPublishedCells()
    {
        QFETCH(int, which);
        QFETCH(int, rows);
        const ModeTable& table = which == 1 ? t1 : t2;
        const QList<Expected> expected = expectedTable(which);
        QCOMPARE(expected.size(), rows); // the transcription above is complete
        QCOMPARE(table.size(), rows);
        for (int i = 0; i < rows; ++i) {
            const ModeEntry* e = table.at(i);
            const Expected& x = expected.at(i);
            const QByteArray where = QStringLiteral("row %1 key %2").arg(i).arg(x.key, 0, 16).toLatin1();
            QVERIFY2(e->key() == x.key, where);
            QVERIFY2(e->fullScale() == x.fullScale, where);
            QVERIFY2(e->name() == x.name, where);
            QVERIFY2(e->prefix() == x.prefix, where);
            QVERIFY2(e->unit() == x.unit, where);
            QVERIFY2(e->spareText().isEmpty(), where);
            QVERIFY2(e->extra().type() == QVariant::Int, where);
            QVERIFY2(e->extra().toInt() == x.extra, where);
            if (i > 0)
                QVERIFY2(table.at(i - 1)->key() < e->key(), where); // ascending, each key once
        }
    }

    void unitsAreTheExactCodePoints()
    {
        const ModeEntry* res = ::findMode(t1, 6, 0x30);
        QVERIFY(res);
        QCOMPARE(res->unit(), QString(QChar(0x03A9)));
        QCOMPARE(::findMode(t1, 10, 0x30)->unit(), QString(QChar(0x2103)));
        QCOMPARE(::findMode(t1, 11, 0x30)->unit(), QString(QChar(0x2109)));
    }

    void rebuildingReplacesRows()
    {
        ModeTable a, b;
        buildModeTables(a, b);
        buildModeTables(a, b); // must not append a second set
        QCOMPARE(a.size(), 63);
        QCOMPARE(b.size(), 73);
        deleteModeTable(a);
        deleteModeTable(b);
        QVERIFY(a.isEmpty());
    }

    void findMode_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("range");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("fullScale");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("name");
        QTest::newRow("DCV 60 t1") << 1 << 2 << 0x31 << true << 60 << "" << "DCV";
        QTest::newRow("DCV 22 t2") << 2 << 2 << 0x31 << true << 22 << "" << "DCV";
        QTest::newRow("LPF absent t1") << 1 << 24 << 0x30 << false << 0 << "" << "";
        QTest::newRow("AC+DC absent t1") << 1 << 25 << 0x30 << false << 0 << "" << "";
        QTest::newRow("AC+DC t2") << 2 << 25 << 0x33 << true << 1000 << "" << "AC+DC";
        QTest::newRow("FREQ 0x36 t1") << 1 << 4 << 0x36 << false << 0 << "" << "";
        QTest::newRow("FREQ 22M t2") << 2 << 4 << 0x36 << true << 22 << "M" << "FREQ";
        QTest::newRow("range byte 1 not 0x31") << 1 << 2 << 1 << false << 0 << "" << "";
        QTest::newRow("mode 26 t1") << 1 << 26 << 0x30 << false << 0 << "" << "";
        QTest::newRow("mode 26 t2") << 2 << 26 << 0x30 << false << 0 << "" << "";
        QTest::newRow("mode 255") << 2 << 255 << 0x30 << false << 0 << "" << "";
        QTest::newRow("F 572..1832") << 1 << 11 << 0x31 << true << 572 << "" << "Celsius";
        QTest::newRow("mode 22 same in t2") << 2 << 22 << 0x35 << true << 9 << "M" << "FREQ";
        QTest::newRow("past last range") << 1 << 0 << 0x34 << false << 0 << "" << "";
    }
    void findMode()
    {
        QFETCH(int, which);
        QFETCH(int, mode);
        QFETCH(int, range);
        QFETCH(bool, found);
        const ModeEntry* e = ::findMode(which == 1 ? t1 : t2, quint8(mode), quint8(range));
        QCOMPARE(e != nullptr, found);
        if (!found)
            return;
        QTEST(e->fullScale(), "fullScale");
        QTEST(e->prefix(), "prefix");
        QTEST(e->name(), "name");
        QCOMPARE(e->modeByte(), quint8(mode));
        QCOMPARE(e->rangeByte(), quint8(range));
    }

    void fahrenheitUpperLimitInExtra()
    {
        const ModeEntry* e = ::findMode(t1, 11, 0x31);
        QVERIFY(e);
        QCOMPARE(e->extra().toInt(), 1832);
        QCOMPARE(e->unit(), QString::fromUtf8("℉"));
    }

    void findModeWalksOnlyTheGivenTable()
    {
        ModeTable empty;
        QVERIFY(!::findMode(empty, 0, 0x30));
        // A key with higher bits beyond the two bytes never matches by accident.
        ModeTable odd{new ModeEntry(0x10230, 1, "X", "", "", "", QVariant(0))};
        QVERIFY(::findMode(odd, 0x02, 0x30) == odd.first()); // bits 8-15 are 0x02
        deleteModeTable(odd);
    }

    void prefixTableShape()
    {
        const char* prefixes[] = {"T", "G", "M", "k", "K", " ", "", "m", "u", "n", "p"};
        const double multipliers[] = {1e12, 1e9, 1e6, 1e3, 1e3, 1, 1, 1e-3, 1e-6, 1e-9, 1e-12};
        QCOMPARE(unitPrefixes.size(), 11);
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(unitPrefixes.at(i).prefix, QString::fromLatin1(prefixes[i]));
            QCOMPARE(unitPrefixes.at(i).multiplier, multipliers[i]);
        }
    }

    void prefixMultiplier_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<double>("multiplier");
        QTest::newRow("K") << "K" << 1e3;
        QTest::newRow("k") << "k" << 1e3;
        QTest::newRow("empty") << "" << 1.0;
        QTest::newRow("space") << " " << 1.0;
        QTest::newRow("unknown x") << "x" << 1.0;
        QTest::newRow("M") << "M" << 1e6;
        QTest::newRow("m") << "m" << 1e-3;
        QTest::newRow("u") << "u" << 1e-6;
        QTest::newRow("n") << "n" << 1e-9;
        QTest::newRow("whole text, not a prefix of it") << "MM" << 1.0;
        QTest::newRow("case-sensitive t") << "t" << 1.0;
    }
    void prefixMultiplier()
    {
        QFETCH(QString, prefix);
        QFETCH(double, multiplier);
        QCOMPARE(::prefixMultiplier(prefix), multiplier);
    }

    void scaleToPrefix_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<double>("expFactor");
        QTest::addColumn<QString>("expPrefix");
        QTest::addColumn<double>("expResult");
        QTest::newRow("1500") << 1500.0 << 0 << -1 << -1 << 1e-3 << "k" << 1.5;
        QTest::newRow("0.5") << 0.5 << 0 << -1 << -1 << 1e3 << "m" << 500.0;
        QTest::newRow("999") << 999.0 << 0 << -1 << -1 << 1.0 << " " << 999.0;
        QTest::newRow("1 is space not empty") << 1.0 << 0 << -1 << -1 << 1.0 << " " << 1.0;
        QTest::newRow("1000 is k not K") << 1000.0 << 0 << -1 << -1 << 1e-3 << "k" << 1.0;
        QTest::newRow("-2e-7") << -2e-7 << 0 << -1 << -1 << 1e9 << "n" << -200.0;
        QTest::newRow("1e-15 ends on p") << 1e-15 << 0 << -1 << -1 << 1e12 << "p" << 0.001;
        QTest::newRow("1e15 on T") << 1e15 << 0 << -1 << -1 << 1e-12 << "T" << 1000.0;
        QTest::newRow("offset +1") << 1500.0 << 1 << -1 << -1 << 1e-3 << "K" << 1.5;
        QTest::newRow("offset -1") << 1500.0 << -1 << -1 << -1 << 1e-6 << "M" << 0.0015;
        QTest::newRow("offset clamps low") << 1500.0 << -50 << -1 << -1 << 1e-12 << "T" << 1.5e-9;
        QTest::newRow("offset clamps high") << 1500.0 << 50 << -1 << -1 << 1e12 << "p" << 1.5e15;
        QTest::newRow("first row bounds search") << 5e6 << 0 << 7 << -1 << 1e3 << "m" << 5e9;
        QTest::newRow("last row bounds search") << 0.5 << 0 << -1 << 5 << 1.0 << "" << 0.5;
        QTest::newRow("last row past end") << 0.5 << 0 << -1 << 99 << 1e3 << "m" << 500.0;
    }
    void scaleToPrefix()
    {
        QFETCH(double, value);
        QFETCH(int, offset);
        QFETCH(int, first);
        QFETCH(int, last);
        double factor = -7;
        QString prefix = QStringLiteral("?");
        const double result = ::scaleToPrefix(value, factor, prefix, offset, first, last);
        QFETCH(double, expFactor);
        QFETCH(QString, expPrefix);
        QFETCH(double, expResult);
        QCOMPARE(prefix, expPrefix);
        QCOMPARE(factor, expFactor); // QCOMPARE on doubles is fuzzy
        QCOMPARE(result, expResult);
    }

    void scaleZeroLeavesFactor()
    {
        double factor = 42;
        QString prefix = QStringLiteral("x");
        QCOMPARE(::scaleToPrefix(0.0, factor, prefix, 0, -1, -1), 0.0);
        QCOMPARE(factor, 42.0);
        QCOMPARE(prefix, QStringLiteral(" "));
    }
};

QTEST_APPLESS_MAIN(TestModeTable)
#include "tst_modetable.moc"
