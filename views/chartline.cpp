// SPDX-License-Identifier: MIT
#include "chartline.h"

#include <algorithm>
#include <cmath>

#include "dmmchart.h"

ChartLine::ChartLine(DMMChart* chart, const QColor& colour) : m_chart(chart), m_colour(colour), m_column(&m_ownValues)
{
}

ChartLine::~ChartLine() = default;

void ChartLine::addPoint(ChartPoint* point)
{
    if (!point)
        return;
    if (point->rows()) {
        addRow(point->rows(), point->row());
    } else {
        if (!m_ownRows)
            m_ownRows = std::make_shared<PackedReadings>();
        if (point->hasParts())
            m_ownRows->appendPoint(point->value(), point->time(), point->function(), point->valueText(), point->unit());
        else
            m_ownRows->appendPoint(point->value(), point->time(), point->indicatorText().toString());
        addRow(m_ownRows, m_ownRows->size() - 1);
    }
    delete point;
}

void ChartLine::addRow(const std::shared_ptr<const PackedReadings>& rows, int row)
{
    bool extended = false;
    if (!m_runs.empty()) {
        Run& r = m_runs.back();
        if (r.rows == rows) {
            if (r.count == 1 && row > r.firstRow) {
                r.stride = row - r.firstRow;
                r.count = 2;
                extended = true;
            } else if (r.count > 1 && qint64(row) == qint64(r.firstRow) + qint64(r.count) * r.stride) {
                ++r.count;
                extended = true;
            }
        }
    }
    if (!extended)
        m_runs.push_back(Run{rows, m_count, row, 1, 1});

    if (m_count == 0) {
        m_column = &rows->values();
        m_base = row;
    } else if (m_column != &m_ownValues) {
        const bool stretch = m_runs.size() == 1 && m_runs.front().stride == 1 && m_column == &rows->values();
        if (!stretch) {
            ownValues();
            m_ownValues.append(rows->value(row));
        }
    } else {
        m_ownValues.append(rows->value(row));
    }
    ++m_count;
}

void ChartLine::addRows(const std::shared_ptr<const PackedReadings>& rows, int first, int count)
{
    if (!rows || count <= 0 || first < 0 || qint64(first) + count > rows->size())
        return;
    if (m_count == 0) {
        m_runs.push_back(Run{rows, 0, first, count, 1});
        m_column = &rows->values();
        m_base = first;
        m_count = count;
        return;
    }
    Run& r = m_runs.back();
    if (r.rows == rows && (r.count == 1 || r.stride == 1) && first == r.firstRow + r.count) {
        r.stride = 1;
        r.count += count;
        if (m_column == &m_ownValues) {
            for (int row = first; row < first + count; ++row)
                m_ownValues.append(rows->value(row));
        } else if (m_runs.size() > 1 || m_column != &rows->values()) {
            ownValues(); // copies what the points were before these
            for (int row = first; row < first + count; ++row)
                m_ownValues.append(rows->value(row));
        }
        m_count += count;
        return;
    }
    for (int row = first; row < first + count; ++row)
        addRow(rows, row);
}

void ChartLine::ownValues()
{
    if (m_column == &m_ownValues)
        return;
    m_ownValues.clear();
    for (int i = 0; i < m_count; ++i)
        m_ownValues.append(m_column->at(m_base + i));
    m_column = &m_ownValues;
    m_base = 0;
}

void ChartLine::clearPoints()
{
    m_runs.clear();
    m_runs.shrink_to_fit();
    m_count = 0;
    m_ownValues.clear();
    m_column = &m_ownValues;
    m_base = 0;
    m_ownRows.reset();
}

const ChartLine::Run& ChartLine::runOf(int i, int& row) const
{
    auto it = m_runs.size() == 1 ? m_runs.begin()
                                 : std::prev(std::upper_bound(m_runs.begin(), m_runs.end(), i,
                                                              [](int p, const Run& r) { return p < r.firstPoint; }));
    row = it->firstRow + (i - it->firstPoint) * it->stride;
    return *it;
}

ChartPoint ChartLine::point(int i) const
{
    int row;
    const Run& r = runOf(i, row);
    return ChartPoint(r.rows, row);
}

QDateTime ChartLine::time(int i) const
{
    int row;
    const Run& r = runOf(i, row);
    return r.rows->dateTime(row);
}

QString ChartLine::indicatorText(int i) const
{
    int row;
    const Run& r = runOf(i, row);
    return r.rows->indicatorText(row);
}

bool ChartLine::valueRange(int from, int to, double& lo, double& hi) const
{
    if (from < 0 || to >= m_count || from > to)
        return false;
    return m_column->valueRange(m_base + from, m_base + to, lo, hi);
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
    const int end = std::min(last, m_count - 1);
    if (first < 0 || first > end) {
        m_lineMin = 0.0;
        m_lineMax = 0.0;
        return;
    }
    // As a walk from the first value that passes over NaN: a NaN first value stays.
    const double v0 = value(first);
    if (v0 != v0) {
        m_lineMin = m_lineMax = v0;
        return;
    }
    const ValueColumn::Extremes e = m_column->extremes(m_base + first, m_base + end);
    m_lineMin = e.lo;
    m_lineMax = e.hi;
}

void ChartLine::setScales(double xScale, double yScale)
{
    m_xScale = xScale;
    m_yScale = yScale;
}

void ChartLine::rebuildScreenPositions(int first, int last)
{
    const int end = std::min(last, m_count - 1);
    m_positionCount = first >= 0 && end >= first ? end - first + 1 : 0;
    m_positionScale = m_xScale;
}
