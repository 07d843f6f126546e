// SPDX-License-Identifier: MIT
#include "hiddevice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <cstring>

#include "enumerator.h"
#include "usbpnpdetector.h"

namespace {
// The read loop's comings and goings. Off by default, as every close would print one;
// QT_LOGGING_RULES="meterview.link.debug=true" turns it on.
Q_LOGGING_CATEGORY(linkLog, "meterview.link", QtInfoMsg)
} // namespace

HIDDevice::HIDDevice(quint16 vendorId, quint16 productId, QObject* parent)
    : QObject(parent)
    , vid(vendorId)
    , pid(productId)
    , openFlag(false)
    , reading(false)
    , detector(nullptr)
    , readBuffer{}
    , readLength(0)
    , stopFlag(true)
    , baudrate(9600)
    , readTimeout(100)
    , writeTimeout(100)
{
    // The detector's records reach this object queued once it lives on its worker thread.
    qRegisterMetaType<HIDDeviceInfo>("HIDDeviceInfo");
    detector = new USBPNPDetector(&hidInterfaceClassGuid, 1, nullptr);
    connect(detector, &USBPNPDetector::deviceDiscovered, this, &HIDDevice::slotDeviceDiscovered);
    connect(detector, &USBPNPDetector::deviceRemoved, this, &HIDDevice::slotDeviceRemoved);
}

HIDDevice::~HIDDevice()
{
    delete detector;
}

QList<HIDDeviceInfo> HIDDevice::enumerateDevices()
{
    QList<HIDDeviceInfo> kept;
    const QList<HIDDeviceInfo> all = Enumerator::enumerate(&hidInterfaceClassGuid, 1);
    for (const HIDDeviceInfo& entry : all)
        if (acceptsDevice(entry))
            kept.append(entry);
    return kept;
}

bool HIDDevice::open(const HIDDeviceInfo& device)
{
    std::lock_guard<std::mutex> locker(infoMutex);
    info = device;
    return true;
}

void HIDDevice::requestRead()
{
    QMutexLocker locker(&stopMutex);
    stopFlag = false;
}

void HIDDevice::stopRead()
{
    QMutexLocker locker(&stopMutex);
    stopFlag = true;
    stopCondition.wakeAll();
}

void HIDDevice::close()
{
    std::lock_guard<std::mutex> locker(infoMutex);
    info = HIDDeviceInfo();
}

bool HIDDevice::matchesVidPid(HIDDeviceInfo device)
{
    return device.vid == vid && device.pid == pid;
}

bool HIDDevice::acceptsDevice(HIDDeviceInfo device)
{
    return matchesVidPid(device);
}

bool HIDDevice::isSameDevice(HIDDeviceInfo device)
{
    std::lock_guard<std::mutex> locker(infoMutex);
    return device.path == info.path;
}

HIDDeviceInfo HIDDevice::activeInfo() const
{
    std::lock_guard<std::mutex> locker(infoMutex);
    return info;
}

bool HIDDevice::stopRequested()
{
    QMutexLocker locker(&stopMutex);
    return stopFlag;
}

void HIDDevice::doRead()
{
    if (!openFlag.load() || reading.load())
        return;
    reading.store(true);
    // stopFlag was cleared by requestRead when the loop was asked for: clearing it here
    // would lose a stopRead that came before this slot got to run.
    while (!stopRequested())
        readOnce();
    // Arrivals and removals queued while the loop ran are acted on now, before the thread's
    // event loop is told to quit and would drop them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    reading.store(false);
    qCDebug(linkLog) << "HIDDevice::doRead" << " finished.";
}

void HIDDevice::slotDeviceDiscovered(HIDDeviceInfo device)
{
    if (acceptsDevice(device))
        emit deviceDiscovered(device);
}

void HIDDevice::slotDeviceRemoved(HIDDeviceInfo device)
{
    if (!matchesVidPid(device))
        return;
    if (openFlag.load() && isSameDevice(device))
        close();
    emit deviceRemoved(device);
}

void HIDDevice::deliver(const byte* data, int n)
{
    if (n <= 0)
        return;
    if (n > static_cast<int>(sizeof(readBuffer)))
        n = static_cast<int>(sizeof(readBuffer));
    std::memcpy(readBuffer, data, static_cast<size_t>(n));
    readLength = n;
    emit readyRead(readBuffer, n);
}

void HIDDevice::pauseAfterFailure()
{
    const unsigned timeout = readTimeout.load();
    const unsigned limit = timeout == 0 ? 10u : (timeout > 1000u ? 1000u : timeout);
    QMutexLocker locker(&stopMutex);
    if (!stopFlag)
        stopCondition.wait(&stopMutex, limit);
}
