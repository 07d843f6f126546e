// SPDX-License-Identifier: MIT
#include "hidcontroller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>

#include "ch9329.h"
#include "hiddevice.h"
#include "threadjoin.h"
#include "uartbridgedevice.h"

HIDController::HIDController(quint16 vendorId, quint16 productId, QObject* parent)
    : QObject(parent)
    , device(nullptr)
    , thread(nullptr)
    , vid(vendorId)
    , pid(productId)
{
}

HIDController::~HIDController()
{
    HIDController::close();
    delete device;
    delete thread;
}

void HIDController::attach(HIDDevice* kindDevice)
{
    device = kindDevice;
    device->init();
    thread = new QThread;
    threadjoin::announceEnd(thread);
    device->moveToThread(thread);

    connect(this, &HIDController::readData, device, &HIDDevice::doRead);
    connect(device, &HIDDevice::opened, this, &HIDController::opened);
    connect(device, &HIDDevice::closed, this, &HIDController::closed);
    connect(device, &HIDDevice::deviceDiscovered, this, &HIDController::deviceDiscovered);
    connect(device, &HIDDevice::deviceRemoved, this, &HIDController::deviceRemoved);
    // The device reuses its readBuffer for the next read at once, so every delivery gets its
    // own copy, which the queued call keeps alive until all receivers have returned.
    connect(
        device, &HIDDevice::readyRead, this,
        [this](const byte* data, int len) {
            const QByteArray bytes(reinterpret_cast<const char*>(data), len);
            QMetaObject::invokeMethod(
                this,
                [this, bytes]() {
                    // Bytes still queued once close() has stopped the loop are dropped: after
                    // Disconnect nothing reaches the driver, not even from inside close().
                    if (device->stopRequested())
                        return;
                    emit readyRead(reinterpret_cast<const byte*>(bytes.constData()), bytes.size());
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

QList<HIDDeviceInfo> HIDController::enumerateDevices()
{
    return device ? device->enumerateDevices() : QList<HIDDeviceInfo>();
}

bool HIDController::open(const HIDDeviceInfo& info)
{
    if (!device || !device->open(info))
        return false;
    thread->start(QThread::InheritPriority);
    startRead();
    return true;
}

void HIDController::close()
{
    if (device)
        device->stopRead();
    if (thread) {
        thread->quit();
        threadjoin::wait(thread);
    }
    // What the worker sent before it ended (closed() and deviceRemoved() of a removal it
    // handled) is delivered now rather than lost with this object; its bytes are dropped.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (device)
        device->close();
}

void HIDController::write(const byte* data, int len)
{
    if (device && device->isOpened())
        device->write(data, len);
}

void HIDController::startRead()
{
    if (device && device->isOpened() && !device->isReading()) {
        device->requestRead();
        emit readData();
    }
}

bool HIDController::isOpened() const
{
    return device && device->isOpened();
}

HIDDeviceInfo HIDController::activeDevice() const
{
    return device ? device->activeInfo() : HIDDeviceInfo();
}

void HIDController::setBaudrate(const unsigned& value)
{
    if (device)
        device->baudrate = value;
}

void HIDController::setReadTimeout(const unsigned& value)
{
    if (device)
        device->readTimeout = value;
}

void HIDController::setWriteTimeout(const unsigned& value)
{
    if (device)
        device->writeTimeout = value;
}

CH9329Controller::CH9329Controller(quint16 vendorId, quint16 productId, QObject* parent)
    : HIDController(vendorId, productId, parent)
{
    attach(new CH9329(vendorId, productId, nullptr));
}

UartbridgeController::UartbridgeController(quint16 vendorId, quint16 productId, QObject* parent)
    : HIDController(vendorId, productId, parent)
{
    attach(new Uartbridge(vendorId, productId, nullptr));
}
