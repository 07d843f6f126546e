// SPDX-License-Identifier: MIT
// The HID-to-UART bridge cable, driven through the SLABHIDtoUART library.
#pragma once

#include <atomic>

#include "hiddevice.h"

class Uartbridge : public HIDDevice
{
    Q_OBJECT
public:
    Uartbridge(quint16 vid, quint16 pid, QObject* parent = nullptr);
    ~Uartbridge() override;

    QList<HIDDeviceInfo> enumerateDevices() override;
    bool init() override;
    bool open(const HIDDeviceInfo& info) override;
    bool write(const byte* data, int len) override;
    void close() override;
    bool configure(unsigned baud, unsigned readTimeout, unsigned writeTimeout) override;
    void readOnce() override;

private:
    std::atomic<void*> handle; // HID_UART_DEVICE; null while closed
};
