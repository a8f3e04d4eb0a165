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

#define TESK_SINE_AVX2 (TESK_SINE_LANES && TESK_AVX2_KERNELS)

namespace
{
void sineAtScalar (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = sineAt (table, phase[i]);
}

void sineAtUnitScalar (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = SineTableDetail::lookup (table, phase[i]);
}

#if TESK_SINE_LANES
// Beyond this every float is a whole number and the truncating conversions would not hold: such
// phases (rare: a runaway modulation) take the one-by-one lookup.
constexpr float exactLimit = 4194304.0f;

// Four phases from i on, four at a time; returns where it stopped.
int sineAtSse2 (const float* t, const SineTableData& table, const float* phase, float* out, int i, int n) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 limit = _mm_set1_ps (exactLimit);
    const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (phase + i);
        if (_mm_movemask_ps (_mm_cmpge_ps (_mm_and_ps (x, signless), limit)) != 0)
        {
            sineAtScalar (table, phase + i, out + i, 4);
            continue;
        }
        // floor: truncation, less one where that went up (negative phases); NaN stays NaN below.
        __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
        whole = _mm_sub_ps (whole, _mm_and_ps (_mm_cmpgt_ps (whole, x), one));
        _mm_storeu_ps (out + i, SineTableDetail::lookupFour (t, _mm_sub_ps (x, whole)));
    }
    return i;
}

int sineAtUnitSse2 (const float* t, const float* phase, float* out, int i, int n) noexcept
{
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, SineTableDetail::lookupFour (t, _mm_loadu_ps (phase + i)));
    return i;
}

void sineAtLanes (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    const int i = sineAtSse2 (table.data(), table, phase, out, 0, n);
    sineAtScalar (table, phase + i, out + i, n - i);
}

void sineAtUnitLanes (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    const int i = sineAtUnitSse2 (table.data(), phase, out, 0, n);
    sineAtUnitScalar (table, phase + i, out + i, n - i);
}
#endif

#if TESK_SINE_AVX2
// Eight at a time, then the four-lane step and the one-by-one lookup for what is left.
TESK_AVX2_TARGET void sineAtAvx2 (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    const float* t = table.data();
    const __m256 limit = _mm256_set1_ps (exactLimit);
    const __m256 signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (phase + i);
        if (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (x, signless), limit, _CMP_GE_OQ)) != 0)
        {
            sineAtScalar (table, phase + i, out + i, 8);
            continue;
        }
        // Below the limit floor is exact, so the fraction is the four-lane step's to the bit (only
        // a zero's sign may differ, which the lookup's sum turns to +0 either way; NaN stays NaN).
        const __m256 whole = _mm256_round_ps (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        _mm256_storeu_ps (out + i, SineTableDetail::lookupEight (t, _mm256_sub_ps (x, whole)));
    }
    leaveWideRegisters();
    i = sineAtSse2 (t, table, phase, out, i, n);
    sineAtScalar (table, phase + i, out + i, n - i);
}

TESK_AVX2_TARGET void sineAtUnitAvx2 (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    const float* t = table.data();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, SineTableDetail::lookupEight (t, _mm256_loadu_ps (phase + i)));
    leaveWideRegisters();
    i = sineAtUnitSse2 (t, phase, out, i, n);
    sineAtUnitScalar (table, phase + i, out + i, n - i);
}
#endif

// Worked out before main; until then (static zero initialisation) it reads scalar, which is safe.
const LaneKernel fastestKernel = widestLaneKernel (TESK_SINE_LANES != 0, TESK_SINE_AVX2 != 0);

// One block lookup on each kernel; where the build lacks one, the next narrower stands in.
using BlockLookup = void (*) (const SineTableData&, const float*, float*, int) noexcept;
struct BlockLookups
{
    BlockLookup scalar, sse2, avx2;

    // Called per wheel and sub-block by the organ: a test of the kernel and a direct call.
    void operator() (LaneKernel kernel, const SineTableData& table, const float* phase, float* out, int n) const noexcept
    {
        if (kernel == LaneKernel::avx2)
            return avx2 (table, phase, out, n);
        if (kernel == LaneKernel::sse2)
            return sse2 (table, phase, out, n);
        scalar (table, phase, out, n);
    }
};

#if TESK_SINE_AVX2
constexpr BlockLookups wrapping { sineAtScalar, sineAtLanes, sineAtAvx2 };
constexpr BlockLookups unit { sineAtUnitScalar, sineAtUnitLanes, sineAtUnitAvx2 };
#elif TESK_SINE_LANES
constexpr BlockLookups wrapping { sineAtScalar, sineAtLanes, sineAtLanes };
constexpr BlockLookups unit { sineAtUnitScalar, sineAtUnitLanes, sineAtUnitLanes };
#else
constexpr BlockLookups wrapping { sineAtScalar, sineAtScalar, sineAtScalar };
constexpr BlockLookups unit { sineAtUnitScalar, sineAtUnitScalar, sineAtUnitScalar };
#endif

LaneKernel usable (LaneKernel kernel) noexcept
{
    return sineKernelAvailable (kernel) ? kernel : LaneKernel::scalar;
}
} // namespace

bool sineKernelAvailable (LaneKernel kernel) noexcept
{
    return laneKernelRuns (kernel, fastestKernel);
}

void sineAtBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    wrapping (fastestKernel, table, phase, out, n);
}

void sineAtUnitBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    unit (fastestKernel, table, phase, out, n);
}

void sineAtBlock (LaneKernel kernel, const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    wrapping (usable (kernel), table, phase, out, n);
}

void sineAtUnitBlock (LaneKernel kernel, const SineTableData& table, const float* phase, float* out, int n) noexcept
{
    unit (usable (kernel), table, phase, out, n);
}
