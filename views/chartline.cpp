// SPDX-License-Identifier: MIT
#include "chartline.h"

#include <algorithm>
#include <cmath>

#include "dmmchart.h"
#include "valueextremes.h"

ChartLine::ChartLine(DMMChart* chart, const QColor& colour) : m_chart(chart), m_colour(colour) {}

ChartLine::~ChartLine()
{
    qDeleteAll(m_points);
}

void ChartLine::addPoint(ChartPoint* point)
{
    const double v = point->value();
    m_points.append(point);
    m_values.append(v);
    if (m_values.size() % blockSize == 1) {
        m_blocks.append(Block{v, v, v != v});
    } else {
        Block& b = m_blocks.last();
        b.lo = v < b.lo ? v : b.lo;
        b.hi = v > b.hi ? v : b.hi;
        b.nan = b.nan || v != v;
    }
}

bool ChartLine::valueRange(int from, int to, double& lo, double& hi) const
{
    const double* v = m_values.constData();
    const int firstBlock = (from + blockSize - 1) / blockSize;
    const int endBlock = (to + 1) / blockSize; // one past the last whole block
    if (endBlock - firstBlock < 2)
        return valueExtremes(v + from, to - from + 1, lo, hi);

    // No NaN among them, so the order of the comparisons does not matter.
    double l = HUGE_VAL, h = -HUGE_VAL;
    double a = 0.0, b = 0.0;
    if (firstBlock * blockSize > from) {
        if (!valueExtremes(v + from, firstBlock * blockSize - from, a, b))
            return false;
        l = a;
        h = b;
    }
    const Block* block = m_blocks.constData();
    bool nan = false;
    for (int i = firstBlock; i < endBlock; ++i) {
        l = std::min(l, block[i].lo);
        h = std::max(h, block[i].hi);
        nan = nan || block[i].nan;
    }
    if (nan)
        return false;
    if (endBlock * blockSize <= to) {
        if (!valueExtremes(v + endBlock * blockSize, to - endBlock * blockSize + 1, a, b))
            return false;
        l = std::min(l, a);
        h = std::max(h, b);
    }
    lo = l;
    hi = h;
    return true;
}

void ChartLine::clearPoints()
{
    qDeleteAll(m_points);
    m_points.clear();
    m_values.clear();
    m_values.squeeze();
    m_blocks.clear();
    m_blocks.squeeze();
}

int ChartLine::screenPosition(int k) const
{
    const double p = k * m_positionScale + 0.5;
    // Beyond what a pixel can be, only the order of the positions matters.
    if (!(p > -1e9))
        return -1000000000;
    if (p > 1e9)
        return 1000000000;
    return int(p);
}

QVector<int> ChartLine::screenPositions() const
{
    QVector<int> positions(m_positionCount);
    for (int k = 0; k < m_positionCount; ++k)
        positions[k] = screenPosition(k);
    return positions;
}

int ChartLine::firstPositionAtOrAfter(int x) const
{
    if (m_positionScale > 0.0) {
        // The positions only grow with k.
        int lo = 0;
        int hi = m_positionCount;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (screenPosition(mid) >= x)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    for (int k = 0; k < m_positionCount; ++k) {
        if (screenPosition(k) >= x)
            return k;
    }
    return m_positionCount;
}

void ChartLine::computeExtremes(int first, int last)
{
    const int end = std::min(last, m_values.size() - 1);
    if (first < 0 || first > end) {
        m_lineMin = 0.0;
        m_lineMax = 0.0;
        return;
    }
    // With a NaN among them, the extremes are those of a walk from the first value.
    if (!valueRange(first, end, m_lineMin, m_lineMax))
        valueExtremes(m_values.constData() + first, end - first + 1, m_lineMin, m_lineMax);
}

void ChartLine::setScales(double xScale, double yScale)
{
    m_xScale = xScale;
    m_yScale = yScale;
}

void ChartLine::rebuildScreenPositions(int first, int last)
{
    const int end = std::min(last, m_points.size() - 1);
    m_positionCount = first >= 0 && end >= first ? end - first + 1 : 0;
    m_positionScale = m_xScale;
}
