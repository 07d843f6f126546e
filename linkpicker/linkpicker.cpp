// SPDX-License-Identifier: MIT
#include "linkpicker.h"

#include <QComboBox>
#include <QScopedPointer>

#include "ch9329.h"
#include "dlgdeviceselect.h"
#include "hidcontroller.h"
#include "ui_dlgdeviceselect.h"
#include "uartbridgedevice.h"
#include "winapi.h"

#include <algorithm>

Linkpicker::Linkpicker(QObject* parent)
    : QObject(parent)
    , controller(nullptr)
    , ch9329Vid(0)
    , ch9329Pid(0)
    , uartbridgeVid(0)
    , uartbridgePid(0)
    , baudrate(9600)
    , readTimeout(100)
    , writeTimeout(100)
{
    // Before any connection is made, so that records can travel queued.
    qRegisterMetaType<HIDDeviceInfo>("HIDDeviceInfo");
    qRegisterMetaType<HIDDeviceInfo>("HIDDeviceInfo&");
}

Linkpicker::~Linkpicker()
{
    close();
}

QList<HIDDeviceInfo> Linkpicker::getDeivces(DeviceModel model)
{
    QScopedPointer<HIDDevice> lister;
    switch (model) {
    case ModelCh9329:
        lister.reset(new CH9329(ch9329Vid, ch9329Pid, nullptr));
        break;
    case ModelUartbridge:
        lister.reset(new Uartbridge(uartbridgeVid, uartbridgePid, nullptr));
        break;
    default:
        return QList<HIDDeviceInfo>();
    }
    return lister->enumerateDevices();
}

HIDDeviceInfo Linkpicker::getDevice()
{
    QList<HIDDeviceInfo> ch9329s = getDeivces(ModelCh9329);
    QList<HIDDeviceInfo> bridges = getDeivces(ModelUartbridge);
    if (!excludedPaths.isEmpty()) {
        const auto excluded = [this](const HIDDeviceInfo& device) { return isExcluded(device.path); };
        ch9329s.erase(std::remove_if(ch9329s.begin(), ch9329s.end(), excluded), ch9329s.end());
        bridges.erase(std::remove_if(bridges.begin(), bridges.end(), excluded), bridges.end());
    }

    if (!preferredPath.isEmpty()) {
        for (const HIDDeviceInfo& device : ch9329s + bridges)
            if (device.path.compare(preferredPath, Qt::CaseInsensitive) == 0)
                return device;
        return HIDDeviceInfo();
    }

    const bool both = !ch9329s.isEmpty() && !bridges.isEmpty();
    if (!both && ch9329s.size() <= 1 && bridges.size() <= 1) {
        if (!ch9329s.isEmpty())
            return ch9329s.first();
        if (!bridges.isEmpty())
            return bridges.first();
        return HIDDeviceInfo();
    }

    DlgDeviceSelect dialog(this, nullptr);
    QComboBox* kind = dialog.ui->cbbModel;
    if (both) {
        kind->setEnabled(true);
        kind->setCurrentIndex(ModelCh9329);
    } else if (ch9329s.size() >= 2) {
        kind->setEnabled(false);
        kind->setCurrentIndex(ModelCh9329);
    } else {
        kind->setEnabled(false);
        kind->setCurrentIndex(ModelUartbridge);
    }
    // Fills the device list even when setting the index changed nothing.
    dialog.on_cbbModel_currentIndexChanged(kind->currentIndex());
    if (dialog.exec() != QDialog::Accepted)
        return HIDDeviceInfo();

    // Matched against the lists taken above: a device that appeared since is not opened.
    const QString path = dialog.getSelectedPath();
    for (const HIDDeviceInfo& device : ch9329s)
        if (device.path == path)
            return device;
    for (const HIDDeviceInfo& device : bridges)
        if (device.path == path)
            return device;
    return HIDDeviceInfo();
}

bool Linkpicker::open()
{
    // Reopening over a live connection would leak its worker; the program never asks for it.
    if (controller) {
        if (controller->isOpened())
            return false;
        close();
    }
    const HIDDeviceInfo info = getDevice();
    if (info.path.isEmpty())
        return false;
    lastPath = info.path;

    HIDController* created = nullptr;
    switch (info.model) {
    case ModelCh9329:
        created = new CH9329Controller(ch9329Vid, ch9329Pid, nullptr);
        break;
    case ModelUartbridge:
        created = new UartbridgeController(uartbridgeVid, uartbridgePid, nullptr);
        break;
    }
    if (!created)
        return false;
    created->setBaudrate(baudrate);
    created->setReadTimeout(readTimeout);
    created->setWriteTimeout(writeTimeout);

    connect(created, &HIDController::opened, this, &Linkpicker::opened);
    connect(created, &HIDController::closed, this, &Linkpicker::closed);
    connect(created, &HIDController::deviceDiscovered, this, &Linkpicker::deviceDiscovered);
    connect(created, &HIDController::deviceRemoved, this, &Linkpicker::deviceRemoved);
    connect(created, &HIDController::readyRead, this, &Linkpicker::readyRead);

    controller = created;
    if (!controller->open(info)) {
        controller = nullptr;
        delete created;
        return false;
    }
    return true;
}

void Linkpicker::close()
{
    if (!controller)
        return;
    // Taken first, so that a receiver of closed() that calls close() again finds nothing to do.
    HIDController* closing = controller;
    controller = nullptr;
    closing->close();
    delete closing;
}

bool Linkpicker::isActived() const
{
    return controller && controller->isOpened();
}

void Linkpicker::write(const byte* data, int len)
{
    if (controller)
        controller->write(data, len);
}

HIDDeviceInfo Linkpicker::getActivedDevice() const
{
    return controller ? controller->activeDevice() : HIDDeviceInfo();
}

unsigned int Linkpicker::getBaudrate() const { return baudrate; }
void Linkpicker::setBaudrate(const unsigned int& value) { baudrate = value; }
unsigned short Linkpicker::getCh9329VID() const { return ch9329Vid; }
void Linkpicker::setCh9329VID(const unsigned short& value) { ch9329Vid = value; }
unsigned short Linkpicker::getCh9329PID() const { return ch9329Pid; }
void Linkpicker::setCh9329PID(const unsigned short& value) { ch9329Pid = value; }
unsigned short Linkpicker::getUartbridgeVID() const { return uartbridgeVid; }
void Linkpicker::setUartbridgeVID(const unsigned short& value) { uartbridgeVid = value; }
unsigned short Linkpicker::getUartbridgePID() const { return uartbridgePid; }
void Linkpicker::setUartbridgePID(const unsigned short& value) { uartbridgePid = value; }
unsigned int Linkpicker::getReadTimeout() const { return readTimeout; }
void Linkpicker::setReadTimeout(const unsigned int& value) { readTimeout = value; }
unsigned int Linkpicker::getWriteTimeout() const { return writeTimeout; }
void Linkpicker::setWriteTimeout(const unsigned int& value) { writeTimeout = value; }
QString Linkpicker::getPreferredPath() const { return preferredPath; }
void Linkpicker::setPreferredPath(const QString& path) { preferredPath = path; }
QStringList Linkpicker::getExcludedPaths() const { return excludedPaths; }
void Linkpicker::setExcludedPaths(const QStringList& paths) { excludedPaths = paths; }

bool Linkpicker::isExcluded(const QString& path) const
{
    for (const QString& p : excludedPaths)
        if (p.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString Linkpicker::lastErrorText() const
{
    if (lastPath.isEmpty())
        return QString();
    WCHAR text[512];
    const DWORD length = HidLastErrorTextW(reinterpret_cast<LPCWSTR>(lastPath.utf16()), text, 512);
    return QString::fromUtf16(reinterpret_cast<const ushort*>(text), int(std::min<DWORD>(length, 511)));
}
