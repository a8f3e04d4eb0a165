#include "engine/Engine.h"

#include "engine/dsp/DelayLine.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/Silence.h"
#include "engine/dsp/SineTable.h"
#include "engine/sound/Tonewheels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/dsp/CpuFeatures.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_ORGAN_SSE2 1
#else
 #define TESK_ORGAN_SSE2 0
#endif

#if TESK_ORGAN_SSE2 && TESK_AVX2_KERNELS
 #include <immintrin.h>
 #define TESK_ORGAN_AVX2 1
#else
 #define TESK_ORGAN_AVX2 0
#endif

namespace
{
// Worked out before main; until then (static zero initialisation) it reads scalar, which is safe.
const LaneKernel widestKernel = widestLaneKernel (TESK_ORGAN_SSE2 != 0, TESK_ORGAN_AVX2 != 0);

// The widest kernel there is, or the scalar one.
LaneKernel laneKernel (bool lanes) noexcept
{
    return lanes ? widestKernel : LaneKernel::scalar;
}

constexpr float outputGain = 0.026f;
constexpr float percussionGain = 4.0f;
constexpr float clickGain = 6.0f;
constexpr float audibleLevel = 1.0e-4f;   // percussion and click stop below this

// Drawbar setting 1 .. 8 in steps of 3 dB, 8 at full level; setting 0 is silent.
const std::array<float, 9> drawbarLevels = []
{
    std::array<float, 9> levels {};
    for (int setting = 1; setting <= 8; ++setting)
        levels[(size_t) setting] = std::pow (10.0f, (float) (setting - 8) * 3.0f / 20.0f);
    return levels;
}();

// Scanner depth in milliseconds per mode: Off, V1, V2, V3, C1, C2, C3.
constexpr std::array<float, 7> scannerDepthMs { 0.0f, 0.25f, 0.5f, 0.9f, 0.25f, 0.5f, 0.9f };
constexpr float scannerRateHz = 6.9f;
constexpr float scannerBaseMs = 1.2f;

using SubBlock = std::array<float, Engine::subBlockSize>;

// The wheel of each of a key's terms: its drawbars in panel order, the leakage wheels a semitone
// up and down, the percussion's second and third harmonics.
enum Term { leakUpTerm = Tonewheels::numDrawbars, leakDownTerm, percussionSecondTerm, percussionThirdTerm, numTerms };
using KeyWheels = std::array<std::array<std::uint8_t, numTerms>, Engine::numKeys>;
constexpr KeyWheels keyWheels = []
{
    KeyWheels wheels {};
    for (int k = 0; k < Engine::numKeys; ++k)
    {
        auto& w = wheels[(size_t) k];
        for (int b = 0; b < Tonewheels::numDrawbars; ++b)
            w[(size_t) b] = (std::uint8_t) foldTonewheel (k + Tonewheels::drawbarOffset[(size_t) b]);
        w[leakUpTerm] = (std::uint8_t) foldTonewheel (k + Tonewheels::leakageUpOffset);
        w[leakDownTerm] = (std::uint8_t) foldTonewheel (k + Tonewheels::leakageDownOffset);
        w[percussionSecondTerm] = (std::uint8_t) foldTonewheel (k + Tonewheels::percussionSecondOffset);
        w[percussionThirdTerm] = (std::uint8_t) foldTonewheel (k + Tonewheels::percussionThirdOffset);
    }
    return wheels;
}();

#if TESK_ORGAN_AVX2
// leapWheels four to a register; returns how many wheels it took.
TESK_AVX2_TARGET int leapQuads (double* phase, const double* increment, int count, int n) noexcept
{
    const __m256d steps = _mm256_set1_pd ((double) n);
    int w = 0;
    for (; w + 4 <= count; w += 4)
    {
        const __m256d p = _mm256_add_pd (_mm256_loadu_pd (phase + w), _mm256_mul_pd (steps, _mm256_loadu_pd (increment + w)));
        _mm256_storeu_pd (phase + w, _mm256_sub_pd (p, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (p))));
    }
    return w;
}
#endif

// Every wheel n samples on in one step: the same phases as n single steps but for the last bits
// of their double precision. The phases stay positive and far below 2^31, so truncation is their
// floor, in either form.
void leapWheels (LaneKernel kernel, double* phase, const double* increment, int count, int n) noexcept
{
    (void) kernel;
    int w = 0;
#if TESK_ORGAN_AVX2
    if (kernel == LaneKernel::avx2)
        w = leapQuads (phase, increment, count, n);
#endif
#if TESK_ORGAN_SSE2
    const __m128d steps = _mm_set1_pd ((double) n);
    for (; kernel != LaneKernel::scalar && w + 2 <= count; w += 2)
    {
        const __m128d p = _mm_add_pd (_mm_loadu_pd (phase + w), _mm_mul_pd (steps, _mm_loadu_pd (increment + w)));
        _mm_storeu_pd (phase + w, _mm_sub_pd (p, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (p))));
    }
#endif
    for (; w < count; ++w)
    {
        const double p = phase[w] + (double) n * increment[w];
        phase[w] = p - (double) (int) p;
    }
}

void turnPlain (double* phase, const double* increment, int count, int n, float* rows, int rowStride,
                const bool* wanted) noexcept
{
    for (int w = 0; w < count; ++w)
    {
        double p = phase[w];
        const double d = increment[w];
        const bool write = rows != nullptr && (wanted == nullptr || wanted[w]);
        for (int i = 0; i < n; ++i)
        {
            p += d;
            p = p >= 1.0 ? p - 1.0 : p;
            if (write)
                rows[w * rowStride + i] = (float) p;
        }
        phase[w] = p;
    }
}

float mixPlainSample (const Tonewheels::KeyMix& mix, int i) noexcept
{
    float x = 0.0f;
    for (int b = 0; b < mix.numBars; ++b)
        x += mix.bar[(size_t) b][i] * mix.barLevel[(size_t) b];
    if (mix.leakUp != nullptr)
        x += (mix.leakUp[i] + mix.leakDown[i]) * mix.leak;
    if (i < mix.percussionLength)
        x += mix.percussionSine[i] * mix.percussionLevel[i] * percussionGain;
    if (i < mix.clickLength)
        x += mix.click[i];
    return x * (mix.gain != nullptr ? mix.gain[i] : mix.constantGain);
}

void mixPlain (const Tonewheels::KeyMix& mix, float* out, int from, int n, bool accumulate) noexcept
{
    for (int i = from; i < n; ++i)
    {
        const float x = mixPlainSample (mix, i);
        out[i] = accumulate ? out[i] + x : x;
    }
}

#if TESK_ORGAN_SSE2
// One step of a pair of wheels in one register; returns the new phases in single precision. A
// calm pair is one that cannot reach 1 in this run, where the step is the sum alone (q - 0 is q
// exactly, so both give the same phases).
template <bool calm>
inline __m128 stepPair (__m128d& p, __m128d d) noexcept
{
    const __m128d q = _mm_add_pd (p, d);
    if constexpr (calm)
    {
        p = q;
    }
    else
    {
        const __m128d one = _mm_set1_pd (1.0);
        p = _mm_sub_pd (q, _mm_and_pd (_mm_cmpge_pd (q, one), one));
    }
    return _mm_cvtpd_ps (p);
}

// Whether neither wheel of the pair reaches 1 within n steps: each step adds a non-negative
// increment, so the sums only grow, and the rounding of n of them stays far inside the margin.
inline bool staysCalm (__m128d p, __m128d d, int n) noexcept
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d end = _mm_add_pd (p, _mm_mul_pd (d, _mm_set1_pd ((double) n)));
    const __m128d ok = _mm_and_pd (_mm_and_pd (_mm_cmpge_pd (p, zero), _mm_cmpge_pd (d, zero)),
                                   _mm_cmplt_pd (end, _mm_set1_pd (1.0 - 1.0e-9)));
    return _mm_movemask_pd (ok) == 3;
}

// Four steps of a pair, turned into one four-sample store to each wheel's row, or only turned.
template <bool calm>
inline void stepPairFour (__m128d& p, __m128d d, float* rowA, float* rowB) noexcept
{
    if (rowA == nullptr)
    {
        for (int k = 0; k < 4; ++k)
            (void) stepPair<calm> (p, d);
        return;
    }
    const __m128 s0 = stepPair<calm> (p, d), s1 = stepPair<calm> (p, d), s2 = stepPair<calm> (p, d), s3 = stepPair<calm> (p, d);
    const __m128 early = _mm_unpacklo_ps (s0, s1);   // a0 a1 b0 b1
    const __m128 late = _mm_unpacklo_ps (s2, s3);    // a2 a3 b2 b3
    _mm_storeu_ps (rowA, _mm_movelh_ps (early, late));
    _mm_storeu_ps (rowB, _mm_movehl_ps (late, early));
}

inline void stepPairOne (__m128d& p, __m128d d, float* rowA, float* rowB) noexcept
{
    const __m128 s = stepPair<false> (p, d);
    if (rowA != nullptr)
    {
        *rowA = _mm_cvtss_f32 (s);
        *rowB = _mm_cvtss_f32 (_mm_shuffle_ps (s, s, 1));
    }
}

// What is left after the groups of eight: at (std::make_index_sequence<g>()) for g of 1 .. 7.
template <typename At>
inline void atLeftover (int g, At&& at) noexcept
{
    switch (g)
    {
        case 1: at (std::make_index_sequence<1>()); break;
        case 2: at (std::make_index_sequence<2>()); break;
        case 3: at (std::make_index_sequence<3>()); break;
        case 4: at (std::make_index_sequence<4>()); break;
        case 5: at (std::make_index_sequence<5>()); break;
        case 6: at (std::make_index_sequence<6>()); break;
        case 7: at (std::make_index_sequence<7>()); break;
        default: break;
    }
}

// Pairs J... side by side, written out step by step so that every pair's phases stay in a
// register: enough independent chains to keep the processor busy while each waits on its last step.
template <size_t... J>
void turnPairs (std::index_sequence<J...>, double* phase, const double* increment, int n, float* rows,
                int rowStride, const bool* wanted) noexcept
{
    __m128d p[] = { _mm_loadu_pd (phase + 2 * J)... };
    const __m128d d[] = { _mm_loadu_pd (increment + 2 * J)... };
    const bool write[] = { rows != nullptr && (wanted == nullptr || wanted[2 * J] || wanted[2 * J + 1])... };
    const bool calm[] = { staysCalm (p[J], d[J], n)... };
    auto row = [rows, rowStride, &write] (size_t wheel, int i) { return write[wheel / 2] ? rows + (int) wheel * rowStride + i : nullptr; };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        ((calm[J] ? stepPairFour<true> (p[J], d[J], row (2 * J, i), row (2 * J + 1, i))
                  : stepPairFour<false> (p[J], d[J], row (2 * J, i), row (2 * J + 1, i))), ...);
    for (; i < n; ++i)
        (stepPairOne (p[J], d[J], row (2 * J, i), row (2 * J + 1, i)), ...);
    (_mm_storeu_pd (phase + 2 * J, p[J]), ...);
}

void turnLanes (double* phase, const double* increment, int count, int n, float* rows, int rowStride,
                const bool* wanted) noexcept
{
    int w = 0;
    if (count % 2 != 0)
    {
        // The odd wheel first, so that its one chain overlaps with the pairs after it.
        turnPlain (phase, increment, 1, n, rows, rowStride, wanted);
        w = 1;
    }
    auto at = [&] (auto pairs)
    {
        turnPairs (pairs, phase + w, increment + w, n, rows != nullptr ? rows + w * rowStride : nullptr, rowStride,
                   wanted != nullptr ? wanted + w : nullptr);
        w += 2 * (int) pairs.size();
    };
    while (w + 16 <= count)
        at (std::make_index_sequence<8>());
    atLeftover ((count - w) / 2, at);
}

#if TESK_ORGAN_AVX2
// Four wheels to a register: a step gives one sample of each of the four in single precision, the
// same operations on each wheel as stepPair, so the same phases.
template <bool calm>
TESK_AVX2_TARGET inline __m128 stepQuad (__m256d& p, __m256d d) noexcept
{
    const __m256d q = _mm256_add_pd (p, d);
    if constexpr (calm)
    {
        p = q;
    }
    else
    {
        const __m256d one = _mm256_set1_pd (1.0);
        p = _mm256_sub_pd (q, _mm256_and_pd (_mm256_cmp_pd (q, one, _CMP_GE_OQ), one));
    }
    return _mm256_cvtpd_ps (p);
}

TESK_AVX2_TARGET inline bool quadStaysCalm (__m256d p, __m256d d, int n) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d end = _mm256_add_pd (p, _mm256_mul_pd (d, _mm256_set1_pd ((double) n)));
    const __m256d ok = _mm256_and_pd (_mm256_and_pd (_mm256_cmp_pd (p, zero, _CMP_GE_OQ), _mm256_cmp_pd (d, zero, _CMP_GE_OQ)),
                                      _mm256_cmp_pd (end, _mm256_set1_pd (1.0 - 1.0e-9), _CMP_LT_OQ));
    return _mm256_movemask_pd (ok) == 15;
}

// Up to four wheels side by side. A quad narrower than four carries phase 0 and increment 0 in
// its spare lanes (they stay at 0) and points their rows at its first wheel's row, which is
// written after them and so holds its own samples.
struct WheelQuad
{
    __m256d p, d;
    std::array<float*, 4> row;   // all null when no row is wanted
    __m256i lanes;               // the lanes that hold wheels
    bool calm;
};

TESK_AVX2_TARGET inline WheelQuad loadQuad (double* phase, const double* increment, int width, int n, float* rows,
                                            int rowStride, const bool* wanted) noexcept
{
    WheelQuad quad;
    quad.lanes = _mm256_cmpgt_epi64 (_mm256_set1_epi64x (width), _mm256_setr_epi64x (0, 1, 2, 3));
    quad.p = _mm256_maskload_pd (phase, quad.lanes);
    quad.d = _mm256_maskload_pd (increment, quad.lanes);
    quad.calm = quadStaysCalm (quad.p, quad.d, n);
    bool write = false;
    for (int k = 0; k < width; ++k)
        write = write || wanted == nullptr || wanted[k];
    for (int k = 0; k < 4; ++k)
        quad.row[(size_t) k] = rows != nullptr && write ? rows + (k < width ? k : 0) * rowStride : nullptr;
    return quad;
}

// Four steps of a quad, the 4 x 4 block turned into one four-sample store to each wheel's row, or
// only turned.
template <bool calm>
TESK_AVX2_TARGET inline void stepQuadFour (WheelQuad& quad, int i) noexcept
{
    if (quad.row[0] == nullptr)
    {
        for (int k = 0; k < 4; ++k)
            (void) stepQuad<calm> (quad.p, quad.d);
        return;
    }
    const __m128 s0 = stepQuad<calm> (quad.p, quad.d), s1 = stepQuad<calm> (quad.p, quad.d);
    const __m128 s2 = stepQuad<calm> (quad.p, quad.d), s3 = stepQuad<calm> (quad.p, quad.d);
    // Samples 0 and 2 side by side, 1 and 3; interleaved, each lane holds two wheels' pairs of
    // samples (a0 a1 b0 b1 | a2 a3 b2 b3), which a 64-bit permute puts in row order.
    const __m256 even = _mm256_insertf128_ps (_mm256_castps128_ps256 (s0), s2, 1);
    const __m256 odd = _mm256_insertf128_ps (_mm256_castps128_ps256 (s1), s3, 1);
    const __m256 ab = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_unpacklo_ps (even, odd)), 0xd8));
    const __m256 cd = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_unpackhi_ps (even, odd)), 0xd8));
    _mm_storeu_ps (quad.row[3] + i, _mm256_extractf128_ps (cd, 1));
    _mm_storeu_ps (quad.row[2] + i, _mm256_castps256_ps128 (cd));
    _mm_storeu_ps (quad.row[1] + i, _mm256_extractf128_ps (ab, 1));
    _mm_storeu_ps (quad.row[0] + i, _mm256_castps256_ps128 (ab));
}

TESK_AVX2_TARGET inline void stepQuadOne (WheelQuad& quad, int i) noexcept
{
    const __m128 s = stepQuad<false> (quad.p, quad.d);
    if (quad.row[0] != nullptr)
    {
        alignas (16) float sample[4];
        _mm_store_ps (sample, s);
        for (int k = 3; k >= 0; --k)
            quad.row[(size_t) k][i] = sample[k];
    }
}

// Quads J... side by side, step by step, as turnPairs does with pairs; the first quad may be
// narrower than four (width wheels).
template <size_t... J>
TESK_AVX2_TARGET void turnQuads (std::index_sequence<J...>, double* phase, const double* increment, int width, int n,
                                 float* rows, int rowStride, const bool* wanted) noexcept
{
    const int first[] = { J == 0 ? 0 : width + 4 * ((int) J - 1)... };
    WheelQuad quad[] = { loadQuad (phase + first[J], increment + first[J], J == 0 ? width : 4, n,
                                   rows != nullptr ? rows + first[J] * rowStride : nullptr, rowStride,
                                   wanted != nullptr ? wanted + first[J] : nullptr)... };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        ((quad[J].calm ? stepQuadFour<true> (quad[J], i) : stepQuadFour<false> (quad[J], i)), ...);
    for (; i < n; ++i)
        (stepQuadOne (quad[J], i), ...);
    (_mm256_maskstore_pd (phase + first[J], quad[J].lanes, quad[J].p), ...);
}

// The wheels in groups of eight quads (32 wheels, enough chains to fill the processor; fewer or
// more measure no faster); the count's odd wheels (count % 4) make the first quad narrow.
TESK_AVX2_TARGET void turnQuadLanes (double* phase, const double* increment, int count, int n, float* rows, int rowStride,
                                     const bool* wanted) noexcept
{
    int w = 0;
    int width = count % 4 != 0 ? count % 4 : 4;
    auto at = [&] (auto quads)
    {
        turnQuads (quads, phase + w, increment + w, width, n, rows != nullptr ? rows + w * rowStride : nullptr, rowStride,
                   wanted != nullptr ? wanted + w : nullptr);
        w += width + 4 * ((int) quads.size() - 1);
        width = 4;
    };
    while (w + width + 28 <= count)
        at (std::make_index_sequence<8>());
    atLeftover ((count - w - width) / 4 + 1, at);
}
#endif

// The lanes of a four-sample step from sample i at or past a run's end drop out (+0 in their place).
inline __m128 firstLanes (__m128 x, int i, int length) noexcept
{
    const __m128i lane = _mm_add_epi32 (_mm_set1_epi32 (i), _mm_setr_epi32 (0, 1, 2, 3));
    return _mm_and_ps (x, _mm_castsi128_ps (_mm_cmplt_epi32 (lane, _mm_set1_epi32 (length))));
}

// Four-sample steps C... from sample from, each in its own register through all the terms: the
// steps are independent chains of adds that the processor runs side by side.
template <size_t... C>
void mixSteps (std::index_sequence<C...>, const Tonewheels::KeyMix& mix, float* out, int from, bool accumulate) noexcept
{
    const int at[] = { from + 4 * (int) C... };
    __m128 x[] = { ((void) C, _mm_setzero_ps())... };
    for (int b = 0; b < mix.numBars; ++b)
    {
        const float* r = mix.bar[(size_t) b];
        const __m128 l = _mm_set1_ps (mix.barLevel[(size_t) b]);
        ((x[C] = _mm_add_ps (x[C], _mm_mul_ps (_mm_loadu_ps (r + at[C]), l))), ...);
    }
    if (mix.leakUp != nullptr)
    {
        const __m128 leak = _mm_set1_ps (mix.leak);
        ((x[C] = _mm_add_ps (x[C], _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (mix.leakUp + at[C]), _mm_loadu_ps (mix.leakDown + at[C])), leak))), ...);
    }
    const int end = from + 4 * (int) sizeof... (C);
    if (mix.percussionLength > from)
    {
        const __m128 gain = _mm_set1_ps (percussionGain);
        auto term = [&] (int i) { return _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (mix.percussionSine + i), _mm_loadu_ps (mix.percussionLevel + i)), gain); };
        if (mix.percussionLength >= end)
            ((x[C] = _mm_add_ps (x[C], term (at[C]))), ...);
        else
            ((x[C] = _mm_add_ps (x[C], firstLanes (term (at[C]), at[C], mix.percussionLength))), ...);
    }
    if (mix.clickLength > from)
    {
        if (mix.clickLength >= end)
            ((x[C] = _mm_add_ps (x[C], _mm_loadu_ps (mix.click + at[C]))), ...);
        else
            ((x[C] = _mm_add_ps (x[C], firstLanes (_mm_loadu_ps (mix.click + at[C]), at[C], mix.clickLength))), ...);
    }
    if (mix.gain != nullptr)
    {
        ((x[C] = _mm_mul_ps (x[C], _mm_loadu_ps (mix.gain + at[C]))), ...);
    }
    else
    {
        const __m128 held = _mm_set1_ps (mix.constantGain);
        ((x[C] = _mm_mul_ps (x[C], held)), ...);
    }
    if (accumulate)
        (_mm_storeu_ps (out + at[C], _mm_add_ps (_mm_loadu_ps (out + at[C]), x[C])), ...);
    else
        (_mm_storeu_ps (out + at[C], x[C]), ...);
}

void mixLanes (const Tonewheels::KeyMix& mix, float* out, int n, bool accumulate) noexcept
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
        mixSteps (std::make_index_sequence<8>(), mix, out, i, accumulate);
    for (; i + 4 <= n; i += 4)
        mixSteps (std::make_index_sequence<1>(), mix, out, i, accumulate);
    mixPlain (mix, out, i, n, accumulate);
}

// The reads of scan() once the run is in: readFast's arithmetic for each sample's own write
// position, four samples at a time.
void readLanes (const DelayLine& line, int firstWrite, const float* delay, float* out, int n) noexcept
{
    const float* buffer = line.buffer.data();
    const int length = line.capacity();
    const __m128 size = _mm_set1_ps ((float) length);
    const __m128i sizeLanes = _mm_set1_epi32 (length);
    const __m128i last = _mm_set1_epi32 (length - 1);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128i write = _mm_add_epi32 (_mm_set1_epi32 (firstWrite + i), _mm_setr_epi32 (0, 1, 2, 3));
        write = _mm_sub_epi32 (write, _mm_andnot_si128 (_mm_cmplt_epi32 (write, sizeLanes), sizeLanes));
        __m128 p = _mm_sub_ps (_mm_cvtepi32_ps (write), _mm_loadu_ps (delay + i));
        p = _mm_add_ps (p, _mm_and_ps (_mm_cmplt_ps (p, _mm_setzero_ps()), size));
        p = _mm_sub_ps (p, _mm_and_ps (_mm_cmpge_ps (p, size), size));
        const __m128i at = _mm_cvttps_epi32 (p);
        const __m128 frac = _mm_sub_ps (p, _mm_cvtepi32_ps (at));
        __m128 a, b;
        if (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmplt_epi32 (at, last))) == 15)
        {
            gatherNeighbours (buffer, at, a, b);
        }
        else
        {
            // A lane at the line's last sample interpolates toward its first.
            alignas (16) float lo[4], hi[4];
            alignas (16) std::int32_t index[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (index), at);
            for (int k = 0; k < 4; ++k)
            {
                lo[k] = buffer[index[k]];
                hi[k] = buffer[index[k] + 1 < length ? index[k] + 1 : 0];
            }
            a = _mm_load_ps (lo);
            b = _mm_load_ps (hi);
        }
        _mm_storeu_ps (out + i, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac)));
    }
    for (; i < n; ++i)
    {
        const int write = (firstWrite + i) % length;
        float p = (float) write - delay[i];
        if (p < 0.0f)
            p += (float) length;
        if (p >= (float) length)
            p -= (float) length;
        const int k = (int) p;
        const float frac = p - (float) k;
        const float a = buffer[k];
        out[i] = a + (buffer[k + 1 < length ? k + 1 : 0] - a) * frac;
    }
}
#endif

// filterCutoff, worked out again only when one of its inputs has changed. The LFO counts through
// its term in the law, so that a moving LFO at depth 0 leaves the cutoff where it was.
float memoCutoff (CutoffMemo& memo, const SectionSettings& s, float note, float envelope, float velocity) noexcept
{
    const float lfoTerm = s.lfoValue * 2.0f * s.flfodep;
    const std::array<float, 8> inputs { s.cutoff, s.key, s.fenv, s.fvel, lfoTerm, note, envelope, velocity };
    if (! memo.valid || inputs != memo.inputs)
    {
        memo.valid = true;
        memo.inputs = inputs;
        memo.hz = filterCutoff (s, note, envelope, velocity);
    }
    return memo.hz;
}

bool sameEnvelope (const Envelope& a, const Envelope& b) noexcept
{
    return a.state == b.state && exactlyEqual (a.value, b.value) && exactlyEqual (a.attackIncrement, b.attackIncrement)
        && exactlyEqual (a.decayCoefficient, b.decayCoefficient) && exactlyEqual (a.releaseCoefficient, b.releaseCoefficient)
        && exactlyEqual (a.sustain, b.sustain);
}
} // namespace

bool Tonewheels::wheelKernelAvailable (LaneKernel kernel) noexcept
{
    return laneKernelRuns (kernel, widestKernel);
}

void Tonewheels::turn (double* phase, const double* increment, int wheels, int n, float* rows, int rowStride,
                       const bool* wanted, bool lanes) noexcept
{
    turn (laneKernel (lanes), phase, increment, wheels, n, rows, rowStride, wanted);
}

void Tonewheels::turn (LaneKernel kernel, double* phase, const double* increment, int wheels, int n, float* rows,
                       int rowStride, const bool* wanted) noexcept
{
    if (! wheelKernelAvailable (kernel))
        kernel = LaneKernel::scalar;
#if TESK_ORGAN_AVX2
    if (kernel == LaneKernel::avx2 && wheels > 0)
        return turnQuadLanes (phase, increment, wheels, n, rows, rowStride, wanted);
#endif
#if TESK_ORGAN_SSE2
    if (kernel == LaneKernel::sse2)
        return turnLanes (phase, increment, wheels, n, rows, rowStride, wanted);
#endif
    turnPlain (phase, increment, wheels, n, rows, rowStride, wanted);
}

void Tonewheels::leap (LaneKernel kernel, double* phase, const double* increment, int wheels, int n) noexcept
{
    leapWheels (wheelKernelAvailable (kernel) ? kernel : LaneKernel::scalar, phase, increment, wheels, n);
}

void Tonewheels::sines (const float* phase, float* out, int n, bool lanes) noexcept
{
    const auto& table = sineTable();
    if (lanes)
    {
        sineAtUnitBlock (table, phase, out, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = SineTableDetail::lookup (table, phase[i]);
}

void Tonewheels::scan (DelayLine& line, const float* in, const float* delay, float* out, int n, bool lanes) noexcept
{
#if TESK_ORGAN_SSE2
    // Reaching back more than one sample reads only what was in before sample i's successors; up
    // to the line's length less the run, nothing the run overwrites.
    bool inReach = lanes && widestKernel != LaneKernel::scalar && n > 0 && line.capacity() > n;
    for (int i = 0; i < n && inReach; ++i)
        inReach = delay[i] > 1.0f && delay[i] <= (float) (line.capacity() - n);
    if (inReach)
    {
        const int firstWrite = line.writeIndex + 1;
        for (int i = 0; i < n; ++i)
            line.push (in[i]);
        readLanes (line, firstWrite, delay, out, n);
        return;
    }
#endif
    (void) lanes;
    for (int i = 0; i < n; ++i)
    {
        line.push (in[i]);
        out[i] = line.read (delay[i]);
    }
}

void Tonewheels::mixKey (const KeyMix& mix, float* out, int n, bool accumulate, bool lanes) noexcept
{
#if TESK_ORGAN_SSE2
    if (lanes && widestKernel != LaneKernel::scalar)
    {
        mixLanes (mix, out, n, accumulate);
        return;
    }
#endif
    (void) lanes;
    mixPlain (mix, out, 0, n, accumulate);
}

void Engine::renderOrgan (int numSamples) noexcept
{
    auto& chain = chains[EngineSection::organ];
    float* out = chain.left.data();
    const int n = std::clamp (numSamples, 0, std::min (subBlockSize, (int) chain.left.size()));
    std::fill_n (out, n, 0.0f);

    const auto& organ = settings.sections[EngineSection::organ];
    const float sr = (float) sampleRate;

    const std::array<int, Tonewheels::numDrawbars> bars { settings.org_bar1, settings.org_bar2, settings.org_bar3,
                                                          settings.org_bar4, settings.org_bar5, settings.org_bar6,
                                                          settings.org_bar7, settings.org_bar8, settings.org_bar9 };
    std::array<float, Tonewheels::numDrawbars> level {};
    for (size_t b = 0; b < bars.size(); ++b)
        level[b] = drawbarLevels[(size_t) std::clamp (bars[b], 0, 8)];
    if (settings.org_perc)
    {
        level[8] = 0.0f;   // percussion takes the ninth drawbar
        if (! settings.org_percsoft)
            for (auto& l : level)
                l *= 0.708f;
    }

    // The drawbars that sound, in panel order (the order their terms are summed in).
    std::array<int, Tonewheels::numDrawbars> soundingBars {};
    int numSoundingBars = 0;
    for (int b = 0; b < Tonewheels::numDrawbars; ++b)
        if (level[(size_t) b] > 0.0f)
            soundingBars[(size_t) numSoundingBars++] = b;

    percussionWindow = std::max (0, percussionWindow - n);

    const bool polyFilter = organ.fmode == FilterMode::poly && organ.ftype != filterVowel;
    const float leak = settings.org_leak * 0.03f;
    const size_t percussionTerm = settings.org_perc3 ? percussionThirdTerm : percussionSecondTerm;

    struct EnvelopeStep
    {
        bool valid = false;
        Envelope before, after;
    } filterEnvelope;

    // The sounding keys in ascending order, and the wheels they need this sub-block.
    std::array<int, numKeys> sounding {};
    int numSounding = 0;
    std::array<bool, Tonewheels::count> wheelUsed {};
    for (int k = 0; organKeysMaySound && k < numKeys; ++k)
    {
        auto& key = keyVoices[(size_t) k];
        if (key.organEnvelope.state == Envelope::idle)
            continue;
        sounding[(size_t) numSounding++] = k;

        const auto& wheel = keyWheels[(size_t) k];
        for (int i = 0; i < numSoundingBars; ++i)
            wheelUsed[wheel[(size_t) soundingBars[(size_t) i]]] = true;
        if (! isExactlyZero (leak))
        {
            wheelUsed[wheel[leakUpTerm]] = true;
            wheelUsed[wheel[leakDownTerm]] = true;
        }
        if (key.percussionLevel > audibleLevel)
            wheelUsed[wheel[percussionTerm]] = true;

        if (polyFilter)
        {
            // Keys struck together carry the same filter envelope: it runs once for all of them.
            if (! (filterEnvelope.valid && sameEnvelope (key.organFilterEnvelope, filterEnvelope.before)))
            {
                filterEnvelope.valid = true;
                filterEnvelope.before = key.organFilterEnvelope;
                filterEnvelope.after = key.organFilterEnvelope;
                filterEnvelope.after.advance (n);
            }
            key.organFilterEnvelope = filterEnvelope.after;
            const float fc = memoCutoff (key.organCutoff, organ, (float) k, key.organFilterEnvelope.value, key.velocity);
            setupSectionFilter (key.organFilter, organ.ftype, fc, organ.res, organ.fdrive, sr);
        }
    }

    organKeysMaySound = numSounding > 0;
    if (numSounding == 0)
    {
        // Nothing sounds: the wheels only turn. An amp in the chain turns a change in the last bit
        // into audible noise, so there they turn sample by sample as when keys sound.
        const bool exactWheels = organ.slot1 == 8 || organ.slot2 == 8 || organ.slot3 == 8;
        if (exactWheels)
            Tonewheels::turn (tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count, n, nullptr, 0, nullptr, true);
        else
            leapWheels (laneKernel (true), tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count, n);
        runScanner (n);
        return;
    }

    const float percussionDecay = std::exp (-1.0f / (sr * (settings.org_percfast ? 0.18f : 0.7f)));
    const float clickDecay = std::exp (-1.0f / (sr * 0.0015f));

    // Every wheel turns every sample, and its phase in single precision goes to sample i of its
    // row; the rows of the wheels the keys need become their sines, looked up once and shared by
    // all keys (the same values as a lookup per key).
    std::array<SubBlock, Tonewheels::count> wheelSine;
    Tonewheels::turn (tonewheelPhase.data(), tonewheelIncrement.data(), Tonewheels::count, n,
                      wheelSine[0].data(), subBlockSize, wheelUsed.data(), true);
    for (int w = 0; w < Tonewheels::count; ++w)
        if (wheelUsed[(size_t) w])
            Tonewheels::sines (wheelSine[(size_t) w].data(), wheelSine[(size_t) w].data(), n, true);

    // Key-click noise. The draws come from the engine's one generator sample by sample, key by key
    // in ascending order, so they are made here in that order before the keys are summed one by one.
    // A click that has fallen below audibility stays there, so each key clicks for a leading run.
    std::array<SubBlock, numKeys> clickNoise;
    std::array<int, numKeys> clickSamples {};
    {
        std::array<int, numKeys> clicking {};
        int numClicking = 0;
        for (int s = 0; s < numSounding; ++s)
            if (keyVoices[(size_t) sounding[(size_t) s]].clickLevel > audibleLevel)
                clicking[(size_t) numClicking++] = s;

        for (int i = 0; i < n && numClicking > 0; ++i)
        {
            for (int c = 0; c < numClicking; ++c)
            {
                const int s = clicking[(size_t) c];
                auto& key = keyVoices[(size_t) sounding[(size_t) s]];
                if (key.clickLevel > audibleLevel)
                {
                    const float noise = (float) nextRandom() * (2.0f / 4294967296.0f) - 1.0f;
                    clickNoise[(size_t) s][(size_t) i] = noise * key.clickLevel * clickGain;
                    key.clickLevel *= clickDecay;
                    clickSamples[(size_t) s] = i + 1;
                }
            }
        }
        for (int c = 0; c < numClicking; ++c)
        {
            const auto s = (size_t) clicking[(size_t) c];
            std::fill (clickNoise[s].begin() + clickSamples[s], clickNoise[s].begin() + n, 0.0f);
        }
    }

    // Keys struck together carry the same percussion level and decay alike, so the run of levels
    // through the sub-block is worked out once for each starting level; likewise their envelopes.
    struct PercussionRun
    {
        float start = -1.0f;
        float end = 0.0f;
        int length = 0;
        SubBlock level;
    } percussion;

    struct EnvelopeRun
    {
        bool valid = false;
        Envelope before, after;
        SubBlock gain;
    } envelope;

    // POLY keys are filtered side by side in the filter's lanes, then summed in key order, as one
    // by one.
    SubBlock sum {};
    FilterLanes lanes;
    Tonewheels::KeyMix mix;
    mix.numBars = numSoundingBars;
    for (int b = 0; b < numSoundingBars; ++b)
        mix.barLevel[(size_t) b] = level[(size_t) soundingBars[(size_t) b]];
    mix.leak = leak;
    for (int s = 0; s < numSounding; ++s)
    {
        const int k = sounding[(size_t) s];
        auto& key = keyVoices[(size_t) k];
        const auto& wheel = keyWheels[(size_t) k];

        for (int b = 0; b < numSoundingBars; ++b)
            mix.bar[(size_t) b] = wheelSine[wheel[(size_t) soundingBars[(size_t) b]]].data();
        mix.leakUp = ! isExactlyZero (leak) ? wheelSine[wheel[leakUpTerm]].data() : nullptr;
        mix.leakDown = ! isExactlyZero (leak) ? wheelSine[wheel[leakDownTerm]].data() : nullptr;
        mix.percussionLength = 0;
        mix.clickLength = 0;
        mix.gain = nullptr;

        if (key.percussionLevel > audibleLevel)
        {
            if (! exactlyEqual (key.percussionLevel, percussion.start))
            {
                percussion.start = key.percussionLevel;
                float p = key.percussionLevel;
                int i = 0;
                for (; i < n && p > audibleLevel; ++i)
                {
                    percussion.level[(size_t) i] = p;
                    p *= percussionDecay;
                }
                percussion.length = i;
                percussion.end = p;
                std::fill (percussion.level.begin() + i, percussion.level.begin() + n, 0.0f);
            }
            mix.percussionSine = wheelSine[wheel[percussionTerm]].data();
            mix.percussionLevel = percussion.level.data();
            mix.percussionLength = percussion.length;
            key.percussionLevel = percussion.end;
        }

        if (clickSamples[(size_t) s] > 0)
        {
            mix.click = clickNoise[(size_t) s].data();
            mix.clickLength = clickSamples[(size_t) s];
        }

        // Percussion and click belong to the key's sound and stop with its envelope.
        auto& env = key.organEnvelope;
        if (env.state == Envelope::sustaining)
        {
            env.value = env.sustain;
            mix.constantGain = env.value;
        }
        else
        {
            if (! (envelope.valid && sameEnvelope (env, envelope.before)))
            {
                envelope.valid = true;
                envelope.before = env;
                for (int i = 0; i < n; ++i)
                    envelope.gain[(size_t) i] = env.tick();
                envelope.after = env;
            }
            env = envelope.after;
            mix.gain = envelope.gain.data();
        }

        if (polyFilter)
        {
            float* x = lanes.next (key.organFilter);
            Tonewheels::mixKey (mix, x, n, false, true);
            std::fill (x + n, x + subBlockSize, 0.0f);
            if (lanes.full())
                lanes.flushInto (sum.data(), n);
        }
        else
        {
            Tonewheels::mixKey (mix, sum.data(), n, true, true);
        }
    }
    lanes.flushInto (sum.data(), n);

    for (int i = 0; i < n; ++i)
        out[i] = sum[(size_t) i] * outputGain;

    runScanner (n);
}

void Engine::runScanner (int n) noexcept
{
    auto& chain = chains[EngineSection::organ];
    float* out = chain.left.data();
    const float sr = (float) sampleRate;
    const auto& table = sineTable();

    const int mode = settings.org_scanner;
    const bool silentInput = isSilent (out, n);
    if (mode >= 1 && mode <= 6 && silentInput && scannerSilentSamples >= scannerDelay.capacity())
    {
        // A line of zeros taking in more: only the scanner turns and the line moves on.
        const float step = scannerRateHz / sr;
        for (int i = 0; i < n; ++i)
        {
            scannerPhase += step;
            if (scannerPhase >= 1.0f)
                scannerPhase -= 1.0f;
        }
        scannerDelay.skipSilence (n);
    }
    else if (mode >= 1 && mode <= 6)
    {
        const float ms = sr * 0.001f;
        const float base = scannerBaseMs * ms;
        const float depth = ms * scannerDepthMs[(size_t) mode];
        const float step = scannerRateHz / sr;
        const bool chorus = mode >= 4;
        SubBlock delay, y;
        for (int i = 0; i < n; ++i)
        {
            scannerPhase += step;
            if (scannerPhase >= 1.0f)
                scannerPhase -= 1.0f;
            delay[(size_t) i] = scannerPhase;
        }
        sineAtBlock (table, delay.data(), delay.data(), n);
        for (int i = 0; i < n; ++i)
            delay[(size_t) i] = (0.5f * delay[(size_t) i] + 0.5f) * depth + base;
        Tonewheels::scan (scannerDelay, out, delay.data(), y.data(), n, true);
        for (int i = 0; i < n; ++i)
            out[i] = chorus ? (y[(size_t) i] + out[i]) * 0.6f : y[(size_t) i];
    }
    if (mode >= 1 && mode <= 6)
        scannerSilentSamples = silentInput ? std::min (scannerSilentSamples + n, scannerDelay.capacity()) : 0;

    // The organ is mono up to its section chain.
    std::copy_n (out, n, chain.right.data());
}
