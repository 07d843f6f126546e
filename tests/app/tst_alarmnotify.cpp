// SPDX-License-Identifier: MIT
// The desktop notification of an alarm: on a session bus of the test's own (dbus-daemon), a
// small notification service registered here receives what the window sends when a rule fires;
// without the service, or without a bus, nothing is sent.
#include "alarmdialog.h"
#include "alarmsignals.h"
#include "modalwatcher.h"
#include "widget.h"
#include "windowwatch.h"

#include "dmmdata.h"
#include "modetable.h"
#include "mydmm.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Starts a private dbus-daemon, publishes its address in DBUS_SESSION_BUS_ADDRESS and lets a
// window's alarm notification travel over it to a NotificationService in this same process. The
// order of the tests matters: initTestCase checks the case without a bus before it sets the
// address, nothingWithoutTheService runs while no service is registered, and
// firingRuleReachesTheService then registers one. Notify stores what arrives in received, which
// that last test compares with the rule and the reading.
struct Notification
{
    QString app;
    QString summary;
    QString body;
    // Holds -1 only until Notify fills it in: a missing urgency hint becomes 0, since toInt() on
    // an empty QVariant gives 0.
    int urgency = -1;
};

// The service's side of org.freedesktop.Notifications, as much as an alarm uses.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notification> received;

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(timeout)
        received.append({app, summary, body, hints.value("urgency").toInt()});
        // The new count serves as the notification's id, so the first call returns 1 and no id is
        // 0.
        return uint(received.size());
    }
};

} // namespace

class TestAlarmNotify : public QObject
{
    Q_OBJECT

private:
    QProcess daemon;
    QString address;
    NotificationService service;

    static QString optionsPath() { return QCoreApplication::applicationDirPath() + "/options.xml"; }

private slots:
    void initTestCase()
    {
        // No bus to name: nothing is sent, and no bus is started for it.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // With the address variable gone, a D-Bus library can still find the session bus through
        // its socket in the runtime directory, so this goes too.
        qunsetenv("XDG_RUNTIME_DIR");
        DesktopNotifier none;
        QVERIFY(!none.notify("Alarm", "text"));
        QCOMPARE(none.sent(), 0);

        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty())
            QSKIP("dbus-daemon is not installed");
        daemon.start(program, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(daemon.waitForStarted());
        // A daemon that exits early ends the wait as well; the address is then empty and the check
        // below fails with the daemon's error output.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine() || daemon.state() != QProcess::Running, 20000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY2(!address.isEmpty(), qPrintable(QString::fromUtf8(daemon.readAllStandardError())));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus("service");
        if (daemon.state() == QProcess::Running) {
            daemon.terminate();
            if (!daemon.waitForFinished(10000))
                daemon.kill();
        }
    }

    void nothingWithoutTheService()
    {
        DesktopNotifier notifier;
        QVERIFY(!notifier.notify("Alarm", "text"));
        QCOMPARE(notifier.sent(), 0);
    }

    // A rule that fires reaches the service once, with the rule and the reading.
    void firingRuleReachesTheService()
    {
        // This named connection is separate from sessionBus(), so seeing the service name there
        // shows that the registration has reached the daemon.
        QDBusConnection bus = QDBusConnection::connectToBus(address, "service");
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(DesktopNotifier::service));
        QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(DesktopNotifier::service));

        // Settings left by an earlier run could change how the window starts, so they are removed
        // before it is built.
        QFile::remove(optionsPath());
        Widget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* timer = new QTimer(&w);
        // The timer has to run before trigger(), because the modal dialog is filled in and
        // accepted from within its own event loop. It stops first so that it acts once.
        connect(timer, &QTimer::timeout, [timer] {
            if (auto* d = qobject_cast<AlarmDialog*>(QApplication::activeModalWidget())) {
                timer->stop();
                d->findChild<QPlainTextEdit*>("alarmRules")->setPlainText("above 1.5 A");
                d->accept();
            }
        });
        timer->start(5);
        w.findChild<QAction*>("actionAlarms")->trigger();

        const ModeEntry* amps = nullptr;
        for (const ModeEntry* e : w.meterDriver()->activeModes()) {
            if (!amps && e->name() == "DCA" && e->unitText() == "A")
                amps = e;
        }
        QVERIFY(amps);
        // Against 1.5 A, 1.0 is below, 1.6 crosses and 1.7 and 1.8 stay above: one notification,
        // whose body starts with 1.6 A.
        const double values[] = {1.0, 1.6, 1.7, 1.8};
        for (int i = 0; i < 4; ++i) {
            auto* d = new DmmData;
            d->setDateTime(QDateTime::fromMSecsSinceEpoch(1772366400000 + i * 1000, Qt::UTC));
            d->setModeEntry(amps);
            d->setValueText(QString::number(values[i]));
            d->setValue(values[i]);
            d->setFunction(amps->name());
            d->setUnit(amps->unitText());
            d->setRange(amps->rangeText());
            emit w.meterDriver()->display(d);
        }
        // once for the crossing, not for each reading past the threshold
        QCOMPARE(w.windowWatch()->notifier->sent(), 1);
        // Notify runs only when the event loop delivers the call, so its arrival is waited for,
        // unlike the count from sent().
        QTRY_COMPARE(service.received.size(), 1);
        const Notification n = service.received.first();
        QCOMPARE(n.app, QString("meterview"));
        QCOMPARE(n.summary, QString("Alarm: above 1.5 A"));
        QVERIFY2(n.body.startsWith("1.6 A at "), qPrintable(n.body));
        QCOMPARE(n.urgency, 2); // critical: it stays until seen
        {
            ModalWatcher guard;
            w.close();
        }
        QFile::remove(optionsPath());
    }
};

QTEST_MAIN(TestAlarmNotify)
#include "tst_alarmnotify.moc"
