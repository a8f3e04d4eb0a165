/*
 * Turns oscillator phases, measured in cycles from 0 up to 1, into audio samples.
 * runSynthOscillators carries the running state: for each sample it reads eight wavetable copies,
 * moves their phases on, and writes out the phases of oscillator 2 and the sub. Those buffers have
 * the form that renderOsc2 and renderSubSquare take to compute the waveforms. Each of the three
 * has a form that takes a kernel and one that uses the fastest kernel, and a kernel the processor
 * cannot run falls back to scalar. The lane code follows the scalar arithmetic operation by
 * operation, so a change to one form has to be made in the others. Phases and random state belong
 * to the caller and are updated through its references and pointers.
 */
#include "engine/sound/Oscillators.h"

#include "engine/sound/WavetableBank.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/LaneGather.h"
#include "engine/dsp/Xorshift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 // Set to 0 or 1 rather than left undefined, because the value is also used as an ordinary
 // expression when fastestKernel is chosen.
 #define TESK_SYNTH_LANES 1
#else
 #define TESK_SYNTH_LANES 0
#endif

// Eight lanes on processors with AVX2, chosen at run time.
#if TESK_SYNTH_LANES && TESK_AVX2_KERNELS
 #include <immintrin.h>
 #define TESK_SYNTH_AVX2 1
#else
 #define TESK_SYNTH_AVX2 0
#endif

namespace
{
constexpr float twoPi = 6.28318530717958647692f;

// cos x: the nearest quarter turn taken off in three parts (the first two exact for these
// arguments), then the sine or cosine polynomial of what is left, within +-pi/4. Every step is a
// plain float operation, so the four-lane form below gives the very same values.
constexpr float twoOverPi = 0.636619772367581343f;
// 1.5703125 is 201/128, so its product with a small whole number of quarter turns fits a float
// without rounding. The largest argument here is 16 cycles, from the resonant shapes, which is 64
// quarter turns.
constexpr float quarterTurn1 = 1.5703125f;
constexpr float quarterTurn2 = 4.837512969970703125e-4f;
constexpr float quarterTurn3 = 7.54978995489188216e-8f;
constexpr float sin1 = -1.6666654611e-1f, sin2 = 8.3321608736e-3f, sin3 = -1.9515295891e-4f;
constexpr float cos1 = 4.166664568298827e-2f, cos2 = -1.388731625493765e-3f, cos3 = 2.443315711809948e-5f;

inline float cosine (float x) noexcept
{
    // nearbyint follows the current rounding mode, as the float-to-integer conversion in
    // cosineLanes does, so both forms pick the same quarter turn even for an argument halfway
    // between two.
    const float quadrant = std::nearbyint (x * twoOverPi);
    // The parts come off from largest to smallest, and the brackets matter: adding the three
    // constants together first would round them back to one float and lose the precision the split
    // provides.
    const float r = ((x - quadrant * quarterTurn1) - quadrant * quarterTurn2) - quadrant * quarterTurn3;
    const float z = r * r;
    const float sine = ((sin3 * z + sin2) * z + sin1) * z * r + r;
    const float cos = ((cos3 * z + cos2) * z + cos1) * z * z - 0.5f * z + 1.0f;
    const int q = (int) quadrant;
    const float v = (q & 1) != 0 ? sine : cos;
    // q modulo 4 picks polynomial and sign: 0 gives cos r, 1 gives -sin r, 2 gives -cos r and 3
    // gives sin r. For q = 1, the odd bit selects the sine and (1 + 1) & 2 is set, so it is
    // negated; for q = 3, 4 & 2 is 0 and the sine stays as it is.
    return ((q + 1) & 2) != 0 ? -v : v;
}

// The phase-distortion carrier: a cosine that starts at its trough, so every shape starts at -1.
inline float pdCosine (float p) noexcept
{
    return -cosine (twoPi * p);
}

// The knee moves from mid-cycle (a plain cosine) towards the start as the amount rises.
inline float pdSawPhase (float b, float d) noexcept
{
    // Two straight lines that meet at phase 0.5 when b reaches d. With d = 0.5 the result is b
    // itself; with d = 0.01 half of the carrier passes in the first hundredth of the cycle and the
    // other half takes the rest. d must lie strictly between 0 and 1, or one of the divisions is
    // by zero.
    return b < d ? b * 0.5f / d : (b - d) * 0.5f / (1.0f - d) + 0.5f;
}

inline float pdSaw (float b, float c) noexcept
{
    return pdCosine (pdSawPhase (b, 0.5f - 0.49f * c));
}

inline float pdPulse (float b, float c) noexcept
{
    // The whole carrier is squeezed into the first 1 - 0.95 c of the cycle and then held at phase
    // 1, which is the trough. At c = 1 the pulse takes 5 % of the cycle and the output stays at -1
    // for the rest.
    return pdCosine (std::min (b / (1.0f - 0.95f * c), 1.0f));
}

// The resonant shapes: a cosine at 1 + 15 c times the fundamental under a falling window.
inline float pdResonance (float b, float c) noexcept
{
    // The ratio need not be a whole number, so the cosine may be cut off anywhere in its swing at
    // the end of the cycle. The windows in pdShape reach 0 at b = 1, which keeps that cut from
    // becoming a step.
    return cosine (twoPi * b * (1.0f + 15.0f * c));
}

// Scalar loop shared by the shapes. The shape is a template parameter, so each lambda gets its own
// loop and can be inlined into it.
template <typename Shape>
void renderRun (const float* phases, float* out, int n, Shape&& shape) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = shape (phases[i]);
}
} // namespace

float pdShape (int shape, float b, float c) noexcept
{
    // Runs from 0.5 at c = 0 to 0.01 at c = 1. Amounts are expected within 0 to 1: a little above
    // 1.02 the knee reaches zero and the divisions by d break down.
    const float d = 0.5f - 0.49f * c;

    switch (shape)
    {
        case 0: return pdSaw (b, c);
        case 1:
        {
            // Each half of the cycle gets its own knee: the carrier covers half a turn by the time
            // q reaches 1, then waits. At c = 1 that takes 0.01 of a cycle, so the output jumps to
            // the peak, holds, drops at mid-cycle and holds at the trough. At c = 0, d is 0.5 and
            // the carrier phase is simply b.
            const float q = (b < 0.5f ? b : b - 0.5f) / d;
            return pdCosine (0.5f * std::min (q, 1.0f) + (b < 0.5f ? 0.0f : 0.5f));
        }
        case 2: return pdPulse (b, c);
        // The bent phase is doubled and runs from 0 to 2, so the carrier makes two cycles, the
        // first one squeezed before the knee.
        case 3: return pdCosine (2.0f * pdSawPhase (b, d));
        // Saw and pulse take turns, each playing a full cycle of its own in half of the period.
        // Both begin and end at the trough, so they join without a step.
        case 4: return b < 0.5f ? pdSaw (2.0f * b, c) : pdPulse (2.0f * b - 1.0f, c);
        case 5: return -(1.0f - b) * pdResonance (b, c);
        // This window is a triangle, 0 at both ends of the cycle and 1 in the middle, so the shape
        // starts at 0 and not at -1.
        case 6: return -(1.0f - std::abs (2.0f * b - 1.0f)) * pdResonance (b, c);
        // The window stays at 1 for the first half and then falls in a line to 0; at b = 0.75 it
        // is 0.5.
        case 7: return -std::min (2.0f * (1.0f - b), 1.0f) * pdResonance (b, c);
        default: return 0.0f;
    }
}

namespace
{
// Worked out before main; until then (static zero initialisation) it reads scalar, which is safe.
const LaneKernel fastestKernel = widestLaneKernel (TESK_SYNTH_LANES != 0, TESK_SYNTH_AVX2 != 0);
} // namespace

// Tells callers whether a kernel can be asked for by name. The render functions make the same
// check themselves, so passing an unavailable kernel is allowed.
bool oscillatorKernelAvailable (LaneKernel kernel) noexcept
{
    return laneKernelRuns (kernel, fastestKernel);
}

#if TESK_SYNTH_LANES
namespace
{
inline __m128 select (__m128 mask, __m128 yes, __m128 no) noexcept
{
    // Works bit by bit, so each lane of the mask must be all ones or all zeros, as the comparison
    // instructions leave it.
    return _mm_or_ps (_mm_and_ps (mask, yes), _mm_andnot_ps (mask, no));
}

inline __m128 negate (__m128 x) noexcept
{
    // Flips the sign bit, as the scalar unary minus does. Subtracting from zero would turn +0 into
    // +0 rather than -0 and differ from the scalar form.
    return _mm_xor_ps (x, _mm_set1_ps (-0.0f));
}

// cosine() of four arguments.
inline __m128 cosineLanes (__m128 x) noexcept
{
    // Rounds to the nearest integer rather than truncating; the integer is needed for the quadrant
    // bits and its float form for the reduction.
    const __m128i q = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (twoOverPi)));
    const __m128 quadrant = _mm_cvtepi32_ps (q);
    __m128 r = _mm_sub_ps (x, _mm_mul_ps (quadrant, _mm_set1_ps (quarterTurn1)));
    r = _mm_sub_ps (r, _mm_mul_ps (quadrant, _mm_set1_ps (quarterTurn2)));
    r = _mm_sub_ps (r, _mm_mul_ps (quadrant, _mm_set1_ps (quarterTurn3)));
    const __m128 z = _mm_mul_ps (r, r);
    __m128 sine = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (sin3), z), _mm_set1_ps (sin2));
    sine = _mm_add_ps (_mm_mul_ps (sine, z), _mm_set1_ps (sin1));
    sine = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (sine, z), r), r);
    __m128 cos = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (cos3), z), _mm_set1_ps (cos2));
    cos = _mm_add_ps (_mm_mul_ps (cos, z), _mm_set1_ps (cos1));
    cos = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (cos, z), z), _mm_mul_ps (_mm_set1_ps (0.5f), z)), _mm_set1_ps (1.0f));
    const __m128i one = _mm_set1_epi32 (1), two = _mm_set1_epi32 (2);
    const __m128 odd = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (q, one), one));
    const __m128 flip = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_add_epi32 (q, one), two), two));
    const __m128 v = select (odd, sine, cos);
    return select (flip, negate (v), v);
}

inline __m128 pdCosineLanes (__m128 p) noexcept
{
    return negate (cosineLanes (_mm_mul_ps (_mm_set1_ps (twoPi), p)));
}

inline __m128 pdSawPhaseLanes (__m128 b, __m128 d) noexcept
{
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 rise = _mm_div_ps (_mm_mul_ps (b, half), d);
    const __m128 fall = _mm_add_ps (_mm_div_ps (_mm_mul_ps (_mm_sub_ps (b, d), half), _mm_sub_ps (_mm_set1_ps (1.0f), d)), half);
    // Both lines are worked out for all four lanes and the unwanted one is dropped, so lanes on
    // different sides of the knee can share a register.
    return select (_mm_cmplt_ps (b, d), rise, fall);
}

inline __m128 pdPulsePhaseLanes (__m128 b, __m128 c) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    return _mm_min_ps (_mm_div_ps (b, _mm_sub_ps (one, _mm_mul_ps (_mm_set1_ps (0.95f), c))), one);
}

// pdShape of four phases b at the amount c.
inline __m128 pdShapeLanes (int shape, __m128 b, float amount) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 two = _mm_set1_ps (2.0f);
    const __m128 c = _mm_set1_ps (amount);
    const __m128 d = _mm_set1_ps (0.5f - 0.49f * amount);
    const __m128 resonance = _mm_set1_ps (1.0f + 15.0f * amount);
    // Captures the phase and ratio and takes only the window, which is what separates shapes 5 to
    // 7. The multiplications keep the scalar order, 2 pi times b first and then the ratio, because
    // another order could round differently.
    const auto resonant = [&] (__m128 window)
    {
        return _mm_mul_ps (negate (window), cosineLanes (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (twoPi), b), resonance)));
    };
    switch (shape)
    {
        case 0: return pdCosineLanes (pdSawPhaseLanes (b, d));
        case 1:
        {
            const __m128 firstHalf = _mm_cmplt_ps (b, half);
            const __m128 q = _mm_div_ps (select (firstHalf, b, _mm_sub_ps (b, half)), d);
            // The and-not adds 0.5 only to lanes in the second half of the cycle, where firstHalf
            // is all zeros.
            return pdCosineLanes (_mm_add_ps (_mm_mul_ps (half, _mm_min_ps (q, one)), _mm_andnot_ps (firstHalf, half)));
        }
        case 2: return pdCosineLanes (pdPulsePhaseLanes (b, c));
        case 3: return pdCosineLanes (_mm_mul_ps (two, pdSawPhaseLanes (b, d)));
        case 4:
        {
            const __m128 b2 = _mm_mul_ps (two, b);
            // b2 runs up to 2 here, and the pulse phase below gets negative values for the first
            // half. Those lanes hold meaningless results, but the select on b < 0.5 never picks
            // them.
            const __m128 saw = pdSawPhaseLanes (b2, d);
            const __m128 pulse = pdPulsePhaseLanes (_mm_sub_ps (b2, one), c);
            return pdCosineLanes (select (_mm_cmplt_ps (b, half), saw, pulse));
        }
        case 5: return resonant (_mm_sub_ps (one, b));
        case 6:
        {
            // Clearing the sign bit gives the absolute value.
            const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            return resonant (_mm_sub_ps (one, _mm_and_ps (_mm_sub_ps (_mm_mul_ps (two, b), one), signless)));
        }
        case 7: return resonant (_mm_min_ps (_mm_mul_ps (two, _mm_sub_ps (one, b)), one));
        default: return _mm_setzero_ps();
    }
}

// polyBlepResidual of four phases; lanes far from a wrap skip the divisions.
inline __m128 polyBlepResidualLanes (__m128 t, __m128 dt, __m128 lateFrom) noexcept
{
    const __m128 early = _mm_cmplt_ps (t, dt);
    const __m128 late = _mm_cmpgt_ps (t, lateFrom);
    // With a step of 0 neither comparison holds for a phase in [0, 1), so this return also keeps a
    // stopped oscillator away from the division by dt.
    if (_mm_movemask_ps (_mm_or_ps (early, late)) == 0)
        return _mm_setzero_ps();
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 two = _mm_set1_ps (2.0f);
    // The correction reaches one step to either side of the wrap. With dt = 0.01, a phase of 0.005
    // gives u1 = 0.5 and a residual of 1 - 0.25 - 1 = -0.25, while 0.995 gives u2 = -0.5 and 0.25
    // - 1 + 1 = 0.25.
    const __m128 u1 = _mm_div_ps (t, dt);
    const __m128 r1 = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (two, u1), _mm_mul_ps (u1, u1)), one);
    const __m128 u2 = _mm_div_ps (_mm_sub_ps (t, one), dt);
    const __m128 r2 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (u2, u2), _mm_mul_ps (two, u2)), one);
    // Lanes near neither edge get 0 from the and. Where a large step makes both tests true, early
    // wins.
    return select (early, r1, _mm_and_ps (late, r2));
}

inline __m128 wrapOnceLanes (__m128 t) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    // Takes off one cycle at most, so the input must be below 2. The callers add an offset of at
    // most 0.5 to a phase below 1, given an amount within 0 to 1.
    return _mm_sub_ps (t, _mm_and_ps (_mm_cmpge_ps (t, one), one));
}

// Keeps the step and its mirror 1 - step spread over four lanes, so that they are set up once per
// block and shared by the shapes that correct their jumps.
struct BlepLanes
{
    __m128 dt, lateFrom;

    explicit BlepLanes (float step) noexcept : dt (_mm_set1_ps (step)), lateFrom (_mm_set1_ps (1.0f - step)) {}

    __m128 residual (__m128 t) const noexcept { return polyBlepResidualLanes (t, dt, lateFrom); }

    __m128 saw (__m128 t) const noexcept
    {
        // The naive ramp from -1 to 1 minus the residual. At t = 0 the ramp is -1 and the residual
        // -1, giving 0; just before the wrap it is 1 - 1 = 0, so the jump becomes a short slope
        // through zero.
        return _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), t), _mm_set1_ps (1.0f)), residual (t));
    }
};

// Four samples at a time of one shape, the scalar shape for the last n % 4.
template <typename Lanes, typename Scalar>
void renderLanes (const float* phases, float* out, int n, Lanes&& lanes, Scalar&& scalar) noexcept
{
    int i = 0;
    // Loads and stores are unaligned, so the buffers need no special alignment, and the condition
    // keeps a group from reaching past n.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, lanes (_mm_loadu_ps (phases + i)));
    for (; i < n; ++i)
        out[i] = scalar (phases[i]);
}

// Four-lane form of renderOsc2, with the same choice of shapes. Each case pairs a lane lambda with
// the scalar function that finishes the last few samples, and the two must agree or the block
// would end with a different waveform.
void renderOsc2Lanes (int shape, const float* phases, float* out, int n, float dt, float pd) noexcept
{
    const float pulseWidth = 0.45f * pd + 0.05f;
    const BlepLanes blep (dt);
    const __m128 half = _mm_set1_ps (0.5f);
    const auto scalar = [=] (float s) { return osc2Sample (shape, s, dt, pd, pulseWidth); };
    switch (shape)
    {
        case osc2Saw:
            renderLanes (phases, out, n, [&] (__m128 s) { return blep.saw (s); }, scalar);
            break;
        case osc2Pulse:
        {
            // A pulse is one saw minus a second one running ahead by the width. Away from the
            // jumps that leaves -2 width, and 2 - 2 width once the second has wrapped. At an
            // amount of 1 the width is 0.5 and the levels are -1 and 1; at 0 it is 0.05 and they
            // are -0.1 and 1.9.
            const __m128 width = _mm_set1_ps (pulseWidth);
            renderLanes (phases, out, n, [&] (__m128 s)
                         { return _mm_sub_ps (blep.saw (s), blep.saw (wrapOnceLanes (_mm_add_ps (s, width)))); }, scalar);
            break;
        }
        case osc2Triangle:
        {
            const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            // 1 - 4 |s - 0.5| goes from -1 at phase 0 to 1 at 0.5 and back. It has corners but no
            // jumps, so no residual is applied.
            renderLanes (phases, out, n, [&] (__m128 s)
                         { return _mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (4.0f), _mm_and_ps (_mm_sub_ps (s, half), signless))); },
                         scalar);
            break;
        }
        case osc2Sine:
            // The sine takes the whole block through the table reader, so it uses neither the lane
            // loop nor the scalar lambda.
            sineAtBlock (sineTable(), phases, out, n);
            break;
        case osc2SawSquare:
            renderLanes (phases, out, n, [&] (__m128 s)
                         {
                             const __m128 saw = blep.saw (s);
                             // The square is the pulse construction with a fixed width of half a
                             // cycle; it is then mixed in equal parts with the saw already at
                             // hand.
                             const __m128 square = _mm_sub_ps (saw, blep.saw (wrapOnceLanes (_mm_add_ps (s, half))));
                             return _mm_add_ps (_mm_mul_ps (half, square), _mm_mul_ps (half, saw));
                         }, scalar);
            break;
        default:
        {
            // Shape numbers beyond the range land on the nearest phase-distortion shape, so the
            // default branch still renders a waveform.
            const int pd0 = std::clamp (shape - osc2FirstPd, 0, osc2ShapeCount - 1 - osc2FirstPd);
            renderLanes (phases, out, n, [=] (__m128 s) { return pdShapeLanes (pd0, s, pd); },
                         [=] (float s) { return pdShape (pd0, s, pd); });
            break;
        }
    }
}
} // namespace
#endif

#if TESK_SYNTH_AVX2
namespace
{
TESK_AVX2_TARGET inline __m256 wrapOnceLanes (__m256 t) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    return _mm256_sub_ps (t, _mm256_and_ps (_mm256_cmp_ps (t, one, _CMP_GE_OQ), one));
}

// polyBlepResidualLanes of eight phases.
TESK_AVX2_TARGET inline __m256 polyBlepResidualLanes (__m256 t, __m256 dt, __m256 lateFrom) noexcept
{
    const __m256 early = _mm256_cmp_ps (t, dt, _CMP_LT_OQ);
    const __m256 late = _mm256_cmp_ps (t, lateFrom, _CMP_GT_OQ);
    if (_mm256_movemask_ps (_mm256_or_ps (early, late)) == 0)
        return _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 two = _mm256_set1_ps (2.0f);
    const __m256 u1 = _mm256_div_ps (t, dt);
    const __m256 r1 = _mm256_sub_ps (_mm256_sub_ps (_mm256_mul_ps (two, u1), _mm256_mul_ps (u1, u1)), one);
    const __m256 u2 = _mm256_div_ps (_mm256_sub_ps (t, one), dt);
    const __m256 r2 = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (u2, u2), _mm256_mul_ps (two, u2)), one);
    // blendv takes r1 where early is set and otherwise the late residual or 0, the same precedence
    // as the four-lane select.
    return _mm256_blendv_ps (_mm256_and_ps (late, r2), r1, early);
}

// Oscillator 2's band-limited shapes eight samples at a time, n a multiple of 8; false, having done
// nothing, for the shapes that have no eight-lane form.
TESK_AVX2_TARGET bool renderOsc2Avx2 (int shape, const float* phases, float* out, int n, float step, float pd) noexcept
{
    // The shape is checked before anything is written, so on false the caller can hand the same
    // block to the four-lane code.
    if (shape != osc2Saw && shape != osc2Pulse && shape != osc2Triangle && shape != osc2SawSquare)
        return false;
    const __m256 dt = _mm256_set1_ps (step), lateFrom = _mm256_set1_ps (1.0f - step);
    const __m256 one = _mm256_set1_ps (1.0f), two = _mm256_set1_ps (2.0f), half = _mm256_set1_ps (0.5f);
    // The saw-square always uses half a cycle and ignores the amount here; the saw and triangle
    // never read the width.
    const __m256 width = _mm256_set1_ps (shape == osc2Pulse ? 0.45f * pd + 0.05f : 0.5f);
    // There is no remainder loop: an n that is not a multiple of 8 would read and write past the
    // end. An n of 0 does nothing and still reports success.
    for (int i = 0; i < n; i += 8)
    {
        const __m256 s = _mm256_loadu_ps (phases + i);
        __m256 y;
        if (shape == osc2Triangle)
        {
            const __m256 signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
            y = _mm256_sub_ps (one, _mm256_mul_ps (_mm256_set1_ps (4.0f), _mm256_and_ps (_mm256_sub_ps (s, half), signless)));
        }
        else
        {
            const __m256 saw = _mm256_sub_ps (_mm256_sub_ps (_mm256_mul_ps (two, s), one), polyBlepResidualLanes (s, dt, lateFrom));
            y = saw;
            if (shape != osc2Saw)
            {
                // The second saw, ahead by the width. Subtracting it gives the pulse, or the
                // square that is then averaged with the first saw.
                const __m256 t = wrapOnceLanes (_mm256_add_ps (s, width));
                const __m256 later = _mm256_sub_ps (_mm256_sub_ps (_mm256_mul_ps (two, t), one), polyBlepResidualLanes (t, dt, lateFrom));
                y = _mm256_sub_ps (saw, later);
                if (shape == osc2SawSquare)
                    y = _mm256_add_ps (_mm256_mul_ps (half, y), _mm256_mul_ps (half, saw));
            }
        }
        _mm256_storeu_ps (out + i, y);
    }
    return true;
}

// The sub's square eight samples at a time, the scalar square for the last n % 8.
TESK_AVX2_TARGET void renderSubSquareAvx2 (const float* phases, float* out, int n, float step) noexcept
{
    const __m256 dt = _mm256_set1_ps (step), lateFrom = _mm256_set1_ps (1.0f - step);
    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256 one = _mm256_set1_ps (1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 t = _mm256_loadu_ps (phases + i);
        const __m256 square = _mm256_blendv_ps (_mm256_set1_ps (-1.0f), one, _mm256_cmp_ps (t, half, _CMP_LT_OQ));
        // The square has two jumps, so it needs two corrections. The upward one at phase 0 adds
        // the residual of t; the downward one at 0.5 subtracts the residual of t moved on by half
        // a cycle, which places the wrap there. At t = 0 this gives 1 - 1 - 0 = 0, the middle of
        // the jump.
        _mm256_storeu_ps (out + i, _mm256_sub_ps (_mm256_add_ps (square, polyBlepResidualLanes (t, dt, lateFrom)),
                                                  polyBlepResidualLanes (wrapOnceLanes (_mm256_add_ps (t, half)), dt, lateFrom)));
    }
    for (; i < n; ++i)
        out[i] = subSquare (phases[i], step);
}
} // namespace
#endif

void renderOsc2 (int shape, const float* phases, float* out, int n, float dt, float pd) noexcept
{
    renderOsc2 (fastestKernel, shape, phases, out, n, dt, pd);
}

void renderOsc2 (LaneKernel kernel, int shape, const float* phases, float* out, int n, float dt, float pd) noexcept
{
    // Checked before any lane code, since running instructions the processor lacks would stop the
    // program.
    if (! oscillatorKernelAvailable (kernel))
        kernel = LaneKernel::scalar;
#if TESK_SYNTH_AVX2
    // The part that fills whole groups of eight; for n = 21 it is 16, leaving 5 samples.
    const int wide = n - n % 8;
    if (kernel == LaneKernel::avx2 && renderOsc2Avx2 (shape, phases, out, wide, dt, pd))
    {
        // The rest goes through this same function as scalar, which skips both lane branches, so
        // the call goes only one level deep.
        renderOsc2 (LaneKernel::scalar, shape, phases + wide, out + wide, n - wide, dt, pd);
        return;
    }
#endif
#if TESK_SYNTH_LANES
    // Also reached with the AVX2 kernel when renderOsc2Avx2 refused the shape, so the sine and the
    // phase-distortion shapes run here over the full block.
    if (kernel != LaneKernel::scalar)
    {
        renderOsc2Lanes (shape, phases, out, n, dt, pd);
        return;
    }
#endif
    const float pulseWidth = 0.45f * pd + 0.05f;

    switch (shape)
    {
        case osc2Saw:
            // The shape is passed as a constant, so once osc2Sample is inlined its choice of shape
            // need not be made again for every sample.
            renderRun (phases, out, n, [dt] (float s) { return osc2Sample (osc2Saw, s, dt, 0.0f, 0.0f); });
            break;
        case osc2Pulse:
            renderRun (phases, out, n, [=] (float s) { return osc2Sample (osc2Pulse, s, dt, pd, pulseWidth); });
            break;
        case osc2Triangle:
            renderRun (phases, out, n, [] (float s) { return osc2Sample (osc2Triangle, s, 0.0f, 0.0f, 0.0f); });
            break;
        case osc2Sine:
            renderRun (phases, out, n, [] (float s) { return osc2Sample (osc2Sine, s, 0.0f, 0.0f, 0.0f); });
            break;
        case osc2SawSquare:
            renderRun (phases, out, n, [dt] (float s) { return osc2Sample (osc2SawSquare, s, dt, 0.0f, 0.0f); });
            break;
        default:
        {
            const int pd0 = std::clamp (shape - osc2FirstPd, 0, osc2ShapeCount - 1 - osc2FirstPd);
            renderRun (phases, out, n, [=] (float s) { return pdShape (pd0, s, pd); });
            break;
        }
    }
}

void renderSubSquare (const float* phases, float* out, int n, float dt) noexcept
{
    renderSubSquare (fastestKernel, phases, out, n, dt);
}

void renderSubSquare (LaneKernel kernel, const float* phases, float* out, int n, float dt) noexcept
{
    if (! oscillatorKernelAvailable (kernel))
        kernel = LaneKernel::scalar;
    // Finishes the last samples of the four-lane form and does the whole block when no lanes are
    // used.
    const auto scalar = [dt] (float t) { return subSquare (t, dt); };
#if TESK_SYNTH_AVX2
    if (kernel == LaneKernel::avx2)
        return renderSubSquareAvx2 (phases, out, n, dt);
#endif
#if TESK_SYNTH_LANES
    if (kernel == LaneKernel::sse2)
    {
        const BlepLanes blep (dt);
        const __m128 half = _mm_set1_ps (0.5f);
        const __m128 one = _mm_set1_ps (1.0f);
        renderLanes (phases, out, n, [&] (__m128 t)
                     {
                         const __m128 square = select (_mm_cmplt_ps (t, half), one, _mm_set1_ps (-1.0f));
                         return _mm_sub_ps (_mm_add_ps (square, blep.residual (t)), blep.residual (wrapOnceLanes (_mm_add_ps (t, half))));
                     }, scalar);
        return;
    }
#endif
    renderRun (phases, out, n, scalar);
}

namespace
{
// The new state is itself the number drawn. The state is taken by reference, so every call moves
// the sequence on by one.
inline std::uint32_t draw (std::uint32_t& state) noexcept
{
    state = xorshiftStep (state);
    return state;
}

// The scalar run of runSynthOscillators from sample `from` on.
void runSynthOscillatorsFrom (const SynthOscillatorRun& run, float* phase, float& osc2, float& sub, std::uint32_t& random,
                               int from, int n) noexcept
{
    for (int i = from; i < n; ++i)
    {
        // One draw for every sample, whatever the phases do, so the random sequence depends only
        // on the number of samples rendered.
        run.draws[i] = draw (random);
        float sum = WavetableBank::read (run.table, phase[0]);
        run.first[i] = sum;
        // Has to be worked out before the phase is overwritten, because the wrapped phase no
        // longer shows that it wrapped.
        const bool wrapped = phase[0] + run.increment[0] >= 1.0f;
        phase[0] = wrapToCycle (phase[0] + run.increment[0]);
        for (int c = 1; c < 8; ++c)
        {
            sum += WavetableBank::read (run.table, phase[c]);
            phase[c] = wrapToCycle (phase[c] + run.increment[c]);
        }
        run.osc1[i] = sum;

        // Sync restarts oscillator 2 from how far copy 0 has run into its new cycle, not from 0. A
        // phase of 0.98 with an increment of 0.05 wraps to 0.03, and a scale of 1.5 puts
        // oscillator 2 at 0.045. The product can exceed 1 with a large scale, hence the wrap.
        if (run.sync && wrapped)
            osc2 = wrapToCycle (phase[0] * run.syncScale);
        // Stored after the sync and before the increment, so a restart shows in sample i itself.
        // LaneCompanions::step keeps this same order.
        run.osc2Phases[i] = osc2;
        osc2 = wrapToCycle (osc2 + run.osc2Increment);
        run.subPhases[i] = sub;
        sub = wrapToCycle (sub + run.subIncrement);
    }
}
} // namespace

#if TESK_SYNTH_LANES
namespace
{
// Size of the table of terms on the stack: 64 rows of eight floats are 2048 bytes. Samples beyond
// it are left to the scalar loop, so long blocks still come out complete but run slower.
constexpr int maxLaneSamples = 64;

// What the lanes of runSynthOscillators carry besides oscillator 1's copies. The kernels work on a
// local copy, so that the stores of the samples cannot be taken to change it.
struct LaneCompanions
{
    // The settings and output pointers stay as the constructor set them; osc2, sub and random are
    // the state that moves with each sample.
    float osc2Increment, subIncrement, syncScale;
    bool sync;
    float* osc2Phases;
    float* subPhases;
    std::uint32_t* draws;
    float osc2, sub;
    std::uint32_t random;

    LaneCompanions (const SynthOscillatorRun& run, float osc2Phase, float subPhase, std::uint32_t randomState) noexcept
        : osc2Increment (run.osc2Increment), subIncrement (run.subIncrement), syncScale (run.syncScale), sync (run.sync),
          osc2Phases (run.osc2Phases), subPhases (run.subPhases), draws (run.draws), osc2 (osc2Phase), sub (subPhase),
          random (randomState)
    {
    }

    void drawFor (int i) noexcept { draws[i] = draw (random); }

    // Sample i's phases of oscillator 2 and the sub, after copy 0 moved on to `copy0` (having
    // wrapped or not).
    void step (int i, bool copy0Wrapped, float copy0) noexcept
    {
        // Oscillator 2 and the sub advance one sample at a time even in the lane kernels, since
        // each phase depends on the one before and sync can break in at any sample.
        if (sync && copy0Wrapped)
            osc2 = wrapToCycle (copy0 * syncScale);
        osc2Phases[i] = osc2;
        osc2 = wrapToCycle (osc2 + osc2Increment);
        subPhases[i] = sub;
        sub = wrapToCycle (sub + subIncrement);
    }

    // Sample i where a phase left its cycle: the eight phases `before` it stepped one copy at a time.
    void stepAlone (int i, const float* before, const float* increment, float* osc1Phase) noexcept
    {
        // Uses wrapToCycle as the scalar loop does, for sums that one subtraction cannot bring
        // back. The results go straight to the caller's array, so the kernel must not store its
        // registers over them afterwards.
        for (int c = 0; c < 8; ++c)
            osc1Phase[c] = wrapToCycle (before[c] + increment[c]);
        // Copy 0's wrap is judged on the plain sum before wrapping, exactly as in the scalar loop.
        step (i, before[0] + increment[0] >= 1.0f, osc1Phase[0]);
    }

    void finish (float& osc2Phase, float& subPhase, std::uint32_t& randomState) const noexcept
    {
        osc2Phase = osc2;
        subPhase = sub;
        randomState = random;
    }
};

// Whether any of the phases or increments is outside [0, 1) (or not a number): then the lanes
// guard every reading and look for a second wrap.
bool needsGuard (const float* osc1Phase, const float* increment) noexcept
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const auto inCycle = [&] (const float* x)
    {
        // A comparison with a NaN is false, so such a lane fails the test like one out of range.
        const __m128 v = _mm_loadu_ps (x);
        return _mm_and_ps (_mm_cmpge_ps (v, zero), _mm_cmplt_ps (v, one));
    };
    // The four groups of four are combined with and, so a lane of the result is set only if it
    // passed in all of them; 15 means that all sixteen values passed. One check covers the whole
    // run: a phase and an increment both in [0, 1) add up to less than 2, and one subtraction puts
    // the phase back in range.
    return _mm_movemask_ps (_mm_and_ps (_mm_and_ps (inCycle (osc1Phase), inCycle (osc1Phase + 4)),
                                        _mm_and_ps (inCycle (increment), inCycle (increment + 4)))) != 15;
}

// Four samples' rows of terms from row k on, summed in copy order.
inline void sumRowsOfFour (float (*terms)[8], int k, float* first, float* osc1) noexcept
{
    // A row holds one sample's eight copies. After the two transpositions c0 to c7 each hold one
    // copy for four samples, so whole registers can be added. The loads need rows aligned to 16
    // bytes.
    __m128 c0 = _mm_load_ps (terms[k]), c1 = _mm_load_ps (terms[k + 1]);
    __m128 c2 = _mm_load_ps (terms[k + 2]), c3 = _mm_load_ps (terms[k + 3]);
    __m128 c4 = _mm_load_ps (terms[k] + 4), c5 = _mm_load_ps (terms[k + 1] + 4);
    __m128 c6 = _mm_load_ps (terms[k + 2] + 4), c7 = _mm_load_ps (terms[k + 3] + 4);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS (c4, c5, c6, c7);
    _mm_storeu_ps (first + k, c0);
    // Added strictly from copy 0 to copy 7. Float addition depends on its order, and summing in
    // pairs could differ from the scalar loop in the last bits.
    __m128 sum = _mm_add_ps (c0, c1);
    sum = _mm_add_ps (sum, c2);
    sum = _mm_add_ps (sum, c3);
    sum = _mm_add_ps (sum, c4);
    sum = _mm_add_ps (sum, c5);
    sum = _mm_add_ps (sum, c6);
    sum = _mm_add_ps (sum, c7);
    _mm_storeu_ps (osc1 + k, sum);
}

// Rows k .. n - 1 summed in copy order: four samples side by side, then one by one.
void sumRows (float (*terms)[8], int k, int n, float* first, float* osc1) noexcept
{
    for (; k + 4 <= n; k += 4)
        sumRowsOfFour (terms, k, first, osc1);
    for (; k < n; ++k)
    {
        float sum = terms[k][0];
        first[k] = sum;
        for (int c = 1; c < 8; ++c)
            sum += terms[k][c];
        osc1[k] = sum;
    }
}

// Whether each of four moved phases is at or above 1. Unguarded, every one is a non-negative number
// below 2 (or -0), whose bit patterns are in the order of their values: an integer comparison,
// shorter on the chain from one sample's phases to the next, says it.
template <bool guarded>
inline __m128 wrapsLanes (__m128 moved) noexcept
{
    if (guarded)
        return _mm_cmpge_ps (moved, _mm_set1_ps (1.0f));
    // 0x3f7fffff is the bit pattern of the largest float below 1, so anything greater is at least
    // 1. The bits of -0 read as a negative integer and count as not wrapped.
    return _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_castps_si128 (moved), _mm_set1_epi32 (0x3f7fffff)));
}

// The lanes of runSynthOscillators over samples 0 .. n - 1, copies 0 .. 3 and 4 .. 7 in two groups
// of four: each sample's eight readings go to a row of terms. Returns the number of samples whose
// phases it moved on; a sample where a phase is not below 1 after one cycle off (or not a number)
// is the last one, stepped one copy at a time. Unguarded, every phase is known to stay inside its
// cycle with one wrap, so no lane needs the outside-phase guard or the second wrap.
template <bool guarded>
int runOscillatorLanes (const SynthOscillatorRun& run, float* osc1Phase, LaneCompanions& companions, int n,
                        float (*terms)[8]) noexcept
{
    LaneCompanions with = companions;
    const float* const table = run.table;
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 size = _mm_set1_ps ((float) WavetableBank::cycleLength);
    const __m128 zero = _mm_setzero_ps();
    __m128 p0 = _mm_loadu_ps (osc1Phase), p1 = _mm_loadu_ps (osc1Phase + 4);
    const __m128 step0 = _mm_loadu_ps (run.increment), step1 = _mm_loadu_ps (run.increment + 4);
    const auto reading = [&] (__m128 phase)
    {
        __m128 position = _mm_mul_ps (phase, size);
        if (guarded)   // an outside phase reads sample 0 as is
            position = _mm_and_ps (position, _mm_and_ps (_mm_cmpge_ps (position, zero), _mm_cmplt_ps (position, size)));
        // Truncation equals rounding down because the position is not negative here. A position of
        // 12.25 gives index 12 and fraction 0.25, and the reading lies a quarter of the way from a
        // to b.
        const __m128i at = _mm_cvttps_epi32 (position);
        const __m128 frac = _mm_sub_ps (position, _mm_cvtepi32_ps (at));
        __m128 a, b;
        gatherNeighbours (table, at, a, b);
        return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));
    };
    for (int i = 0; i < n; ++i)
    {
        with.drawFor (i);
        // The readings are kept per copy and added up after the loop, which leaves only phase
        // stepping in the chain from one sample to the next. They are taken before the phases
        // move, as in the scalar loop.
        _mm_store_ps (terms[i], reading (p0));
        _mm_store_ps (terms[i] + 4, reading (p1));
        __m128 moved0 = _mm_add_ps (p0, step0), moved1 = _mm_add_ps (p1, step1);
        const __m128 wrapped0 = wrapsLanes<guarded> (moved0), wrapped1 = wrapsLanes<guarded> (moved1);
        moved0 = _mm_sub_ps (moved0, _mm_and_ps (wrapped0, one));
        moved1 = _mm_sub_ps (moved1, _mm_and_ps (wrapped1, one));
        // The not-less-than comparison is also true for a NaN, which a greater-or-equal test would
        // miss.
        if (guarded && _mm_movemask_ps (_mm_or_ps (_mm_cmpnlt_ps (moved0, one), _mm_cmpnlt_ps (moved1, one))) != 0)
        {
            // p0 and p1 still hold the phases from before this step, which is what stepAlone
            // needs. The row of terms for sample i is already written, so the sample counts as
            // done and i + 1 is returned.
            alignas (16) float before[8];
            _mm_store_ps (before, p0);
            _mm_store_ps (before + 4, p1);
            with.stepAlone (i, before, run.increment, osc1Phase);
            companions = with;
            return i + 1;
        }
        p0 = moved0;
        p1 = moved1;
        // Bit 0 of the mask is lane 0, which is copy 0, the one that drives the sync.
        with.step (i, (_mm_movemask_ps (wrapped0) & 1) != 0, _mm_cvtss_f32 (moved0));
    }
    // Reached only when all n samples went through the lanes; the early return leaves the phases
    // that stepAlone wrote.
    _mm_storeu_ps (osc1Phase, p0);
    _mm_storeu_ps (osc1Phase + 4, p1);
    companions = with;
    return n;
}

int runOscillatorsSse2 (const SynthOscillatorRun& run, float* osc1Phase, LaneCompanions& with, int n) noexcept
{
    alignas (16) float terms[maxLaneSamples][8];
    // The cap keeps the loop within the rows of terms. The caller learns from the return value how
    // far the run got.
    n = std::min (n, maxLaneSamples);
    const int done = needsGuard (osc1Phase, run.increment) ? runOscillatorLanes<true> (run, osc1Phase, with, n, terms)
                                                           : runOscillatorLanes<false> (run, osc1Phase, with, n, terms);
    // Only the rows actually filled are summed; those after an early stop were never written.
    sumRows (terms, 0, done, run.first, run.osc1);
    return done;
}

 #if TESK_SYNTH_AVX2
// The same with all eight copies in one register (the wraps found as by wrapsLanes); the rows are
// summed eight samples at a time.
template <bool guarded>
TESK_AVX2_TARGET int runOscillatorLanesAvx2 (const SynthOscillatorRun& run, float* osc1Phase, LaneCompanions& companions,
                                             int n, float (*terms)[8]) noexcept
{
    LaneCompanions with = companions;
    const float* const table = run.table;
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 size = _mm256_set1_ps ((float) WavetableBank::cycleLength);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i belowOne = _mm256_set1_epi32 (0x3f7fffff);
    __m256 p = _mm256_loadu_ps (osc1Phase);
    const __m256 step = _mm256_loadu_ps (run.increment);
    for (int i = 0; i < n; ++i)
    {
        with.drawFor (i);
        __m256 position = _mm256_mul_ps (p, size);
        if (guarded)   // an outside phase reads sample 0 as is
            position = _mm256_and_ps (position, _mm256_and_ps (_mm256_cmp_ps (position, zero, _CMP_GE_OQ),
                                                               _mm256_cmp_ps (position, size, _CMP_LT_OQ)));
        const __m256i at = _mm256_cvttps_epi32 (position);
        const __m256 frac = _mm256_sub_ps (position, _mm256_cvtepi32_ps (at));
        __m256 a, b;
        gatherNeighbours (table, at, a, b);
        _mm256_store_ps (terms[i], _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac)));

        const __m256 moved = _mm256_add_ps (p, step);
        const __m256 wrapped = guarded ? _mm256_cmp_ps (moved, one, _CMP_GE_OQ)
                                       : _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_castps_si256 (moved), belowOne));
        const __m256 next = _mm256_sub_ps (moved, _mm256_and_ps (wrapped, one));
        // The unordered form of not-less-than, so a NaN phase stops the lanes here too.
        if (guarded && _mm256_movemask_ps (_mm256_cmp_ps (next, one, _CMP_NLT_UQ)) != 0)
        {
            alignas (32) float before[8];
            _mm256_store_ps (before, p);
            with.stepAlone (i, before, run.increment, osc1Phase);
            companions = with;
            return i + 1;
        }
        p = next;
        with.step (i, (_mm256_movemask_ps (wrapped) & 1) != 0, _mm256_cvtss_f32 (next));
    }
    _mm256_storeu_ps (osc1Phase, p);
    companions = with;
    return n;
}

// Puts two half rows, four samples apart, into one register. Both pointers must be aligned to 16
// bytes, which holds for the start and the middle of a row.
TESK_AVX2_TARGET inline __m256 rowPair (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (low)), _mm_load_ps (high), 1);
}

// Eight samples' rows of terms from row k on, summed in copy order: rows k .. k + 3 in the low
// halves and k + 4 .. k + 7 in the high ones, each half turned four by four.
TESK_AVX2_TARGET inline void sumRowsOfEight (float (*terms)[8], int k, float* first, float* osc1) noexcept
{
    __m256 c[8];
    // The first pass yields copies 0 to 3 and the second copies 4 to 7, each for eight samples.
    for (int half = 0; half < 2; ++half)
    {
        const __m256 r0 = rowPair (terms[k] + 4 * half, terms[k + 4] + 4 * half);
        const __m256 r1 = rowPair (terms[k + 1] + 4 * half, terms[k + 5] + 4 * half);
        const __m256 r2 = rowPair (terms[k + 2] + 4 * half, terms[k + 6] + 4 * half);
        const __m256 r3 = rowPair (terms[k + 3] + 4 * half, terms[k + 7] + 4 * half);
        // Unpack and shuffle work within each 128-bit half. Since rowPair put samples k to k + 3
        // low and k + 4 to k + 7 high, the results come out in sample order with no exchange
        // between the halves.
        const __m256 low01 = _mm256_unpacklo_ps (r0, r1), high01 = _mm256_unpackhi_ps (r0, r1);
        const __m256 low23 = _mm256_unpacklo_ps (r2, r3), high23 = _mm256_unpackhi_ps (r2, r3);
        // Takes the first pair of each source, which here is copy 0 of the four samples in each
        // half; the selector 3, 2, 3, 2 takes the second pair, the next copy.
        c[4 * half] = _mm256_shuffle_ps (low01, low23, _MM_SHUFFLE (1, 0, 1, 0));
        c[4 * half + 1] = _mm256_shuffle_ps (low01, low23, _MM_SHUFFLE (3, 2, 3, 2));
        c[4 * half + 2] = _mm256_shuffle_ps (high01, high23, _MM_SHUFFLE (1, 0, 1, 0));
        c[4 * half + 3] = _mm256_shuffle_ps (high01, high23, _MM_SHUFFLE (3, 2, 3, 2));
    }
    _mm256_storeu_ps (first + k, c[0]);
    __m256 sum = _mm256_add_ps (c[0], c[1]);
    for (int copy = 2; copy < 8; ++copy)
        sum = _mm256_add_ps (sum, c[copy]);
    _mm256_storeu_ps (osc1 + k, sum);
}

TESK_AVX2_TARGET int runOscillatorsAvx2 (const SynthOscillatorRun& run, float* osc1Phase, LaneCompanions& with,
                                         int n) noexcept
{
    // Aligned to 32 bytes because the kernel stores each row with an aligned 256-bit store; a row
    // is exactly 32 bytes, so every row keeps the alignment.
    alignas (32) float terms[maxLaneSamples][8];
    n = std::min (n, maxLaneSamples);
    const int done = needsGuard (osc1Phase, run.increment) ? runOscillatorLanesAvx2<true> (run, osc1Phase, with, n, terms)
                                                           : runOscillatorLanesAvx2<false> (run, osc1Phase, with, n, terms);
    int k = 0;
    // With 21 samples done, two groups of eight are summed here, then sumRows takes one group of
    // four and a last single row.
    for (; k + 8 <= done; k += 8)
        sumRowsOfEight (terms, k, run.first, run.osc1);
    // Comes after the last 256-bit sum and before sumRows, which works in four lanes.
    leaveWideRegisters();
    sumRows (terms, k, done, run.first, run.osc1);
    return done;
}
 #endif
} // namespace
#endif

void runSynthOscillators (const SynthOscillatorRun& run, float* osc1Phase, float& osc2Phase, float& subPhase, int n) noexcept
{
    runSynthOscillators (fastestKernel, run, osc1Phase, osc2Phase, subPhase, n);
}

void runSynthOscillators (LaneKernel kernel, const SynthOscillatorRun& run, float* osc1Phase, float& osc2Phase,
                          float& subPhase, int n) noexcept
{
    // An empty block returns before the state is touched, so neither the phases nor the random
    // sequence move.
    if (n <= 0)
        return;
    if (! oscillatorKernelAvailable (kernel))
        kernel = LaneKernel::scalar;
    int from = 0;   // the first sample the scalar loop takes
    // The state is worked on in locals and written back once at the end, so the loops need not
    // store it through the caller's references for every sample.
    float osc2 = osc2Phase, sub = subPhase;
    std::uint32_t random = *run.randomState;
#if TESK_SYNTH_LANES
    if (kernel != LaneKernel::scalar)
    {
        LaneCompanions with (run, osc2, sub, random);
 #if TESK_SYNTH_AVX2
        if (kernel == LaneKernel::avx2)
            from = runOscillatorsAvx2 (run, osc1Phase, with, n);
        else
 #endif
            from = runOscillatorsSse2 (run, osc1Phase, with, n);
        // Brings the state back from the lane run, so the scalar loop below carries on from the
        // right phases and random number. Oscillator 1's phases were already updated in place.
        with.finish (osc2, sub, random);
    }
#endif
    // Takes whatever the lanes left: all samples for the scalar kernel, the last 36 of a block of
    // 100, or those after an early stop. If a guarded run stopped on sample 10, it starts at 11.
    // With nothing left the loop does not run.
    runSynthOscillatorsFrom (run, osc1Phase, osc2, sub, random, from, n);
    osc2Phase = osc2;
    subPhase = sub;
    *run.randomState = random;
}
