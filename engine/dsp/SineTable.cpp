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
        _mm_storeu_ps (out + i, SineTableDetail::lookupFour (t, _mm_sub_ps (x, whole)));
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
        _mm_storeu_ps (out + i, SineTableDetail::lookupFour (table.data(), _mm_loadu_ps (phase + i)));
#endif
    for (; i < n; ++i)
        out[i] = SineTableDetail::lookup (table, phase[i]);
}
