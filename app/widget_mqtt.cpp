// SPDX-License-Identifier: MIT
// The window's publishing to an MQTT broker: one publisher while a cable is open, every recorded
// reading to it, its state on the status bar beside the journal's, presses from the broker
// through the command toolbar's own actions.
#include "widget.h"

#include "ui_widget.h"

#include "cablename.h"
#include "credentials.h"
#include "dmmdata.h"
#include "linkpicker.h"
#include "messages.h"
#include "mydmm.h"
#include "numbering.h"
#include "optiondialog.h"
#include "publisher.h"
#include "readingrecord.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QSysInfo>
#include <QTimer>

#include <memory>

// Carries settings, readings and button presses between the window and an MQTT publisher. Settings
// sit in options, filled key by key or from the dialog, and startMqtt turns them into a running
// publisher that mqttReading then feeds. Presses from the broker wait in a list whose first entry
// is in flight while pressTimer runs; an acknowledgement or the timeout ends it in mqttPressDone,
// which reports the result and sends the next. initMqttUi has to run first, because most of the
// other methods use the state it creates without checking for it.
struct Widget::MqttState
{
    optionsfile::Values options; // the broker's part of it
    std::unique_ptr<mqtt::Publisher> publisher;
    mqtt::Numbering numbering;
    QLabel* label = nullptr;
    QStringList presses; // asked for on the broker, oldest first; the first waits for its answer
    QTimer pressTimer;
};

namespace {

// The toolbar's buttons by the names a press carries (those of meterview-log --press).
QList<QPair<QString, QAction*>> buttonActions(Ui::Widget* ui)
{
    // startMqtt hands these names to the publisher and mqttPressNext looks presses up by them, so
    // a button added here is both announced and accepted.
    return {{QStringLiteral("range"), ui->actionRangeManual}, {QStringLiteral("auto"), ui->actionRangeAuto},
            {QStringLiteral("rel"), ui->actionRel},           {QStringLiteral("hz"), ui->actionHz},
            {QStringLiteral("hold"), ui->actionHold},         {QStringLiteral("light"), ui->actionLight},
            {QStringLiteral("select"), ui->actionSelect},     {QStringLiteral("maxmin"), ui->actionMaxMin},
            {QStringLiteral("exit-maxmin"), ui->actionExitMaxMin}, {QStringLiteral("peak"), ui->actionPeak},
            {QStringLiteral("exit-peak"), ui->actionExitPeak}};
}

} // namespace

void Widget::initMqttUi()
{
    mqtt = new MqttState;
    mqtt->label = new QLabel(ui->statusBar);
    mqtt->label->setObjectName(QStringLiteral("mqttStatus"));
    mqtt->label->setContentsMargins(8, 0, 4, 0);
    // Stays hidden until showMqttStatus gets a text that is not empty.
    mqtt->label->hide();
    ui->statusBar->addPermanentWidget(mqtt->label);
    mqtt->pressTimer.setSingleShot(true);
    connect(&mqtt->pressTimer, &QTimer::timeout, this, [this] { mqttPressDone(false); });
    // Acknowledgements also follow clicks made in the window itself; with no broker press in
    // flight the timer is idle and they are ignored.
    connect(meter, &MyDmm::buttonAcknowledged, this, [this] {
        if (mqtt->pressTimer.isActive())
            mqttPressDone(true);
    });
}

// The publisher is stopped while the state still exists. The null pointer afterwards makes a later
// stopMqtt or mqttReading return at once.
void Widget::endMqtt()
{
    stopMqtt();
    delete mqtt;
    mqtt = nullptr;
}

// Only stores the value; nothing is started or restarted here. A key that is not one of the six is
// ignored.
void Widget::readMqttOption(const QString& key, const QString& text)
{
    optionsfile::Values& o = mqtt->options;
    if (key == QLatin1String("MqttEnabled"))
        o.mqttEnabled = optionsfile::toFlag(text);
    else if (key == QLatin1String("MqttUrl"))
        o.mqttUrl = text;
    else if (key == QLatin1String("MqttTopic"))
        o.mqttTopic = text;
    else if (key == QLatin1String("MqttCaFile"))
        o.mqttCaFile = text;
    else if (key == QLatin1String("MqttDiscovery"))
        o.mqttDiscovery = optionsfile::toFlag(text);
    else if (key == QLatin1String("MqttControl"))
        o.mqttControl = optionsfile::toFlag(text);
}

// The same six keys that readMqttOption understands; a new option has to be added in both places,
// in writeMqttOptions and in the two dialog methods.
QStringList Widget::mqttOptionKeys()
{
    return {QStringLiteral("MqttEnabled"), QStringLiteral("MqttUrl"),       QStringLiteral("MqttTopic"),
            QStringLiteral("MqttCaFile"),  QStringLiteral("MqttDiscovery"), QStringLiteral("MqttControl")};
}

// Sets only the MQTT fields of v and leaves its other fields as they were.
void Widget::writeMqttOptions(optionsfile::Values* v) const
{
    const optionsfile::Values& o = mqtt->options;
    v->mqttEnabled = o.mqttEnabled;
    v->mqttUrl = o.mqttUrl;
    v->mqttTopic = o.mqttTopic;
    v->mqttCaFile = o.mqttCaFile;
    v->mqttDiscovery = o.mqttDiscovery;
    v->mqttControl = o.mqttControl;
}

void Widget::mqttToDialog(OptionDialog* dialog)
{
    const optionsfile::Values& o = mqtt->options;
    dialog->grpMqtt->setChecked(o.mqttEnabled);
    dialog->editMqttUrl->setText(o.mqttUrl);
    dialog->editMqttTopic->setText(o.mqttTopic);
    dialog->editMqttCaFile->setText(o.mqttCaFile);
    // The password is not part of the options: it is read from and written to its own store.
    dialog->editMqttPassword->setText(mqtt::storedPassword());
    dialog->chkMqttDiscovery->setChecked(o.mqttDiscovery);
    dialog->chkMqttControl->setChecked(o.mqttControl);
}

void Widget::mqttFromDialog(OptionDialog* dialog)
{
    // Edited as a copy, so that the old values are still there for the comparison below.
    optionsfile::Values o = mqtt->options;
    o.mqttEnabled = dialog->grpMqtt->isChecked();
    o.mqttUrl = dialog->editMqttUrl->text().trimmed();
    o.mqttTopic = dialog->editMqttTopic->text().trimmed();
    o.mqttCaFile = dialog->editMqttCaFile->text().trimmed();
    o.mqttDiscovery = dialog->chkMqttDiscovery->isChecked();
    o.mqttControl = dialog->chkMqttControl->isChecked();
    const QString password = dialog->editMqttPassword->text();
    bool changed = password != mqtt::storedPassword();
    if (changed) {
        QString error;
        if (!mqtt::storePassword(password, &error))
            QMessageBox::warning(this, QString(), error, QMessageBox::Ok);
    }
    changed = changed || o.mqttEnabled != mqtt->options.mqttEnabled || o.mqttUrl != mqtt->options.mqttUrl
              || o.mqttTopic != mqtt->options.mqttTopic || o.mqttCaFile != mqtt->options.mqttCaFile
              || o.mqttDiscovery != mqtt->options.mqttDiscovery || o.mqttControl != mqtt->options.mqttControl;
    // Assigned after the comparison, which needs the old values, and before the restart, which
    // reads the new ones.
    mqtt->options = o;
    // New settings take effect at once for the cable in hand.
    if (changed && meter->isOpen()) {
        // Stopping comes first because startMqtt returns while a publisher exists. With MQTT now
        // switched off, startMqtt does nothing and the pair simply ends publishing.
        stopMqtt();
        startMqtt();
    }
}

// Does nothing when MQTT is off or a publisher already exists. If the URL cannot be parsed, no
// publisher is made and the reason goes to the status bar.
void Widget::startMqtt()
{
    const optionsfile::Values& o = mqtt->options;
    if (!o.mqttEnabled || mqtt->publisher)
        return;
    mqtt::Settings s;
    QString error;
    if (!mqtt::parseUrl(o.mqttUrl, &s.endpoint, &error)) {
        showMqttStatus(tr("MQTT waiting: %1").arg(error));
        return;
    }
    const HIDDeviceInfo cable = linkpicker->getActivedDevice();
    s.prefix = o.mqttTopic.isEmpty() ? mqtt::defaultPrefix(QSysInfo::machineHostName(), cable.serialNumber, cable.path)
                                     : o.mqttTopic;
    // A password is looked up only when the URL names a user.
    s.password = s.endpoint.user.isEmpty() ? QString() : mqtt::storedPassword();
    s.caFile = o.mqttCaFile;
    s.discovery = o.mqttDiscovery;
    s.control = o.mqttControl;
    for (const auto& b : buttonActions(ui))
        s.buttons << b.first;
    if (m_journal && m_journal->isOpen())
        s.journalPath = m_journal->path();
    s.meta.model = meter->model();
    s.meta.cableKind = cable::kindOf(cable);
    s.meta.serial = cable.serialNumber;
    s.meta.version = QCoreApplication::applicationVersion();
    mqtt->publisher.reset(new mqtt::Publisher(s));
    // Numbering starts afresh with each publisher.
    mqtt->numbering = mqtt::Numbering();
    // Queued onto the window's thread: the publisher says these from its own.
    connect(mqtt->publisher.get(), &mqtt::Publisher::stateChanged, this, [this](const QString& state) {
        // The reason follows this prefix: "waiting: refused" is shown with "refused" as its
        // reason. A state that is neither this nor "connected" leaves the label unchanged.
        const QLatin1String waiting("waiting: ");
        if (state == QLatin1String("connected"))
            showMqttStatus(tr("MQTT connected"));
        else if (state.startsWith(waiting))
            showMqttStatus(tr("MQTT waiting: %1").arg(state.mid(waiting.size())));
    });
    connect(mqtt->publisher.get(), &mqtt::Publisher::message, this,
            [this](const QString& text) { mqtt->label->setToolTip(text); });
    connect(mqtt->publisher.get(), &mqtt::Publisher::pressRequested, this, &Widget::mqttPress);
    showMqttStatus(tr("MQTT waiting: %1").arg(tr("connecting")));
    // Started last, with the signals connected and the first status shown, so that no early state
    // is missed or overwritten.
    mqtt->publisher->start();
}

void Widget::stopMqtt()
{
    if (!mqtt || !mqtt->publisher)
        return;
    // Timer and list are cleared before the publisher goes, so no timeout can later report a press
    // that belonged to it.
    mqtt->pressTimer.stop();
    mqtt->presses.clear();
    mqtt->publisher->stop(2000);
    mqtt->publisher.reset();
    showMqttStatus(QString());
}

// Readings that arrive without a publisher are skipped and take no number. The data pointer is
// used unchecked and must not be null.
void Widget::mqttReading(const DmmData* data, bool journaled)
{
    if (!mqtt || !mqtt->publisher)
        return;
    const mqtt::Numbering::Numbers n = mqtt->numbering.next(m_journal, journaled);
    mqtt->publisher->add(record::readingOf(*data), n.session, n.seq, n.journaled);
}

void Widget::showMqttStatus(const QString& text)
{
    mqtt->label->setText(text);
    mqtt->label->setVisible(!text.isEmpty());
}

void Widget::mqttPress(const QString& button)
{
    mqtt->presses << button;
    // A size of 1 means nothing was waiting. If "range" and then "hold" arrive, "range" is sent at
    // once and "hold" stays queued until mqttPressDone has removed "range".
    if (mqtt->presses.size() == 1)
        mqttPressNext();
}

void Widget::mqttPressNext()
{
    if (mqtt->presses.isEmpty() || mqtt->pressTimer.isActive())
        return;
    for (const auto& b : buttonActions(ui)) {
        if (b.first == mqtt->presses.first()) {
            // The toolbar's own path, as a click on the button takes it.
            slotActionGroupTriggered(b.second);
            // The pacing thread gives a button up after three sends without an answer.
            mqtt->pressTimer.start(3 * 5000 + 1000);
            // The press stays first in the list until mqttPressDone takes it; the running timer,
            // 16000 ms, marks it as in flight.
            return;
        }
    }
    // No button has this name: the entry is dropped and the next one tried, until one matches or
    // the list is empty.
    mqtt->presses.removeFirst();
    mqttPressNext();
}

void Widget::mqttPressDone(bool acknowledged)
{
    if (mqtt->presses.isEmpty())
        return;
    // After an acknowledgement the timer is still running, and mqttPressNext would return without
    // sending anything if it were left active.
    mqtt->pressTimer.stop();
    const QString button = mqtt->presses.takeFirst();
    if (mqtt->publisher)
        mqtt->publisher->pressDone(acknowledged ? QStringLiteral("pressed %1").arg(button)
                                                : QStringLiteral("no acknowledgement for %1").arg(button));
    mqttPressNext();
}
