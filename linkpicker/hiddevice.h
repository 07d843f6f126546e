// SPDX-License-Identifier: MIT
// The device base class: an open bridge handle, its read loop and its hot-plug filter.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "linkpicker.h"

class USBPNPDetector;

class HIDDevice : public QObject
{
    Q_OBJECT
public:
    HIDDevice(quint16 vid, quint16 pid, QObject* parent = nullptr);
    ~HIDDevice() override;

    virtual QList<HIDDeviceInfo> enumerateDevices();
    virtual bool init() = 0;
    virtual bool open(const HIDDeviceInfo& info);
    virtual bool write(const byte* data, int len) = 0;
    virtual void stopRead();
    virtual void close();
    virtual bool configure(unsigned baud, unsigned readTimeout, unsigned writeTimeout) = 0;
    virtual void readOnce() = 0;
    virtual bool matchesVidPid(HIDDeviceInfo info);
    virtual bool acceptsDevice(HIDDeviceInfo info);
    virtual bool isSameDevice(HIDDeviceInfo info);

    bool isOpened() const { return openFlag.load(); }
    bool isReading() const { return reading.load(); }
    unsigned getBaudrate() const { return baudrate; }
    unsigned getReadTimeout() const { return readTimeout; }
    unsigned getWriteTimeout() const { return writeTimeout; }
    HIDDeviceInfo activeInfo() const;
    USBPNPDetector* pnpDetector() const { return detector; }

signals:
    void opened();
    void closed();
    // data is readBuffer: valid while the signal is being emitted, reused by the next read.
    void readyRead(const byte* data, int len);
    void deviceDiscovered(HIDDeviceInfo info);
    void deviceRemoved(HIDDeviceInfo info);

public slots:
    void doRead();

private slots:
    void slotDeviceDiscovered(HIDDeviceInfo info);
    void slotDeviceRemoved(HIDDeviceInfo info);

protected:
    // Copies n bytes into readBuffer and emits readyRead.
    void deliver(const byte* data, int n);
    // After a failed read: waits up to one read timeout (stopRead cuts it short), so that a
    // cable that fails at once does not make the loop spin.
    void pauseAfterFailure();
    bool stopRequested();
    // Clears stopFlag before the read loop is requested (HIDController::startRead).
    void requestRead();

    quint16 vid;
    quint16 pid;
    std::atomic<bool> openFlag;  // set by open, cleared by close (GUI, or worker on a removal)
    std::atomic<bool> reading;   // written by the worker around the loop
    USBPNPDetector* detector;
    HIDDeviceInfo info;          // guarded by infoMutex
    mutable std::mutex infoMutex;
    byte readBuffer[1024];       // worker thread only
    qint32 readLength;
    std::atomic<bool> stopFlag;  // written under stopMutex; atomic, as the worker polls it
    QMutex stopMutex;
    QWaitCondition stopCondition; // with stopMutex: wakes a failure pause on stopRead
    // Read side: calls that use the open handle (write, readOnce); write side: close.
    std::shared_mutex handleLock;
    // Set from the GUI thread before open; readTimeout is also read by the worker.
    std::atomic<unsigned> baudrate;
    std::atomic<unsigned> readTimeout;
    std::atomic<unsigned> writeTimeout;

    friend class HIDController;
};
