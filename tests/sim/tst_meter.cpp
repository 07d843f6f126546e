// SPDX-License-Identifier: MIT
// The simulated meter on plain bytes: what it answers, and how its buttons change it.
#include <QtTest>

#include <set>

#include "sim/meter.h"

using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(sim::Variant)

namespace {

Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

QByteArray show(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ').toUpper();
}

Bytes poll(sim::Meter& m)
{
    const Bytes frame = hex("AB CD 03 5E 01 D9");
    return m.receive(frame.data(), frame.size());
}

Bytes press(sim::Meter& m, uint8_t command)
{
    const uint16_t sum = uint16_t(0xAB + 0xCD + 0x03 + command);
    const Bytes frame{0xAB, 0xCD, 0x03, command, uint8_t(sum >> 8), uint8_t(sum)};
    return m.receive(frame.data(), frame.size());
}

std::string shown(const Bytes& frame) { return std::string(frame.begin() + 5, frame.begin() + 12); }

bool sumOk(const Bytes& f)
{
    if (f.size() < 5 || f[0] != 0xAB || f[1] != 0xCD || f.size() != size_t(f[2]) + 3)
        return false;
    unsigned sum = 0;
    for (size_t i = 0; i + 2 < f.size(); ++i)
        sum += f[i];
    return (sum & 0xFFFF) == unsigned(f[f.size() - 2] << 8 | f.back());
}

// A meter with steady readings.
std::unique_ptr<sim::Meter> steady(sim::Variant v = sim::Variant::First)
{
    auto m = std::make_unique<sim::Meter>(v);
    m->setDrift(0);
    return m;
}

} // namespace

class TestMeter : public QObject
{
    Q_OBJECT

private slots:
    void pollAnsweredByteExact_data();
    void pollAnsweredByteExact();
    void display_data();
    void display();
    void everyRangeOfBothTables_data();
    void everyRangeOfBothTables();
    void buttonsAcknowledged();
    void holdFreezesTheDisplay();
    void relShowsTheDifference();
    void maxMinAndPeak();
    void manualAndAutoRange();
    void lightLowBatteryAndOverloadFlags();
    void selectAndHzSwitchFunctions();
    void framingOfCommands();
    void faults();
    void driftStaysNearTheInput();
};

void TestMeter::pollAnsweredByteExact_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<double>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("DCV 5 V") << int(sim::mode::DCV) << 5.0
                             << QByteArray("AB CD 10 02 30 20 35 2E 30 30 30 20 00 00 00 00 00 02 ED");
    QTest::newRow("RES 12.34 K") << int(sim::mode::RES) << 12340.0
                                 << QByteArray("AB CD 10 06 32 20 31 32 2E 33 34 20 00 00 00 00 00 02 F8");
    QTest::newRow("DCmV -123.4 m") << int(sim::mode::DCmV) << -0.1234
                                   << QByteArray("AB CD 10 03 31 2D 31 32 33 2E 34 20 00 00 00 00 00 03 01");
}

void TestMeter::pollAnsweredByteExact()
{
    QFETCH(int, function);
    QFETCH(double, input);
    QFETCH(QByteArray, expected);
    auto m = steady();
    QVERIFY(m->setFunction(uint8_t(function)));
    m->setInput(input);
    QCOMPARE(show(poll(*m)), expected);
    QCOMPARE(m->pollsAnswered(), uint64_t(1));
}

void TestMeter::display_data()
{
    QTest::addColumn<sim::Variant>("variant");
    QTest::addColumn<int>("function");
    QTest::addColumn<double>("input");
    QTest::addColumn<int>("range");
    QTest::addColumn<QByteArray>("text");
    const auto v1 = sim::Variant::First, v2 = sim::Variant::Second;
    QTest::newRow("v1 DCV 1000 V range") << v1 << 2 << 1000.0 << 0x33 << QByteArray(" 1000  ");
    QTest::newRow("v1 DCV over 1000") << v1 << 2 << 1000.4 << 0x33 << QByteArray(" 1000  ");
    QTest::newRow("v1 DCV overload") << v1 << 2 << 1001.0 << 0x33 << QByteArray("  O.L  ");
    QTest::newRow("v1 DCV negative overload") << v1 << 2 << -1200.0 << 0x33 << QByteArray(" -O.L  ");
    QTest::newRow("v1 DCV 6 V edge") << v1 << 2 << 6.0 << 0x30 << QByteArray(" 6.000 ");
    QTest::newRow("v1 DCV just over 6 V") << v1 << 2 << 6.01 << 0x31 << QByteArray(" 6.01  ");
    QTest::newRow("v1 DCV tiny negative") << v1 << 2 << -0.0001 << 0x30 << QByteArray(" 0.000 ");
    QTest::newRow("v1 ACV keeps magnitude") << v1 << 0 << -230.0 << 0x32 << QByteArray(" 230.0 ");
    QTest::newRow("v1 FREQ 50 Hz") << v1 << 4 << 50.0 << 0x30 << QByteArray(" 50.00 ");
    QTest::newRow("v1 FREQ 99.99 Hz") << v1 << 4 << 99.99 << 0x30 << QByteArray(" 99.99 ");
    QTest::newRow("v1 FREQ 9.5 kHz") << v1 << 4 << 9500.0 << 0x32 << QByteArray(" 9.500 ");
    QTest::newRow("v1 FREQ 12 MHz") << v1 << 4 << 12e6 << 0x35 << QByteArray("  O.L  ");
    QTest::newRow("v1 CAP 4.7 uF") << v1 << 9 << 4.7e-6 << 0x32 << QByteArray(" 4.700 ");
    QTest::newRow("v1 Celsius 23.5") << v1 << 10 << 23.5 << 0x30 << QByteArray(" 23.5  ");
    QTest::newRow("v1 Celsius 350") << v1 << 10 << 350.0 << 0x31 << QByteArray(" 350   ");
    QTest::newRow("v1 Celsius below -40") << v1 << 10 << -50.0 << 0x30 << QByteArray(" -O.L  ");
    QTest::newRow("v1 Celsius above 1000") << v1 << 10 << 1200.0 << 0x31 << QByteArray("  O.L  ");
    QTest::newRow("v1 Fahrenheit 600") << v1 << 11 << 600.0 << 0x31 << QByteArray(" 600   ");
    QTest::newRow("v1 DCuA 123.4 u") << v1 << 12 << 123.4e-6 << 0x30 << QByteArray(" 123.4 ");
    QTest::newRow("v1 hFE 123") << v1 << 18 << 123.0 << 0x30 << QByteArray(" 123   ");
    QTest::newRow("v2 DCV 12.34") << v2 << 2 << 12.34 << 0x31 << QByteArray(" 12.340");
    QTest::newRow("v2 DCV 2 V range") << v2 << 2 << 1.5 << 0x30 << QByteArray(" 1.5000");
    QTest::newRow("v2 FREQ 50 Hz") << v2 << 4 << 50.0 << 0x31 << QByteArray(" 50.00 ");
    QTest::newRow("v2 FREQ 150 MHz") << v2 << 4 << 150e6 << 0x37 << QByteArray(" 150.00");
    QTest::newRow("v2 RES 12.34 K") << v2 << 6 << 12340.0 << 0x32 << QByteArray(" 12.340");
    QTest::newRow("v2 LPF 230 V") << v2 << 24 << 230.0 << 0x33 << QByteArray(" 230.0 ");
    QTest::newRow("v2 AC+DC 100 V") << v2 << 25 << 100.0 << 0x32 << QByteArray(" 100.00");
}

void TestMeter::display()
{
    QFETCH(sim::Variant, variant);
    QFETCH(int, function);
    QFETCH(double, input);
    QFETCH(int, range);
    QFETCH(QByteArray, text);
    auto m = steady(variant);
    QVERIFY(m->setFunction(uint8_t(function)));
    m->setInput(input);
    const Bytes f = poll(*m);
    QVERIFY2(sumOk(f), show(f));
    QCOMPARE(f.size(), size_t(19));
    QCOMPARE(int(f[3]), function);
    QCOMPARE(int(f[4]), range);
    QCOMPARE(QByteArray::fromStdString(shown(f)), text);
}

void TestMeter::everyRangeOfBothTables_data()
{
    QTest::addColumn<sim::Variant>("variant");
    QTest::addColumn<int>("rows");
    QTest::newRow("variant 1") << sim::Variant::First << 63;
    QTest::newRow("variant 2") << sim::Variant::Second << 73;
}

// Steps every function through its ranges by the Manual button and counts the distinct
// mode/range pairs the meter sends: the sizes of the two mode tables.
void TestMeter::everyRangeOfBothTables()
{
    QFETCH(sim::Variant, variant);
    QFETCH(int, rows);
    auto m = steady(variant);
    std::set<std::pair<int, int>> seen;
    for (int mode = 0; mode < 30; ++mode) {
        if (!m->setFunction(uint8_t(mode))) {
            QVERIFY(mode >= 24);
            continue;
        }
        QVERIFY(!press(*m, sim::cmd::RangeManual).empty()); // manual at the current range
        for (int step = 0; step < 12; ++step) {
            const Bytes f = poll(*m);
            QVERIFY(sumOk(f));
            QCOMPARE(int(f[3]), mode);
            QVERIFY(f[4] >= 0x30 && f[4] < 0x38);
            const std::string text = shown(f);
            QVERIFY2(text.find_first_not_of(" 0123456789.-OL") == std::string::npos, text.c_str());
            seen.insert({f[3], f[4]});
            press(*m, sim::cmd::RangeManual);
        }
    }
    QCOMPARE(int(seen.size()), rows);
    // Ranges run from 0x30 without gaps.
    for (const auto& p : seen)
        QVERIFY(p.second == 0x30 || seen.count({p.first, p.second - 1}));
}

void TestMeter::buttonsAcknowledged()
{
    auto m = steady();
    QCOMPARE(show(press(*m, sim::cmd::Hold)), QByteArray("AB CD 04 FF 4A 02 C5"));
    const uint8_t buttons[] = {0x41, 0x42, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E};
    for (uint8_t b : buttons) {
        const Bytes ack = press(*m, b);
        QVERIFY(sumOk(ack));
        QCOMPARE(int(ack[3]), 0xFF);
        QCOMPARE(int(ack[4]), int(b));
    }
    QCOMPARE(m->commandsAcknowledged(), uint64_t(12));
}

void TestMeter::holdFreezesTheDisplay()
{
    auto m = steady();
    m->setInput(sim::mode::DCV, 1.234);
    press(*m, sim::cmd::Hold);
    m->setInput(sim::mode::DCV, 4.321);
    Bytes f = poll(*m);
    QCOMPARE(shown(f), std::string(" 1.234 "));
    QCOMPARE(int(f[14]), 0x02);
    press(*m, sim::cmd::Hold);
    f = poll(*m);
    QCOMPARE(shown(f), std::string(" 4.321 "));
    QCOMPARE(int(f[14]), 0x00);
}

void TestMeter::relShowsTheDifference()
{
    auto m = steady();
    m->setInput(sim::mode::DCV, 3.0);
    press(*m, sim::cmd::Rel);
    m->setInput(sim::mode::DCV, 3.25);
    Bytes f = poll(*m);
    QCOMPARE(shown(f), std::string(" 0.250 "));
    QCOMPARE(int(f[14]), 0x01);
    QCOMPARE(int(f[15]) & 0x04, 0x04); // rel holds the range
    m->setInput(sim::mode::DCV, 2.5);
    QCOMPARE(shown(poll(*m)), std::string("-0.500 "));
    press(*m, sim::cmd::Rel);
    f = poll(*m);
    QCOMPARE(shown(f), std::string(" 2.500 "));
    QCOMPARE(int(f[14]), 0x00);
}

void TestMeter::maxMinAndPeak()
{
    auto m = steady();
    m->setInput(sim::mode::DCV, 2.0);
    press(*m, sim::cmd::MaxMin);
    m->setInput(sim::mode::DCV, 3.0);
    poll(*m);
    m->setInput(sim::mode::DCV, 1.0);
    Bytes f = poll(*m);
    QCOMPARE(shown(f), std::string(" 3.000 "));
    QCOMPARE(int(f[14]), 0x08);
    press(*m, sim::cmd::MaxMin);
    f = poll(*m);
    QCOMPARE(shown(f), std::string(" 1.000 "));
    QCOMPARE(int(f[14]), 0x04);
    press(*m, sim::cmd::ExitMaxMin);
    f = poll(*m);
    QCOMPARE(int(f[14]), 0x00);

    press(*m, sim::cmd::Peak);
    QCOMPARE(int(poll(*m)[16]), 0x04);
    press(*m, sim::cmd::Peak);
    QCOMPARE(int(poll(*m)[16]), 0x02);
    press(*m, sim::cmd::MaxMin); // max/min ends peak
    f = poll(*m);
    QCOMPARE(int(f[16]), 0x00);
    QCOMPARE(int(f[14]), 0x08);
    press(*m, sim::cmd::Peak);
    press(*m, sim::cmd::ExitPeak);
    f = poll(*m);
    QCOMPARE(int(f[16]), 0x00);
    QCOMPARE(int(f[14]), 0x00);
}

void TestMeter::manualAndAutoRange()
{
    auto m = steady();
    m->setInput(sim::mode::DCV, 5.0);
    press(*m, sim::cmd::RangeManual);
    Bytes f = poll(*m);
    QCOMPARE(int(f[4]), 0x30);
    QCOMPARE(int(f[15]), 0x04);
    press(*m, sim::cmd::RangeManual);
    f = poll(*m);
    QCOMPARE(int(f[4]), 0x31);
    QCOMPARE(shown(f), std::string(" 5.00  "));
    // A value above the manual range overloads instead of ranging up.
    press(*m, sim::cmd::RangeManual);
    press(*m, sim::cmd::RangeManual);
    press(*m, sim::cmd::RangeManual); // wraps to the first range
    m->setInput(sim::mode::DCV, 50.0);
    f = poll(*m);
    QCOMPARE(int(f[4]), 0x30);
    QCOMPARE(shown(f), std::string("  O.L  "));
    press(*m, sim::cmd::RangeAuto);
    f = poll(*m);
    QCOMPARE(int(f[4]), 0x31);
    QCOMPARE(int(f[15]), 0x00);

    // The temperature example: range 0 held manually, overloaded above 300.
    m->setFunction(sim::mode::TempC);
    press(*m, sim::cmd::RangeManual);
    m->setInput(sim::mode::TempC, 400);
    f = poll(*m);
    QCOMPARE(int(f[4]), 0x30);
    QCOMPARE(shown(f), std::string("  O.L  "));
}

void TestMeter::lightLowBatteryAndOverloadFlags()
{
    auto m = steady();
    press(*m, sim::cmd::Light);
    QCOMPARE(int(poll(*m)[15]), 0x08);
    QVERIFY(m->state().light);
    press(*m, sim::cmd::Light);
    m->setLowBattery(true);
    QCOMPARE(int(poll(*m)[15]), 0x02);
    m->setLowBattery(false);
    m->setFunction(sim::mode::CAP);
    m->setOverload(true);
    Bytes f = poll(*m);
    QCOMPARE(shown(f), std::string("  O.L  "));
    QCOMPARE(int(f[4]), 0x32);
    m->setOverload(false);
    QCOMPARE(shown(poll(*m)), std::string(" 4.700 "));
}

void TestMeter::selectAndHzSwitchFunctions()
{
    auto m1 = steady();
    press(*m1, sim::cmd::Select);
    QCOMPARE(int(poll(*m1)[3]), int(sim::mode::ACV));
    press(*m1, sim::cmd::Select);
    QCOMPARE(int(poll(*m1)[3]), int(sim::mode::DCV));

    auto m2 = steady(sim::Variant::Second);
    const int cycle[] = {sim::mode::ACV, sim::mode::LPF, sim::mode::ACDC, sim::mode::DCV};
    for (int expected : cycle) {
        press(*m2, sim::cmd::Select);
        QCOMPARE(int(poll(*m2)[3]), expected);
    }

    // Hz/%: a voltage function goes to frequency, duty cycle and back.
    m1->setFunction(sim::mode::ACV);
    press(*m1, sim::cmd::Hz);
    QCOMPARE(int(poll(*m1)[3]), int(sim::mode::HzFREQ));
    press(*m1, sim::cmd::Hz);
    QCOMPARE(int(poll(*m1)[3]), int(sim::mode::HzDuty));
    press(*m1, sim::cmd::Hz);
    QCOMPARE(int(poll(*m1)[3]), int(sim::mode::ACV));
    // In AC+DC the same key switches the coupling that byte 16 bit 3 shows.
    m2->setFunction(sim::mode::ACDC);
    QCOMPARE(int(poll(*m2)[16]), 0x00);
    press(*m2, sim::cmd::Hz);
    QCOMPARE(int(poll(*m2)[16]), 0x08);
    // Turning the dial clears the modifiers.
    press(*m2, sim::cmd::Hold);
    QVERIFY(m2->setFunction(sim::mode::DCV));
    QCOMPARE(int(poll(*m2)[14]), 0x00);
    QVERIFY(!m1->setFunction(sim::mode::LPF));
    QVERIFY(!m1->setFunction(26));
}

void TestMeter::framingOfCommands()
{
    auto m = steady();
    const Bytes pollFrame = hex("AB CD 03 5E 01 D9");
    // Split across two deliveries: one answer after the second part.
    QVERIFY(m->receive(pollFrame.data(), 4).empty());
    QCOMPARE(m->receive(pollFrame.data() + 4, 2).size(), size_t(19));
    // Garbage before a frame is skipped; two frames in one delivery give two answers.
    Bytes two = hex("00 11 AB");
    two.insert(two.end(), pollFrame.begin(), pollFrame.end());
    const Bytes hold = hex("AB CD 03 4A 01 C5");
    two.insert(two.end(), hold.begin(), hold.end());
    const Bytes answers = m->receive(two.data(), two.size());
    QCOMPARE(answers.size(), size_t(19 + 7));
    QCOMPARE(int(answers[19 + 3]), 0xFF);
    // A wrong checksum and an unknown command byte get no answer.
    const Bytes bad = hex("AB CD 03 5E 01 DA");
    QVERIFY(m->receive(bad.data(), bad.size()).empty());
    QVERIFY(press(*m, 0x50).empty());
    // A header with a length no command has does not hold up the next poll.
    const Bytes stray = hex("AB CD FF AB CD 03 5E 01 D9");
    QCOMPARE(m->receive(stray.data(), stray.size()).size(), size_t(19));
    QVERIFY(poll(*m).size() == 19);
    QCOMPARE(m->lastCommands().back(), sim::cmd::Poll);
}

void TestMeter::faults()
{
    auto m = steady();
    const Bytes good = poll(*m);
    m->setSilent(true);
    QVERIFY(poll(*m).empty());
    QVERIFY(press(*m, sim::cmd::Hold).empty());
    QVERIFY(m->state().hold); // a silent meter still works its buttons
    press(*m, sim::cmd::Hold);
    m->setSilent(false);

    m->setBrokenChecksum(true);
    Bytes f = poll(*m);
    QVERIFY(!sumOk(f));
    f.back() = uint8_t(f.back() - 1);
    QCOMPARE(show(f), show(good));
    m->setBrokenChecksum(false);

    m->setNoise(true);
    for (int i = 0; i < 20; ++i) {
        f = poll(*m);
        QVERIFY(f.size() > 19 && f.size() <= 22);
        QVERIFY(f[0] != 0xAB);
        QCOMPARE(show(Bytes(f.end() - 19, f.end())), show(good));
    }
    m->setNoise(false);
    m->setResponseDelay(250);
    QCOMPARE(m->responseDelay(), 250u);
}

void TestMeter::driftStaysNearTheInput()
{
    sim::Meter m(sim::Variant::First, 7);
    m.setInput(sim::mode::DCV, 5.0);
    std::set<std::string> texts;
    for (int i = 0; i < 50; ++i) {
        const Bytes f = poll(m);
        const double v = std::stod(shown(f));
        QVERIFY2(std::fabs(v - 5.0) < 0.05, shown(f).c_str());
        texts.insert(shown(f));
    }
    QVERIFY(texts.size() > 5); // it does move
}

QTEST_APPLESS_MAIN(TestMeter)
#include "tst_meter.moc"
