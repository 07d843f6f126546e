// SPDX-License-Identifier: MIT
// The CH9329 cable: the chip's custom HID interface through the Hidwire functions.
#pragma once

#include <atomic>

#include "hiddevice.h"
#include "winapi.h"

class CH9329 : public HIDDevice
{
    Q_OBJECT
public:
    CH9329(quint16 vid, quint16 pid, QObject* parent = nullptr);
    ~CH9329() override;

    QList<HIDDeviceInfo> enumerateDevices() override;
    bool init() override;
    bool open(const HIDDeviceInfo& info) override;
    bool write(const byte* data, int len) override;
    void close() override;
    bool configure(unsigned baud, unsigned readTimeout, unsigned writeTimeout) override;
    void readOnce() override;
    bool acceptsDevice(HIDDeviceInfo info) override;

private:
    std::atomic<HANDLE> handle;
};
