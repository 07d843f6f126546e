// SPDX-License-Identifier: MIT
// The device records crossing the library boundary, and their meta-type registrations.
#include <QMetaType>
#include <QThread>
#include <QtTest>

#include "linkpicker.h"

namespace {

class Sender : public QObject
{
    Q_OBJECT
signals:
    void record(const HIDDeviceInfo& info);
};

HIDDeviceInfo everyFieldSet()
{
    HIDDeviceInfo info;
    info.path = "\\\\?\\HID#VID_10C4&PID_EA80#7&2B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
    info.description = "description";
    info.hardwareId = "HID\\VID_10C4&PID_EA80";
    info.deviceObjectName = "\\Device\\00000042";
    info.manufacturer = "manufacturer";
    info.product = "product";
    info.serialNumber = "serial";
    info.indexedString = "indexed";
    info.enumeratorName = "HID";
    info.vid = 0x10C4;
    info.pid = 0xEA80;
    info.featureReportLength = 64;
    info.model = ModelUartbridge;
    return info;
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void registeredBySelector();
    void defaults();
    void queuedRecordArrivesWhole();
};

void TestRecords::registeredBySelector()
{
    // Nothing has named the type yet in this process; constructing the selector does.
    QCOMPARE(QMetaType::type("HIDDeviceInfo&"), int(QMetaType::UnknownType));
    Linkpicker link;
    const int id = QMetaType::type("HIDDeviceInfo");
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(QMetaType::type("HIDDeviceInfo&"), id);
    QCOMPARE(qMetaTypeId<HIDDeviceInfo>(), id);
}

void TestRecords::defaults()
{
    QCOMPARE(int(ModelCh9329), 0);
    QCOMPARE(int(ModelUartbridge), 1);
    QCOMPARE(sizeof(DeviceModel), size_t(4));
    QCOMPARE(sizeof(byte), size_t(1));
    QVERIFY(byte(255) > 0);
    const HIDDeviceInfo info;
    for (const QString& s : {info.path, info.description, info.hardwareId, info.deviceObjectName, info.manufacturer,
                             info.product, info.serialNumber, info.indexedString, info.enumeratorName})
        QVERIFY(s.isEmpty());
    QCOMPARE(info.vid, quint16(0));
    QCOMPARE(info.pid, quint16(0));
    QCOMPARE(info.featureReportLength, quint16(0));
    QCOMPARE(info.model, ModelCh9329);
}

void TestRecords::queuedRecordArrivesWhole()
{
    Linkpicker link;
    QThread thread;
    Sender sender;
    sender.moveToThread(&thread);
    HIDDeviceInfo got;
    QThread* receivedOn = nullptr;
    connect(&sender, &Sender::record, this, [&](const HIDDeviceInfo& info) {
        got = info;
        receivedOn = QThread::currentThread();
    });
    // By name too, as the program's string-based connections do.
    int byName = 0;
    QVERIFY(connect(&sender, SIGNAL(record(HIDDeviceInfo)), &link, SIGNAL(deviceDiscovered(HIDDeviceInfo))));
    connect(&link, &Linkpicker::deviceDiscovered, this, [&](const HIDDeviceInfo& info) {
        if (info.path == everyFieldSet().path)
            ++byName;
    });
    thread.start();
    QMetaObject::invokeMethod(&sender, [&sender]() { emit sender.record(everyFieldSet()); });
    QTRY_COMPARE_WITH_TIMEOUT(byName, 1, 2000);
    thread.quit();
    thread.wait();

    const HIDDeviceInfo want = everyFieldSet();
    QCOMPARE(receivedOn, QThread::currentThread());
    QCOMPARE(got.path, want.path);
    QCOMPARE(got.description, want.description);
    QCOMPARE(got.hardwareId, want.hardwareId);
    QCOMPARE(got.deviceObjectName, want.deviceObjectName);
    QCOMPARE(got.manufacturer, want.manufacturer);
    QCOMPARE(got.product, want.product);
    QCOMPARE(got.serialNumber, want.serialNumber);
    QCOMPARE(got.indexedString, want.indexedString);
    QCOMPARE(got.enumeratorName, want.enumeratorName);
    QCOMPARE(got.vid, want.vid);
    QCOMPARE(got.pid, want.pid);
    QCOMPARE(got.featureReportLength, want.featureReportLength);
    QCOMPARE(got.model, want.model);
}

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
