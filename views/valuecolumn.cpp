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

// A chunk on a boundary of its own size, so that the system can map it with one large page: a
// repaint reads values at the edges of a thousand pixel columns, each on another page.
double* newChunk()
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
    madvise(p, bytes, MADV_HUGEPAGE);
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
        m_chunks.emplace_back(newChunk()); // left uninitialised: pages count once written
    m_chunks[size_t(i >> chunkShift)][i & (chunkSize - 1)] = v;
    ++m_size;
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
    for (Level& l : m_levels)
        l = Level();
}

bool ValueColumn::blockOn(int level, int block, double& lo, double& hi) const
{
    const Level& l = m_levels[level];
    if (l.hasNan(size_t(block)))
        return false;
    lo = l.lo(size_t(block));
    hi = l.hi(size_t(block));
    // Only finite extremes bound the rows of the values between them.
    return std::isfinite(lo) && std::isfinite(hi);
}

namespace {

// Extremes of the numbers among n values of lo (and of hi; both the same array for raw values),
// NaN passed over; nan set when one of them is NaN.
void runExtremes(const double* lo, const double* hi, int n, ValueColumn::Extremes& e)
{
    int i = 0;
#ifdef __SSE2__
    if (n >= 4) {
        // minpd(x, acc) is "x < acc ? x : acc": a NaN in x leaves acc as it was.
        __m128d l0 = _mm_set1_pd(e.lo), l1 = l0, h0 = _mm_set1_pd(e.hi), h1 = h0;
        __m128d n0 = _mm_setzero_pd(), n1 = n0;
        for (; i + 4 <= n; i += 4) {
            const __m128d a = _mm_loadu_pd(lo + i), b = _mm_loadu_pd(lo + i + 2);
            const __m128d c = _mm_loadu_pd(hi + i), d = _mm_loadu_pd(hi + i + 2);
            l0 = _mm_min_pd(a, l0);
            l1 = _mm_min_pd(b, l1);
            h0 = _mm_max_pd(c, h0);
            h1 = _mm_max_pd(d, h1);
            n0 = _mm_or_pd(n0, _mm_cmpunord_pd(a, a));
            n1 = _mm_or_pd(n1, _mm_cmpunord_pd(b, b));
        }
        double lanes[2];
        _mm_storeu_pd(lanes, _mm_min_pd(l0, l1));
        e.lo = std::min(lanes[0], lanes[1]);
        _mm_storeu_pd(lanes, _mm_max_pd(h0, h1));
        e.hi = std::max(lanes[0], lanes[1]);
        e.nan = e.nan || _mm_movemask_pd(_mm_or_pd(n0, n1)) != 0;
    }
#endif
    for (; i < n; ++i) {
        e.lo = lo[i] < e.lo ? lo[i] : e.lo;
        e.hi = hi[i] > e.hi ? hi[i] : e.hi;
        e.nan = e.nan || lo[i] != lo[i];
    }
}

// The same over n blocks' (smallest, largest) pairs, which hold no NaN.
void pairExtremes(const double* pairs, int n, ValueColumn::Extremes& e)
{
    int i = 0;
#ifdef __SSE2__
    __m128d acc = _mm_set_pd(e.hi, e.lo); // lane 0 the smallest, lane 1 the largest
    for (; i < n; ++i) {
        const __m128d x = _mm_loadu_pd(pairs + 2 * i);
        acc = _mm_move_sd(_mm_max_pd(x, acc), _mm_min_pd(x, acc));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, acc);
    e.lo = lanes[0];
    e.hi = lanes[1];
#else
    for (; i < n; ++i) {
        e.lo = pairs[2 * i] < e.lo ? pairs[2 * i] : e.lo;
        e.hi = pairs[2 * i + 1] > e.hi ? pairs[2 * i + 1] : e.hi;
    }
#endif
}

} // namespace

ValueColumn::Extremes ValueColumn::extremes(int from, int to) const
{
    Extremes e;
    if (from > to)
        return e;
    const int blockMask = (1 << blockShift) - 1;
    auto raw = [this, &e](int a, int b) { // a .. b within one chunk
        const double* v = &m_chunks[size_t(a >> chunkShift)][a & (chunkSize - 1)];
        runExtremes(v, v, b - a + 1, e);
    };
    // The values before the first whole block and after the last, then the blocks level by level:
    // at each level, the blocks that do not make up a whole block of the level above.
    qint64 first = (qint64(from) + blockMask) >> blockShift; // whole blocks first .. last
    qint64 last = ((qint64(to) + 1) >> blockShift) - 1;
    if (first > last) {
        // Within one block or across the edge of two.
        const int edge = int(std::min<qint64>(to, (qint64(from) | blockMask)));
        raw(from, edge);
        if (edge < to)
            raw(edge + 1, to);
        return e;
    }
    if (from < (first << blockShift))
        raw(from, int(first << blockShift) - 1);
    if (((last + 1) << blockShift) <= to)
        raw(int((last + 1) << blockShift), to);
    const int fanoutMask = (1 << fanoutShift) - 1;
    auto blocks = [this, &e](int level, qint64 a, qint64 b) {
        if (a > b)
            return;
        const Level& l = m_levels[level];
        pairExtremes(l.pairs.data() + 2 * a, int(b - a + 1), e);
        for (qint64 k = a; k <= b && !e.nan; ++k)
            e.nan = l.hasNan(size_t(k));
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
