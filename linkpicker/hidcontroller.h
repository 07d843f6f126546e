// SPDX-License-Identifier: MIT
// Controllers: each builds one device object, runs its read loop on a worker thread and
// forwards its signals to the thread that created the controller.
#pragma once

#include <QList>
#include <QObject>

#include "linkpicker.h"

class HIDDevice;
class QThread;

class HIDController : public QObject
{
    Q_OBJECT
public:
    HIDController(quint16 vid, quint16 pid, QObject* parent = nullptr);
    ~HIDController() override;

    virtual QList<HIDDeviceInfo> enumerateDevices();
    virtual bool open(const HIDDeviceInfo& info);
    virtual void close();
    virtual void write(const byte* data, int len);
    virtual void startRead();

    bool isOpened() const;
    HIDDeviceInfo activeDevice() const;
    void setBaudrate(const unsigned& value);
    void setReadTimeout(const unsigned& value);
    void setWriteTimeout(const unsigned& value);

    HIDDevice* hidDevice() const { return device; }
    QThread* workerThread() const { return thread; }

signals:
    bool readData();
    void opened();
    void closed();
    void readyRead(const byte* data, int len);
    void deviceDiscovered(HIDDeviceInfo info);
    void deviceRemoved(HIDDeviceInfo info);

protected:
    // Steps of the kind constructors once the device object exists.
    void attach(HIDDevice* kindDevice);

    HIDDevice* device;
    QThread* thread;
    quint16 vid;
    quint16 pid;
};

class CH9329Controller : public HIDController
{
    Q_OBJECT
public:
    CH9329Controller(quint16 vid, quint16 pid, QObject* parent = nullptr);
};

class UartbridgeController : public HIDController
{
    Q_OBJECT
public:
    UartbridgeController(quint16 vid, quint16 pid, QObject* parent = nullptr);
};
