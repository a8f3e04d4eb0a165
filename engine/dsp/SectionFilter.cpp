/*
 * Turns filter settings into state-variable coefficients, and saturates and filters blocks of
 * samples with scalar, four-lane or eight-lane code chosen at run time. The block functions take
 * the type, drive gains and coefficients from what setupSectionFilter left in each SectionFilter,
 * and only advance the stages' state. Each public call settles on a kernel and hands over to a
 * thin entry point, which instantiates the templates of SectionFilterLanes.h over Sse2 or Avx2.
 * Those two structs offer the same static operations, so an operation the templates need has to
 * exist in both. Mixed types, single lanes and overlong blocks go through each filter's own
 * filterBlock instead.
 */
#include "engine/dsp/SectionFilter.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/ExactCompare.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_FILTER_LANES 1
#else
 #define TESK_FILTER_LANES 0
#endif

// Eight lanes on processors with AVX2, chosen at run time. The wide code is written with the
// compilers' generic vectors, in a region of the file built for AVX2 and entered only through its
// two entry points.
#if TESK_FILTER_LANES && TESK_AVX2_KERNELS && defined(__has_builtin)
 #if __has_builtin(__builtin_shufflevector) && __has_builtin(__builtin_convertvector)
  #define TESK_FILTER_AVX2 1
 #endif
#endif
#ifndef TESK_FILTER_AVX2
 // Set to 0 rather than left undefined, because fastestKernel also reads it as an ordinary
 // expression.
 #define TESK_FILTER_AVX2 0
#endif

void setupSectionFilter (SectionFilter& filter, int type, float cutoffHz, float resonance, float drive,
                         float sampleRate) noexcept
{
    const SectionFilter::Inputs inputs { type, cutoffHz, resonance, drive, sampleRate };
    // The early return trusts that the coefficients still belong to these inputs. Code that writes
    // them by any other route must also put inputs.type back to -1, or the next setup with the
    // same values leaves them as they are.
    const auto& last = filter.inputs;
    if (inputs.type == last.type && exactlyEqual (inputs.cutoff, last.cutoff) && exactlyEqual (inputs.resonance, last.resonance)
        && exactlyEqual (inputs.drive, last.drive) && exactlyEqual (inputs.sampleRate, last.sampleRate))
        return;
    filter.inputs = inputs;

    filter.type = type;
    filter.drive = drive;
    // Saturation multiplies by the gain and divides by its root, so small signals rise by the root
    // while the ceiling falls by it. A drive of 0.5 gives gain 4 and root 2: quiet input doubles,
    // loud input levels off at 0.5.
    filter.driveGain = 1.0f + 6.0f * drive;
    filter.driveRoot = std::sqrt (filter.driveGain);

    // Resonance 0, 0.5 and 1 give a Q of 0.5, 6.5 and 24.5. For LP24 the last becomes about 4.45
    // per stage, roughly 19.8 for the two multiplied.
    const float q = resonance * resonance * 24.0f + 0.5f;
    // Two stages in series: a lower Q per stage keeps the combined peak in line with one stage.
    const float stageQ = (type == filterLp24) ? 0.9f * std::sqrt (q) : q;

    // Written so that a NaN cutoff lands on the upper limit rather than passing through.
    const float upper = 0.45f * sampleRate;
    const float limited = cutoffHz < upper ? cutoffHz : upper;
    // The upper limit, 21600 Hz at a 48000 Hz rate, keeps the tangent's argument below a quarter
    // turn, where it would run off to infinity. The 10 Hz floor is applied last, so it wins should
    // the two limits ever cross.
    const float fc = std::max (10.0f, limited);
    // For 1000 Hz at 48000 Hz this is tan (0.0654), about 0.0655.
    const float g = std::tan (3.14159265358979f * fc / sampleRate);
    // q is at least 0.5 for any real resonance, so the 0.3 floor only acts on a NaN: std::max
    // returns its first argument when the comparison fails, so the order of the arguments matters.
    const float k = 1.0f / std::max (0.3f, stageQ);

    setSvfCoefficients (filter.stage1, g, k);
    // The type is among the compared inputs, so a switch to LP24 always gets here and stage2 never
    // runs on coefficients from an earlier cutoff.
    if (type == filterLp24)
        setSvfCoefficients (filter.stage2, g, k);
}


namespace
{
#if defined(__GNUC__) || defined(__clang__)
 #define TESK_LANE_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
 #define TESK_LANE_INLINE __forceinline
#else
 #define TESK_LANE_INLINE inline
#endif

// Sizes the stack buffers of the lane templates. It has to stay a multiple of both lane widths:
// saturateLanes cuts longer blocks into pieces of this size, and only the final piece may leave
// samples for the scalar tail.
constexpr int maxLaneSamples = 64;

// Used for whole blocks by the scalar kernel and for the samples left over after the last full
// vector.
float saturateOne (float x, float gain, float root) noexcept
{
    return fastTanh (gain * x) / root;
}

#if TESK_FILTER_LANES
// Four float lanes, and pairs of double lanes for the saturation's fit.
struct Sse2
{
    // The templates accept 4 or 8 only: the eight-float stage records are split into squares of
    // this width, and FilterLanes::width must hold two or four vectors.
    static constexpr int width = 4;
    using F = __m128;
    using D = __m128d;

    // Unaligned access, since sample pointers may start anywhere, as the stage records read from
    // their second or third float do.
    static TESK_LANE_INLINE F load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static TESK_LANE_INLINE void store (float* p, F v) noexcept { _mm_storeu_ps (p, v); }
    static TESK_LANE_INLINE F set (float v) noexcept { return _mm_set1_ps (v); }
    static TESK_LANE_INLINE F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static TESK_LANE_INLINE F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static TESK_LANE_INLINE F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static TESK_LANE_INLINE F div (F a, F b) noexcept { return _mm_div_ps (a, b); }

    // |x|, m with the sign of x, a mask, and a where the mask is set, else b.
    static TESK_LANE_INLINE F magnitude (F x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
    // m must have its sign bit clear, because the sign is merged in with an OR: m = 1 and x = -3
    // give -1.
    static TESK_LANE_INLINE F withSignOf (F m, F x) noexcept { return _mm_or_ps (_mm_and_ps (_mm_set1_ps (-0.0f), x), m); }
    static TESK_LANE_INLINE F atLeast (F a, F b) noexcept { return _mm_cmpge_ps (a, b); }
    static TESK_LANE_INLINE F select (F mask, F a, F b) noexcept
    {
        // A bitwise blend, so each mask lane must be all ones or all zeros, as atLeast produces.
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    // The lower and upper halves widened, and two halves narrowed back (rounded to nearest).
    static TESK_LANE_INLINE D lower (F v) noexcept { return _mm_cvtps_pd (v); }
    // The conversion reads only the two low lanes, so lanes 2 and 3 are moved down first.
    static TESK_LANE_INLINE D upper (F v) noexcept { return _mm_cvtps_pd (_mm_movehl_ps (v, v)); }
    static TESK_LANE_INLINE F join (D lo, D hi) noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi)); }
    static TESK_LANE_INLINE D setDouble (double v) noexcept { return _mm_set1_pd (v); }
    static TESK_LANE_INLINE D add (D a, D b) noexcept { return _mm_add_pd (a, b); }
    static TESK_LANE_INLINE D mul (D a, D b) noexcept { return _mm_mul_pd (a, b); }
    static TESK_LANE_INLINE D div (D a, D b) noexcept { return _mm_div_pd (a, b); }

    // dst[c][r] = src[r][c] for a square of width rows.
    static TESK_LANE_INLINE void transpose (const float* const* src, float* const* dst) noexcept
    {
        // Every row is loaded before the first store. Several dst pointers may be the same spare
        // row, in which case the last store stands.
        F r0 = load (src[0]), r1 = load (src[1]), r2 = load (src[2]), r3 = load (src[3]);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        store (dst[0], r0);
        store (dst[1], r1);
        store (dst[2], r2);
        store (dst[3], r3);
    }
};
#endif

#if TESK_FILTER_LANES
namespace FourLanes
{
#include "engine/dsp/SectionFilterLanes.h"
} // namespace FourLanes

void saturateSse2 (float* x, int n, float gain, float root) noexcept
{
    FourLanes::saturateLanes<Sse2> (x, n, gain, root);
}

// The lanes must share one type and n must lie in 1 .. maxLaneSamples. filterChunk takes the type
// from its first filter, and runStages always runs a last sample, so n = 0 would reach before the
// rows.
void filterLanesSse2 (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    FourLanes::filterLanes<Sse2> (filters, samples, lanes, n);
}
#endif

#if TESK_FILTER_AVX2
// Everything from here to the entry points is built for AVX2: the lane type, and the filter's
// lane templates again over it, so that none of their steps, inlined or not, runs as narrow code.
 #if defined(__clang__)
  #pragma clang attribute push (__attribute__ ((target ("avx2"))), apply_to = function)
 #else
  #pragma GCC push_options
  #pragma GCC target ("avx2")
 #endif
// Eight float lanes and four double lanes in generic vectors.
struct Avx2
{
    static constexpr int width = 8;
    typedef float F __attribute__ ((vector_size (32)));
    typedef double D __attribute__ ((vector_size (32)));
    typedef float Half __attribute__ ((vector_size (16)));

    static TESK_LANE_INLINE F load (const float* p) noexcept
    {
        // Copied rather than dereferenced as an F, which would promise the compiler 32-byte
        // alignment.
        F v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    static TESK_LANE_INLINE void store (float* p, F v) noexcept { std::memcpy (p, &v, sizeof v); }
    static TESK_LANE_INLINE F set (float v) noexcept { return F {} + v; }
    static TESK_LANE_INLINE F add (F a, F b) noexcept { return a + b; }
    static TESK_LANE_INLINE F sub (F a, F b) noexcept { return a - b; }
    static TESK_LANE_INLINE F mul (F a, F b) noexcept { return a * b; }
    static TESK_LANE_INLINE F div (F a, F b) noexcept { return a / b; }

    // Casts between F and Bits reinterpret the bits and convert no values, so the sign bit can be
    // masked directly.
    typedef int Bits __attribute__ ((vector_size (32)));

    static TESK_LANE_INLINE F magnitude (F x) noexcept { return (F) ((Bits) x & 0x7fffffff); }
    static TESK_LANE_INLINE F withSignOf (F m, F x) noexcept { return (F) (((Bits) x & (int) 0x80000000u) | (Bits) m); }
    // The comparison yields a vector of integers, not an F, hence the deduced return type and the
    // templated mask in select, whose ?: chooses lane by lane.
    static TESK_LANE_INLINE auto atLeast (F a, F b) noexcept { return a >= b; }
    template <typename Mask>
    static TESK_LANE_INLINE F select (Mask mask, F a, F b) noexcept { return mask ? a : b; }

    static TESK_LANE_INLINE D lower (F v) noexcept
    {
        return __builtin_convertvector (__builtin_shufflevector (v, v, 0, 1, 2, 3), D);
    }
    static TESK_LANE_INLINE D upper (F v) noexcept
    {
        return __builtin_convertvector (__builtin_shufflevector (v, v, 4, 5, 6, 7), D);
    }
    static TESK_LANE_INLINE F join (D lo, D hi) noexcept
    {
        const Half l = __builtin_convertvector (lo, Half), h = __builtin_convertvector (hi, Half);
        return __builtin_shufflevector (l, h, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    static TESK_LANE_INLINE D setDouble (double v) noexcept { return D {} + v; }
    static TESK_LANE_INLINE D add (D a, D b) noexcept { return a + b; }
    static TESK_LANE_INLINE D mul (D a, D b) noexcept { return a * b; }
    static TESK_LANE_INLINE D div (D a, D b) noexcept { return a / b; }

    static TESK_LANE_INLINE void transpose (const float* const* src, float* const* dst) noexcept
    {
        // Three rounds of shuffles, gathering 2, 4 and then 8 rows of each column. As in Sse2, all
        // loads come before the stores.
        F r[8], t[8], s[8];
        for (int i = 0; i < 8; ++i)
            r[i] = load (src[i]);
        for (int i = 0; i < 8; i += 2)
        {
            // Interleaves neighbouring rows within each half: t[0] holds columns 0, 1, 4 and 5 of
            // rows 0 and 1, and t[1] holds columns 2, 3, 6 and 7.
            t[i] = __builtin_shufflevector (r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector (r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4)
            for (int j = 0; j < 2; ++j)
            {
                // Joins pairs into fours: s[0] is column 0 of rows 0 to 3, then column 4 of the
                // same rows, and s[4] is the same for rows 4 to 7.
                s[i + 2 * j] = __builtin_shufflevector (t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                s[i + 2 * j + 1] = __builtin_shufflevector (t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        for (int j = 0; j < 4; ++j)
        {
            // The lower halves of s[0] and s[4] make column 0, their upper halves column 4.
            store (dst[j], __builtin_shufflevector (s[j], s[j + 4], 0, 1, 2, 3, 8, 9, 10, 11));
            store (dst[j + 4], __builtin_shufflevector (s[j], s[j + 4], 4, 5, 6, 7, 12, 13, 14, 15));
        }
    }
};

namespace EightLanes
{
#include "engine/dsp/SectionFilterLanes.h"
} // namespace EightLanes

// Reached only once the kernel check has passed: on a processor without AVX2 these instructions
// would stop the program.
TESK_AVX2_TARGET void saturateAvx2 (float* x, int n, float gain, float root) noexcept
{
    EightLanes::saturateLanes<Avx2> (x, n, gain, root);
}

// Needs the same as filterLanesSse2: one shared type and n in 1 .. maxLaneSamples.
TESK_AVX2_TARGET void filterLanesAvx2 (SectionFilter* const* filters, float* const* samples, int lanes,
                                       int n) noexcept
{
    EightLanes::filterLanes<Avx2> (filters, samples, lanes, n);
}
 #if defined(__clang__)
  #pragma clang attribute pop
 #else
  #pragma GCC pop_options
 #endif
#endif

// Worked out before main; until then (static zero initialisation) it reads scalar, which is safe.
const LaneKernel fastestKernel = widestLaneKernel (TESK_FILTER_LANES != 0, TESK_FILTER_AVX2 != 0);
} // namespace

bool filterLaneKernelAvailable (LaneKernel kernel) noexcept
{
    return laneKernelRuns (kernel, fastestKernel);
}

void saturateBlock (float* x, int n, float gain, float root) noexcept
{
    saturateBlock (fastestKernel, x, n, gain, root);
}

void saturateBlock (LaneKernel kernel, float* x, int n, float gain, float root) noexcept
{
    // A kernel that cannot run here drops straight to scalar, not to the next narrower one; asking
    // for AVX2 where only SSE2 runs takes the plain loop.
    if (! filterLaneKernelAvailable (kernel))
        kernel = LaneKernel::scalar;
#if TESK_FILTER_AVX2
    if (kernel == LaneKernel::avx2)
        return saturateAvx2 (x, n, gain, root);
#endif
#if TESK_FILTER_LANES
    if (kernel == LaneKernel::sse2)
        return saturateSse2 (x, n, gain, root);
#endif
    for (int i = 0; i < n; ++i)
        x[i] = saturateOne (x[i], gain, root);
}

void processFilterLanes (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    processFilterLanes (fastestKernel, filters, samples, lanes, n);
}

void processFilterLanes (LaneKernel kernel, SectionFilter* const* filters, float* const* samples, int lanes,
                         int n) noexcept
{
    // With no lanes this is false at once, so filters[0] is not read. A block of 65 samples also
    // fails and takes the loop at the end, which has no length limit.
    bool alike = lanes >= 2 && n > 0 && n <= maxLaneSamples;
    for (int l = 1; l < lanes && alike; ++l)
        alike = filters[l]->type == filters[0]->type;
    if (! filterLaneKernelAvailable (kernel))
        kernel = LaneKernel::scalar;

#if TESK_FILTER_AVX2
    if (alike && kernel == LaneKernel::avx2)
        return filterLanesAvx2 (filters, samples, lanes, n);
#endif
#if TESK_FILTER_LANES
    if (alike && kernel == LaneKernel::sse2)
        return filterLanesSse2 (filters, samples, lanes, n);
#endif
    // Filters of different types still get the chosen kernel for their saturation; only their
    // stages run sample by sample.
    for (int l = 0; l < lanes; ++l)
    {
        SectionFilter& filter = *filters[l];
        // Done here rather than through processBlock, which would saturate on the fastest kernel
        // instead of the one asked for. Saturation has to come before the stages, as in process().
        if (filter.drives())
            saturateBlock (kernel, samples[l], n, filter.driveGain, filter.driveRoot);
        filter.filterBlock (samples[l], n);
    }
}
