// SPDX-License-Identifier: MIT
// The window watching its readings: the Statistics dock's figures for the session and the chart's
// visible range, alarm rules with their banner, sound and command, markers on the charts, in the
// table and in the journal, and recording from a rule on.
#include "alarmdialog.h"
#include "alarmsignals.h"
#include "modalwatcher.h"
#include "optiondialog.h"
#include "statisticspanel.h"
#include "widget.h"
#include "windowwatch.h"

#include "chartmarks.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "journal.h"
#include "modetable.h"
#include "mydmm.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

// 2026-03-01 12:00:00 UTC: the readings of a run are a second apart from here.
constexpr qint64 t0 = 1772366400000;

// Runs body once the next modal dialog of type T is up (a nested one too).
template <class T>
void whenModal(std::function<void(T*)> body)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            body(d);
        }
    });
    timer->start(5);
}

// Triggers the named action of the next popup menu.
void whenMenu(const QString& action)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            timer->stop();
            timer->deleteLater();
            for (QAction* a : m->actions()) {
                if (a->objectName() == action)
                    m->setActiveAction(a);
            }
            // Enter on the active action, as a user picks it: the menu closes with it chosen.
            QTest::keyClick(m, Qt::Key_Return);
        }
    });
    timer->start(5);
}

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A left-button drag from a to b, in the widget's coordinates.
void drag(QWidget* w, QPoint a, QPoint b)
{
    mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

struct Alarms
{
    QStringList rules;
    QString command;
    TriggerSettings trigger;
};

} // namespace

class TestWatchWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Widget> w;
    QTemporaryDir dir;
    QString path;
    const ModeEntry* volts = nullptr;
    const ModeEntry* amps = nullptr;

    void makeWindow()
    {
        w.reset(new Widget);
        volts = amps = nullptr; // the mode tables are the window's
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (const ModeEntry* e : w->meterDriver()->activeModes()) {
            if (!volts && e->name() == "DCV" && e->unitText() == "V")
                volts = e;
            if (!amps && e->name() == "DCA" && e->unitText() == "A")
                amps = e;
        }
        QVERIFY(volts && amps);
    }

    WindowWatch* watch() const { return w->windowWatch(); }
    StatisticsPanel* panel() const { return w->findChild<StatisticsPanel*>("statisticsPanel"); }
    DMMChart* chart() const { return w->findChild<DMMChart*>("chart"); }
    journal::Journal* j() const { return w->recordingJournal(); }

    // A reading at t0 + ms; overload, or a display that is no number ("----"), as asked.
    void emitReading(const ModeEntry* entry, double value, qint64 ms, int overload = 0, bool number = true)
    {
        auto* d = new DmmData;
        d->setDateTime(QDateTime::fromMSecsSinceEpoch(t0 + ms));
        d->setModeEntry(entry);
        const QString text = overload ? QStringLiteral("OL") : number ? QString::number(value) : QStringLiteral("----");
        d->setValueText(text);
        d->setValue(overload || !number ? std::nan("") : value);
        d->setOverload(overload);
        d->setFunction(entry->name());
        d->setUnit(entry->unitText());
        d->setRange(entry->rangeText());
        emit w->meterDriver()->display(d);
    }

    // Sets the Alarms dialog's entries and presses OK.
    void setAlarms(const Alarms& a)
    {
        whenModal<AlarmDialog>([a](AlarmDialog* d) {
            d->findChild<QPlainTextEdit*>("alarmRules")->setPlainText(a.rules.join('\n'));
            d->findChild<QLineEdit*>("alarmCommand")->setText(a.command);
            d->findChild<QGroupBox*>("triggerGroup")->setChecked(a.trigger.on);
            d->findChild<QLineEdit*>("triggerStart")->setText(a.trigger.start);
            d->findChild<QLineEdit*>("triggerStop")->setText(a.trigger.stop);
            d->findChild<QSpinBox*>("triggerStopAfter")->setValue(a.trigger.stopAfterS);
            d->findChild<QSpinBox*>("triggerPreTrigger")->setValue(a.trigger.preTriggerS);
            d->accept();
        });
        w->findChild<QAction*>("actionAlarms")->trigger();
    }

    QString figure(StatisticsPanel::Column c, StatisticsPanel::Row r) const { return panel()->figure(c, r); }

    void showStatistics()
    {
        auto* dock = w->findChild<QDockWidget*>("dwStatistics");
        if (!dock->isVisible())
            w->findChild<QAction*>("actionStatistics")->trigger();
        QVERIFY(dock->isVisible());
    }

    QString bannerText() const { return w->findChild<QLabel*>("alarmBannerText")->text(); }
    bool bannerShown() const { return w->findChild<QToolBar*>("alarmBanner")->isVisible(); }

    QStringList journaledEvents(qint64 session)
    {
        QStringList out;
        for (const journal::AlarmEvent& e : j()->events(session))
            out << QString("%1 %2").arg(journal::AlarmEvent::kindName(e.kind), e.rule);
        return out;
    }

private slots:
    void init()
    {
        QFile::remove(optionsPath());
        path = dir.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentTestFunction()));
    }

    void cleanup()
    {
        if (w) {
            ModalWatcher guard;
            w->close();
            w.reset();
        }
        QFile::remove(optionsPath());
    }

    // Four readings, an overload and a display that is no number: the figures are of the four,
    // the other two counted apart; the times are the readings' own.
    void figuresOfARun()
    {
        makeWindow();
        auto* dock = w->findChild<QDockWidget*>("dwStatistics");
        QVERIFY(dock);
        QVERIFY(!dock->isVisible());
        emitReading(volts, 2, 0);
        emitReading(volts, 4, 1000);
        emitReading(volts, 0, 2000, 1);
        using P = StatisticsPanel;
        // Hidden, the dock is brought up to date when it is shown.
        QCOMPARE(figure(P::Session, P::Count), QString("0"));
        showStatistics();
        QCOMPARE(figure(P::Session, P::Count), QString("2"));
        emitReading(volts, 1, 3000);
        emitReading(volts, 0, 4000, 0, false);
        emitReading(volts, 3, 5000);
        QCOMPARE(w->recordModel()->rowCount(), 6);
        QCOMPARE(figure(P::Session, P::Count), QString("4"));
        QCOMPARE(figure(P::Session, P::Minimum), QString("1 V"));
        const auto clock = [](qint64 ms) {
            return QDateTime::fromMSecsSinceEpoch(t0 + ms).toString("yyyy-MM-dd hh:mm:ss");
        };
        QCOMPARE(figure(P::Session, P::MinimumTime), clock(3000));
        QCOMPARE(figure(P::Session, P::Maximum), QString("4 V"));
        QCOMPARE(figure(P::Session, P::MaximumTime), clock(1000));
        QCOMPARE(figure(P::Session, P::Mean), QString("2.5 V"));
        // sqrt(5/3), to the twelve digits the panel shows
        QCOMPARE(figure(P::Session, P::StdDev), QString("1.29099444874 V"));
        QCOMPARE(figure(P::Session, P::Integral), QString()); // volt-hours mean nothing
        QCOMPARE(figure(P::Session, P::Overloads), QString("1"));
        QCOMPARE(figure(P::Session, P::NonNumbers), QString("1"));
        // Unzoomed, the chart shows the whole session.
        for (int r = 0; r < P::Rows; ++r)
            QCOMPARE(figure(P::Visible, P::Row(r)), figure(P::Session, P::Row(r)));

        // Copy: the same figures as text on the clipboard.
        QApplication::clipboard()->clear();
        panel()->findChild<QPushButton*>("statisticsCopy")->click();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.startsWith("Session\nCount: 4\nMinimum: 1 V at "), qPrintable(copied));
        QVERIFY2(copied.contains("\nMean: 2.5 V\nStandard deviation: 1.29099444874 V\nOverloads: 1\nNon-numbers: 1\n"),
                 qPrintable(copied));
        QVERIFY(copied.contains("\nVisible range\nCount: 4\n"));

        // A new function is a new session: the figures start again, here with an integral.
        emitReading(amps, 1, 10000);
        emitReading(amps, 3, 10000 + 1800000);
        QCOMPARE(figure(P::Session, P::Count), QString("2"));
        QCOMPARE(figure(P::Session, P::Integral), QString("1 Ah")); // (1 + 3) / 2 A for half an hour
        QCOMPARE(figure(P::Session, P::Overloads), QString("0"));
    }

    // Zoomed into part of the chart, the visible range's figures are of the readings it shows,
    // and stay as they are while readings arrive; unzoomed they are the session's again.
    void figuresOfTheVisibleRange()
    {
        makeWindow();
        showStatistics();
        const double values[] = {5, 1, 7, 2, 9, 3, 8, 4, 6, 0};
        for (int i = 0; i < 10; ++i)
            emitReading(volts, values[i], i * 1000, i == 4 ? 1 : 0);
        DMMChart* c = chart();
        c->repaint();
        const QRect plot = c->plotRect();
        // Drag over the points 2 to 6 of the nine on the chart (the overload has none).
        const int from = c->pointX(2) - 1;
        const int to = c->pointX(6) + 1;
        drag(c, QPoint(from, plot.top() + 5), QPoint(to, plot.bottom() - 5));
        QVERIFY(c->isZoomed());
        const QDateTime first = c->pointTime(c->viewFirst());
        const QDateTime last = c->pointTime(c->viewLast());
        // The readings of that time span, the overload at 4 s among them, by hand.
        int count = 0, overloads = 0;
        double lo = 1e9, hi = -1e9, sum = 0;
        for (int i = 0; i < 10; ++i) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(t0 + i * 1000);
            if (t < first || t > last)
                continue;
            if (i == 4) {
                ++overloads;
                continue;
            }
            ++count;
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
            sum += values[i];
        }
        QVERIFY(count >= 3 && count < 9);
        using P = StatisticsPanel;
        QCOMPARE(figure(P::Visible, P::Count), QString::number(count));
        QCOMPARE(figure(P::Visible, P::Minimum), QString("%1 V").arg(lo));
        QCOMPARE(figure(P::Visible, P::Maximum), QString("%1 V").arg(hi));
        QCOMPARE(figure(P::Visible, P::Mean), QString("%1 V").arg(sum / count));
        QCOMPARE(figure(P::Visible, P::Overloads), QString::number(overloads));
        QCOMPARE(figure(P::Session, P::Count), QString("9"));

        emitReading(volts, 100, 10000);
        QCOMPARE(figure(P::Session, P::Maximum), QString("100 V"));
        QCOMPARE(figure(P::Visible, P::Count), QString::number(count));
        QCOMPARE(figure(P::Visible, P::Maximum), QString("%1 V").arg(hi));

        // A click without a drag ends the zoom.
        drag(c, plot.center(), plot.center());
        QVERIFY(!c->isZoomed());
        QCOMPARE(figure(P::Visible, P::Count), QString("10"));
        QCOMPARE(figure(P::Visible, P::Maximum), QString("100 V"));
    }

    // The dock is hidden at first; shown, it is shown again in the next run.
    void dockStateIsKept()
    {
        makeWindow();
        auto* dock = w->findChild<QDockWidget*>("dwStatistics");
        QVERIFY(!dock->isVisible());
        w->findChild<QAction*>("actionStatistics")->trigger();
        QVERIFY(dock->isVisible());
        {
            ModalWatcher guard;
            w->close();
        }
        w.reset();
        makeWindow();
        QTRY_VERIFY(w->findChild<QDockWidget*>("dwStatistics")->isVisible());
    }

    // A rule fires once per crossing: one banner, one sound and one command per firing; the
    // banner stays after the value recovers, until acknowledged; every event is journaled.
    void ruleFiresOncePerCrossing()
    {
        makeWindow();
        w->startJournal(path);
        QVERIFY(j()->isOpen());
        const QString out = dir.filePath("fired.txt");
        QFile::remove(out);
        const QString script = dir.filePath("onalarm.sh");
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho \"$METERVIEW_RULE|$METERVIEW_VALUE|$METERVIEW_UNIT\" >> \"$1\"\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        setAlarms({{"below 3000 mV for 2s"}, QString("\"%1\" \"%2\"").arg(script, out), {}});
        QCOMPARE(watch()->ruleTexts, QStringList{"below 3000 mV for 2s"});
        QCOMPARE(w->findChild<QLabel*>("alarmStatus")->text(), QString("Alarms: 1"));

        const double shape[] = {3.5, 2.9, 2.95, 2.9, 2.8, 2.7, 2.99, 3.5, 3.4, 2.5, 2.5, 2.5};
        for (int i = 0; i < 12; ++i) {
            emitReading(volts, shape[i], i * 1000);
            if (i == 2)
                QVERIFY(!bannerShown()); // held for 1 s of the 2
            if (i == 3) {
                QVERIFY(bannerShown());
                QVERIFY2(bannerText().startsWith("Alarm: below 3000 mV for 2s at "), qPrintable(bannerText()));
                QVERIFY(bannerText().contains("(2.9 V)"));
            }
        }
        // fired at 3 s, cleared at 7 s (3.5 V is past the 30 mV hysteresis), fired again at 11 s
        QCOMPARE(watch()->sound->playCount(), 2);
        QVERIFY(bannerShown());
        QVERIFY2(bannerText().endsWith(", and 1 earlier"), qPrintable(bannerText()));
        QCOMPARE(w->findChild<QLabel*>("alarmStatus")->text(), QString("Alarms: 1, 1 fired"));
        QTRY_COMPARE(QFile(out).size(), qint64(2 * QByteArray("below 3000 mV for 2s|2.9|V\n").size()));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("below 3000 mV for 2s|2.9|V\nbelow 3000 mV for 2s|2.5|V\n"));

        w->findChild<QPushButton*>("alarmAcknowledge")->click();
        QVERIFY(!bannerShown());
        const qint64 session = j()->currentSession();
        QCOMPARE(journaledEvents(session).mid(0, 3),
                 (QStringList{"fired below 3000 mV for 2s", "cleared below 3000 mV for 2s", "fired below 3000 mV for 2s"}));
        // one acknowledgement for each firing the banner showed
        QCOMPARE(journaledEvents(session).mid(3),
                 (QStringList{"acknowledged below 3000 mV for 2s", "acknowledged below 3000 mV for 2s"}));
        const QVector<journal::AlarmEvent> events = j()->events(session);
        QCOMPARE(events[0].timeMs, t0 + 3000);
        QCOMPARE(events[1].timeMs, t0 + 7000);
        QCOMPARE(events[2].timeMs, t0 + 11000);
        QCOMPARE(events[0].value, 2.9);
        // listed in the dock, oldest first
        const QStringList listed = panel()->events();
        QCOMPARE(listed.size(), 5);
        QVERIFY2(listed[0].contains("Alarm  below 3000 mV for 2s  (2.9 V)"), qPrintable(listed[0]));
        QVERIFY(listed[1].contains("Cleared  below 3000 mV for 2s  (3.5 V)"));

        // A reading in another unit makes the rule inactive, and the status says why.
        emitReading(amps, 1, 12000);
        auto* status = w->findChild<QLabel*>("alarmStatus");
        QCOMPARE(status->text(), QString("Alarms: 1, 1 inactive"));
        QVERIFY2(status->toolTip().contains("inactive, the rule is in V, the meter shows A"), qPrintable(status->toolTip()));
    }

    // The sound is ours, from the program's resources; with the sound off in Options an alarm
    // plays nothing, and a bad rule is one message with the dialog left open.
    void soundOffAndBadRules()
    {
        makeWindow();
        QCOMPARE(watch()->sound->source(), QUrl("qrc:/sounds/alarm.wav"));
        QFile wav(":/sounds/alarm.wav");
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(12);
        QVERIFY(head.startsWith("RIFF") && head.endsWith("WAVE"));
        QVERIFY(wav.size() > 4000); // a few hundred milliseconds

        whenModal<OptionDialog>([](OptionDialog* d) {
            QVERIFY(d->chkAlarmSound->isChecked());
            d->chkAlarmSound->setChecked(false);
            d->btnOk->click();
        });
        w->findChild<QAction*>("actionOption")->trigger();
        QVERIFY(!watch()->sound->isEnabled());

        QString said;
        whenModal<AlarmDialog>([&said](AlarmDialog* d) {
            d->findChild<QPlainTextEdit*>("alarmRules")->setPlainText("above 1 A\nbelow three V");
            d->findChild<QLineEdit*>("alarmCommand")->setText("/nonexistent/alarm-program --now");
            ModalWatcher* answer = new ModalWatcher;
            QTimer::singleShot(0, d, [d, answer, &said] {
                d->accept(); // refused: the message box comes and goes, the dialog stays
                said = answer->texts().join('|');
                delete answer;
                QVERIFY(d->isVisible());
                d->findChild<QPlainTextEdit*>("alarmRules")->setPlainText("above 1 A");
                d->accept();
            });
        });
        w->findChild<QAction*>("actionAlarms")->trigger();
        QVERIFY2(said.startsWith("Rule 2, \"below three V\": "), qPrintable(said));
        QCOMPARE(watch()->ruleTexts, QStringList{"above 1 A"});
        emitReading(amps, 0.5, 0);
        emitReading(amps, 1.5, 1000);
        QVERIFY(bannerShown());
        QCOMPARE(watch()->sound->playCount(), 0);
        // A command that cannot start is said on the status bar.
        const QString message = w->findChild<QStatusBar*>("statusBar")->currentMessage();
        QVERIFY2(message.startsWith("The alarm command did not start: ") && message.contains("/nonexistent/alarm-program"),
                 qPrintable(message));

        // Kept in options.xml for the next run.
        {
            ModalWatcher guard;
            w->close();
        }
        w.reset();
        makeWindow();
        QCOMPARE(watch()->ruleTexts, QStringList{"above 1 A"});
        QVERIFY(!watch()->sound->isEnabled());
    }

    // M puts a marker at the current time, the chart's menu one at a reading: both are stored,
    // drawn where the chart has the reading, and said in that row's Date/Time tooltip.
    void markers()
    {
        makeWindow();
        w->startJournal(path);
        for (int i = 0; i < 8; ++i)
            emitReading(volts, i % 3, i * 1000);
        const qint64 session = j()->currentSession();
        QVERIFY(session > 0);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));

        whenModal<QInputDialog>([](QInputDialog* d) {
            d->setTextValue("pump on");
            d->accept();
        });
        QTest::keyClick(w.get(), Qt::Key_M);
        QCOMPARE(watch()->events.size(), 1);
        QCOMPARE(watch()->events[0].text, QString("pump on"));
        // Now is after the last reading: the marker belongs to it.
        QVERIFY(watch()->events[0].utcMs >= QDateTime::currentMSecsSinceEpoch() - 60000);

        DMMChart* c = chart();
        c->repaint();
        const int x3 = c->pointX(3);
        whenMenu("actionMarkerHere");
        whenModal<QInputDialog>([](QInputDialog* d) {
            d->setTextValue("valve");
            d->accept();
        });
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(x3, c->plotRect().center().y()));
        QApplication::sendEvent(c, &menu);
        QCOMPARE(watch()->events.size(), 2);
        QCOMPARE(watch()->events[0].text, QString("valve")); // in time order
        QCOMPARE(watch()->events[0].utcMs, t0 + 3000);

        const QVector<journal::Marker> stored = j()->markers(session);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].text, QString("valve"));
        QCOMPARE(stored[0].timeMs, t0 + 3000);
        QCOMPARE(stored[1].text, QString("pump on"));

        // Drawn: the marker colour down the column of the reading at 3 s, and of the last one.
        const QImage img = c->grab().toImage();
        const QColor blue(0, 90, 200);
        auto blueIn = [&](int x) {
            int n = 0;
            for (int y = c->plotRect().top(); y <= c->plotRect().bottom(); ++y)
                n += img.pixelColor(x, y) == blue ? 1 : 0;
            return n;
        };
        QCOMPARE(ChartMarks::xOf(*c, t0 + 3000), x3);
        QVERIFY(blueIn(x3) > c->plotRect().height() / 3);
        QVERIFY(blueIn(c->pointX(7)) > c->plotRect().height() / 3);
        QCOMPARE(blueIn(c->pointX(5)), 0);

        // In the tooltips of rows 4 (3 s) and 8 (the last), and of no other.
        DataModel* m = w->recordModel();
        auto tip = [m](int row) { return m->data(m->index(row, 1), Qt::ToolTipRole).toString(); };
        QCOMPARE(tip(3), QString("Marker: valve"));
        QCOMPARE(tip(7), QString("Marker: pump on"));
        QCOMPARE(tip(2), QString());
        QCOMPARE(tip(4), QString());
        QCOMPARE(m->data(m->index(3, 2), Qt::ToolTipRole), QVariant());
    }

    // Restored with its session: a window that finds a session left open gets its readings,
    // their figures, its events and markers back, and a marker put on it then is stored with it.
    void restoredWithTheSession()
    {
        makeWindow();
        w->startJournal(path);
        showStatistics();
        setAlarms({{"above 5 V"}, QString(), {}});
        for (int i = 0; i < 6; ++i)
            emitReading(volts, i * 2, i * 1000);
        w->addMarker(t0 + 1000, 0, "start");
        const qint64 session = j()->currentSession();
        QCOMPARE(j()->markers(session).size(), 1);
        QCOMPARE(j()->events(session).size(), 1);
        QStringList figures;
        for (int r = 0; r < StatisticsPanel::Rows; ++r)
            figures << figure(StatisticsPanel::Session, StatisticsPanel::Row(r));
        QCOMPARE(figures.first(), QString("6"));
        {
            ModalWatcher guard;
            w->close();
        }
        w.reset();
        // Left as a kill leaves it: no end recorded.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET end_ms = NULL, ended_cleanly = 0", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);

        makeWindow();
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->startJournal(path);
            QCOMPARE(yes.seen().size(), 1);
        }
        QCOMPARE(w->recordModel()->rowCount(), 6);
        // The figures are those the readings gave as they arrived, for the session and the view.
        showStatistics();
        for (int r = 0; r < StatisticsPanel::Rows; ++r) {
            QCOMPARE(figure(StatisticsPanel::Session, StatisticsPanel::Row(r)), figures[r]);
            QCOMPARE(figure(StatisticsPanel::Visible, StatisticsPanel::Row(r)), figures[r]);
        }
        QCOMPARE(watch()->events.size(), 2);
        QCOMPARE(watch()->events[0].kind, WatchEvent::Kind::Marker);
        QCOMPARE(watch()->events[0].text, QString("start"));
        QCOMPARE(watch()->events[1].kind, WatchEvent::Kind::Fired);
        QCOMPARE(watch()->events[1].utcMs, t0 + 3000);
        DataModel* m = w->recordModel();
        QCOMPARE(m->data(m->index(1, 1), Qt::ToolTipRole).toString(), QString("Marker: start"));
        QCOMPARE(m->data(m->index(3, 1), Qt::ToolTipRole).toString(), QString("Alarm: above 5 V"));
        // On the chart at the readings they belong to.
        chart()->repaint();
        QCOMPARE(ChartMarks::xOf(*chart(), t0 + 1000), chart()->pointX(1));
        QCOMPARE(ChartMarks::xOf(*chart(), t0 + 3000), chart()->pointX(3));
        QCOMPARE(ChartMarks::indexOf(*chart(), t0 + 3500), 3);
        QCOMPARE(ChartMarks::indexOf(*chart(), t0 - 1), -1);
        // A restored alarm is history: no banner for it.
        QVERIFY(!bannerShown());
        w->addMarker(t0 + 4000, 0, "after the crash");
        QCOMPARE(j()->markers(session).size(), 2);
        QCOMPARE(j()->markers(session)[1].text, QString("after the crash"));
    }

    // Armed, the window records nothing; the start rule's reading starts the session with the
    // readings of the pre-trigger seconds before it and none older; the stop rule ends it.
    void triggeredRecording()
    {
        makeWindow();
        w->startJournal(path);
        QVERIFY(!w->findChild<QLabel*>("triggerStatus")->isVisible());
        TriggerSettings t;
        t.on = true;
        t.start = "above 5 V";
        t.stop = "below 1 V";
        t.preTriggerS = 2;
        setAlarms({{}, QString(), t});
        showStatistics();
        auto* status = w->findChild<QLabel*>("triggerStatus");
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QString("Armed"));
        const double before[] = {2, 3, 4, 4.5, 4.8};
        for (int i = 0; i < 5; ++i)
            emitReading(volts, before[i], i * 1000);
        QCOMPARE(w->recordModel()->rowCount(), 0);
        QCOMPARE(j()->currentSession(), qint64(0));

        emitReading(volts, 6, 5000);
        QCOMPARE(status->text(), QString("Recording"));
        // OK with the same settings leaves a running recording alone.
        setAlarms({{}, QString(), t});
        QCOMPARE(status->text(), QString("Recording"));
        // 4.5 V at 3 s and 4.8 V at 4 s lie within the 2 s before the start; 4 V at 2 s does not.
        QStringList shown;
        for (int r = 0; r < w->recordModel()->rowCount(); ++r)
            shown << w->recordModel()->record(r)->valueText();
        QCOMPARE(shown, (QStringList{"4.5", "4.8", "6"}));
        emitReading(volts, 3, 6000);
        emitReading(volts, 0.5, 7000);
        QCOMPARE(status->text(), QString("Stopped by below 1 V"));
        emitReading(volts, 7, 8000);
        QCOMPARE(w->recordModel()->rowCount(), 5);
        const QVector<journal::Session> sessions = j()->sessions();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions[0].readings, qint64(5));
        QVERIFY(!sessions[0].open);
        QCOMPARE(sessions[0].firstMs, t0 + 3000);
        QCOMPARE(sessions[0].lastMs, t0 + 7000);
        QCOMPARE(w->findChild<StatisticsPanel*>("statisticsPanel")->figure(StatisticsPanel::Session,
                                                                           StatisticsPanel::Count),
                 QString("5"));

        // OK in the dialog arms it again.
        setAlarms({{}, QString(), t});
        QCOMPARE(status->text(), QString("Armed"));
        emitReading(volts, 2, 9000);
        QCOMPARE(w->recordModel()->rowCount(), 5);
    }
};

QTEST_MAIN(TestWatchWindow)
#include "tst_watchwindow.moc"
