// SPDX-License-Identifier: MIT
// Hot-plug detection: a hidden native window registered for device-interface notifications.
#pragma once

#include <QList>
#include <QObject>
#include <QWindow>

#include "linkpicker.h"
#include "winapi.h"

// Never shown; exists for its native window handle, which receives WM_DEVICECHANGE.
class RegistrationWidget : public QWindow
{
    Q_OBJECT
public:
    RegistrationWidget();

signals:
    void deviceChanged(WPARAM wParam, LPARAM lParam);

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
};

class USBPNPDetector : public QObject
{
    Q_OBJECT
public:
    USBPNPDetector(const GUID* guids, int count, QObject* parent = nullptr);
    ~USBPNPDetector() override;

    // Test access: how many interface classes are registered.
    int registrationCount() const { return notifications.size(); }

signals:
    void deviceDiscovered(HIDDeviceInfo info);
    void deviceRemoved(HIDDeviceInfo info);

private slots:
    LRESULT onDeviceChanged(WPARAM wParam, LPARAM lParam);

private:
    RegistrationWidget* widget;
    QList<HDEVNOTIFY> notifications;
    GUID* guids;
    int guidCount;
};
