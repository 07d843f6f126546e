// SPDX-License-Identifier: MIT
// Automation client base on Linux: the calls the export makes, answered by our own model of a
// spreadsheet application instead of a COM server. As with an apartment-threaded server, an
// application and the objects queried from it are used from the thread that created them.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class QAxObject;

namespace ax {
class Node;
}

class QAxBase
{
public:
    QAxBase();
    virtual ~QAxBase();

    QAxBase(const QAxBase&) = delete;
    QAxBase& operator=(const QAxBase&) = delete;

    // Creates the automation object with the given programmatic identifier; false when no such
    // control is registered.
    bool setControl(const QString& c);
    QString control() const;
    void clear();
    bool isNull() const;

    // Calls a method or reads/writes a property. "Name(type,...)" takes as many arguments as the
    // signature lists; a bare "Name" takes the leading valid arguments (one: a property write).
    QVariant dynamicCall(const char* function, const QVariant& var1 = QVariant(),
                         const QVariant& var2 = QVariant(), const QVariant& var3 = QVariant(),
                         const QVariant& var4 = QVariant(), const QVariant& var5 = QVariant(),
                         const QVariant& var6 = QVariant(), const QVariant& var7 = QVariant(),
                         const QVariant& var8 = QVariant());
    QVariant dynamicCall(const char* function, QList<QVariant>& vars);

    // Returns a new object for the sub-object the call yields, owned by the object it was queried
    // on; nullptr when the call yields no object.
    QAxObject* querySubObject(const char* name, const QVariant& var1 = QVariant(),
                              const QVariant& var2 = QVariant(), const QVariant& var3 = QVariant(),
                              const QVariant& var4 = QVariant(), const QVariant& var5 = QVariant(),
                              const QVariant& var6 = QVariant(), const QVariant& var7 = QVariant(),
                              const QVariant& var8 = QVariant());
    QAxObject* querySubObject(const char* name, QList<QVariant>& vars);

protected:
    QVariant propertyValue(const char* name) const;
    bool setPropertyValue(const char* name, const QVariant& value);
    virtual QObject* qObject() const = 0;
    virtual void reportException(int code, const QString& source, const QString& desc) = 0;

private:
    friend class QAxObject;
    void attach(std::shared_ptr<ax::Node> node, const QString& control);
    QVariant call(const char* function, const QVariant* vars, int count, QAxObject** object);

    std::shared_ptr<ax::Node> node_;
    QString control_;
};
