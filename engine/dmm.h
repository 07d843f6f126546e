// SPDX-License-Identifier: MIT
// Abstract meter driver: holds the device link and declares how readings leave.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>

class DmmData;
class Linkpicker;

class Dmm : public QObject
{
    Q_OBJECT
public:
    explicit Dmm(Linkpicker* link, QObject* parent = nullptr);
    ~Dmm() override;

    virtual bool open();
    virtual void close();
    virtual bool isOpen() const;
    virtual void handleFrame(const QByteArray& frame) = 0;

signals:
    void opened();
    void closed();
    void message(QString msg);
    void display(const DmmData* data);

public slots:
    virtual void slotSerialDeviceRead(const uint8_t* data, int len) = 0;

protected:
    Linkpicker* link; //!< not owned
};
