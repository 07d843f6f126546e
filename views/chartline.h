// SPDX-License-Identifier: MIT
// One plotted series of the trend chart.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QVector>

#include "chartpoint.h"

class DMMChart;

class ChartLine : public QObject
{
    Q_OBJECT
public:
    explicit ChartLine(DMMChart* chart, const QColor& colour = QColor(250, 150, 0));
    ~ChartLine() override;

    DMMChart* chart() const { return m_chart; }
    QColor colour() const { return m_colour; }
    void setColour(const QColor& colour) { m_colour = colour; }

    // The points, oldest first; owned by the line.
    const QList<ChartPoint*>& points() const { return m_points; }
    int pointCount() const { return m_points.size(); }
    // Takes ownership.
    void addPoint(ChartPoint* point);
    // Destroys every point.
    void clearPoints();
    // The points' values side by side, so that a repaint reads them without touching every point.
    const double* values() const { return m_values.constData(); }
    // Smallest and largest value of the points from .. to (inclusive, existing); false, and nothing
    // written, when one of them is NaN. Costs a few hundred reads whatever the length.
    bool valueRange(int from, int to, double& lo, double& hi) const;

    double lineMin() const { return m_lineMin; }
    double lineMax() const { return m_lineMax; }
    double xScale() const { return m_xScale; }
    double yScale() const { return m_yScale; }

    // Horizontal pixel offset, from the plot's left edge, of the k-th point of the view range.
    // Position k is the integer part of k * xScale + 0.5, so the list is kept as its length and scale
    // rather than one integer per point.
    int screenPositionCount() const { return m_positionCount; }
    int screenPosition(int k) const;
    QVector<int> screenPositions() const;
    // Index of the first position >= x, or screenPositionCount() when every position is below x.
    int firstPositionAtOrAfter(int x) const;

    // Run by the chart at a full repaint.
    void computeExtremes(int first, int last);
    void setScales(double xScale, double yScale);
    void rebuildScreenPositions(int first, int last);

private:
    DMMChart* m_chart;
    QColor m_colour;
    QList<ChartPoint*> m_points;
    QVector<double> m_values;
    // Extremes of each run of blockSize values, kept up to date as points arrive.
    static constexpr int blockSize = 64;
    struct Block
    {
        double lo;
        double hi;
        bool nan;
    };
    QVector<Block> m_blocks;
    double m_lineMin = 0.0;
    double m_lineMax = 0.0;
    double m_xScale = 0.0;
    double m_yScale = 0.0;
    int m_positionCount = 0;
    double m_positionScale = 0.0; // xScale at the last rebuild
};
