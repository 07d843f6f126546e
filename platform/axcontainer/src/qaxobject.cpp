// SPDX-License-Identifier: MIT
#include "qaxobject.h"
#include "axstandin.h"
#include "sheetmodel.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QRegularExpression>
#include <QSet>
#include <QVector>
#include <QtDebug>

#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex;  // guards everything below
    AxStandIn::Observer observer;
    QSet<QString> unavailable;
};

Registry& registry()
{
    static Registry r;
    return r;
}

void notify(AxStandIn::Call::Kind kind, const QString& object, const QString& member,
            const QVariantList& args, bool ok)
{
    AxStandIn::Observer observer;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        observer = registry().observer;
    }
    if (observer)
        observer(AxStandIn::Call{kind, object, member, args, ok});
}

// "Cells(int,int)" → "Cells" taking 2 arguments; a bare name takes the leading valid ones.
QString parseSignature(const char* function, const QVariant* vars, int count, int* argc)
{
    const QString signature = QString::fromLatin1(function);
    const int open = signature.indexOf(QLatin1Char('('));
    if (open < 0) {
        int n = 0;
        while (n < count && vars[n].isValid())
            ++n;
        *argc = n;
        return signature.trimmed();
    }
    const int close = signature.lastIndexOf(QLatin1Char(')'));
    const QString params = signature.mid(open + 1, close > open ? close - open - 1 : -1).trimmed();
    int n = 0;
    if (!params.isEmpty() && params != QLatin1String("void"))
        n = params.count(QLatin1Char(',')) + 1;
    *argc = std::min(n, count);
    return signature.left(open).trimmed();
}

} // namespace

namespace AxStandIn {

void setObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().observer = std::move(observer);
}

void setControlAvailable(const QString& progId, bool available)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (available)
        registry().unavailable.remove(progId.toLower());
    else
        registry().unavailable.insert(progId.toLower());
}

} // namespace AxStandIn

// ---- QAxBase --------------------------------------------------------------------------------

QAxBase::QAxBase() = default;
QAxBase::~QAxBase() = default;

bool QAxBase::setControl(const QString& c)
{
    clear();
    // The programmatic identifier may come braced or with a version suffix.
    QString id = c.trimmed();
    if (id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')))
        id = id.mid(1, id.size() - 2);
    QString base = id.toLower();
    static const QRegularExpression version(QStringLiteral("\\.\\d+$"));
    base.remove(version);
    bool known = base == QLatin1String("excel.application");
    if (known) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        known = !registry().unavailable.contains(base);
    }
    if (known)
        attach(ax::createApplication(), c);
    else
        qWarning("QAxBase::setControl: requested control %s could not be instantiated",
                 qPrintable(c));
    notify(AxStandIn::Call::Control, QStringLiteral("Application"), c, QVariantList(), known);
    return known;
}

QString QAxBase::control() const
{
    return control_;
}

void QAxBase::clear()
{
    node_.reset();
    control_.clear();
}

bool QAxBase::isNull() const
{
    return !node_;
}

void QAxBase::attach(std::shared_ptr<ax::Node> node, const QString& control)
{
    node_ = std::move(node);
    control_ = control;
}

QVariant QAxBase::call(const char* function, const QVariant* vars, int count, QAxObject** object)
{
    int argc = 0;
    const QString name = parseSignature(function, vars, count, &argc);
    const QVariantList args(vars, vars + argc);
    const QString kind = node_ ? node_->kind() : QString();
    if (!node_) {
        qWarning("QAxBase: cannot call %s on an object without control", function);
        notify(object ? AxStandIn::Call::Query : AxStandIn::Call::Method, kind,
               QString::fromLatin1(function), args, false);
        return QVariant();
    }
    ax::Node::Reply reply = node_->invoke(name, args);
    if (object) {
        if (reply.ok && reply.object) {
            auto* sub = new QAxObject(qObject());
            sub->attach(reply.object, QString());
            *object = sub;
        } else if (reply.ok) {
            reply.ok = false;
            reply.error = QStringLiteral("\"%1\" is not an object.").arg(name);
        }
    }
    if (!reply.ok) {
        qWarning("QAxBase: Error calling IDispatch member %s: %s", function,
                 qPrintable(reply.error));
        reportException(1004, kind, reply.error);
    }
    notify(object ? AxStandIn::Call::Query : AxStandIn::Call::Method, kind,
           QString::fromLatin1(function), args, reply.ok);
    return reply.ok ? reply.value : QVariant();
}

QVariant QAxBase::dynamicCall(const char* function, const QVariant& var1, const QVariant& var2,
                              const QVariant& var3, const QVariant& var4, const QVariant& var5,
                              const QVariant& var6, const QVariant& var7, const QVariant& var8)
{
    const QVariant vars[] = {var1, var2, var3, var4, var5, var6, var7, var8};
    return call(function, vars, 8, nullptr);
}

QVariant QAxBase::dynamicCall(const char* function, QList<QVariant>& vars)
{
    const QVector<QVariant> args = vars.toVector();
    return call(function, args.constData(), args.size(), nullptr);
}

QAxObject* QAxBase::querySubObject(const char* name, const QVariant& var1, const QVariant& var2,
                                   const QVariant& var3, const QVariant& var4,
                                   const QVariant& var5, const QVariant& var6,
                                   const QVariant& var7, const QVariant& var8)
{
    const QVariant vars[] = {var1, var2, var3, var4, var5, var6, var7, var8};
    QAxObject* object = nullptr;
    call(name, vars, 8, &object);
    return object;
}

QAxObject* QAxBase::querySubObject(const char* name, QList<QVariant>& vars)
{
    const QVector<QVariant> args = vars.toVector();
    QAxObject* object = nullptr;
    call(name, args.constData(), args.size(), &object);
    return object;
}

QVariant QAxBase::propertyValue(const char* name) const
{
    if (!node_)
        return QVariant();
    const ax::Node::Reply reply = node_->get(QString::fromLatin1(name));
    return reply.ok ? reply.value : QVariant();
}

bool QAxBase::setPropertyValue(const char* name, const QVariant& value)
{
    const QString member = QString::fromLatin1(name);
    const QString kind = node_ ? node_->kind() : QString();
    ax::Node::Reply reply;
    if (node_)
        reply = node_->put(member, value);
    else
        reply.error = QStringLiteral("The object has no control.");
    if (!reply.ok) {
        qWarning("QAxBase: Error setting property %s: %s", name, qPrintable(reply.error));
        reportException(1004, kind, reply.error);
    }
    notify(AxStandIn::Call::PropertyWrite, kind, member, QVariantList{value}, reply.ok);
    return reply.ok;
}

// ---- QAxObject ------------------------------------------------------------------------------

QAxObject::QAxObject(QObject* parent) : QObject(parent) {}

QAxObject::QAxObject(const QString& c, QObject* parent) : QObject(parent)
{
    setControl(c);
}

QAxObject::~QAxObject() = default;

bool QAxObject::setProperty(const char* name, const QVariant& value)
{
    return setPropertyValue(name, value);
}

QVariant QAxObject::property(const char* name) const
{
    return propertyValue(name);
}

bool QAxObject::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange) {
        // A write through QObject::setProperty: pass it on, keep no copy on the QObject.
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
        const QVariant value = QObject::property(name.constData());
        if (value.isValid()) {
            QObject::setProperty(name.constData(), QVariant());
            setPropertyValue(name.constData(), value);
        }
        return true;
    }
    return QObject::event(e);
}

QObject* QAxObject::qObject() const
{
    return const_cast<QAxObject*>(this);
}

void QAxObject::reportException(int code, const QString& source, const QString& desc)
{
    emit exception(code, source, desc, QString());
}
