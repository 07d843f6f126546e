// SPDX-License-Identifier: MIT
// The program's main window: toolbars, the LCD, record and chart docks, and the meter link.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>

#include "journal.h"
#include "optionsfile.h"

class DataModel;
class DMMChart;
class DmmData;
class Linkpicker;
class MyDmm;
class OptionDialog;
class QAction;
class QCloseEvent;
class QLabel;
class QShowEvent;
class TableColumn;

namespace Ui {
class Widget;
}

// Shown in the window title and used as the application name.
extern const QString modelLabel;

class Widget : public QMainWindow
{
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    // For diagnostics and tests: the long-lived objects the window drives.
    MyDmm* meterDriver() const { return meter; }
    DataModel* recordModel() const { return dataModel; }
    Linkpicker* deviceLink() const { return linkpicker; }
    journal::Journal* recordingJournal() const { return m_journal; }

    // Opens the recording journal (the default file for an empty path), asks once about a
    // recording a crash left behind, and from then on journals every recorded reading.
    void startJournal(const QString& path);
    // Writes a journaled session to fileName (asking for a name when it is empty), with a
    // progress dialog that can cancel. False when nothing was written.
    bool exportJournalSession(qint64 sessionId, const QString& fileName);
    // The limits the journal keeps recordings within.
    journal::Retention journalRetention() const { return retention; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void initObj();
    void initConnec();
    void initWidget();
    void initSelf();
    void saveSettings();
    void restoreSettings();
    void restoreUI();
    void slotAction();
    void slotDmmOpened();
    void slotDmmClosed();
    void on_actionManual_triggered();
    void on_actionExport_triggered();
    void on_actionDelete_triggered();
    void on_actionPrint_triggered();
    void on_actionSaveImage_triggered();
    void slotDmmDisplay(const DmmData* data);
    void slotActionGroupTriggered(QAction* action);
    void on_actionRecordings_triggered();
    void on_actionExportJournal_triggered();
    void slotJournalFailed(const QString& reason);
    void slotJournalNotice(const QString& text);

private:
    void restoreSavedGeometry(const QByteArray& geometry);
    void updateLcd(const DmmData* data);
    bool exportToExcel(const QString& fileName);
    // The chart side of a recorded reading: axis scaling and its point.
    // pointText, when given, is the reading's date and time as the point's text shows it.
    void chartReading(const DmmData* data);
    void initJournalUi();
    void showJournalStatus();
    void showJournalMessage(const QString& text, const char* name);
    bool journalReading(const DmmData* data);
    void endJournalSession();
    void offerRestore();
    void showSession(qint64 sessionId);
    // Publishing to an MQTT broker (widget_mqtt.cpp): one publisher while a cable is open.
    void initMqttUi();
    void endMqtt();
    static QStringList mqttOptionKeys();
    void readMqttOption(const QString& key, const QString& text);
    void writeMqttOptions(optionsfile::Values* values) const;
    void mqttToDialog(OptionDialog* dialog);
    void mqttFromDialog(OptionDialog* dialog);
    void startMqtt();
    void stopMqtt();
    void mqttReading(const DmmData* data, bool journaled);
    void showMqttStatus(const QString& text);
    void mqttPress(const QString& button);
    void mqttPressNext();
    void mqttPressDone(bool acknowledged);

    Ui::Widget* ui;
    bool fixedLanguage = false;
    QString language;
    QString model;
    QString version;
    DMMChart* chart = nullptr;
    DataModel* dataModel = nullptr;
    MyDmm* meter = nullptr;
    Linkpicker* linkpicker = nullptr;
    QList<TableColumn*> columns;

    // Reading intake: both only ever grow forward, nothing resets them.
    QString lastRecordedText; // valueText of the last recorded reading
    QString lastFunction;     // function key of the last reading that arrived

    journal::Journal* m_journal = nullptr; // null while the program keeps no journal
    journal::Retention retention;
    QString journalProblem;   // the one message about an unavailable journal, once given
    QLabel* journalLabel = nullptr;
    qint64 shownSession = 0;  // the journaled session the table shows
    struct MqttState;
    MqttState* mqtt = nullptr; // null where the build cannot publish
    int lcdSymbolShown = -1;  // mode of the symbol on the LCD (7, 8), 0 for none, -1 before the first
};
