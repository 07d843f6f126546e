// SPDX-License-Identifier: MIT
#include "serialdevice.h"

SerialDevice::SerialDevice(QObject* parent)
    : QObject(parent)
{
}

SerialDevice::~SerialDevice() = default;

QObject* SerialDevice::object()
{
    return this;
}

bool SerialDevice::open()
{
    if (!m_open) {
        m_open = true;
        emit opened();
    }
    return true;
}

void SerialDevice::close()
{
    if (m_open) {
        m_open = false;
        emit closed();
    }
}

bool SerialDevice::isOpen()
{
    return m_open;
}
