// SPDX-License-Identifier: MIT
// The combined view fed by real windows on simulated cables: a 5.00 V source and a 2.000 A load,
// each curve as far as its window's table at every moment, the power channel at 10.00 W, and
// journaled recordings added from the Recordings dialog.
#include "modalwatcher.h"
#include "recordingsdialog.h"
#include "widget.h"

#include "combinedchart.h"
#include "combinedview.h"
#include "datamodel.h"
#include "dmmdata.h"
#include "journal.h"
#include "mydmm.h"

#include <sim/sim.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {

std::shared_ptr<sim::Cable> plugMeter(const char* serial, int function, double input)
{
    sim::CableOptions o(sim::Bridge::Uartbridge);
    o.realisticTiming = false;
    o.autoSerial = false;
    o.serialNumber = serial;
    o.function = function;
    o.input = input;
    o.drift = 0;
    return sim::plugCable(o);
}

QString pathOf(const sim::Cable& cable)
{
    const std::u16string p = cable.interfacePath();
    return QString::fromUtf16(reinterpret_cast<const ushort*>(p.data()), int(p.size()));
}

// Runs body once a modal dialog of class name is up.
void whenModal(const char* name, std::function<void(QWidget*)> body)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, name, body] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->inherits(name) && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            body(modal);
        }
    });
    timer->start(5);
}

} // namespace

class TestCombinedWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<Widget> makeWindow()
    {
        auto w = std::make_unique<Widget>();
        // The meter answers at once, the next poll follows after 5 ms and a reading is shown every 20 ms.
        w->meterDriver()->setPacingTimes(2000, 5);
        w->meterDriver()->setSampleRate(20);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // Connects a window to the cable at path, through the Device List when there are several.
    bool connectTo(Widget& w, const QString& path, bool listed)
    {
        QString offered;
        if (listed) {
            whenModal("DlgDeviceSelect", [&](QWidget* d) {
                auto* devices = d->findChild<QComboBox*>("cbbDevs");
                for (int i = 0; i < devices->count(); ++i) {
                    offered += devices->itemText(i) + ' ';
                    if (devices->itemText(i).compare(path, Qt::CaseInsensitive) == 0)
                        devices->setCurrentIndex(i);
                }
                d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            });
        }
        ModalWatcher watcher;
        w.findChild<QAction*>("actionConnect")->trigger();
        if (!watcher.seen().isEmpty())
            qWarning("%s", qPrintable(watcher.texts().join('|')));
        return w.meterDriver()->isOpen();
    }

private slots:
    void cleanup()
    {
        delete CombinedView::sharedIfOpen();
    }

    void sourceAndLoadLive()
    {
        auto source = plugMeter("SRC-5V", sim::mode::DCV, 5.0);
        auto w1 = makeWindow();
        QVERIFY(w1);
        QVERIFY(connectTo(*w1, pathOf(*source), false));
        auto load = plugMeter("LOAD-2A", sim::mode::DCA, 2.0);
        auto w2 = makeWindow();
        QVERIFY(w2);
        QVERIFY(connectTo(*w2, pathOf(*load), true));
        QTRY_VERIFY_WITH_TIMEOUT(w1->recordModel()->rowCount() >= 3 && w2->recordModel()->rowCount() >= 3, 20000);

        // Both windows feed the one view, from what their tables already hold on.
        w1->combinedViewAction()->trigger();
        CombinedView* view = CombinedView::sharedIfOpen();
        QVERIFY(view && view->isVisible());
        QCOMPARE(w2->showCombinedView(), view);
        const int volts = w1->combinedCurve();
        const int amps = w2->combinedCurve();
        QVERIFY(volts > 0 && amps > 0 && volts != amps);
        const watch::Curve* v = view->timeline().curve(volts);
        const watch::Curve* a = view->timeline().curve(amps);
        QVERIFY(v->name.contains("SRC-5V"));
        QVERIFY(a->name.contains("LOAD-2A"));
        QCOMPARE(v->unit, QStringLiteral("V"));
        QCOMPARE(a->unit, QStringLiteral("A"));

        const int watts = view->addChannel(watch::Operation::Product, volts, amps);
        const int charge = view->addChannel(watch::Operation::Integral, amps, 0);
        QVERIFY(watts > 0 && charge > 0);
        // Every recorded reading is in the view in the same turn of the event loop as in the
        // table: a curve never lags its window.
        for (int seen = 0; seen < 5; ++seen) {
            const int before = w1->recordModel()->rowCount() + w2->recordModel()->rowCount();
            QTRY_VERIFY_WITH_TIMEOUT(w1->recordModel()->rowCount() + w2->recordModel()->rowCount() > before, 10000);
            QCOMPARE(int(v->samples.size()), w1->recordModel()->rowCount());
            QCOMPARE(int(a->samples.size()), w2->recordModel()->rowCount());
            QCOMPARE(view->chart()->pointCount(volts), w1->recordModel()->rowCount());
            const std::unique_ptr<DmmData> last = w1->recordModel()->record(w1->recordModel()->rowCount() - 1);
            QCOMPARE(v->samples.back().value, last->value());
        }
        const watch::Curve* w = view->timeline().curve(watts);
        QVERIFY(w->samples.size() >= 5);
        for (const watch::Sample& s : w->samples)
            QCOMPARE(QString::number(s.value, 'f', 2), QStringLiteral("10.00"));
        QCOMPARE(w->unit, QStringLiteral("W"));
        // 2 A over the load's recorded span, in Ah.
        const watch::Curve* q = view->timeline().curve(charge);
        const double hours = double(a->samples.back().utcMs - a->samples.front().utcMs) / 3600000.0;
        QVERIFY(std::fabs(q->samples.back().value - 2.0 * hours) < 1e-12);
        QCOMPARE(q->unit, QStringLiteral("Ah"));

        // Painted: every curve has its points on the screen.
        QTRY_VERIFY(view->chart()->drawnPoints().count(watts) && view->chart()->drawnPoints().at(watts) > 0);
        QCOMPARE(view->chart()->axes().size(), size_t(4));

        // A window that closes leaves its curve, which simply ends.
        const size_t kept = a->samples.size();
        w2.reset();
        QTRY_VERIFY(int(v->samples.size()) >= w1->recordModel()->rowCount() && v->samples.size() > kept + 2);
        QCOMPARE(view->timeline().curve(amps)->samples.size(), kept);
    }

    // A journaled recording joins from the Recordings dialog, several at once, oldest first; the
    // window's own recording is not shown twice.
    void recordingsIntoTheView()
    {
        QTemporaryDir dir;
        auto source = plugMeter("SRC-5V", sim::mode::DCV, 5.0);
        auto w = makeWindow();
        QVERIFY(w);
        w->startJournal(dir.filePath("recordings.sqlite"));
        journal::Journal* j = w->recordingJournal();
        QVERIFY(j && j->isOpen());
        QList<qint64> ended;
        for (int run = 0; run < 2; ++run) {
            QVERIFY(connectTo(*w, pathOf(*source), false));
            QTRY_VERIFY_WITH_TIMEOUT(j->currentSession() != 0 && w->recordModel()->rowCount() >= 3, 20000);
            ended << j->currentSession();
            w->findChild<QAction*>("actionDisconnect")->trigger();
            QVERIFY(!w->meterDriver()->isOpen());
        }
        // The table still shows the last recording: it joins as that journaled one.
        CombinedView* view = w->showCombinedView();
        QCOMPARE(w->combinedCurve(), 0);
        const int shown = view->curveOfKey(CombinedView::sessionKey(*j, ended[1]));
        QVERIFY(shown > 0);
        QCOMPARE(qint64(view->timeline().curve(shown)->samples.size()), j->session(ended[1]).readings);

        QVERIFY(connectTo(*w, pathOf(*source), false));
        QTRY_VERIFY_WITH_TIMEOUT(j->currentSession() != 0 && w->combinedCurve() != 0, 20000);
        const qint64 live = j->currentSession();
        QCOMPARE(view->curveOfKey(CombinedView::sessionKey(*j, live)), w->combinedCurve());

        bool clicked = false;
        whenModal("RecordingsDialog", [&](QWidget* d) {
            auto* dialog = static_cast<RecordingsDialog*>(d);
            dialog->table->selectAll();
            clicked = dialog->btnCombined->isEnabled() && !dialog->btnOpen->isEnabled();
            dialog->btnCombined->click();
        });
        w->findChild<QAction*>("actionRecordings")->trigger();
        QVERIFY(clicked);
        QCOMPARE(CombinedView::sharedIfOpen(), view);
        // The first recording joins; the other two are there already.
        const std::vector<int> ids = view->timeline().ids();
        QCOMPARE(ids.size(), size_t(3));
        QCOMPARE(ids, (std::vector<int>{shown, w->combinedCurve(), view->curveOfKey(CombinedView::sessionKey(*j, ended[0]))}));
        for (int k = 0; k < 2; ++k) {
            const int id = view->curveOfKey(CombinedView::sessionKey(*j, ended[k]));
            QCOMPARE(qint64(view->timeline().curve(id)->samples.size()), j->session(ended[k]).readings);
            QVERIFY(view->timeline().curve(id)->name.startsWith("SRC-5V"));
        }
    }

    // A marker put in the window reaches its curve in the view, drawn there in the curve's colour,
    // while recording and, once disconnected, on the journaled recording the table still shows.
    void markersFollowTheWindow()
    {
        QTemporaryDir dir;
        auto source = plugMeter("SRC-5V", sim::mode::DCV, 5.0);
        auto w = makeWindow();
        QVERIFY(w);
        w->startJournal(dir.filePath("marks.sqlite"));
        journal::Journal* j = w->recordingJournal();
        QVERIFY(j && j->isOpen());
        QVERIFY(connectTo(*w, pathOf(*source), false));
        QTRY_VERIFY_WITH_TIMEOUT(j->currentSession() != 0 && w->recordModel()->rowCount() >= 3, 20000);
        CombinedView* view = w->showCombinedView();
        const int curve = w->combinedCurve();
        QVERIFY(curve > 0);
        QVERIFY(view->curveNotes(curve).isEmpty());

        // From the toolbar, as a user puts one.
        whenModal("QInputDialog", [](QWidget* d) {
            auto* input = static_cast<QInputDialog*>(d);
            input->setTextValue("load on");
            input->accept();
        });
        w->findChild<QAction*>("actionMarker")->trigger();
        const QVector<journal::Marker> markers = view->curveNotes(curve).markers;
        QCOMPARE(markers.size(), 1);
        QCOMPARE(markers.first().text, QStringLiteral("load on"));
        QCOMPARE(view->chart()->marksOf(curve).size(), 1);
        QCOMPARE(view->chart()->marksOf(curve).first().label, QStringLiteral("load on"));
        // Drawn once a later reading takes the time axis past it.
        const qint64 at = markers.first().timeMs;
        const watch::Curve* c = view->timeline().curve(curve);
        QTRY_VERIFY_WITH_TIMEOUT(!c->samples.empty() && c->samples.back().utcMs > at + 200, 20000);
        QImage image(900, 500, QImage::Format_RGB32);
        {
            QPainter p(&image);
            view->chart()->render(p, image.rect());
        }
        const QRect plot = view->chart()->axes().front().plot;
        const QColor colour = view->chart()->colourOf(curve);
        auto inColour = [&](int x) {
            int n = 0;
            for (int y = plot.top(); y <= plot.bottom(); ++y)
                n += image.pixelColor(x, y) == colour;
            return n;
        };
        QVERIFY(inColour(view->chart()->xOf(at)) > plot.height() / 2);

        // An alarm that fires while the view is open arrives as well.
        whenModal("AlarmDialog", [](QWidget* d) {
            d->findChild<QPlainTextEdit*>("alarmRules")->setPlainText("above 4 V");
            static_cast<QDialog*>(d)->accept();
        });
        w->findChild<QAction*>("actionAlarms")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!view->curveNotes(curve).events.isEmpty(), 20000);
        const journal::AlarmEvent fired = view->curveNotes(curve).events.first();
        QCOMPARE(fired.kind, journal::AlarmEvent::Kind::Fired);
        QCOMPARE(fired.rule, QStringLiteral("above 4 V"));
        QVERIFY(fired.timeMs > at);
        QCOMPARE(view->chart()->marksOf(curve).size(), 2);

        // Disconnected, the table shows the recording from the journal: a marker put on it now
        // reaches the same curve.
        const qint64 session = j->currentSession();
        w->findChild<QAction*>("actionDisconnect")->trigger();
        QVERIFY(!w->meterDriver()->isOpen());
        QCOMPARE(view->curveOfKey(CombinedView::sessionKey(*j, session)), curve);
        w->addMarker(c->samples.front().utcMs, 0, "after the run");
        QCOMPARE(view->curveNotes(curve).markers.size(), 2);
        QCOMPARE(view->curveNotes(curve).markers.first().text, QStringLiteral("after the run"));
        QCOMPARE(j->markers(session).size(), 2);
    }
};

QTEST_MAIN(TestCombinedWindow)
#include "tst_combinedwindow.moc"
