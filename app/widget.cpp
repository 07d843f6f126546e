// SPDX-License-Identifier: MIT
#include "widget.h"

#include "cableaccess.h"

#include "ui_widget.h"

#include "alarmsignals.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "iconned_dock_style.h"
#include "linkpicker.h"
#include "modetable.h"
#include "mydmm.h"
#include "optiondialog.h"
#include "optionsfile.h"
#include "readingrecord.h"
#include "tablecolumn.h"
#include "windowset.h"
#include "windowwatch.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <cmath>

const QString modelLabel = QStringLiteral("QM-4170");

namespace {

int modeOf(const DmmData* data)
{
    return data->modeEntry() ? data->modeEntry()->modeByte() : -1;
}

// The widest texts each record-table column can show: its title and what the mode tables give.
QList<QStringList> recordTexts(const MyDmm& meter, const QList<TableColumn*>& columns)
{
    QList<QStringList> texts;
    for (const TableColumn* c : columns)
        texts.append({c->title()});
    texts[0] << QStringLiteral("1000000");
    texts[1] << QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    for (const ModeTable* table : {&meter.modeTable1(), &meter.modeTable2()}) {
        for (const ModeEntry* e : *table) {
            texts[2] << e->name();
            if (e->modeByte() == 25)  // AC+DC names its coupling
                texts[2] << e->name() + QStringLiteral(": AC") << e->name() + QStringLiteral(": DC");
            texts[3] << e->rangeText();
            texts[5] << e->unitText();
        }
    }
    texts[4] << QStringLiteral("-0.0000") << QStringLiteral("-8888.8");
    return texts;
}

// The width a cell of the view needs for the widest of the texts, as its delegate measures one.
int fittingWidth(const QTableView* view, const QStringList& texts)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignCenter;
    int widest = 0;
    for (const QString& text : texts) {
        option.text = text;
        const QSize size = view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view);
        widest = qMax(widest, size.width());
    }
    return widest + (view->showGrid() ? 1 : 0);
}

QPixmap lcdSymbol(const QString& resource)
{
    return QPixmap(resource).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace

Widget::Widget(QWidget* parent) : QMainWindow(parent), ui(new Ui::Widget)
{
    Q_INIT_RESOURCE(image);
    ui->setupUi(this);
    model = QStringLiteral("QM270C");
    version = QStringLiteral(MV_VERSION_TEXT);
    initObj();
    initWidget();
    initSelf();
    initConnec();
    initJournalUi();
    initWireUi();
    initCombinedUi();
    initWindowsUi();
    initWatch();
#ifdef MV_HAVE_MQTT
    initMqttUi();
#endif
    restoreSettings();
}

Widget::~Widget()
{
#ifdef MV_HAVE_MQTT
    endMqtt();
#endif
    meter->close();
    endJournalSession();
    delete ui;
    // The long-lived objects go with the window, which lives until the event loop has ended:
    // the driver first (it still talks to the link), the model before the columns it reads.
    delete meter; // it tells the capture of its last bytes as it closes
    m_wire.reset();
    delete linkpicker;
    delete dataModel;
    qDeleteAll(columns);
    columns.clear();
    deleteWatch();
}

void Widget::initObj()
{
    linkpicker = new Linkpicker();
    linkpicker->setCh9329VID(0x1A86);
    linkpicker->setCh9329PID(0xE429);
    linkpicker->setUartbridgeVID(0x10C4);
    linkpicker->setUartbridgePID(0xEA80);
    linkpicker->setBaudrate(9600);
    linkpicker->setReadTimeout(100);
    linkpicker->setWriteTimeout(100);

    meter = new MyDmm(linkpicker, nullptr);
    meter->setModel(model);

    columns.append(new TableColumn(tr("No."), 1));
    columns.append(new TableColumn(tr("Date/Time"), 3));
    columns.append(new TableColumn(tr("Function"), 3));
    columns.append(new TableColumn(tr("Range"), 2));
    columns.append(new TableColumn(tr("Value"), 2));
    columns.append(new TableColumn(tr("Unit"), 2));

    dataModel = new DataModel(columns, nullptr);

    ui->actionSelect->setData(0x4C);
    ui->actionRangeManual->setData(0x46);
    ui->actionRangeAuto->setData(0x47);
    ui->actionRel->setData(0x48);
    ui->actionHz->setData(0x49);
    ui->actionHold->setData(0x4A);
    ui->actionLight->setData(0x4B);
    ui->actionPeak->setData(0x4D);
    ui->actionExitPeak->setData(0x4E);
    ui->actionMaxMin->setData(0x41);
    ui->actionExitMaxMin->setData(0x42);

    auto* group = new QActionGroup(this);
    for (QAction* action : {ui->actionRangeManual, ui->actionRangeAuto, ui->actionRel, ui->actionHz,
                            ui->actionHold, ui->actionLight, ui->actionSelect, ui->actionPeak,
                            ui->actionExitPeak, ui->actionMaxMin, ui->actionExitMaxMin})
        group->addAction(action);
    connect(group, &QActionGroup::triggered, this, &Widget::slotActionGroupTriggered);
}

void Widget::initConnec()
{
    connect(meter, &MyDmm::opened, this, &Widget::slotDmmOpened);
    connect(meter, &MyDmm::closed, this, &Widget::slotDmmClosed);
    connect(meter, &MyDmm::display, this, &Widget::slotDmmDisplay);
    for (QAction* action : {ui->actionConnect, ui->actionDisconnect, ui->actionOption, ui->actionClose})
        connect(action, &QAction::triggered, this, &Widget::slotAction);
}

void Widget::initWidget()
{
    ui->lcdFlagTop1->setPixmap(lcdSymbol(QStringLiteral(":/image/xudianchi.png")));
    ui->lcdFlagTop1->hide();

    // Scrolling by item looks up the last row's position, which Qt's header recomputes over every
    // row after each insertion; by pixel, scrolling to the bottom costs the same at any table size.
    ui->tv->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->tv->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    ui->tv->horizontalHeader()->setSectionsClickable(false);
    ui->tv->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tv->setModel(dataModel);
    // The widths fit the target's font; where this platform's font is wider, a column grows to
    // its widest text, so that no date, function or range is cut off.
    const int widths[] = {50, 130, 60, 50, 60, 50};
    const QList<QStringList> texts = recordTexts(*meter, columns);
    for (int i = 0; i < 6; ++i)
        ui->tv->setColumnWidth(i, qMax(widths[i], fittingWidth(ui->tv, texts[i])));

    for (DMMChart* c : {ui->chart, ui->chart2}) {
        c->setLeftMargin(88);
        c->setBottomMargin(66);
        c->setYTitle(tr("Value"));
        c->setXTitle(tr("Date/Time"));
        c->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
        c->setDecimals(2);
    }
    chart = ui->chart;
    ui->chart2->hide();

    const bool peakButtons = !model.contains(QLatin1Char('B'), Qt::CaseSensitive);
    ui->actionPeak->setVisible(peakButtons);
    ui->actionExitPeak->setVisible(peakButtons);
}

void Widget::initSelf()
{
    setWindowIcon(QIcon(QStringLiteral(":image/app2.ico")));
    resize(1000, 600);
    const QRect desktop = QApplication::desktop()->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);

    delete takeCentralWidget();
    setDockNestingEnabled(true);

    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->mainToolBar->insertWidget(ui->actionOption, spacer);

    const struct {
        QDockWidget* dock;
        const char* icon;
    } docks[] = {{ui->dwLCD, ":/image/number.png"},
                 {ui->dwRecord, ":/image/text.png"},
                 {ui->dwChart, ":/image/quxian.png"}};
    for (const auto& d : docks) {
        // A base of the same kind as the dock's style, but our own instance: a proxy takes over
        // its base, and the application's style must keep its own proxy and owner.
        QStyle* base = QStyleFactory::create(d.dock->style()->objectName());
        auto* style = new iconned_dock_style(QIcon(QLatin1String(d.icon)), base);
        style->setParent(this);
        d.dock->setStyle(style);
    }
}

void Widget::saveSettings()
{
    optionsfile::Values v;
    v.geometry = saveGeometry();
    v.state = saveState(0);
    v.fixedLanguage = fixedLanguage;
    v.language = language;
    v.model = model;
    v.version = version;
    v.samplePoints = meter->samplePoints();
    v.infinite = meter->infinite();
    v.sampleRate = meter->sampleRate();
    v.skipRepeat = meter->skipRepeat();
    v.journalDays = retention.maxAgeDays;
    v.journalMegabytes = int(retention.maxBytes / (1024 * 1024));
    v.alarms = watchSettingsText();
#ifdef MV_HAVE_MQTT
    writeMqttOptions(&v);
#endif
    if (!optionsfile::write(optionsfile::path(), v))
        QMessageBox::warning(this, QString(), tr("Can not open file."), QMessageBox::Ok);
}

void Widget::restoreSettings()
{
    const QStringList keys = {QStringLiteral("FixedLanguage"), QStringLiteral("Language"),
                              QStringLiteral("SamplePoints"),  QStringLiteral("Infinite"),
                              QStringLiteral("SampleRate"),    QStringLiteral("SkipRepeat"),
                              QStringLiteral("JournalDays"),   QStringLiteral("JournalMegabytes"),
                              QStringLiteral("Alarms")};
#ifdef MV_HAVE_MQTT
    optionsfile::read(optionsfile::path(), mqttOptionKeys(),
                      [this](const QString& key, const QString& text) { readMqttOption(key, text); });
#endif
    optionsfile::read(optionsfile::path(), keys, [this](const QString& key, const QString& text) {
        if (key == QLatin1String("FixedLanguage"))
            fixedLanguage = optionsfile::toFlag(text);
        else if (key == QLatin1String("Language"))
            language = text;
        else if (key == QLatin1String("SamplePoints"))
            meter->setSamplePoints(optionsfile::toInt(text));
        else if (key == QLatin1String("Infinite"))
            meter->setInfinite(optionsfile::toFlag(text));
        else if (key == QLatin1String("SampleRate"))
            meter->setSampleRate(optionsfile::toInt(text));
        else if (key == QLatin1String("SkipRepeat"))
            meter->setSkipRepeat(optionsfile::toFlag(text));
        else if (key == QLatin1String("JournalDays"))
            retention.maxAgeDays = qMax(0, optionsfile::toInt(text));
        else if (key == QLatin1String("JournalMegabytes"))
            retention.maxBytes = qint64(qMax(0, optionsfile::toInt(text))) * 1024 * 1024;
        else if (key == QLatin1String("Alarms"))
            restoreWatchSettings(text);
    });
}

// A damaged file can hold a window millions of pixels wide. The restore resizes the children at
// once, and the charts allocate their buffers at that size, so the geometry is tried on a hidden
// stand-in first: larger than twice the desktop in either direction, it is not applied.
void Widget::restoreSavedGeometry(const QByteArray& geometry)
{
    QWidget probe(nullptr, windowFlags());
    if (!probe.restoreGeometry(geometry))
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize limit = screen->virtualSize() * 2;
        for (const QRect& r : {probe.frameGeometry(), probe.normalGeometry()})
            if (r.width() > limit.width() || r.height() > limit.height())
                return;
    }
    geometryRestored = restoreGeometry(geometry);
}

void Widget::restoreUI()
{
    optionsfile::read(optionsfile::path(), {QStringLiteral("Geometry"), QStringLiteral("State")},
                      [this](const QString& key, const QString& text) {
                          if (key == QLatin1String("Geometry"))
                              restoreSavedGeometry(optionsfile::toBytes(text));
                          else
                              restoreState(optionsfile::toBytes(text), 0);
                      });
}

void Widget::slotAction()
{
    QObject* action = sender();
    if (action == ui->actionConnect) {
        // Cables the other windows hold are neither taken nor offered.
        linkpicker->setExcludedPaths(cablesOpenElsewhere());
        if (!meter->open())
            reportOpenFailure();
    } else if (action == ui->actionDisconnect) {
        meter->close();
        endJournalSession();
    } else if (action == ui->actionOption) {
        auto* dialog = new OptionDialog(fixedLanguage, this);
        dialog->spinPoints->setValue(meter->samplePoints());
        dialog->infinite->setChecked(meter->infinite());
        dialog->spinRate->setValue(meter->sampleRate());
        dialog->chkSkipRepeat->setChecked(meter->skipRepeat());
        dialog->spinPoints->setEnabled(!meter->infinite());
        dialog->spinJournalDays->setValue(retention.maxAgeDays);
        dialog->spinJournalSize->setValue(int(retention.maxBytes / (1024 * 1024)));
        dialog->setLanguageIndex(language == QLatin1String("OTHER") ? 1 : 0);
        dialog->chkAlarmSound->setChecked(m_watch->sound->isEnabled());
#ifdef MV_HAVE_MQTT
        mqttToDialog(dialog);
#endif
        if (dialog->exec() == QDialog::Accepted) {
            m_watch->sound->setEnabled(dialog->chkAlarmSound->isChecked());
#ifdef MV_HAVE_MQTT
            mqttFromDialog(dialog);
#endif
            meter->setSampleRate(dialog->spinRate->value());
            meter->setInfinite(dialog->infinite->isChecked());
            meter->setSkipRepeat(dialog->chkSkipRepeat->isChecked());
            meter->setSamplePoints(dialog->spinPoints->value());
            retention.maxAgeDays = dialog->spinJournalDays->value();
            retention.maxBytes = qint64(dialog->spinJournalSize->value()) * 1024 * 1024;
            if (m_journal && m_journal->isOpen()) {
                m_journal->setRetention(retention);
                m_journal->scheduleRetention(retention);
            }
            const QString chosen = dialog->languageIndex() == 1 ? QStringLiteral("OTHER") : QStringLiteral("EN");
            if (chosen != language)
                language = chosen;
            if (windowSet)
                windowSet->shareSettings(this);
        }
        delete dialog;
    } else if (action == ui->actionClose) {
        close();
    }
}

void Widget::reportOpenFailure()
{
    if (!linkpicker->getExcludedPaths().isEmpty()) {
        bool anyLeft = false;
        for (DeviceModel kind : {ModelCh9329, ModelUartbridge})
            for (const HIDDeviceInfo& device : linkpicker->getDeivces(kind))
                anyLeft = anyLeft || !linkpicker->isExcluded(device.path);
        if (!anyLeft) {
            QMessageBox::critical(this, QString(), tr("Every cable present is open in another window."),
                                  QMessageBox::Ok);
            return;
        }
    }
    // A cable that is there but may not be opened would otherwise look like no cable.
    const QStringList refused =
        cableaccess::refusedCables(linkpicker->getUartbridgeVID(), linkpicker->getUartbridgePID());
    const QString rule = cableaccess::accessRulePath();
    if (!refused.isEmpty() && !rule.isEmpty())
        QMessageBox::critical(
            this, QString(),
            tr("Access to the cable %1 was refused, so it cannot be opened.\n\n"
               "Install the rule %2 (it comes with meterview; in the source tree it is "
               "app/linux/70-meterview.rules), run \"udevadm control --reload\" as root, "
               "then plug the cable in again.")
                .arg(refused.join(QStringLiteral(", ")), rule),
            QMessageBox::Ok);
    else {
        // What the system said, where it said more than that the open failed.
        const QString cause = linkpicker->lastErrorText();
        QMessageBox::critical(this, QString(),
                              cause.isEmpty() ? tr("Failed to open device.")
                                              : tr("Failed to open device.") + QStringLiteral("\n\n") + cause,
                              QMessageBox::Ok);
    }
}

void Widget::slotDmmOpened()
{
    watchForAnswer();
#ifdef MV_HAVE_MQTT
    startMqtt();
#endif
    ui->actionConnect->setEnabled(false);
    ui->actionDisconnect->setEnabled(!ui->actionConnect->isEnabled());
    setWindowTitle(titleText());
}

void Widget::slotDmmClosed()
{
#ifdef MV_HAVE_MQTT
    stopMqtt(); // what still waits stays in the journal
#endif
    endJournalSession();
    ui->actionConnect->setEnabled(true);
    ui->actionDisconnect->setEnabled(!ui->actionConnect->isEnabled());
    setWindowTitle(titleText());
}

void Widget::on_actionDelete_triggered()
{
    const auto answer = QMessageBox::question(this, QString(), tr("Are you sure you want to delete this data?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    dataModel->clearRecords();
    ui->chart->clearPoints();
    ui->chart2->clearPoints();
    endJournalSession();
    watchCleared();
}

void Widget::updateLcd(const DmmData* data)
{
    ui->lcdPrimary->setText(data->valueText());
    ui->lcdUnit2->setText(data->unit());
    ui->lcdLeftFlag1->setText(data->function());
    ui->lcdLeftFlag2->setText(data->hold() ? QStringLiteral("H") : QString());
    ui->lcdFlagBottom5->setText(data->maxMin().trimmed().isEmpty() ? data->peak() : data->maxMin());
    ui->lcdFlagBottom4->setText(data->rel() ? QStringLiteral("Rel") : QString());
    const int mode = modeOf(data);
    // A new picture, even the same one, lays out the whole window again and repaints the docks:
    // the label only changes when the symbol does.
    const int symbol = mode == 7 || mode == 8 ? mode : 0;
    if (symbol != lcdSymbolShown) {
        if (symbol == 7)
            ui->lcdFlagTop2->setPixmap(lcdSymbol(QStringLiteral(":/image/sc.png")));
        else if (symbol == 8)
            ui->lcdFlagTop2->setPixmap(lcdSymbol(QStringLiteral(":/image/diode2.png")));
        else
            ui->lcdFlagTop2->setPixmap(QPixmap());
        lcdSymbolShown = symbol;
    }
    const bool noAuto = data->manualRange() || mode == 7 || mode == 8 || mode == 20;
    ui->lcdFlagBottom1->setText(noAuto ? QString() : QStringLiteral("AUTO"));
    ui->lcdFlagTop1->setVisible(data->lowBattery());
    ui->lcdLeftFlag3->setText(data->coupling());
}

void Widget::slotDmmDisplay(const DmmData* data)
{
    if (!data)
        return;
    if (noAnswerShown) {
        noAnswerShown = false;
        ui->statusBar->clearMessage();
    }
    updateLcd(data);

    const int mode = modeOf(data);
    const bool dual = mode == 25;
    ui->chart2->setVisible(dual);

    // The alternating AC and DC readings of AC+DC count as one function.
    const QString key = dual ? data->modeEntry()->name() : data->function();
    if (key != lastFunction) {
        dataModel->clearRecords();
        ui->chart->clearPoints();
        if (dual)
            ui->chart2->clearPoints();
        lastFunction = key;
        endJournalSession();
        watchCleared();
    }
    watchArrived(data);
    if (!watchHolds(data))
        recordReading(data);
    storeWatchEvents();
}

// Takes the reading over: the table and charts own what they keep, the rest is destroyed.
void Widget::recordReading(const DmmData* data)
{
    if (!meter->infinite() && dataModel->rowCount() >= meter->samplePoints()) {
        delete data;
        return;
    }
    if (meter->skipRepeat() && data->valueText() == lastRecordedText) {
        delete data;
        return;
    }

    lastRecordedText = data->valueText();
    const bool journaled = journalReading(data);
    // These read the reading before the model takes it over.
    watchRecorded(data);
    combinedReading(data);
#ifdef MV_HAVE_MQTT
    mqttReading(data, journaled);
#else
    Q_UNUSED(journaled)
#endif
    // The reading was handed over with the signal: the model keeps what it needs and destroys it.
    const int row = dataModel->appendRecord(data) - 1;
    ui->tv->scrollToBottom();
    chartReading(dataModel->records(), row);
}

void Widget::chartReading(const std::shared_ptr<const PackedReadings>& rows, int row)
{
    const ModeEntry* entry = rows->modeEntry(row);
    const int mode = entry ? entry->modeByte() : -1;
    const bool dual = mode == 25;
    // Modes whose value is in the base unit get an SI prefix on the axis.
    ui->chart->setPrefixScaling(record::valueInBaseUnit(mode));
    if (dual)
        ui->chart2->setPrefixScaling(false);

    // Line noise can spell "nan", "inf" or a number beyond double's range: the reading keeps its
    // text in the table and on the LCD, but the chart gets no point it could not place.
    if (!std::isfinite(rows->value(row)))
        return;
    // The chart keeps the recorded row; its indicator text, "yyyy-MM-dd hh:mm:ss: function
    // valueTextunit", is made from it when the indicator shows it.
    DMMChart* target = ui->chart;
    if (dual && rows->coupling(row) != QLatin1String("AC"))
        target = ui->chart2;
    target->addPoint(new ChartPoint(rows, row), 0);
}

void Widget::slotActionGroupTriggered(QAction* action)
{
    const char code = char(action->data().toInt() & 0xFF);
    meter->sendCommand(QByteArray(1, code));
}

void Widget::closeEvent(QCloseEvent* event)
{
    meter->close();
    endJournalSession();
    // With several windows, the one that closes last keeps its settings and its geometry.
    if (isLastWindow())
        saveSettings();
    QMainWindow::closeEvent(event);
}

void Widget::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    geometryRestored = false;
    restoreUI();
    refreshBanner(); // the saved state knows nothing of the alarms waiting now
    // From wherever the restore put the window, or from the first place it had: a show that
    // restored nothing keeps it where it is.
    if (!cascade.isNull() && (geometryRestored || !cascaded)) {
        move(pos() + cascade);
        cascaded = true;
    }
    setWindowTitle(titleText());
    QCoreApplication::setApplicationName(modelLabel);
    QGuiApplication::setApplicationDisplayName(modelLabel);
}
