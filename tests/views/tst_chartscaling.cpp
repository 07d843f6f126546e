// SPDX-License-Identifier: MIT
// The trend chart's computations at a full repaint: span, scales, label steps, grid, zero line,
// screen positions and the point under a horizontal position.
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

#include "chartfixture.h"
#include "dmmchart.h"

using namespace chartfixture;

class TestChartScaling : public QObject
{
    Q_OBJECT
private slots:
    void initialState()
    {
        DMMChart chart;
        QCOMPARE(chart.leftMargin(), 60);
        QCOMPARE(chart.rightMargin(), 20);
        QCOMPARE(chart.topMargin(), 40);
        QCOMPARE(chart.bottomMargin(), 40);
        QCOMPARE(chart.lines().size(), 1);
        QCOMPARE(chart.lines().first()->colour(), QColor(250, 150, 0));
        QCOMPARE(chart.lines().first()->chart(), &chart);
        QVERIFY(chart.testAttribute(Qt::WA_MouseTracking));
        QVERIFY(!chart.isZoomed());
        QCOMPARE(chart.cursorIndex(), -1);
        QVERIFY(!chart.isIndicatorVisible());
        QVERIFY(!chart.prefixScaling());
        QCOMPARE(chart.indicatorInterval(), 6000);
        QVERIFY(chart.xTitle().isEmpty());
        QVERIFY(chart.yTitle().isEmpty());
    }

    void pointKeepsItsText()
    {
        const QDateTime t(QDate(2026, 3, 7), QTime(9, 0, 0));
        const QString text = QString::fromUtf8("2026-03-07 09:00:00: Celsius 23.5\u2103 / RES 1.5K\u03a9");
        const ChartPoint p(-1.25, t, text);
        QCOMPARE(p.value(), -1.25);
        QCOMPARE(p.time(), t);
        QCOMPARE(p.indicatorText().userType(), int(QMetaType::QString));
        QCOMPARE(p.indicatorText().toString(), text);
        QVERIFY(ChartPoint(0, t, QVariant()).indicatorText().toString().isEmpty());
    }

    // A reading's point makes its indicator text from the parts when asked; texts that do not pack
    // (too long, not Latin-1, ending in NUL) are kept whole. Either way the text is the same.
    void readingPointMakesItsText_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("valueText");
        QTest::addColumn<QString>("unit");
        QTest::newRow("plain") << "DCV" << "1.2345" << "V";
        QTest::newRow("seven characters") << "DCmV" << "-600.00" << "mV";
        QTest::newRow("overload with NUL inside") << "RES" << QString::fromLatin1(" 0.\0L", 5) << QString::fromUtf8("M\u03a9");
        QTest::newRow("Latin-1 high") << "Celsius" << QString(QChar(0xb5)) + "12" << QString::fromUtf8("\u2103");
        QTest::newRow("eight characters") << "DCV" << "12345678" << "V";
        QTest::newRow("not Latin-1") << "DCV" << QString::fromUtf8("1\u22122") << "V";
        QTest::newRow("ends in NUL") << "ACV" << QString::fromLatin1("1.0\0", 4) << "V";
        QTest::newRow("empty") << "NCV" << "" << "";
        QTest::newRow("AC+DC coupling") << "AC+DC: DC" << "0.5" << "V";
    }

    void readingPointMakesItsText()
    {
        QFETCH(QString, function);
        QFETCH(QString, valueText);
        QFETCH(QString, unit);
        const QDateTime t(QDate(2026, 12, 31), QTime(23, 59, 58));
        const QString expected = QStringLiteral("2026-12-31 23:59:58: ") + function + ' ' + valueText + unit;
        QCOMPARE(ChartPoint::readingText(t, function, valueText, unit), expected);
        const ChartPoint p(4.5, t, function, valueText, unit);
        QCOMPARE(p.value(), 4.5);
        QCOMPARE(p.time(), t);
        QCOMPARE(p.indicatorText().userType(), int(QMetaType::QString));
        QCOMPARE(p.indicatorText().toString(), expected);
        // Copies own their text: the original goes first.
        auto* original = new ChartPoint(p);
        ChartPoint copy(0, QDateTime(), QStringLiteral("replaced"));
        copy = *original;
        delete original;
        QCOMPARE(copy.indicatorText().toString(), expected);
    }

    // More distinct function and unit pairs than the packed points can number: each point still
    // shows its own.
    void manyFunctionsKeepTheirTexts()
    {
        const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5));
        std::vector<std::unique_ptr<ChartPoint>> points;
        for (int i = 0; i < 300; ++i)
            points.emplace_back(new ChartPoint(i, t, QString("F%1").arg(i), QString::number(i), QString("u%1").arg(i % 7)));
        for (int i = 0; i < 300; ++i)
            QCOMPARE(points[size_t(i)]->indicatorText().toString(),
                     QString("2026-01-02 03:04:05: F%1 %1u%2").arg(i).arg(i % 7));
    }

    void plotRectFollowsSizeAndMargins()
    {
        // Shown, so that a paint does not bring a resize of its own as for a hidden widget.
        DMMChart chart;
        chart.resize(700, 500);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        render(chart);
        QCOMPARE(chart.plotRect(), QRect(60, 40, 620, 420));
        // The bottom margin waits for the next resize; the left one applies at once.
        chart.setBottomMargin(66);
        render(chart);
        QCOMPARE(chart.plotRect(), QRect(60, 40, 620, 420));
        chart.setLeftMargin(88);
        render(chart);
        QCOMPARE(chart.plotRect(), QRect(88, 40, 592, 420));
        chart.resize(800, 500);
        render(chart);
        QCOMPARE(chart.plotRect(), QRect(88, 40, 692, 394));
    }

    void scales_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QSize>("plot");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("yMin");
        QTest::addColumn<double>("yMax");
        QTest::addColumn<double>("yPerUnit");
        QTest::addColumn<double>("xPerPoint");
        QTest::addColumn<double>("yLabelStep");
        QTest::addColumn<double>("yGridStep");
        QTest::addColumn<int>("yAbove");
        QTest::addColumn<int>("yBelow");
        QTest::addColumn<int>("zeroFromTop"); // zero line, pixels below the plot's top edge
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("prefixText");

        const QSize p600x300(600, 300);
        // Non-negative data: the axis starts at zero, whatever the smallest value.
        QTest::newRow("3 4 5") << QVector<double>{3, 4, 5} << p600x300 << false << 5.0 << 3.0 << 5.0 << 60.0
                               << 200.0 << 0.5 << 30.0 << 10 << 0 << 299 << 1.0 << " ";
        // Negative data: the axis ends at zero, at the top edge.
        QTest::newRow("-2 -1") << QVector<double>{-2, -1} << p600x300 << false << 2.0 << -2.0 << -1.0
                               << 150.0 << 300.0 << 0.2 << 30.0 << 0 << 10 << 0 << 1.0 << " ";
        QTest::newRow("-5 .. -1") << QVector<double>{-1, -5, -3} << p600x300 << false << 5.0 << -5.0 << -1.0
                                  << 60.0 << 200.0 << 0.5 << 30.0 << 0 << 10 << 0 << 1.0 << " ";
        // Both signs: the zero line three quarters down.
        QTest::newRow("-1 3") << QVector<double>{-1, 3} << p600x300 << false << 4.0 << -1.0 << 3.0 << 75.0
                              << 300.0 << 0.5 << 37.5 << 6 << 2 << 225 << 1.0 << " ";
        QTest::newRow("0 -2") << QVector<double>{0, -2} << p600x300 << false << 2.0 << -2.0 << 0.0 << 150.0
                              << 300.0 << 0.2 << 30.0 << 0 << 10 << 0 << 1.0 << " ";
        // A span of 0 becomes -1 .. 1.
        QTest::newRow("single 0") << QVector<double>{0} << p600x300 << false << 2.0 << -1.0 << 1.0 << 150.0
                                  << 600.0 << 0.2 << 30.0 << 5 << 5 << 150 << 1.0 << " ";
        QTest::newRow("zeros") << QVector<double>{0, 0, 0, 0} << p600x300 << false << 2.0 << -1.0 << 1.0
                               << 150.0 << 150.0 << 0.2 << 30.0 << 5 << 5 << 150 << 1.0 << " ";
        // Equal positive values keep their span from zero.
        QTest::newRow("5 5") << QVector<double>{5, 5} << p600x300 << false << 5.0 << 5.0 << 5.0 << 60.0
                             << 300.0 << 0.5 << 30.0 << 10 << 0 << 299 << 1.0 << " ";
        QTest::newRow("prefix on, 1500..2500")
            << QVector<double>{1500, 2000, 2500} << p600x300 << true << 2.5 << 1.5 << 2.5 << 120.0 << 200.0
            << 0.3 << 36.0 << 8 << 0 << 299 << 0.001 << "k";
        QTest::newRow("prefix on, nanofarads")
            << QVector<double>{2.2e-9, 4.7e-9} << p600x300 << true << 4.7 << 2.2 << 4.7 << 300 / 4.7 << 300.0
            << 0.5 << 150 / 4.7 << 9 << 0 << 299 << 1e9 << "n";
        QTest::newRow("prefix on, 0 only") << QVector<double>{0} << p600x300 << true << 2.0 << -1.0 << 1.0
                                           << 150.0 << 600.0 << 0.2 << 30.0 << 5 << 5 << 150 << 1.0 << " ";
        QTest::newRow("prefix off, 1500..2500")
            << QVector<double>{1500, 2500} << p600x300 << false << 2500.0 << 1500.0 << 2500.0 << 0.12 << 300.0
            << 250.0 << 30.0 << 10 << 0 << 299 << 1.0 << " ";
        QTest::newRow("prefix off, microamps")
            << QVector<double>{0.0001, 0.0004} << p600x300 << false << 0.0004 << 0.0001 << 0.0004 << 750000.0
            << 300.0 << 0.0001 << 75.0 << 4 << 0 << 299 << 1.0 << " ";
    }
    void scales()
    {
        QFETCH(QVector<double>, values);
        QFETCH(QSize, plot);
        QFETCH(bool, prefix);
        DMMChart chart;
        setPlotSize(chart, plot.width(), plot.height());
        chart.setPrefixScaling(prefix);
        fill(chart, values);
        render(chart);

        QFETCH(double, span);
        QFETCH(double, yMin);
        QFETCH(double, yMax);
        QFETCH(double, yPerUnit);
        QFETCH(double, xPerPoint);
        QFETCH(double, yLabelStep);
        QFETCH(double, yGridStep);
        QCOMPARE(chart.span(), span);
        QCOMPARE(chart.yMin(), yMin);
        QCOMPARE(chart.yMax(), yMax);
        QCOMPARE(chart.yPerUnit(), yPerUnit);
        QCOMPARE(chart.xPerPoint(), xPerPoint);
        QCOMPARE(chart.yLabelStep(), yLabelStep);
        QCOMPARE(chart.yGridStep(), yGridStep);
        QTEST(chart.yAbove(), "yAbove");
        QTEST(chart.yBelow(), "yBelow");
        QFETCH(int, zeroFromTop);
        QCOMPARE(chart.zeroLine(), chart.plotRect().top() + zeroFromTop);
        QTEST(chart.factor(), "factor");
        QTEST(chart.prefixText(), "prefixText");
        QCOMPARE(chart.lines().first()->xScale(), xPerPoint);
        QCOMPARE(chart.lines().first()->yScale(), yPerUnit);
    }

    void lineExtremes()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, {4, -7, 12, 3});
        render(chart);
        QCOMPARE(chart.lines().first()->lineMin(), -7.0);
        QCOMPARE(chart.lines().first()->lineMax(), 12.0);
        QCOMPARE(chart.viewFirst(), 0);
        QCOMPARE(chart.viewLast(), 3);
    }

    void emptyChart()
    {
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        render(chart);
        QCOMPARE(chart.yMin(), -1.0);
        QCOMPARE(chart.yMax(), 1.0);
        QCOMPARE(chart.span(), 2.0);
        QCOMPARE(chart.xPerPoint(), 0.0);
        QCOMPARE(chart.xDivisions(), 0);
        QCOMPARE(chart.yAbove(), 0);
        QCOMPARE(chart.yBelow(), 0);
        QCOMPARE(chart.zeroLine(), chart.plotRect().top() + 150);
        QCOMPARE(chart.viewFirst(), 0);
        QCOMPARE(chart.viewLast(), -1);
        QCOMPARE(chart.lines().first()->screenPositionCount(), 0);
        QCOMPARE(chart.pointAt(100), -1);
        QCOMPARE(chart.pointAt(600), -1);

        // After a clear the grid counts drop to 0 and the steps keep their last values.
        fill(chart, {3, 4, 5});
        render(chart);
        QCOMPARE(chart.yAbove(), 10);
        chart.clearPoints();
        render(chart);
        QCOMPARE(chart.yAbove(), 0);
        QCOMPARE(chart.xDivisions(), 0);
        QCOMPARE(chart.yGridStep(), 30.0);
        QCOMPARE(chart.xLabelStep(), 1);
    }

    void timeGrid_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("xPerPoint");
        QTest::addColumn<int>("xLabelStep");
        QTest::addColumn<double>("xGridStep");
        QTest::addColumn<int>("xDivisions");
        QTest::newRow("3 on 600") << 3 << 600 << 200.0 << 1 << 200.0 << 3;
        QTest::newRow("100 on 600") << 100 << 600 << 6.0 << 20 << 120.0 << 5;
        QTest::newRow("10000 on 600") << 10000 << 600 << 0.06 << 1350 << 81.0 << 7;
        QTest::newRow("40 on 800") << 40 << 800 << 20.0 << 5 << 100.0 << 8;
        QTest::newRow("1 on 600") << 1 << 600 << 600.0 << 1 << 600.0 << 1;
    }
    void timeGrid()
    {
        QFETCH(int, points);
        QFETCH(int, width);
        DMMChart chart;
        setPlotSize(chart, width, 300);
        QVector<double> values(points);
        for (int i = 0; i < points; ++i)
            values[i] = std::sin(i * 0.01);
        fill(chart, values);
        render(chart);
        QTEST(chart.xPerPoint(), "xPerPoint");
        QTEST(chart.xLabelStep(), "xLabelStep");
        QFETCH(double, xGridStep);
        QVERIFY(qFuzzyCompare(chart.xGridStep(), xGridStep));
        QTEST(chart.xDivisions(), "xDivisions");
    }

    void integerStep_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("q");
        QTest::addColumn<int>("step");
        QTest::newRow("6 px") << 6.0 << 80.0 << 20;
        QTest::newRow("80 px") << 80.0 << 80.0 << 1;
        QTest::newRow("79.9 px") << 79.9 << 80.0 << 2;
        QTest::newRow("16 px") << 16.0 << 80.0 << 5;
        QTest::newRow("2 px") << 2.0 << 80.0 << 40;
        QTest::newRow("1.9 px") << 1.9 << 80.0 << 50;
        QTest::newRow("0.8 px") << 0.8 << 80.0 << 100;
        QTest::newRow("0.5 px") << 0.5 << 80.0 << 200;
        QTest::newRow("0.06 px") << 0.06 << 80.0 << 1350;
        QTest::newRow("0.0008 px") << 0.0008 << 80.0 << 100000;
        // Nothing reaches the minimum: the chooser still ends, on its first multiple.
        QTest::newRow("0 px") << 0.0 << 80.0 << 50;
        QTest::newRow("negative") << -3.0 << 80.0 << 50;
        QTest::newRow("NaN") << std::nan("") << 80.0 << 50;
    }
    void integerStep()
    {
        QFETCH(double, p);
        QFETCH(double, q);
        QTEST(DMMChart::integerStep(p, q), "step");
    }

    void fractionalStep_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("q");
        QTest::addColumn<double>("step");
        QTest::newRow("60 px") << 60.0 << 30.0 << 0.5;
        QTest::newRow("150 px") << 150.0 << 30.0 << 0.2;
        QTest::newRow("120 px") << 120.0 << 30.0 << 0.3;
        // 0.8 and not 0.4.
        QTest::newRow("37.5 px") << 37.5 << 30.0 << 0.8;
        QTest::newRow("50 px") << 50.0 << 30.0 << 0.8;
        // Nothing between 0.01 and 0.1.
        QTest::newRow("1000 px") << 1000.0 << 30.0 << 0.1;
        QTest::newRow("2999 px") << 2999.0 << 30.0 << 0.1;
        QTest::newRow("3000 px") << 3000.0 << 30.0 << 0.01;
        QTest::newRow("3e13 px") << 3e13 << 30.0 << 1e-12;
        QTest::newRow("3e7 px") << 3e7 << 30.0 << 1e-6;
        QTest::newRow("1 px") << 1.0 << 30.0 << 30.0;
        QTest::newRow("0.75 px") << 0.75 << 30.0 << 40.0;
        QTest::newRow("0.7 px") << 0.7 << 30.0 << 50.0;
        QTest::newRow("0.5 px") << 0.5 << 30.0 << 100.0;
        QTest::newRow("0 px") << 0.0 << 30.0 << 50.0;
    }
    void fractionalStep()
    {
        QFETCH(double, p);
        QFETCH(double, q);
        QTEST(DMMChart::fractionalStep(p, q), "step");
    }

    void screenPositions_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("width");
        QTest::addColumn<QVector<int>>("positions");
        QTest::newRow("3 on 600") << 3 << 600 << QVector<int>{0, 200, 400};
        QTest::newRow("7 on 100") << 7 << 100 << QVector<int>{0, 14, 29, 43, 57, 71, 86};
        QTest::newRow("1 on 600") << 1 << 600 << QVector<int>{0};
        QTest::newRow("5 on 2") << 5 << 2 << QVector<int>{0, 0, 1, 1, 2};
    }
    void screenPositions()
    {
        QFETCH(int, points);
        QFETCH(int, width);
        DMMChart chart;
        setPlotSize(chart, width, 300);
        fill(chart, QVector<double>(points, 1.0));
        render(chart);
        QTEST(chart.lines().first()->screenPositions(), "positions");
    }

    void pointAt_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("index");
        // Three points on a 600-pixel plot sit at 0, 200 and 400.
        QTest::newRow("on the first") << 0 << 0;
        QTest::newRow("before the middle") << 99 << 0;
        QTest::newRow("tie goes to the earlier point") << 100 << 0;
        QTest::newRow("past the middle") << 101 << 1;
        QTest::newRow("on the second") << 200 << 1;
        QTest::newRow("tie between second and third") << 300 << 1;
        QTest::newRow("nearer the third") << 301 << 2;
        QTest::newRow("past every position") << 450 << 2;
        QTest::newRow("right edge") << 600 << 2;
        QTest::newRow("beyond the right edge") << 601 << 2;
        QTest::newRow("left of the plot") << -5 << 0;
    }
    void pointAt()
    {
        QFETCH(int, x);
        DMMChart chart;
        setPlotSize(chart, 600, 300);
        fill(chart, {1, 2, 3});
        render(chart);
        QTEST(chart.pointAt(x), "index");
    }

    // The lookup searches the positions rather than walking them; both must agree everywhere.
    void pointAtMatchesAWalk()
    {
        for (int points : {1, 2, 5, 13, 600, 601, 1500, 10007}) {
            DMMChart chart;
            setPlotSize(chart, 600, 100);
            fill(chart, QVector<double>(points, 2.0));
            render(chart);
            const QVector<int> pos = chart.lines().first()->screenPositions();
            QCOMPARE(pos.size(), points);
            for (int x = -2; x <= 603; ++x) {
                int expected = -1;
                if (x < 0) {
                    expected = 0;
                } else if (x > 600) {
                    expected = pos.size() - 1;
                } else {
                    expected = pos.size() - 1;
                    for (int i = 0; i < pos.size(); ++i) {
                        if (pos[i] == x) {
                            expected = i;
                            break;
                        }
                        if (pos[i] > x) {
                            const int prev = qMax(i - 1, 0);
                            expected = std::abs(x - pos[prev]) > pos[i] - x ? i : prev;
                            break;
                        }
                    }
                }
                QCOMPARE(chart.pointAt(x), expected);
            }
        }
    }

    // Readings no meter sends, and plots with no room, must neither hang nor crash the repaint.
    void degenerateInput_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QSize>("widget");
        QTest::newRow("NaN") << QVector<double>{1, std::nan(""), 3} << QSize(680, 380);
        QTest::newRow("NaN first") << QVector<double>{std::nan(""), 1} << QSize(680, 380);
        QTest::newRow("infinity") << QVector<double>{1, HUGE_VAL, -HUGE_VAL} << QSize(680, 380);
        QTest::newRow("huge") << QVector<double>{1e300, -1e300} << QSize(680, 380);
        QTest::newRow("tiny") << QVector<double>{1e-300, 2e-300} << QSize(680, 380);
        QTest::newRow("widget smaller than its margins") << QVector<double>{1, 2, 3} << QSize(30, 20);
        QTest::newRow("zero-sized widget") << QVector<double>{1, 2, 3} << QSize(0, 0);
        QTest::newRow("one pixel of plot") << QVector<double>{1, 2, 3, 4, 5} << QSize(81, 81);
    }
    void degenerateInput()
    {
        QFETCH(QVector<double>, values);
        QFETCH(QSize, widget);
        for (bool prefix : {false, true}) {
            DMMChart chart;
            chart.resize(widget);
            chart.setPrefixScaling(prefix);
            fill(chart, values);
            render(chart);
            QVERIFY(chart.xDivisions() >= 0 && chart.xDivisions() <= qMax(0, chart.plotRect().width()));
            QVERIFY(chart.yAbove() >= 0 && chart.yAbove() <= 1000000);
            QVERIFY(chart.yBelow() >= 0 && chart.yBelow() <= 1000000);
            move(chart, QPoint(widget.width() / 2, widget.height() / 2));
            drag(chart, QPoint(0, 0), QPoint(widget.width(), widget.height()));
            render(chart);
        }
    }
};

QTEST_MAIN(TestChartScaling)
#include "tst_chartscaling.moc"
