// SPDX-License-Identifier: MIT
// The open/closed state of a serial device and its three signals; write stays abstract.
#pragma once

#include <QByteArray>
#include <QObject>

#include "iuartbridge.h"

class SerialDevice : public QObject, public ISerialDevice
{
    Q_OBJECT
    Q_INTERFACES(ISerialDevice)
public:
    explicit SerialDevice(QObject* parent = nullptr);
    ~SerialDevice() override;

    QObject* object() override;
    bool open() override;
    void close() override;
    bool isOpen() override;

signals:
    void opened();
    void closed();
    void read(QByteArray data);

protected:
    // Drops the open state without a closed() signal (destruction).
    void forgetOpen() { m_open = false; }

private:
    bool m_open = false;
};
