// SPDX-License-Identifier: MIT
// The plug-in's public face: the two interfaces its root object answers to, and the record
// of one listed bridge. A client loads the plug-in with QPluginLoader and casts the root
// object with qobject_cast<IUartbridge*> and qobject_cast<ISerialDevice*>.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtPlugin>

// One bridge as listed by refresh(). Owned by the plug-in; valid until the next refresh
// (announced by usbRefreshed) or the destruction of the root object.
class USB : public QObject
{
    Q_OBJECT
public:
    USB(int index, quint16 vid, quint16 pid, const QString& serial, const QString& path, QObject* parent = nullptr);

    int index() const { return m_index; } // the library's device number at listing time
    quint16 vid() const { return m_vid; }
    quint16 pid() const { return m_pid; }
    QString serial() const { return m_serial; }
    QString path() const { return m_path; }

private:
    int m_index;
    quint16 m_vid;
    quint16 m_pid;
    QString m_serial;
    QString m_path;
};

// Pure interfaces, called through their slot order. They are never deleted through these
// pointers, hence the protected destructors.
class IUartbridge
{
public:
    virtual void setLibrary(const QString& fileName) = 0;
    virtual void setBaudRate(const quint32& baud) = 0;
    virtual bool refresh() = 0;
    virtual int deviceCount() = 0;
    virtual QList<USB*> devices() = 0;
    virtual void selectDevice(USB* device) = 0;

protected:
    ~IUartbridge() = default;
};

class ISerialDevice
{
public:
    virtual QObject* object() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual int write(const QByteArray& data) = 0;
    virtual bool isOpen() = 0;

protected:
    ~ISerialDevice() = default;
};

#define IUartbridge_iid "com.kestrel.IUartbridge"
#define ISerialDevice_iid "com.kestrel.ISerialDevice"

Q_DECLARE_INTERFACE(IUartbridge, IUartbridge_iid)
Q_DECLARE_INTERFACE(ISerialDevice, ISerialDevice_iid)
