// SPDX-License-Identifier: MIT
// The window publishing to a broker the test starts: the Options dialog's "Publish to MQTT" (the
// password in a 0600 file of its own, never in options.xml), the recorded readings on the broker,
// the status beside the journal's, a press through the broker.
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sim/sim.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "brokerfixture.h"
#include "credentials.h"
#include "datamodel.h"
#include "mydmm.h"
#include "optiondialog.h"
#include "widget.h"

namespace {

// Runs the real window against a broker started inside the test and, in the second test, a
// simulated cable, and checks both ends: what the window stores and shows, and what a separate
// subscriber receives. Settings pass from one window to the next through the options file and the
// stored password, so a test either writes both before makeWindow() or closes one window and makes
// another to see them read back. cleanup() closes the window before it unplugs the cable, then
// overwrites the password and removes the file.
QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/options.xml");
}

// Runs body once the next modal dialog of type T is up.
template <class T>
void whenModal(std::function<void(T*)> body)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before body runs, because body may click something that starts a nested
            // event loop, where a running timer would call body a second time. Deferred deletion
            // waits for the outer loop, so the captured body outlives its own call.
            timer->stop();
            timer->deleteLater();
            body(d);
        }
    });
    timer->start(5);
}

} // namespace

class TestMqttWindow : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir config;
    std::unique_ptr<Widget> w;
    std::shared_ptr<sim::Cable> cable;

    void makeWindow()
    {
        // The new window is built while the previous one still exists, as reset() deletes the old
        // object last. A test that wants saved settings read back must therefore close() the old
        // window first.
        w.reset(new Widget);
        w->meterDriver()->setPacingTimes(2000, 5);
        w->meterDriver()->setSampleRate(0);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    QLabel* status() const { return w->findChild<QLabel*>(QStringLiteral("mqttStatus")); }

private slots:
    // Set once, before the first window exists, so whatever follows XDG_CONFIG_HOME works in a
    // directory that goes away with the test object.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    // An options file left by an interrupted run would otherwise decide the new window's settings.
    void init() { QFile::remove(optionsPath()); }
    void cleanup()
    {
        if (w) {
            w->close();
            w.reset();
        }
        if (cable)
            cable->unplug();
        cable.reset();
        QString error;
        mqtt::storePassword(QString(), &error);
        QFile::remove(optionsPath());
    }

    void dialogKeepsThePasswordOutOfTheOptionsFile()
    {
        makeWindow();
        bool refused = false;
        // The watcher is armed before the action is triggered, because trigger() does not return
        // until the dialog has closed.
        whenModal<OptionDialog>([&refused](OptionDialog* d) {
            d->grpMqtt->setChecked(true);
            d->editMqttUrl->setText(QStringLiteral("http://lab@broker"));
            // A URL that cannot be used keeps the dialog open with one message.
            whenModal<QMessageBox>([&refused, d](QMessageBox* box) {
                // The box must name the scheme it wants, and the dialog must still be up behind
                // it.
                refused = box->objectName() == QLatin1String("mqttOptionError")
                          && box->text().contains(QLatin1String("mqtt://")) && d->isVisible();
                box->accept();
                // Put right, the same dialog takes it.
                QTimer::singleShot(0, d, [d] {
                    // Runs from a zero timer, once the message box has returned and the first OK
                    // click has been handled; clicking OK again from inside the box's own handler
                    // would nest the two.
                    d->editMqttUrl->setText(QStringLiteral("mqtt://lab@broker:1884"));
                    d->editMqttTopic->setText(QStringLiteral("bench/one"));
                    d->editMqttPassword->setText(QStringLiteral("s3cret word"));
                    d->chkMqttControl->setChecked(true);
                    d->btnOk->click();
                });
            });
            // The message box opens inside this click, so its watcher has to be waiting already.
            d->btnOk->click();
        });
        w->findChild<QAction*>(QStringLiteral("actionOption"))->trigger();
        QTRY_VERIFY(refused);
        // The options file is read only after the window has closed.
        QVERIFY(w->close());
        QFile file(optionsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY2(xml.contains("<MqttUrl>mqtt://lab@broker:1884</MqttUrl>"), xml.constData());
        QVERIFY(xml.contains("<MqttTopic>bench/one</MqttTopic>"));
        QVERIFY(xml.contains("<MqttControl>1</MqttControl>"));
        QVERIFY(!xml.contains("s3cret"));
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(mqtt::storedPasswordPath()).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions. The expected value is
        // unsigned because QCOMPARE wants both sides of one type.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(mqtt::storedPassword(), QStringLiteral("s3cret word"));

        // The next window starts with them, and shows the stored password, masked.
        makeWindow();
        bool seen = false;
        whenModal<OptionDialog>([&seen](OptionDialog* d) {
            seen = d->grpMqtt->isChecked() && d->editMqttTopic->text() == QLatin1String("bench/one")
                   && d->editMqttPassword->text() == QLatin1String("s3cret word")
                   && d->editMqttPassword->echoMode() == QLineEdit::Password;
            // Cancel leaves the stored settings alone; this dialog is only looked at.
            d->btnCancel->click();
        });
        w->findChild<QAction*>(QStringLiteral("actionOption"))->trigger();
        QVERIFY(seen);
    }

    void recordedReadingsReachTheBroker()
    {
        TestBroker broker;
        QString why;
        QVERIFY(broker.setUsers({{QStringLiteral("lab"), QStringLiteral("s3cret")},
                                 {QStringLiteral("watcher"), QStringLiteral("w")}}));
        QVERIFY2(broker.start(&why), qPrintable(why));
        TestSubscriber sub(QStringLiteral("bench/win/#"));
        sub.login(QStringLiteral("watcher"), QStringLiteral("w"));
        QVERIFY(sub.connectTo(broker.port()));
        // The subscription must stand before the window connects: the checks below expect the
        // first message received to carry seq 1.
        QTRY_COMPARE_WITH_TIMEOUT(sub.subscriptions(), 1, 30000);
        QFile file(optionsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The URL carries the user name alone; the matching password goes through storePassword()
        // below, as the dialog would store it.
        file.write(QStringLiteral("<options><MqttEnabled>1</MqttEnabled><MqttUrl>mqtt://lab@127.0.0.1:%1</MqttUrl>"
                                  "<MqttTopic>bench/win</MqttTopic><MqttControl>1</MqttControl></options>")
                       .arg(broker.port())
                       .toUtf8());
        file.close();
        QString error;
        QVERIFY(mqtt::storePassword(QStringLiteral("s3cret"), &error));

        sim::CableOptions o;
        o.bridge = sim::Bridge::Uartbridge;
        o.realisticTiming = false;
        cable = sim::plugCable(o);
        QVERIFY(cable && cable->plugged());
        makeWindow();
        QVERIFY(!status()->isVisible()); // nothing to say before a cable is open
        w->findChild<QAction*>(QStringLiteral("actionConnect"))->trigger();
        QVERIFY(w->meterDriver()->isOpen());
        QTRY_COMPARE_WITH_TIMEOUT(status()->text(), QStringLiteral("MQTT connected"), 30000);
        QVERIFY(status()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(sub.messages(QStringLiteral("/reading")).size() >= 5, 30000);
        // The readings the table records, in its order.
        const auto got = sub.messages(QStringLiteral("/reading"));
        DataModel* model = w->recordModel();
        // Message i belongs to table row i, while seq counts from 1: the first message has seq 1
        // and is compared with row 0, column 2.
        for (int i = 0; i < 5; ++i) {
            const QJsonObject r = QJsonDocument::fromJson(got.at(i).payload).object();
            QCOMPARE(r.value(QStringLiteral("seq")).toInt(), i + 1);
            QCOMPARE(r.value(QStringLiteral("function")).toString(), model->data(model->index(i, 2)).toString());
        }

        sub.publish(QStringLiteral("bench/win/press"), "hold");
        QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/press/result")).size(), 1, 30000);
        QCOMPARE(sub.messages(QStringLiteral("/press/result")).first().payload, QByteArray("pressed hold"));
        const int before = sub.messages(QStringLiteral("/reading")).size();
        // Readings taken before the press may still be arriving, so four more are awaited before
        // the flag is checked: with 12 received so far, the wait ends at 16.
        QTRY_VERIFY_WITH_TIMEOUT(sub.messages(QStringLiteral("/reading")).size() > before + 3, 30000);
        const QJsonObject last = QJsonDocument::fromJson(sub.messages(QStringLiteral("/reading")).last().payload).object();
        QVERIFY(last.value(QStringLiteral("hold")).toBool());

        w->findChild<QAction*>(QStringLiteral("actionDisconnect"))->trigger();
        QVERIFY(!status()->isVisible());
        // The label hides at once, but the broker hears of the disconnect later, so this one is
        // polled.
        QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/status")).last().payload, QByteArray("offline"), 30000);
    }
};

QTEST_MAIN(TestMqttWindow)
#include "tst_window.moc"
