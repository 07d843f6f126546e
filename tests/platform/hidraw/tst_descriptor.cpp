// SPDX-License-Identifier: MIT
// The report-descriptor parser: lengths as Windows reports them, and descriptors it refuses.
#include <QtTest>

#include <vector>

#include "reportdescriptor.h"

using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes hex(const char* text)
{
    const QByteArray b = QByteArray::fromHex(text);
    return Bytes(b.begin(), b.end());
}

// A HID-to-UART bridge shaped descriptor: data reports 1..63 whose ID is their byte count, in
// and out, and feature reports of their own sizes.
Bytes bridgeLike()
{
    Bytes d = hex("0600ff0901a101");
    for (int id = 1; id <= 63; ++id) {
        const Bytes r = {0x85, uint8_t(id), 0x95, uint8_t(id), 0x75, 0x08, 0x26, 0xFF, 0x00, 0x15, 0x00,
                         0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02};
        d.insert(d.end(), r.begin(), r.end());
    }
    const Bytes features = hex("854195010901b102" "854295120901b102" "8550953f0901b102");
    d.insert(d.end(), features.begin(), features.end());
    d.push_back(0xC0);
    return d;
}

// A collection as one line: "page:usage in/out/feature lengths, then each report ID's bytes".
QString render(const hidraw::CollectionSummary& c)
{
    QString text = QString::asprintf("%04X:%02X %d/%d/%d", c.usagePage, c.usage, c.inputLength, c.outputLength,
                                     c.featureLength);
    const std::pair<const char*, const std::map<uint8_t, uint16_t>*> kinds[] = {
        {"in", &c.inputBytes}, {"out", &c.outputBytes}, {"feature", &c.featureBytes}};
    for (const auto& kind : kinds)
        for (const auto& report : *kind.second)
            text += QString::asprintf(" %s%u=%u", kind.first, report.first, report.second);
    return text;
}

} // namespace

class TestDescriptor : public QObject
{
    Q_OBJECT
private slots:
    void lengths_data();
    void lengths();
    void collections_data();
    void collections();
    void refused_data();
    void refused();
};

void TestDescriptor::lengths_data()
{
    QTest::addColumn<Bytes>("descriptor");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("feature");
    QTest::addColumn<int>("usagePage");
    QTest::addColumn<int>("usage");
    QTest::addColumn<bool>("numbered");

    // Vendor page, 64 bytes each way and a 64-byte feature, no IDs: the CH9329's shape.
    QTest::newRow("ch9329") << hex("0600ff0901a101" "0901150026ff00750895408102"
                                   "0901150026ff00750895409102" "0901150026ff0075089540b102" "c0")
                            << 65 << 65 << 65 << 0xFF00 << 0x01 << false;
    QTest::newRow("bridge") << bridgeLike() << 64 << 64 << 64 << 0xFF00 << 0x01 << true;
    // Boot keyboard: 8 bits of modifiers, a constant byte, 6 keys in; 5+3 bits of LEDs out.
    QTest::newRow("keyboard") << hex("05010906a101050719e029e71500250175019508810295017508810195057501"
                                     "05081901290591029501750391019506750815002565050719002965810" "0c0")
                              << 9 << 2 << 0 << 0x01 << 0x06 << false;
    // Bits add up across items and round up to whole bytes per report.
    QTest::newRow("bits round up") << hex("05010902a101" "750395018102" "750595018102" "750195018102" "c0")
                                   << 3 << 0 << 0 << 0x01 << 0x02 << false;
    // The largest report of each kind wins, per ID; two input reports of 2 and 7 bytes.
    QTest::newRow("largest per id") << hex("0600ff0901a101" "8501750895028102" "8502750895078102" "8501750895039102" "c0")
                                    << 8 << 4 << 0 << 0xFF00 << 0x01 << true;
    // Push/Pop restore size, count and ID: the pushed 16 bits are not counted under ID 2.
    QTest::newRow("push pop") << hex("0600ff0901a101" "85017508950aa4" "850275109501" "8102" "b4" "8102" "c0")
                              << 11 << 0 << 0 << 0xFF00 << 0x01 << true;
    // A four-byte usage names its page; the first top-level collection gives the usage.
    QTest::newRow("extended usage") << hex("0b0100a0ffa101750895018102c0" "05010906a101c0")
                                    << 2 << 0 << 0 << 0xFFA0 << 0x01 << false;
    // A long item is skipped whole.
    QTest::newRow("long item") << hex("0600ff0901a101" "fe0310aabbcc" "750895048102c0")
                               << 5 << 0 << 0 << 0xFF00 << 0x01 << false;
}

void TestDescriptor::lengths()
{
    QFETCH(Bytes, descriptor);
    hidraw::ReportSummary s;
    QVERIFY(hidraw::parseReportDescriptor(descriptor.data(), descriptor.size(), &s));
    QTEST(int(s.inputLength), "input");
    QTEST(int(s.outputLength), "output");
    QTEST(int(s.featureLength), "feature");
    QTEST(int(s.usagePage), "usagePage");
    QTEST(int(s.usage), "usage");
    QTEST(s.numbered, "numbered");
}

void TestDescriptor::collections_data()
{
    QTest::addColumn<Bytes>("descriptor");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ch9329") << hex("0600ff0901a101" "0901150026ff00750895408102"
                                   "0901150026ff00750895409102" "0901150026ff0075089540b102" "c0")
                            << QStringList{"FF00:01 65/65/65 in0=64 out0=64 feature0=64"};
    // Each report keeps its own size: the bridge's 9-byte report is 9 bytes, not the largest.
    QTest::newRow("sizes per id") << hex("0600ff0901a101" "8501750895408102" "8501750895409102"
                                         "85507508950909b1b102" "854175089501b102" "c0")
                                  << QStringList{"FF00:01 65/65/10 in1=64 out1=64 feature65=1 feature80=9"};
    // Two top-level collections: two interfaces, each with its own usage and lengths.
    QTest::newRow("two collections")
        << hex("0600ff0901a101" "8501750895088102" "8501750895089102" "850375089509b102" "c0"
               "05010906a101" "8502750895088102" "c0")
        << QStringList{"FF00:01 9/9/10 in1=8 out1=8 feature3=9", "0001:06 9/0/0 in2=8"};
    // Nested collections belong to their top-level one; a report outside every collection to none.
    QTest::newRow("nested and outside")
        << hex("0600ff0901a101" "a102" "8501750895048102" "c0" "c0" "8507750895208102")
        << QStringList{"FF00:01 5/0/0 in1=4"};
}

void TestDescriptor::collections()
{
    QFETCH(Bytes, descriptor);
    QFETCH(QStringList, expected);
    hidraw::ReportSummary s;
    QVERIFY(hidraw::parseReportDescriptor(descriptor.data(), descriptor.size(), &s));
    QStringList found;
    for (const hidraw::CollectionSummary& c : s.collections)
        found << render(c);
    QCOMPARE(found, expected);
}

void TestDescriptor::refused_data()
{
    QTest::addColumn<Bytes>("descriptor");
    QTest::newRow("empty") << Bytes();
    QTest::newRow("no collection") << hex("0600ff750895408102");
    QTest::newRow("cut item") << hex("0600ff0901a10175089540810");
    QTest::newRow("cut two-byte item") << hex("0600ff0901a101c006");
    QTest::newRow("open collection") << hex("0600ff0901a101750895408102");
    QTest::newRow("end without collection") << hex("0600ff0901a101c0c0");
    QTest::newRow("pop without push") << hex("0600ff0901a101b4c0");
    QTest::newRow("cut long item") << hex("0600ff0901a101fe0510aabbc0");
    // 65535 bytes of report plus the ID byte do not fit the USHORT lengths.
    QTest::newRow("too long") << hex("0600ff0901a101" "7508" "97ffff0000" "8102c0");
    QTest::newRow("report id above 255") << hex("0600ff0901a101" "860001" "750895018102c0");
    QTest::newRow("overflowing count") << hex("0600ff0901a101" "77ffffffff" "97ffffffff" "8102c0");
}

void TestDescriptor::refused()
{
    QFETCH(Bytes, descriptor);
    hidraw::ReportSummary s;
    s.inputLength = 7;
    QVERIFY(!hidraw::parseReportDescriptor(descriptor.data(), descriptor.size(), &s));
    QCOMPARE(int(s.inputLength), 0); // nothing half-filled is left behind
}

QTEST_APPLESS_MAIN(TestDescriptor)
#include "tst_descriptor.moc"
