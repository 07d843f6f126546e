// SPDX-License-Identifier: MIT
// Linkpicker: the device-link library. One exported class hides which USB bridge the meter
// cable carries; the records below are what crosses from the library into the program.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#if defined(_WIN32)
#  if defined(LINKPICKER_BUILDING)
#    define LINKPICKER_EXPORT __declspec(dllexport)
#  else
#    define LINKPICKER_EXPORT __declspec(dllimport)
#  endif
#else
#  define LINKPICKER_EXPORT __attribute__((visibility("default")))
#endif

// Raw bytes handed out by the library; string-based connections spell it "const byte*".
typedef unsigned char byte;

// The bridge kinds; the values are the item indexes of the device dialog's kind combo box.
enum DeviceModel {
    ModelCh9329 = 0,
    ModelUartbridge = 1
};
static_assert(sizeof(DeviceModel) == 4, "DeviceModel is 32 bits wide");

// One HID interface of a bridge device, copied by value everywhere.
struct HIDDeviceInfo
{
    QString path;               // interface path, upper-cased; identifies the device
    QString description;        // SPDRP_DEVICEDESC
    QString hardwareId;         // first SPDRP_HARDWAREID string
    QString deviceObjectName;   // SPDRP_PHYSICAL_DEVICE_OBJECT_NAME; only while present
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString indexedString;      // string descriptor 1
    QString enumeratorName;     // SPDRP_ENUMERATOR_NAME
    quint16 vid = 0;            // parsed from hardwareId
    quint16 pid = 0;
    quint16 featureReportLength = 0;
    DeviceModel model = ModelCh9329;
};
Q_DECLARE_METATYPE(HIDDeviceInfo)

class HIDController;

class LINKPICKER_EXPORT Linkpicker : public QObject
{
    Q_OBJECT
public:
    explicit Linkpicker(QObject* parent = nullptr);
    ~Linkpicker() override;

    bool open();
    void close();
    bool isActived() const;
    void write(const byte* data, int len);
    QList<HIDDeviceInfo> getDeivces(DeviceModel model);
    HIDDeviceInfo getActivedDevice() const;

    unsigned int getBaudrate() const;
    void setBaudrate(const unsigned int& value);
    unsigned short getCh9329VID() const;
    void setCh9329VID(const unsigned short& value);
    unsigned short getCh9329PID() const;
    void setCh9329PID(const unsigned short& value);
    unsigned short getUartbridgeVID() const;
    void setUartbridgeVID(const unsigned short& value);
    unsigned short getUartbridgePID() const;
    void setUartbridgePID(const unsigned short& value);
    unsigned int getReadTimeout() const;
    void setReadTimeout(const unsigned int& value);
    unsigned int getWriteTimeout() const;
    void setWriteTimeout(const unsigned int& value);
    // A program without a window names its device: open() then takes the present device with
    // this interface path, or none, and never asks. Empty (the default): the usual choice.
    QString getPreferredPath() const;
    void setPreferredPath(const QString& path);
    // Interface paths that are open elsewhere (another window's cable): open() neither takes
    // them nor offers them in the device dialog, so one cable left over opens without asking.
    QStringList getExcludedPaths() const;
    void setExcludedPaths(const QStringList& paths);
    bool isExcluded(const QString& path) const;
    // What the platform said about the latest failing call on the device open() chose last
    // (e.g. the system's text for a refused request), for a message; empty when it said nothing.
    QString lastErrorText() const;

signals:
    void opened();
    void closed();
    // The bytes stay valid until every receiver of this delivery has returned.
    void readyRead(const byte* data, int len);
    void deviceDiscovered(const HIDDeviceInfo& info);
    void deviceRemoved(const HIDDeviceInfo& info);

private:
    HIDDeviceInfo getDevice();

    HIDController* controller;
    quint16 ch9329Vid;
    quint16 ch9329Pid;
    quint16 uartbridgeVid;
    quint16 uartbridgePid;
    quint32 baudrate;
    quint32 readTimeout;
    quint32 writeTimeout;
    QString preferredPath;
    QStringList excludedPaths;
    QString lastPath; // the device open() chose last
};
