#pragma once

#include "engine/sound/Oscillators.h"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_DIVIDE_DOWN_LANES 1
#else
 #define TESK_DIVIDE_DOWN_LANES 0
#endif

// Block forms of the strings' per-sample work. Each one gives the very values of its one-by-one
// loop (lanes false), four samples at a time where the processor allows; the tests hold the two
// together.

#if TESK_DIVIDE_DOWN_LANES
namespace DivideDownDetail
{
// polyBlepSaw of four phases in [0, 1]; upper is 1 - dt. The numerator is chosen before the one
// division, so each lane divides exactly what the one-by-one residual divides.
inline __m128 sawLanes (__m128 t, __m128 dt, __m128 upper) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 rising = _mm_cmplt_ps (t, dt);                          // just after the wrap
    const __m128 falling = _mm_andnot_ps (rising, _mm_cmpgt_ps (t, upper));   // just before it
    const __m128 plain = _mm_sub_ps (_mm_add_ps (t, t), one);
    if (_mm_movemask_ps (_mm_or_ps (rising, falling)) == 0)
        return plain;   // no lane near the wrap: the residuals are all zero
    const __m128 tMinusOne = _mm_sub_ps (t, one);
    const __m128 u = _mm_div_ps (_mm_or_ps (_mm_and_ps (rising, t), _mm_andnot_ps (rising, tMinusOne)), dt);
    const __m128 uu = _mm_mul_ps (u, u);
    const __m128 twoU = _mm_add_ps (u, u);
    const __m128 after = _mm_sub_ps (_mm_sub_ps (twoU, uu), one);
    const __m128 before = _mm_add_ps (_mm_add_ps (uu, twoU), one);
    const __m128 residual = _mm_or_ps (_mm_and_ps (rising, after), _mm_and_ps (falling, before));
    return _mm_sub_ps (plain, residual);
}
} // namespace DivideDownDetail
#endif

// n samples of stringsOscillator at the phases factor * master[i]. The phases must be at least 0
// and below 2^31 (the strings' master phases run over [0, 2) and a factor is at most a few
// thousand), so that truncation is their floor.
inline void divideDownWave (const double* master, double factor, float dt, bool useSaw, bool usePulse,
                            float pulseWidth, float* out, int n, bool lanes = true) noexcept
{
    int i = 0;
#if TESK_DIVIDE_DOWN_LANES
    if (lanes)
    {
        using DivideDownDetail::sawLanes;
        const __m128d f = _mm_set1_pd (factor);
        const __m128 step = _mm_set1_ps (dt);
        const __m128 upper = _mm_set1_ps (1.0f - dt);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 width = _mm_set1_ps (pulseWidth);
        const __m128 pulseScale = _mm_set1_ps (0.8f);
        const __m128 mixScale = _mm_set1_ps (0.6f);
        for (; i + 4 <= n; i += 4)
        {
            const __m128d p0 = _mm_mul_pd (_mm_loadu_pd (master + i), f);
            const __m128d p1 = _mm_mul_pd (_mm_loadu_pd (master + i + 2), f);
            const __m128d w0 = _mm_sub_pd (p0, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (p0)));
            const __m128d w1 = _mm_sub_pd (p1, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (p1)));
            const __m128 t = _mm_movelh_ps (_mm_cvtpd_ps (w0), _mm_cvtpd_ps (w1));
            const __m128 saw = sawLanes (t, step, upper);
            __m128 s = useSaw ? saw : _mm_setzero_ps();
            if (usePulse)
            {
                __m128 shifted = _mm_add_ps (t, width);
                const __m128 over = _mm_cmpge_ps (shifted, one);
                shifted = _mm_sub_ps (shifted, _mm_and_ps (over, one));
                s = _mm_add_ps (s, _mm_mul_ps (_mm_sub_ps (saw, sawLanes (shifted, step, upper)), pulseScale));
            }
            if (useSaw && usePulse)
                s = _mm_mul_ps (s, mixScale);
            _mm_storeu_ps (out + i, s);
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = stringsOscillator (factor * master[i], dt, useSaw, usePulse, pulseWidth);
}

// The engine's xorshift32 step, and the same four steps at once: the step is linear over the bits
// of the state, so four of them are the exclusive or of what they make of each byte alone, looked
// up in four tables. The lookup shortens the chain from draw to draw that limits a run of draws.
namespace XorshiftDetail
{
constexpr std::uint32_t step (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

struct FourSteps
{
    std::uint32_t byByte[4][256] {};
};

constexpr FourSteps makeFourSteps() noexcept
{
    FourSteps table;
    for (int b = 0; b < 4; ++b)
        for (std::uint32_t v = 0; v < 256; ++v)
            table.byByte[b][v] = step (step (step (step (v << (8 * b)))));
    return table;
}

inline constexpr FourSteps fourSteps = makeFourSteps();

inline std::uint32_t stepFour (std::uint32_t x) noexcept
{
    return fourSteps.byByte[0][x & 0xffu] ^ fourSteps.byByte[1][(x >> 8) & 0xffu]
         ^ fourSteps.byByte[2][(x >> 16) & 0xffu] ^ fourSteps.byByte[3][x >> 24];
}
} // namespace XorshiftDetail

// count draws of the xorshift32 generator whose state is given, each mapped to
// ((float) draw * 2^-31 - 1) * scale, a noise in [-scale, scale]; the state moves on by count
// steps.
inline void xorshiftNoise (std::uint32_t& state, float* out, int count, float scale, bool lanes = true) noexcept
{
    using XorshiftDetail::step;
    constexpr float toUnit = 2.0f / 4294967296.0f;
    std::uint32_t x = state;
    int i = 0;
#if TESK_DIVIDE_DOWN_LANES
    if (lanes)
    {
        // A draw as float is its upper and lower halves, each exact, summed with one rounding:
        // the very rounding of the draw's own conversion.
        const __m128i lowMask = _mm_set1_epi32 (0xffff);
        const __m128 half = _mm_set1_ps (65536.0f);
        const __m128 unit = _mm_set1_ps (toUnit);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 gain = _mm_set1_ps (scale);
        for (; i + 4 <= count; i += 4)
        {
            const std::uint32_t a = step (x), b = step (a), c = step (b);
            x = XorshiftDetail::stepFour (x);
            const __m128i draws = _mm_setr_epi32 ((int) a, (int) b, (int) c, (int) x);
            const __m128 high = _mm_cvtepi32_ps (_mm_srli_epi32 (draws, 16));
            const __m128 low = _mm_cvtepi32_ps (_mm_and_si128 (draws, lowMask));
            const __m128 value = _mm_add_ps (_mm_mul_ps (high, half), low);
            _mm_storeu_ps (out + i, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (value, unit), one), gain));
        }
    }
#endif
    for (; i < count; ++i)
    {
        x = step (x);
        out[i] = ((float) x * toUnit - 1.0f) * scale;
    }
    state = x;
}
