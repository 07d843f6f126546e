// SPDX-License-Identifier: MIT
// Simulated cables on the device bus, reached only through the Windows calls the system makes.
#include <QtTest>

#include <atomic>
#include <thread>

#include "hidport.h"
#include "sim/sim.h"

Q_DECLARE_METATYPE(std::string)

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

const Bytes kPoll = hex("AB CD 03 5E 01 D9");
const Bytes kHold = hex("AB CD 03 4A 01 C5");

// A CH9329 data report: report ID 0, the count, the bytes.
Bytes dataReport(const Bytes& bytes)
{
    Bytes r{0x00, uint8_t(bytes.size())};
    r.insert(r.end(), bytes.begin(), bytes.end());
    return r;
}

// The payload of a CH9329 input report.
Bytes payload(const Bytes& report)
{
    if (report.size() < 2 || report[1] > report.size() - 2)
        return {};
    return Bytes(report.begin() + 2, report.begin() + 2 + report[1]);
}

// The configuration commands, sent as 65-byte output reports over the control pipe.
bool configCommand(HANDLE h, uint8_t command, uint8_t offset, const uint8_t* segment = nullptr,
                   uint8_t length = 0x20)
{
    uint8_t report[65] = {0x00, command, offset, length};
    if (segment)
        std::memcpy(report + 4, segment, 32);
    return HidD_SetOutputReport(h, report, sizeof report);
}

bool readBlock(HANDLE h, sim::Ch9329Chip::Block* block)
{
    for (uint8_t offset = 0; offset < 128; offset += 32) {
        if (!configCommand(h, 0xA0, offset))
            return false;
        uint8_t reply[65] = {0};
        if (!HidD_GetInputReport(h, reply, sizeof reply))
            return false;
        std::memcpy(block->data() + offset, reply + 1, 32);
    }
    return true;
}

std::shared_ptr<sim::Cable> fastCable(sim::Bridge bridge = sim::Bridge::Ch9329)
{
    sim::CableOptions o;
    o.bridge = bridge;
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    if (cable->meter())
        cable->meter()->setDrift(0);
    return cable;
}

} // namespace

class TestCables : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void ch9329AnswersPollAndButtons();
    void ch9329ConfigurationCommands();
    void ch9329RejectsBadConfigurationCommands();
    void ch9329PassesBytesOnlyAt9600();
    void ch9329RejectingConfigurationReads();
    void ch9329SplitsLongAnswers();
    void realisticTimingTakesTheWireTime();
    void meterFaultsReachTheHost();
    void uartBridgeReportsAndFeatures();
    void unplugFailsPendingAndLaterIo();
    void exclusiveInterfaceRefusesReadWriteOpens();
    void cableLists_data();
    void cableLists();
    void badCableListsPlugNothing_data();
    void badCableListsPlugNothing();
    void processCablesFromTheCExport();
    void cableListSetsTheMeter();
    void cableListScriptsTheInput();
    void cableListPullsAndReplugs();
    void concurrentTrafficAndUnplug();
};

void TestCables::cleanup()
{
    sim::unplugProcessCables();
    devicebus::unplugAll();
}

void TestCables::ch9329AnswersPollAndButtons()
{
    auto cable = fastCable();
    cable->meter()->setInput(sim::mode::DCV, 5.0);
    HidPort port(cable->interfacePath());
    QVERIFY(port.ok());
    QCOMPARE(port.inLength, USHORT(65));
    QVERIFY(port.write(dataReport(kPoll)));
    Bytes report = port.read(1000);
    QCOMPARE(report.size(), size_t(65));
    QCOMPARE(show(payload(report)), QByteArray("AB CD 10 02 30 20 35 2E 30 30 30 20 00 00 00 00 00 02 ED"));
    // The rest of the report is zero.
    QVERIFY(std::all_of(report.begin() + 2 + 19, report.end(), [](uint8_t b) { return b == 0; }));

    QVERIFY(port.write(dataReport(kHold)));
    QCOMPARE(show(payload(port.read(1000))), QByteArray("AB CD 04 FF 4A 02 C5"));
    QVERIFY(cable->meter()->state().hold);
    QVERIFY(port.write(dataReport(kPoll)));
    QCOMPARE(int(payload(port.read(1000))[14]), 0x02);

    // What went out is visible to tests of the host side.
    const auto sent = cable->ch9329()->dataReports();
    QCOMPARE(int(sent.size()), 3);
    QCOMPARE(sent[1].size(), size_t(65));
    QCOMPARE(show(Bytes(sent[1].begin(), sent[1].begin() + 8)), QByteArray("00 06 AB CD 03 4A 01 C5"));
    QCOMPARE(cable->ch9329()->inputReportsSent(), uint64_t(3));
}

void TestCables::ch9329ConfigurationCommands()
{
    auto cable = fastCable();
    sim::Ch9329Chip* chip = cable->ch9329();
    HidPort port(cable->interfacePath());
    sim::Ch9329Chip::Block block{};
    QVERIFY(readBlock(port.h, &block));
    QVERIFY(block == sim::Ch9329Chip::factoryBlock());
    QCOMPARE(show(Bytes(block.begin() + 6, block.begin() + 10)), QByteArray("00 00 25 80"));

    // Write segment 0 with a new baud rate and segment 0x60 with a pattern.
    sim::Ch9329Chip::Block changed = block;
    changed[6] = 0x00, changed[7] = 0x01, changed[8] = 0xC2, changed[9] = 0x00; // 115200
    for (int i = 0x60; i < 0x80; ++i)
        changed[size_t(i)] = uint8_t(i);
    QVERIFY(configCommand(port.h, 0xA1, 0x00, changed.data()));
    QVERIFY(configCommand(port.h, 0xA1, 0x60, changed.data() + 0x60));
    QCOMPARE(chip->baudRate(), 115200u);
    sim::Ch9329Chip::Block back{};
    QVERIFY(readBlock(port.h, &back));
    QVERIFY(back == changed);
    QVERIFY(chip->configBlock() == changed);

    // Restore defaults, then reset: the reset forgets a pending segment read.
    QVERIFY(configCommand(port.h, 0xA2, 0x00));
    QVERIFY(chip->configBlock() == sim::Ch9329Chip::factoryBlock());
    QVERIFY(configCommand(port.h, 0xA0, 0x20));
    QVERIFY(configCommand(port.h, 0xA3, 0x00));
    uint8_t reply[65] = {0};
    QVERIFY(!HidD_GetInputReport(port.h, reply, sizeof reply));
    QCOMPARE(chip->configCommands(0xA0), 9u);
    QCOMPARE(chip->configCommands(0xA1), 2u);
    QCOMPARE(chip->configCommands(0xA2), 1u);
    QCOMPARE(chip->configCommands(0xA3), 1u);
}

void TestCables::ch9329RejectsBadConfigurationCommands()
{
    auto cable = fastCable();
    HidPort port(cable->interfacePath());
    uint8_t reply[65] = {0};
    QVERIFY(!HidD_GetInputReport(port.h, reply, sizeof reply)); // nothing asked for yet
    QVERIFY(!configCommand(port.h, 0xA0, 0x10));                // not a segment offset
    QVERIFY(!configCommand(port.h, 0xA0, 0x80));                // past the block
    QVERIFY(!configCommand(port.h, 0xA0, 0x00, nullptr, 0x10)); // wrong segment length
    const uint8_t junk[32] = {0xEE};
    QVERIFY(!configCommand(port.h, 0xA1, 0x30, junk));
    QVERIFY(cable->ch9329()->configBlock() == sim::Ch9329Chip::factoryBlock());
    // A count the report cannot hold is refused.
    uint8_t report[65] = {0x00, 0x41};
    QVERIFY(!HidD_SetOutputReport(port.h, report, sizeof report));
}

void TestCables::ch9329PassesBytesOnlyAt9600()
{
    auto cable = fastCable();
    HidPort port(cable->interfacePath());
    sim::Ch9329Chip::Block block = cable->ch9329()->configBlock();
    block[6] = 0x00, block[7] = 0x00, block[8] = 0x4B, block[9] = 0x00; // 19200
    QVERIFY(configCommand(port.h, 0xA1, 0x00, block.data()));
    QVERIFY(port.write(dataReport(kPoll)));
    QVERIFY(port.read(30).empty());
    QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(0));

    block[8] = 0x25, block[9] = 0x80;
    QVERIFY(configCommand(port.h, 0xA1, 0x00, block.data()));
    QVERIFY(port.write(dataReport(kPoll)));
    QCOMPARE(payload(port.read(1000)).size(), size_t(19));

    cable->ch9329()->setBaudRate(115200);
    QVERIFY(port.write(dataReport(kHold)));
    QVERIFY(port.read(30).empty());
    QVERIFY(!cable->meter()->state().hold);
}

void TestCables::ch9329RejectingConfigurationReads()
{
    auto cable = fastCable();
    cable->ch9329()->setRejectConfigReads(true);
    HidPort port(cable->interfacePath());
    sim::Ch9329Chip::Block block{};
    QVERIFY(!readBlock(port.h, &block));
    // Writes still work, and data still flows.
    QVERIFY(configCommand(port.h, 0xA1, 0x20, sim::Ch9329Chip::factoryBlock().data() + 0x20));
    QVERIFY(port.write(dataReport(kPoll)));
    QCOMPARE(payload(port.read(1000)).size(), size_t(19));
    cable->ch9329()->setRejectConfigReads(false);
    QVERIFY(readBlock(port.h, &block));
}

void TestCables::ch9329SplitsLongAnswers()
{
    auto cable = fastCable();
    HidPort port(cable->interfacePath());
    // Four polls in one report: 76 answer bytes arrive as reports of 63 and 13.
    Bytes four;
    for (int i = 0; i < 4; ++i)
        four.insert(four.end(), kPoll.begin(), kPoll.end());
    QVERIFY(port.write(dataReport(four)));
    const Bytes first = port.read(1000), second = port.read(1000);
    QCOMPARE(int(first[1]), 63);
    QCOMPARE(int(second[1]), 13);
    QVERIFY(port.read(0).empty());
    QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(4));
}

void TestCables::realisticTimingTakesTheWireTime()
{
    sim::CableOptions o;
    auto cable = sim::plugCable(o);
    HidPort port(cable->interfacePath());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(port.write(dataReport(kPoll)));
    Bytes answer;
    int reports = 0;
    while (answer.size() < 19 && timer.elapsed() < 2000) {
        const Bytes r = port.read(500);
        if (r.empty())
            break;
        const Bytes p = payload(r);
        answer.insert(answer.end(), p.begin(), p.end());
        ++reports;
    }
    // 6 bytes out and 19 back, ten bits each at 9600 baud: 26 ms at least.
    QVERIFY2(timer.elapsed() >= 25, QByteArray::number(timer.elapsed()));
    QCOMPARE(answer.size(), size_t(19));
    QCOMPARE(int(answer[3]), int(sim::mode::DCV));
    QVERIFY(reports > 1); // the answer trickles in over several reports
}

void TestCables::meterFaultsReachTheHost()
{
    auto cable = fastCable();
    HidPort port(cable->interfacePath());
    cable->meter()->setSilent(true);
    QVERIFY(port.write(dataReport(kPoll)));
    QVERIFY(port.read(30).empty());
    cable->meter()->setSilent(false);

    cable->meter()->setBrokenChecksum(true);
    QVERIFY(port.write(dataReport(kPoll)));
    const Bytes broken = payload(port.read(1000));
    QCOMPARE(broken.size(), size_t(19));
    cable->meter()->setBrokenChecksum(false);
    QVERIFY(port.write(dataReport(kPoll)));
    const Bytes good = payload(port.read(1000));
    QCOMPARE(int(uint8_t(broken.back() - good.back())), 1);

    // A slow meter answers after its think time (wire time off).
    cable->meter()->setResponseDelay(60);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(port.write(dataReport(kPoll)));
    QVERIFY(port.read(20).empty());
    QCOMPARE(payload(port.read(1000)).size(), size_t(19));
    QVERIFY(timer.elapsed() >= 55);
}

void TestCables::uartBridgeReportsAndFeatures()
{
    auto cable = fastCable(sim::Bridge::Uartbridge);
    sim::UartBridgeChip* chip = cable->uartBridge();
    QVERIFY(chip && !cable->ch9329());
    QCOMPARE(cable->profile().serialNumber.empty(), false);
    HidPort port(cable->interfacePath());
    QCOMPARE(port.inLength, USHORT(64));
    Bytes poll{0x06};
    poll.insert(poll.end(), kPoll.begin(), kPoll.end());
    // The UART starts disabled: nothing passes.
    QVERIFY(!chip->uartEnabled());
    QVERIFY(port.write(poll));
    QVERIFY(port.read(30).empty());

    uint8_t feature[64] = {0x41, 0x01};
    QVERIFY(HidD_SetFeature(port.h, feature, sizeof feature));
    QVERIFY(port.write(poll));
    const Bytes answer = port.read(1000);
    QCOMPARE(int(answer[0]), 19); // the report ID is the byte count
    QCOMPARE(int(answer[1]), 0xAB);
    QCOMPARE(show(chip->bytesWritten()), show(Bytes(kPoll.begin(), kPoll.end())) + " " + show(kPoll));

    // The UART configuration round trip, most significant byte first.
    uint8_t config[64] = {0x50, 0x00, 0x01, 0xC2, 0x00, 0x01, 0x00, 0x03, 0x00};
    QVERIFY(HidD_SetFeature(port.h, config, sizeof config));
    QCOMPARE(chip->uartConfig().baudRate, 115200u);
    QCOMPARE(int(chip->uartConfig().parity), 1);
    uint8_t got[64] = {0x50};
    QVERIFY(HidD_GetFeature(port.h, got, sizeof got));
    QCOMPARE(show(Bytes(got, got + 9)), show(Bytes(config, config + 9)));
    config[7] = 9; // no such data-bits code
    QVERIFY(!HidD_SetFeature(port.h, config, sizeof config));
    // Not at 9600: bytes do not reach the meter.
    QVERIFY(port.write(poll));
    QVERIFY(port.read(30).empty());

    chip->setRejectFeatures(true);
    QVERIFY(!HidD_GetFeature(port.h, got, sizeof got));
    // A data report whose ID exceeds the report is refused.
    QVERIFY(!port.write(Bytes{0x40, 0x01}));
}

void TestCables::unplugFailsPendingAndLaterIo()
{
    auto cable = fastCable();
    const std::u16string path = cable->interfacePath();
    HidPort port(path);
    QVERIFY(port.ok());
    cable->unplugAfter(std::chrono::milliseconds(20));
    DWORD error = 0;
    QVERIFY(port.read(2000, &error).empty());
    QCOMPARE(error, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    QVERIFY(!cable->plugged());
    QVERIFY(cable->interfacePath().empty());
    QVERIFY(!port.write(dataReport(kPoll)));
    QVERIFY(!cable->unplug());
    HidPort gone(path);
    QVERIFY(!gone.ok());

    QVERIFY(cable->replug());
    QCOMPARE(cable->interfacePath(), path); // same instance, same path
    HidPort again(path);
    QVERIFY(again.write(dataReport(kPoll)));
    QCOMPARE(payload(again.read(1000)).size(), size_t(19));
    cable.reset(); // a dropped cable leaves the bus
    QVERIFY(devicebus::presentDevices().empty());
}

void TestCables::exclusiveInterfaceRefusesReadWriteOpens()
{
    sim::CableOptions o;
    o.exclusive = true;
    o.realisticTiming = false;
    auto cable = sim::plugCable(o);
    HidPort rw(cable->interfacePath());
    QVERIFY(!rw.ok());
    HidPort query(cable->interfacePath(), 0);
    QVERIFY(query.ok());
    HIDD_ATTRIBUTES a;
    a.Size = sizeof a;
    QVERIFY(HidD_GetAttributes(query.h, &a));
    QCOMPARE(a.VendorID, USHORT(0x1A86));
    QCOMPARE(a.ProductID, USHORT(0xE429));

    // Taken and released on a live cable; the choice survives a replug.
    auto live = fastCable();
    HidPort before(live->interfacePath());
    QVERIFY(before.ok());
    live->holdExclusively(true);
    QVERIFY(!HidPort(live->interfacePath()).ok());
    QVERIFY(before.write(dataReport(kPoll))); // an open handle stays usable
    QVERIFY(!before.read(1000).empty());
    live->unplug();
    live->replug();
    QVERIFY(!HidPort(live->interfacePath()).ok());
    live->holdExclusively(false);
    QVERIFY(HidPort(live->interfacePath()).ok());
}

void TestCables::cableLists_data()
{
    QTest::addColumn<std::string>("list");
    QTest::addColumn<QByteArray>("kinds");
    QTest::newRow("empty") << std::string("") << QByteArray("");
    QTest::newRow("blank") << std::string("  ") << QByteArray("");
    QTest::newRow("one") << std::string("ch9329") << QByteArray("C");
    QTest::newRow("two") << std::string("ch9329:variant2,uartbridge") << QByteArray("CU");
    QTest::newRow("spaces and options")
        << std::string(" uartbridge:serial=0042:fast , ch9329:mode=6:seed=3 ,keyboard") << QByteArray("UCK");
    QTest::newRow("variant 2 mode") << std::string("ch9329:variant2:mode=25") << QByteArray("C");
}

void TestCables::cableLists()
{
    QFETCH(std::string, list);
    QFETCH(QByteArray, kinds);
    std::string error;
    const auto cables = sim::plugCables(list, &error);
    QVERIFY2(error.empty(), error.c_str());
    QByteArray got;
    for (const auto& c : cables) {
        QVERIFY(c->plugged());
        got += c->bridge() == sim::Bridge::Ch9329 ? 'C' : c->bridge() == sim::Bridge::Uartbridge ? 'U' : 'K';
    }
    QCOMPARE(got, kinds);
    QCOMPARE(devicebus::presentDevices().size(), cables.size());
}

void TestCables::badCableListsPlugNothing_data()
{
    QTest::addColumn<std::string>("list");
    QTest::newRow("unknown kind") << std::string("ch9329,usb");
    QTest::newRow("empty item") << std::string("ch9329,,uartbridge");
    QTest::newRow("unknown option") << std::string("ch9329:variant3");
    QTest::newRow("serial on ch9329") << std::string("ch9329:serial=1");
    QTest::newRow("bad number") << std::string("uartbridge:baud=96OO");
    QTest::newRow("mode out of range") << std::string("ch9329:mode=26");
    QTest::newRow("mode of the other variant") << std::string("ch9329:variant1:mode=24");
    QTest::newRow("input not a number") << std::string("ch9329:input=1,5");
    QTest::newRow("input not finite") << std::string("ch9329:input=1e999");
    QTest::newRow("input with trailing text") << std::string("ch9329:input=12V");
    QTest::newRow("pull after no poll") << std::string("ch9329:pullafter=0");
    QTest::newRow("script step without count before the last") << std::string("ch9329:script=4/3*2");
    QTest::newRow("script ramp without count") << std::string("ch9329:script=4..3");
    QTest::newRow("script count zero") << std::string("ch9329:script=4*0");
    QTest::newRow("script not a number") << std::string("ch9329:script=4V*2");
    QTest::newRow("script empty step") << std::string("ch9329:script=4*2//3");
    QTest::newRow("negative replug") << std::string("ch9329:pullafter=2:replugafter=-5");
}

void TestCables::badCableListsPlugNothing()
{
    QFETCH(std::string, list);
    std::string error;
    QVERIFY(sim::plugCables(list, &error).empty());
    QVERIFY(!error.empty());
    QCOMPARE(sim_plug_cables(list.c_str()), -1);
    QVERIFY(devicebus::presentDevices().empty());
}

void TestCables::processCablesFromTheCExport()
{
    QCOMPARE(sim_plug_cables("uartbridge:variant2:serial=:mode=24:baud=19200,1x"), -1);
    QCOMPARE(sim_plug_cables("uartbridge:variant2:serial=:mode=24:baud=19200,ch9329"), 2);
    QCOMPARE(sim_plug_cables("1"), 1);
    QCOMPARE(sim_plug_cables(nullptr), -1);
    const auto cables = sim::processCables();
    QCOMPARE(int(cables.size()), 3);
    QCOMPARE(cables[0]->meter()->variant(), sim::Variant::Second);
    QCOMPARE(int(cables[0]->meter()->state().function), 24);
    QVERIFY(cables[0]->profile().serialNumber.empty());
    QCOMPARE(cables[0]->uartBridge()->uartConfig().baudRate, 19200u);
    QCOMPARE(cables[2]->bridge(), sim::Bridge::Ch9329);
    QCOMPARE(devicebus::presentDevices().size(), size_t(3));
    sim::unplugProcessCables();
    QVERIFY(devicebus::presentDevices().empty());
}

void TestCables::cableListSetsTheMeter()
{
    std::string error;
    const auto cables = sim::plugCables(
        "ch9329:fast:mode=6:input=12340:steady,uartbridge:lowbattery:overload:silent", &error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(cables.size(), size_t(2));
    sim::Meter* steady = cables[0]->meter();
    QCOMPARE(steady->input(sim::mode::RES), 12340.0);
    const Bytes first = steady->measurementFrame();
    QCOMPARE(first, steady->measurementFrame()); // no drift: the same frame every time
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(first.data()) + 5, 7), QByteArray(" 12.34 "));

    const sim::Meter::State faulty = cables[1]->meter()->state();
    QVERIFY(faulty.lowBattery);
    QVERIFY(QByteArray::fromStdString(faulty.display).contains("O.L"));
    QVERIFY(cables[1]->meter()->receive(kPoll.data(), kPoll.size()).empty()); // silent
}

// A scripted signal from the list: held, ramped, then kept, one value per poll.
void TestCables::cableListScriptsTheInput()
{
    std::string error;
    const auto cables = sim::plugCables("ch9329:fast:steady:script=4.2*2/4.2..3.0*3/-1.5", &error);
    QVERIFY2(error.empty(), error.c_str());
    sim::Meter* m = cables.at(0)->meter();
    QStringList shown;
    for (int i = 0; i < 8; ++i) {
        const Bytes f = m->measurementFrame();
        shown << QString::fromLatin1(reinterpret_cast<const char*>(f.data()) + 5, 7).trimmed();
    }
    QCOMPARE(shown, (QStringList{"4.200", "4.200", "4.200", "3.600", "3.000", "-1.500", "-1.500", "-1.500"}));
}

void TestCables::cableListPullsAndReplugs()
{
    std::string listError;
    const auto cables = sim::plugCables("ch9329:fast:pullafter=2:replugafter=50", &listError);
    QVERIFY2(listError.empty(), listError.c_str());
    const auto cable = cables.at(0);
    const std::u16string path = cable->interfacePath();
    {
        HidPort port(path);
        QVERIFY(port.ok());
        QVERIFY(port.write(dataReport(kPoll)));
        QCOMPARE(payload(port.read(1000)).size(), size_t(19));
        QVERIFY(cable->plugged());
        // The pull follows the meter's second answer on the clock thread: it may come before
        // this write completes, and before the answer is read. Then reads fail, since a handle
        // of the pulled device stays dead after the replug.
        port.write(dataReport(kPoll));
        DWORD error = 0;
        for (int i = 0; i < 3 && error != ERROR_DEVICE_NOT_CONNECTED; ++i)
            port.read(2000, &error);
        QCOMPARE(error, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    }
    QTRY_VERIFY_WITH_TIMEOUT(cable->plugged(), 5000);
    QCOMPARE(cable->interfacePath(), path);
    // Once only: the cable stays in however many polls follow.
    HidPort again(path);
    QVERIFY(again.ok());
    for (int i = 0; i < 3; ++i) {
        QVERIFY(again.write(dataReport(kPoll)));
        QCOMPARE(payload(again.read(1000)).size(), size_t(19));
    }
    QVERIFY(cable->plugged());
    QCOMPARE(cable->meter()->pollsAnswered(), uint64_t(5));
}

// Two hosts poll their cables while the meters are changed from a third thread and one cable is
// pulled in the middle: no report is lost or mixed up between cables, and nothing races.
void TestCables::concurrentTrafficAndUnplug()
{
    auto a = fastCable();
    sim::CableOptions second;
    second.variant = sim::Variant::Second;
    auto b = sim::plugCable(second);
    std::atomic<bool> stop{false};
    std::atomic<int> answeredA{0}, answeredB{0};
    auto host = [](std::u16string path, std::atomic<int>* answered, int rounds) {
        HidPort port(path);
        for (int i = 0; i < rounds; ++i) {
            if (!port.write(dataReport(kPoll)))
                return;
            Bytes got;
            while (got.size() < 19) {
                const Bytes r = port.read(1000);
                if (r.empty())
                    return;
                const Bytes p = payload(r);
                got.insert(got.end(), p.begin(), p.end());
            }
            unsigned sum = 0;
            for (size_t k = 0; k < 17; ++k)
                sum += got[k];
            if (got.size() == 19 && got[0] == 0xAB && (sum & 0xFFFF) == unsigned(got[17] << 8 | got[18]))
                ++*answered;
        }
    };
    std::thread fiddler([&] {
        for (int i = 0; !stop; ++i) {
            a->meter()->setInput(sim::mode::DCV, i % 7);
            b->meter()->press(sim::cmd::Light);
            std::this_thread::yield();
        }
    });
    std::thread ta(host, a->interfacePath(), &answeredA, 200);
    std::thread tb(host, b->interfacePath(), &answeredB, 1000);
    ta.join();
    b->unplugAfter(std::chrono::milliseconds(5));
    tb.join();
    stop = true;
    fiddler.join();
    QCOMPARE(answeredA.load(), 200);
    QVERIFY(answeredB.load() < 1000); // it was pulled mid-traffic
    QVERIFY(!b->plugged());
}

QTEST_APPLESS_MAIN(TestCables)
#include "tst_cables.moc"
