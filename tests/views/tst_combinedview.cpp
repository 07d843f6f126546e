// SPDX-License-Identifier: MIT
// The combined view: axes per unit, curves placed by wall-clock time, the per-column reduction
// drawing what every reading would, gaps at overloads, live readings, channels and export.
#include "combinedchart.h"
#include "combinedview.h"
#include "journal.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

using watch::Operation;
using watch::Sample;

namespace {

const qint64 t0 = 1790000000000;

std::vector<Sample> steady(qint64 from, qint64 step, int count, double value)
{
    std::vector<Sample> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Sample{from + i * step, 0, value, true});
    return out;
}

QImage renderOf(CombinedChart& chart, QSize size = QSize(900, 500))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    chart.render(p, image.rect());
    return image;
}

// Rows of column x (within the plot) drawn in the colour.
std::vector<int> rowsIn(const QImage& image, int x, const QRect& plot, QColor colour)
{
    std::vector<int> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        if (image.pixelColor(x, y) == colour)
            rows.push_back(y);
    }
    return rows;
}

// Rows of column x (within the plot) in the colour: a mark's dashed line takes most of them.
int countIn(const QImage& image, int x, const QRect& plot, QColor colour)
{
    return int(rowsIn(image, x, plot, colour).size());
}

journal::Reading volts(qint64 ms, double value)
{
    journal::Reading r;
    r.timeMs = ms;
    r.value = value;
    r.baseValue = value;
    r.valueText = QString::number(value, 'f', 3);
    r.unit = "V";
    r.function = "DCV";
    return r;
}

void mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

} // namespace

class TestCombinedView : public QObject
{
    Q_OBJECT

private slots:
    // One unit: one left axis; two: left and right on one plot; more: one plot each, stacked.
    void axesPerUnit_data()
    {
        QTest::addColumn<QStringList>("units");
        QTest::addColumn<int>("axes");
        QTest::newRow("one") << QStringList{"V", "V"} << 1;
        QTest::newRow("two") << QStringList{"V", "A", "V"} << 2;
        QTest::newRow("three") << QStringList{"V", "A", "W"} << 3;
        QTest::newRow("four") << QStringList{"V", "A", "W", "Ah"} << 4;
    }
    void axesPerUnit()
    {
        QFETCH(QStringList, units);
        QFETCH(int, axes);
        watch::Timeline t;
        CombinedChart chart;
        chart.setTimeline(&t);
        for (int i = 0; i < units.size(); ++i)
            t.append(t.addSession(QStringLiteral("c%1").arg(i), units[i]), steady(t0 + i * 100, 1000, 30, 1.0 + i));
        chart.curvesChanged();
        renderOf(chart);
        QCOMPARE(int(chart.axes().size()), axes);
        QStringList seen;
        for (const auto& a : chart.axes())
            seen << a.unit;
        QStringList distinct = units;
        distinct.removeDuplicates();
        QCOMPARE(seen, distinct);
        if (axes <= 2) {
            QCOMPARE(chart.axes().front().plot, chart.axes().back().plot);
            QVERIFY(!chart.axes().front().right);
            QCOMPARE(chart.axes().back().right, axes == 2);
        } else {
            for (size_t k = 1; k < chart.axes().size(); ++k) {
                QVERIFY(!chart.axes()[k].right);
                QVERIFY(chart.axes()[k].plot.top() > chart.axes()[k - 1].plot.bottom());
                QCOMPARE(chart.axes()[k].plot.height(), chart.axes()[0].plot.height());
            }
        }
        for (const auto& a : chart.axes()) {
            QVERIFY(!a.labels.isEmpty());
            QVERIFY(a.lo < a.hi);
        }
    }

    // The axis is wall-clock time: a recording that starts later starts further right, whatever
    // the number of readings before it.
    void placedByTime()
    {
        watch::Timeline t;
        CombinedChart chart;
        chart.setTimeline(&t);
        const int a = t.addSession("early", "V");
        const int b = t.addSession("late", "V");
        t.append(a, steady(t0, 10, 10001, 5.0));          // 0 .. 100 s, many readings
        t.append(b, steady(t0 + 50000, 5000, 11, 3.0));    // 50 .. 100 s, few
        chart.curvesChanged();
        const QImage image = renderOf(chart);
        const QRect plot = chart.axes().front().plot;
        QCOMPARE(chart.firstMs(), t0);
        QCOMPARE(chart.lastMs(), t0 + 100000);
        const int middle = chart.xOf(t0 + 50000);
        QVERIFY(std::abs(middle - plot.center().x()) <= 1);
        const QColor early = chart.colourOf(a), late = chart.colourOf(b);
        QVERIFY(early != late);
        const int row5 = chart.yOf(0, 5.0), row3 = chart.yOf(0, 3.0);
        for (int x : {plot.left() + 2, middle - 20, middle + 20, plot.right() - 2})
            QCOMPARE(rowsIn(image, x, plot, early), std::vector<int>{row5});
        for (int x : {plot.left() + 2, middle - 20})
            QVERIFY(rowsIn(image, x, plot, late).empty());
        for (int x : {middle + 20, plot.right() - 2})
            QCOMPARE(rowsIn(image, x, plot, late), std::vector<int>{row3});
    }

    // Many readings per pixel column: each column spans what all its readings span.
    void reductionDrawsEveryExtreme()
    {
        watch::Timeline t;
        CombinedChart chart;
        chart.setTimeline(&t);
        const int id = t.addSession("noisy", "V");
        std::vector<Sample> s;
        QRandomGenerator rng(5);
        for (int i = 0; i < 200000; ++i) {
            const double spike = i % 9973 == 0 ? 4.0 : 0.0;
            s.push_back(Sample{t0 + i * 3 + qint64(rng.bounded(2)), 0, 10.0 + rng.generateDouble() + spike, true});
        }
        std::sort(s.begin(), s.end(), [](const Sample& x, const Sample& y) { return x.utcMs < y.utcMs; });
        t.append(id, s);
        chart.curvesChanged();
        const QImage image = renderOf(chart);
        const QRect plot = chart.axes().front().plot;
        QVERIFY(chart.drawnPoints().at(id) < 6 * plot.width());
        // Every reading's pixel is drawn (the spikes included), and nothing beyond a column's extremes.
        std::vector<int> lo(size_t(plot.width() + 1), INT_MAX), hi(size_t(plot.width() + 1), INT_MIN);
        for (const Sample& x : s) {
            const int c = chart.xOf(x.utcMs) - plot.left();
            const int y = chart.yOf(0, x.value);
            lo[size_t(c)] = std::min(lo[size_t(c)], y);
            hi[size_t(c)] = std::max(hi[size_t(c)], y);
        }
        const QColor colour = chart.colourOf(id);
        int spikes = 0;
        for (int c = 0; c < plot.width() - 1; ++c) {
            if (lo[size_t(c)] == INT_MAX)
                continue;
            const std::vector<int> rows = rowsIn(image, plot.left() + c, plot, colour);
            QVERIFY2(!rows.empty(), qPrintable(QString::number(c)));
            // The joins to the neighbouring columns may reach their rows, and the stroke one row more.
            const int top = std::min(lo[size_t(c)], c > 0 ? lo[size_t(c) - 1] : INT_MAX);
            const int bottom = std::max(hi[size_t(c)], c > 0 && hi[size_t(c) - 1] != INT_MIN ? hi[size_t(c) - 1] : INT_MIN);
            QVERIFY2(rows.front() <= lo[size_t(c)] && rows.back() >= hi[size_t(c)],
                     qPrintable(QStringLiteral("column %1: %2..%3 drawn, %4..%5 read")
                                    .arg(c).arg(rows.front()).arg(rows.back()).arg(lo[size_t(c)]).arg(hi[size_t(c)])));
            QVERIFY2(rows.front() >= std::min(top, lo[size_t(c) + 1]) - 1
                         && rows.back() <= std::max(bottom, hi[size_t(c) + 1]) + 1,
                     qPrintable(QStringLiteral("column %1: %2..%3 drawn, %4..%5 with the neighbours")
                                    .arg(c).arg(rows.front()).arg(rows.back()).arg(std::min(top, lo[size_t(c) + 1]))
                                    .arg(std::max(bottom, hi[size_t(c) + 1]))));
            if (lo[size_t(c)] < chart.yOf(0, 13.0))
                ++spikes;
        }
        QVERIFY(spikes >= 15);
    }

    // An overload breaks the curve: nothing is drawn between the readings around it.
    void gapAtOverload()
    {
        watch::Timeline t;
        CombinedChart chart;
        chart.setTimeline(&t);
        const int id = t.addSession("with overload", "A");
        std::vector<Sample> s = steady(t0, 100, 1001, 2.0);
        for (int i = 400; i < 600; ++i)
            s[size_t(i)].valid = false;
        t.append(id, s);
        chart.curvesChanged();
        const QImage image = renderOf(chart);
        const QRect plot = chart.axes().front().plot;
        const QColor colour = chart.colourOf(id);
        QVERIFY(!rowsIn(image, chart.xOf(t0 + 20000), plot, colour).empty());
        QVERIFY(rowsIn(image, chart.xOf(t0 + 50000), plot, colour).empty());
        QVERIFY(!rowsIn(image, chart.xOf(t0 + 80000), plot, colour).empty());

        // A recording of nothing but overloads still gets an axis around zero, and no curve.
        std::vector<Sample> open = steady(t0, 1000, 10, 0.0);
        for (Sample& x : open)
            x.valid = false;
        const int ohms = t.addSession("open circuit", "Ω");
        t.append(ohms, open);
        chart.curvesChanged();
        renderOf(chart);
        QCOMPARE(chart.axes().size(), size_t(2));
        QVERIFY(chart.axes()[1].lo < 0 && chart.axes()[1].hi > 0);
        const QStringList labels = chart.axes()[1].labels;
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QString& l) { return l.toDouble() == 0.0; }));
        QCOMPARE(chart.drawnPoints().at(ohms), 0);
    }

    // The pointer shows every curve's latest reading at its instant; a drag to the right and down
    // zooms into a time range that new readings leave alone, a click returns to the whole.
    void indicatorAndZoom()
    {
        watch::Timeline t;
        CombinedChart chart;
        chart.resize(900, 500);
        chart.setTimeline(&t);
        t.changed = [&chart](int id, size_t from) { chart.curveChanged(id, from); };
        const int ramp = t.addSession("ramp", "V");
        const int load = t.addSession("load", "A");
        std::vector<Sample> r;
        for (int i = 0; i <= 100; ++i)
            r.push_back(Sample{t0 + i * 1000, 0, double(i), true});
        t.append(ramp, r);
        t.append(load, steady(t0 + 500, 1000, 100, 2.0));
        chart.curvesChanged();
        chart.grab();
        const QRect plot = chart.axes().front().plot;
        const int y = plot.center().y();

        mouse(chart, QEvent::MouseMove, QPoint(chart.xOf(t0 + 50200), y), Qt::NoButton);
        chart.grab();
        const QStringList texts = chart.indicatorTexts();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.mid(1), (QStringList{"ramp: 50 V", "load: 2 A"}));
        QVERIFY(texts.first().startsWith(QDateTime::fromMSecsSinceEpoch(t0 + 50000).toString("yyyy-MM-dd hh:mm:")));

        const int x1 = chart.xOf(t0 + 20000), x2 = chart.xOf(t0 + 40000);
        mouse(chart, QEvent::MouseButtonPress, QPoint(x1, y - 50), Qt::LeftButton);
        mouse(chart, QEvent::MouseMove, QPoint(x2, y + 50), Qt::LeftButton);
        mouse(chart, QEvent::MouseButtonRelease, QPoint(x2, y + 50), Qt::NoButton);
        QVERIFY(chart.isZoomed());
        chart.grab();
        const qint64 perPixel = 100000 / plot.width() + 1;
        QVERIFY(std::llabs(chart.firstMs() - (t0 + 20000)) <= perPixel);
        QVERIFY(std::llabs(chart.lastMs() - (t0 + 40000)) <= perPixel);
        // The value axis fits the readings of the range.
        QVERIFY(chart.axes().front().lo > 18 && chart.axes().front().lo < 20);
        QVERIFY(chart.axes().front().hi > 40 && chart.axes().front().hi < 42);
        const qint64 zoomedLast = chart.lastMs();
        t.append(ramp, Sample{t0 + 200000, 0, 200.0, true});
        chart.grab();
        QCOMPARE(chart.lastMs(), zoomedLast);

        mouse(chart, QEvent::MouseButtonPress, QPoint(x1, y), Qt::LeftButton);
        mouse(chart, QEvent::MouseButtonRelease, QPoint(x1, y), Qt::NoButton);
        QVERIFY(!chart.isZoomed());
        chart.grab();
        QCOMPARE(chart.lastMs(), t0 + 200000);
    }

    // Live readings reach the chart as they are added, late ones at their place in time; a
    // channel follows its sources.
    void liveReadingsAndChannels()
    {
        CombinedView view;
        const int v = view.addLiveCurve("SRC DCV", "V", "window-1");
        QCOMPARE(view.addLiveCurve("SRC DCV", "V", "window-1"), v);
        const int a = view.addLiveCurve("LOAD DCA", "A");
        const int w = view.addChannel(Operation::Product, v, a);
        QVERIFY(w > 0);
        QCOMPARE(view.curveList()->count(), 3);
        QCOMPARE(view.curveList()->item(2)->text(), QStringLiteral("SRC DCV × LOAD DCA (W)"));
        for (int i = 0; i < 10; ++i) {
            view.addReading(v, Sample{t0 + i * 100, 0, 5.0, true});
            QCOMPARE(view.chart()->pointCount(v), i + 1);
            view.addReading(a, Sample{t0 + i * 100 + 50, 0, 2.0, true});
            QCOMPARE(view.chart()->pointCount(a), i + 1);
        }
        QCOMPARE(view.chart()->pointCount(w), 19);
        QCOMPARE(view.timeline().curve(w)->samples.back().value, 10.0);
        view.addReading(a, Sample{t0 + 920, 0, 1.0, true}); // older than the last: in at its place
        QCOMPARE(view.chart()->pointCount(a), 11);
        const std::vector<Sample>& product = view.timeline().curve(w)->samples;
        QCOMPARE(product.size(), size_t(20));
        QCOMPARE(product[18].utcMs, t0 + 920);
        QCOMPARE(product[18].value, 5.0);
        QCOMPARE(product[19].value, 10.0);
        QCOMPARE(view.chart()->pointCount(w), 20);

        // Removing a source takes its channel with it, from the list and the chart.
        view.removeCurve(a);
        QCOMPARE(view.curveList()->count(), 1);
        QCOMPARE(view.chart()->pointCount(w), 0);
        QCOMPARE(view.curveOfKey("window-1"), v);
    }

    void channelDialog()
    {
        watch::Timeline t;
        const int v = t.addSession("SRC DCV", "V");
        t.addSession("LOAD DCA", "A");
        ChannelDialog d(t, nullptr);
        QCOMPARE(d.sourceA(), v);
        QCOMPARE(d.unitLabel->text(), QStringLiteral("W"));
        QVERIFY(d.okButton->isEnabled());
        d.operationBox->setCurrentIndex(1);
        QCOMPARE(d.unitLabel->text(), QStringLiteral("Ω"));
        d.operationBox->setCurrentIndex(2);
        QVERIFY(!d.okButton->isEnabled());
        QVERIFY(d.unitLabel->text().contains("V"));
        d.operationBox->setCurrentIndex(3);
        d.aBox->setCurrentIndex(1);
        QVERIFY(!d.bBox->isEnabled());
        QCOMPARE(d.unitLabel->text(), QStringLiteral("Ah"));
        QCOMPARE(d.operation(), Operation::Integral);
        QCOMPARE(d.sourceB(), 0);
    }

    // Journaled recordings bring their alarm events and markers: each a line at its own instant
    // (not at a reading's) in its curve's colour and plot, gone with the curve, hidden with it,
    // and none outside a zoomed range.
    void marksOfJournaledSessions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("marks.sqlite");
        qint64 first = 0, second = 0;
        {
            journal::Journal j;
            QVERIFY(j.open(path));
            journal::SessionInfo info;
            info.serial = "BATT-1";
            first = j.beginSession(info);
            for (int i = 0; i <= 100; ++i)
                QVERIFY(j.append(volts(t0 + i * 1000, i < 40 ? 4.0 : 2.9)));
            journal::AlarmEvent fired;
            fired.timeMs = t0 + 45000; // 5 s after the fall
            fired.rule = "below 3.0 V";
            fired.value = 2.9;
            fired.unit = "V";
            QVERIFY(j.addEvent(fired));
            journal::AlarmEvent cleared = fired;
            cleared.kind = journal::AlarmEvent::Kind::Cleared;
            cleared.timeMs = t0 + 70000;
            QVERIFY(j.addEvent(cleared));
            journal::Marker marker;
            marker.timeMs = t0 + 20300; // between two readings
            marker.text = "load on";
            QVERIFY(j.addMarker(marker));
            QVERIFY(j.endSession());
            info.serial = "BATT-2";
            second = j.beginSession(info);
            for (int i = 0; i <= 50; ++i)
                QVERIFY(j.append(volts(t0 + 50000 + i * 1000, 1.0)));
            marker.timeMs = t0 + 85000;
            marker.text = "probe moved";
            QVERIFY(j.addMarker(marker));
            QVERIFY(j.endSession());
        }
        journal::Journal j;
        QVERIFY(j.open(path));
        CombinedView view;
        const int a = view.addSession(j, first);
        const int b = view.addSession(j, second);
        QVERIFY(a && b);
        QCOMPARE(view.curveNotes(a).events.size(), 2);
        QCOMPARE(view.curveNotes(a).markers.size(), 1);
        QCOMPARE(view.curveNotes(b).markers.size(), 1);
        QStringList labels;
        for (const ChartMark& m : view.chart()->marksOf(a))
            labels << m.label;
        QCOMPARE(labels, (QStringList{"below 3.0 V", "cleared", "load on"}));

        CombinedChart& chart = *view.chart();
        const QImage image = renderOf(chart);
        const QRect plot = chart.axes().front().plot;
        const QColor ca = chart.colourOf(a), cb = chart.colourOf(b);
        const int marked = plot.height() / 2; // a dashed line covers about two thirds of its rows
        struct Case { qint64 ms; QColor colour; QColor other; };
        for (const Case& c : {Case{t0 + 20300, ca, cb}, Case{t0 + 45000, ca, cb}, Case{t0 + 70000, ca, cb},
                              Case{t0 + 85000, cb, ca}}) {
            const int x = chart.xOf(c.ms);
            QVERIFY2(countIn(image, x, plot, c.colour) > marked, qPrintable(QString::number(c.ms - t0)));
            QVERIFY(countIn(image, x, plot, c.other) < 3);
            // Left of the line (its label is to the right) only the curves themselves.
            QVERIFY(countIn(image, x - 3, plot, c.colour) < 3);
        }
        // At its instant, not at the reading before it, three pixels to the left.
        QVERIFY(chart.xOf(t0 + 20300) - chart.xOf(t0 + 20000) >= 2);
        QVERIFY(countIn(image, chart.xOf(t0 + 20000), plot, ca) < 3);

        // The pointer over a mark lists its label, which the line's top may have to shorten.
        view.resize(1000, 560);
        chart.grab();
        const int y = chart.axes().front().plot.center().y();
        mouse(chart, QEvent::MouseMove, QPoint(chart.xOf(t0 + 45000), y), Qt::NoButton);
        chart.grab();
        QCOMPARE(chart.indicatorTexts().mid(1), (QStringList{"BATT-1 DCV: 2.9 V", "BATT-1 DCV: below 3.0 V"}));
        mouse(chart, QEvent::MouseMove, QPoint(chart.xOf(t0 + 45000) - 6, y), Qt::NoButton);
        chart.grab();
        QCOMPARE(chart.indicatorTexts().mid(1), QStringList{"BATT-1 DCV: 2.9 V"});
        mouse(chart, QEvent::MouseMove, QPoint(-1, -1), Qt::NoButton);

        // A hidden curve hides its marks; a zoom leaves out those outside it.
        chart.setCurveVisible(b, false);
        chart.zoomTo(t0 + 30000, t0 + 90000);
        const QImage zoomed = renderOf(chart);
        const QRect zplot = chart.axes().front().plot;
        QCOMPARE(chart.axes().size(), size_t(1));
        QVERIFY(countIn(zoomed, chart.xOf(t0 + 45000), zplot, ca) > marked);
        QCOMPARE(countIn(zoomed, chart.xOf(t0 + 85000), zplot, cb), 0);
        for (int x = zplot.left(); x < zplot.left() + 3; ++x) // the marker at 20.3 s stays out
            QVERIFY(countIn(zoomed, x, zplot, ca) < 3);
        chart.resetZoom();
        chart.setCurveVisible(b, true);

        view.removeCurve(a);
        QVERIFY(view.curveNotes(a).isEmpty());
        QVERIFY(chart.marksOf(a).isEmpty());
        QCOMPARE(chart.marksOf(b).size(), 1);
    }

    // The export writes the curves shown, as they were when it began.
    void exportsShownCurves()
    {
        QTemporaryDir dir;
        CombinedView view;
        const int v = view.addLiveCurve("SRC DCV", "V");
        const int a = view.addLiveCurve("LOAD DCA", "A");
        view.addReadings(v, steady(t0, 1000, 3, 5.0));
        view.addReadings(a, steady(t0 + 500, 1000, 3, 2.0));
        view.addChannel(Operation::Product, v, a);
        journal::SessionNotes notes;
        journal::Marker m;
        m.timeMs = t0 + 1000;
        m.text = "switched";
        notes.markers << m;
        view.setCurveNotes(v, notes);
        m.timeMs = t0 + 1500;
        m.text = "hidden";
        notes.markers = {m};
        view.setCurveNotes(a, notes);
        view.curveList()->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(!view.chart()->isCurveVisible(a));
        const QString file = dir.filePath("shown.csv");
        QString error;
        QVERIFY2(view.exportTo(file, &error), qPrintable(error));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 6);
        QCOMPARE(lines.first(), QStringLiteral("Date/Time,SRC DCV (V),SRC DCV × LOAD DCA (W),Event"));
        QVERIFY(lines.at(1).endsWith(",5,,"));   // no load reading yet, no event
        QVERIFY(lines.at(3).endsWith(",5,10,SRC DCV (V): Marker: switched"));
        QVERIFY(lines.last().endsWith(",5,10,"));
        QVERIFY(!bytes.contains("hidden")); // a hidden curve's notes stay out with it
    }
};

QTEST_MAIN(TestCombinedView)
#include "tst_combinedview.moc"
