// SPDX-License-Identifier: MIT
// Tells of HID interfaces that arrive or leave, through the system's device-interface
// notifications to a hidden window: the logger learns of a pulled or returning cable the
// moment it happens, with no polling.
#pragma once

#include <QObject>
#include <QWindow>

#include "winapi.h"

namespace cli {

class DeviceWatch : public QWindow
{
    Q_OBJECT
public:
    DeviceWatch();
    ~DeviceWatch() override;
    bool registered() const { return m_notification != nullptr; }

signals:
    // The interface path, upper-cased; queued, so receivers may open and close devices.
    void arrived(const QString& path);
    void removed(const QString& path);

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    HDEVNOTIFY m_notification = nullptr;
};

} // namespace cli
