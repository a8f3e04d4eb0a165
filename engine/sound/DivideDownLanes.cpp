#include "engine/sound/DivideDownLanes.h"

#include <cstddef>

#if TESK_DIVIDE_DOWN_AVX2
 #include <immintrin.h>
#endif

const LaneKernel DivideDownDetail::fastestKernel
    = widestLaneKernel (TESK_DIVIDE_DOWN_LANES != 0, TESK_DIVIDE_DOWN_AVX2 != 0);

#if TESK_DIVIDE_DOWN_AVX2
namespace
{
// The four-lane forms' operations, eight lanes at a time: the same IEEE operations in the same
// order per lane (no fused products), so each lane rounds as the one-by-one loop does.

// polyBlepSaw of eight phases in [0, 1]; upper is 1 - dt. Where most groups of eight hold a lane
// near the wrap (high waves), the residuals are worked out for every group rather than tested for:
// a test that goes either way at random costs more than the work it saves. A lane away from the
// wrap takes a residual of exactly zero either way.
template <bool everyGroup>
TESK_AVX2_TARGET inline __m256 sawLanes (__m256 t, __m256 dt, __m256 upper) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 rising = _mm256_cmp_ps (t, dt, _CMP_LT_OQ);                                  // just after the wrap
    const __m256 falling = _mm256_andnot_ps (rising, _mm256_cmp_ps (t, upper, _CMP_GT_OQ));   // just before it
    const __m256 plain = _mm256_sub_ps (_mm256_add_ps (t, t), one);
    if (! everyGroup && _mm256_movemask_ps (_mm256_or_ps (rising, falling)) == 0)
        return plain;   // no lane near the wrap: the residuals are all zero
    const __m256 u = _mm256_div_ps (_mm256_blendv_ps (_mm256_sub_ps (t, one), t, rising), dt);
    const __m256 uu = _mm256_mul_ps (u, u);
    const __m256 twoU = _mm256_add_ps (u, u);
    const __m256 after = _mm256_sub_ps (_mm256_sub_ps (twoU, uu), one);
    const __m256 before = _mm256_add_ps (_mm256_add_ps (uu, twoU), one);
    const __m256 residual = _mm256_or_ps (_mm256_and_ps (rising, after), _mm256_and_ps (falling, before));
    return _mm256_sub_ps (plain, residual);
}

// The fractions of factor * master[0 .. 8) as floats. Rounding down is the one-by-one floor.
TESK_AVX2_TARGET inline __m256 fractionLanes (const double* master, __m256d factor) noexcept
{
    const __m256d p0 = _mm256_mul_pd (_mm256_loadu_pd (master), factor);
    const __m256d p1 = _mm256_mul_pd (_mm256_loadu_pd (master + 4), factor);
    const __m256d w0 = _mm256_sub_pd (p0, _mm256_round_pd (p0, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256d w1 = _mm256_sub_pd (p1, _mm256_round_pd (p1, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (w0)), _mm256_cvtpd_ps (w1), 1);
}

template <bool useSaw, bool usePulse, bool everyGroup>
TESK_AVX2_TARGET int divideDownWaveLanes (const double* master, double factor, float dt, float pulseWidth, float* out,
                                          int n) noexcept
{
    const __m256d f = _mm256_set1_pd (factor);
    const __m256 step = _mm256_set1_ps (dt);
    const __m256 upper = _mm256_set1_ps (1.0f - dt);
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 width = _mm256_set1_ps (pulseWidth);
    const __m256 pulseScale = _mm256_set1_ps (0.8f);
    const __m256 mixScale = _mm256_set1_ps (0.6f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 t = fractionLanes (master + i, f);
        const __m256 saw = sawLanes<everyGroup> (t, step, upper);
        __m256 s = useSaw ? saw : _mm256_setzero_ps();
        if (usePulse)
        {
            __m256 shifted = _mm256_add_ps (t, width);
            shifted = _mm256_sub_ps (shifted, _mm256_and_ps (_mm256_cmp_ps (shifted, one, _CMP_GE_OQ), one));
            s = _mm256_add_ps (s, _mm256_mul_ps (_mm256_sub_ps (saw, sawLanes<everyGroup> (shifted, step, upper)), pulseScale));
        }
        if (useSaw && usePulse)
            s = _mm256_mul_ps (s, mixScale);
        _mm256_storeu_ps (out + i, s);
    }
    return i;
}

template <int footages, bool breath>
TESK_AVX2_TARGET int mixEightLanes (const float* const* waves, const float* levels, const float* noise, int stride,
                                    KeyGain key, float* out, int n) noexcept
{
    constexpr std::size_t slots = footages > 0 ? (std::size_t) footages : 1u;
    __m256 level[slots];
    const float* wave[slots];
    for (int f = 0; f < footages; ++f)
    {
        level[f] = _mm256_set1_ps (levels[f]);
        wave[f] = waves[f];
    }
    const __m256 held = _mm256_set1_ps (key.level);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m256 sum = _mm256_setzero_ps();
        for (int f = 0; f < footages; ++f)
            sum = _mm256_add_ps (sum, _mm256_mul_ps (level[f], _mm256_loadu_ps (wave[f] + i)));
        if (breath)
        {
            const float* from = noise + i * stride;
            sum = _mm256_add_ps (sum, _mm256_setr_ps (from[0], from[stride], from[2 * stride], from[3 * stride],
                                                      from[4 * stride], from[5 * stride], from[6 * stride],
                                                      from[7 * stride]));
        }
        const __m256 value = _mm256_mul_ps (sum, key.gain != nullptr ? _mm256_loadu_ps (key.gain + i) : held);
        _mm256_storeu_ps (out + i, key.add ? _mm256_add_ps (_mm256_loadu_ps (out + i), value) : value);
    }
    return i;
}

template <bool breath>
TESK_AVX2_TARGET int mixEightLanes (const float* const* waves, const float* levels, int m, const float* noise,
                                    int stride, KeyGain key, float* out, int n) noexcept
{
    switch (m)
    {
        case 0:  return mixEightLanes<0, breath> (waves, levels, noise, stride, key, out, n);
        case 1:  return mixEightLanes<1, breath> (waves, levels, noise, stride, key, out, n);
        case 2:  return mixEightLanes<2, breath> (waves, levels, noise, stride, key, out, n);
        default: return mixEightLanes<3, breath> (waves, levels, noise, stride, key, out, n);
    }
}

// One sample's step of twelve phases, four a register. Where a wrap may come within the run it is
// tested for at every step (rare, so a branch); elsewhere it is known not to.
template <bool mayWrap>
TESK_AVX2_TARGET inline void advancePhases (__m256d& p0, __m256d& p1, __m256d& p2, __m256d step0, __m256d step1,
                                            __m256d step2, __m256d wrap) noexcept
{
    p0 = _mm256_add_pd (p0, step0);
    p1 = _mm256_add_pd (p1, step1);
    p2 = _mm256_add_pd (p2, step2);
    if (! mayWrap)
        return;
    const __m256d over0 = _mm256_cmp_pd (p0, wrap, _CMP_GE_OQ);
    const __m256d over1 = _mm256_cmp_pd (p1, wrap, _CMP_GE_OQ);
    const __m256d over2 = _mm256_cmp_pd (p2, wrap, _CMP_GE_OQ);
    if (_mm256_movemask_pd (_mm256_or_pd (_mm256_or_pd (over0, over1), over2)) != 0)
    {
        p0 = _mm256_sub_pd (p0, _mm256_and_pd (over0, wrap));
        p1 = _mm256_sub_pd (p1, _mm256_and_pd (over1, wrap));
        p2 = _mm256_sub_pd (p2, _mm256_and_pd (over2, wrap));
    }
}

// Four samples' phases of four classes (a register per sample) turned into four classes' runs of
// four samples (a register per class).
TESK_AVX2_TARGET inline void transpose (__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept
{
    const __m256d ab0 = _mm256_unpacklo_pd (a, b), ab1 = _mm256_unpackhi_pd (a, b);
    const __m256d cd0 = _mm256_unpacklo_pd (c, d), cd1 = _mm256_unpackhi_pd (c, d);
    a = _mm256_permute2f128_pd (ab0, cd0, 0x20);
    b = _mm256_permute2f128_pd (ab1, cd1, 0x20);
    c = _mm256_permute2f128_pd (ab0, cd0, 0x31);
    d = _mm256_permute2f128_pd (ab1, cd1, 0x31);
}

template <bool everyGroup>
TESK_AVX2_TARGET int divideDownWaveLanes (const double* master, double factor, float dt, bool useSaw, bool usePulse,
                                          float pulseWidth, float* out, int n) noexcept
{
    if (useSaw && usePulse)
        return divideDownWaveLanes<true, true, everyGroup> (master, factor, dt, pulseWidth, out, n);
    if (usePulse)
        return divideDownWaveLanes<false, true, everyGroup> (master, factor, dt, pulseWidth, out, n);
    return divideDownWaveLanes<true, false, everyGroup> (master, factor, dt, pulseWidth, out, n);
}

// A wave of this increment or more has a lane near its wrap in most groups of eight (about 16 dt
// of them in each).
constexpr float wrapsInMostGroups = 1.0f / 64.0f;

// The runs of four samples of classes .. classes + 3 from the four samples' registers.
TESK_AVX2_TARGET inline void storeRuns (double (*master)[32], __m256d a, __m256d b, __m256d c, __m256d d, int classes,
                                        int i) noexcept
{
    transpose (a, b, c, d);
    _mm256_storeu_pd (&master[classes][i], a);
    _mm256_storeu_pd (&master[classes + 1][i], b);
    _mm256_storeu_pd (&master[classes + 2][i], c);
    _mm256_storeu_pd (&master[classes + 3][i], d);
}

// One sample of twelve rows, four a register.
TESK_AVX2_TARGET inline void storeSample (double (*rows)[32], __m256d p0, __m256d p1, __m256d p2, int i) noexcept
{
    alignas (32) double lanes[12];
    _mm256_store_pd (lanes, p0);
    _mm256_store_pd (lanes + 4, p1);
    _mm256_store_pd (lanes + 8, p2);
    for (int l = 0; l < 12; ++l)
        rows[l][i] = lanes[l];
}

// Four classes a register; every fourth sample the four registers of the last four samples are
// turned into runs of the classes, one store each, for the registers that hold a wanted class.
template <bool mayWrap>
TESK_AVX2_TARGET void runMasterPhases (double* phase, const double* increment, __m256d wrap, double (*master)[32],
                                       int n, std::uint32_t wanted) noexcept
{
    __m256d p0 = _mm256_loadu_pd (phase), p1 = _mm256_loadu_pd (phase + 4), p2 = _mm256_loadu_pd (phase + 8);
    const __m256d step0 = _mm256_loadu_pd (increment), step1 = _mm256_loadu_pd (increment + 4),
                  step2 = _mm256_loadu_pd (increment + 8);
    const bool store0 = (wanted & 0x00fu) != 0, store1 = (wanted & 0x0f0u) != 0, store2 = (wanted & 0xf00u) != 0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m256d at0[4], at1[4], at2[4];
        for (int s = 0; s < 4; ++s)
        {
            advancePhases<mayWrap> (p0, p1, p2, step0, step1, step2, wrap);
            at0[s] = p0;
            at1[s] = p1;
            at2[s] = p2;
        }
        if (store0)
            storeRuns (master, at0[0], at0[1], at0[2], at0[3], 0, i);
        if (store1)
            storeRuns (master, at1[0], at1[1], at1[2], at1[3], 4, i);
        if (store2)
            storeRuns (master, at2[0], at2[1], at2[2], at2[3], 8, i);
    }
    for (; i < n; ++i)
    {
        advancePhases<mayWrap> (p0, p1, p2, step0, step1, step2, wrap);
        storeSample (master, p0, p1, p2, i);
    }
    _mm256_storeu_pd (phase, p0);
    _mm256_storeu_pd (phase + 4, p1);
    _mm256_storeu_pd (phase + 8, p2);
}

// Twelve free-running phases, four a register: one step, each kept in [0, 1) as the one-by-one
// loop does (a step of a cycle or more, never a strings footage's, takes the floor).
TESK_AVX2_TARGET inline __m256d stepFreePhases (__m256d p, __m256d step, __m256d one) noexcept
{
    p = _mm256_add_pd (p, step);
    p = _mm256_sub_pd (p, _mm256_and_pd (_mm256_cmp_pd (p, one, _CMP_GE_OQ), one));
    const __m256d over = _mm256_cmp_pd (p, one, _CMP_GE_OQ);
    if (_mm256_movemask_pd (over) != 0)
        p = _mm256_blendv_pd (p, _mm256_sub_pd (p, _mm256_round_pd (p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)), over);
    return p;
}
} // namespace

namespace DivideDownDetail
{
TESK_AVX2_TARGET void advanceFreePhasesAvx2 (double* phase, const double* step, double (*phases)[32], int n) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    __m256d p0 = _mm256_loadu_pd (phase), p1 = _mm256_loadu_pd (phase + 4), p2 = _mm256_loadu_pd (phase + 8);
    const __m256d step0 = _mm256_loadu_pd (step), step1 = _mm256_loadu_pd (step + 4), step2 = _mm256_loadu_pd (step + 8);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m256d at0[4], at1[4], at2[4];
        for (int s = 0; s < 4; ++s)
        {
            at0[s] = p0 = stepFreePhases (p0, step0, one);
            at1[s] = p1 = stepFreePhases (p1, step1, one);
            at2[s] = p2 = stepFreePhases (p2, step2, one);
        }
        storeRuns (phases, at0[0], at0[1], at0[2], at0[3], 0, i);
        storeRuns (phases, at1[0], at1[1], at1[2], at1[3], 4, i);
        storeRuns (phases, at2[0], at2[1], at2[2], at2[3], 8, i);
    }
    for (; i < n; ++i)
    {
        p0 = stepFreePhases (p0, step0, one);
        p1 = stepFreePhases (p1, step1, one);
        p2 = stepFreePhases (p2, step2, one);
        storeSample (phases, p0, p1, p2, i);
    }
    _mm256_storeu_pd (phase, p0);
    _mm256_storeu_pd (phase + 4, p1);
    _mm256_storeu_pd (phase + 8, p2);
}

TESK_AVX2_TARGET int divideDownWaveAvx2 (const double* master, double factor, float dt, bool useSaw, bool usePulse,
                                         float pulseWidth, float* out, int n) noexcept
{
    if (! useSaw && ! usePulse)
    {
        for (int i = 0; i < n; ++i)
            out[i] = 0.0f;
        return n;
    }
    return dt >= wrapsInMostGroups ? divideDownWaveLanes<true> (master, factor, dt, useSaw, usePulse, pulseWidth, out, n)
                                  : divideDownWaveLanes<false> (master, factor, dt, useSaw, usePulse, pulseWidth, out, n);
}

TESK_AVX2_TARGET void advanceMasterPhasesAvx2 (double* phase, const double* increment, double period,
                                               double (*master)[32], int n, std::uint32_t wanted) noexcept
{
    // No phase can reach the wrap within the run when even n + 1 increments (each step rounds by
    // far less than the margin) leave it below: then the test at every step is left out.
    const __m256d wrap = _mm256_set1_pd (period);
    const __m256d steps = _mm256_set1_pd ((double) n + 1.0);
    const __m256d margin = _mm256_set1_pd (1.0e-9);
    bool mayWrap = false;
    for (int q = 0; q < 3; ++q)
    {
        const __m256d rise = _mm256_mul_pd (steps, _mm256_max_pd (_mm256_loadu_pd (increment + 4 * q), _mm256_setzero_pd()));
        const __m256d reach = _mm256_add_pd (_mm256_add_pd (_mm256_loadu_pd (phase + 4 * q), rise), margin);
        mayWrap = mayWrap || _mm256_movemask_pd (_mm256_cmp_pd (reach, wrap, _CMP_LT_OQ)) != 0xf;
    }
    if (mayWrap)
        runMasterPhases<true> (phase, increment, wrap, master, n, wanted);
    else
        runMasterPhases<false> (phase, increment, wrap, master, n, wanted);
    leaveWideRegisters();   // the runs take a wide argument, so they leave the halves to us
}

TESK_AVX2_TARGET int mixFootagesAvx2 (const float* const* waves, const float* levels, int m, const float* noise,
                                      int stride, KeyGain key, float* out, int n) noexcept
{
    return noise != nullptr ? mixEightLanes<true> (waves, levels, m, noise, stride, key, out, n)
                            : mixEightLanes<false> (waves, levels, m, noise, stride, key, out, n);
}
} // namespace DivideDownDetail
#endif
