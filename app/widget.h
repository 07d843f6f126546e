// The program's main window: toolbars, the LCD, record and chart docks, and the meter link.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>

class DataModel;
class DMMChart;
class DmmData;
class Linkpicker;
class MyDmm;
class QAction;
class QCloseEvent;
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

private:
    void updateLcd(const DmmData* data);
    bool exportToExcel(const QString& fileName);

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
    int lcdSymbolShown = -1;  // mode of the symbol on the LCD (7, 8), 0 for none, -1 before the first
};
