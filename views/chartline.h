// SPDX-License-Identifier: MIT
// One plotted series of the trend chart.
#pragma once

#include <QColor>
#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

#include "chartpoint.h"
#include "packedreadings.h"
#include "valuecolumn.h"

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

    int pointCount() const { return m_count; }
    // Takes ownership: the point is destroyed once the line holds what it needs of it (the row of
    // a recorded point, or a packed copy of any other).
    void addPoint(ChartPoint* point);
    // Rows first .. first + count - 1 of a record, in order, as points: a recorded session shown
    // at once. Rows that follow each other are kept as one run of the record, not point by point.
    void addRows(const std::shared_ptr<const PackedReadings>& rows, int first, int count);
    // Lets go of every point.
    void clearPoints();

    // The points, by their index among the line's points, oldest first.
    ChartPoint point(int i) const;
    double value(int i) const { return m_column->at(m_base + i); }
    QDateTime time(int i) const;
    QString indicatorText(int i) const;

    // The values with their block extremes: point i is the column's value columnBase() + i.
    const ValueColumn& column() const { return *m_column; }
    int columnBase() const { return m_base; }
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
    // A run of points that are rows of one record, every stride-th from firstRow.
    struct Run
    {
        std::shared_ptr<const PackedReadings> rows;
        int firstPoint;
        int firstRow;
        int count;
        int stride;
    };
    void addRow(const std::shared_ptr<const PackedReadings>& rows, int row);
    // Where point i is.
    const Run& runOf(int i, int& row) const;
    // Gives the line values of its own, when its points stop being one stretch of one record.
    void ownValues();

    DMMChart* m_chart;
    QColor m_colour;
    std::vector<Run> m_runs;
    int m_count = 0;
    // The values the points have: a stretch of a record's column while the line shows one, else
    // m_ownValues.
    const ValueColumn* m_column;
    int m_base = 0;
    ValueColumn m_ownValues;
    std::shared_ptr<PackedReadings> m_ownRows; // points given with their parts or texts
    double m_lineMin = 0.0;
    double m_lineMax = 0.0;
    double m_xScale = 0.0;
    double m_yScale = 0.0;
    int m_positionCount = 0;
    double m_positionScale = 0.0; // xScale at the last rebuild
};
