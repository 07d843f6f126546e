// SPDX-License-Identifier: MIT
// A column of doubles in fixed chunks, with the smallest and largest value of every block of 32
// values, of every 4 such blocks, and so on up: the extremes of any range, and the first value
// of a range that leaves a band, cost a few hundred reads at any length.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

class ValueColumn
{
public:
    static constexpr int chunkShift = 18; // values per chunk (2 MB): appends never move what is stored
    static constexpr int chunkSize = 1 << chunkShift;
    static constexpr int blockShift = 5;  // the smallest block: 32 values
    // Each level's block holds 4 of the level below: a range's edge then reads at most 3 blocks of
    // a level (48 bytes), where 16 to a block read up to 15 (240 bytes). A repaint reads the edges
    // of a thousand pixel columns, and with a long column what it reads no longer stays in the cache.
    static constexpr int fanoutShift = 2;
    static constexpr int levelCount = 13; // the top level's blocks hold 2^29 values

    // Extremes of the values that are numbers; nan tells whether any value was NaN.
    struct Extremes
    {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        bool nan = false;
        bool any() const { return lo <= hi; }
        // Earlier values win ties, as in a walk with "x < lo ? x : lo".
        void add(double x)
        {
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
            nan = nan || x != x;
        }
        void add(const Extremes& e)
        {
            lo = e.lo < lo ? e.lo : lo;
            hi = e.hi > hi ? e.hi : hi;
            nan = nan || e.nan;
        }
    };

    ValueColumn() = default;
    ValueColumn(const ValueColumn&) = delete;
    ValueColumn& operator=(const ValueColumn&) = delete;

    int size() const { return m_size; }
    const double& at(int i) const { return m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)]; }
    void append(double v);
    void clear();

    // Asks the processor to fetch what a range that starts or ends at i reads there, ahead of use:
    // a repaint reads the edges of each pixel column, far apart in a long column.
    void prefetch(int i) const
    {
#if defined(__GNUC__)
        // The block of values around i (a block never spans two chunks, and starts a cache line)
        // and, on the levels that are too large to stay in the cache, the blocks beside i's.
        const double* v = &m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1) & ~((1 << blockShift) - 1)];
        for (int k = 0; k < (1 << blockShift); k += 8)
            __builtin_prefetch(v + k);
        for (int level = 0; level < 3; ++level) {
            const Level& l = m_levels[level];
            const size_t block = size_t(i >> shiftOf(level));
            const size_t group = block & ~size_t((1 << fanoutShift) - 1);
            if (group < l.count) {
                __builtin_prefetch(l.pairs.data() + 2 * group);
                __builtin_prefetch(l.pairs.data() + 2 * group + (2 << fanoutShift) - 1);
            }
        }
#else
        (void)i;
#endif
    }

    // Extremes over from .. to (inclusive; both within the column).
    Extremes extremes(int from, int to) const;
    // Smallest and largest of from .. to; false, and nothing written, when one of them is NaN.
    bool valueRange(int from, int to, double& lo, double& hi) const;
    // The rows of the smallest and largest of from .. to, top the smaller: rowOf(lo) and rowOf(hi)
    // for valueRange's lo and hi, and false when it gives false. rowOf must be monotonic (either
    // way) over the numbers, as a chart's pixel row of a value is: then a block at the range's edge
    // whose finite extremes give rows within those of the rest cannot change them, and its values
    // are not read. A chart draws from these rows only, and a pixel column's edges are most of
    // what it would read.
    template <class RowOf>
    bool rowRange(int from, int to, RowOf rowOf, int& top, int& bottom) const;

    // The first (last) index of from .. to whose value v gives onRow(v) false, or to + 1 (from - 1)
    // when there is none. onRow must be monotonic in the sense that it holds for every value
    // between two values it holds for: a block whose finite extremes both hold is passed over.
    template <class OnRow>
    int firstNotOn(int from, int to, OnRow onRow) const;
    template <class OnRow>
    int lastNotOn(int from, int to, OnRow onRow) const;

    // Moves other's values behind these. Whole chunks are taken over when this column ends on a
    // chunk boundary; other is empty afterwards.
    void take(ValueColumn& other);

    // Bytes held for the values and the index.
    size_t bytes() const;

private:
    // One level's blocks: the smallest and largest number of each, side by side, and one bit a
    // block for whether it holds a NaN.
    struct Level
    {
        std::vector<double> pairs;
        std::vector<quint64> nan;
        size_t count = 0;
        double lo(size_t b) const { return pairs[2 * b]; }
        double hi(size_t b) const { return pairs[2 * b + 1]; }
        bool hasNan(size_t b) const { return (nan[b >> 6] >> (b & 63)) & 1u; }
        bool anyNan(qint64 a, qint64 b) const;
        void push(double lo, double hi, bool hasNan);
        void markNan(size_t b) { nan[b >> 6] |= quint64(1) << (b & 63); }
        void resize(size_t blocks);
    };
    static constexpr int shiftOf(int level) { return blockShift + level * fanoutShift; }
    bool blockOn(int level, int block, double& lo, double& hi) const;
    struct Gather;
    void gatherBlocks(qint64 first, qint64 last, Gather& g, Extremes& e) const;
    // Extremes of the smallest blocks first .. last.
    Extremes blockExtremes(qint64 first, qint64 last) const;
    void indexValue(int i, double v);

    struct Free
    {
        void operator()(double* p) const;
    };
    std::vector<std::unique_ptr<double[], Free>> m_chunks;
    int m_size = 0;
    int m_nanCount = 0; // without any, no block's NaN bit needs a look
    Level m_levels[levelCount];
};

template <class OnRow>
int ValueColumn::firstNotOn(int from, int to, OnRow onRow) const
{
    const int blockMask = (1 << blockShift) - 1;
    int i = from;
    while (i <= to) {
        if ((i & blockMask) != 0 || to - i + 1 <= blockMask) {
            const int end = std::min(to, i | blockMask);
            const double* v = &at(i) - i; // a block never spans two chunks
            for (; i <= end; ++i) {
                if (!onRow(v[i]))
                    return i;
            }
            continue;
        }
        // The largest block that starts at i and ends within the range.
        int level = 0;
        while (level + 1 < levelCount) {
            const int size = 1 << shiftOf(level + 1);
            if ((i & (size - 1)) != 0 || qint64(i) + size - 1 > to)
                break;
            ++level;
        }
        bool skipped = false;
        for (; level >= 0; --level) {
            double lo, hi;
            if (blockOn(level, i >> shiftOf(level), lo, hi) && onRow(lo) && onRow(hi)) {
                i += 1 << shiftOf(level);
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        const int end = i + blockMask;
        const double* v = &at(i) - i;
        for (; i <= end; ++i) {
            if (!onRow(v[i]))
                return i;
        }
    }
    return to + 1;
}

template <class OnRow>
int ValueColumn::lastNotOn(int from, int to, OnRow onRow) const
{
    const int blockMask = (1 << blockShift) - 1;
    int i = to;
    while (i >= from) {
        // i is the last index of a block when i + 1 starts one.
        if (((i + 1) & blockMask) != 0 || i - from + 1 <= blockMask) {
            const int begin = std::max(from, i & ~blockMask);
            const double* v = &at(i) - i;
            for (; i >= begin; --i) {
                if (!onRow(v[i]))
                    return i;
            }
            continue;
        }
        int level = 0;
        while (level + 1 < levelCount) {
            const int size = 1 << shiftOf(level + 1);
            if (((qint64(i) + 1) & (size - 1)) != 0 || qint64(i) - size + 1 < from)
                break;
            ++level;
        }
        bool skipped = false;
        for (; level >= 0; --level) {
            double lo, hi;
            if (blockOn(level, i >> shiftOf(level), lo, hi) && onRow(lo) && onRow(hi)) {
                i -= 1 << shiftOf(level);
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        const int begin = i - blockMask;
        const double* v = &at(i) - i;
        for (; i >= begin; --i) {
            if (!onRow(v[i]))
                return i;
        }
    }
    return from - 1;
}

template <class RowOf>
bool ValueColumn::rowRange(int from, int to, RowOf rowOf, int& top, int& bottom) const
{
    if (from > to)
        return false;
    const int blockMask = (1 << blockShift) - 1;
    const qint64 first = (qint64(from) + blockMask) >> blockShift; // whole blocks first .. last
    const qint64 last = ((qint64(to) + 1) >> blockShift) - 1;
    Extremes e = first > last ? extremes(from, to) : blockExtremes(first, last);
    if (e.nan)
        return false;
    auto rows = [&rowOf, &e, &top, &bottom] {
        const int a = rowOf(e.lo), b = rowOf(e.hi);
        top = std::min(a, b);
        bottom = std::max(a, b);
    };
    rows();
    if (first > last)
        return true;
    // A partial block at either edge is passed over when its block's rows lie within these: its
    // values then lie between two numbers on those rows.
    auto within = [this, &rowOf, &top, &bottom](qint64 block) {
        const Level& l = m_levels[0];
        if (m_nanCount != 0 && l.hasNan(size_t(block)))
            return false;
        const double x = l.lo(size_t(block)), y = l.hi(size_t(block));
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        const int rx = rowOf(x), ry = rowOf(y);
        return top <= std::min(rx, ry) && std::max(rx, ry) <= bottom;
    };
    const int head = int(first << blockShift), tail = int((last + 1) << blockShift);
    if (from < head && !within(first - 1)) {
        e.add(extremes(from, head - 1));
        rows();
    }
    if (tail <= to && !within(last + 1)) {
        e.add(extremes(tail, to));
        rows();
    }
    return !e.nan;
}
