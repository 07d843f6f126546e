// SPDX-License-Identifier: MIT
// A column of doubles in fixed chunks, with the smallest and largest value of every block of 32
// values, of every 16 such blocks, and so on up: the extremes of any range, and the first value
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
    static constexpr int fanoutShift = 4; // each level's block holds 16 of the level below
    static constexpr int levelCount = 7;  // the top level's blocks hold 2^29 values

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

    // Asks the processor to fetch value i and its smallest blocks ahead of use: a repaint reads a
    // few values at the edge of each pixel column, far apart in a long column.
    void prefetch(int i) const
    {
#if defined(__GNUC__)
        // The values on both sides of i, and the blocks of the two smallest levels that end a
        // column's run before i and start the next one's after it.
        if (i > 0)
            __builtin_prefetch(&m_chunks[size_t((i - 1) >> chunkShift)][(i - 1) & (chunkSize - 1)]);
        __builtin_prefetch(&m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)]);
        for (int level = 0; level < 2; ++level) {
            const Level& l = m_levels[level];
            const qint64 block = i >> shiftOf(level);
            for (qint64 b = block - (1 << fanoutShift); b <= block + (1 << fanoutShift); b += 4) {
                if (b >= 0 && size_t(b) < l.count)
                    __builtin_prefetch(l.pairs.data() + 2 * b);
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
    void indexValue(int i, double v);

    struct Free
    {
        void operator()(double* p) const;
    };
    std::vector<std::unique_ptr<double[], Free>> m_chunks;
    int m_size = 0;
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
