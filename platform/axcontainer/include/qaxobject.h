// SPDX-License-Identifier: MIT
#pragma once

#include "qaxbase.h"

#include <QObject>

class QAxObject : public QObject, public QAxBase
{
    Q_OBJECT
public:
    explicit QAxObject(QObject* parent = nullptr);
    explicit QAxObject(const QString& c, QObject* parent = nullptr);
    ~QAxObject() override;

    // The automation object's properties, as the dynamic meta-object of the Windows container
    // exposes them. These hide QObject's so that a write reaches the object and says whether it
    // took; a write through a QObject pointer arrives as a dynamic property change.
    bool setProperty(const char* name, const QVariant& value);
    QVariant property(const char* name) const;

signals:
    void exception(int code, const QString& source, const QString& desc, const QString& help);

protected:
    bool event(QEvent* e) override;
    QObject* qObject() const override;
    void reportException(int code, const QString& source, const QString& desc) override;
};
