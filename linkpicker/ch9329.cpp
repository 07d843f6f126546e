// SPDX-License-Identifier: MIT
#include "ch9329.h"

#include <cstring>

#include "hidwire.h"

CH9329::CH9329(quint16 vendorId, quint16 productId, QObject* parent)
    : HIDDevice(vendorId, productId, parent)
    , handle(INVALID_HANDLE_VALUE)
{
}

// The controller closes the device before destroying it; listing objects are never opened.
CH9329::~CH9329() = default;

QList<HIDDeviceInfo> CH9329::enumerateDevices()
{
    QList<HIDDeviceInfo> devices = HIDDevice::enumerateDevices();
    for (HIDDeviceInfo& device : devices)
        device.model = ModelCh9329;
    return devices;
}

bool CH9329::init()
{
    return HidwireInt() != FALSE;
}

// Any interface with a 65-byte feature report is taken for a CH9329, whatever its IDs.
bool CH9329::acceptsDevice(HIDDeviceInfo device)
{
    return device.featureReportLength == 65;
}

bool CH9329::open(const HIDDeviceInfo& device)
{
    if (openFlag.load())
        return false;
    const QByteArray path = device.path.toLocal8Bit();
    HANDLE openedHandle = CH9329OpenDevicePath(path.constData());
    if (openedHandle == INVALID_HANDLE_VALUE)
        return false;
    handle.store(openedHandle);
    HIDDevice::open(device);
    configure(baudrate.load(), readTimeout.load(), writeTimeout.load());
    openFlag.store(true);
    emit opened();
    return true;
}

bool CH9329::configure(unsigned baud, unsigned readMs, unsigned writeMs)
{
    HANDLE h = handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    unsigned short inLength = 0;
    unsigned short outLength = 0;
    CH9329GetBufferLen(h, &inLength, &outLength);
    CH9329SetTimeOut(h, readMs, writeMs);

    ChipConfig config;
    std::memset(config.bytes, 0, sizeof(config.bytes));
    // A block that cannot be read is left as the chip holds it.
    if (CH9329GetCFG(h, config.bytes)) {
        config.bytes[6] = static_cast<BYTE>(baud >> 24);
        config.bytes[7] = static_cast<BYTE>(baud >> 16);
        config.bytes[8] = static_cast<BYTE>(baud >> 8);
        config.bytes[9] = static_cast<BYTE>(baud);
        CH9329SetCFG(h, config);
        CH9329GetCFG(h, config.bytes);
    }
    return true;
}

void CH9329::readOnce()
{
    if (!openFlag.load())
        return;
    BYTE area[1024] = {};
    DWORD received = 0;
    BOOL ok = FALSE;
    {
        std::shared_lock<std::shared_mutex> locker(handleLock);
        HANDLE h = handle.load();
        if (h == INVALID_HANDLE_VALUE)
            return;
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (!event) {
            locker.unlock();
            pauseAfterFailure();
            return;
        }
        ok = CH9329ReadData(h, area, &received, event);
        CloseHandle(event);
    }
    if (!ok) {
        pauseAfterFailure();
        return;
    }
    if (received > 0)
        deliver(area, static_cast<int>(received > sizeof(area) ? sizeof(area) : received));
}

bool CH9329::write(const byte* data, int len)
{
    if (!openFlag.load())
        return false;
    std::shared_lock<std::shared_mutex> locker(handleLock);
    HANDLE h = handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const int chunk = static_cast<int>(activeInfo().featureReportLength) - 2;
    if (len > 0 && (chunk <= 0 || !data))
        return false;
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!event)
        return false;
    bool sent = true;
    int offset = 0;
    while (offset < len) {
        const int count = qMin(len - offset, chunk);
        if (!CH9329WriteData(h, data + offset, static_cast<DWORD>(count), event)) {
            sent = false;
            break;
        }
        offset += count;
    }
    CloseHandle(event);
    return sent;
}

void CH9329::close()
{
    {
        std::unique_lock<std::shared_mutex> locker(handleLock);
        if (!openFlag.load())
            return;
        HIDDevice::close();
        HANDLE h = handle.exchange(INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CH9329CloseDevice(h);
        openFlag.store(false);
    }
    emit closed();
}
