// SPDX-License-Identifier: MIT
// Smallest and largest of a run of values: the chart's repaint walks every point through this.
#pragma once

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Extremes of count (at least 1) values, starting from v[0] as "x < lo ? x : lo" does, so a NaN
// after the first value is passed over. Returns false when any value is NaN.
inline bool valueExtremes(const double* v, int count, double& lo, double& hi)
{
    int i = 0;
    bool nan = v[0] != v[0];
    double l = v[0];
    double h = v[0];
#ifdef __SSE2__
    if (count >= 8) {
        __m128d lo0 = _mm_set1_pd(v[0]), lo1 = lo0, hi0 = lo0, hi1 = lo0;
        __m128d nan0 = _mm_setzero_pd(), nan1 = nan0;
        for (; i + 4 <= count; i += 4) {
            const __m128d a = _mm_loadu_pd(v + i);
            const __m128d b = _mm_loadu_pd(v + i + 2);
            // minpd(x, acc) is "x < acc ? x : acc".
            lo0 = _mm_min_pd(a, lo0);
            lo1 = _mm_min_pd(b, lo1);
            hi0 = _mm_max_pd(a, hi0);
            hi1 = _mm_max_pd(b, hi1);
            nan0 = _mm_or_pd(nan0, _mm_cmpunord_pd(a, a));
            nan1 = _mm_or_pd(nan1, _mm_cmpunord_pd(b, b));
        }
        double lanes[2];
        _mm_storeu_pd(lanes, lo0);
        l = std::min(lanes[0], lanes[1]);
        _mm_storeu_pd(lanes, lo1);
        l = std::min(l, std::min(lanes[0], lanes[1]));
        _mm_storeu_pd(lanes, hi0);
        h = std::max(lanes[0], lanes[1]);
        _mm_storeu_pd(lanes, hi1);
        h = std::max(h, std::max(lanes[0], lanes[1]));
        nan = nan || _mm_movemask_pd(_mm_or_pd(nan0, nan1)) != 0;
        if (v[0] != v[0]) // every lane started from it
            l = h = v[0];
    }
#endif
    for (; i < count; ++i) {
        const double x = v[i];
        l = x < l ? x : l;
        h = x > h ? x : h;
        nan = nan || x != x;
    }
    lo = l;
    hi = h;
    return !nan;
}
