// SPDX-License-Identifier: MIT
// The trend chart's picture and gestures: axes, grid, curves, the value indicator and its timer,
// drag-to-zoom, the decimated curve against the full polyline, and saving the picture.
// Pixel positions assume the chart's default margins; texts are measured with the chart's own font
// metrics (QTEST_MAIN sets AA_Use96Dpi, so 96 dpi whatever the offscreen platform reports).
#include <QFontMetrics>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

#include "chartfixture.h"
#include "dmmchart.h"

using namespace chartfixture;

namespace {

// Counts paints, so that a test can tell whether a gesture asked for one.
class CountingChart : public DMMChart
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        DMMChart::paintEvent(event);
    }
};

bool isDark(QRgb c)
{
    return qGray(c) < 128;
}

int darkPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += isDark(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Bounding box of the dark pixels in an area.
QRect darkBounds(const QImage& image, const QRect& area)
{
    QRect bounds;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (isDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QVector<double> series(const QString& kind, int n)
{
    QVector<double> v(n);
    QRandomGenerator rng(1234 + n);
    double walk = 0;
    for (int i = 0; i < n; ++i) {
        if (kind == "walk") {
            walk += rng.generateDouble() - 0.5;
            v[i] = walk;
        } else if (kind == "noise") {
            v[i] = rng.generateDouble() * 10 - 3;
        } else if (kind == "spikes") {
            v[i] = (i % 97 == 0) ? 50.0 : ((i % 89 == 0) ? -40.0 : std::sin(i * 0.001));
        } else { // steps: long flat runs that jump
            v[i] = double((i / 37) % 5);
        }
    }
    return v;
}

} // namespace

class TestChartDrawing : public QObject
{
    Q_OBJECT
private slots:
    void emptyChartShowsAxesAndTheZeroLine()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        const QImage img = render(chart);
        const int L = 60, T = 40, Rt = 659, B = 339;
        // Time axis one pixel below the plot, value axis one pixel left of it.
        for (int x = L - 1; x <= Rt + 1; ++x)
            QCOMPARE(img.pixel(x, B + 1), black);
        for (int y = T - 1; y <= B + 1; ++y)
            QCOMPARE(img.pixel(L - 1, y), black);
        // The empty chart scales to -1 .. 1: the zero line at mid-height, dotted, with its tick.
        const int z = T + 150;
        QCOMPARE(chart.zeroLine(), z);
        for (int x = L - 5; x <= L; ++x)
            QCOMPARE(img.pixel(x, z), black);
        const int dots = countColour(img, QRect(L + 1, z, 600, 1), black);
        QVERIFY2(dots > 150 && dots < 450, qPrintable(QString::number(dots)));
        // No other grid line, no curve, no time label.
        QCOMPARE(darkPixels(img, QRect(L, T, 600, z - T)), 0);
        QCOMPARE(darkPixels(img, QRect(L, z + 1, 600, B - z)), 0);
        QCOMPARE(countColour(img, img.rect(), orange), 0);
        QCOMPARE(darkPixels(img, QRect(L - 1, B + 2, 604, 80)), 0);
        // Its label reads "0.00 " (drawn twice over), and not "-0.00 ".
        const QFontMetrics fm(chart.font());
        const QRect label = darkBounds(img, QRect(0, z - fm.height(), L - 6, 2 * fm.height()));
        QVERIFY(!label.isEmpty());
        QVERIFY2(label.left() >= L - 5 - fm.horizontalAdvance("0.00 ") - 2,
                 qPrintable(QString("label starts at %1").arg(label.left())));
    }

    void titles()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        chart.setBottomMargin(66);
        chart.resize(680, 406);
        const QImage plain = render(chart);
        chart.setXTitle("Date/Time");
        chart.setYTitle("Value");
        const QImage titled = render(chart);
        const QFontMetrics fm(chart.font());
        const int h = fm.height();
        const QRect plot = chart.plotRect();
        // Time-axis title: centred under the plot, its box's top at B + h + (66 - h) / 2.
        const QRect below(0, plot.bottom() + 2, chart.width(), chart.height() - plot.bottom() - 2);
        QCOMPARE(darkPixels(plain, below), 0);
        const QRect xt = darkBounds(titled, below);
        QVERIFY(!xt.isEmpty());
        QVERIFY(qAbs(xt.center().x() - (plot.left() + plot.width() / 2)) <= 2);
        QVERIFY(xt.top() >= plot.bottom() + h + (66 - h) / 2);
        // Value-axis title: upright in the left margin, centred on the plot's height.
        const int tx = (60 - fm.horizontalAdvance("000.0k ")) / 2 - h / 2;
        const QRect margin(0, 0, qMax(tx + h + 1, 1), chart.height());
        QCOMPARE(darkPixels(plain, margin), 0);
        const QRect yt = darkBounds(titled, margin);
        QVERIFY(!yt.isEmpty());
        QVERIFY(yt.height() > yt.width()); // reads upwards
        QVERIFY(qAbs(yt.center().y() - (plot.top() + plot.height() / 2)) <= 2);
        // Setting the same text again changes nothing.
        chart.setXTitle("Date/Time");
        QCOMPARE(render(chart), titled);
    }

    void curvePixels_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QVector<QPoint>>("pixels");
        // 600 x 300 plot at (60, 40); non-negative data puts the zero line on row 339.
        QTest::newRow("1 2 3") << QVector<double>{1, 2, 3} << false
                               << QVector<QPoint>{{60, 239}, {160, 189}, {260, 139}, {460, 39}};
        QTest::newRow("prefix scaled 1500 2500") << QVector<double>{1500, 2500} << true
                                                 << QVector<QPoint>{{60, 159}, {360, 39}};
        // Both signs: -1 .. 3, zero line at 40 + 75 * 3 = 265.
        QTest::newRow("-1 3") << QVector<double>{-1, 3} << false << QVector<QPoint>{{60, 340}, {360, 40}};
    }
    void curvePixels()
    {
        QFETCH(QVector<double>, values);
        QFETCH(bool, prefix);
        QFETCH(QVector<QPoint>, pixels);
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        chart.setPrefixScaling(prefix);
        fill(chart, values);
        const QImage img = render(chart);
        for (const QPoint& p : pixels)
            QVERIFY2(img.pixel(p) == orange, qPrintable(QString("(%1, %2)").arg(p.x()).arg(p.y())));
    }

    void timeTicksAndLabels()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, QVector<double>(100, 2.0));
        const QImage img = render(chart);
        const int B = 339;
        QCOMPARE(chart.xDivisions(), 5);
        const int h = QFontMetrics(chart.font()).height();
        for (int k = 0; k < 5; ++k) {
            const int x = 60 + k * 120;
            for (int y = B; y <= B + 5; ++y)
                QVERIFY(img.pixel(x, y) != qRgb(255, 255, 255));
            // A two-line label centred under each tick.
            const QRect label = darkBounds(img, QRect(x - 50, B + 7, 100, 2 * h));
            QVERIFY(!label.isEmpty());
            QVERIFY(qAbs(label.center().x() - x) <= 3);
            QVERIFY(label.height() > h);
        }
    }

    // Drawing each pixel column's first, lowest, highest and last point gives exactly the pixels of
    // the polyline through every point.
    void decimatedCurveIsPixelIdentical_data()
    {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("prefix");
        QTest::newRow("1000x400, 10000 walk") << QSize(1000, 400) << 10000 << "walk" << false;
        QTest::newRow("1000x400, 10000 noise") << QSize(1000, 400) << 10000 << "noise" << false;
        QTest::newRow("1000x400, 30000 spikes") << QSize(1000, 400) << 30000 << "spikes" << false;
        QTest::newRow("1000x400, 1001 steps") << QSize(1000, 400) << 1001 << "steps" << false;
        QTest::newRow("217x173, 777 noise") << QSize(217, 173) << 777 << "noise" << false;
        QTest::newRow("333x251, 5000 walk, prefix") << QSize(333, 251) << 5000 << "walk" << true;
        QTest::newRow("680x380, 599 walk") << QSize(680, 380) << 599 << "walk" << false;
        QTest::newRow("83x300, 50 noise") << QSize(83, 300) << 50 << "noise" << false;
        // Over a thousand points in each column, the first and the last included.
        QTest::newRow("150x150, 100000 spikes") << QSize(150, 150) << 100000 << "spikes" << false;
        QTest::newRow("150x150, 100000 noise") << QSize(150, 150) << 100000 << "noise" << false;
    }
    void decimatedCurveIsPixelIdentical()
    {
        QFETCH(QSize, widget);
        QFETCH(int, points);
        QFETCH(QString, kind);
        QFETCH(bool, prefix);
        DMMChart chart;
        chart.resize(widget);
        chart.setPrefixScaling(prefix);
        fill(chart, series(kind, points));
        const QImage decimated = render(chart);
        chart.setCurveDecimation(false);
        const QImage full = render(chart);
        QVERIFY(countColour(full, full.rect(), orange) > 0);
        QCOMPARE(decimated, full);

        // The same within a zoomed range, which starts part-way into the points.
        const QRect plot = chart.plotRect();
        if (plot.width() < 50)
            return;
        drag(chart, plot.topLeft() + QPoint(plot.width() / 5, 1),
             plot.topLeft() + QPoint(plot.width() * 3 / 4, plot.height() - 1));
        const QImage zoomedFull = render(chart);
        QVERIFY(chart.isZoomed());
        QVERIFY(chart.viewFirst() > 0);
        chart.setCurveDecimation(true);
        QCOMPARE(render(chart), zoomedFull);
    }

    // A chart repainted after every change, which keeps its background wherever it can, shows
    // what a chart given the same state at once shows: new points (moving labels and grid, or
    // not), a new range, titles, prefix scaling, decimals and a resize.
    void keptBackgroundMatchesAFreshOne()
    {
        DMMChart kept;
        setPlotSize(kept, 400, 200);
        // Shown: a hidden widget gets a resize, and so a new background, at every grab.
        kept.show();
        QVERIFY(QTest::qWaitForWindowExposed(&kept));
        QVector<double> values;
        int base = 0; // seconds of the first point
        auto fresh = [&values, &kept, &base]() {
            DMMChart chart;
            chart.resize(kept.size());
            chart.setXTitle(kept.xTitle());
            chart.setYTitle(kept.yTitle());
            chart.setPrefixScaling(kept.prefixScaling());
            chart.setDecimals(kept.decimals());
            for (int i = 0; i < values.size(); ++i)
                chart.addPoint(point(values.at(i), base + i * 7));
            return render(chart);
        };
        auto add = [&values, &kept, &base](double v) {
            kept.addPoint(point(v, base + values.size() * 7));
            values.append(v);
        };
        render(kept);
        for (int i = 0; i < 60; ++i) {
            add(1.0 + (i % 5) * 0.01);
            QCOMPARE(render(kept), fresh());
        }
        add(250.0); // a new range: other value labels
        QCOMPARE(render(kept), fresh());
        kept.setYTitle("Volts");
        QCOMPARE(render(kept), fresh());
        kept.setXTitle("Time");
        QCOMPARE(render(kept), fresh());
        kept.setPrefixScaling(true);
        QCOMPARE(render(kept), fresh());
        kept.setDecimals(3);
        kept.setPrefixScaling(false); // the decimals apply at the next full repaint
        QCOMPARE(render(kept), fresh());
        setPlotSize(kept, 333, 180);
        QCOMPARE(render(kept), fresh());
        // The same values at other times: only the time labels differ.
        const QVector<double> again = values;
        kept.clearPoints();
        values.clear();
        base = 86400 * 3 + 3600;
        for (double v : again)
            add(v);
        QCOMPARE(render(kept), fresh());
        // Many points: one more moves no grid line and no label, only the curve, which must
        // leave nothing of itself behind (the last point dives to 0.1).
        kept.clearPoints();
        values.clear();
        for (int i = 0; i < 5000; ++i)
            add(i == 10 ? 3.0 : 1.0 + (i * 7919 % 100) / 100.0);
        QCOMPARE(render(kept), fresh());
        for (double v : {1.5, 1.9, 1.1, 0.1}) {
            add(v);
            QCOMPARE(render(kept), fresh());
        }
    }

    void indicatorFollowsThePointer()
    {
        CountingChart chart;
        setPlotSize(chart, 600, 300);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        fill(chart, {1.5});
        QImage img = render(chart);
        QCOMPARE(countColour(img, img.rect(), indicatorBlue), 0);
        settle();

        // With a single point every position maps to it: the first move shows the indicator.
        int before = chart.paints;
        move(chart, QPoint(400, 100));
        QVERIFY(chart.isIndicatorVisible());
        QCOMPARE(chart.cursorIndex(), 0);
        QVERIFY(chart.isIndicatorTimerActive());
        settle();
        QVERIFY(chart.paints > before);
        img = chart.topImage().toImage();
        for (int y = 40; y <= 339; ++y)
            QCOMPARE(img.pixel(60, y) & 0xFFFFFF, indicatorBlue & 0xFFFFFF);
        // Its text sits above the plot, right of the line.
        QVERIFY(countColour(img, QRect(62, 0, 300, 40), indicatorBlue) > 0);
        QCOMPARE(countColour(img, QRect(0, 0, 59, 40), indicatorBlue), 0);

        // A second move over the same point clears the flag without a repaint ...
        before = chart.paints;
        move(chart, QPoint(500, 120));
        QVERIFY(!chart.isIndicatorVisible());
        settle();
        QCOMPARE(chart.paints, before);
        // ... and the next repaint has no indicator.
        img = render(chart);
        QCOMPARE(countColour(img, img.rect(), indicatorBlue), 0);
    }

    void indicatorTextStaysInsideThePlot()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, series("walk", 50));
        render(chart);
        // Near the right edge the text goes left of the line.
        move(chart, QPoint(60 + 590, 100));
        QCOMPARE(chart.cursorIndex(), 49);
        const int x = 60 + chart.lines().first()->screenPosition(49);
        QImage img = render(chart);
        QVERIFY(countColour(img, QRect(x - 400, 0, 399, 40), indicatorBlue) > 0);
        QCOMPARE(countColour(img, QRect(x + 1, 0, 100, 40), indicatorBlue), 0);
        // Near the left edge it goes right of the line.
        move(chart, QPoint(60 + 3, 100));
        QCOMPARE(chart.cursorIndex(), 0);
        img = render(chart);
        QVERIFY(countColour(img, QRect(62, 0, 300, 40), indicatorBlue) > 0);
        QCOMPARE(countColour(img, QRect(0, 0, 59, 40), indicatorBlue), 0);
    }

    void indicatorTimer()
    {
        DMMChart chart;
        auto* timer = chart.findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(timer->isSingleShot());
        setPlotSize(chart, 600, 300);
        fill(chart, {1, 2, 3});
        render(chart);
        move(chart, QPoint(60 + 200, 100));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 6000);
        QVERIFY(timer->remainingTime() > 5000);
        // Moving onto another point restarts it.
        move(chart, QPoint(60 + 400, 100));
        QCOMPARE(chart.cursorIndex(), 2);
        QVERIFY(timer->remainingTime() > 5000);

        // With a short interval: hidden when the timer fires, though the pointer has not moved.
        chart.setIndicatorInterval(30);
        move(chart, QPoint(60 + 10, 100));
        QVERIFY(chart.isIndicatorVisible());
        QImage img = render(chart);
        QVERIFY(countColour(img, img.rect(), indicatorBlue) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!chart.isIndicatorVisible(), 2000);
        img = render(chart);
        QCOMPARE(countColour(img, img.rect(), indicatorBlue), 0);
    }

    void pressHidesTheIndicatorAndStartsADrag()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        // Without points a press starts nothing.
        mouse(chart, QEvent::MouseButtonPress, QPoint(200, 100), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!chart.isSelecting());
        mouse(chart, QEvent::MouseButtonRelease, QPoint(200, 100), Qt::LeftButton);

        fill(chart, {1, 2, 3});
        render(chart);
        move(chart, QPoint(60 + 200, 100));
        QVERIFY(chart.isIndicatorVisible());
        // Only the left button starts a drag.
        mouse(chart, QEvent::MouseButtonPress, QPoint(200, 100), Qt::RightButton, Qt::RightButton);
        QVERIFY(!chart.isSelecting());
        QVERIFY(chart.isIndicatorVisible());
        mouse(chart, QEvent::MouseButtonPress, QPoint(20, 500), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(chart.isSelecting());
        QVERIFY(!chart.isIndicatorVisible());
        QCOMPARE(chart.cursorIndex(), -1);
        // The start is clamped to the plot.
        QCOMPARE(chart.selectionStart(), QPoint(0, 300));
        QImage img = render(chart);
        QCOMPARE(countColour(img, img.rect(), indicatorBlue), 0);
    }

    void selectionRectangle()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        fill(chart, series("walk", 20));
        render(chart);
        mouse(chart, QEvent::MouseButtonPress, QPoint(60 + 100, 40 + 50), Qt::LeftButton, Qt::LeftButton);
        move(chart, QPoint(60 + 300, 40 + 200), Qt::LeftButton);
        QCOMPARE(chart.selectionEnd(), QPoint(300, 200));
        // Points arriving during the drag are kept but not shown.
        chart.addPoint(point(99, 100));
        QImage img = render(chart);
        QCOMPARE(chart.viewLast(), 19);
        const int top = countColour(img, QRect(160, 90, 201, 1), black);
        const int left = countColour(img, QRect(160, 90, 1, 151), black);
        QVERIFY2(top > 60 && top < 150, qPrintable(QString::number(top)));
        QVERIFY2(left > 40 && left < 120, qPrintable(QString::number(left)));
        mouse(chart, QEvent::MouseButtonRelease, QPoint(60 + 300, 40 + 200), Qt::LeftButton);
        QVERIFY(!chart.isSelecting());
        img = render(chart);
        // The zoom is cut from the positions of the picture the user saw.
        QVERIFY(chart.isZoomed());
        QCOMPARE(chart.viewFirst(), 4);
        QCOMPARE(chart.viewLast(), 9);
        QVERIFY(countColour(img, QRect(160, 90, 201, 1), black) < 10);
    }

    void zoom_data()
    {
        QTest::addColumn<QPoint>("from"); // relative to the plot's top-left corner
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // Ten points on a 600-pixel plot sit at 0, 60, 120, ... 540.
        QTest::newRow("right and down") << QPoint(100, 10) << QPoint(400, 200) << true << 2 << 6;
        QTest::newRow("exactly on positions") << QPoint(120, 10) << QPoint(420, 200) << true << 2 << 6;
        QTest::newRow("to the far right") << QPoint(100, 10) << QPoint(600, 200) << true << 2 << 9;
        QTest::newRow("only the first position") << QPoint(0, 10) << QPoint(30, 200) << true << 0 << 1;
        QTest::newRow("a single later position") << QPoint(50, 10) << QPoint(100, 200) << false << 0 << 9;
        QTest::newRow("right to left") << QPoint(400, 10) << QPoint(100, 200) << false << 0 << 9;
        QTest::newRow("upwards") << QPoint(100, 200) << QPoint(400, 10) << false << 0 << 9;
        QTest::newRow("not moved") << QPoint(100, 100) << QPoint(100, 100) << false << 0 << 9;
        QTest::newRow("flat") << QPoint(100, 100) << QPoint(400, 100) << false << 0 << 9;
        QTest::newRow("beyond the plot") << QPoint(100, 10) << QPoint(900, 900) << true << 2 << 9;
    }
    void zoom()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, series("walk", 10));
        render(chart);
        const QPoint origin = chart.plotRect().topLeft();
        drag(chart, origin + from, origin + to);
        render(chart);
        QTEST(chart.isZoomed(), "zoomed");
        QTEST(chart.viewFirst(), "first");
        QTEST(chart.viewLast(), "last");
    }

    void zoomInAndBack()
    {
        CountingChart chart;
        setPlotSize(chart, 600, 300);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        fill(chart, series("walk", 10));
        render(chart);
        const QPoint o = chart.plotRect().topLeft();
        drag(chart, o + QPoint(100, 10), o + QPoint(400, 200));
        render(chart);
        QCOMPARE(chart.viewFirst(), 2);
        QCOMPARE(chart.viewLast(), 6);
        QCOMPARE(chart.xPerPoint(), 120.0);
        // The indicator now walks the zoomed range.
        move(chart, o + QPoint(120, 50));
        QCOMPARE(chart.cursorIndex(), 1);
        QCOMPARE(chart.lines().first()->value(chart.viewFirst() + 1),
                 series("walk", 10).at(3));

        // A zoom within the zoom counts from the current first point: positions 0, 120, ... 480.
        drag(chart, o + QPoint(100, 10), o + QPoint(300, 200));
        render(chart);
        QCOMPARE(chart.viewFirst(), 3);
        QCOMPARE(chart.viewLast(), 4);

        // While zoomed, new points are stored but the view stays still.
        settle();
        const int before = chart.paints;
        fill(chart, {7, 8, 9}, 10);
        settle();
        QCOMPARE(chart.paints, before);
        render(chart);
        QCOMPARE(chart.viewLast(), 4);

        // Any other drag shows everything recorded meanwhile.
        drag(chart, o + QPoint(400, 10), o + QPoint(100, 200));
        render(chart);
        QVERIFY(!chart.isZoomed());
        QCOMPARE(chart.viewFirst(), 0);
        QCOMPARE(chart.viewLast(), 12);
        QCOMPARE(chart.xPerPoint(), 600.0 / 13);
    }

    // A clear while zoomed ends the zoom at the next repaint: the zoomed points are gone.
    void clearWhileZoomed()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, series("walk", 10));
        render(chart);
        const QPoint o = chart.plotRect().topLeft();
        drag(chart, o + QPoint(100, 10), o + QPoint(400, 200));
        render(chart);
        move(chart, o + QPoint(480, 50));
        QCOMPARE(chart.cursorIndex(), 4);
        QVERIFY(chart.isZoomed());

        chart.clearPoints();
        // The clear itself keeps the zoom state, range and cursor.
        QVERIFY(chart.isZoomed());
        QCOMPARE(chart.viewFirst(), 2);
        QCOMPARE(chart.viewLast(), 6);
        QCOMPARE(chart.cursorIndex(), 4);
        QCOMPARE(chart.lines().first()->pointCount(), 0);
        QImage img = render(chart);
        QVERIFY(!chart.isZoomed());
        QCOMPARE(chart.viewFirst(), 0);
        QCOMPARE(chart.viewLast(), -1);
        QCOMPARE(countColour(img, img.rect(), orange), 0);
        QCOMPARE(countColour(img, img.rect(), indicatorBlue), 0);

        // Even when enough new points arrived before that repaint to cover the old range.
        drag(chart, o + QPoint(0, 10), o + QPoint(0, 10));
        fill(chart, series("walk", 10));
        render(chart);
        drag(chart, o + QPoint(100, 10), o + QPoint(400, 200));
        render(chart);
        QVERIFY(chart.isZoomed());
        chart.clearPoints();
        fill(chart, series("noise", 10));
        img = render(chart);
        QVERIFY(!chart.isZoomed());
        QCOMPARE(chart.viewLast(), 9);
        QVERIFY(countColour(img, img.rect(), orange) > 0);
        // The cursor index beyond the new positions is brought back by the indicator.
        move(chart, o + QPoint(599, 50));
        QCOMPARE(chart.cursorIndex(), 9);
    }

    void saveImage()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DMMChart chart;
        chart.setXTitle("Date/Time");
        chart.setYTitle("Value");
        setPlotSize(chart, 600, 300);
        fill(chart, series("walk", 200));
        render(chart);

        const QString jpg = dir.filePath("trend.jpg");
        QVERIFY(chart.saveImage(jpg));
        QImageReader reader(jpg);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage back = reader.read();
        QCOMPARE(back.size(), chart.size());
        // Lossy, but the same picture: compare it with what the widget shows.
        const QImage shown = chart.topImage().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage read = back.convertToFormat(QImage::Format_RGB32);
        qint64 diff = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                diff += qAbs(qGray(shown.pixel(x, y)) - qGray(read.pixel(x, y)));
        QVERIFY2(diff / (shown.width() * shown.height()) < 4, qPrintable(QString::number(diff)));
        QVERIFY(qGray(read.pixel(300, 20)) > 240);

        // The saved picture has the indicator exactly while it is visible.
        chart.setIndicatorInterval(30);
        move(chart, QPoint(60 + 300, 100));
        const QString shot = dir.filePath("with.png");
        QVERIFY(chart.saveImage(shot));
        QImage png(shot);
        QCOMPARE(png.format() == QImage::Format_Invalid, false);
        QVERIFY(countColour(png, png.rect(), indicatorBlue) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!chart.isIndicatorVisible(), 2000);
        const QString later = dir.filePath("without.png");
        QVERIFY(chart.saveImage(later));
        QCOMPARE(countColour(QImage(later), QImage(later).rect(), indicatorBlue), 0);

        // Failures come back as false.
        QVERIFY(!chart.saveImage(dir.filePath("missing/dir/trend.jpg")));
        QVERIFY(!chart.saveImage(dir.filePath("trend.unknownformat")));
    }

    void saveImageBeforeAnyPaint()
    {
        QTemporaryDir dir;
        DMMChart chart;
        chart.resize(400, 300);
        fill(chart, {1, 2, 3});
        const QString name = dir.filePath("first.jpg");
        QVERIFY(chart.saveImage(name));
        QCOMPARE(QImage(name).size(), QSize(400, 300));
    }
};

QTEST_MAIN(TestChartDrawing)
#include "tst_chartdrawing.moc"
