// SPDX-License-Identifier: MIT
// The plug-in's root object: one HID-to-UART bridge offered as a serial device, driven
// through the bridge library loaded at run time. Its plug-in exports are in plugin.cpp.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "hidtouartlibrary.h"
#include "iuartbridge.h"
#include "serialdevice.h"

class ReadThread;
class USBNotification;

class Uartbridge : public SerialDevice, public IUartbridge
{
    Q_OBJECT
    Q_INTERFACES(IUartbridge ISerialDevice)
public:
    static constexpr quint16 BridgeVid = 0x10C4;
    static constexpr quint16 BridgePid = 0xEA80;
    static constexpr unsigned long StopWait = 3000; // ms close() waits for the reader

    explicit Uartbridge(QObject* parent = nullptr);
    ~Uartbridge() override;

    // IUartbridge
    void setLibrary(const QString& fileName) override;
    void setBaudRate(const quint32& baud) override;
    bool refresh() override;
    int deviceCount() override;
    QList<USB*> devices() override;
    void selectDevice(USB* device) override;

    // ISerialDevice
    bool open() override;
    void close() override;
    int write(const QByteArray& data) override;

    virtual bool connectSignal(const char* signal, const QObject* receiver, const char* method, bool connect);
    Q_INVOKABLE virtual void readData();

    // True while the bridge at this interface path (any letter case) is the open one.
    bool isOpenDevicePath(const QString& name);

signals:
    void usbRefreshed(int usbcnt);
    void removed();
    void arrival();

public slots:
    void slotUsbRemoved();
    void slotUsbArrival();

private:
    void stopReader();
    void dropNotifier();

    ReadThread* reader = nullptr;             // exists while a bridge is open
    QList<QPointer<ReadThread>> lateReaders;  // readers that outlived close()'s wait
    QString libraryFile;
    hidtouart::Device handle = nullptr;
    QList<USB*> usbList;                      // owned
    USB* selected = nullptr;                  // always one of usbList, or none
    QByteArray lastData;
    USBNotification* notifier = nullptr;      // owned
    quint32 baudRate = 9600;
    quint8 uartFormat[4] = {3, 0, 0, 0};      // eight data bits, no parity, one stop bit, no flow control
    hidtouart::Library lib;
};
