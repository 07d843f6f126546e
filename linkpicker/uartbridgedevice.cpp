// SPDX-License-Identifier: MIT
#include "uartbridgedevice.h"

#include "SLABHIDtoUART.h"

Uartbridge::Uartbridge(quint16 vendorId, quint16 productId, QObject* parent)
    : HIDDevice(vendorId, productId, parent)
    , handle(nullptr)
{
}

Uartbridge::~Uartbridge() = default;

QList<HIDDeviceInfo> Uartbridge::enumerateDevices()
{
    QList<HIDDeviceInfo> devices = HIDDevice::enumerateDevices();
    for (HIDDeviceInfo& device : devices)
        device.model = ModelUartbridge;
    return devices;
}

bool Uartbridge::init()
{
    return true;
}

bool Uartbridge::open(const HIDDeviceInfo& device)
{
    if (openFlag.load())
        return false;
    DWORD count = 0;
    if (HidUart_GetNumDevices(&count, vid, pid) != HID_UART_SUCCESS || count == 0)
        return false;
    HID_UART_DEVICE openedHandle = nullptr;
    for (DWORD index = 0; index < count; ++index) {
        char path[HID_UART_DEVICE_STRLEN] = {};
        if (HidUart_GetString(index, vid, pid, path, HID_UART_GET_PATH_STR) != HID_UART_SUCCESS)
            continue;
        path[sizeof(path) - 1] = '\0';
        if (QString::fromLocal8Bit(path).toUpper() != device.path)
            continue;
        HID_UART_DEVICE candidate = nullptr;
        if (HidUart_Open(&candidate, index, vid, pid) == HID_UART_SUCCESS) {
            openedHandle = candidate;
            break;
        }
    }
    if (!openedHandle)
        return false;
    handle.store(openedHandle);
    HIDDevice::open(device);
    if (!configure(baudrate.load(), readTimeout.load(), writeTimeout.load())) {
        HidUart_CancelIo(openedHandle);
        HidUart_Close(openedHandle);
        handle.store(nullptr);
        HIDDevice::close();
        return false;
    }
    openFlag.store(true);
    emit opened();
    return true;
}

bool Uartbridge::configure(unsigned baud, unsigned readMs, unsigned writeMs)
{
    HID_UART_DEVICE h = handle.load();
    if (!h)
        return false;
    DWORD currentBaud = 0;
    BYTE dataBits = 0;
    BYTE parity = 0;
    BYTE stopBits = 0;
    BYTE flowControl = 0;
    if (HidUart_GetUartConfig(h, &currentBaud, &dataBits, &parity, &stopBits, &flowControl) != HID_UART_SUCCESS)
        return false;
    // Only the baud rate changes; the bridge keeps its framing and flow control.
    if (HidUart_SetUartConfig(h, baud, dataBits, parity, stopBits, flowControl) != HID_UART_SUCCESS)
        return false;
    return HidUart_SetTimeouts(h, readMs, writeMs) == HID_UART_SUCCESS;
}

void Uartbridge::readOnce()
{
    if (!openFlag.load())
        return;
    BYTE area[1024];
    DWORD received = 0;
    HID_UART_STATUS status = HID_UART_INVALID_HANDLE;
    {
        std::shared_lock<std::shared_mutex> locker(handleLock);
        HID_UART_DEVICE h = handle.load();
        if (!h)
            return;
        status = HidUart_Read(h, area, sizeof(area), &received);
    }
    if (status != HID_UART_SUCCESS && status != HID_UART_READ_TIMED_OUT) {
        pauseAfterFailure();
        return;
    }
    if (received > 0)
        deliver(area, static_cast<int>(received > sizeof(area) ? sizeof(area) : received));
}

bool Uartbridge::write(const byte* data, int len)
{
    if (!openFlag.load() || len < 0 || (len > 0 && !data))
        return false;
    std::shared_lock<std::shared_mutex> locker(handleLock);
    HID_UART_DEVICE h = handle.load();
    if (!h)
        return false;
    DWORD written = 0;
    // The library's signature takes a non-const buffer; it does not write to it.
    return HidUart_Write(h, const_cast<BYTE*>(data), static_cast<DWORD>(len), &written) == HID_UART_SUCCESS;
}

void Uartbridge::close()
{
    {
        std::unique_lock<std::shared_mutex> locker(handleLock);
        if (!openFlag.load())
            return;
        HIDDevice::close();
        HID_UART_DEVICE h = handle.exchange(nullptr);
        if (h) {
            HidUart_CancelIo(h);
            HidUart_Close(h);
        }
        openFlag.store(false);
    }
    emit closed();
}
