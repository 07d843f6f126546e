// SPDX-License-Identifier: MIT
// The main window driven as a user would: the real form, options.xml beside the executable,
// the real driver and device link, simulated cables on the stand-in device bus.
#include "modalwatcher.h"
#include "paintrecorder.h"
#include "optiondialog.h"
#include "widget.h"

#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "iconned_dock_style.h"
#include "modetable.h"
#include "mydmm.h"

#include <sim/sim.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopWidget>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionHeader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace {

QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

void writeOptions(const QByteArray& content)
{
    QFile f(optionsPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Element name -> text of the saved file, in document order.
QList<QPair<QString, QString>> savedElements()
{
    QList<QPair<QString, QString>> out;
    QFile f(optionsPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader r(&f);
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("options"))
            continue;
        const QString name = r.name().toString();
        out.append({name, r.readElementText()});
    }
    return out;
}

QString savedValue(const QString& key)
{
    for (const auto& e : savedElements())
        if (e.first == key)
            return e.second;
    return QStringLiteral("<missing>");
}

struct Reading
{
    quint8 mode = 2;
    quint8 range = 0x30;
    QString text = QStringLiteral("1.234");
    double value = 1.234;
    QString function;     // empty: the mode row's name
    QString coupling;
    bool hold = false, rel = false, manualRange = false, lowBattery = false;
    QString maxMin, peak;
};

// Notes, for each header section drawn, the state the header gives it.
class SectionRecorder : public QProxyStyle
{
public:
    struct Drawn
    {
        QStyle::State state;
        bool painted;
    };
    QHash<int, Drawn> seen;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_Header) {
            if (const auto* h = qstyleoption_cast<const QStyleOptionHeader*>(option))
                const_cast<SectionRecorder*>(this)->seen.insert(h->section, {h->state, true});
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

class TestWidget : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Widget> w;
    int readingsLeft = 0; // readings emitted that are still alive after the intake returned
    std::shared_ptr<sim::Cable> cable;

    template <typename T>
    T* child(const char* name) const
    {
        T* c = w->findChild<T*>(QLatin1String(name));
        if (!c)
            qWarning("no child %s", name);
        return c;
    }
    QAction* action(const char* name) const { return child<QAction>(name); }
    DMMChart* chart(int i) const { return child<DMMChart>(i == 1 ? "chart" : "chart2"); }
    int points(int i) const { return chart(i)->lines().at(0)->pointCount(); }
    int rows() const { return w->recordModel()->rowCount(); }
    QString lcd(const char* name) const { return child<QLabel>(name)->text(); }

    void makeWindow(bool showIt = true)
    {
        w.reset(new Widget);
        // A fast rhythm: the meter answers at once and the next poll follows after 5 ms.
        w->meterDriver()->setPacingTimes(2000, 5);
        if (showIt) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        }
    }

    // The HID-to-UART bridge opens at once; the CH9329 takes a second to take its configuration.
    void plug(sim::Variant variant = sim::Variant::First, sim::Bridge bridge = sim::Bridge::Uartbridge)
    {
        sim::CableOptions o;
        o.bridge = bridge;
        o.variant = variant;
        o.realisticTiming = false;
        cable = sim::plugCable(o);
        QVERIFY(cable && cable->plugged());
    }

    void connectMeter()
    {

        ModalWatcher watcher;
        action("actionConnect")->trigger();
        QVERIFY2(watcher.seen().isEmpty(), qPrintable(watcher.texts().join('|')));
        QVERIFY(w->meterDriver()->isOpen());
    }

    // Hands a reading to the intake through the driver's own signal.
    DmmData* emitReading(const Reading& r, bool fromTable2 = false)
    {
        MyDmm* m = w->meterDriver();
        const ModeEntry* entry = findMode(fromTable2 ? m->modeTable2() : m->activeModes(), r.mode, r.range);
        if (!entry) {
            qWarning("no mode row %d/%d", r.mode, r.range);
            return nullptr;
        }
        auto* d = new DmmData;
        d->setDateTime(QDateTime::currentDateTime());
        d->setModeEntry(entry);
        d->setValue(r.value);
        d->setValueText(r.text);
        d->setFunction(r.function.isEmpty() ? entry->name() : r.function);
        d->setUnit(entry->prefix() + entry->unit());
        d->setRange(QString::number(entry->fullScale()));
        d->setCoupling(r.coupling);
        d->setHold(r.hold);
        d->setRel(r.rel);
        d->setManualRange(r.manualRange);
        d->setLowBattery(r.lowBattery);
        d->setMaxMin(r.maxMin);
        d->setPeak(r.peak);
        emit m->display(d);
        return d;
    }

    // Emits a reading and tells whether the intake dropped it (not recorded). Recorded or not,
    // nothing may keep the reading object: the table keeps what it needs of it and the intake
    // destroys what it does not record (cleanup() fails a test that leaves one alive).
    bool emitAndCheckDropped(const Reading& r)
    {
        MyDmm* m = w->meterDriver();
        const ModeEntry* entry = findMode(m->activeModes(), r.mode, r.range);
        auto* d = new DmmData;
        d->setModeEntry(entry);
        d->setValueText(r.text);
        d->setFunction(entry->name());
        const QPointer<DmmData> alive(d);
        QSignalSpy inserted(w->recordModel(), &QAbstractItemModel::rowsInserted);
        emit m->display(d);
        readingsLeft += alive.isNull() ? 0 : 1;
        return inserted.isEmpty();
    }

private slots:
    void init()
    {
        QFile::remove(optionsPath());
        QDir().rmdir(optionsPath());
    }

    void cleanup()
    {
        const int left = readingsLeft;
        readingsLeft = 0;
        if (w) {
            // Answers whatever a failed test leaves to ask.
            ModalWatcher guard;
            w->close();
            w.reset();
        }
        if (cable)
            cable->unplug();
        cable.reset();
        QFile::remove(optionsPath());
        QDir().rmdir(optionsPath());
        QCOMPARE(left, 0);
    }

    // ---- start-up and the options file -------------------------------------------------

    void firstStartUsesDefaultsAndWritesTheFileOnClose()
    {
        QVERIFY(!QFile::exists(optionsPath()));
        makeWindow();
        MyDmm* m = w->meterDriver();
        QCOMPARE(m->samplePoints(), 1000);
        QVERIFY(m->infinite());
        QCOMPARE(m->sampleRate(), 1000);
        QVERIFY(!m->skipRepeat());
        QCOMPARE(m->model(), QString("QM270C"));
        QCOMPARE(w->windowTitle(), QString("QM-4170 v2.00 "));
        QCOMPARE(QCoreApplication::applicationName(), QString("QM-4170"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QString("QM-4170"));

        QVERIFY(w->close());
        const auto saved = savedElements();
        QStringList names;
        for (const auto& e : saved)
            names << e.first;
        QCOMPARE(names, (QStringList{"Geometry", "State", "FixedLanguage", "Language", "Model", "Version",
                                     "SamplePoints", "Infinite", "SampleRate", "SkipRepeat", "JournalDays",
                                     "JournalMegabytes", "Alarms"}));
        QCOMPARE(saved[10].second, QString("90"));
        QCOMPARE(saved[11].second, QString("1024"));
        QCOMPARE(saved[2].second, QString("0"));
        QCOMPARE(saved[3].second, QString(""));
        QCOMPARE(saved[4].second, QString("QM270C"));
        QCOMPARE(saved[5].second, QString("2.00"));
        QCOMPARE(saved[6].second, QString("1000"));
        QCOMPARE(saved[7].second, QString("1"));
        QCOMPARE(saved[8].second, QString("1000"));
        QCOMPARE(saved[9].second, QString("0"));
        QCOMPARE(saved[0].second, QString::fromLatin1(w->saveGeometry().toHex()));
        QCOMPARE(saved[1].second, QString::fromLatin1(w->saveState(0).toHex()));
        QVERIFY(QRegularExpression("^[0-9a-f]+$").match(saved[0].second).hasMatch());
    }

    void settingsFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("infinite");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("fixed");

        QTest::newRow("all keys") << QByteArray("<?xml version=\"1.0\"?><options><FixedLanguage>1</FixedLanguage>"
                                                "<Language>OTHER</Language><Model>QM9E</Model><Version>9</Version>"
                                                "<SamplePoints>3</SamplePoints><Infinite>0</Infinite>"
                                                "<SampleRate>0</SampleRate><SkipRepeat>1</SkipRepeat></options>")
                                  << 3 << false << 0 << true << "OTHER" << "1";
        QTest::newRow("nested, other order")
            << QByteArray("<options><x><SkipRepeat>5</SkipRepeat><y><SampleRate>250</SampleRate></y></x>"
                          "<Language>EN</Language></options>")
            << 1000 << true << 250 << true << "EN" << "0";
        QTest::newRow("not a number gives 0") << QByteArray("<options><SamplePoints>lots</SamplePoints></options>")
                                              << 0 << true << 1000 << false << "" << "0";
        QTest::newRow("malformed: what came before stays")
            << QByteArray("<options><SampleRate>40</SampleRate><Infinite>0</Infinite></oops><SkipRepeat>1</SkipRepeat>")
            << 1000 << false << 40 << false << "" << "0";
        QTest::newRow("garbage") << QByteArray("\x01\x02not xml") << 1000 << true << 1000 << false << "" << "0";
    }
    void settingsFromTheFile()
    {
        QFETCH(QByteArray, file);
        writeOptions(file);
        makeWindow(false);
        MyDmm* m = w->meterDriver();
        QTEST(m->samplePoints(), "points");
        QTEST(m->infinite(), "infinite");
        QTEST(m->sampleRate(), "rate");
        QTEST(m->skipRepeat(), "skip");
        // Model and version are never read back.
        QCOMPARE(m->model(), QString("QM270C"));
        QVERIFY(w->close());
        QTEST(savedValue("Language"), "language");
        QTEST(savedValue("FixedLanguage"), "fixed");
        QCOMPARE(savedValue("Model"), QString("QM270C"));
        QCOMPARE(savedValue("Version"), QString("2.00"));
    }

    void unwritableFileWarnsOnEveryClose()
    {
        makeWindow();
        QVERIFY(QDir().mkdir(optionsPath()));
        ModalWatcher watcher;
        QVERIFY(w->close());
        QCOMPARE(watcher.texts(), QStringList{"Can not open file."});
        QCOMPARE(watcher.seen()[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.seen()[0].title, QString());
        w->show();
        QVERIFY(w->close());
        QCOMPARE(watcher.seen().size(), 2);
    }

    // Damaged Geometry blobs whose restored normal geometry is millions of pixels wide: not
    // applied, so the window and its charts never ask for a buffer of that size.
    void hugeSavedGeometryIsNotApplied_data()
    {
        QTest::addColumn<QByteArray>("geometry");
        // Left edge three million pixels to the left.
        QTest::newRow("far left") << QByteArray("01d9d0cb00030000ffffff9c00000014000003830000026bffffff9c000000140000"
                                                "03830000026b00000000000000000320ffcf9fff00000014000003830000026b");
        // Right and bottom edges at 0x44444444.
        QTest::newRow("far right") << QByteArray("01d9d0cb00030000ffffff9c00000014000003830000026bffffff9c000000140000"
                                                 "03830000026b00000000000000000320ffffff9c000000144444444444444444");
    }

    void hugeSavedGeometryIsNotApplied()
    {
        QFETCH(QByteArray, geometry);
        writeOptions("<options><Geometry>" + geometry + "</Geometry></options>");
        makeWindow();
        const QSize limit = QGuiApplication::primaryScreen()->virtualSize() * 2;
        for (const QRect& r : {w->frameGeometry(), w->normalGeometry(), w->geometry()}) {
            QVERIFY2(r.width() <= limit.width() && r.height() <= limit.height(),
                     qPrintable(QString("%1x%2").arg(r.width()).arg(r.height())));
            QVERIFY(r.width() > 0 && r.height() > 0);
        }
        QVERIFY(w->close());
    }

    void geometryAndLayoutRestoredAtEveryShow()
    {
        makeWindow();
        w->setGeometry(70, 80, 900, 650);
        w->removeDockWidget(child<QDockWidget>("dwChart"));
        w->addDockWidget(Qt::LeftDockWidgetArea, child<QDockWidget>("dwChart"));
        child<QDockWidget>("dwChart")->show();
        QTest::qWait(20);
        const QByteArray geometry = w->saveGeometry();
        const QByteArray state = w->saveState(0);
        QVERIFY(w->close());

        // A new run: the built layout, then the saved one at show.
        makeWindow(false);
        QCOMPARE(w->dockWidgetArea(child<QDockWidget>("dwChart")), Qt::RightDockWidgetArea);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->dockWidgetArea(child<QDockWidget>("dwChart")), Qt::LeftDockWidgetArea);
        QCOMPARE(w->geometry().size(), QSize(900, 650));
        QCOMPARE(w->saveGeometry(), geometry);
        QCOMPARE(w->saveState(0), state);
        QCOMPARE(w->windowTitle(), QString("QM-4170 v2.00 "));

        // Every show applies the file again.
        w->hide();
        w->resize(500, 400);
        w->setWindowTitle("changed");
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->geometry().size(), QSize(900, 650));
        QCOMPARE(w->windowTitle(), QString("QM-4170 v2.00 "));
    }

    // ---- the form ------------------------------------------------------------------------

    void windowAndDocks()
    {
        makeWindow(false);
        QCOMPARE(w->size(), QSize(1000, 600));
        const QRect desk = QApplication::desktop()->geometry();
        QCOMPARE(w->pos(), QPoint((desk.width() - 1000) / 2, (desk.height() - 600) / 2));
        QVERIFY(!w->centralWidget());
        QVERIFY(w->isDockNestingEnabled());
        QVERIFY(!w->windowIcon().isNull());
        QVERIFY(child<QMenuBar>("menuBar"));
        QVERIFY(child<QStatusBar>("statusBar"));

        auto* lcd = child<QDockWidget>("dwLCD");
        auto* record = child<QDockWidget>("dwRecord");
        auto* chartDock = child<QDockWidget>("dwChart");
        QCOMPARE(w->dockWidgetArea(lcd), Qt::LeftDockWidgetArea);
        QCOMPARE(w->dockWidgetArea(record), Qt::LeftDockWidgetArea);
        QCOMPARE(w->dockWidgetArea(chartDock), Qt::RightDockWidgetArea);
        QCOMPARE(lcd->windowTitle(), QString("LCD"));
        QCOMPARE(record->windowTitle(), QString("Record"));
        QCOMPARE(chartDock->windowTitle(), QString("Chart"));
        QCOMPARE(lcd->minimumSize(), QSize(450, 199));
        QCOMPARE(lcd->contextMenuPolicy(), Qt::NoContextMenu);
        QWidget* contents = lcd->widget();
        QCOMPARE(contents->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(contents->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(contents->minimumSize(), QSize(450, 180));
        QCOMPARE(contents->maximumSize(), QSize(450, 200));
        for (QDockWidget* d : {lcd, record, chartDock})
            QVERIFY(qobject_cast<iconned_dock_style*>(d->style()));
        // The docks' styles are their own: the application's style keeps its proxy.
        QCOMPARE(QApplication::style()->proxy(), QApplication::style());

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(lcd->geometry().bottom() < record->geometry().top());
        QVERIFY(lcd->geometry().right() < chartDock->geometry().left());

        auto* tv = child<QTableView>("tv");
        QCOMPARE(tv->model(), static_cast<QAbstractItemModel*>(w->recordModel()));
        QCOMPARE(tv->minimumWidth(), 400);
        QCOMPARE(tv->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(tv->horizontalHeader()->defaultAlignment(), Qt::AlignCenter);
        QVERIFY(!tv->horizontalHeader()->sectionsClickable());
        // The widths are minimums: a column is wider where this platform's font needs it.
        const int widths[] = {50, 130, 60, 50, 60, 50};
        for (int i = 0; i < 6; ++i)
            QVERIFY2(tv->columnWidth(i) >= widths[i], qPrintable(QString::number(i)));
        QStringList titles;
        for (int i = 0; i < w->recordModel()->columnCount(); ++i)
            titles << w->recordModel()->headerData(i, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"No.", "Date/Time", "Function", "Range", "Value", "Unit"}));

        for (int i : {1, 2}) {
            DMMChart* c = chart(i);
            QCOMPARE(c->leftMargin(), 88);
            QCOMPARE(c->bottomMargin(), 66);
            QCOMPARE(c->yTitle(), QString("Value"));
            QCOMPARE(c->xTitle(), QString("Date/Time"));
            QCOMPARE(c->decimals(), 2);
            QCOMPARE(c->frameShape(), QFrame::StyledPanel);
            QCOMPARE(c->frameShadow(), QFrame::Plain);
            QCOMPARE(c->parentWidget(), chartDock->widget());
        }
        QVERIFY(chart(1)->isVisible());
        QVERIFY(!chart(2)->isVisible());
        QVERIFY(!child<QLabel>("lcdFlagTop1")->isVisible());
    }

    void lcdPanelLayout()
    {
        makeWindow();
        auto* primary = child<QLineEdit>("lcdPrimary");
        QVERIFY(primary->isReadOnly());
        QVERIFY(primary->hasFrame());
        QCOMPARE(primary->font().pointSize(), 33);
        QVERIFY(primary->font().bold());
        QCOMPARE(primary->alignment(), Qt::AlignCenter);
        QCOMPARE(primary->minimumSize(), QSize(200, 50));
        QCOMPARE(primary->maximumWidth(), 230);
        QVERIFY(child<QLabel>("lcdLeftFlag2")->font().bold());
        QVERIFY(child<QLabel>("lcdLeftFlag4")->font().bold());
        QVERIFY(!child<QLabel>("lcdLeftFlag1")->font().bold());
        QCOMPARE(child<QLabel>("lcdLeftFlag1")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(child<QLabel>("label")->minimumWidth(), 60);
        QCOMPARE(child<QLabel>("lblUnit")->minimumWidth(), 60);

        // Grid cells: (row, column) of each widget in the inner three-by-three grid.
        QGridLayout* inner = nullptr;
        for (QGridLayout* g : w->findChildren<QGridLayout*>())
            if (g->indexOf(primary) >= 0)
                inner = g;
        QVERIFY(inner);
        QCOMPARE(inner->spacing(), 1);
        auto cellOf = [inner](QWidget* wd) {
            for (int i = 0; i < inner->count(); ++i) {
                QLayoutItem* it = inner->itemAt(i);
                bool found = it->widget() == wd;
                if (!found && it->layout()) {
                    std::function<bool(QLayout*)> has = [&](QLayout* l) {
                        for (int k = 0; k < l->count(); ++k)
                            if (l->itemAt(k)->widget() == wd || (l->itemAt(k)->layout() && has(l->itemAt(k)->layout())))
                                return true;
                        return false;
                    };
                    found = has(it->layout());
                }
                if (found) {
                    int r, c, rs, cs;
                    inner->getItemPosition(i, &r, &c, &rs, &cs);
                    return QPoint(c, r);
                }
            }
            return QPoint(-1, -1);
        };
        const struct {
            const char* name;
            QPoint cell; // column, row
        } cells[] = {{"lcdFlagTop1", {1, 0}},    {"lcdFlagTop3", {1, 0}},   {"lcdLeftFlag1", {0, 1}},
                     {"lcdLeftFlag2", {0, 1}},   {"lcdPrimary", {1, 1}},    {"lcdUnit1", {2, 1}},
                     {"lcdUnit2", {2, 1}},       {"label", {0, 2}},         {"lcdLeftFlag3", {0, 2}},
                     {"lcdLeftFlag4", {0, 2}},   {"lcdFlagBottom1", {1, 2}}, {"lcdFlagBottom5", {1, 2}},
                     {"lblUnit", {2, 2}}};
        for (const auto& c : cells)
            QCOMPARE(cellOf(child<QWidget>(c.name)), c.cell);
        auto* outer = qobject_cast<QGridLayout*>(child<QDockWidget>("dwLCD")->widget()->layout());
        QVERIFY(outer);
        QCOMPARE(outer->contentsMargins(), QMargins(1, 1, 1, 1));
        QCOMPARE(outer->spacing(), 1);
        QVERIFY(child<QLabel>("lcdLeftFlag1")->geometry().bottom() <= child<QLabel>("lcdLeftFlag2")->geometry().top());
    }

    void actionsAndToolbars()
    {
        makeWindow();
        const struct {
            const char* name;
            const char* text;
            const char* toolTip; // null: none of its own
            int code;            // -1: no command
        } table[] = {
            {"actionConnect", "Connect", nullptr, -1},
            {"actionDisconnect", "Disconnect", nullptr, -1},
            {"actionOption", "Options", "Options", -1},
            {"actionManual", "Manual", nullptr, -1},
            {"actionClose", "Close", nullptr, -1},
            {"actionSelect", "Select", nullptr, 0x4C},
            {"actionRangeManual", "Manual", nullptr, 0x46},
            {"actionRangeAuto", "Auto", nullptr, 0x47},
            {"actionRel", "Rel", "Rel", 0x48},
            {"actionHz", "Hz %", nullptr, 0x49},
            {"actionHold", "Hold", nullptr, 0x4A},
            {"actionLight", "Light", nullptr, 0x4B},
            {"actionPeak", "PEAK Max/Min\n", nullptr, 0x4D},
            {"actionExitPeak", "Exit PEAK Max/Min\n", nullptr, 0x4E},
            {"actionMaxMin", "Max/Min", nullptr, 0x41},
            {"actionExitMaxMin", "Exit Max /Min\n", nullptr, 0x42},
            {"actionDelete", "Delete", nullptr, -1},
            {"actionPrint", "Print", nullptr, -1},
            {"actionExport", "Export", nullptr, -1},
            {"actionSaveImage", "Save", nullptr, -1},
        };
        QSet<qint64> iconKeys;
        for (const auto& row : table) {
            QAction* a = action(row.name);
            QVERIFY2(a, row.name);
            QCOMPARE(a->text(), QString(row.text));
            if (row.toolTip)
                QCOMPARE(a->toolTip(), QString(row.toolTip));
            QVERIFY2(!a->icon().isNull(), row.name);
            iconKeys.insert(a->icon().cacheKey());
            QVERIFY(!a->isCheckable());
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(a->isVisible());
            if (row.code >= 0)
                QCOMPARE(a->data().toInt(), row.code);
        }
        QCOMPARE(iconKeys.size(), int(sizeof table / sizeof table[0]));
        QVERIFY(action("actionConnect")->isEnabled());
        QVERIFY(!action("actionDisconnect")->isEnabled());

        auto names = [](QToolBar* bar) {
            QStringList n;
            for (QAction* a : bar->actions())
                n << (a->objectName().isEmpty() ? QString("<widget>") : a->objectName());
            return n;
        };
        auto* mainBar = child<QToolBar>("mainToolBar");
        auto* commandBar = child<QToolBar>("CommandToolBar");
        QCOMPARE(names(mainBar), (QStringList{"actionConnect", "actionDisconnect", "actionNewWindow", "actionAlarms",
                                              "actionMarker", "actionStatistics", "<widget>", "actionOption",
                                              "actionManual", "actionClose"}));
        // New Window is the one action with a shortcut; a window of its own cannot open another.
        QCOMPARE(action("actionNewWindow")->shortcut(), QKeySequence(QKeySequence::New));
        QVERIFY(!action("actionNewWindow")->isEnabled());
        QCOMPARE(names(commandBar),
                 (QStringList{"actionSelect", "actionRangeManual", "actionRangeAuto", "actionRel", "actionHz",
                              "actionHold", "actionLight", "actionPeak", "actionExitPeak", "actionMaxMin",
                              "actionExitMaxMin"}));
        // the journal's two text buttons, "Save wire capture..." and the combined view's follow Delete,
        // Print and Export; the journal's status is on the status bar
        QCOMPARE(names(child<QToolBar>("tbRecord")), (QStringList{"actionDelete", "actionPrint", "actionExport",
                                                                  "<widget>", "<widget>", "<widget>", "<widget>"}));
        QCOMPARE(child<QLabel>("journalStatus")->parentWidget(), child<QStatusBar>("statusBar"));
        QCOMPARE(names(child<QToolBar>("tbChart")), (QStringList{"actionDelete", "actionSaveImage"}));
        for (QToolBar* bar : {mainBar, commandBar}) {
            QCOMPARE(w->toolBarArea(bar), Qt::TopToolBarArea);
            QCOMPARE(bar->iconSize(), QSize(16, 16));
            QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(bar->isFloatable());
        }
        QCOMPARE(mainBar->windowTitle(), QString("Toolbar"));
        QCOMPARE(commandBar->windowTitle(), QString("Command"));
        QVERIFY(!w->toolBarBreak(mainBar));
        QVERIFY(w->toolBarBreak(commandBar));
        QVERIFY(commandBar->geometry().top() >= mainBar->geometry().bottom());
        for (const char* n : {"tbRecord", "tbChart"}) {
            auto* bar = child<QToolBar>(n);
            QVERIFY(!bar->isMovable());
            QVERIFY(!bar->isFloatable());
            QCOMPARE(bar->iconSize(), QSize(32, 16));
            QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }

        // The spacer pushes Options, Manual and Close to the right end of a wide toolbar.
        QWidget* close = mainBar->widgetForAction(action("actionClose"));
        QWidget* disconnect = mainBar->widgetForAction(action("actionDisconnect"));
        QVERIFY(mainBar->width() > 900);
        QVERIFY(close->geometry().right() > mainBar->width() - 20);
        QVERIFY(mainBar->widgetForAction(action("actionOption"))->geometry().left() >
                disconnect->geometry().right() + 500);

        // The command group holds its actions in the stated order.
        QActionGroup* group = action("actionHold")->actionGroup();
        QVERIFY(group);
        QStringList order;
        for (QAction* a : group->actions())
            order << a->objectName();
        QCOMPARE(order, (QStringList{"actionRangeManual", "actionRangeAuto", "actionRel", "actionHz", "actionHold",
                                     "actionLight", "actionSelect", "actionPeak", "actionExitPeak", "actionMaxMin",
                                     "actionExitMaxMin"}));
    }

    // ---- connecting ----------------------------------------------------------------------

    void connectWithoutCableFails()
    {
        makeWindow();
        ModalWatcher watcher;
        action("actionConnect")->trigger();
        QCOMPARE(watcher.texts(), QStringList{"Failed to open device."});
        QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.seen()[0].title, QString());
        QCOMPARE(watcher.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(action("actionConnect")->isEnabled());
        QVERIFY(!action("actionDisconnect")->isEnabled());
    }

    void connectAndDisconnect_data()
    {
        QTest::addColumn<bool>("ch9329");
        QTest::newRow("HID-to-UART bridge") << false;
        QTest::newRow("CH9329") << true;
    }
    void connectAndDisconnect()
    {
        QFETCH(bool, ch9329);
        plug(sim::Variant::First, ch9329 ? sim::Bridge::Ch9329 : sim::Bridge::Uartbridge);
        makeWindow();
        connectMeter();
        QVERIFY(!action("actionConnect")->isEnabled());
        QVERIFY(action("actionDisconnect")->isEnabled());
        QTRY_VERIFY(rows() > 0); // the first reading is shown at once
        // Command actions stay enabled in both states.
        QVERIFY(action("actionHold")->isEnabled());
        action("actionDisconnect")->trigger();
        QVERIFY(!w->meterDriver()->isOpen());
        QVERIFY(action("actionConnect")->isEnabled());
        QVERIFY(!action("actionDisconnect")->isEnabled());
        QVERIFY(action("actionHold")->isEnabled());
        // Connect again after a disconnect.
        connectMeter();
        QVERIFY(action("actionDisconnect")->isEnabled());
        // Closing the window closes the connection.
        QVERIFY(w->close());
        QVERIFY(!w->meterDriver()->isOpen());
        QVERIFY(QFile::exists(optionsPath()));
    }

    void pulledCableLeavesTheWindowOpenUntilDisconnect()
    {
        plug();
        makeWindow();
        w->meterDriver()->setSampleRate(0);
        connectMeter();
        QTRY_VERIFY(rows() > 0);
        QVERIFY(cable->unplug());
        QTest::qWait(100);
        QVERIFY(!action("actionConnect")->isEnabled());
        QVERIFY(action("actionDisconnect")->isEnabled());
        const QString shown = child<QLineEdit>("lcdPrimary")->text();
        action("actionDisconnect")->trigger();
        QTRY_VERIFY(action("actionConnect")->isEnabled());
        QVERIFY(!action("actionDisconnect")->isEnabled());
        // Closing leaves the last reading on the panel.
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), shown);
    }

    void commandButtonsReachTheMeter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("Select") << "actionSelect" << 0x4C;
        QTest::newRow("Manual") << "actionRangeManual" << 0x46;
        QTest::newRow("Auto") << "actionRangeAuto" << 0x47;
        QTest::newRow("Rel") << "actionRel" << 0x48;
        QTest::newRow("Hz") << "actionHz" << 0x49;
        QTest::newRow("Hold") << "actionHold" << 0x4A;
        QTest::newRow("Light") << "actionLight" << 0x4B;
        QTest::newRow("Peak") << "actionPeak" << 0x4D;
        QTest::newRow("ExitPeak") << "actionExitPeak" << 0x4E;
        QTest::newRow("MaxMin") << "actionMaxMin" << 0x41;
        QTest::newRow("ExitMaxMin") << "actionExitMaxMin" << 0x42;
    }
    void commandButtonsReachTheMeter()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        plug();
        makeWindow();
        connectMeter();
        const quint64 acks = cable->meter()->commandsAcknowledged();
        auto countOf = [this, code] {
            const std::vector<uint8_t> sent = cable->meter()->lastCommands();
            return std::count(sent.begin(), sent.end(), uint8_t(code));
        };
        const auto before = countOf();
        // Through the toolbar button, as a click.
        QToolButton* button = qobject_cast<QToolButton*>(
            child<QToolBar>("CommandToolBar")->widgetForAction(action(name.toLatin1().constData())));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(cable->meter()->commandsAcknowledged() > acks);
        // Exactly this one button command reached the meter, between the polls.
        QCOMPARE(countOf(), before + 1);
        QCOMPARE(cable->meter()->commandsAcknowledged(), acks + 1);
    }

    void holdShowsHOnTheLcd()
    {
        plug();
        makeWindow();
        w->meterDriver()->setSampleRate(0);
        connectMeter();
        QTRY_VERIFY(!child<QLineEdit>("lcdPrimary")->text().isEmpty());
        QCOMPARE(lcd("lcdLeftFlag2"), QString());
        action("actionHold")->trigger();
        QTRY_VERIFY(cable->meter()->state().hold);
        QTRY_COMPARE(lcd("lcdLeftFlag2"), QString("H"));
        QCOMPARE(lcd("lcdLeftFlag1"), QString("DCV"));
    }

    void readingsFillTableAndChartAtTheSampleRate()
    {
        writeOptions("<options><SampleRate>100</SampleRate></options>");
        plug();
        makeWindow();
        QElapsedTimer clock;
        clock.start();
        connectMeter();
        QTRY_VERIFY_WITH_TIMEOUT(rows() >= 6, 10000);
        const qint64 elapsed = clock.elapsed();
        // The first reading is shown at once, then at most one per 100 ms tick.
        QVERIFY2(elapsed >= 5 * 100 * 0.8, qPrintable(QString::number(elapsed)));
        QVERIFY(rows() <= elapsed / 100 + 2);
        QCOMPARE(points(1), rows());
        DataModel* m = w->recordModel();
        QCOMPARE(m->data(m->index(0, 2)).toString(), QString("DCV"));
        QCOMPARE(m->data(m->index(0, 5)).toString(), QString("V"));
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), m->data(m->index(rows() - 1, 4)).toString());
        // The point text: date, function, value and unit.
        const ChartPoint p = chart(1)->lines().at(0)->point(0);
        const QString expected = QString("%1: DCV %2V").arg(m->data(m->index(0, 1)).toString(),
                                                            m->data(m->index(0, 4)).toString());
        QCOMPARE(p.indicatorText().toString(), expected);
    }

    // Every text a reading can put into the table fits its column, in the default font and in
    // a larger one; the fixed widths stay where the text is narrower.
    void recordTextsFitTheirColumns_data()
    {
        QTest::addColumn<int>("pointSize");  // 0: the platform's default font
        QTest::newRow("default font") << 0;
        QTest::newRow("large font") << 16;
    }
    void recordTextsFitTheirColumns()
    {
        QFETCH(int, pointSize);
        const QFont before = QApplication::font();
        struct Restore
        {
            QFont font;
            ~Restore() { QApplication::setFont(font); }
        } restore{before};
        if (pointSize) {
            QFont large = before;
            large.setPointSize(pointSize);
            QApplication::setFont(large);
        }
        makeWindow();
        int defaultDateWidth = 0;
        {
            QFont f = child<QTableView>("tv")->font();
            QCOMPARE(f.pointSize(), pointSize ? pointSize : before.pointSize());
            defaultDateWidth = QFontMetrics(before).horizontalAdvance("2026-12-19 20:48:38");
        }
        QAbstractItemView* tv = child<QTableView>("tv");  // sizeHintForColumn is public here
        MyDmm* m = w->meterDriver();
        int checked = 0;
        for (const ModeTable* table : {&m->modeTable1(), &m->modeTable2()}) {
            for (const ModeEntry* e : *table) {
                auto* d = new DmmData;
                d->setDateTime(QDateTime(QDate(2026, 12, 19), QTime(20, 48, 38)));
                d->setModeEntry(e);
                d->setValueText("-0.0000");
                d->setFunction(e->modeByte() == 25 ? e->name() + ": AC" : e->name());
                d->setRange(e->rangeText());
                d->setUnit(e->unitText());
                emit m->display(d);
                for (int c = 0; c < 6; ++c) {
                    QVERIFY2(child<QTableView>("tv")->columnWidth(c) >= tv->sizeHintForColumn(c),
                             qPrintable(QString("column %1 of %2 (%3 %4): %5 < %6")
                                            .arg(c).arg(e->name(), e->rangeText(), e->unitText())
                                            .arg(child<QTableView>("tv")->columnWidth(c))
                                            .arg(tv->sizeHintForColumn(c))));
                }
                ++checked;
            }
        }
        QCOMPARE(checked, m->modeTable1().size() + m->modeTable2().size());
        // The large font widens the date column beyond what the default font needs.
        if (pointSize)
            QVERIFY(child<QTableView>("tv")->columnWidth(1) > qMax(130, defaultDateWidth + 20));
    }

    // More rows than the view shows: the newest stays in sight at the bottom, the first scrolls away.
    void newestRowIsScrolledIntoView()
    {
        plug();
        makeWindow();
        w->meterDriver()->setSampleRate(0);
        auto* tv = child<QTableView>("tv");
        const int visible = tv->viewport()->height() / tv->verticalHeader()->defaultSectionSize();
        QVERIFY(visible > 2);
        connectMeter();
        QTRY_VERIFY_WITH_TIMEOUT(rows() > visible + 5, 10000);
        cable->meter()->setSilent(true);
        QTRY_VERIFY(tv->rowAt(tv->viewport()->height() - 2) == rows() - 1);
        QVERIFY(tv->rowAt(0) > 0);
        const QRect newest = tv->visualRect(w->recordModel()->index(rows() - 1, 0));
        QVERIFY(tv->viewport()->rect().contains(newest));
    }

    // The row header as the table's own: a click on a row number selects that row, the current
    // row's number is drawn highlighted, and rows appended one by one lie where Qt's header puts
    // them.
    void rowHeaderSelectsAndHighlightsRows()
    {
        makeWindow();
        Reading r;
        for (int i = 0; i < 60; ++i) {
            r.text = QString::number(i);
            emitReading(r);
            if (i % 7 == 0)
                QCoreApplication::processEvents(); // paints between appends, as in the program
        }
        auto* tv = child<QTableView>("tv");
        QHeaderView* header = tv->verticalHeader();
        QVERIFY(header->sectionsClickable());
        QVERIFY(header->highlightSections());

        QTableView reference;
        reference.setModel(w->recordModel());
        QHeaderView* fresh = reference.verticalHeader();
        QCOMPARE(header->count(), rows());
        QCOMPARE(header->length(), fresh->length());
        for (int row = 0; row < rows(); ++row)
            QCOMPARE(header->sectionPosition(row), fresh->sectionPosition(row));
        QCOMPARE(header->logicalIndexAt(fresh->sectionPosition(41) + 1 - header->offset()), 41);

        // The rows in sight at the bottom: the newest and two above it.
        QTRY_VERIFY(tv->rowAt(tv->viewport()->height() - 2) == rows() - 1);
        const int last = rows() - 1;
        auto centre = [header](int row) {
            return QPoint(header->viewport()->width() / 2,
                          header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
        };
        // What the header asks the style to draw for each section: State_On is the highlight
        // (the style sets the number in bold; the model gives no labels to look at).
        auto* style = new SectionRecorder;
        style->setParent(header);
        header->setStyle(style);
        auto drawn = [header, style](int row) {
            style->seen.clear();
            header->viewport()->repaint();
            return style->seen.value(row, {QStyle::State_None, false});
        };
        QVERIFY(drawn(last - 2).painted);
        QVERIFY(!(drawn(last - 2).state & QStyle::State_On));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre(last - 1));
        QVERIFY(tv->selectionModel()->isRowSelected(last - 1, QModelIndex()));
        QCOMPARE(tv->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(tv->currentIndex().row(), last - 1);
        QVERIFY(drawn(last - 1).state & QStyle::State_On);
        QVERIFY(!(drawn(last - 2).state & QStyle::State_On));

        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre(last));
        QCOMPARE(tv->currentIndex().row(), last);
        QVERIFY(!tv->selectionModel()->isRowSelected(last - 1, QModelIndex()));
        QVERIFY(!(drawn(last - 1).state & QStyle::State_On));
        QVERIFY(drawn(last).state & QStyle::State_On);
    }

    // A recorded reading repaints the table's new row (and what scrolling uncovers), not the
    // whole table: checked before and after the table is full.
    void newRowRepaintsOnlyItsStrip()
    {
        makeWindow();
        auto* tv = child<QTableView>("tv");
        PaintRecorder viewport(tv->viewport());
        PaintRecorder header(tv->verticalHeader()->viewport());
        const int rowHeight = tv->verticalHeader()->defaultSectionSize();
        const int visible = tv->viewport()->height() / rowHeight;
        QVERIFY(visible > 3);
        Reading r;
        emitReading(r); // the first reading starts the function: everything is new
        QCoreApplication::processEvents();
        int checked = 0;
        for (int i = 0; i < visible + 10; ++i) {
            r.text = QString::number(i);
            viewport.painted = QRegion();
            header.painted = QRegion();
            const QSize size = tv->viewport()->size();
            emitReading(r);
            QTRY_VERIFY(!viewport.painted.isEmpty());
            QCoreApplication::processEvents();
            if (tv->viewport()->size() != size)
                continue; // a scroll bar came: all of it is new
            ++checked;
            const QString at = QString("reading %1").arg(i);
            QVERIFY2(viewport.painted.boundingRect().height() <= 2 * rowHeight, qPrintable(at));
            QVERIFY2(header.painted.boundingRect().height() <= 2 * rowHeight, qPrintable(at));
        }
        QVERIFY(checked >= visible + 8);
        QTRY_VERIFY(tv->rowAt(tv->viewport()->height() - 2) == rows() - 1);
    }

    void functionChangeClearsTableAndChart()
    {
        plug();
        makeWindow();
        w->meterDriver()->setSampleRate(0);
        connectMeter();
        QTRY_VERIFY(rows() >= 3);
        QVERIFY(cable->meter()->setFunction(sim::mode::RES));
        DataModel* m = w->recordModel();
        QTRY_COMPARE(m->data(m->index(0, 2)).toString(), QString("RES"));
        for (int r = 0; r < rows(); ++r)
            QCOMPARE(m->data(m->index(r, 2)).toString(), QString("RES"));
        QCOMPARE(points(1), rows());
        QVERIFY(chart(1)->prefixScaling());
        QVERIFY(cable->meter()->setFunction(sim::mode::DCmV));
        QTRY_COMPARE(m->data(m->index(0, 2)).toString(), QString("DCmV"));
        QVERIFY(!chart(1)->prefixScaling());
    }

    void optionsDialogExchange()
    {
        writeOptions("<options><SampleRate>400</SampleRate></options>");
        plug();
        makeWindow();
        connectMeter();
        MyDmm* m = w->meterDriver();
        bool sawDialog = false;
        QStringList boxes;
        // Inspect the dialog as filled, change everything, press OK.
        QTimer::singleShot(20, this, [&] {
            auto* d = qobject_cast<OptionDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            sawDialog = true;
            QCOMPARE(d->spinRate->value(), 400);
            QCOMPARE(d->spinPoints->value(), 1000);
            QVERIFY(d->infinite->isChecked());
            QVERIFY(!d->spinPoints->isEnabled());
            QVERIFY(!d->chkSkipRepeat->isChecked());
            QCOMPARE(d->languageIndex(), 0);
            QVERIFY(d->cbbLanguage->isVisible());
            ModalWatcher watcher;
            d->cbbLanguage->setCurrentIndex(1);
            boxes = watcher.texts();
            d->spinRate->setValue(0);
            d->infinite->setChecked(false);
            d->spinPoints->setValue(25);
            d->chkSkipRepeat->setChecked(true);
            d->btnOk->click();
        });
        action("actionOption")->trigger();
        QVERIFY(sawDialog);
        QCOMPARE(boxes, QStringList{"Please restart application for translation to take effect."});
        QCOMPARE(m->sampleRate(), 0);
        QVERIFY(!m->displayTimerActive()); // a rate of 0 stops the display timer of an open meter
        QVERIFY(!m->infinite());
        QCOMPARE(m->samplePoints(), 25);
        QVERIFY(m->skipRepeat());
        QVERIFY(w->findChildren<OptionDialog*>().isEmpty());
        QVERIFY(w->close());
        QCOMPARE(savedValue("Language"), QString("OTHER"));
        QCOMPARE(savedValue("SampleRate"), QString("0"));
        QCOMPARE(savedValue("SamplePoints"), QString("25"));
    }

    void optionsDialogCancelAndFixedLanguage()
    {
        writeOptions("<options><FixedLanguage>1</FixedLanguage><Language>OTHER</Language>"
                     "<SampleRate>300</SampleRate></options>");
        makeWindow();
        MyDmm* m = w->meterDriver();
        bool sawDialog = false;
        QTimer::singleShot(20, this, [&] {
            auto* d = qobject_cast<OptionDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            sawDialog = true;
            QVERIFY(!d->cbbLanguage->isVisible());
            QCOMPARE(d->languageIndex(), 1);
            d->spinRate->setValue(5);
            d->infinite->setChecked(false);
            d->btnCancel->click();
        });
        action("actionOption")->trigger();
        QVERIFY(sawDialog);
        QCOMPARE(m->sampleRate(), 300);
        QVERIFY(m->infinite());

        // OK with nothing changed keeps "OTHER" and stores nothing new.
        QTimer::singleShot(20, this, [&] {
            if (auto* d = qobject_cast<OptionDialog*>(QApplication::activeModalWidget()))
                d->btnOk->click();
        });
        action("actionOption")->trigger();
        QVERIFY(w->close());
        QCOMPARE(savedValue("Language"), QString("OTHER"));
        QCOMPARE(savedValue("FixedLanguage"), QString("1"));

        // English chosen in a window that started without a language is stored as "EN".
        QFile::remove(optionsPath());
        makeWindow();
        QTimer::singleShot(20, this, [&] {
            if (auto* d = qobject_cast<OptionDialog*>(QApplication::activeModalWidget()))
                d->btnOk->click();
        });
        action("actionOption")->trigger();
        QVERIFY(w->close());
        QCOMPARE(savedValue("Language"), QString("EN"));
    }

    // However the dialog is cancelled, nothing the user changed in it is applied or stored.
    void optionsDialogCancelledKeepsEverything_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("title-bar close") << "close";
    }
    void optionsDialogCancelledKeepsEverything()
    {
        QFETCH(QString, how);
        writeOptions("<options><Language>EN</Language><SamplePoints>40</SamplePoints><Infinite>1</Infinite>"
                     "<SampleRate>300</SampleRate><SkipRepeat>0</SkipRepeat></options>");
        makeWindow();
        MyDmm* m = w->meterDriver();
        bool sawDialog = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* d = qobject_cast<OptionDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            poll.stop();
            sawDialog = true;
            d->spinPoints->setValue(7);
            d->infinite->setChecked(false);
            d->spinRate->setValue(5);
            d->chkSkipRepeat->setChecked(true);
            {
                ModalWatcher restart;  // the language change announces the restart
                d->cbbLanguage->setCurrentIndex(1);
            }
            if (how == "cancel") {
                d->btnCancel->click();
            } else if (how == "escape") {
                d->spinRate->setFocus();
                QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Escape);
            } else {
                d->close();
            }
        });
        poll.start(10);
        action("actionOption")->trigger();
        QVERIFY(sawDialog);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(m->samplePoints(), 40);
        QVERIFY(m->infinite());
        QCOMPARE(m->sampleRate(), 300);
        QVERIFY(!m->skipRepeat());
        QVERIFY(w->close());
        QCOMPARE(savedValue("Language"), QString("EN"));
        QCOMPARE(savedValue("SamplePoints"), QString("40"));
        QCOMPARE(savedValue("SampleRate"), QString("300"));
    }

    // ---- the LCD panel ------------------------------------------------------------------

    void lcdShowsEveryField_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("low");
        QTest::addColumn<QString>("maxMin");
        QTest::addColumn<QString>("peak");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("rel");
        QTest::addColumn<QString>("auto_");
        QTest::addColumn<QString>("flag5");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("DCV auto") << 2 << "1.234" << false << false << "" << "" << false << false << "AUTO" << ""
                                  << "";
        QTest::newRow("DCV manual, hold, rel") << 2 << "-0.500" << true << false << "" << "" << true << true << ""
                                               << "" << "";
        QTest::newRow("continuity hides AUTO") << 7 << "0.05" << false << false << "" << "" << false << false << ""
                                               << "" << "sc";
        QTest::newRow("diode") << 8 << "0.612" << false << false << "" << "" << false << false << "" << ""
                               << "diode2";
        QTest::newRow("NCV hides AUTO") << 20 << "EF" << false << false << "" << "" << false << false << "" << ""
                                        << "";
        QTest::newRow("max wins over peak") << 2 << "2.000" << false << false << "MAX" << "P-MAX" << false << false
                                            << "AUTO" << "MAX" << "";
        QTest::newRow("blank max shows peak") << 2 << "2.000" << false << false << "  " << "P-MIN" << false << false
                                              << "AUTO" << "P-MIN" << "";
        QTest::newRow("low battery") << 2 << "1.000" << false << true << "" << "" << false << false << "AUTO" << ""
                                     << "";
        QTest::newRow("overload text unchanged") << 2 << " 0.L   " << false << false << "" << "" << false << false
                                                 << "AUTO" << "" << "";
    }
    void lcdShowsEveryField()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        makeWindow();
        Reading r;
        r.mode = quint8(mode);
        r.text = text;
        QFETCH(bool, manual);
        QFETCH(bool, low);
        QFETCH(QString, maxMin);
        QFETCH(QString, peak);
        QFETCH(bool, hold);
        QFETCH(bool, rel);
        r.manualRange = manual;
        r.lowBattery = low;
        r.maxMin = maxMin;
        r.peak = peak;
        r.hold = hold;
        r.rel = rel;
        // A diode reading first, so that every row also shows what the next reading removes.
        Reading before;
        before.mode = 8;
        before.hold = true;
        before.rel = true;
        before.maxMin = "MIN";
        before.lowBattery = true;
        QVERIFY(emitReading(before));
        QVERIFY(emitReading(r));

        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), text);
        const ModeEntry* e = findMode(w->meterDriver()->activeModes(), quint8(mode), 0x30);
        QCOMPARE(lcd("lcdUnit2"), e->prefix() + e->unit());
        QCOMPARE(lcd("lcdLeftFlag1"), e->name());
        QCOMPARE(lcd("lcdLeftFlag2"), hold ? QString("H") : QString());
        QCOMPARE(lcd("lcdFlagBottom4"), rel ? QString("Rel") : QString());
        QTEST(lcd("lcdFlagBottom1"), "auto_");
        QTEST(lcd("lcdFlagBottom5"), "flag5");
        QCOMPARE(child<QLabel>("lcdFlagTop1")->isVisible(), low);
        QCOMPARE(lcd("lcdLeftFlag3"), QString());
        QFETCH(QString, symbol);
        const QPixmap shown = child<QLabel>("lcdFlagTop2")->pixmap(Qt::ReturnByValue);
        if (symbol.isEmpty()) {
            QVERIFY(shown.isNull());
        } else {
            const QImage want = QPixmap(":/image/" + symbol + ".png").scaled(16, 16).toImage();
            QCOMPARE(shown.size(), QSize(16, 16));
            QCOMPARE(shown.toImage().convertToFormat(want.format()), want);
        }
        // The labels that only hold their places stay empty.
        for (const char* n : {"lcdFlagTop3", "lcdFlagBottom2", "lcdFlagBottom3", "lcdLeftFlag4", "lcdUnit1",
                              "lblUnit", "label"})
            QCOMPARE(lcd(n), QString());
    }

    void lcdShowsCouplingInAcDc()
    {
        makeWindow();
        w->meterDriver()->setModel("QM270E");
        Reading r;
        r.mode = 25;
        r.function = "AC+DC: DC";
        r.coupling = "DC";
        QVERIFY(emitReading(r));
        QCOMPARE(lcd("lcdLeftFlag1"), QString("AC+DC: DC"));
        QCOMPARE(lcd("lcdLeftFlag3"), QString("DC"));
        r.mode = 2;
        r.function.clear();
        r.coupling.clear();
        QVERIFY(emitReading(r));
        QCOMPARE(lcd("lcdLeftFlag3"), QString());
    }

    // ---- reading intake -------------------------------------------------------------------

    void nullReadingIsIgnored()
    {
        makeWindow();
        emit w->meterDriver()->display(nullptr);
        QCOMPARE(rows(), 0);
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), QString());
    }

    void displayThatIsNoFiniteNumber_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("text");
        QTest::newRow("nan") << QByteArray("  nan  ") << "nan";
        QTest::newRow("inf") << QByteArray("  inf  ") << "inf";
        QTest::newRow("-inf") << QByteArray(" -inf  ") << "-inf";
        QTest::newRow("beyond double's range") << QByteArray(" 9e9999") << "9e9999";
    }
    void displayThatIsNoFiniteNumber()
    {
        // Line noise spelling no finite number: the table and the LCD keep its text, the chart
        // gets no point for it and goes on with the next reading.
        QFETCH(QByteArray, display);
        QFETCH(QString, text);
        makeWindow();
        MyDmm* m = w->meterDriver();
        m->setSampleRate(0);
        auto frame = [](const QByteArray& shown) {
            return MyDmm::buildFrame(QByteArray("\x02\x30", 2) + shown + QByteArray(5, '\0'));
        };
        auto feed = [m](const QByteArray& bytes) {
            m->slotSerialDeviceRead(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
        };
        feed(frame(" 1.000 "));
        feed(frame(display));
        QCOMPARE(rows(), 2);
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), text);
        DataModel* model = w->recordModel();
        QCOMPARE(model->data(model->index(1, 4)).toString(), text);
        QCOMPARE(points(1), 1);
        feed(frame(" 2.000 "));
        QCOMPARE(rows(), 3);
        QCOMPARE(points(1), 2);
        const ChartLine* shown = chart(1)->lines().at(0);
        QCOMPARE(shown->value(0), 1.0);
        QCOMPARE(shown->value(1), 2.0);
    }

    void limitStopsRecordingButNotTheLcd()
    {
        writeOptions("<options><Infinite>0</Infinite><SamplePoints>3</SamplePoints></options>");
        makeWindow();
        Reading r;
        for (int i = 0; i < 3; ++i) {
            r.text = QString::number(i);
            QVERIFY(!emitAndCheckDropped(r));
        }
        QCOMPARE(rows(), 3);
        r.text = "later";
        QVERIFY(emitAndCheckDropped(r)); // not recorded: destroyed by the intake
        QCOMPARE(rows(), 3);
        QCOMPARE(points(1), 3);
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), QString("later"));
        DataModel* m = w->recordModel();
        QCOMPARE(m->data(m->index(2, 0)).toInt(), 3);
        QCOMPARE(m->data(m->index(2, 4)).toString(), QString("2"));

        // Another function empties the table, and recording starts again from row 1.
        r.mode = 6;
        r.text = "1.5";
        QVERIFY(!emitAndCheckDropped(r));
        QCOMPARE(rows(), 1);
        QCOMPARE(points(1), 1);
        QCOMPARE(m->data(m->index(0, 2)).toString(), QString("RES"));
    }

    void limitZeroRecordsNothing()
    {
        writeOptions("<options><Infinite>0</Infinite><SamplePoints>zero</SamplePoints></options>");
        makeWindow();
        Reading r;
        QVERIFY(emitAndCheckDropped(r));
        QCOMPARE(rows(), 0);
        QCOMPARE(child<QLineEdit>("lcdPrimary")->text(), QString("1.234"));
    }

    void repeatRuleComparesWithTheLastRecorded()
    {
        writeOptions("<options><SkipRepeat>1</SkipRepeat></options>");
        makeWindow();
        Reading r;
        r.text = "1.234";
        QVERIFY(!emitAndCheckDropped(r));
        QVERIFY(emitAndCheckDropped(r)); // the same text again: dropped
        r.text = "1.235";
        QVERIFY(!emitAndCheckDropped(r));
        r.text = "1.234";
        QVERIFY(!emitAndCheckDropped(r)); // differs from the last recorded one
        QCOMPARE(rows(), 3);

        // After Delete the last recorded text still counts.
        ModalWatcher watcher(QMessageBox::Yes);
        action("actionDelete")->trigger();
        QCOMPARE(rows(), 0);
        QVERIFY(emitAndCheckDropped(r));
        QCOMPARE(rows(), 0);
        r.text = "1.2340";
        QVERIFY(!emitAndCheckDropped(r)); // exact comparison of the whole text
        QCOMPARE(rows(), 1);
    }

    void repeatsAreKeptWhenTheRuleIsOff()
    {
        makeWindow();
        Reading r;
        for (int i = 0; i < 3; ++i)
            QVERIFY(!emitAndCheckDropped(r));
        QCOMPARE(rows(), 3);
    }

    void steadyMeterWithSkipRepeatRecordsOnce()
    {
        writeOptions("<options><SkipRepeat>1</SkipRepeat><SampleRate>0</SampleRate></options>");
        plug();
        cable->meter()->setDrift(0);
        cable->meter()->setInput(sim::mode::DCV, 1.234);
        makeWindow();
        connectMeter();
        const quint64 polls = cable->meter()->pollsAnswered();
        QTRY_VERIFY(cable->meter()->pollsAnswered() > polls + 10);
        QCOMPARE(rows(), 1);
        cable->meter()->setInput(sim::mode::DCV, 2.5);
        QTRY_COMPARE(rows(), 2);
        QTest::qWait(50);
        QCOMPARE(rows(), 2);
    }

    void acDcSplitsOverTwoCharts()
    {
        makeWindow();
        w->meterDriver()->setModel("QM270E");
        Reading ac;
        ac.mode = 25;
        ac.function = "AC+DC: AC";
        ac.coupling = "AC";
        ac.value = 1.0;
        Reading dc = ac;
        dc.function = "AC+DC: DC";
        dc.coupling = "DC";
        dc.value = 2.0;
        Reading dcv; // the chart's only line before AC+DC starts
        QVERIFY(emitReading(dcv));
        QCOMPARE(points(1), 1);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(emitReading(ac));
            QVERIFY(emitReading(dc));
        }
        QVERIFY(chart(2)->isVisible());
        QCOMPARE(rows(), 6); // one table, never cleared by the alternation
        QCOMPARE(points(1), 3);
        QCOMPARE(points(2), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(chart(1)->lines().at(0)->value(i), 1.0);
            QCOMPARE(chart(2)->lines().at(0)->value(i), 2.0);
        }
        QVERIFY(!chart(2)->prefixScaling());
        QVERIFY(!chart(1)->prefixScaling());

        // Back to DCV: table and "chart" cleared, "chart2" hidden with its points kept.
        QVERIFY(emitReading(dcv));
        QVERIFY(!chart(2)->isVisible());
        QCOMPARE(rows(), 1);
        QCOMPARE(points(1), 1);
        QCOMPARE(points(2), 3);

        // Entering AC+DC again clears both charts.
        QVERIFY(emitReading(dc));
        QCOMPARE(points(1), 0);
        QCOMPARE(points(2), 1);
        QCOMPARE(rows(), 1);
    }

    void acDcFromASimulatedMeter()
    {
        plug(sim::Variant::Second);
        makeWindow();
        w->meterDriver()->setModel("QM270E");
        w->meterDriver()->setSampleRate(0);
        QVERIFY(cable->meter()->setFunction(sim::mode::ACDC));
        connectMeter();
        // The meter starts on DC; its Hz % button switches the coupling it shows.
        QTRY_VERIFY(points(2) >= 2);
        QCOMPARE(points(1), 0);
        action("actionHz")->trigger();
        QTRY_VERIFY(points(1) >= 2);
        QVERIFY(chart(2)->isVisible());
        DataModel* m = w->recordModel();
        QSet<QString> functions;
        for (int r = 0; r < rows(); ++r)
            functions.insert(m->data(m->index(r, 2)).toString());
        QCOMPARE(functions, (QSet<QString>{"AC+DC: AC", "AC+DC: DC"}));
        QCOMPARE(points(1) + points(2), rows());
    }

    void prefixScalingByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("scaled");
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 18, 19, 20, 21, 22, 23})
            QTest::newRow(qPrintable(QString::number(mode)))
                << mode << (mode == 4 || mode == 6 || mode == 7 || mode == 9 || mode == 18 || mode == 19 ||
                            mode == 20 || mode == 22);
    }
    void prefixScalingByMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, scaled);
        makeWindow();
        Reading r;
        r.mode = quint8(mode);
        r.value = 1500;
        r.text = "1.500";
        // Start from the opposite state so that every row shows a change.
        chart(1)->setPrefixScaling(!scaled);
        QVERIFY(emitReading(r));
        QCOMPARE(chart(1)->prefixScaling(), scaled);
        QCOMPARE(chart(1)->lines().at(0)->value(points(1) - 1), 1500.0);
    }

    void deleteAsksFirst()
    {
        makeWindow();
        Reading r;
        QVERIFY(emitReading(r));
        QVERIFY(emitReading(r));
        {
            ModalWatcher watcher(QMessageBox::No);
            QTest::mouseClick(child<QToolBar>("tbRecord")->widgetForAction(action("actionDelete")), Qt::LeftButton);
            QCOMPARE(watcher.texts(), QStringList{"Are you sure you want to delete this data?"});
            QCOMPARE(watcher.seen()[0].icon, QMessageBox::Question);
            QCOMPARE(watcher.seen()[0].title, QString());
            QCOMPARE(watcher.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        }
        QCOMPARE(rows(), 2);
        QCOMPARE(points(1), 2);
        {
            chart(2)->addPoint(new ChartPoint(1, QDateTime::currentDateTime(), QString()), 0);
            ModalWatcher watcher(QMessageBox::Yes);
            QTest::mouseClick(child<QToolBar>("tbChart")->widgetForAction(action("actionDelete")), Qt::LeftButton);
            QCOMPARE(watcher.seen().size(), 1);
        }
        QCOMPARE(rows(), 0);
        QCOMPARE(points(1), 0);
        QCOMPARE(points(2), 0);
        // The function key survives a delete: the same function does not clear again.
        QVERIFY(emitReading(r));
        QCOMPARE(rows(), 1);
    }

    void closeActionClosesTheWindow()
    {
        makeWindow();
        QVERIFY(w->isVisible());
        action("actionClose")->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(QFile::exists(optionsPath()));
    }
};

QTEST_MAIN(TestWidget)
#include "tst_widget.moc"
