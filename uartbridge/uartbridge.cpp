// SPDX-License-Identifier: MIT
#include "uartbridge.h"

#include "readthread.h"
#include "threadjoin.h"
#include "usbnotification.h"

#include <QFileInfo>

namespace {

// Buffers for HidUart_GetString: the serial number and the device path.
constexpr int SerialBufferSize = 260;
constexpr int PathBufferSize = 512;
constexpr int ReadChunk = 1024;
constexpr DWORD ReadTimeoutMs = 0; // the reader only paces; a read never blocks the client
constexpr DWORD WriteTimeoutMs = 500;

// Two names of one file: equal, or the same file once links and dots are resolved.
bool sameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

QString fromBuffer(char* buffer, int size)
{
    buffer[size - 1] = '\0'; // terminated even if the library filled the whole buffer
    return QString::fromLocal8Bit(buffer);
}

} // namespace

Uartbridge::Uartbridge(QObject* parent)
    : SerialDevice(parent)
{
}

Uartbridge::~Uartbridge()
{
    dropNotifier();
    // Never leave a reader posting to a dead object, nor a handle open behind it.
    stopReader();
    for (const QPointer<ReadThread>& late : qAsConst(lateReaders)) {
        if (late) {
            threadjoin::wait(late.data());
            delete late.data();
        }
    }
    if (handle && lib.close)
        lib.close(handle);
    handle = nullptr;
    selected = nullptr;
    forgetOpen();
    qDeleteAll(usbList);
    usbList.clear();
}

void Uartbridge::setLibrary(const QString& fileName)
{
    // The same file again changes no entry point, so an open bridge stays open. Any other file
    // replaces them, and an open handle belongs to the library being replaced: it is closed first.
    const bool sameLibrary = isOpen() && sameFile(libraryFile, fileName);
    libraryFile = fileName;
    dropNotifier();
    if (!sameLibrary) {
        close();
        lib.load(fileName);
    }
    refresh();
    notifier = new USBNotification(this);
    notifier->hide();
    connect(notifier, &USBNotification::removed, this, &Uartbridge::slotUsbRemoved);
    connect(notifier, &USBNotification::arrival, this, &Uartbridge::slotUsbArrival);
}

void Uartbridge::setBaudRate(const quint32& baud)
{
    baudRate = baud;
}

bool Uartbridge::refresh()
{
    if (isOpen())
        return false;
    // The selection follows its bridge into the new list, never the old object.
    QString selectedPath, selectedSerial;
    if (selected) {
        selectedPath = selected->path();
        selectedSerial = selected->serial();
    }
    selected = nullptr;
    qDeleteAll(usbList);
    usbList.clear();

    if (!lib.canList())
        return false;
    DWORD count = 0;
    if (lib.getNumDevices(&count, BridgeVid, BridgePid) != hidtouart::Success)
        return false;
    for (DWORD i = 0; i < count; ++i) {
        char serialText[SerialBufferSize] = {};
        char pathText[PathBufferSize] = {};
        if (lib.getString(i, BridgeVid, BridgePid, serialText, hidtouart::SerialString) != hidtouart::Success)
            continue;
        if (lib.getString(i, BridgeVid, BridgePid, pathText, hidtouart::PathString) != hidtouart::Success)
            continue;
        const QString serial = fromBuffer(serialText, SerialBufferSize);
        const QString path = fromBuffer(pathText, PathBufferSize);
        if (serial.isEmpty() || path.isEmpty())
            continue;
        USB* usb = new USB(static_cast<int>(i), BridgeVid, BridgePid, serial, path);
        usbList.append(usb);
        if (!selectedPath.isEmpty() && !selected && path.compare(selectedPath, Qt::CaseInsensitive) == 0
            && serial == selectedSerial)
            selected = usb;
    }
    emit usbRefreshed(usbList.size());
    return true;
}

int Uartbridge::deviceCount()
{
    return usbList.size();
}

QList<USB*> Uartbridge::devices()
{
    return usbList;
}

void Uartbridge::selectDevice(USB* device)
{
    // The open bridge stays the selected one until close(), which forgets it.
    if (isOpen())
        return;
    // A pointer from a list that refresh() replaced is not followed.
    selected = device && usbList.contains(device) ? device : nullptr;
}

bool Uartbridge::open()
{
    if (isOpen())
        return true;
    if (usbList.isEmpty() || !selected)
        return false;
    if (!lib.canOpen())
        return false;
    hidtouart::Device device = nullptr;
    if (lib.open(&device, static_cast<DWORD>(selected->index()), selected->vid(), selected->pid())
            != hidtouart::Success
        || !device)
        return false;
    handle = device;
    lib.setUartConfig(handle, baudRate, uartFormat[0], uartFormat[1], uartFormat[2], uartFormat[3]);
    lib.setTimeouts(handle, ReadTimeoutMs, WriteTimeoutMs);
    lib.flushBuffers(handle, TRUE, TRUE);

    reader = new ReadThread(this);
    reader->start(QThread::InheritPriority);
    return SerialDevice::open();
}

void Uartbridge::close()
{
    if (!isOpen())
        return;
    stopReader();
    if (handle) {
        lib.close(handle);
        handle = nullptr;
    }
    selected = nullptr;
    SerialDevice::close();
}

int Uartbridge::write(const QByteArray& data)
{
    if (!isOpen() || !handle || !lib.write)
        return hidtouart::InvalidDeviceObject;
    QByteArray bytes(data); // the library takes a writable buffer
    DWORD written = 0;
    return lib.write(handle, reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
}

bool Uartbridge::connectSignal(const char* signal, const QObject* receiver, const char* method, bool connect)
{
    if (connect)
        return static_cast<bool>(QObject::connect(this, signal, receiver, method, Qt::AutoConnection));
    return QObject::disconnect(this, signal, receiver, method);
}

void Uartbridge::readData()
{
    // Calls still queued after close() find no handle.
    if (!handle || !lib.read)
        return;
    BYTE buffer[ReadChunk];
    DWORD count = 0;
    lib.read(handle, buffer, ReadChunk, &count);
    if (count == 0)
        return;
    if (count > static_cast<DWORD>(ReadChunk))
        count = ReadChunk;
    lastData = QByteArray(reinterpret_cast<const char*>(buffer), static_cast<int>(count));
    emit read(lastData);
}

bool Uartbridge::isOpenDevicePath(const QString& name)
{
    return isOpen() && selected && selected->path().compare(name, Qt::CaseInsensitive) == 0;
}

void Uartbridge::slotUsbRemoved()
{
    emit removed();
}

void Uartbridge::slotUsbArrival()
{
    emit arrival();
}

void Uartbridge::stopReader()
{
    if (!reader)
        return;
    lateReaders.removeAll(QPointer<ReadThread>());
    if (!ReadThread::stopAndRelease(reader, StopWait))
        lateReaders.append(reader);
    reader = nullptr;
}

void Uartbridge::dropNotifier()
{
    if (!notifier)
        return;
    notifier->detach();
    // Replaced from inside one of its own signals, it must outlive the handler.
    if (notifier->handling())
        notifier->deleteLater();
    else
        delete notifier;
    notifier = nullptr;
}
