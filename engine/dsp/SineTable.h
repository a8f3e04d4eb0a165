#pragma once

#include "engine/dsp/CpuFeatures.h"

#include <array>
#include <cmath>

// One period of sine in 4096 intervals plus a guard entry equal to sin 2 pi, so that linear
// interpolation never reads past the end. Shared by every oscillator and LFO of the engine.
constexpr int sineTableIntervals = 4096;

using SineTableData = std::array<float, sineTableIntervals + 1>;

SineTableData buildSineTable();

// Built on the first call (thread-safe); the engine calls it once at construction so that no
// audio callback pays for the build. Inline so that a lookup costs a guard test, not a call.
inline const SineTableData& sineTable()
{
    static const SineTableData table = buildSineTable();
    return table;
}

namespace SineTableDetail
{
    // f in [0, 1]; f == 1 (a phase a hair below a whole cycle) reads entry 0, as does anything
    // that is not a finite number, so no entry past the guard is ever touched.
    inline float lookup (const SineTableData& table, float f) noexcept
    {
        float p = f * (float) sineTableIntervals;
        if (! (p >= 0.0f && p < (float) sineTableIntervals))
            p = 0.0f;
        const int i = (int) p;
        const float frac = p - (float) i;
        const float a = table[(size_t) i];
        return a + (table[(size_t) i + 1] - a) * frac;
    }
}

// Sine of a phase in cycles; any real value, wrapped to its fraction.
inline float sineAt (float phase) noexcept
{
    return SineTableDetail::lookup (sineTable(), phase - std::floor (phase));
}

// The same with the table fetched once by the caller: hot loops hoist the one-time-initialisation
// check out of the loop this way.
inline float sineAt (const SineTableData& table, float phase) noexcept
{
    return SineTableDetail::lookup (table, phase - std::floor (phase));
}

// Sine of a phase already in [0, 1) (double-precision tonewheel phases); no wrapping.
inline float sineAtUnit (double phase) noexcept
{
    return SineTableDetail::lookup (sineTable(), (float) phase);
}

// Whether the block lookups run on the kernel here. Without one named, the widest that runs is
// taken; every one gives the very same values.
bool sineKernelAvailable (LaneKernel kernel) noexcept;

// sineAt of n phases into out (which may be phase itself): the very values sineAt gives, four or
// eight at a time where the processor allows. For the loops whose modulation runs ahead of their
// sound.
void sineAtBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept;
void sineAtBlock (LaneKernel kernel, const SineTableData& table, const float* phase, float* out, int n) noexcept;

// The same for phases already in [0, 1] (single-precision tonewheel phases): no wrapping, the very
// values sineAtUnit gives.
void sineAtUnitBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept;
void sineAtUnitBlock (LaneKernel kernel, const SineTableData& table, const float* phase, float* out, int n) noexcept;

#if defined(__SSE2__) || defined(_M_X64)
 #include "engine/dsp/LaneGather.h"

namespace SineTableDetail
{
    // Four lookups of fractions already in [0, 1]: anything outside, or not a number, reads entry 0
    // as lookup() does. Each lane's two neighbouring entries come in one eight-byte load.
    inline __m128 lookupFour (const float* t, __m128 f) noexcept
    {
        const __m128 size = _mm_set1_ps ((float) sineTableIntervals);
        __m128 p = _mm_mul_ps (f, size);
        p = _mm_and_ps (p, _mm_and_ps (_mm_cmpge_ps (p, _mm_setzero_ps()), _mm_cmplt_ps (p, size)));
        const __m128i at = _mm_cvttps_epi32 (p);
        const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
        __m128 a, b;
        gatherNeighbours (t, at, a, b);
        return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
    }

 #if TESK_AVX2_KERNELS
    // lookupEight's first half: the entries to read for eight fractions and the fractions between
    // them and the next (entry 0 and 0 for anything outside [0, 1] or not a number).
    TESK_AVX2_TARGET inline void entriesOfEight (__m256 f, __m256i& at, __m256& frac) noexcept
    {
        const __m256 size = _mm256_set1_ps ((float) sineTableIntervals);
        const __m256 p = _mm256_mul_ps (f, size);
        const __m256 within = _mm256_and_ps (_mm256_cmp_ps (p, _mm256_setzero_ps(), _CMP_GE_OQ),
                                             _mm256_cmp_ps (p, size, _CMP_LT_OQ));
        at = _mm256_and_si256 (_mm256_cvttps_epi32 (p), _mm256_castps_si256 (within));
        frac = _mm256_sub_ps (_mm256_and_ps (p, within), _mm256_cvtepi32_ps (at));
    }

    // Its second half: the interpolation between each entry's neighbours.
    TESK_AVX2_TARGET inline __m256 interpolateEight (__m256 at, __m256 next, __m256 frac) noexcept
    {
        return _mm256_add_ps (at, _mm256_mul_ps (_mm256_sub_ps (next, at), frac));
    }

    // lookupFour of eight fractions, to the bit: the index is truncated beside the range test and
    // masked after it (the same index: entry 0 outside), so the table reads start sooner.
    TESK_AVX2_TARGET inline __m256 lookupEight (const float* t, __m256 f) noexcept
    {
        __m256i at;
        __m256 frac, a, b;
        entriesOfEight (f, at, frac);
        gatherNeighbours (t, at, a, b);
        return interpolateEight (a, b, frac);
    }
 #endif
}

// sineAt of four phases held in a register, the very values sineAt gives: for loops that keep
// their oscillators in lanes.
inline __m128 sineAtLanes (const SineTableData& table, __m128 phase) noexcept
{
    // Beyond this every float is a whole number and the conversion below would not hold.
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    if (_mm_movemask_ps (_mm_cmpge_ps (_mm_and_ps (phase, signless), _mm_set1_ps (4194304.0f))) != 0)
    {
        alignas (16) float p[4];
        _mm_store_ps (p, phase);
        return _mm_setr_ps (sineAt (table, p[0]), sineAt (table, p[1]), sineAt (table, p[2]), sineAt (table, p[3]));
    }
    // floor: truncation, less one where that went up (negative phases); NaN stays NaN.
    __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (phase));
    whole = _mm_sub_ps (whole, _mm_and_ps (_mm_cmpgt_ps (whole, phase), _mm_set1_ps (1.0f)));
    return SineTableDetail::lookupFour (table.data(), _mm_sub_ps (phase, whole));
}
#endif

#if defined(__SSE2__) || defined(_M_X64)
// sineAtUnit of four phases already in [0, 1] held in a register: no wrapping. On phases in
// [0, 1) the very values sineAt gives.
inline __m128 sineAtUnitLanes (const SineTableData& table, __m128 phase) noexcept
{
    return SineTableDetail::lookupFour (table.data(), phase);
}
#endif
