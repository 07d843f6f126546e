// SPDX-License-Identifier: MIT
// The modal dialog behind the main window's "Options" action.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QVBoxLayout;
class QPushButton;
class QSpinBox;

class OptionDialog : public QDialog
{
    Q_OBJECT
public:
    OptionDialog(bool fixedLanguage, QWidget* parent);

    void setLanguageIndex(int index);
    int languageIndex() const;

public slots:
    void slotBtnClicked();
    void on_infinite_toggled(bool checked);

private slots:
    void on_cbbLanguage_currentIndexChanged(int index);

private:
    // The "Publish to MQTT" group, under the other settings.
    void initMqtt(QVBoxLayout* box);
    // OK only with a URL and a prefix that can be used; says what is wrong otherwise.
    bool mqttAcceptable();

    bool fixedLanguage;
    int initialLanguageIndex = 0;
    int m_languageIndex = 0;

public:
    // Read and written directly by the main window.
    QSpinBox* spinPoints;
    QSpinBox* spinRate;
    QCheckBox* chkSkipRepeat;
    QSpinBox* spinJournalDays;  // 0: no age limit
    QSpinBox* spinJournalSize;  // megabytes, 0: no size limit
    QCheckBox* chkAlarmSound;   // the sound of an alarm
    QCheckBox* infinite;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QComboBox* cbbLanguage;
    QGroupBox* grpMqtt = nullptr;         // checkable: publishing on or off
    QLineEdit* editMqttUrl = nullptr;
    QLineEdit* editMqttTopic = nullptr;   // empty: the default prefix
    QLineEdit* editMqttPassword = nullptr;
    QLineEdit* editMqttCaFile = nullptr;  // empty: the system's store
    QCheckBox* chkMqttDiscovery = nullptr;
    QCheckBox* chkMqttControl = nullptr;
};
