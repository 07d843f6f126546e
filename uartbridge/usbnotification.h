// SPDX-License-Identifier: MIT
// A hidden native window registered for HID device-interface notifications; reports
// arrivals, the removal of its owner's open bridge, and lists the bridges again.
#pragma once

#include <QPointer>
#include <QWidget>

#include "winapi.h"

class Uartbridge;

class USBNotification : public QWidget
{
    Q_OBJECT
public:
    explicit USBNotification(Uartbridge* owner);
    ~USBNotification() override;

    // Unregisters and forgets the owner: no message reaches it from now on.
    void detach();
    // True while a device-change message is being handled.
    bool handling() const { return depth > 0; }

signals:
    void removed();
    void arrival();

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    HDEVNOTIFY notification = nullptr;
    QPointer<Uartbridge> owner; // not owned
    int depth = 0;
};
