// SPDX-License-Identifier: MIT
#include "valuecolumn.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// A chunk on a boundary of its own size, so that the system can map it with one large page once
// a column has grown past its first chunk: a repaint reads values at the edges of a thousand pixel
// columns, each on another page. A short column keeps small pages, which count only once written.
double* newChunk(bool large)
{
    constexpr size_t bytes = sizeof(double) * ValueColumn::chunkSize;
#ifdef _WIN32
    void* p = _aligned_malloc(bytes, bytes);
#else
    void* p = std::aligned_alloc(bytes, bytes);
#endif
    if (!p)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (large)
        madvise(p, bytes, MADV_HUGEPAGE);
#else
    (void)large;
#endif
    return static_cast<double*>(p);
}

} // namespace

void ValueColumn::Free::operator()(double* p) const
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void ValueColumn::append(double v)
{
    const int i = m_size;
    if ((i & (chunkSize - 1)) == 0 && size_t(i >> chunkShift) == m_chunks.size())
        m_chunks.emplace_back(newChunk(!m_chunks.empty())); // left uninitialised: pages count once written
    m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)] = v;
    ++m_size;
    if (v != v)
        ++m_nanCount;
    indexValue(i, v);
}

void ValueColumn::Level::push(double lo, double hi, bool hasNan)
{
    pairs.push_back(lo);
    pairs.push_back(hi);
    if ((count & 63) == 0)
        nan.push_back(0);
    ++count;
    if (hasNan)
        markNan(count - 1);
}

void ValueColumn::Level::resize(size_t blocks)
{
    pairs.resize(2 * blocks);
    nan.resize((blocks + 63) / 64);
    if (blocks & 63)
        nan.back() &= (quint64(1) << (blocks & 63)) - 1;
    count = blocks;
}

void ValueColumn::indexValue(int i, double v)
{
    const bool nan = v != v;
    for (int level = 0; level < levelCount; ++level) {
        Level& l = m_levels[level];
        const size_t block = size_t(i >> shiftOf(level));
        if (block == l.count) {
            l.push(nan ? std::numeric_limits<double>::infinity() : v, nan ? -std::numeric_limits<double>::infinity() : v,
                   nan);
        } else if (nan) {
            l.markNan(block);
        } else {
            double& lo = l.pairs[2 * block];
            double& hi = l.pairs[2 * block + 1];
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
    m_nanCount = 0;
    for (Level& l : m_levels)
        l = Level();
}

bool ValueColumn::blockOn(int level, int block, double& lo, double& hi) const
{
    const Level& l = m_levels[level];
    if (m_nanCount != 0 && l.hasNan(size_t(block)))
        return false;
    lo = l.lo(size_t(block));
    hi = l.hi(size_t(block));
    // Only finite extremes bound the rows of the values between them.
    return std::isfinite(lo) && std::isfinite(hi);
}

// Extremes of runs of values and of blocks' (smallest, largest) pairs, gathered in registers and
// combined once at the end. A NaN among the values is passed over and noted.
struct ValueColumn::Gather
{
#ifdef __SSE2__
    // minpd(x, acc) is "x < acc ? x : acc": a NaN in x leaves acc as it was.
    __m128d lo = _mm_set1_pd(std::numeric_limits<double>::infinity());
    __m128d hi = _mm_set1_pd(-std::numeric_limits<double>::infinity());
    __m128d nan = _mm_setzero_pd();
    void value2(__m128d x)
    {
        lo = _mm_min_pd(x, lo);
        hi = _mm_max_pd(x, hi);
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(x, x));
    }
    void values(const double* v, int n)
    {
        int i = 0;
        for (; i + 2 <= n; i += 2)
            value2(_mm_loadu_pd(v + i));
        if (i < n)
            value2(_mm_set1_pd(v[i]));
    }
    void pairs(const double* p, int n)
    {
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            const __m128d a = _mm_loadu_pd(p + 2 * i), b = _mm_loadu_pd(p + 2 * i + 2);
            lo = _mm_min_pd(_mm_unpacklo_pd(a, b), lo);
            hi = _mm_max_pd(_mm_unpackhi_pd(a, b), hi);
        }
        if (i < n) {
            lo = _mm_min_pd(_mm_set1_pd(p[2 * i]), lo);
            hi = _mm_max_pd(_mm_set1_pd(p[2 * i + 1]), hi);
        }
    }
    void into(ValueColumn::Extremes& e) const
    {
        double l[2], h[2];
        _mm_storeu_pd(l, lo);
        _mm_storeu_pd(h, hi);
        e.lo = std::min(l[0], l[1]);
        e.hi = std::max(h[0], h[1]);
        e.nan = e.nan || _mm_movemask_pd(nan) != 0;
    }
#else
    ValueColumn::Extremes e;
    void values(const double* v, int n)
    {
        for (int i = 0; i < n; ++i)
            e.add(v[i]);
    }
    void pairs(const double* p, int n)
    {
        for (int i = 0; i < n; ++i) {
            e.lo = p[2 * i] < e.lo ? p[2 * i] : e.lo;
            e.hi = p[2 * i + 1] > e.hi ? p[2 * i + 1] : e.hi;
        }
    }
    void into(ValueColumn::Extremes& out) const
    {
        out.lo = e.lo;
        out.hi = e.hi;
        out.nan = out.nan || e.nan;
    }
#endif
};

bool ValueColumn::Level::anyNan(qint64 a, qint64 b) const
{
    for (qint64 w = a >> 6; w <= b >> 6; ++w) {
        quint64 bits = nan[size_t(w)];
        if (w == a >> 6)
            bits &= ~quint64(0) << (a & 63);
        if (w == b >> 6 && (b & 63) != 63)
            bits &= (quint64(1) << ((b & 63) + 1)) - 1;
        if (bits)
            return true;
    }
    return false;
}

ValueColumn::Extremes ValueColumn::extremes(int from, int to) const
{
    Extremes e;
    if (from > to)
        return e;
    Gather g;
    const int blockMask = (1 << blockShift) - 1;
    auto raw = [this, &g](int a, int b) { // a .. b within one chunk
        g.values(&m_chunks[size_t(a >> chunkShift)][a & (chunkSize - 1)], b - a + 1);
    };
    // The values before the first whole block and after the last, then the blocks.
    const qint64 first = (qint64(from) + blockMask) >> blockShift; // whole blocks first .. last
    const qint64 last = ((qint64(to) + 1) >> blockShift) - 1;
    if (first > last) {
        // Within one block or across the edge of two.
        const int edge = int(std::min<qint64>(to, (qint64(from) | blockMask)));
        raw(from, edge);
        if (edge < to)
            raw(edge + 1, to);
        g.into(e);
        return e;
    }
    if (from < (first << blockShift))
        raw(from, int(first << blockShift) - 1);
    if (((last + 1) << blockShift) <= to)
        raw(int((last + 1) << blockShift), to);
    gatherBlocks(first, last, g, e);
    g.into(e);
    return e;
}

ValueColumn::Extremes ValueColumn::blockExtremes(qint64 first, qint64 last) const
{
    Extremes e;
    Gather g;
    gatherBlocks(first, last, g, e);
    g.into(e);
    return e;
}

// The smallest blocks first .. last, level by level: at each level, the blocks that do not make up
// a whole block of the level above.
void ValueColumn::gatherBlocks(qint64 first, qint64 last, Gather& g, Extremes& e) const
{
    const int fanoutMask = (1 << fanoutShift) - 1;
    auto blocks = [this, &g, &e](int level, qint64 a, qint64 b) {
        if (a > b)
            return;
        const Level& l = m_levels[level];
        g.pairs(l.pairs.data() + 2 * a, int(b - a + 1));
        e.nan = e.nan || (m_nanCount != 0 && l.anyNan(a, b));
    };
    for (int level = 0; level < levelCount; ++level) {
        const qint64 up = (first + fanoutMask) >> fanoutShift;
        const qint64 upLast = ((last + 1) >> fanoutShift) - 1;
        if (level + 1 == levelCount || up > upLast) {
            blocks(level, first, last);
            break;
        }
        blocks(level, first, (up << fanoutShift) - 1);
        blocks(level, (upLast + 1) << fanoutShift, last);
        first = up;
        last = upLast;
    }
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
    m_nanCount += other.m_nanCount;
    int level = 0;
    for (; level < levelCount && shiftOf(level) <= chunkShift; ++level) {
        Level& l = m_levels[level];
        const Level& o = other.m_levels[level];
        // Both hold whole blocks only: the join is on a chunk boundary.
        const size_t kept = l.count;
        l.pairs.insert(l.pairs.end(), o.pairs.begin(), o.pairs.end());
        l.resize(kept + o.count);
        for (size_t b = 0; b < o.count; ++b) {
            if (o.hasNan(b))
                l.markNan(kept + b);
        }
    }
    for (; level < levelCount; ++level) {
        Level& l = m_levels[level];
        const Level& below = m_levels[level - 1];
        const size_t blocks = (below.count + (1 << fanoutShift) - 1) >> fanoutShift;
        l = Level();
        for (size_t up = 0; up < blocks; ++up)
            l.push(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), false);
        for (size_t b = 0; b < below.count; ++b) {
            const size_t up = b >> fanoutShift;
            double& lo = l.pairs[2 * up];
            double& hi = l.pairs[2 * up + 1];
            lo = below.lo(b) < lo ? below.lo(b) : lo;
            hi = below.hi(b) > hi ? below.hi(b) : hi;
            if (below.hasNan(b))
                l.markNan(up);
        }
    }
    other.clear();
}

size_t ValueColumn::bytes() const
{
    size_t n = m_chunks.size() * sizeof(double) * chunkSize;
    for (const Level& l : m_levels)
        n += l.pairs.capacity() * sizeof(double) + l.nan.capacity() * sizeof(quint64);
    return n;
}
