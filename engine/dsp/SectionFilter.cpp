#include "engine/dsp/SectionFilter.h"

#include "engine/dsp/CpuFeatures.h"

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
// compilers' generic vectors, so it takes the instruction set of the function it is inlined into:
// only the entry points carry the target, and nothing else is built for it.
#if TESK_FILTER_LANES && TESK_AVX2_KERNELS && defined(__has_builtin)
 #if __has_builtin(__builtin_shufflevector) && __has_builtin(__builtin_convertvector)
  #define TESK_FILTER_AVX2 1
 #endif
#endif
#ifndef TESK_FILTER_AVX2
 #define TESK_FILTER_AVX2 0
#endif

void setupSectionFilter (SectionFilter& filter, int type, float cutoffHz, float resonance, float drive,
                         float sampleRate) noexcept
{
    const SectionFilter::Inputs inputs { type, cutoffHz, resonance, drive, sampleRate };
    const auto& last = filter.inputs;
    if (inputs.type == last.type && inputs.cutoff == last.cutoff && inputs.resonance == last.resonance
        && inputs.drive == last.drive && inputs.sampleRate == last.sampleRate)
        return;
    filter.inputs = inputs;

    filter.type = type;
    filter.drive = drive;
    filter.driveGain = 1.0f + 6.0f * drive;
    filter.driveRoot = std::sqrt (filter.driveGain);

    const float q = resonance * resonance * 24.0f + 0.5f;
    // Two stages in series: a lower Q per stage keeps the combined peak in line with one stage.
    const float stageQ = (type == filterLp24) ? 0.9f * std::sqrt (q) : q;

    // Written so that a NaN cutoff lands on the upper limit rather than passing through.
    const float upper = 0.45f * sampleRate;
    const float limited = cutoffHz < upper ? cutoffHz : upper;
    const float fc = std::max (10.0f, limited);
    const float g = std::tan (3.14159265358979f * fc / sampleRate);
    const float k = 1.0f / std::max (0.3f, stageQ);

    setSvfCoefficients (filter.stage1, g, k);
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

constexpr int maxLaneSamples = 64;

float saturateOne (float x, float gain, float root) noexcept
{
    return fastTanh (gain * x) / root;
}

#if TESK_FILTER_LANES
// Four float lanes, and pairs of double lanes for the saturation's fit.
struct Sse2
{
    static constexpr int width = 4;
    using F = __m128;
    using D = __m128d;

    static TESK_LANE_INLINE F load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static TESK_LANE_INLINE void store (float* p, F v) noexcept { _mm_storeu_ps (p, v); }
    static TESK_LANE_INLINE F set (float v) noexcept { return _mm_set1_ps (v); }
    static TESK_LANE_INLINE F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static TESK_LANE_INLINE F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static TESK_LANE_INLINE F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static TESK_LANE_INLINE F div (F a, F b) noexcept { return _mm_div_ps (a, b); }

    // |x|, m with the sign of x, a mask, and a where the mask is set, else b.
    static TESK_LANE_INLINE F magnitude (F x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
    static TESK_LANE_INLINE F withSignOf (F m, F x) noexcept { return _mm_or_ps (_mm_and_ps (_mm_set1_ps (-0.0f), x), m); }
    static TESK_LANE_INLINE F atLeast (F a, F b) noexcept { return _mm_cmpge_ps (a, b); }
    static TESK_LANE_INLINE F select (F mask, F a, F b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    // The lower and upper halves widened, and two halves narrowed back (rounded to nearest).
    static TESK_LANE_INLINE D lower (F v) noexcept { return _mm_cvtps_pd (v); }
    static TESK_LANE_INLINE D upper (F v) noexcept { return _mm_cvtps_pd (_mm_movehl_ps (v, v)); }
    static TESK_LANE_INLINE F join (D lo, D hi) noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi)); }
    static TESK_LANE_INLINE D setDouble (double v) noexcept { return _mm_set1_pd (v); }
    static TESK_LANE_INLINE D add (D a, D b) noexcept { return _mm_add_pd (a, b); }
    static TESK_LANE_INLINE D mul (D a, D b) noexcept { return _mm_mul_pd (a, b); }
    static TESK_LANE_INLINE D div (D a, D b) noexcept { return _mm_div_pd (a, b); }

    // dst[c][r] = src[r][c] for a square of width rows.
    static TESK_LANE_INLINE void transpose (const float* const* src, float* const* dst) noexcept
    {
        F r0 = load (src[0]), r1 = load (src[1]), r2 = load (src[2]), r3 = load (src[3]);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        store (dst[0], r0);
        store (dst[1], r1);
        store (dst[2], r2);
        store (dst[3], r3);
    }
};
#endif

#if TESK_FILTER_AVX2
 #if defined(__clang__)
  #pragma clang diagnostic ignored "-Wpsabi"   // the wide vectors only ever live in AVX2 code
 #else
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif
// Eight float lanes and four double lanes in generic vectors (see above: they become AVX2 code
// where they are inlined).
struct Avx2
{
    static constexpr int width = 8;
    typedef float F __attribute__ ((vector_size (32)));
    typedef double D __attribute__ ((vector_size (32)));
    typedef float Half __attribute__ ((vector_size (16)));

    static TESK_LANE_INLINE F load (const float* p) noexcept
    {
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

    typedef int Bits __attribute__ ((vector_size (32)));

    static TESK_LANE_INLINE F magnitude (F x) noexcept { return (F) ((Bits) x & 0x7fffffff); }
    static TESK_LANE_INLINE F withSignOf (F m, F x) noexcept { return (F) (((Bits) x & (int) 0x80000000u) | (Bits) m); }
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
        F r[8], t[8], s[8];
        for (int i = 0; i < 8; ++i)
            r[i] = load (src[i]);
        for (int i = 0; i < 8; i += 2)
        {
            t[i] = __builtin_shufflevector (r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector (r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4)
            for (int j = 0; j < 2; ++j)
            {
                s[i + 2 * j] = __builtin_shufflevector (t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                s[i + 2 * j + 1] = __builtin_shufflevector (t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        for (int j = 0; j < 4; ++j)
        {
            store (dst[j], __builtin_shufflevector (s[j], s[j + 4], 0, 1, 2, 3, 8, 9, 10, 11));
            store (dst[j + 4], __builtin_shufflevector (s[j], s[j + 4], 4, 5, 6, 7, 12, 13, 14, 15));
        }
    }
};
#endif

#if TESK_FILTER_LANES
// fastTanh's value from its fit's limit on, where the fit is held at the limit (a float, exactly).
constexpr float tanhAtFitLimit = fastTanh ((float) FastTanhFit::limit);

// fastTanh (gain x) / root over a block. The fit runs unclamped and the values from the limit on
// are put in afterwards (NaN fails the comparisons and comes through the fit as it came). Four
// passes (the input widened, the fit's numerator, the quotient, its limits), each a short chain
// of operations per vector: one pass of long chains would keep the scheduler waiting on them.
template <class L>
TESK_LANE_INLINE void saturateRun (float* x, int n, float gain, float root) noexcept
{
    using namespace FastTanhFit;
    using D = typename L::D;
    constexpr std::size_t halves = 2 * (maxLaneSamples / L::width);
    D a[halves], a2[halves], num[halves];
    const auto g = L::set (gain), r = L::set (root);
    const int vectors = n / L::width;

    for (int v = 0; v < vectors; ++v)
    {
        const auto in = L::mul (g, L::load (x + v * L::width));
        a[2 * v] = L::lower (in);
        a[2 * v + 1] = L::upper (in);
    }
    for (int h = 0; h < 2 * vectors; ++h)
    {
        a2[h] = L::mul (a[h], a[h]);
        auto p = L::setDouble (numerator[0]);
        for (int i = 1; i < numeratorTerms; ++i)
            p = L::add (L::mul (p, a2[h]), L::setDouble (numerator[i]));
        num[h] = L::mul (a[h], p);
    }
    for (int h = 0; h < 2 * vectors; ++h)
    {
        auto q = L::setDouble (denominator[0]);
        for (int i = 1; i < denominatorTerms; ++i)
            q = L::add (L::mul (q, a2[h]), L::setDouble (denominator[i]));
        num[h] = L::div (num[h], q);
    }
    const auto fitLimit = L::set ((float) limit), hardLimit = L::set (9.0f);
    const auto held = L::set (tanhAtFitLimit), one = L::set (1.0f);
    for (int v = 0; v < vectors; ++v)
    {
        float* at = x + v * L::width;
        const auto in = L::mul (g, L::load (at));
        const auto size = L::magnitude (in);
        const auto beyond = L::withSignOf (L::select (L::atLeast (size, hardLimit), one, held), in);
        const auto y = L::select (L::atLeast (size, fitLimit), beyond, L::join (num[2 * v], num[2 * v + 1]));
        L::store (at, L::div (y, r));
    }
    for (int i = vectors * L::width; i < n; ++i)
        x[i] = saturateOne (x[i], gain, root);
}

template <class L>
TESK_LANE_INLINE void saturateLanes (float* x, int n, float gain, float root) noexcept
{
    for (int done = 0; done < n; done += maxLaneSamples)
        saturateRun<L> (x + done, std::min (maxLaneSamples, n - done), gain, root);
}

// One state-variable stage on a vector of lanes: svfTick's operations. Twice a value is written as
// its sum with itself, the same exact result with a shorter wait. Only the last sample's input and
// outputs are kept for the stage's record (its high-pass output is worked out from them once), so
// that the samples before it need no registers for them.
template <class L>
struct StageLanes
{
    using F = typename L::F;
    F a1, a2, a3, k, ic1, ic2;
    F x, band, low;

    struct Outputs
    {
        F band, low;
    };

    template <bool last>
    TESK_LANE_INLINE Outputs tick (F in) noexcept
    {
        const F u = L::sub (in, ic2);
        const F bp = L::add (L::mul (a1, ic1), L::mul (a2, u));
        const F lp = L::add (L::add (ic2, L::mul (a2, ic1)), L::mul (a3, u));
        ic1 = L::sub (L::add (bp, bp), ic1);
        ic2 = L::sub (L::add (lp, lp), ic2);
        if constexpr (last)
        {
            x = in;
            band = bp;
            low = lp;
        }
        return { bp, lp };
    }

    TESK_LANE_INLINE F high (F in, Outputs y) const noexcept { return L::sub (L::sub (in, L::mul (k, y.band)), y.low); }
    TESK_LANE_INLINE F high() const noexcept { return high (x, { band, low }); }
};

template <class L, int groups, int type, bool last>
TESK_LANE_INLINE void stepStages (StageLanes<L>* a, StageLanes<L>* b, float* row) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        float* lanes = row + g * L::width;
        const auto x = L::load (lanes);
        const auto y = a[g].template tick<last> (x);
        if constexpr (type == filterLp24)
            L::store (lanes, b[g].template tick<last> (y.low).low);
        else if constexpr (type == filterLp12)
            L::store (lanes, y.low);
        else if constexpr (type == filterBandPass)
            L::store (lanes, y.band);
        else if constexpr (type == filterHighPass)
            L::store (lanes, a[g].high (x, y));
        else if constexpr (type == filterNotch)
            L::store (lanes, L::add (y.low, a[g].high (x, y)));
        // any other type leaves its input as it came
    }
}

template <class L, int groups, int type>
TESK_LANE_INLINE void runStages (StageLanes<L>* a, StageLanes<L>* b, float* rows, int n) noexcept
{
    constexpr int stride = L::width * groups;
    for (int i = 0; i < n - 1; ++i)
        stepStages<L, groups, type, false> (a, b, rows + i * stride);
    stepStages<L, groups, type, true> (a, b, rows + (n - 1) * stride);
}

// A stage record read and written as floats in place, eight at a time from k or from a1 (see
// filterChunk).
static_assert (sizeof (SvfStage) == 10 * sizeof (float), "a stage record is ten floats");
static_assert (offsetof (SvfStage, k) == 1 * sizeof (float) && offsetof (SvfStage, a1) == 2 * sizeof (float)
                   && offsetof (SvfStage, a2) == 3 * sizeof (float) && offsetof (SvfStage, a3) == 4 * sizeof (float)
                   && offsetof (SvfStage, ic1eq) == 5 * sizeof (float) && offsetof (SvfStage, ic2eq) == 6 * sizeof (float)
                   && offsetof (SvfStage, low) == 7 * sizeof (float) && offsetof (SvfStage, band) == 8 * sizeof (float)
                   && offsetof (SvfStage, high) == 9 * sizeof (float),
               "the stage record's floats in the order the lanes read them");
constexpr int recordRun = 8;
constexpr int recordFromK = 1;
constexpr int recordFromA1 = 2;

// Up to width x groups filters of one type: their sub-blocks turned sample-major, the stages run
// on all lanes at once, then turned back. Missing lanes run on zeros.
template <class L, int groups>
TESK_LANE_INLINE void filterChunk (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    constexpr int width = L::width, stride = width * groups;
    const int type = filters[0]->type;

    alignas (32) float spare[maxLaneSamples] {};
    float* lanePointers[(std::size_t) stride];
    for (int l = 0; l < stride; ++l)
        lanePointers[l] = l < lanes ? samples[l] : spare;

    alignas (32) float rows[(std::size_t) (maxLaneSamples * stride)];
    auto turn = [&] (bool intoRows)
    {
        int i = 0;
        for (; i + width <= n; i += width)
            for (int g = 0; g < groups; ++g)
            {
                float* lanesAt[(std::size_t) width];
                float* rowsAt[(std::size_t) width];
                for (int r = 0; r < width; ++r)
                {
                    lanesAt[r] = lanePointers[g * width + r] + i;
                    rowsAt[r] = rows + (i + r) * stride + g * width;
                }
                if (intoRows)
                    L::transpose (lanesAt, rowsAt);
                else
                    L::transpose (rowsAt, lanesAt);
            }
        for (; i < n; ++i)
            for (int l = 0; l < stride; ++l)
            {
                float& value = rows[i * stride + l];
                if (intoRows)
                    value = lanePointers[l][i];
                else
                    lanePointers[l][i] = value;
            }
    };

    StageLanes<L> a[(std::size_t) groups], b[(std::size_t) groups];
    // The stages' records go in and out turned like the samples: a record's floats from k on are
    // k, a1, a2, a3, ic1eq, ic2eq, low, band (what the run needs), and from a1 to its end a1, a2,
    // a3 and the five it leaves (the coefficients written back as they were).
    SvfStage spareStage;
    auto record = [&] (int l, SvfStage SectionFilter::*which, int from) noexcept
    {
        return reinterpret_cast<float*> (l < lanes ? &(filters[l]->*which) : &spareStage) + from;
    };
    auto gather = [&] (StageLanes<L>* stages, SvfStage SectionFilter::*which) noexcept
    {
        for (int g = 0; g < groups; ++g)
        {
            alignas (32) float fields[recordRun][(std::size_t) width];
            for (int block = 0; block < recordRun / width; ++block)
            {
                float* from[(std::size_t) width];
                float* to[(std::size_t) width];
                for (int r = 0; r < width; ++r)
                {
                    from[r] = record (g * width + r, which, recordFromK + block * width);
                    to[r] = fields[block * width + r];
                }
                L::transpose (from, to);
            }
            auto& st = stages[g];
            st.k = L::load (fields[0]);
            st.a1 = L::load (fields[1]);
            st.a2 = L::load (fields[2]);
            st.a3 = L::load (fields[3]);
            st.ic1 = L::load (fields[4]);
            st.ic2 = L::load (fields[5]);
        }
    };
    auto scatter = [&] (const StageLanes<L>* stages, SvfStage SectionFilter::*which) noexcept
    {
        for (int g = 0; g < groups; ++g)
        {
            alignas (32) float fields[recordRun][(std::size_t) width];
            const auto& st = stages[g];
            L::store (fields[0], st.a1);
            L::store (fields[1], st.a2);
            L::store (fields[2], st.a3);
            L::store (fields[3], st.ic1);
            L::store (fields[4], st.ic2);
            L::store (fields[5], st.low);
            L::store (fields[6], st.band);
            L::store (fields[7], st.high());
            for (int block = 0; block < recordRun / width; ++block)
            {
                float* from[(std::size_t) width];
                float* to[(std::size_t) width];
                for (int r = 0; r < width; ++r)
                {
                    from[r] = fields[block * width + r];
                    to[r] = record (g * width + r, which, recordFromA1 + block * width);
                }
                L::transpose (from, to);
            }
        }
    };

    turn (true);
    gather (a, &SectionFilter::stage1);
    if (type == filterLp24)
        gather (b, &SectionFilter::stage2);
    switch (type)
    {
        case filterLp24:     runStages<L, groups, filterLp24> (a, b, rows, n); break;
        case filterLp12:     runStages<L, groups, filterLp12> (a, b, rows, n); break;
        case filterBandPass: runStages<L, groups, filterBandPass> (a, b, rows, n); break;
        case filterHighPass: runStages<L, groups, filterHighPass> (a, b, rows, n); break;
        case filterNotch:    runStages<L, groups, filterNotch> (a, b, rows, n); break;
        default:             runStages<L, groups, -1> (a, b, rows, n); break;
    }
    scatter (a, &SectionFilter::stage1);
    if (type == filterLp24)
        scatter (b, &SectionFilter::stage2);
    turn (false);
}

// Saturation lane by lane, then the filters several vectors at a time.
template <class L>
TESK_LANE_INLINE void filterLanes (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    for (int l = 0; l < lanes; ++l)
        if (filters[l]->drives())
            saturateLanes<L> (samples[l], n, filters[l]->driveGain, filters[l]->driveRoot);

    // As many vectors side by side as the gathered lanes fill: four of four lanes, or two of eight
    // (more of eight would not stay in the registers).
    constexpr int most = FilterLanes::width / L::width;
    static_assert (most == 2 || most == 4, "one, two or four vectors at a time");
    for (int first = 0; first < lanes; first += most * L::width)
    {
        const int count = std::min (most * L::width, lanes - first);
        if (count > 2 * L::width)
            filterChunk<L, most> (filters + first, samples + first, count, n);
        else if (count > L::width)
            filterChunk<L, 2> (filters + first, samples + first, count, n);
        else
            filterChunk<L, 1> (filters + first, samples + first, count, n);
    }
}

void saturateSse2 (float* x, int n, float gain, float root) noexcept
{
    saturateLanes<Sse2> (x, n, gain, root);
}

void filterLanesSse2 (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept
{
    filterLanes<Sse2> (filters, samples, lanes, n);
}
#endif

#if TESK_FILTER_AVX2
TESK_AVX2_TARGET void saturateAvx2 (float* x, int n, float gain, float root) noexcept
{
    saturateLanes<Avx2> (x, n, gain, root);
}

TESK_AVX2_TARGET void filterLanesAvx2 (SectionFilter* const* filters, float* const* samples, int lanes,
                                       int n) noexcept
{
    filterLanes<Avx2> (filters, samples, lanes, n);
}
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
    for (int l = 0; l < lanes; ++l)
    {
        SectionFilter& filter = *filters[l];
        if (filter.drives())
            saturateBlock (kernel, samples[l], n, filter.driveGain, filter.driveRoot);
        filter.filterBlock (samples[l], n);
    }
}
