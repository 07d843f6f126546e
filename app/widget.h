// SPDX-License-Identifier: MIT
// The program's main window: toolbars, the LCD, record and chart docks, and the meter link.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include "journal.h"
#include "optionsfile.h"
#include "wirecapture.h"

class CombinedView;
class DataModel;
class DMMChart;
class DmmData;
class Linkpicker;
class MyDmm;
class OptionDialog;
class PackedReadings;
class QAction;
class QCloseEvent;
class QLabel;
class QShowEvent;
class QTimer;
class TableColumn;
class WindowSet;
struct WatchEvent;
struct WindowWatch;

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
    // askRestore false: another window of the process has asked already.
    void startJournal(const QString& path, bool askRestore = true);
    // Writes a journaled session to fileName (asking for a name when it is empty), with a
    // progress dialog that can cancel. False when nothing was written.
    bool exportJournalSession(qint64 sessionId, const QString& fileName);
    // The limits the journal keeps recordings within.
    journal::Retention journalRetention() const { return retention; }

    // The frames of the connection, kept for "Save wire capture…".
    WireCapture* wireCapture() const { return m_wire.get(); }
    // Writes them to fileName (asking for a name when it is empty). False when nothing was written.
    bool saveWireCapture(const QString& fileName);
    // How long a connected meter may stay without answering before the window says what to
    // try (ms); tests shorten it.
    void setNoAnswerDelay(int ms);
    // Opens the combined view that every window shares and has it follow this window's
    // recording; the same as the record toolbar's Combined View.
    CombinedView* showCombinedView();
    QAction* combinedViewAction() const { return actionCombined; }
    // Journaled recordings into the combined view, which opens if it is not open yet.
    void addToCombinedView(const QList<qint64>& sessionIds);
    // The combined view's curve of this window's recording, 0 while there is none.
    int combinedCurve() const { return liveCurve; }
    // The windows of one process (widget_windows.cpp): the set this window belongs to, which
    // opens New Window, knows the cables the others hold and who closes last.
    void setWindowSet(WindowSet* set, const QPoint& cascade);
    QPoint cascadeOffset() const { return cascade; }
    // Connects the cable named by its serial number or interface path, without the device
    // dialog. False, with one message, when it is not present or does not open.
    bool connectCable(const QString& name);
    // The interface path of the cable this window holds open, or an empty string.
    QString cableInUse() const;
    // Takes the settings that belong to the whole program (language, journal limits).
    void adoptSharedSettings(const Widget& from);
    // The statistics, alarms, markers and triggered recording of the window.
    WindowWatch* windowWatch() const { return m_watch; }
    // Puts a marker with a short text at an instant (UTC milliseconds, the clock's offset).
    void addMarker(qint64 utcMs, int utcOffset, const QString& text);
    // The triggered recording's state as the status bar shows it; empty while it is off.
    QString triggerState() const;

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
    void slotNoAnswer();

private:
    void initWindowsUi();
    QString titleText() const;
    QStringList cablesOpenElsewhere() const;
    bool isLastWindow() const;
    void reportOpenFailure();
    void restoreSavedGeometry(const QByteArray& geometry);
    void updateLcd(const DmmData* data);
    bool exportToExcel(const QString& fileName);
    // The chart side of a recorded row: axis scaling and its point.
    void chartReading(const std::shared_ptr<const PackedReadings>& rows, int row);
    void initJournalUi();
    void showJournalStatus();
    void showJournalMessage(const QString& text, const char* name);
    bool journalReading(const DmmData* data);
    void endJournalSession();
    void offerRestore();
    void showSession(qint64 sessionId);
    void initWireUi();
    void watchForAnswer();
    void initCombinedUi();
    // Hands a recorded reading to the combined view, when it follows this window.
    void combinedReading(const DmmData* data);
    // Hands the events and markers of the recording the window shows to the combined view's curve of it.
    void combinedNotes();
    QString liveCurveKey() const;
    void initWatch();
    void deleteWatch();
    void applyWatchSettings();
    void rebuildRules();
    QString watchSettingsText() const;
    void restoreWatchSettings(const QString& text);
    void watchArrived(const DmmData* data);
    bool watchHolds(const DmmData* data);
    void recordReading(const DmmData* data);
    void storeWatchEvents();
    void armTrigger();
    void watchRecorded(const DmmData* data);
    // Rows first .. the last of the table, shown at once, into the session's figures.
    void watchRecordedRows(const PackedReadings& rows, int first, const watch::Statistics& figures);
    void watchCleared();
    void watchShown(qint64 sessionId);
    void refreshStatistics();
    void refreshVisibleStatistics();
    void refreshEvents();
    void refreshBanner();
    void refreshAlarmStatus();
    void addWatchEvent(const WatchEvent& event, bool store = true);
    void askMarker(qint64 utcMs, int utcOffset);
    void chartContextMenu(DMMChart* chart, const QPoint& pos);
    void acknowledgeAlarms();
    void editAlarms();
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
    WindowWatch* m_watch = nullptr;
    struct MqttState;
    MqttState* mqtt = nullptr; // null where the build cannot publish
    int lcdSymbolShown = -1;  // mode of the symbol on the LCD (7, 8), 0 for none, -1 before the first

    std::unique_ptr<WireCapture> m_wire;
    QTimer* answerTimer = nullptr;
    qint64 framesAtOpen = 0;  // frames the capture had received when the connection opened
    bool noAnswerShown = false;
    QString wireKind, wirePath, wireSerial; // the cable connected last, for the capture's header
    QAction* actionCombined = nullptr;
    QPointer<CombinedView> followedBy; // the combined view this window's readings go to
    int liveCurve = 0;                 // its curve of the recording liveKey names
    QString liveKey;
    bool liveAdopted = false;          // the curve was made from the journal, not by this window
    WindowSet* windowSet = nullptr; // not owned; null for a window on its own
    QPoint cascade;                 // offset from the saved position, so windows do not hide each other
    bool cascaded = false;          // the offset has been applied once
    bool geometryRestored = false;  // the show's restore put the window back at its saved place
    QAction* actionNewWindow = nullptr;
};
