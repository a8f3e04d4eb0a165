#include "engine/dsp/SineTable.h"

#include <cmath>
#include <cstdint>

SineTableData buildSineTable()
{
    SineTableData table {};
    const double twoPi = 6.283185307179586476925286766559;
    for (int i = 0; i <= sineTableIntervals; ++i)
        table[(size_t) i] = (float) std::sin (twoPi * (double) i / (double) sineTableIntervals);
    return table;
}

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_SINE_LANES 1
#else
 #define TESK_SINE_LANES 0
#endif

#if TESK_SINE_LANES
namespace
{
    // Four table lookups of fractions already in [0, 1] (scaled to the table here); anything
    // outside, or not a number, reads entry 0, as SineTableDetail::lookup does.
    inline __m128 lookupLanes (const float* t, __m128 f) noexcept
    {
        const __m128 size = _mm_set1_ps ((float) sineTableIntervals);
        __m128 p = _mm_mul_ps (f, size);
        p = _mm_and_ps (p, _mm_and_ps (_mm_cmpge_ps (p, _mm_setzero_ps()), _mm_cmplt_ps (p, size)));   // else entry 0
        const __m128i at = _mm_cvttps_epi32 (p);
        const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
        alignas (16) std::int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), at);
        const __m128 a = _mm_setr_ps (t[index[0]], t[index[1]], t[index[2]], t[index[3]]);
        const __m128 b = _mm_setr_ps (t[index[0] + 1], t[index[1] + 1], t[index[2] + 1], t[index[3] + 1]);
        return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
    }
}
#endif

void sineAtBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    int i = 0;
#if TESK_SINE_LANES
    const float* t = table.data();
    const __m128 one = _mm_set1_ps (1.0f);
    // Beyond this every float is a whole number and the conversion below would not hold.
    const __m128 exactLimit = _mm_set1_ps (4194304.0f);
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (phase + i);
        if (_mm_movemask_ps (_mm_cmpge_ps (_mm_and_ps (x, signless), exactLimit)) != 0)
        {
            for (int k = i; k < i + 4; ++k)
                out[k] = sineAt (table, phase[k]);
            continue;
        }
        // floor: truncation, less one where that went up (negative phases); NaN stays NaN below.
        __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
        whole = _mm_sub_ps (whole, _mm_and_ps (_mm_cmpgt_ps (whole, x), one));
        _mm_storeu_ps (out + i, lookupLanes (t, _mm_sub_ps (x, whole)));
    }
#endif
    for (; i < n; ++i)
        out[i] = sineAt (table, phase[i]);
}

void sineAtUnitBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    int i = 0;
#if TESK_SINE_LANES
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, lookupLanes (table.data(), _mm_loadu_ps (phase + i)));
#endif
    for (; i < n; ++i)
        out[i] = SineTableDetail::lookup (table, phase[i]);
}
