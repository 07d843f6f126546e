// SPDX-License-Identifier: MIT
#include "valuecolumn.h"

void ValueColumn::append(double v)
{
    const int i = m_size;
    if ((i & (chunkSize - 1)) == 0 && size_t(i >> chunkShift) == m_chunks.size())
        m_chunks.emplace_back(new double[chunkSize]); // left uninitialised: pages count once written
    m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)] = v;
    ++m_size;
    indexValue(i, v);
}

void ValueColumn::indexValue(int i, double v)
{
    const bool nan = v != v;
    for (int level = 0; level < levelCount; ++level) {
        Level& l = m_levels[level];
        const size_t block = size_t(i >> shiftOf(level));
        if (block == l.lo.size()) {
            l.lo.push_back(nan ? std::numeric_limits<double>::infinity() : v);
            l.hi.push_back(nan ? -std::numeric_limits<double>::infinity() : v);
            l.nan.push_back(nan ? 1 : 0);
        } else if (nan) {
            l.nan[block] = 1;
        } else {
            double& lo = l.lo[block];
            double& hi = l.hi[block];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
}

void ValueColumn::clear()
{
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_size = 0;
    for (Level& l : m_levels) {
        l.lo = {};
        l.hi = {};
        l.nan = {};
    }
}

bool ValueColumn::blockOn(int level, int block, double& lo, double& hi) const
{
    const Level& l = m_levels[level];
    if (l.nan[size_t(block)])
        return false;
    lo = l.lo[size_t(block)];
    hi = l.hi[size_t(block)];
    // Only finite extremes bound the rows of the values between them.
    return std::isfinite(lo) && std::isfinite(hi);
}

ValueColumn::Extremes ValueColumn::extremes(int from, int to) const
{
    const int blockMask = (1 << blockShift) - 1;
    Extremes e;
    int i = from;
    while (i <= to) {
        if ((i & blockMask) != 0 || to - i + 1 <= blockMask) {
            const int end = std::min(to, i | blockMask);
            const double* v = &m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)];
            for (int n = end - i + 1, k = 0; k < n; ++k)
                e.add(v[k]);
            i = end + 1;
            continue;
        }
        int level = 0;
        while (level + 1 < levelCount) {
            const int size = 1 << shiftOf(level + 1);
            if ((i & (size - 1)) != 0 || qint64(i) + size - 1 > to)
                break;
            ++level;
        }
        const Level& l = m_levels[level];
        const size_t block = size_t(i >> shiftOf(level));
        Extremes b;
        b.lo = l.lo[block];
        b.hi = l.hi[block];
        b.nan = l.nan[block] != 0;
        e.add(b);
        i += 1 << shiftOf(level);
    }
    return e;
}

bool ValueColumn::valueRange(int from, int to, double& lo, double& hi) const
{
    const Extremes e = extremes(from, to);
    if (e.nan || !e.any())
        return false;
    lo = e.lo;
    hi = e.hi;
    return true;
}

void ValueColumn::take(ValueColumn& other)
{
    if (other.m_size == 0)
        return;
    if (m_size % chunkSize != 0) {
        for (int i = 0; i < other.m_size; ++i)
            append(other.at(i));
        other.clear();
        return;
    }
    // Whole chunks change hands. The blocks of the levels no larger than a chunk line up at the
    // join and are taken over as they are; the larger levels are made again from them.
    for (auto& chunk : other.m_chunks)
        m_chunks.push_back(std::move(chunk));
    m_size += other.m_size;
    int level = 0;
    for (; level < levelCount && shiftOf(level) <= chunkShift; ++level) {
        Level& l = m_levels[level];
        const Level& o = other.m_levels[level];
        l.lo.insert(l.lo.end(), o.lo.begin(), o.lo.end());
        l.hi.insert(l.hi.end(), o.hi.begin(), o.hi.end());
        l.nan.insert(l.nan.end(), o.nan.begin(), o.nan.end());
    }
    for (; level < levelCount; ++level) {
        Level& l = m_levels[level];
        const Level& below = m_levels[level - 1];
        const size_t blocks = (below.lo.size() + (1 << fanoutShift) - 1) >> fanoutShift;
        l.lo.assign(blocks, std::numeric_limits<double>::infinity());
        l.hi.assign(blocks, -std::numeric_limits<double>::infinity());
        l.nan.assign(blocks, 0);
        for (size_t b = 0; b < below.lo.size(); ++b) {
            const size_t up = b >> fanoutShift;
            l.lo[up] = below.lo[b] < l.lo[up] ? below.lo[b] : l.lo[up];
            l.hi[up] = below.hi[b] > l.hi[up] ? below.hi[b] : l.hi[up];
            l.nan[up] = quint8(l.nan[up] | below.nan[b]);
        }
    }
    other.clear();
}

size_t ValueColumn::bytes() const
{
    size_t n = m_chunks.size() * sizeof(double) * chunkSize;
    for (const Level& l : m_levels)
        n += l.lo.capacity() * sizeof(double) * 2 + l.nan.capacity();
    return n;
}
