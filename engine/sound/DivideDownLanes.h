#pragma once

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/Xorshift.h"
#include "engine/sound/Oscillators.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_DIVIDE_DOWN_LANES 1
#else
 #define TESK_DIVIDE_DOWN_LANES 0
#endif

// Block forms of the strings' per-sample work. Each one gives the very values of its one-by-one
// loop (lanes false, or the scalar kernel), several samples, keys or phases side by side in lanes
// where the processor allows; the tests hold them together.

// The wave, master phase and footage mix forms run eight lanes with AVX2 where the processor has
// it (chosen at run time), four with SSE2. Every one gives the very same values.
namespace DivideDownDetail
{
// Worked out before main (DivideDownLanes.cpp); until then (static zero initialisation) it reads
// scalar, which is safe.
extern const LaneKernel fastestKernel;
} // namespace DivideDownDetail

// The fastest kernel this processor runs.
inline LaneKernel fastestStringsLaneKernel() noexcept
{
    return DivideDownDetail::fastestKernel;
}

// Whether this processor runs the kernel; one it does not run is taken as the fastest it does.
inline bool stringsLaneKernelAvailable (LaneKernel kernel) noexcept
{
    return laneKernelRuns (kernel, DivideDownDetail::fastestKernel);
}

#if TESK_DIVIDE_DOWN_LANES && TESK_AVX2_KERNELS
 #define TESK_DIVIDE_DOWN_AVX2 1
#else
 #define TESK_DIVIDE_DOWN_AVX2 0
#endif

// What becomes of a key's mixed footages: each sample times the key's envelope (gain[i], or the
// held level where gain is null), then added into the output (add) or written there.
struct KeyGain
{
    const float* gain = nullptr;
    float level = 1.0f;
    bool add = false;
};

#if TESK_DIVIDE_DOWN_AVX2
// The eight-lane forms (DivideDownLanes.cpp), run only where the processor has AVX2. Each does
// the first samples in groups of eight and returns how many it did; the caller finishes the rest.
namespace DivideDownDetail
{
int divideDownWaveAvx2 (const double* master, double factor, float dt, bool useSaw, bool usePulse, float pulseWidth,
                        float* out, int n) noexcept;
void advanceMasterPhasesAvx2 (double* phase, const double* increment, double period, double (*master)[32], int n,
                              std::uint32_t wanted) noexcept;
void advanceFreePhasesAvx2 (double* phase, const double* step, double (*phases)[32], int n) noexcept;
int mixFootagesAvx2 (const float* const* waves, const float* levels, int m, const float* noise, int stride,
                     KeyGain key, float* out, int n) noexcept;
} // namespace DivideDownDetail
#endif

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
                            float pulseWidth, float* out, int n,
                            LaneKernel kernel = fastestStringsLaneKernel()) noexcept
{
    int i = 0;
#if TESK_DIVIDE_DOWN_AVX2
    if (kernel == LaneKernel::avx2 && stringsLaneKernelAvailable (kernel))
        i = DivideDownDetail::divideDownWaveAvx2 (master, factor, dt, useSaw, usePulse, pulseWidth, out, n);
#endif
#if TESK_DIVIDE_DOWN_LANES
    if (kernel != LaneKernel::scalar)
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

#if TESK_DIVIDE_DOWN_LANES
namespace DivideDownDetail
{
template <int footages, bool breath>
inline int mixFootageLanes (const float* const* waves, const float* levels, const float* noise, int stride,
                            KeyGain key, float* out, int i, int n) noexcept
{
    constexpr std::size_t slots = footages > 0 ? (std::size_t) footages : 1u;
    __m128 level[slots];
    const float* wave[slots];
    for (int f = 0; f < footages; ++f)
    {
        level[f] = _mm_set1_ps (levels[f]);
        wave[f] = waves[f];
    }
    const __m128 held = _mm_set1_ps (key.level);
    for (; i + 4 <= n; i += 4)
    {
        __m128 sum = _mm_setzero_ps();
        for (int f = 0; f < footages; ++f)
            sum = _mm_add_ps (sum, _mm_mul_ps (level[f], _mm_loadu_ps (wave[f] + i)));
        if (breath)
        {
            const float* from = noise + i * stride;
            sum = _mm_add_ps (sum, _mm_setr_ps (from[0], from[stride], from[2 * stride], from[3 * stride]));
        }
        const __m128 value = _mm_mul_ps (sum, key.gain != nullptr ? _mm_loadu_ps (key.gain + i) : held);
        _mm_storeu_ps (out + i, key.add ? _mm_add_ps (_mm_loadu_ps (out + i), value) : value);
    }
    return i;
}

template <bool breath>
inline int mixFootageLanes (const float* const* waves, const float* levels, int m, const float* noise, int stride,
                            KeyGain key, float* out, int i, int n) noexcept
{
    switch (m)
    {
        case 0:  return mixFootageLanes<0, breath> (waves, levels, noise, stride, key, out, i, n);
        case 1:  return mixFootageLanes<1, breath> (waves, levels, noise, stride, key, out, i, n);
        case 2:  return mixFootageLanes<2, breath> (waves, levels, noise, stride, key, out, i, n);
        default: return mixFootageLanes<3, breath> (waves, levels, noise, stride, key, out, i, n);
    }
}
} // namespace DivideDownDetail
#endif

// One key's sound: from a zero, each of its m (at most three) sounding footages' waves times its
// level in footage order, then its breath (every stride-th value of noise, or none when noise is
// null); that times the key's gain, into out[0 .. n) as the gain says. The very values of mixing
// into a buffer first and applying the envelope to it after.
inline void mixFootages (const float* const* waves, const float* levels, int m, const float* noise, int stride,
                         KeyGain key, float* out, int n, LaneKernel kernel = fastestStringsLaneKernel()) noexcept
{
    int i = 0;
#if TESK_DIVIDE_DOWN_AVX2
    if (kernel == LaneKernel::avx2 && stringsLaneKernelAvailable (kernel))
        i = DivideDownDetail::mixFootagesAvx2 (waves, levels, m, noise, stride, key, out, n);
#endif
#if TESK_DIVIDE_DOWN_LANES
    if (kernel != LaneKernel::scalar)
        i = noise != nullptr ? DivideDownDetail::mixFootageLanes<true> (waves, levels, m, noise, stride, key, out, i, n)
                             : DivideDownDetail::mixFootageLanes<false> (waves, levels, m, noise, stride, key, out, i, n);
#endif
    for (; i < n; ++i)
    {
        float sum = 0.0f;
        for (int f = 0; f < m; ++f)
            sum += levels[f] * waves[f][i];
        if (noise != nullptr)
            sum += noise[i * stride];
        const float value = sum * (key.gain != nullptr ? key.gain[i] : key.level);
        out[i] = key.add ? out[i] + value : value;
    }
}

// The twelve master phases of the note classes over n samples: each moves on by its increment
// and wraps once at period, its value after every sample into master[c] for the classes whose bits
// are set in wanted (the others' rows may be left as they were). Two classes a pair of lanes, or
// four a register, where the processor allows; a wrap is rare, so it is tested for rather than
// always taken.
inline void advanceMasterPhases (double* phase, const double* increment, double period, double (*master)[32], int n,
                                 LaneKernel kernel = fastestStringsLaneKernel(),
                                 std::uint32_t wanted = 0xfffu) noexcept
{
    constexpr int classes = 12;
#if TESK_DIVIDE_DOWN_AVX2
    if (kernel == LaneKernel::avx2 && stringsLaneKernelAvailable (kernel))
        return DivideDownDetail::advanceMasterPhasesAvx2 (phase, increment, period, master, n, wanted);
#endif
#if TESK_DIVIDE_DOWN_LANES
    if (kernel != LaneKernel::scalar)
    {
        constexpr int pairs = classes / 2;
        const __m128d wrap = _mm_set1_pd (period);
        __m128d p[pairs], step[pairs];
        for (int q = 0; q < pairs; ++q)
        {
            p[q] = _mm_loadu_pd (phase + 2 * q);
            step[q] = _mm_loadu_pd (increment + 2 * q);
        }
        for (int i = 0; i < n; ++i)
        {
            __m128d over = _mm_setzero_pd();
            for (int q = 0; q < pairs; ++q)
            {
                p[q] = _mm_add_pd (p[q], step[q]);
                over = _mm_or_pd (over, _mm_cmpge_pd (p[q], wrap));
            }
            if (_mm_movemask_pd (over) != 0)
                for (int q = 0; q < pairs; ++q)
                    p[q] = _mm_sub_pd (p[q], _mm_and_pd (_mm_cmpge_pd (p[q], wrap), wrap));
            for (int q = 0; q < pairs; ++q)
            {
                _mm_storel_pd (&master[2 * q][i], p[q]);
                _mm_storeh_pd (&master[2 * q + 1][i], p[q]);
            }
        }
        for (int q = 0; q < pairs; ++q)
            _mm_storeu_pd (phase + 2 * q, p[q]);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < classes; ++c)
        {
            const double next = phase[c] + increment[c];
            phase[c] = next >= period ? next - period : next;
            master[c][i] = phase[c];
        }
}

// Twelve free-running phases over n samples: each moves on by its step and is kept in [0, 1), its
// value after every sample into phases[l][i]. Four a register where the processor has AVX2, with
// the wraps taken without a branch (they come too often and too irregularly to guess).
inline void advanceFreePhases (double* phase, const double* step, double (*phases)[32], int n,
                               LaneKernel kernel = fastestStringsLaneKernel()) noexcept
{
#if TESK_DIVIDE_DOWN_AVX2
    if (kernel == LaneKernel::avx2 && stringsLaneKernelAvailable (kernel))
        return DivideDownDetail::advanceFreePhasesAvx2 (phase, step, phases, n);
#else
    (void) kernel;
#endif
    for (int l = 0; l < 12; ++l)
    {
        double p = phase[l];
        for (int i = 0; i < n; ++i)
        {
            p += step[l];
            if (p >= 1.0)
                p -= 1.0;
            if (p >= 1.0)
                p -= std::floor (p);
            phases[l][i] = p;
        }
        phase[l] = p;
    }
}

// The engine's xorshift32 step, and the same four steps at once: the step is linear over the bits
// of the state, so four of them are the exclusive or of what they make of each byte alone, looked
// up in four tables. The lookup shortens the chain from draw to draw that limits a run of draws.
namespace XorshiftDetail
{
constexpr std::uint32_t step (std::uint32_t x) noexcept
{
    return xorshiftStep (x);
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
    using XorshiftDetail::stepFour;
    constexpr float toUnit = 2.0f / 4294967296.0f;
    std::uint32_t x = state;
    int i = 0;
#if TESK_DIVIDE_DOWN_LANES
    if (lanes && fourLanesRun())
    {
        // A draw as float is its upper and lower halves, each exact, summed with one rounding:
        // the very rounding of the draw's own conversion.
        const __m128i lowMask = _mm_set1_epi32 (0xffff);
        const __m128 half = _mm_set1_ps (65536.0f);
        const __m128 unit = _mm_set1_ps (toUnit);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 gain = _mm_set1_ps (scale);
        auto store = [&] (float* to, __m128i draws)
        {
            const __m128 high = _mm_cvtepi32_ps (_mm_srli_epi32 (draws, 16));
            const __m128 low = _mm_cvtepi32_ps (_mm_and_si128 (draws, lowMask));
            const __m128 value = _mm_add_ps (_mm_mul_ps (high, half), low);
            _mm_storeu_ps (to, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (value, unit), one), gain));
        };
        auto stepLanes = [] (__m128i v)
        {
            v = _mm_xor_si128 (v, _mm_slli_epi32 (v, 13));
            v = _mm_xor_si128 (v, _mm_srli_epi32 (v, 17));
            return _mm_xor_si128 (v, _mm_slli_epi32 (v, 5));
        };
        // Sixteen draws: every fourth from the tables, the three between each pair from lanes
        // that each take one step at a time, turned back into draw order.
        for (; i + 16 <= count; i += 16)
        {
            const std::uint32_t x4 = stepFour (x), x8 = stepFour (x4), x12 = stepFour (x8), x16 = stepFour (x12);
            const __m128i from = _mm_setr_epi32 ((int) x, (int) x4, (int) x8, (int) x12);
            const __m128i fourth = _mm_setr_epi32 ((int) x4, (int) x8, (int) x12, (int) x16);
            const __m128i first = stepLanes (from);
            const __m128i second = stepLanes (first);
            const __m128i third = stepLanes (second);
            const __m128i lo01 = _mm_unpacklo_epi32 (first, second);    // 1 2 5 6
            const __m128i hi01 = _mm_unpackhi_epi32 (first, second);    // 9 10 13 14
            const __m128i lo23 = _mm_unpacklo_epi32 (third, fourth);    // 3 4 7 8
            const __m128i hi23 = _mm_unpackhi_epi32 (third, fourth);    // 11 12 15 16
            store (out + i, _mm_unpacklo_epi64 (lo01, lo23));
            store (out + i + 4, _mm_unpackhi_epi64 (lo01, lo23));
            store (out + i + 8, _mm_unpacklo_epi64 (hi01, hi23));
            store (out + i + 12, _mm_unpackhi_epi64 (hi01, hi23));
            x = x16;
        }
        for (; i + 4 <= count; i += 4)
        {
            const std::uint32_t a = step (x), b = step (a), c = step (b);
            x = stepFour (x);
            store (out + i, _mm_setr_epi32 ((int) a, (int) b, (int) c, (int) x));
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

#if TESK_DIVIDE_DOWN_LANES
namespace DivideDownDetail
{
constexpr int envelopeLanes = 16;

// n > 0 ticks of up to sixteen envelopes side by side in four groups of lanes (so that the groups'
// chains overlap); unused lanes stay still. With perSample, every tick's value of envelope j goes
// to perSample[j][i]; without, the run stops once no envelope moves any more, as advance() does.
inline void runEnvelopeLanes (Envelope* const* e, int count, int n, float (*perSample)[32]) noexcept
{
    constexpr int groups = envelopeLanes / 4;
    alignas (16) float value[envelopeLanes] {}, sustain[envelopeLanes] {}, attackIncrement[envelopeLanes] {},
        decayCoefficient[envelopeLanes] {}, releaseCoefficient[envelopeLanes] {};
    alignas (16) std::int32_t state[envelopeLanes] {};
    for (int j = 0; j < count; ++j)
    {
        state[j] = e[j]->state;
        value[j] = e[j]->value;
        sustain[j] = e[j]->sustain;
        attackIncrement[j] = e[j]->attackIncrement;
        decayCoefficient[j] = e[j]->decayCoefficient;
        releaseCoefficient[j] = e[j]->releaseCoefficient;
    }
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 settled = _mm_set1_ps (1.0e-4f);
    const __m128 silent = _mm_set1_ps (1.0e-5f);
    auto select = [] (__m128 mask, __m128 a, __m128 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
    auto isState = [&] (int g, Envelope::State s)
    {
        const __m128i states = _mm_load_si128 (reinterpret_cast<const __m128i*> (state + 4 * g));
        return _mm_castsi128_ps (_mm_cmpeq_epi32 (states, _mm_set1_epi32 (s)));
    };
    __m128 v[groups], target[groups], attack[groups], decay[groups], release[groups];
    __m128 inAttack[groups], inDecay[groups], inSustain[groups], inRelease[groups];
    __m128 moving = _mm_setzero_ps();   // lanes in their attack, decay or release
    for (int g = 0; g < groups; ++g)
    {
        target[g] = _mm_load_ps (sustain + 4 * g);
        attack[g] = _mm_load_ps (attackIncrement + 4 * g);
        decay[g] = _mm_load_ps (decayCoefficient + 4 * g);
        release[g] = _mm_load_ps (releaseCoefficient + 4 * g);
        inAttack[g] = isState (g, Envelope::attack);
        inDecay[g] = isState (g, Envelope::decay);
        inSustain[g] = isState (g, Envelope::sustaining);
        inRelease[g] = isState (g, Envelope::releasing);
        // A held sustain takes its level at the first tick and keeps it.
        v[g] = select (inSustain[g], target[g], _mm_load_ps (value + 4 * g));
        moving = _mm_or_ps (moving, _mm_or_ps (_mm_or_ps (inAttack[g], inDecay[g]), inRelease[g]));
    }
    for (int i = 0; i < n && (perSample != nullptr || _mm_movemask_ps (moving) != 0); ++i)
    {
        moving = _mm_setzero_ps();
        for (int g = 0; g < groups; ++g)
        {
            // Each lane takes the step of its state; at most one state changes per tick.
            const __m128 attacked = _mm_add_ps (v[g], attack[g]);
            const __m128 topped = _mm_and_ps (inAttack[g], _mm_cmpge_ps (attacked, one));
            const __m128 decayed = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (v[g], target[g]), decay[g]), target[g]);
            const __m128 reached = _mm_and_ps (inDecay[g], _mm_cmplt_ps (_mm_and_ps (_mm_sub_ps (decayed, target[g]), magnitude), settled));
            const __m128 released = _mm_mul_ps (v[g], release[g]);
            const __m128 faded = _mm_and_ps (inRelease[g], _mm_cmplt_ps (released, silent));
            __m128 next = v[g];
            next = select (inAttack[g], select (topped, one, attacked), next);
            next = select (inDecay[g], select (reached, target[g], decayed), next);
            next = select (inRelease[g], _mm_andnot_ps (faded, released), next);   // silence is exactly 0
            v[g] = next;
            inAttack[g] = _mm_andnot_ps (topped, inAttack[g]);
            inDecay[g] = _mm_or_ps (_mm_andnot_ps (reached, inDecay[g]), topped);
            inSustain[g] = _mm_or_ps (inSustain[g], reached);
            inRelease[g] = _mm_andnot_ps (faded, inRelease[g]);
            moving = _mm_or_ps (moving, _mm_or_ps (_mm_or_ps (inAttack[g], inDecay[g]), inRelease[g]));
            if (perSample != nullptr)
                _mm_store_ps (value + 4 * g, next);
        }
        if (perSample != nullptr)
            for (int j = 0; j < count; ++j)
                perSample[j][i] = value[j];
    }
    alignas (16) std::int32_t attacking[envelopeLanes], decaying[envelopeLanes], holding[envelopeLanes],
        releasing[envelopeLanes];
    for (int g = 0; g < groups; ++g)
    {
        _mm_store_ps (value + 4 * g, v[g]);
        _mm_store_si128 (reinterpret_cast<__m128i*> (attacking + 4 * g), _mm_castps_si128 (inAttack[g]));
        _mm_store_si128 (reinterpret_cast<__m128i*> (decaying + 4 * g), _mm_castps_si128 (inDecay[g]));
        _mm_store_si128 (reinterpret_cast<__m128i*> (holding + 4 * g), _mm_castps_si128 (inSustain[g]));
        _mm_store_si128 (reinterpret_cast<__m128i*> (releasing + 4 * g), _mm_castps_si128 (inRelease[g]));
    }
    for (int j = 0; j < count; ++j)
    {
        e[j]->state = attacking[j] != 0 ? Envelope::attack
                    : decaying[j] != 0 ? Envelope::decay
                    : holding[j] != 0 ? Envelope::sustaining
                    : releasing[j] != 0 ? Envelope::releasing : Envelope::idle;
        e[j]->value = value[j];
    }
}
} // namespace DivideDownDetail
#endif

namespace DivideDownDetail
{
// Runs count envelopes sixteen at a time through runEnvelopeLanes.
inline void runEnvelopesInLanes (Envelope* const* envelopes, int count, int n, float (*perSample)[32]) noexcept
{
#if TESK_DIVIDE_DOWN_LANES
    for (int k = 0; k < count; k += envelopeLanes)
        runEnvelopeLanes (envelopes + k, count - k < envelopeLanes ? count - k : envelopeLanes, n,
                          perSample != nullptr ? perSample + k : nullptr);
#else
    (void) envelopes, (void) count, (void) n, (void) perSample;
#endif
}
} // namespace DivideDownDetail

// Envelope::advance (n) of count envelopes, the value each reaches into values[k]; sixteen side by
// side where the processor allows.
inline void advanceEnvelopes (Envelope* const* envelopes, int count, int n, float* values, bool lanes = true) noexcept
{
    if (lanes && TESK_DIVIDE_DOWN_LANES && fourLanesRun() && n > 0)
    {
        DivideDownDetail::runEnvelopesInLanes (envelopes, count, n, nullptr);
        for (int k = 0; k < count; ++k)
            values[k] = envelopes[k]->value;
        return;
    }
    for (int k = 0; k < count; ++k)
        values[k] = envelopes[k]->advance (n);
}

// n ticks (1 <= n <= 32) of count envelopes, the value of envelope k after tick i into
// perSample[k][i], as Envelope::tick() gives them; sixteen side by side where the processor allows.
inline void tickEnvelopes (Envelope* const* envelopes, int count, int n, float (*perSample)[32], bool lanes = true) noexcept
{
    if (lanes && TESK_DIVIDE_DOWN_LANES && fourLanesRun() && n > 0)
    {
        DivideDownDetail::runEnvelopesInLanes (envelopes, count, n, perSample);
        return;
    }
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < n; ++i)
            perSample[k][i] = envelopes[k]->tick();
}
