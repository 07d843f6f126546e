// SPDX-License-Identifier: MIT
// The options dialog's "Publish to MQTT" group: the broker, the topic prefix, the password (kept
// in a file of its own, never in options.xml), the CA file, discovery and remote buttons.
#include "optiondialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "messages.h"

// Adds a checkable broker group to the options dialog and checks its entries before OK may close
// it. The constructor calls initMqtt() once to create the widgets, and slotBtnClicked() later
// calls mqttAcceptable(), which relies on them. Only the URL and the topic prefix are checked; the
// password and the CA file are left as typed.
void OptionDialog::initMqtt(QVBoxLayout* box)
{
    grpMqtt = new QGroupBox(tr("Publish to MQTT"), this);
    grpMqtt->setObjectName(QStringLiteral("grpMqtt"));
    grpMqtt->setCheckable(true);
    grpMqtt->setChecked(false);
    editMqttUrl = new QLineEdit(grpMqtt);
    editMqttUrl->setObjectName(QStringLiteral("editMqttUrl"));
    editMqttUrl->setPlaceholderText(QStringLiteral("mqtt://user@host:1883"));
    editMqttTopic = new QLineEdit(grpMqtt);
    editMqttTopic->setObjectName(QStringLiteral("editMqttTopic"));
    editMqttTopic->setPlaceholderText(tr("meterview/HOST/SERIAL"));
    editMqttPassword = new QLineEdit(grpMqtt);
    editMqttPassword->setObjectName(QStringLiteral("editMqttPassword"));
    editMqttPassword->setEchoMode(QLineEdit::Password);
    editMqttCaFile = new QLineEdit(grpMqtt);
    editMqttCaFile->setObjectName(QStringLiteral("editMqttCaFile"));
    editMqttCaFile->setPlaceholderText(tr("the system's certificates"));
    chkMqttDiscovery = new QCheckBox(tr("Home automation discovery"), grpMqtt);
    chkMqttDiscovery->setObjectName(QStringLiteral("chkMqttDiscovery"));
    chkMqttControl = new QCheckBox(tr("Buttons pressed through the broker"), grpMqtt);
    chkMqttControl->setObjectName(QStringLiteral("chkMqttControl"));

    auto* form = new QFormLayout(grpMqtt);
    form->addRow(tr("Broker URL"), editMqttUrl);
    form->addRow(tr("Topic prefix"), editMqttTopic);
    form->addRow(tr("Password"), editMqttPassword);
    form->addRow(tr("CA certificates"), editMqttCaFile);
    form->addRow(chkMqttDiscovery);
    form->addRow(chkMqttControl);
    box->addWidget(grpMqtt);
}

bool OptionDialog::mqttAcceptable()
{
    // With publishing off nothing is checked, so a half-typed URL does not block OK for the other
    // settings.
    if (!grpMqtt->isChecked())
        return true;
    QString error;
    // Only receives the parsed parts; the check needs just the success and the error text.
    mqtt::Endpoint endpoint;
    const QString topic = editMqttTopic->text().trimmed();
    // The URL is parsed first, and a failure there skips the prefix check, so the error shown is
    // the URL's when both are wrong. An empty prefix passes because it selects the default.
    if (!mqtt::parseUrl(editMqttUrl->text().trimmed(), &endpoint, &error)
        || (!topic.isEmpty() && !mqtt::checkPrefix(topic, &error))) {
        auto* box = new QMessageBox(QMessageBox::Warning, QString(), error, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("mqttOptionError"));
        // open() returns at once, so the box has to outlive this function and delete itself on
        // closing; otherwise each refused OK would leave one behind until the dialog is destroyed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    return true;
}
